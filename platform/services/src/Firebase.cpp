/*
 * Holds the process-wide Firebase service behind an accessor, with an inert fallback until one is
 * installed, and the logic of a scriptable fake for it. The fake notes calls such as LogEvent in a
 * call list and reads public settings to decide its answers. What it answers or delivers goes
 * through Later, which queues the work on ServiceLoop, so no handler runs inside the call that
 * caused it. A successful dependency check is what starts the fake: it makes the first token if
 * none exists and tells the token handlers before the caller.
 */
#include "services/Firebase.h"

#include <utility>

#include "engine/DeviceFacts.h"
#include "services/CallRecord.h"
#include "services/ServiceLoop.h"

namespace services {

namespace {

// A device without the SDK: nothing ever answers.
class AbsentFirebase final : public IFirebase {
public:
    void CheckAndFixDependencies(std::function<void(DependencyStatus)>) override {}
    int AddMessageReceived(std::function<void(const FirebaseMessage&)>) override { return 0; }
    void RemoveMessageReceived(int) override {}
    int AddTokenReceived(std::function<void(const std::string&)>) override { return 0; }
    void RemoveTokenReceived(int) override {}
    void SubscribeTopic(const std::string&, std::function<void(const std::string&)>) override {}
    void LogEvent(const AnalyticsEvent&) override {}
    void SetUserId(const std::string&) override {}
    void GetAnalyticsInstanceId(std::function<void(const std::string&)>) override {}
    int AddDynamicLinkReceived(std::function<void(const std::string&)>) override { return 0; }
    void RemoveDynamicLinkReceived(int) override {}
    void GetShortLink(const DynamicLinkComponents&, const DynamicLinkOptions&,
                      std::function<void(const ShortLinkResult&)>) override {}
};

// The pointer lives in a function-local static, so it exists by the time of the first use, even
// from another file's static initialiser. It starts out null, which Firebase() reads as not
// installed.
std::shared_ptr<IFirebase>& Installed() {
    static std::shared_ptr<IFirebase> service;
    return service;
}

// Walks a copy of the map, so a handler may add or remove entries without upsetting the loop. The
// other side of this is that a handler removed by an earlier one in the same round is still
// called, and one added in the round is not.
template <class Map, class... A>
void CallAll(const Map& handlers, const A&... args) {
    const Map copy = handlers;  // a handler may remove itself
    for (const auto& [id, handler] : copy) handler(args...);
}

}  // namespace

// The switch has no default, which lets a compiler with switch warnings on point out a status that
// lacks a case. A value outside the enum falls through to the last return.
const char* ToString(DependencyStatus status) {
    switch (status) {
        case DependencyStatus::Available: return "Available";
        case DependencyStatus::UnavailableDisabled: return "UnavailableDisabled";
        case DependencyStatus::UnavailableInvalid: return "UnavailableInvalid";
        case DependencyStatus::UnavailableMissing: return "UnavailableMissing";
        case DependencyStatus::UnavailablePermission: return "UnavailablePermission";
        case DependencyStatus::UnavailableUpdaterequired: return "UnavailableUpdaterequired";
        case DependencyStatus::UnavailableUpdating: return "UnavailableUpdating";
        case DependencyStatus::UnavailableOther: return "UnavailableOther";
    }
    return "UnavailableOther";
}

// Never fails: with nothing installed the caller gets the inert object. The reference does not own
// the service, so look it up again after InstallFirebase instead of storing it.
IFirebase& Firebase() {
    static AbsentFirebase absent;
    const auto& service = Installed();
    return service ? *service : static_cast<IFirebase&>(absent);
}

// Drops this pointer's share in the previous service. Passing null brings back the inert one.
void InstallFirebase(std::shared_ptr<IFirebase> service) { Installed() = std::move(service); }

// Tasks capture a raw this, so each is tied to alive_ through a weak pointer. If the fake has been
// destroyed by the time the loop gets to the task, lock() yields null and the task is dropped
// without touching the dead object.
void FakeFirebase::Later(std::function<void()> task) {
    std::weak_ptr<int> alive = alive_;
    ServiceLoop::Post([alive, task = std::move(task)] {
        if (alive.lock()) task();
    });
}

void FakeFirebase::CheckAndFixDependencies(std::function<void(DependencyStatus)> done) {
    RecordCall(calls_, "CheckAndFixDependencies");
    // In silent mode the call is recorded but done is never called and the fake does not start.
    if (dependencyCheckSilent) return;
    // The status is copied at the time of the call, so changing dependencyStatus afterwards
    // affects later checks only.
    Later([this, done = std::move(done), status = dependencyStatus] {
        // started_ is tested inside the task, not when queueing. Two checks queued back to back
        // therefore announce the first token once, while both still get their answer.
        if (status == DependencyStatus::Available && !started_) {
            // Messaging starts with the SDK and registers the device: its first token.
            started_ = true;
            // A token delivered before the start is kept and announced instead of a new one.
            if (token_.empty()) token_ = NextToken();
            CallAll(tokenHandlers_, token_);
        }
        if (done) done(status);
    });
}

// The counter goes up before it is used, so two calls in a row never give the same token. With
// androidId "ab" and the counter at 0 the results are "fcm:ab:1" and then "fcm:ab:2".
std::string FakeFirebase::NextToken() {
    return "fcm:" + engine::Device::Facts().androidId + ":" + std::to_string(++tokenGeneration_);
}

// The new token is built at once, but token_ keeps the old value until the queued delivery runs.
void FakeFirebase::RefreshToken() { DeliverToken(NextToken()); }

// Message, token and link handlers draw their ids from the same counter, so an id belongs to one
// of the three maps and removing it from another does nothing.
int FakeFirebase::AddMessageReceived(std::function<void(const FirebaseMessage&)> handler) {
    messageHandlers_.emplace(nextId_, std::move(handler));
    return nextId_++;
}
void FakeFirebase::RemoveMessageReceived(int id) { messageHandlers_.erase(id); }

int FakeFirebase::AddTokenReceived(std::function<void(const std::string&)> handler) {
    const int id = nextId_++;
    tokenHandlers_.emplace(id, std::move(handler));
    // A handler added after the start hears the current token, as the SDK replays it.
    if (started_ && !token_.empty()) {
        // The handler is looked up again by id because it may have been removed before the task
        // runs. It gets the value token_ has at that moment, which may be newer than the one at
        // registration.
        Later([this, id] {
            auto it = tokenHandlers_.find(id);
            if (it != tokenHandlers_.end()) it->second(token_);
        });
    }
    return id;
}
void FakeFirebase::RemoveTokenReceived(int id) { tokenHandlers_.erase(id); }

int FakeFirebase::AddDynamicLinkReceived(std::function<void(const std::string&)> handler) {
    linkHandlers_.emplace(nextId_, std::move(handler));
    return nextId_++;
}
void FakeFirebase::RemoveDynamicLinkReceived(int id) { linkHandlers_.erase(id); }

// token_ is replaced before the handlers run, so a later registration replays the same token they
// were given. This works before the start too.
void FakeFirebase::DeliverToken(std::string token) {
    Later([this, token = std::move(token)] {
        token_ = token;
        CallAll(tokenHandlers_, token_);
    });
}

// The handlers are those registered when the task runs, not those present at this call.
void FakeFirebase::DeliverMessage(FirebaseMessage message) {
    Later([this, message = std::move(message)] { CallAll(messageHandlers_, message); });
}

void FakeFirebase::ReceiveDynamicLink(std::string url) {
    Later([this, url = std::move(url)] { CallAll(linkHandlers_, url); });
}

// The outcome is told by the string given to done: empty for success, otherwise the text set for
// this topic in failingTopics. A failing topic is not added to topics_.
void FakeFirebase::SubscribeTopic(const std::string& topic, std::function<void(const std::string&)> done) {
    RecordCall(calls_, "SubscribeTopic:" + topic);
    std::string error;
    if (auto failing = failingTopics.find(topic); failing != failingTopics.end()) {
        error = failing->second;
    } else {
        KeepLatest(topics_, topic);
    }
    if (done) Later([done = std::move(done), error] { done(error); });
}

void FakeFirebase::LogEvent(const AnalyticsEvent& event) {
    // The call list gets just the event name; the event with all its contents goes to events_.
    RecordCall(calls_, "LogEvent:" + event.name);
    KeepLatest(events_, event);
}

void FakeFirebase::SetUserId(const std::string& userId) {
    // The id itself is left out of the call list and is found in userId_.
    RecordCall(calls_, "SetUserId");
    userId_ = userId;
}

void FakeFirebase::GetAnalyticsInstanceId(std::function<void(const std::string&)> done) {
    RecordCall(calls_, "GetAnalyticsInstanceId");
    if (instanceIdSilent || !done) return;
    Later([done = std::move(done), id = appInstanceId] { done(id); });
}

// Scripted answers are used up first, in order, one for each call, even when done is empty. Once
// they run out a link is made up from the prefix: with "P" and madeLinks_ at 0 the results are
// "P/s1", then "P/s2".
void FakeFirebase::GetShortLink(const DynamicLinkComponents& components, const DynamicLinkOptions& options,
                                std::function<void(const ShortLinkResult&)> done) {
    RecordCall(calls_, "GetShortLink");
    KeepLatest(shortLinks_, ShortLinkRequest{components, options});
    std::optional<ShortLinkResult> answer;
    if (!shortLinkAnswers.empty()) {
        answer = std::move(shortLinkAnswers.front());
        shortLinkAnswers.erase(shortLinkAnswers.begin());
        // An entry without a value is consumed like any other, but leaves the caller waiting.
        if (!answer) return;  // silent
    } else {
        answer = ShortLinkResult{ShortLinkResult::Outcome::Done,
                                 components.domainUriPrefix + "/s" + std::to_string(++madeLinks_), {}, {}};
    }
    if (done) Later([done = std::move(done), result = std::move(*answer)] { done(result); });
}

}  // namespace services
