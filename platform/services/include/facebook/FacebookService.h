#pragma once
// The social network's SDK, as the system reaches it (fb::Facebook, an interface), and the
// in-process service behind it (fb::FakeFacebook).
//
// What the SDK promises, on the main thread and always in a later frame than the call that
// caused it (services::ServiceLoop): Init answers its completion callback (and the hide
// callback when the service's interface covers the game, FakeFacebook::ShowOverlay); every
// request with a callback answers it once with a Result whose rawResult is the JSON text the
// service writes (access tokens and e-mails included, as the real SDK hands them over).
// Graph requests are real HTTP requests (engine::WebRequest) to the Graph host
// (graphApiHost(), settable), carrying the access token in an "Authorization: Bearer" header;
// their rawResult is the answer's body.
//
// Installed once per engine (Facebook::Install; the player installs a FakeFacebook with a
// default account, tests their own). Without one installed, Facebook::Get() answers as a
// service that never initialises, has no user and answers requests with an error result.
// Engine shutdown forgets the installed service. Main thread only.

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "engine/WebRequest.h"

namespace fb {

// What a request answers. rawResult is the service's JSON text; error is empty on success.
struct Result {
    std::string rawResult;
    std::string error;
    bool cancelled = false;
    std::string postId;  // shares: the id of the post made
};
using ResultCallback = std::function<void(const Result&)>;

enum class HttpMethod { GET, POST, DELETE };
enum class ShareDialogMode { AUTOMATIC, NATIVE, WEB, FEED };
const char* ToString(HttpMethod method);
const char* ToString(ShareDialogMode mode);

struct AccessToken {
    std::string tokenString;
    std::string userId;
    std::vector<std::string> permissions;
};

// The parameters of an app event, by name (texts, numbers or flags).
using EventParameters = std::map<std::string, nlohmann::json>;

class Facebook {
public:
    virtual ~Facebook() = default;

    // ---- the installed service ----
    static void Install(std::shared_ptr<Facebook> service);
    // The installed service, or the built-in one that never initialises.
    static Facebook& Get();

    // ---- the SDK ----
    virtual void Init(std::function<void()> onInitComplete, std::function<void(bool isGameShown)> onHideGame) = 0;
    virtual bool IsInitialized() const = 0;
    virtual bool IsLoggedIn() const = 0;
    virtual std::optional<AccessToken> CurrentAccessToken() const = 0;
    virtual std::string graphApiHost() const = 0;

    virtual void ActivateApp() = 0;
    virtual void LogInWithReadPermissions(const std::vector<std::string>& permissions, ResultCallback callback) = 0;
    virtual void RefreshCurrentAccessToken(ResultCallback callback) = 0;
    virtual void LogOut() = 0;

    virtual void FeedShare(const std::string& toId, const std::optional<std::string>& link, const std::string& linkName,
                           const std::string& linkCaption, const std::string& linkDescription,
                           const std::optional<std::string>& picture, const std::string& mediaSource, ResultCallback callback) = 0;
    virtual void SetShareDialogMode(ShareDialogMode mode) = 0;
    virtual void ShareLink(const std::optional<std::string>& contentURL, const std::string& contentTitle,
                           const std::string& contentDescription, const std::optional<std::string>& photoURL,
                           ResultCallback callback) = 0;
    virtual void AppRequest(const std::string& message, const std::optional<std::vector<std::string>>& to,
                            const std::optional<std::vector<std::string>>& filters,
                            const std::optional<std::vector<std::string>>& excludeIds, std::optional<int> maxRecipients,
                            const std::string& data, const std::string& title, ResultCallback callback) = 0;
    // A Graph request: query is a path with an optional query part ("me?fields=id"); form,
    // when given, is the body (POST).
    virtual void API(const std::string& query, HttpMethod method, ResultCallback callback,
                     const std::optional<std::vector<engine::MultipartSection>>& form = std::nullopt) = 0;

    virtual void LogAppEvent(const std::string& name, std::optional<float> valueToSum,
                             const std::optional<EventParameters>& parameters) = 0;
    virtual void LogPurchase(float amount, const std::string& currency, const std::optional<EventParameters>& parameters) = 0;
    virtual void GetAppLink(ResultCallback callback) = 0;
    virtual void FetchDeferredAppLinkData(ResultCallback callback) = 0;
};

// The in-process service: an account that signs in, shares that answer as set, app requests,
// app links, the events logged, and Graph requests sent for real to the Graph host.
//
// Every call is recorded ("Init", "ActivateApp", "LogAppEvent:vx_unzip_start,0,",
// "LogInWithReadPermissions:public_profile,email", "API:GET me?fields=id", ...; no token and no
// e-mail in the record), and handed to the observer when a test set one.
class FakeFacebook : public Facebook, public std::enable_shared_from_this<FakeFacebook> {
public:
    // How the next request of a kind answers.
    enum class Answer { Succeed, Cancel, Fail, Silent };

    struct Account {
        std::string userId = "10203040506070";
        std::string name = "Radav Player";
        std::string email = "player@example.com";
        std::string token = "EAAB-fake-access-token-0001";
        std::vector<std::string> grantedPermissions = {"public_profile", "email", "user_friends"};
    };
    struct LoggedEvent {
        std::string name;
        std::optional<float> value;
        std::optional<EventParameters> parameters;
    };
    struct LoggedPurchase {
        float amount = 0;
        std::string currency;
        std::optional<EventParameters> parameters;
    };
    struct Share {
        std::string kind;  // "FeedShare", "ShareLink", "AppRequest"
        nlohmann::ordered_json fields;
    };

    static std::shared_ptr<FakeFacebook> Create() { return std::shared_ptr<FakeFacebook>(new FakeFacebook()); }

    // ---- controls ----
    void SetAccount(Account account) { account_ = std::move(account); }
    const Account& account() const { return account_; }
    // Init answers its completion (default) or stays silent.
    void SetInitAnswers(bool answers) { initAnswers_ = answers; }
    // The service counts as initialised from now on (as after an earlier Init).
    void MarkInitialized() { initialized_ = true; }
    // Signs the account in without a request (as a session kept from an earlier run).
    void SignIn() { loggedIn_ = true; }
    void SetLoginAnswer(Answer answer, std::string error = "Login failed") { loginAnswer_ = {answer, std::move(error)}; }
    void SetRefreshAnswer(Answer answer, std::string error = "Refresh failed") { refreshAnswer_ = {answer, std::move(error)}; }
    void SetShareAnswer(Answer answer, std::string error = "Share failed") { shareAnswer_ = {answer, std::move(error)}; }
    void SetAppLink(std::string url) { appLink_ = std::move(url); }
    void SetDeferredAppLink(std::string url) { deferredAppLink_ = std::move(url); }
    // "http://127.0.0.1:8080"; default "https://graph.facebook.com".
    void SetGraphApiHost(std::string host) { graphHost_ = std::move(host); }
    // The service's interface covers (false) or uncovers (true) the game: the hide callback.
    void ShowOverlay(bool isGameShown);
    // Called with each recorded call (tests mirror it into their own record).
    void SetObserver(std::function<void(const std::string&)> observer) { observer_ = std::move(observer); }

    // ---- state ----
    const std::vector<std::string>& calls() const { return calls_; }
    void ClearCalls() { calls_.clear(); }
    int activations() const { return activations_; }
    const std::vector<LoggedEvent>& events() const { return events_; }
    const std::vector<LoggedPurchase>& purchases() const { return purchases_; }
    const std::vector<Share>& shares() const { return shares_; }
    ShareDialogMode shareDialogMode() const { return dialogMode_; }
    int graphRequestsInFlight() const { return inFlight_; }

    // ---- Facebook ----
    void Init(std::function<void()> onInitComplete, std::function<void(bool isGameShown)> onHideGame) override;
    bool IsInitialized() const override { return initialized_; }
    bool IsLoggedIn() const override { return loggedIn_; }
    std::optional<AccessToken> CurrentAccessToken() const override;
    std::string graphApiHost() const override { return graphHost_; }
    void ActivateApp() override;
    void LogInWithReadPermissions(const std::vector<std::string>& permissions, ResultCallback callback) override;
    void RefreshCurrentAccessToken(ResultCallback callback) override;
    void LogOut() override;
    void FeedShare(const std::string& toId, const std::optional<std::string>& link, const std::string& linkName,
                   const std::string& linkCaption, const std::string& linkDescription, const std::optional<std::string>& picture,
                   const std::string& mediaSource, ResultCallback callback) override;
    void SetShareDialogMode(ShareDialogMode mode) override;
    void ShareLink(const std::optional<std::string>& contentURL, const std::string& contentTitle,
                   const std::string& contentDescription, const std::optional<std::string>& photoURL,
                   ResultCallback callback) override;
    void AppRequest(const std::string& message, const std::optional<std::vector<std::string>>& to,
                    const std::optional<std::vector<std::string>>& filters, const std::optional<std::vector<std::string>>& excludeIds,
                    std::optional<int> maxRecipients, const std::string& data, const std::string& title,
                    ResultCallback callback) override;
    void API(const std::string& query, HttpMethod method, ResultCallback callback,
             const std::optional<std::vector<engine::MultipartSection>>& form = std::nullopt) override;
    void LogAppEvent(const std::string& name, std::optional<float> valueToSum,
                     const std::optional<EventParameters>& parameters) override;
    void LogPurchase(float amount, const std::string& currency, const std::optional<EventParameters>& parameters) override;
    void GetAppLink(ResultCallback callback) override;
    void FetchDeferredAppLinkData(ResultCallback callback) override;

private:
    FakeFacebook() = default;
    struct Reply {
        Answer answer = Answer::Succeed;
        std::string error;
    };
    void Record(std::string call);
    // Answers callback in the next frame (nothing for an empty callback).
    void Later(ResultCallback callback, Result result);
    Result ShareResult(const std::string& kind, nlohmann::ordered_json fields);

    Account account_;
    bool initAnswers_ = true;
    bool initialized_ = false;
    bool initRequested_ = false;
    bool loggedIn_ = false;
    Reply loginAnswer_, refreshAnswer_, shareAnswer_;
    std::string appLink_;
    std::string deferredAppLink_;
    std::string graphHost_ = "https://graph.facebook.com";
    std::function<void(bool)> onHide_;
    std::function<void(const std::string&)> observer_;
    std::vector<std::string> calls_;
    int activations_ = 0;
    std::vector<LoggedEvent> events_;
    std::vector<LoggedPurchase> purchases_;
    std::vector<Share> shares_;
    ShareDialogMode dialogMode_ = ShareDialogMode::AUTOMATIC;
    int inFlight_ = 0;
    int nextRequest_ = 1;
    int nextPost_ = 1;
    int callbackId_ = 1;
};

}  // namespace fb
