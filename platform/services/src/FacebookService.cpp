#include "facebook/FacebookService.h"

#include <algorithm>

#include <fmt/format.h>

#include "engine/Engine.h"
#include "services/CallRecord.h"
#include "services/Installed.h"
#include "services/ServiceLoop.h"

namespace fb {

const char* ToString(HttpMethod method) {
    switch (method) {
        case HttpMethod::GET: return "GET";
        case HttpMethod::POST: return "POST";
        case HttpMethod::DELETE: return "DELETE";
    }
    return "GET";
}

const char* ToString(ShareDialogMode mode) {
    switch (mode) {
        case ShareDialogMode::AUTOMATIC: return "AUTOMATIC";
        case ShareDialogMode::NATIVE: return "NATIVE";
        case ShareDialogMode::WEB: return "WEB";
        case ShareDialogMode::FEED: return "FEED";
    }
    return "AUTOMATIC";
}

namespace {

// The service of a build without the SDK: never initialised, no user, every request answered
// with an error.
class NoFacebook final : public Facebook {
public:
    void Init(std::function<void()>, std::function<void(bool)>) override {}
    bool IsInitialized() const override { return false; }
    bool IsLoggedIn() const override { return false; }
    std::optional<AccessToken> CurrentAccessToken() const override { return std::nullopt; }
    std::string graphApiHost() const override { return {}; }
    void ActivateApp() override {}
    void LogInWithReadPermissions(const std::vector<std::string>&, ResultCallback cb) override { Fail(std::move(cb)); }
    void RefreshCurrentAccessToken(ResultCallback cb) override { Fail(std::move(cb)); }
    void LogOut() override {}
    void FeedShare(const std::string&, const std::optional<std::string>&, const std::string&, const std::string&, const std::string&,
                   const std::optional<std::string>&, const std::string&, ResultCallback cb) override {
        Fail(std::move(cb));
    }
    void SetShareDialogMode(ShareDialogMode) override {}
    void ShareLink(const std::optional<std::string>&, const std::string&, const std::string&, const std::optional<std::string>&,
                   ResultCallback cb) override {
        Fail(std::move(cb));
    }
    void AppRequest(const std::string&, const std::optional<std::vector<std::string>>&, const std::optional<std::vector<std::string>>&,
                    const std::optional<std::vector<std::string>>&, std::optional<int>, const std::string&, const std::string&,
                    ResultCallback cb) override {
        Fail(std::move(cb));
    }
    void API(const std::string&, HttpMethod, ResultCallback cb, const std::optional<std::vector<engine::MultipartSection>>&) override {
        Fail(std::move(cb));
    }
    void LogAppEvent(const std::string&, std::optional<float>, const std::optional<EventParameters>&) override {}
    void LogPurchase(float, const std::string&, const std::optional<EventParameters>&) override {}
    void GetAppLink(ResultCallback cb) override { Fail(std::move(cb)); }
    void FetchDeferredAppLinkData(ResultCallback cb) override { Fail(std::move(cb)); }

private:
    static void Fail(ResultCallback cb) {
        if (!cb) return;
        services::ServiceLoop::Post([cb] {
            Result r;
            r.error = "The Facebook service is not available";
            r.rawResult = nlohmann::json({{"error", r.error}}).dump();
            cb(r);
        });
    }
};

std::shared_ptr<Facebook>& Slot() { return services::InstalledSlot<Facebook>(); }

std::string Join(const std::vector<std::string>& list) {
    std::string out;
    for (const auto& s : list) out += (out.empty() ? "" : ",") + s;
    return out;
}

template <class T>
void Keep(std::vector<T>& list, T item) {
    if (list.size() >= services::kMaxRecordedCalls) list.erase(list.begin(), list.begin() + services::kMaxRecordedCalls / 2);
    list.push_back(std::move(item));
}

nlohmann::ordered_json OptionalText(const std::optional<std::string>& text) {
    return text ? nlohmann::ordered_json(*text) : nlohmann::ordered_json(nullptr);
}

nlohmann::ordered_json OptionalList(const std::optional<std::vector<std::string>>& list) {
    return list ? nlohmann::ordered_json(*list) : nlohmann::ordered_json(nullptr);
}

}  // namespace

void Facebook::Install(std::shared_ptr<Facebook> service) { Slot() = std::move(service); }

Facebook& Facebook::Get() {
    static NoFacebook none;
    auto& slot = Slot();
    return slot ? *slot : static_cast<Facebook&>(none);
}

// ---- the in-process service --------------------------------------------------------------

void FakeFacebook::Record(std::string call) {
    if (observer_) observer_(call);
    services::RecordCall(calls_, std::move(call));
}

void FakeFacebook::Later(ResultCallback callback, Result result) {
    if (!callback) return;
    services::ServiceLoop::Post([callback = std::move(callback), result = std::move(result)] { callback(result); });
}

void FakeFacebook::Init(std::function<void()> onInitComplete, std::function<void(bool)> onHideGame) {
    Record("Init");
    onHide_ = std::move(onHideGame);
    if (!initAnswers_) return;
    std::weak_ptr<FakeFacebook> weak = weak_from_this();
    services::ServiceLoop::Post([weak, done = std::move(onInitComplete)] {
        auto self = weak.lock();
        if (!self) return;
        self->initialized_ = true;
        if (done) done();
    });
}

void FakeFacebook::ShowOverlay(bool isGameShown) {
    if (!onHide_) return;
    services::ServiceLoop::Post([hide = onHide_, isGameShown] { hide(isGameShown); });
}

std::optional<AccessToken> FakeFacebook::CurrentAccessToken() const {
    if (!loggedIn_) return std::nullopt;
    return AccessToken{account_.token, account_.userId, account_.grantedPermissions};
}

void FakeFacebook::ActivateApp() {
    Record("ActivateApp");
    ++activations_;
}

void FakeFacebook::LogInWithReadPermissions(const std::vector<std::string>& permissions, ResultCallback callback) {
    Record("LogInWithReadPermissions:" + Join(permissions));
    Result r;
    nlohmann::ordered_json raw;
    raw["callback_id"] = std::to_string(callbackId_++);
    switch (loginAnswer_.answer) {
        case Answer::Silent: return;
        case Answer::Cancel:
            r.cancelled = true;
            raw["cancelled"] = true;
            break;
        case Answer::Fail:
            r.error = loginAnswer_.error;
            raw["error"] = loginAnswer_.error;
            break;
        case Answer::Succeed: {
            loggedIn_ = true;
            std::vector<std::string> granted;
            std::vector<std::string> declined;
            for (const auto& p : permissions) {
                const bool has = std::find(account_.grantedPermissions.begin(), account_.grantedPermissions.end(), p) !=
                                 account_.grantedPermissions.end();
                (has ? granted : declined).push_back(p);
            }
            raw["access_token"] = account_.token;
            raw["user_id"] = account_.userId;
            raw["permissions"] = Join(granted);
            raw["declined_permissions"] = Join(declined);
            raw["expiration_timestamp"] = "1767225600";
            break;
        }
    }
    r.rawResult = raw.dump();
    Later(std::move(callback), std::move(r));
}

void FakeFacebook::RefreshCurrentAccessToken(ResultCallback callback) {
    Record("RefreshCurrentAccessToken");
    Result r;
    nlohmann::ordered_json raw;
    raw["callback_id"] = std::to_string(callbackId_++);
    if (refreshAnswer_.answer == Answer::Silent) return;
    if (refreshAnswer_.answer == Answer::Cancel) {
        r.cancelled = true;
        raw["cancelled"] = true;
    } else if (refreshAnswer_.answer == Answer::Succeed && loggedIn_) {
        raw["access_token"] = account_.token;
        raw["user_id"] = account_.userId;
        raw["expiration_timestamp"] = "1767225600";
    } else {
        r.error = loggedIn_ ? refreshAnswer_.error : std::string("No current access token");
        raw["error"] = r.error;
    }
    r.rawResult = raw.dump();
    Later(std::move(callback), std::move(r));
}

void FakeFacebook::LogOut() {
    Record("LogOut");
    loggedIn_ = false;
}

Result FakeFacebook::ShareResult(const std::string& kind, nlohmann::ordered_json fields) {
    Keep(shares_, Share{kind, fields});
    Result r;
    nlohmann::ordered_json raw;
    raw["callback_id"] = std::to_string(callbackId_++);
    switch (shareAnswer_.answer) {
        case Answer::Silent:
        case Answer::Succeed:
            if (kind == "AppRequest") {
                raw["request"] = std::to_string(900000 + nextRequest_++);
                raw["to"] = fields.contains("to") && fields["to"].is_array() ? fields["to"] : nlohmann::ordered_json::array();
            } else {
                r.postId = account_.userId + "_" + std::to_string(nextPost_++);
                raw["postId"] = r.postId;
            }
            break;
        case Answer::Cancel:
            r.cancelled = true;
            raw["cancelled"] = true;
            break;
        case Answer::Fail:
            r.error = shareAnswer_.error;
            raw["error"] = r.error;
            break;
    }
    r.rawResult = raw.dump();
    return r;
}

void FakeFacebook::FeedShare(const std::string& toId, const std::optional<std::string>& link, const std::string& linkName,
                             const std::string& linkCaption, const std::string& linkDescription,
                             const std::optional<std::string>& picture, const std::string& mediaSource, ResultCallback callback) {
    Record("FeedShare");
    nlohmann::ordered_json f = {{"toId", toId},           {"link", OptionalText(link)},       {"linkName", linkName},
                                {"linkCaption", linkCaption}, {"linkDescription", linkDescription}, {"picture", OptionalText(picture)},
                                {"mediaSource", mediaSource}};
    Result r = ShareResult("FeedShare", std::move(f));
    if (shareAnswer_.answer != Answer::Silent) Later(std::move(callback), std::move(r));
}

void FakeFacebook::SetShareDialogMode(ShareDialogMode mode) {
    Record(std::string("SetShareDialogMode:") + ToString(mode));
    dialogMode_ = mode;
}

void FakeFacebook::ShareLink(const std::optional<std::string>& contentURL, const std::string& contentTitle,
                             const std::string& contentDescription, const std::optional<std::string>& photoURL,
                             ResultCallback callback) {
    Record("ShareLink");
    nlohmann::ordered_json f = {{"contentURL", OptionalText(contentURL)},
                                {"contentTitle", contentTitle},
                                {"contentDescription", contentDescription},
                                {"photoURL", OptionalText(photoURL)},
                                {"mode", ToString(dialogMode_)}};
    Result r = ShareResult("ShareLink", std::move(f));
    if (shareAnswer_.answer != Answer::Silent) Later(std::move(callback), std::move(r));
}

void FakeFacebook::AppRequest(const std::string& message, const std::optional<std::vector<std::string>>& to,
                              const std::optional<std::vector<std::string>>& filters,
                              const std::optional<std::vector<std::string>>& excludeIds, std::optional<int> maxRecipients,
                              const std::string& data, const std::string& title, ResultCallback callback) {
    Record("AppRequest");
    nlohmann::ordered_json f = {{"message", message},
                                {"to", OptionalList(to)},
                                {"filters", OptionalList(filters)},
                                {"excludeIds", OptionalList(excludeIds)},
                                {"maxRecipients", maxRecipients ? nlohmann::ordered_json(*maxRecipients) : nlohmann::ordered_json(nullptr)},
                                {"data", data},
                                {"title", title}};
    Result r = ShareResult("AppRequest", std::move(f));
    if (shareAnswer_.answer != Answer::Silent) Later(std::move(callback), std::move(r));
}

void FakeFacebook::API(const std::string& query, HttpMethod method, ResultCallback callback,
                       const std::optional<std::vector<engine::MultipartSection>>& form) {
    Record(std::string("API:") + ToString(method) + " " + query);
    std::string path = query;
    while (!path.empty() && path.front() == '/') path.erase(path.begin());
    const std::string url = graphHost_ + "/" + path;
    std::shared_ptr<engine::WebRequest> request;
    try {
        switch (method) {
            case HttpMethod::GET: request = engine::WebRequest::Get(url); break;
            case HttpMethod::DELETE: request = engine::WebRequest::Delete(url); break;
            case HttpMethod::POST:
                request = form ? engine::WebRequest::Post(url, *form) : engine::WebRequest::Post(url, std::string(), std::string());
                break;
        }
        if (loggedIn_) request->SetRequestHeader("Authorization", "Bearer " + account_.token);
    } catch (const std::exception& e) {
        Result r;
        r.error = e.what();
        r.rawResult = nlohmann::json({{"error", r.error}}).dump();
        Later(std::move(callback), std::move(r));
        return;
    }
    ++inFlight_;
    std::weak_ptr<FakeFacebook> weak = weak_from_this();
    request->SendWebRequest()->AddCompletedHandler([weak, callback](engine::AsyncOperation& operation) {
        if (auto self = weak.lock()) --self->inFlight_;
        const auto& done = static_cast<engine::WebRequestAsyncOperation&>(operation).webRequest();
        Result r;
        r.rawResult = done->text();
        if (done->result() != engine::WebRequestResult::Success) {
            r.error = done->error().empty() ? std::string("HTTP ") + std::to_string(done->responseCode()) : done->error();
            if (r.rawResult.empty()) r.rawResult = nlohmann::json({{"error", r.error}}).dump();
        }
        if (callback) callback(r);
    });
}

void FakeFacebook::LogAppEvent(const std::string& name, std::optional<float> valueToSum, const std::optional<EventParameters>& parameters) {
    Record("LogAppEvent:" + name + "," + (valueToSum ? fmt::format("{}", *valueToSum) : std::string()) + "," +
           (parameters ? nlohmann::json(*parameters).dump() : std::string()));
    Keep(events_, LoggedEvent{name, valueToSum, parameters});
}

void FakeFacebook::LogPurchase(float amount, const std::string& currency, const std::optional<EventParameters>& parameters) {
    Record("LogPurchase:" + fmt::format("{}", amount) + "," + currency);
    Keep(purchases_, LoggedPurchase{amount, currency, parameters});
}

void FakeFacebook::GetAppLink(ResultCallback callback) {
    Record("GetAppLink");
    Result r;
    nlohmann::ordered_json raw;
    raw["callback_id"] = std::to_string(callbackId_++);
    if (appLink_.empty()) raw["did_complete"] = true;
    else {
        raw["url"] = appLink_;
        raw["target_url"] = appLink_;
    }
    r.rawResult = raw.dump();
    Later(std::move(callback), std::move(r));
}

void FakeFacebook::FetchDeferredAppLinkData(ResultCallback callback) {
    Record("FetchDeferredAppLinkData");
    Result r;
    nlohmann::ordered_json raw;
    raw["callback_id"] = std::to_string(callbackId_++);
    if (deferredAppLink_.empty()) raw["did_complete"] = true;
    else raw["url"] = deferredAppLink_;
    r.rawResult = raw.dump();
    Later(std::move(callback), std::move(r));
}

}  // namespace fb
