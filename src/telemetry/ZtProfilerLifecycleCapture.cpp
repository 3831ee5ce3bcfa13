/*
 * Records profiler segments one after another until a stop is requested. Begin stores the run's
 * parameters and starts RunLoop, which hands each segment to RecordSegment, polls its result once
 * per frame and reports a finished one through NotifySegmentCompleted. When the loop ends, its
 * Finish guard calls NotifyStopped, which releases the deep-profiler mode and raises the stopped
 * event. The runner pointer, run id, segment counter and running flag live in one process-wide
 * state shared by the static methods and the runner.
 */
#include "telemetry/ZtProfilerLifecycleCapture.h"

#include <fmt/format.h>

#include <algorithm>
#include <exception>
#include <utility>

#include "engine/Debug.h"
#include "engine/Engine.h"
#include "engine/GameObject.h"
#include "engine/Scene.h"
#include "engine/Time.h"
#include "telemetry/ZtHiddenRunner.h"
#include "telemetry/ZtPerformanceMode.h"

namespace Zt {

namespace {

// An empty recorder means that segments go to the real raw capture. nextSegmentIndex stays 0 until
// a segment completes.
struct LifecycleState {
    ZtProfilerLifecycleRunner* runner = nullptr;
    std::string runId;
    int nextSegmentIndex = 0;
    bool running = false;
    ZtProfilerLifecycleCapture::SegmentRecorder recorder;
};

LifecycleState& Lifecycle() {
    static LifecycleState state;
    return state;
}

ZtProfilerStoppedEvent& StoppedEvent() {
    static ZtProfilerStoppedEvent event;
    return event;
}

// Empty text counts as blank, because all_of is true for an empty range. Only ASCII white space is
// recognised.
bool IsNullOrWhiteSpace(const std::string& text) {
    return std::all_of(text.begin(), text.end(), [](unsigned char c) { return c == ' ' || (c >= '\t' && c <= '\r'); });
}

// The loop's view of one segment request; a completion that arrives late changes only its own.
struct SegmentResult {
    bool done = false;
    bool ok = false;
    std::string message;
};

}  // namespace

// ---------------------------------------------------------------------------------------------
// Script-facing

void ZtProfilerLifecycleCapture::Start(const std::string& uploadUrl, int appId, [[maybe_unused]] const std::string& uid,
                                       [[maybe_unused]] float segmentSec, [[maybe_unused]] const std::string& runTag) {
    // Where raw capture is unsupported the call ends in one warning: a blank URL or an app id of 0
    // is reported first, otherwise the missing capture support.
    if constexpr (!ZtProfilerRawCapture::IsSupported) {
        if (IsNullOrWhiteSpace(uploadUrl) || appId == 0) {
            engine::Debug::LogWarning("[ZtProfilerLifecycle] 需要 uploadUrl 和 appId");
        } else {
            engine::Debug::LogWarning("[ZtProfilerLifecycle] Profiler Raw 不可用");
        }
    }
}

void ZtProfilerLifecycleCapture::Stop() {
    LifecycleState& s = Lifecycle();
    if (!s.running || s.runner == nullptr) return;
    // This only asks for the end: the running flag stays set until NotifyStopped clears it.
    s.runner->RequestStop();
}

bool ZtProfilerLifecycleCapture::IsRunning() { return Lifecycle().running; }
std::string ZtProfilerLifecycleCapture::RunId() { return Lifecycle().runId; }
int ZtProfilerLifecycleCapture::NextSegmentIndex() { return Lifecycle().nextSegmentIndex; }
// Derived from segment numbers that count from 1: after segment 3 the next index is 4 and the
// count is 3. Before the first completion the next index is below 2, which gives 0. Segments that
// finished with ok=false are included.
int ZtProfilerLifecycleCapture::CompletedSegmentCount() {
    const int next = Lifecycle().nextSegmentIndex;
    return next < 2 ? 0 : next - 1;
}
ZtProfilerStoppedEvent& ZtProfilerLifecycleCapture::Stopped() { return StoppedEvent(); }

void ZtProfilerLifecycleCapture::NotifySegmentCompleted(int segmentIndex) {
    LifecycleState& s = Lifecycle();
    // The index only moves forward: with 4 stored, a report for segment 2 changes nothing.
    if (segmentIndex >= s.nextSegmentIndex) s.nextSegmentIndex = segmentIndex + 1;
}

void ZtProfilerLifecycleCapture::NotifyStopped() {
    LifecycleState& s = Lifecycle();
    // The flag and the mode are released before the event is raised, so a subscriber that queries
    // IsRunning or the current mode sees the run as over.
    s.running = false;
    ZtPerformanceMode::ExitDeepProfiler();
    engine::Debug::Log(
        fmt::format("[ZtProfilerLifecycle] stopped runId={} segments={}", s.runId, CompletedSegmentCount()));
    if (StoppedEvent().HasSubscribers()) StoppedEvent().Raise();
}

ZtProfilerLifecycleRunner* ZtProfilerLifecycleCapture::EnsureRunner() { return EnsureHiddenRunner(Lifecycle().runner, kRunnerName); }

void ZtProfilerLifecycleCapture::RecordSegment(const std::string& uploadUrl, int appId, const std::string& uid,
                                               const std::string& runId, int segmentIndex, int segmentCount,
                                               const ZtProfilerSegmentRequest& request, SegmentDone done,
                                               CancellationToken stopToken) {
    // A recorder that has been set replaces the real capture completely. Exactly one branch runs,
    // so done and stopToken are moved from once.
    if (Lifecycle().recorder) {
        Lifecycle().recorder(uploadUrl, appId, uid, runId, segmentIndex, segmentCount, request, std::move(done), std::move(stopToken));
        return;
    }
    ZtProfilerRawCapture::RecordOneSegment(uploadUrl, appId, uid, runId, segmentIndex, segmentCount, request, std::move(done),
                                           std::move(stopToken));
}

void ZtProfilerLifecycleCapture::SetSegmentRecorderForTests(SegmentRecorder recorder) { Lifecycle().recorder = std::move(recorder); }

void ZtProfilerLifecycleCapture::ResetForTests() {
    LifecycleState& s = Lifecycle();
    // The runner goes first, so that anything it writes to the shared state while being destroyed
    // is reset by the lines below.
    DestroyHiddenRunner(s.runner);
    s.runId.clear();
    s.nextSegmentIndex = 0;
    s.running = false;
    s.recorder = nullptr;
    StoppedEvent().Clear();
}

// ---------------------------------------------------------------------------------------------
// The runner

void ZtProfilerLifecycleRunner::Begin(const std::string& uploadUrl, int appId, const std::string& uid, float segmentSec,
                                      const std::string& runTag, const std::string& runId) {
    uploadUrl_ = uploadUrl;
    appId_ = appId;
    uid_ = uid;
    segmentSec_ = segmentSec >= 1.0f ? segmentSec : 1.0f;  // also for NaN
    runTag_ = runTag.empty() ? "warmup" : runTag;
    runId_ = runId;
    // A runner can be reused after RequestStop; with the flag left set, the new loop would end
    // before its first segment.
    stopRequested_ = false;
    // Signals a segment still being recorded for the previous run, whose token belongs to the old
    // source.
    if (captureCts_) captureCts_->Cancel();
    captureCts_ = std::make_shared<CancellationTokenSource>();
    if (loop_ && !loop_->isDone()) {
        const auto old = loop_;  // the old loop's end must not see its handle change under it
        StopCoroutine(old);
    }
    loop_ = StartCoroutine(RunLoop(captureCts_));
}

void ZtProfilerLifecycleRunner::RequestStop() {
    stopRequested_ = true;
    if (captureCts_) captureCts_->Cancel();
}

void ZtProfilerLifecycleRunner::OnApplicationQuit() { RequestStop(); }

void ZtProfilerLifecycleRunner::OnDestroy() {
    // A runner destroyed after another has taken the slot must not clear the newer pointer.
    if (Lifecycle().runner == this) Lifecycle().runner = nullptr;
}

// The source is taken by value so that the coroutine keeps its own share: Begin replaces
// captureCts_ while an earlier loop may still hold its source.
engine::Routine ZtProfilerLifecycleRunner::RunLoop(std::shared_ptr<CancellationTokenSource> cts) {
    // The end of the run, however the loop ends. Only the loop's own source is dropped: a Begin
    // that replaced it keeps the new run's.
    struct Finish {
        ZtProfilerLifecycleRunner* self;
        std::shared_ptr<CancellationTokenSource> cts;
        ~Finish() {
            cts->Cancel();
            if (self->captureCts_ == cts) self->captureCts_.reset();
            // An exception leaving a destructor would terminate the process, so one thrown by a
            // subscriber to the stopped event is logged here.
            try {
                ZtProfilerLifecycleCapture::NotifyStopped();
            } catch (const std::exception& e) {
                engine::Debug::LogException(e);
            }
        }
    } finish{this, cts};

    int index = ZtProfilerLifecycleCapture::FirstSegmentIndex;
    while (!stopRequested_) {
        // Shared with the callback, which may outlive this pass when the segment misses its
        // deadline.
        auto result = std::make_shared<SegmentResult>();
        const int captured = index;
        ZtProfilerSegmentRequest request{runTag_, segmentSec_, "ZtProfiler capture seg-" + ZtProfilerRawCapture::SegmentIndexText(captured)};
        // The loop runs until stopped, so no segment total is known: the count goes as 0.
        ZtProfilerLifecycleCapture::RecordSegment(
            uploadUrl_, appId_, uid_, runId_, captured, 0, request,
            [result](bool ok, const std::string& message) {
                result->ok = ok;
                result->message = message;
                result->done = true;
            },
            cts->Token());
        // A segment gets its own length plus 30 s of real time, so 10 s allows 40 s. RequestStop
        // does not break this wait: it cancels the token, and the loop goes on once the recorder
        // reports done or the deadline passes.
        const double deadline = engine::Time::realtimeSinceStartup() + segmentSec_ + 30.0;
        bool yielded = false;
        while (!result->done && engine::Time::realtimeSinceStartup() < deadline) {
            co_await engine::WaitForNextFrame{};
            yielded = true;
        }
        // Success is not required to advance. After a missed deadline the index stays, and the
        // next pass requests the same segment number again.
        if (result->done) {
            ZtProfilerLifecycleCapture::NotifySegmentCompleted(captured);
            ++index;
            engine::Debug::Log(fmt::format("[ZtProfilerLifecycle] recorded seg={} ok={} pendingUploads={} msg={}", captured,
                                           result->ok ? "True" : "False", ZtProfilerRawCapture::PendingUploadCount(),
                                           result->message));
        }
        // A recorder that calls back at once skips the wait above. Without this yield such passes
        // would repeat within one frame, and nothing else on the main thread could run to request
        // a stop.
        if (!yielded) co_await engine::WaitForNextFrame{};
    }
}

}  // namespace Zt
