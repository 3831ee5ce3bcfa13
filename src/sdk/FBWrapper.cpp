/*
 * Turns each social request into calls on the Facebook SDK and brings the answers back to the
 * caller as raw text, or as a texture for the profile picture. Answers pass through Guarded, which
 * drops them once the component is destroyed. Most are then logged in masked form by
 * DeserializeFBResult and handed to a callback that was either stored in a member or captured by
 * the request itself. The component is found or made by Instance, which keeps only a weak
 * reference to it. Init has to run before ActivateApp has any effect, and several operations stop
 * early without a signed-in user.
 */
#include "sdk/FBWrapper.h"

#include <algorithm>
#include <cctype>
#include <stdexcept>

#include <fmt/format.h>

#include "engine/Assets.h"
#include "engine/Debug.h"
#include "engine/GameObject.h"
#include "engine/Resources.h"
#include "engine/Scene.h"
#include "engine/Template.h"
#include "engine/WebRequest.h"
#include "facebook/FacebookService.h"
#include "sdk/SDKUtils.h"

namespace {

// Weak on purpose: it does not keep the component alive, so after the scene destroys the component
// Instance makes a new one.
std::weak_ptr<FBWrapper> g_instance;

fb::Facebook& Sdk() { return fb::Facebook::Get(); }

// Turns an empty text into "no address", so that the SDK receives nullopt instead of an empty link
// or picture.
std::optional<std::string> Address(const std::string& text) {
    if (text.empty()) return std::nullopt;
    return text;
}

// Matches part of the key in any letter case, so "access_token" and "TokenForBusiness" both count.
// The key is taken by value because it is lowered in place, and the unsigned char parameter keeps
// std::tolower defined for bytes above 127.
bool IsSecretKey(std::string key) {
    std::transform(key.begin(), key.end(), key.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return key.find("token") != std::string::npos || key.find("email") != std::string::npos ||
           key.find("e-mail") != std::string::npos;
}

// Rewrites the JSON in place, going down through objects and arrays. For example
// {"Access_Token":"abc","data":[{"email":"x"}],"id":"7"} becomes
// {"Access_Token":"***","data":[{"email":"***"}],"id":"7"}.
void Mask(nlohmann::json& json) {
    if (json.is_object()) {
        for (auto it = json.begin(); it != json.end(); ++it) {
            // The whole value is replaced, also when it is an object or array, so nothing nested
            // below such a key is kept.
            if (IsSecretKey(it.key())) it.value() = "***";
            else Mask(it.value());
        }
    } else if (json.is_array()) {
        for (auto& item : json) Mask(item);
    } else if (json.is_string()) {
        // A JSON text inside a text (results that carry the service's own answer as text).
        const std::string& text = json.get_ref<const std::string&>();
        if (!text.empty() && (text.front() == '{' || text.front() == '[')) {
            // The false argument makes a parse failure return a discarded value instead of
            // throwing, so a text that merely starts with a brace is handled below.
            auto inner = nlohmann::json::parse(text, nullptr, false);
            if (!inner.is_discarded()) {
                Mask(inner);
                // The masked inner JSON is stored as text again, so the outer structure keeps its
                // type. The reference text points into json and must not be read after this
                // assignment.
                json = inner.dump();
            } else if (text.find('@') != std::string::npos) {
                json = "***";
            }
        } else if (text.find('@') != std::string::npos) {
            // An address of e-mail under a key of another name.
            json = "***";
        }
    }
}

}  // namespace

// An empty text stays empty. JSON input is parsed and written out again, so spacing and key order
// may differ from the original; use the outcome for logs, not for further processing.
std::string FBWrapper::MaskSecrets(const std::string& result) {
    auto json = nlohmann::json::parse(result, nullptr, false);
    if (json.is_discarded()) return result.empty() ? std::string() : std::string("***");
    Mask(json);
    return json.dump();
}

// A discarded parse is not an object either, so broken JSON takes the same exit as an array or a
// bare value. An "id" given as a number is refused too: {"id":"7"} gives "7", {"id":7} gives
// nothing.
std::optional<std::string> FBWrapper::UserIdOf(const std::string& rawResult) {
    const auto json = nlohmann::json::parse(rawResult, nullptr, false);
    if (!json.is_object()) return std::nullopt;
    auto it = json.find("id");
    if (it == json.end() || !it->is_string()) return std::nullopt;
    return it->get<std::string>();
}

std::string FBWrapper::DeserializeFBResult(const std::string& result) {
    // Only the log line is masked; the caller still receives the full text, tokens included, and
    // must mask it again before logging it.
    engine::Debug::LogWarning(fmt::format("回调数据::{0} ", MaskSecrets(result)));
    return result;
}

FBWrapper* FBWrapper::Instance() {
    // Both tests are needed: the shared pointer can still lock while the engine already counts the
    // object as destroyed.
    if (auto existing = g_instance.lock(); existing && engine::Object::IsAlive(existing.get())) return existing.get();
    engine::GameObject* host = engine::GameObject::Find("MobileToolkit");
    // Holds the newly created object until the component has been added, since host is only a
    // plain pointer.
    std::shared_ptr<engine::GameObject> made;
    if (host == nullptr) {
        made = engine::GameObject::Create("FacebookWrapper");
        host = made.get();
    }
    auto component = host->AddComponent<FBWrapper>();
    g_instance = component;
    return component.get();
}

// Destroys the whole game object, not just this component, when another living instance is already
// stored. It does not store itself; only Instance writes the reference.
void FBWrapper::Awake() {
    auto existing = g_instance.lock();
    if (existing && existing.get() != this && engine::Object::IsAlive(existing.get())) engine::Destroy(gameObject());
}

void FBWrapper::OnDestroy() {
    // The comparison matters for a duplicate removed by Awake: its destruction must not clear the
    // reference to the instance that stays.
    if (g_instance.lock().get() == this) g_instance.reset();
}

bool FBWrapper::IsInitialized() { return Sdk().IsInitialized(); }

bool FBWrapper::SignedIn() const { return Sdk().IsLoggedIn(); }

// Wraps a handler that takes the component and the result. The locked pointer alive is held during
// the call, so the raw self stays valid even if the handler destroys the component. The return
// type is deduced, so this definition has to stay above its first use.
template <class F>
auto FBWrapper::Guarded(F&& f) {
    std::weak_ptr<engine::Object> weak = weak_from_this();
    return [weak, f = std::forward<F>(f), self = this](const fb::Result& r) {
        auto alive = weak.lock();
        if (!alive || !engine::Object::IsAlive(alive.get())) return;
        f(*self, r);
    };
}

// The two callbacks are stored before the SDK is called, so an answer that arrives during the call
// already finds them. Guarded does not fit here because these handlers take no fb::Result, so the
// same liveness test is written out in each.
void FBWrapper::Init(std::function<void()> onInitComplete, std::function<void(bool)> onHideGame) {
    OnInit = std::move(onInitComplete);
    OnHideGame = std::move(onHideGame);
    std::weak_ptr<engine::Object> weak = weak_from_this();
    Sdk().Init(
        [weak, this] {
            auto alive = weak.lock();
            if (!alive || !engine::Object::IsAlive(alive.get())) return;
            // The activation is logged before OnInit runs, so the caller's handler starts after
            // it.
            Sdk().ActivateApp();
            if (OnInit) OnInit();
        },
        [weak, this](bool isGameShown) {
            auto alive = weak.lock();
            if (!alive || !engine::Object::IsAlive(alive.get())) return;
            if (OnHideGame) OnHideGame(isGameShown);
        });
}

void FBWrapper::ActivateApp() {
    if (!IsInitialized()) {
        engine::Debug::LogWarning("FB还没初始化，先初始化完成后再调用其它Api!");
        return;
    }
    Sdk().ActivateApp();
}

// The handler reads OnLogin when the answer arrives, not when the request is made. The member must
// therefore be set before the request starts; the other operations that keep their callback in a
// member follow the same order.
void FBWrapper::Login(TextCallback callback, const std::vector<std::string>& permission) {
    OnLogin = std::move(callback);
    Sdk().LogInWithReadPermissions(permission, Guarded([](FBWrapper& w, const fb::Result& r) {
        const std::string text = DeserializeFBResult(r.rawResult);
        if (w.OnLogin) w.OnLogin(text);
    }));
}

void FBWrapper::RefreshCurrentAccessToken(TextCallback callback) {
    // The callback is captured by this request instead of being kept in a member, so overlapping
    // refreshes each answer their own caller. With an empty callback the result is not even
    // logged.
    Sdk().RefreshCurrentAccessToken(Guarded([callback](FBWrapper&, const fb::Result& r) {
        if (!callback) return;
        callback(DeserializeFBResult(r.rawResult));
    }));
}

void FBWrapper::FeedShare(TextCallback callback, const std::string& toId, const std::string& link, const std::string& linkName,
                          const std::string& linkCaption, const std::string& linkDescription, const std::string& picture,
                          const std::string& /*mediaSource*/) {
    OnPostFeedShare = std::move(callback);
    // Link and picture are passed as nullopt when empty, while the remaining texts are passed as
    // they are.
    Sdk().FeedShare(toId, Address(link), linkName, linkCaption, linkDescription, Address(picture), "",
                    Guarded([](FBWrapper& w, const fb::Result& r) {
                        engine::Debug::LogWarning(fmt::format("IShareResult ::{0} - {1}", r.postId, r.error));
                        const std::string text = DeserializeFBResult(r.rawResult);
                        if (w.OnPostFeedShare) w.OnPostFeedShare(text);
                    }));
}

void FBWrapper::PostTextToWall(TextCallback callback, const std::string& description) {
    OnPostTextToWall = std::move(callback);
    engine::Debug::LogWarning(fmt::format("PostTextToWall:::::{0}", description));
    Sdk().API("me/feed", fb::HttpMethod::POST, Guarded([](FBWrapper& w, const fb::Result& r) {
                  // The raw result is used directly in this line, so it needs its own masking;
                  // DeserializeFBResult masks only what it logs itself.
                  engine::Debug::LogWarning(fmt::format("OnFeedPostTextComplete ::{0} - {1}", MaskSecrets(r.rawResult), r.error));
                  const std::string text = DeserializeFBResult(r.rawResult);
                  if (w.OnPostTextToWall) w.OnPostTextToWall(text);
              }),
              std::vector<engine::MultipartSection>{engine::MultipartSection::Field("message", description)});
}

void FBWrapper::PostToWall(TextCallback callback, const std::string& title, const std::string& caption,
                           const std::string& description, const std::string& image, const std::string& link) {
    OnPostToWall = std::move(callback);
    engine::Debug::LogWarning(fmt::format("PostToWall:::::{0} - {1} - {2}", title, caption, description));
    // The dialog mode is a setting of the SDK and not an argument of the share, so it has to be
    // set before ShareLink. The native dialog is chosen only when the Facebook app's package is
    // installed.
    Sdk().SetShareDialogMode(SDKUtils::IsInstalled("com.facebook.katana") ? fb::ShareDialogMode::NATIVE
                                                                           : fb::ShareDialogMode::AUTOMATIC);
    Sdk().ShareLink(Address(link), title, description, Address(image), Guarded([](FBWrapper& w, const fb::Result& r) {
                        engine::Debug::LogWarning(fmt::format("IShareResult ::{0} - {1}", r.postId, r.error));
                        const std::string text = DeserializeFBResult(r.rawResult);
                        if (w.OnPostToWall) w.OnPostToWall(text);
                    }));
}

// The image travels as raw bytes in a std::string, which keeps its length and so survives the zero
// bytes inside a PNG.
void FBWrapper::SendUpload(TextCallback callback, std::string png, std::string message) {
    OnImageUpload = std::move(callback);
    std::vector<engine::MultipartSection> form{engine::MultipartSection::File("image", std::move(png), "MyImage.png", "image/png"),
                                               engine::MultipartSection::Field("message", std::move(message))};
    Sdk().API("me/photos", fb::HttpMethod::POST, Guarded([](FBWrapper& w, const fb::Result& r) {
                  const std::string text = DeserializeFBResult(r.rawResult);
                  if (w.OnImageUpload) w.OnImageUpload(text);
              }),
              form);
}

void FBWrapper::UploadImage(TextCallback callback, const std::shared_ptr<engine::Texture2D>& image, const std::string& message) {
    if (!image || !engine::Object::IsAlive(image.get())) throw std::invalid_argument("UploadImage: no texture");
    // The texture is encoded before any waiting, so the upload below needs only the bytes and the
    // texture may change or be destroyed while the token is refreshed.
    const auto bytes = image->EncodeToPNG();
    std::string png(bytes.begin(), bytes.end());
    if (SignedIn()) {
        SendUpload(std::move(callback), std::move(png), message);
        return;
    }
    engine::Debug::Log("User not logged in!");
    // Whatever the refresh answers, the upload goes out.
    Sdk().RefreshCurrentAccessToken(Guarded([callback, png = std::move(png), message](FBWrapper& w, const fb::Result&) {
        w.SendUpload(callback, png, message);
    }));
}

void FBWrapper::PostImageToWall(TextCallback callback, const std::shared_ptr<engine::Texture2D>& image) {
    FBWrapper* single = Instance();
    single->uploadImage = image;
    single->uploadCallback = std::move(callback);
    // The prefab is optional: when it cannot be loaded, a new object with a bare FBUploadImage
    // component takes its place.
    if (auto prefab = engine::Resources::Load<engine::GameObject>("FBUploadImage")) {
        engine::Instantiate(*prefab, nullptr);
        return;
    }
    engine::GameObject::Create("FBUploadImage")->AddComponent<FBUploadImage>();
}

void FBWrapper::ShareWithFriends(TextCallback callback, const std::string& title, const std::string& message,
                                 const std::string& data, const std::optional<std::vector<std::string>>& toList,
                                 const std::string& filtersStr, std::optional<int> maxRecipients) {
    // Tested before the callback is stored, so a refused call leaves the callback of an earlier
    // request in place.
    if (!SignedIn()) {
        engine::Debug::Log("User not logged in!");
        return;
    }
    OnShareWithFriends = std::move(callback);
    const bool filtered = !filtersStr.empty();
    // Recipients and filter exclude each other: with filtersStr "app_users" the list is sent as
    // nullopt and the filter as a list of that one text. Without a filter toList goes through
    // unchanged. Empty data is sent as "{}", so the SDK gets a JSON object either way.
    Sdk().AppRequest(message, filtered ? std::nullopt : toList,
                     filtered ? std::optional<std::vector<std::string>>(std::vector<std::string>{filtersStr}) : std::nullopt,
                     std::nullopt, maxRecipients, data.empty() ? std::string("{}") : data, title,
                     Guarded([](FBWrapper& w, const fb::Result& r) {
                         const std::string text = DeserializeFBResult(r.rawResult);
                         if (w.OnShareWithFriends) w.OnShareWithFriends(text);
                     }));
}

void FBWrapper::GetProfilePic(TextureCallback callback) {
    if (!SignedIn()) {
        engine::Debug::Log("User not logged in!");
        return;
    }
    StartCoroutine(ProfilePicRoutine(std::move(callback)));
}

// Takes the callback by value because the routine outlives the call that started it. A failed
// request or an unreadable image is only logged; the callback then does not run.
engine::Routine FBWrapper::ProfilePicRoutine(TextureCallback callback) {
    const auto token = Sdk().CurrentAccessToken();
    const std::string userId = token ? token->userId : std::string();
    auto request = engine::WebRequest::Get(Sdk().graphApiHost() + "/" + userId + "/picture?type=large");
    co_await request->SendWebRequest();
    if (request->result() != engine::WebRequestResult::Success) {
        engine::Debug::LogError(request->error());
        request->Dispose();
        co_return;
    }
    auto texture = std::make_shared<engine::Texture2D>(2, 2);
    std::string error;
    // A reference into the request's data, so the image must be decoded before the request is
    // disposed.
    const auto& bytes = request->data();
    const bool ok = texture->LoadImage(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()), &error);
    request->Dispose();
    if (!ok) {
        engine::Debug::LogError("GetProfilePic: " + error);
        co_return;
    }
    if (callback) callback(texture);  // the scripts hold it from here on (engine/Object.h)
}

void FBWrapper::GetUserDetails(TextCallback callback) {
    if (!SignedIn()) {
        engine::Debug::Log("User not logged in!");
        return;
    }
    OnGetUserDetails = std::move(callback);
    // The answer contains an "email" field, which DeserializeFBResult hides in the log but passes
    // on to the callback.
    Sdk().API("/me?fields=id,name,first_name,last_name,email,link,gender,locale", fb::HttpMethod::GET,
              Guarded([](FBWrapper& w, const fb::Result& r) {
                  const std::string text = DeserializeFBResult(r.rawResult);
                  if (w.OnGetUserDetails) w.OnGetUserDetails(text);
              }));
}

void FBWrapper::Logout() {
    if (SignedIn()) Sdk().LogOut();
}

void FBWrapper::LogPurchase(const std::string& priceCurrency, float priceAmount, const std::string& packageName) {
    // The SDK takes the amount first and the currency second, the reverse of this method's
    // parameters.
    Sdk().LogPurchase(priceAmount, priceCurrency, fb::EventParameters{{"mygame_packagename", packageName}});
}

void FBWrapper::LogAppEvent(float numGold, const std::string& storeItem) {
    // numGold is sent as the event's value and the item as its single parameter.
    Sdk().LogAppEvent("fb_mobile_spent_credits", numGold, fb::EventParameters{{"mygame_purchased_item", storeItem}});
}

void FBWrapper::LogAppEvent(const std::string& evtName, float valToSum,
                            const std::optional<std::map<std::string, nlohmann::json>>& paramsMap) {
    Sdk().LogAppEvent(evtName, valToSum, paramsMap);
}

void FBWrapper::AppInvite(const std::string&, TextCallback, const std::string&) {
    engine::Debug::LogWarning("facebook 已经移除 App Invite 接口");
}

void FBWrapper::GetAppLink(TextCallback callback) {
    // The result is logged even when no callback was given, since the text is read before the
    // callback is tested.
    Sdk().GetAppLink(Guarded([callback](FBWrapper&, const fb::Result& r) {
        const std::string text = DeserializeFBResult(r.rawResult);
        if (callback) callback(text);
    }));
}

void FBWrapper::FetchDeferredAppLinkData(TextCallback callback) {
    Sdk().FetchDeferredAppLinkData(Guarded([callback](FBWrapper&, const fb::Result& r) {
        const std::string text = DeserializeFBResult(r.rawResult);
        if (callback) callback(text);
    }));
}

// Works in two steps, because the request to delete is addressed by request id and user id
// together: first the user's own id is asked for, then the delete is sent. Without an id the chain
// ends with a warning and the callback is not called.
void FBWrapper::DelAppRequest(const std::string& requestID, TextCallback callback) {
    Sdk().API("me?fields=id", fb::HttpMethod::GET, Guarded([requestID, callback](FBWrapper& w, const fb::Result& r) {
                  const auto userId = UserIdOf(r.rawResult);
                  if (!userId) {
                      engine::Debug::LogWarning(
                          fmt::format("FacebookDelAppRequest 找不到自己的Facebook ID info ={0}", MaskSecrets(r.rawResult)));
                      return;
                  }
                  // For example requestID "123" and user id "7" give the path "123_7".
                  const std::string path = fmt::format("{0}_{1}", requestID, *userId);
                  // The second request is guarded again through w, because the component may be
                  // destroyed while the delete is under way.
                  Sdk().API(path, fb::HttpMethod::DELETE, w.Guarded([callback](FBWrapper&, const fb::Result& answer) {
                                if (callback) callback(answer.rawResult);
                            }));
              }));
}
