#pragma once
// ZtProfilerLifecycleCapture: the scripts' handle on a deep-profiler run. A run asks the raw
// capture (ZtProfilerRawCapture) for one segment after the other, on the runner component of the
// hidden object "ZtProfilerLifecycleCapture" (kept across scene loads), until it is stopped;
// then the deep-profiler capture mode is released and Stopped is raised once.
//
// Deep capture is off in this build (ZtProfilerRawCapture::IsSupported): Start checks its
// arguments and refuses with a warning, so no run begins, IsRunning stays false and Stop has
// nothing to stop. The runner and its loop are complete and run against the raw capture as it
// is (every segment refused at once): Begin, RequestStop and the loop's bookkeeping.
//
// The loop, per pass: stop when asked; request segment `index` with a completion; wait until the
// completion has run or the segment's length + 30 s of real time have passed; a completed segment
// (ok or not) advances NextSegmentIndex past it and the loop to the next index, a timed-out one
// is requested again under the same index; at least one frame passes between requests. However
// the loop ends (finished, failed, stopped, its host destroyed), its cancellation source goes and
// NotifyStopped runs.
//
// Main thread only, except that handlers may be added to and removed from Stopped from any thread.

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "engine/AtomicEvent.h"
#include "engine/Component.h"
#include "engine/Coroutine.h"
#include "telemetry/ZtCancellation.h"
#include "telemetry/ZtProfilerRawCapture.h"

namespace Zt {

// The Stopped event: handlers without arguments.
class ZtProfilerStoppedEvent : public engine::AtomicEvent<> {};

class ZtProfilerLifecycleRunner : public engine::GameBehaviour {
public:
    std::string TypeName() const override { return "Zt.ZtProfilerLifecycleRunner"; }

    // Stores the run's settings (uid null -> "", segmentSec below 1 -> 1, empty runTag ->
    // "warmup"), replaces the cancellation source, stops a running loop and starts a new one.
    void Begin(const std::string& uploadUrl, int appId, const std::string& uid, float segmentSec, const std::string& runTag,
               const std::string& runId);
    // Ends the loop at its next check and cancels the current segment's token.
    void RequestStop();

    const std::string& uploadUrl() const { return uploadUrl_; }
    int appId() const { return appId_; }
    const std::string& uid() const { return uid_; }
    float segmentSec() const { return segmentSec_; }
    const std::string& runTag() const { return runTag_; }
    const std::string& runId() const { return runId_; }
    bool stopRequested() const { return stopRequested_; }
    bool loopRunning() const { return loop_ != nullptr && !loop_->isDone(); }
    bool hasCaptureSource() const { return captureCts_ != nullptr; }

protected:
    void OnApplicationQuit() override;
    void OnDestroy() override;

private:
    engine::Routine RunLoop(std::shared_ptr<CancellationTokenSource> cts);

    std::string uploadUrl_;
    int appId_ = 0;
    std::string uid_;
    float segmentSec_ = 5.0f;
    std::string runTag_ = "warmup";
    std::string runId_;
    bool stopRequested_ = false;
    std::shared_ptr<CancellationTokenSource> captureCts_;
    std::shared_ptr<engine::Coroutine> loop_;
};

class ZtProfilerLifecycleCapture {
public:
    ZtProfilerLifecycleCapture() = delete;

    static constexpr float DefaultSegmentSec = 5.0f;
    static constexpr int FirstSegmentIndex = 1;
    static constexpr const char* kRunnerName = "ZtProfilerLifecycleCapture";
    // Raised by the script binding for a call with other than 2 to 5 arguments, or arguments of
    // the wrong kinds.
    static constexpr const char* kStartArgumentsError = "invalid arguments to method: Zt.ZtProfilerLifecycleCapture.Start";

    // Deep capture off: warns "[ZtProfilerLifecycle] 需要 uploadUrl 和 appId" when the address is
    // empty or blank or appId is 0, else "[ZtProfilerLifecycle] Profiler Raw 不可用"; nothing else.
    static void Start(const std::string& uploadUrl, int appId, const std::string& uid = "",
                      float segmentSec = DefaultSegmentSec, const std::string& runTag = "warmup");
    // While a run is active and the runner exists: asks the runner to stop.
    static void Stop();

    static bool IsRunning();
    static std::string RunId();
    static int NextSegmentIndex();
    // NextSegmentIndex - 1, or 0 below 2.
    static int CompletedSegmentCount();
    static ZtProfilerStoppedEvent& Stopped();

    // A completed segment: NextSegmentIndex becomes segmentIndex + 1 unless it is already past it.
    static void NotifySegmentCompleted(int segmentIndex);
    // The end of a run: clears IsRunning, leaves the deep-profiler mode, logs, raises Stopped.
    static void NotifyStopped();

    // The runner (created when absent or destroyed); nullptr without a running engine.
    static ZtProfilerLifecycleRunner* EnsureRunner();

    // Who records a segment: the raw capture, unless a test has put its own recorder in place.
    using SegmentRecorder = std::function<void(const std::string& uploadUrl, int appId, const std::string& uid,
                                               const std::string& runId, int segmentIndex, int segmentCount,
                                               const ZtProfilerSegmentRequest& request, SegmentDone done,
                                               CancellationToken stopToken)>;
    // Test aids: a recorder in place of the raw capture (empty: the raw capture again), and the
    // state of a fresh process (the runner object is destroyed; handlers of Stopped go).
    static void SetSegmentRecorderForTests(SegmentRecorder recorder);
    static void ResetForTests();

private:
    friend class ZtProfilerLifecycleRunner;
    static void RecordSegment(const std::string& uploadUrl, int appId, const std::string& uid, const std::string& runId,
                              int segmentIndex, int segmentCount, const ZtProfilerSegmentRequest& request, SegmentDone done,
                              CancellationToken stopToken);
};

}  // namespace Zt
