#pragma once
// The Adjust attribution SDK as the app uses it: its scene component (on an object "Adjust"),
// the configuration it is started with, events with revenue and partner and callback
// parameters, the attribution, device-id and advertising-id queries, and deep links.
//
// IAdjust is what a real SDK would implement; FakeAdjust is this build's own service. It keeps
// what it was told (the configurations started, the events tracked, the deep links processed),
// counts the queries, and answers as the SDK does: later, on the main thread, through
// services::ServiceLoop, and only once it has started (a refused start leaves every query
// unanswered). The advertising id is the device's (engine/DeviceFacts.h). Tests set its answers, make it stay silent, and play the service's own
// reports (an attribution change, a deferred deep link) and the operating system opening the app
// through a link.
//
// Adjust() is the installed service; until one is installed it is a service that is not on the
// device (starts nothing, answers nothing). Main thread only.

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "engine/Component.h"

namespace services {

enum class AdjustEnvironment { Sandbox, Production };
enum class AdjustLogLevel { Verbose, Debug, Info, Warn, Error, Assert, Suppress };

struct AdjustAttribution {
    std::string trackerToken;
    std::string trackerName;
    std::string network;
    std::string campaign;
    std::string adgroup;
    std::string creative;
    std::string clickLabel;
    std::string costType;
    std::optional<double> costAmount;
    std::string costCurrency;
    nlohmann::ordered_json jsonResponse = nlohmann::ordered_json::object();
    std::string fbInstallReferrer;
};

// The configuration the service is started with. The defaults are those of a fresh scene
// component (off, not set, on as the SDK ships them).
struct AdjustConfig {
    std::string appToken;
    AdjustEnvironment environment = AdjustEnvironment::Production;
    AdjustLogLevel logLevel = AdjustLogLevel::Info;
    bool allowSuppressLogLevel = false;
    bool sendInBackground = false;
    bool launchDeferredDeeplink = true;
    bool coppaCompliant = false;
    bool costDataInAttribution = false;
    bool readDeviceIdsOnce = false;
    bool firstSessionDelay = false;
    bool preinstallTracking = false;
    bool linkMe = false;
    std::optional<int> eventDeduplicationIdsMaxSize;
    std::optional<std::string> defaultTracker;
    std::optional<std::string> storeInfo;
    std::optional<std::string> urlStrategy;
    std::optional<std::string> preinstallFilePath;
    bool adServices = true;
    bool idfaReading = true;
    bool idfvReading = true;
    bool skanAttribution = true;
    bool appTrackingTransparencyUsage = true;
    std::optional<std::string> fbAppId;
    std::function<void(const std::optional<AdjustAttribution>&)> attributionCallback;
    std::function<void(const std::string& deeplink)> deferredDeeplinkCallback;
};

struct AdjustEvent {
    std::string eventToken;
    std::optional<std::pair<double, std::string>> revenue;  // amount, currency
    std::vector<std::pair<std::string, std::string>> partnerParameters;
    std::vector<std::pair<std::string, std::string>> callbackParameters;
};

class IAdjust {
public:
    virtual ~IAdjust() = default;
    virtual void Start(const AdjustConfig& config) = 0;
    virtual void TrackEvent(const AdjustEvent& event) = 0;
    // Each answers once, later; the attribution may be absent (none known yet).
    virtual void GetAttribution(std::function<void(const std::optional<AdjustAttribution>&)> done) = 0;
    virtual void GetAdid(std::function<void(const std::string&)> done) = 0;
    virtual void GetGoogleAdId(std::function<void(const std::string&)> done) = 0;
    virtual void ProcessDeeplink(const std::string& url) = 0;
    // The link the app was opened through ("" when none).
    virtual std::string LaunchDeeplink() = 0;
    // Links the app is activated with from now on (id for Remove).
    virtual int AddDeeplinkActivated(std::function<void(const std::string&)> handler) = 0;
    virtual void RemoveDeeplinkActivated(int id) = 0;
};

IAdjust& Adjust();
void InstallAdjust(std::shared_ptr<IAdjust> service);

// The SDK's scene component. When created it marks its object to survive scene loads, forwards
// to the service every deep link the app is later activated with and, when the app was opened
// through a link, forwards that link and stores it under the preference "AdjustDeepLink". It
// does not start the service.
class AdjustComponent : public engine::GameBehaviour {
public:
    static constexpr const char* kDeepLinkKey = "AdjustDeepLink";
    std::string TypeName() const override { return "com.adjust.sdk.Adjust"; }
    void Awake() override;
    void OnDestroy() override;

private:
    int activatedId_ = 0;
};

class FakeAdjust : public IAdjust {
public:
    // ---- controls ----
    std::optional<AdjustAttribution> attribution;  // what GetAttribution answers
    std::string adid = "3f2a9c1b7e6d5a4b3c2d1e0f9a8b7c6d";
    bool googleAdIdSilent = false;  // the advertising-id request never answers
    std::string launchDeeplink;     // the link the app was opened through

    // Later, the service reports an attribution change / a deferred deep link to the callbacks of
    // the last configuration started (nothing when none was started).
    void DeliverAttributionChanged(std::optional<AdjustAttribution> changed);
    void DeliverDeferredDeeplink(std::string url);
    // The operating system activates the app with a link (heard by the live components).
    void ActivateWithDeeplink(std::string url);

    // ---- state ----
    // The configurations started; one without an app token is refused (and only counted).
    const std::vector<AdjustConfig>& started() const { return started_; }
    int refusedStarts() const { return refusedStarts_; }
    const std::vector<AdjustEvent>& events() const { return events_; }
    const std::vector<std::string>& processedDeeplinks() const { return deeplinks_; }
    int attributionQueries() const { return attributionQueries_; }
    int adidQueries() const { return adidQueries_; }
    int googleAdIdQueries() const { return googleAdIdQueries_; }

    // ---- IAdjust ----
    void Start(const AdjustConfig& config) override;
    void TrackEvent(const AdjustEvent& event) override;
    void GetAttribution(std::function<void(const std::optional<AdjustAttribution>&)> done) override;
    void GetAdid(std::function<void(const std::string&)> done) override;
    void GetGoogleAdId(std::function<void(const std::string&)> done) override;
    void ProcessDeeplink(const std::string& url) override;
    std::string LaunchDeeplink() override { return launchDeeplink; }
    int AddDeeplinkActivated(std::function<void(const std::string&)> handler) override;
    void RemoveDeeplinkActivated(int id) override;

private:
    std::shared_ptr<int> alive_ = std::make_shared<int>(0);
    std::vector<AdjustConfig> started_;
    std::vector<AdjustEvent> events_;
    std::vector<std::string> deeplinks_;
    int refusedStarts_ = 0;
    int attributionQueries_ = 0;
    int adidQueries_ = 0;
    int googleAdIdQueries_ = 0;
    int nextId_ = 1;
    std::vector<std::pair<int, std::function<void(const std::string&)>>> activated_;

    void Later(std::function<void()> task);
};

}  // namespace services
