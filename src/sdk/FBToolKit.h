#pragma once
// The scripts' door to the social network: sign-in, token refresh, posts and shares, photo
// upload, the user's details and picture, app events, app links and app requests, plus four
// shares done by the app's Android share class (com.quorvenix.social.Share; Android only).
// Each operation checks what it needs, calls FBWrapper with a result callback and turns the
// result into an event for the scripts through NativeUtils.CallBackToLua: {"Method": <name>,
// "info": <the SDK's raw result text>}; the profile picture goes as a texture under
// "OnFBGetProfilePic" (SDKMgr.TextureNotifyHandle).
//
// OnInit (the root object's start, once) requests the SDK's initialisation; it is requested at
// most once for the life of the app (until the engine shuts down), also when the SDK never
// answers. The operations marked "initialised" below do nothing until the SDK reports itself
// initialised (milestones logged before then are dropped); FacebookLogin answers the error
// event "Facebook init faild" instead. Main thread only.

#include <memory>
#include <optional>
#include <string>

#include "sdk/FBWrapper.h"
#include "sdk/SDKBehaviour.h"

namespace engine {
class Texture2D;
}

class FBToolKit : public Halcyra::SDK::SDKBehaviour<FBToolKit> {
public:
    static constexpr const char* kShareClass = "com.quorvenix.social.Share";

    // Makes the result callbacks; nothing starts before OnInit.
    FBToolKit();

    // FacebookInit.
    void OnInit() override;

    // When the SDK is not initialised and no initialisation was requested: requests it.
    static void FacebookInit();
    // Initialised: logs the app activation; otherwise FacebookInit.
    static void FacebookActivateApp();
    // Whether the initialisation has been requested.
    static bool facebookInitint();

    // permissionJson: a JSON array of read permissions. "OnFBLogin" with "info", or with
    // "error": "Facebook init faild" before initialisation, or the failure's text.
    void FacebookLogin(const std::string& permissionJson);
    void FacebookRefreshAccessToken();
    void FacebookFeedShare(const std::string& toId, const std::string& link, const std::string& linkName,
                           const std::string& linkCaption, const std::string& linkDescription, const std::string& picture,
                           const std::string& mediaSource);
    // No image and no link: a text post of the description; otherwise a link share.
    void FacebookPostToWall(const std::string& title, const std::string& caption, const std::string& description,
                            const std::string& image, const std::string& link);
    void FacebookUploadImage(const std::shared_ptr<engine::Texture2D>& texture, const std::string& message);
    // toListJson: a JSON array of user ids, none when empty; a filter, when given, wins.
    void FacebookShareWithFriends(const std::string& title, const std::string& message, const std::string& data,
                                  const std::string& toListJson, const std::string& filtersStr,
                                  std::optional<int> maxRecipients = std::nullopt);
    void FacebookGetProfilePic();
    void FacebookGetUserDetails();
    void FacebookLogout();
    void FacebookLogPurchase(const std::string& priceCurrency, float priceAmount, const std::string& packageName);
    // Initialised: the spent-credits event.
    void FacebookLogAppEvent(float numGold, const std::string& storeItem);
    // Initialised: the event with the parameters of the JSON object paramsMapJson (none when
    // empty; a text that is not a JSON object throws).
    void FacebookLogAppEvent(const std::string& evtName, float valToSum, const std::string& paramsMapJson);
    // Initialised: "fb_mobile_complete_registration", value 0, {"fb_registration_method": ...}.
    void LogCompleteRegistrationEvent(const std::string& registrationMethod);
    // Initialised: both texts must be absolute addresses (else std::invalid_argument); the
    // service no longer offers invites, so only a warning is logged.
    void FacebookInviteApp(const std::string& applinkurl, const std::string& previewImageUrl);
    void FacebookAppLink();
    void FacebookDeferredAppLinkData();
    void FacebookDelAppRequest(const std::string& requestID);

    // The Android share class's Facebook shares (nothing on other platforms).
    static void InitFacebookShare();
    void FacebookImageShare(const std::string& url);
    void FacebookLocalImageShare(const std::string& localUrl);
    void FacebookVideoShare(const std::string& url);
    void FacebookTextShare(const std::string& text, const std::string& url);

private:
    // One per operation, made once.
    FBWrapper::TextCallback onLogin_, onRefresh_, onFeedShare_, onPostToWall_, onUpload_, onShareWithFriends_, onUserDetails_,
        onAppLink_, onDeferredAppLink_, onDelAppRequest_;
    FBWrapper::TextureCallback onProfilePic_;
};
