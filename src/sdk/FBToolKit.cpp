/*
 * Translates script calls into calls on FBWrapper and sends the results back to Lua as events.
 * FacebookInit starts the wrapper once per engine run and, when it is ready, prepares the Java
 * share class on Android. The constructor builds the result callbacks, and each request passes the
 * one that carries its event name. The four share methods at the end bypass FBWrapper and call the
 * Java class directly. List, map and address arguments arrive as text and are checked before the
 * wrapper sees them.
 */
#include "sdk/FBToolKit.h"

#include <algorithm>
#include <cctype>
#include <stdexcept>
#include <string_view>

#include <nlohmann/json.hpp>

#include "engine/Application.h"
#include "engine/Engine.h"
#include "java/Java.h"
#include "sdk/NativeEventConst.h"
#include "sdk/NativeUtils.h"
#include "sdk/SDKMgr.h"

namespace {

// Requested once for the life of the app; an engine shutdown ends that life.
bool& InitRequested() {
    static bool requested = false;
    // A static local, so the listener is added once, on the first call. It resets the flag at
    // shutdown, which lets a later engine run in the same process initialise again.
    static const int listener = engine::Engine::AddShutdownListener([] { requested = false; });
    static_cast<void>(listener);
    return requested;
}

bool OnAndroid() { return engine::Application::platform() == engine::RuntimePlatform::Android; }

// Builds an event of two entries, the event id and one payload entry. Results use the key "info"
// and login failures "error", so scripts tell them apart by the key.
void Raise(std::string_view method, const std::string& key, nlohmann::ordered_json value) {
    nlohmann::ordered_json event;
    event[std::string(NativeEventConst::EVENT_ID_KEY)] = method;
    event[key] = std::move(value);
    NativeUtils::CallBackToLua(event);
}

FBWrapper::TextCallback InfoEvent(std::string_view method) {
    // The name is copied into the callback, which is kept and called long after this function has
    // returned.
    return [name = std::string(method)](const std::string& result) { Raise(name, "info", result); };
}

// Strict: malformed JSON, a non-array and a non-text item all throw, so ["a", 1] is refused whole
// rather than cut to ["a"]. FacebookLogin turns the exception into an event;
// FacebookShareWithFriends lets it through to its caller.
std::vector<std::string> TextArray(const std::string& json, const char* what) {
    const auto parsed = nlohmann::json::parse(json);
    if (!parsed.is_array()) throw std::invalid_argument(std::string(what) + ": not a JSON array: " + json);
    std::vector<std::string> out;
    for (const auto& item : parsed) {
        if (!item.is_string()) throw std::invalid_argument(std::string(what) + ": not a text: " + item.dump());
        out.push_back(item.get<std::string>());
    }
    return out;
}

// An absolute address: a scheme, "://" and a host, no blanks. Checked in one pass: the address
// comes from the scripts and may be of any length.
bool IsAbsoluteAddress(std::string_view text) {
    // The cast matters for UTF-8 bytes above 127: passing a negative char to the cctype functions
    // is undefined.
    const auto blank = [](char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; };
    const auto schemeChar = [](char c) {
        return std::isalnum(static_cast<unsigned char>(c)) != 0 || c == '+' || c == '.' || c == '-';
    };
    if (text.empty() || std::isalpha(static_cast<unsigned char>(text[0])) == 0) return false;
    std::size_t i = 1;
    while (i < text.size() && schemeChar(text[i])) ++i;
    if (text.substr(i, 3) != "://") return false;
    const std::string_view rest = text.substr(i + 3);
    if (rest.empty() || rest[0] == '/' || rest[0] == '?' || rest[0] == '#') return false;
    return std::none_of(rest.begin(), rest.end(), blank);
}

void RequireAbsoluteAddress(const std::string& text) {
    if (!IsAbsoluteAddress(text)) throw std::invalid_argument("Invalid URI: The format of the URI could not be determined: " + text);
}

// Does nothing off Android. The void return type is part of the signature by which the Java method
// is found, so a Java method that returns a value needs another call.
template <class... A>
void Share(const char* method, A&&... args) {
    if (!OnAndroid()) return;
    java::AndroidJavaClass share(FBToolKit::kShareClass);
    share.CallStatic<void>(method, std::forward<A>(args)...);
}

}  // namespace

// The callbacks are built once and reused by every request. All but the last differ just in the
// event name; the profile picture carries a texture and so goes through SDKMgr.
FBToolKit::FBToolKit()
    : onLogin_(InfoEvent(NativeEventConst::FB_LOGIN)),
      onRefresh_(InfoEvent(NativeEventConst::FB_REFRESH_ACCESS_TOKEN)),
      onFeedShare_(InfoEvent(NativeEventConst::FB_FEED_SHARE)),
      onPostToWall_(InfoEvent(NativeEventConst::FB_POST_TO_WALL)),
      onUpload_(InfoEvent(NativeEventConst::FB_UPLOAD_IMAGE)),
      onShareWithFriends_(InfoEvent(NativeEventConst::FB_SHARE_WITH_FRIENDS)),
      onUserDetails_(InfoEvent(NativeEventConst::FB_GET_USER_DETAILS)),
      onAppLink_(InfoEvent(NativeEventConst::FB_APP_LINK)),
      onDeferredAppLink_(InfoEvent(NativeEventConst::FB_DEFERRED_APP_LINK)),
      onDelAppRequest_(InfoEvent(NativeEventConst::FB_DEL_APP_REQUEST)),
      onProfilePic_([](const std::shared_ptr<engine::Texture2D>& texture) {
          // Passed on as a plain pointer, null when no texture came. The shared pointer held by
          // the caller keeps the texture alive during the call.
          SDKMgr::Instance()->TextureNotifyHandle(std::string(NativeEventConst::FB_GET_PROFILE_PIC), texture.get());
      }) {}

void FBToolKit::OnInit() { FacebookInit(); }

bool FBToolKit::facebookInitint() { return InitRequested(); }

void FBToolKit::FacebookInit() {
    // The first test covers a finished initialisation, the second one still under way.
    if (FBWrapper::IsInitialized() || InitRequested()) return;
    // Set before Init, so a further call made while the wrapper is starting does not start it
    // twice.
    InitRequested() = true;
    FBWrapper::Instance()->Init([] { InitFacebookShare(); },
                                [](bool isGameShown) { Raise(NativeEventConst::FB_HIDE_GAME, "isShow", isGameShown); });
}

void FBToolKit::FacebookActivateApp() {
    // Before initialisation this starts it instead; the activation itself is not sent later by
    // this call.
    if (FBWrapper::IsInitialized()) FBWrapper::Instance()->ActivateApp();
    else FacebookInit();
}

void FBToolKit::FacebookLogin(const std::string& permissionJson) {
    try {
        // Checked before the permissions are parsed. This failure and a malformed permission list
        // both reach the scripts as the login event with "error", so they need to listen to just
        // one event.
        if (!FBWrapper::IsInitialized()) {
            Raise(NativeEventConst::FB_LOGIN, "error", "Facebook init faild");
            return;
        }
        FBWrapper::Instance()->Login(onLogin_, TextArray(permissionJson, "FacebookLogin"));
    } catch (const std::exception& e) {
        Raise(NativeEventConst::FB_LOGIN, "error", e.what());
    }
}

void FBToolKit::FacebookRefreshAccessToken() { FBWrapper::Instance()->RefreshCurrentAccessToken(onRefresh_); }

void FBToolKit::FacebookFeedShare(const std::string& toId, const std::string& link, const std::string& linkName,
                                  const std::string& linkCaption, const std::string& linkDescription, const std::string& picture,
                                  const std::string& /*mediaSource*/) {
    FBWrapper::Instance()->FeedShare(onFeedShare_, toId, link, linkName, linkCaption, linkDescription, picture, "");
}

void FBToolKit::FacebookPostToWall(const std::string& title, const std::string& caption, const std::string& description,
                                   const std::string& image, const std::string& link) {
    // With neither image nor link, the description alone is posted and title and caption are left
    // out. Either one of them is enough for the full post.
    if (image.empty() && link.empty()) FBWrapper::Instance()->PostTextToWall(onPostToWall_, description);
    else FBWrapper::Instance()->PostToWall(onPostToWall_, title, caption, description, image, link);
}

void FBToolKit::FacebookUploadImage(const std::shared_ptr<engine::Texture2D>& texture, const std::string& message) {
    // The null callback keeps this refresh from raising the refresh event, so scripts hear about
    // an upload through onUpload_ alone.
    FBWrapper::Instance()->RefreshCurrentAccessToken(nullptr);
    FBWrapper::Instance()->UploadImage(onUpload_, texture, message);
}

void FBToolKit::FacebookShareWithFriends(const std::string& title, const std::string& message, const std::string& data,
                                         const std::string& toListJson, const std::string& filtersStr,
                                         std::optional<int> maxRecipients) {
    // An empty text means no recipient list at all, while "[]" gives a list that is present but
    // empty.
    std::optional<std::vector<std::string>> to;
    if (!toListJson.empty()) to = TextArray(toListJson, "FacebookShareWithFriends");
    FBWrapper::Instance()->ShareWithFriends(onShareWithFriends_, title, message, data, to, filtersStr, maxRecipients);
}

void FBToolKit::FacebookGetProfilePic() { FBWrapper::Instance()->GetProfilePic(onProfilePic_); }

void FBToolKit::FacebookGetUserDetails() { FBWrapper::Instance()->GetUserDetails(onUserDetails_); }

void FBToolKit::FacebookLogout() { FBWrapper::Instance()->Logout(); }

void FBToolKit::FacebookLogPurchase(const std::string& priceCurrency, float priceAmount, const std::string& packageName) {
    FBWrapper::Instance()->LogPurchase(priceCurrency, priceAmount, packageName);
}

void FBToolKit::FacebookLogAppEvent(float numGold, const std::string& storeItem) {
    if (!FBWrapper::IsInitialized()) return;
    FBWrapper::Instance()->LogAppEvent(numGold, storeItem);
}

void FBToolKit::FacebookLogAppEvent(const std::string& evtName, float valToSum, const std::string& paramsMapJson) {
    if (!FBWrapper::IsInitialized()) return;
    // An empty text passes no parameters, "{}" an empty map. Values stay JSON, so numbers keep
    // their type. Parsing comes after the initialisation check, so malformed text goes unnoticed
    // until the wrapper is ready and throws from then on.
    std::optional<std::map<std::string, nlohmann::json>> params;
    if (!paramsMapJson.empty()) {
        const auto parsed = nlohmann::json::parse(paramsMapJson);
        if (!parsed.is_object()) throw std::invalid_argument("FacebookLogAppEvent: not a JSON object: " + paramsMapJson);
        params.emplace(parsed.get<std::map<std::string, nlohmann::json>>());
    }
    FBWrapper::Instance()->LogAppEvent(evtName, valToSum, params);
}

void FBToolKit::LogCompleteRegistrationEvent(const std::string& registrationMethod) {
    if (!FBWrapper::IsInitialized()) return;
    FBWrapper::Instance()->LogAppEvent("fb_mobile_complete_registration", 0.0f,
                                       std::map<std::string, nlohmann::json>{{"fb_registration_method", registrationMethod}});
}

void FBToolKit::FacebookInviteApp(const std::string& applinkurl, const std::string& previewImageUrl) {
    if (!FBWrapper::IsInitialized()) return;
    // Both addresses are required: an empty preview address throws as well. The null argument in
    // the call below means no result event is raised.
    RequireAbsoluteAddress(applinkurl);
    RequireAbsoluteAddress(previewImageUrl);
    FBWrapper::Instance()->AppInvite(applinkurl, nullptr, previewImageUrl);
}

void FBToolKit::FacebookAppLink() {
    // Before initialisation the call is dropped and no event follows, so a script should not wait
    // for one. The two methods below behave alike.
    if (FBWrapper::IsInitialized()) FBWrapper::Instance()->GetAppLink(onAppLink_);
}

void FBToolKit::FacebookDeferredAppLinkData() {
    if (FBWrapper::IsInitialized()) FBWrapper::Instance()->FetchDeferredAppLinkData(onDeferredAppLink_);
}

void FBToolKit::FacebookDelAppRequest(const std::string& requestID) {
    if (FBWrapper::IsInitialized()) FBWrapper::Instance()->DelAppRequest(requestID, onDelAppRequest_);
}

void FBToolKit::InitFacebookShare() {
    if (!OnAndroid()) return;
    java::AndroidJavaClass share(kShareClass);
    // The bool is there to match the Java method's signature; its value is not used.
    share.CallStatic<bool>("InitFacebookShare");
}

// The Java methods are looked up by name at run time, so these strings, "fecebookVideoShare"
// included, must match the Java class letter by letter; a mismatch shows up when called, not when
// built.
void FBToolKit::FacebookImageShare(const std::string& url) { Share("facebookImageShareUrl", url); }
void FBToolKit::FacebookLocalImageShare(const std::string& localUrl) { Share("facebookImageShareLocal", localUrl); }
void FBToolKit::FacebookVideoShare(const std::string& url) { Share("fecebookVideoShare", url); }
void FBToolKit::FacebookTextShare(const std::string& text, const std::string& url) { Share("facebookTextShare", text, url); }
