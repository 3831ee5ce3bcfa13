#pragma once
// The Firebase SDK as the app uses it: the dependency check, Cloud Messaging (registration
// token, push messages with a data map, topics), Analytics (events with typed parameters, the
// user id, the app-instance id) and Dynamic Links (links received, short links made).
//
// IFirebase is what a real SDK would implement; FakeFirebase is this build's own service. It
// answers as the SDK does: later, on the main thread, through services::ServiceLoop, never
// inside the call that asked. It keeps state of its own (topics subscribed, events logged, the
// user id, short-link requests with their components) and gives tests controls to answer,
// fail, cancel or stay silent, and a call log (services::RecordCall).
//
// Firebase() is the installed service; until one is installed it is a service that is not on
// the device: its dependency check never answers, so everything built on it stays off. Main
// thread only.

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

namespace services {

enum class DependencyStatus {
    Available,
    UnavailableDisabled,
    UnavailableInvalid,
    UnavailableMissing,
    UnavailablePermission,
    UnavailableUpdaterequired,
    UnavailableUpdating,
    UnavailableOther,
};
// "Available", "UnavailableDisabled", ... as the SDK names them.
const char* ToString(DependencyStatus status);

// A push message: its data entries in the order they arrived.
struct FirebaseMessage {
    std::vector<std::pair<std::string, std::string>> data;
};

// An analytics parameter: text, integer or floating-point value.
struct AnalyticsParameter {
    std::string name;
    std::variant<std::string, std::int64_t, double> value;
    bool operator==(const AnalyticsParameter&) const = default;
};

struct AnalyticsEvent {
    std::string name;
    std::vector<AnalyticsParameter> parameters;
    bool operator==(const AnalyticsEvent&) const = default;
};

struct AndroidParameters {
    std::string packageName;
    std::string fallbackUrl;
    int minimumVersion = 0;
    bool operator==(const AndroidParameters&) const = default;
};

struct IOSParameters {
    std::string bundleId;
    std::string fallbackUrl;
    std::string customScheme;
    std::string minimumVersion;
    std::string iPadBundleId;
    std::string iPadFallbackUrl;
    bool operator==(const IOSParameters&) const = default;
};

struct SocialMetaTagParameters {
    std::string title;
    std::string description;
    std::optional<std::string> imageUrl;
    bool operator==(const SocialMetaTagParameters&) const = default;
};

// What a dynamic link is made of.
struct DynamicLinkComponents {
    std::string link;
    std::string domainUriPrefix;
    std::optional<AndroidParameters> androidParameters;
    std::optional<IOSParameters> iosParameters;
    std::optional<SocialMetaTagParameters> socialMetaTagParameters;
    bool operator==(const DynamicLinkComponents&) const = default;
};

enum class DynamicLinkPathLength { Default, Short, Unguessable };
struct DynamicLinkOptions {
    DynamicLinkPathLength pathLength = DynamicLinkPathLength::Default;
};

// The end of a short-link request.
struct ShortLinkResult {
    enum class Outcome { Done, Cancelled, Failed };
    Outcome outcome = Outcome::Done;
    std::string url;                    // Done: the short link
    std::vector<std::string> warnings;  // Done: the service's warnings
    std::string error;                  // Failed: the failure's text
};

class IFirebase {
public:
    virtual ~IFirebase() = default;

    // Checks (and where it can, fixes) what the SDK needs on the device; done gets the status.
    virtual void CheckAndFixDependencies(std::function<void(DependencyStatus)> done) = 0;

    // Messaging. The Add* calls return an id for Remove*; a removed handler hears nothing more.
    virtual int AddMessageReceived(std::function<void(const FirebaseMessage&)> handler) = 0;
    virtual void RemoveMessageReceived(int id) = 0;
    virtual int AddTokenReceived(std::function<void(const std::string& token)> handler) = 0;
    virtual void RemoveTokenReceived(int id) = 0;
    // done gets "" on success, the failure's text otherwise.
    virtual void SubscribeTopic(const std::string& topic, std::function<void(const std::string& error)> done) = 0;

    // Analytics.
    virtual void LogEvent(const AnalyticsEvent& event) = 0;
    virtual void SetUserId(const std::string& userId) = 0;
    virtual void GetAnalyticsInstanceId(std::function<void(const std::string& id)> done) = 0;

    // Dynamic links.
    virtual int AddDynamicLinkReceived(std::function<void(const std::string& url)> handler) = 0;
    virtual void RemoveDynamicLinkReceived(int id) = 0;
    virtual void GetShortLink(const DynamicLinkComponents& components, const DynamicLinkOptions& options,
                              std::function<void(const ShortLinkResult&)> done) = 0;
};

// The installed service (never null): the one given to InstallFirebase, or the absent service.
IFirebase& Firebase();
// Installs service (nullptr: back to the absent service).
void InstallFirebase(std::shared_ptr<IFirebase> service);

class FakeFirebase : public IFirebase {
public:
    // ---- controls ----
    // What the dependency check answers (Available by default); silent: it never answers.
    DependencyStatus dependencyStatus = DependencyStatus::Available;
    bool dependencyCheckSilent = false;
    // Topics whose subscription fails, with the failure's text.
    std::map<std::string, std::string> failingTopics;
    // The app-instance id analytics hands out; silent: the request never completes.
    std::string appInstanceId = "a1b2c3d4e5f60718293a4b5c6d7e8f90";
    bool instanceIdSilent = false;
    // The next short-link requests' ends (front first); when none is queued, a link is made
    // from the domain prefix and a counter, without warnings. nullopt in the queue: silent.
    std::vector<std::optional<ShortLinkResult>> shortLinkAnswers;

    // Messaging starts when the dependency check answers Available: the service then makes
    // the device's registration token and delivers it to the token handlers; a handler added
    // later hears the current token. The service may change the token later.
    // The service delivers, in a later frame, a new registration token (kept as the current
    // one) / a push message / a received dynamic link to the handlers registered then.
    void DeliverToken(std::string token);
    // The service changes the token to a fresh one and delivers it (a test's rotation).
    void RefreshToken();
    // The current token ("" before the start).
    const std::string& token() const { return token_; }
    void DeliverMessage(FirebaseMessage message);
    void ReceiveDynamicLink(std::string url);

    // ---- state ----
    const std::vector<std::string>& subscribedTopics() const { return topics_; }
    const std::vector<AnalyticsEvent>& events() const { return events_; }
    const std::string& userId() const { return userId_; }
    // Every short-link request, with the components and options as asked.
    struct ShortLinkRequest {
        DynamicLinkComponents components;
        DynamicLinkOptions options;
    };
    const std::vector<ShortLinkRequest>& shortLinkRequests() const { return shortLinks_; }
    int handlerCount() const { return static_cast<int>(messageHandlers_.size() + tokenHandlers_.size() + linkHandlers_.size()); }
    // "CheckAndFixDependencies", "SubscribeTopic:news", "LogEvent:login", "SetUserId",
    // "GetAnalyticsInstanceId", "GetShortLink" ... (the user id and tokens are not written).
    const std::vector<std::string>& calls() const { return calls_; }

    // ---- IFirebase ----
    void CheckAndFixDependencies(std::function<void(DependencyStatus)> done) override;
    int AddMessageReceived(std::function<void(const FirebaseMessage&)> handler) override;
    void RemoveMessageReceived(int id) override;
    int AddTokenReceived(std::function<void(const std::string& token)> handler) override;
    void RemoveTokenReceived(int id) override;
    void SubscribeTopic(const std::string& topic, std::function<void(const std::string& error)> done) override;
    void LogEvent(const AnalyticsEvent& event) override;
    void SetUserId(const std::string& userId) override;
    void GetAnalyticsInstanceId(std::function<void(const std::string& id)> done) override;
    int AddDynamicLinkReceived(std::function<void(const std::string& url)> handler) override;
    void RemoveDynamicLinkReceived(int id) override;
    void GetShortLink(const DynamicLinkComponents& components, const DynamicLinkOptions& options,
                      std::function<void(const ShortLinkResult&)> done) override;

private:
    // Handlers live in the fake itself; the delivery checks that the fake is still alive.
    std::shared_ptr<int> alive_ = std::make_shared<int>(0);
    int nextId_ = 1;
    std::map<int, std::function<void(const FirebaseMessage&)>> messageHandlers_;
    std::map<int, std::function<void(const std::string&)>> tokenHandlers_;
    std::map<int, std::function<void(const std::string&)>> linkHandlers_;
    std::vector<std::string> topics_;
    std::vector<AnalyticsEvent> events_;
    std::string userId_;
    std::vector<ShortLinkRequest> shortLinks_;
    bool started_ = false;
    std::string token_;
    int tokenGeneration_ = 0;
    std::string NextToken();
    int madeLinks_ = 0;
    std::vector<std::string> calls_;

    void Later(std::function<void()> task);
};

}  // namespace services
