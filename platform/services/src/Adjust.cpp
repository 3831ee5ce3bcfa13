/*
 * Routes attribution calls to whichever service is installed, or to a silent one when there is
 * none, so callers need no null check. The scene component forwards deep links to that service,
 * both the one the app was launched with and those that arrive while it runs. The in-memory
 * service records what it is told and answers through ServiceLoop, never inside the call that
 * asked. Its queries and events count for nothing until a start with an app token has been
 * accepted.
 */
#include "services/Adjust.h"

#include <algorithm>
#include <utility>

#include "engine/DeviceFacts.h"
#include "engine/GameObject.h"
#include "engine/Preferences.h"
#include "engine/Scene.h"
#include "services/CallRecord.h"
#include "services/ServiceLoop.h"

namespace services {

namespace {

// Queries given to this service never call back, so callers must not wait for an answer. Its
// registration id 0 means "nothing registered", which AdjustComponent::OnDestroy relies on.
class AbsentAdjust final : public IAdjust {
public:
    void Start(const AdjustConfig&) override {}
    void TrackEvent(const AdjustEvent&) override {}
    void GetAttribution(std::function<void(const std::optional<AdjustAttribution>&)>) override {}
    void GetAdid(std::function<void(const std::string&)>) override {}
    void GetGoogleAdId(std::function<void(const std::string&)>) override {}
    void ProcessDeeplink(const std::string&) override {}
    std::string LaunchDeeplink() override { return {}; }
    int AddDeeplinkActivated(std::function<void(const std::string&)>) override { return 0; }
    void RemoveDeeplinkActivated(int) override {}
};

std::shared_ptr<IAdjust>& Installed() {
    static std::shared_ptr<IAdjust> service;
    return service;
}

}  // namespace

// Looks the service up on each call. A reference kept across InstallAdjust can dangle, since
// replacing the shared pointer may destroy the old service.
IAdjust& Adjust() {
    static AbsentAdjust absent;
    const auto& service = Installed();
    return service ? *service : static_cast<IAdjust&>(absent);
}

void InstallAdjust(std::shared_ptr<IAdjust> service) { Installed() = std::move(service); }

// ---- the scene component ----

void AdjustComponent::Awake() {
    engine::DontDestroyOnLoad(gameObject());
    // The handler is registered before the launch link is read, and it asks for Adjust() again
    // when it runs, so a link goes to the service installed at that moment.
    activatedId_ = Adjust().AddDeeplinkActivated([](const std::string& url) { Adjust().ProcessDeeplink(url); });
    const std::string launch = Adjust().LaunchDeeplink();
    if (!launch.empty()) {
        Adjust().ProcessDeeplink(launch);
        engine::Preferences::SetString(kDeepLinkKey, launch);
    }
}

void AdjustComponent::OnDestroy() {
    if (activatedId_ != 0) Adjust().RemoveDeeplinkActivated(activatedId_);
    activatedId_ = 0;
}

// ---- the fake ----

void FakeAdjust::Later(std::function<void()> task) {
    // Tasks may capture this, so each runs only while alive_ still has an owner; otherwise it is
    // dropped.
    std::weak_ptr<int> alive = alive_;
    ServiceLoop::Post([alive, task = std::move(task)] {
        if (alive.lock()) task();
    });
}

void FakeAdjust::Start(const AdjustConfig& config) {
    // As the SDK: no app token, no start.
    if (config.appToken.empty()) {
        ++refusedStarts_;
        return;
    }
    KeepLatest(started_, config);
}

void FakeAdjust::TrackEvent(const AdjustEvent& event) {
    if (started_.empty()) return;  // the SDK drops events before it is started
    KeepLatest(events_, event);
}

// A service that did not start answers no query (the SDK has no session to answer from).
void FakeAdjust::GetAttribution(std::function<void(const std::optional<AdjustAttribution>&)> done) {
    // Counted before the start check, so unanswered queries are counted too.
    ++attributionQueries_;
    if (started_.empty()) return;
    // The answer is copied now; changing attribution before the later frame does not alter it.
    if (done) Later([done = std::move(done), answer = attribution] { done(answer); });
}

void FakeAdjust::GetAdid(std::function<void(const std::string&)> done) {
    ++adidQueries_;
    if (started_.empty()) return;
    if (done) Later([done = std::move(done), answer = adid] { done(answer); });
}

void FakeAdjust::GetGoogleAdId(std::function<void(const std::string&)> done) {
    ++googleAdIdQueries_;
    if (started_.empty() || googleAdIdSilent || !done) return;
    // The advertising id is the device's.
    Later([done = std::move(done), answer = engine::Device::Facts().advertisingId] { done(answer); });
}

void FakeAdjust::ProcessDeeplink(const std::string& url) { KeepLatest(deeplinks_, url); }

int FakeAdjust::AddDeeplinkActivated(std::function<void(const std::string&)> handler) {
    activated_.emplace_back(nextId_, std::move(handler));
    return nextId_++;
}

void FakeAdjust::RemoveDeeplinkActivated(int id) {
    std::erase_if(activated_, [id](const auto& entry) { return entry.first == id; });
}

void FakeAdjust::DeliverAttributionChanged(std::optional<AdjustAttribution> changed) {
    // The configuration is read when the task runs, so the latest accepted start receives the
    // change.
    Later([this, changed = std::move(changed)] {
        if (!started_.empty() && started_.back().attributionCallback) started_.back().attributionCallback(changed);
    });
}

void FakeAdjust::DeliverDeferredDeeplink(std::string url) {
    Later([this, url = std::move(url)] {
        if (!started_.empty() && started_.back().deferredDeeplinkCallback) started_.back().deferredDeeplinkCallback(url);
    });
}

void FakeAdjust::ActivateWithDeeplink(std::string url) {
    Later([this, url = std::move(url)] {
        // Iterates over a copy because a handler may add or remove registrations while it runs.
        const auto handlers = activated_;
        for (const auto& [id, handler] : handlers) handler(url);
    });
}

}  // namespace services
