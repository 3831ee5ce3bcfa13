#pragma once
// The only caller of the social network's SDK (facebook/FacebookService.h). Each request of the
// scripts' bridge (FBToolKit) becomes one SDK call, or a short chain of them; the caller's
// result callback gets the SDK's raw result text (the profile picture: a texture). Results that
// are logged go through DeserializeFBResult, which writes the warning "回调数据::<text> " with
// every access token and e-mail in the text replaced by "***" and returns the text unchanged.
//
// Where an operation needs a signed-in user and there is none, it logs "User not logged in!"
// (information) and stops without calling back; UploadImage refreshes the access token first
// instead and then uploads. The result callbacks of login, text post, link post, photo upload,
// app request, user details and feed share are kept one per kind: a later call of a kind
// replaces the earlier one's callback. Graph requests go to the SDK's Graph host; the profile
// picture is fetched from "<host>/<user id>/picture?type=large" with a web request on this
// component. Main thread only.

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "engine/Component.h"
#include "engine/Coroutine.h"

namespace engine {
class Texture2D;
}

class FBWrapper : public engine::GameBehaviour {
public:
    static constexpr std::string_view kTypeName = "FBWrapper";
    std::string TypeName() const override { return std::string(kTypeName); }
    using TextCallback = std::function<void(const std::string&)>;
    using TextureCallback = std::function<void(const std::shared_ptr<engine::Texture2D>&)>;

    // The stored component; made on the scene object "MobileToolkit" when there is one, else on
    // a new object "FacebookWrapper" (not kept across scene loads).
    static FBWrapper* Instance();
    static bool IsInitialized();
    // Logs "回调数据::<text with tokens and e-mails masked> " and returns result unchanged.
    static std::string DeserializeFBResult(const std::string& result);
    // The text as it may be logged: in a JSON text every value under a key naming a token or an
    // e-mail becomes "***"; a text that is not JSON is replaced whole by "***".
    static std::string MaskSecrets(const std::string& result);
    // The "id" text of a Graph answer read as a JSON object; nothing for any other answer.
    static std::optional<std::string> UserIdOf(const std::string& rawResult);

    void Init(std::function<void()> onInitComplete, std::function<void(bool)> onHideGame);
    void ActivateApp();
    void Login(TextCallback callback, const std::vector<std::string>& permission);
    void RefreshCurrentAccessToken(TextCallback callback);
    void FeedShare(TextCallback callback, const std::string& toId, const std::string& link, const std::string& linkName,
                   const std::string& linkCaption, const std::string& linkDescription, const std::string& picture,
                   const std::string& mediaSource);
    void PostTextToWall(TextCallback callback, const std::string& description);
    void PostToWall(TextCallback callback, const std::string& title, const std::string& caption, const std::string& description,
                    const std::string& image, const std::string& link);
    // A missing texture: std::invalid_argument.
    void UploadImage(TextCallback callback, const std::shared_ptr<engine::Texture2D>& image, const std::string& message);
    void PostImageToWall(TextCallback callback, const std::shared_ptr<engine::Texture2D>& image);
    void ShareWithFriends(TextCallback callback, const std::string& title, const std::string& message, const std::string& data,
                          const std::optional<std::vector<std::string>>& toList, const std::string& filtersStr,
                          std::optional<int> maxRecipients);
    void GetProfilePic(TextureCallback callback);
    void GetUserDetails(TextCallback callback);
    void Logout();
    void LogPurchase(const std::string& priceCurrency, float priceAmount, const std::string& packageName);
    void LogAppEvent(float numGold, const std::string& storeItem);
    void LogAppEvent(const std::string& evtName, float valToSum, const std::optional<std::map<std::string, nlohmann::json>>& paramsMap);
    void AppInvite(const std::string& appLinkUrl, TextCallback callback, const std::string& previewImageUrl);
    void GetAppLink(TextCallback callback);
    void FetchDeferredAppLinkData(TextCallback callback);
    void DelAppRequest(const std::string& requestID, TextCallback callback);

    // Set by PostImageToWall; nothing in the system reads them.
    std::shared_ptr<engine::Texture2D> uploadImage;
    TextCallback uploadCallback;

    std::function<void()> OnInit;
    std::function<void(bool)> OnHideGame;
    TextCallback OnLogin, OnPostTextToWall, OnPostToWall, OnImageUpload, OnShareWithFriends, OnGetUserDetails, OnPostFeedShare;

protected:
    void Awake() override;
    void OnDestroy() override;

private:
    bool SignedIn() const;
    void SendUpload(TextCallback callback, std::string png, std::string message);
    engine::Routine ProfilePicRoutine(TextureCallback callback);
    // A callback of this component that is dropped once the component is gone.
    template <class F>
    auto Guarded(F&& f);
};

// The component of the built-in template "FBUploadImage"; it does nothing of its own.
class FBUploadImage : public engine::GameBehaviour {
public:
    static constexpr std::string_view kTypeName = "FBUploadImage";
    std::string TypeName() const override { return std::string(kTypeName); }
};
