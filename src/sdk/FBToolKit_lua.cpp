// The scripts' view of the Facebook bridge: "SDKBehaviour_FBToolKit" (its Instance, the
// statics and, on the instance, the operations), also reachable as "FBToolKit".

#include "engine/Assets.h"
#include "lua/Class.h"
#include "lua/State.h"
#include "sdk/FBToolKit.h"
#include "sdk/SDKMgr_lua.h"

// Registers the bridge class with the Lua state. Operations with a single C++ signature are bound
// by member pointer. Those that are overloaded or have a default argument go through small
// lambdas, because the address of an overloaded member is ambiguous and a member pointer does not
// carry default arguments. The text names are what scripts look up, so renaming one breaks its
// callers even though the C++ still compiles.
void BindFBToolKitLua(lua::State& state) {
    using F = FBToolKit;
    // Two script names are registered twice, each time with a different number of arguments:
    // FacebookShareWithFriends with five or six, FacebookLogAppEvent with two or three. Keep the
    // counts distinct when adding a form.
    lua::Class<F>(state, "SDKBehaviour_FBToolKit")
        .Alias("FBToolKit")
        .StaticProperty("Instance", [] { return F::Instance(); })
        .Static<&F::FacebookInit>("FacebookInit")
        .Static<&F::FacebookActivateApp>("FacebookActivateApp")
        .Static<&F::InitFacebookShare>("InitFacebookShare")
        .Method<&F::FacebookLogin>("FacebookLogin")
        .Method<&F::FacebookRefreshAccessToken>("FacebookRefreshAccessToken")
        .Method<&F::FacebookFeedShare>("FacebookFeedShare")
        .Method<&F::FacebookPostToWall>("FacebookPostToWall")
        .Method<&F::FacebookUploadImage>("FacebookUploadImage")
        .Method("FacebookShareWithFriends",
                [](F& f, const std::string& title, const std::string& message, const std::string& data, const std::string& toList,
                   const std::string& filters) { f.FacebookShareWithFriends(title, message, data, toList, filters); })
        .Method("FacebookShareWithFriends",
                [](F& f, const std::string& title, const std::string& message, const std::string& data, const std::string& toList,
                   const std::string& filters, int maxRecipients) {
                    // The int becomes a filled std::optional here, while the five-argument form
                    // leaves maxRecipients as nullopt, so no limit is handed on.
                    f.FacebookShareWithFriends(title, message, data, toList, filters, maxRecipients);
                })
        .Method<&F::FacebookGetProfilePic>("FacebookGetProfilePic")
        .Method<&F::FacebookGetUserDetails>("FacebookGetUserDetails")
        .Method<&F::FacebookLogout>("FacebookLogout")
        .Method<&F::FacebookLogPurchase>("FacebookLogPurchase")
        .Method("FacebookLogAppEvent", [](F& f, float numGold, const std::string& storeItem) { f.FacebookLogAppEvent(numGold, storeItem); })
        .Method("FacebookLogAppEvent", [](F& f, const std::string& evtName, float valToSum, const std::string& params) {
            // Three arguments select the general event, whose last text is a JSON object of
            // parameters; the two-argument form above reaches the spent-credits event.
            f.FacebookLogAppEvent(evtName, valToSum, params);
        })
        .Method<&F::LogCompleteRegistrationEvent>("LogCompleteRegistrationEvent")
        .Method<&F::FacebookInviteApp>("FacebookInviteApp")
        .Method<&F::FacebookAppLink>("FacebookAppLink")
        .Method<&F::FacebookDeferredAppLinkData>("FacebookDeferredAppLinkData")
        .Method<&F::FacebookDelAppRequest>("FacebookDelAppRequest")
        .Method<&F::FacebookImageShare>("FacebookImageShare")
        .Method<&F::FacebookLocalImageShare>("FacebookLocalImageShare")
        .Method<&F::FacebookVideoShare>("FacebookVideoShare")
        .Method<&F::FacebookTextShare>("FacebookTextShare");
}
