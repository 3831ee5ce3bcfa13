// The collector's frame sampling and frame-time statistics: the sample ring, the window of the
// last report period, the target rate and the lag threshold, and the scripts' snapshots. All
// frame-time arithmetic is in single precision; roundings go to the nearest, halves to even.

#include <fmt/format.h>

#include <cmath>

#include "engine/Math.h"
#include "engine/Application.h"
#include "engine/Debug.h"
#include "engine/Input.h"
#include "engine/SystemInfo.h"
#include "telemetry/RuRidevadizMgr.h"
#include "telemetry/RuRidevadizState.h"
#include "telemetry/ZtFormText.h"

namespace Zt {
namespace {

// In seconds, and a frame must be strictly longer to count. Every frame over the big threshold is
// over this one too, so the jank count includes the big-jank count.
constexpr float kJankThresholdSec = 0.033f;
constexpr float kBigJankThresholdSec = 0.083f;
// The automatic lag limit is three ideal frames, held within these bounds: 30 fps gives 0.1 s, 120
// fps gives 0.025 s raised to 0.05 s, and 5 fps gives 0.6 s cut to 0.5 s.
constexpr float kLagMultiplier = 3.0f;
constexpr float kLagMinSec = 0.05f;
constexpr float kLagMaxSec = 0.5f;
constexpr float kSnapshotStutterSec = 0.1f;
constexpr float kShortestWindowSec = 0.001f;
constexpr int kDefaultTargetFps = 60;

int RoundToInt(float value) { return engine::RoundHalfEvenToInt(value); }

}  // namespace

int RuRidevadizMgr::ResolveTargetFPS() { return ResolveTargetFPSAt(Now()); }

// The result is cached for under a second and keyed on the two engine settings, so a changed
// setting counts at once while a changed refresh rate may go unseen until the second is over.
// Update tests the same conditions itself; keep the two in step.
int RuRidevadizMgr::ResolveTargetFPSAt(float now) {
    CollectorState& s = Collector();
    const int target = engine::Application::targetFrameRate();
    const int vsync = engine::QualitySettings::vSyncCount();
    if (s.cachedResolvedTargetFps > 0 && target == s.cachedTargetFrameRate && vsync == s.cachedVSyncCount &&
        now - s.cachedRefreshReadAt < 1.0f) {
        return s.cachedResolvedTargetFps;
    }
    int result = 0;
    if (target > 0) {
        result = target;
    } else {
        const int refresh = std::max(engine::Screen::currentRefreshRate(), 0);
        if (vsync > 0 && refresh > 0) {
            // Integer division: 60 Hz with a vsync count of 2 gives 30. The quotient is 0 only
            // when the count exceeds the refresh rate, and then the plain refresh rate is used.
            result = refresh / vsync;
            if (result <= 0) result = refresh;
        } else {
            result = refresh > 0 ? refresh : kDefaultTargetFps;
        }
    }
    // Each branch above yields a positive rate, so a value above 0 here also marks the cache as
    // filled.
    s.cachedResolvedTargetFps = result;
    s.cachedTargetFrameRate = target;
    s.cachedVSyncCount = vsync;
    s.cachedRefreshReadAt = now;
    return result;
}

float RuRidevadizMgr::GetLagThresholdSeconds(int targetFps) {
    const CollectorState& s = Collector();
    // An override wins over any target rate; a negative value means there is none.
    if (s.lagThresholdOverride >= 0.0f) return s.lagThresholdOverride;
    int fps = targetFps;
    if (fps <= 0) fps = ResolveTargetFPS();
    if (fps <= 0) fps = kDefaultTargetFps;
    return std::clamp(kLagMultiplier / static_cast<float>(fps), kLagMinSec, kLagMaxSec);
}

void RuRidevadizMgr::SetLagThreshold(float seconds) {
    // NaN fails the comparison and so becomes -1, the mark for automatic, without reaching the
    // clamp.
    Collector().lagThresholdOverride = (seconds >= 0.0f) ? std::clamp(seconds, kLagMinSec, kLagMaxSec) : -1.0f;
}

void RuRidevadizMgr::EnqueueSample(float timestamp, int frameNumber, float deltaTime) {
    StoreSample(FPSSample{timestamp, frameNumber, deltaTime, ResolveTargetFPSAt(timestamp)});
}

// StoreSample calls this after reading the running flag without the lock. EndSnapshot may finish
// on another thread in between, so the active flag is tested again under the lock.
void RuRidevadizMgr::AddToSnapshot(const FPSSample& sample) {
    SnapshotState& snap = Snapshot();
    std::lock_guard lock(snap.lock);
    if (!snap.active) return;
    SnapshotFigures& f = snap.figures;
    if (f.samples == 0) {
        f.firstTimestamp = sample.timestamp;
        f.firstFrame = sample.frameNumber;
    }
    ++f.samples;
    f.lastTimestamp = sample.timestamp;
    f.lastFrame = sample.frameNumber;
    // Frames with a zero or negative delta still count as samples and move the end marks, but stay
    // out of the average, the worst time and the stutters.
    if (sample.deltaTime > 0.0f) {
        ++f.positiveFrames;
        f.positiveSum += sample.deltaTime;
        f.positiveMax = std::max(f.positiveMax, sample.deltaTime);
        if (sample.deltaTime > kSnapshotStutterSec) ++f.stutters;
    }
}

// The rate comes from the frame numbers and timestamps at both ends of the window, not from the
// deltas: frames 1000 to 2800 over 30 s give 60. Every false return comes before the first write
// to the record, so the earlier figures stay.
bool RuRidevadizMgr::CalculateTrueFPS() {
    CollectorState& s = Collector();
    if (sampleCount_ <= 0) {
        engine::Debug::LogWarning("[RuRidevadiz] 时间窗口内样本不足，跳过本次 FPS 计算（保留上次数值，本轮不上报）");
        return false;
    }
    // Until the ring is full, slot 0 holds the oldest sample; after that it is the slot due to be
    // written next.
    const int oldest = sampleCount_ == SAMPLE_CAPACITY ? sampleWriteIndex_ : 0;
    // A stored window start whose slot was written over since is no base to search from.
    const bool startOverwritten = samplesWritten_ - windowStartSerial_ > SAMPLE_CAPACITY;
    const int base = (windowStartIdx_ >= 0 && !startOverwritten) ? windowStartIdx_ : oldest;
    // Update sets lastReportTime_ to the current time before calling, so the window reaches one
    // interval back from now. If the search finds no sample that recent, the window begins at the
    // oldest one.
    const float from = lastReportTime_ - s.ReportInterval;
    int start = oldest;
    for (int k = 0; k < sampleCount_; ++k) {
        const int idx = (base + k) % SAMPLE_CAPACITY;
        if (samples_[static_cast<std::size_t>(idx)].timestamp >= from) {
            start = idx;
            break;
        }
    }
    // The write index points past the newest sample. Adding the capacity before the modulo keeps
    // the operand from going negative: write index 0 gives slot 4095.
    const int end = (sampleWriteIndex_ + SAMPLE_CAPACITY - 1) % SAMPLE_CAPACITY;
    // Steps from start to end across the wrap: start 4090 and end 5 give 11 steps, hence 12
    // samples.
    const int span = (end - start + SAMPLE_CAPACITY) % SAMPLE_CAPACITY;
    if (span == 0) {
        engine::Debug::LogWarning("[RuRidevadiz] 时间窗口内样本不足，跳过本次 FPS 计算（保留上次数值，本轮不上报）");
        return false;
    }
    const FPSSample& first = samples_[static_cast<std::size_t>(start)];
    const FPSSample& last = samples_[static_cast<std::size_t>(end)];
    const float timeDiff = last.timestamp - first.timestamp;
    const int frameDiff = last.frameNumber - first.frameNumber;
    if (last.timestamp < first.timestamp || last.frameNumber < first.frameNumber) {
        engine::Debug::LogWarning(fmt::format("[RuRidevadiz] 时间/帧号倒流，跳过本次计算 (time={}s, frames={})",
                                              FormText::Fixed(timeDiff, 3), frameDiff));
        return false;
    }
    // A window under 1 ms would give a meaningless, huge rate; this exit logs nothing.
    if (timeDiff < kShortestWindowSec) return false;
    if (!s.collectInfo) return false;
    CollectInfo& info = *s.collectInfo;
    info.CurrentFPS = RoundToInt(static_cast<float>(frameDiff) / timeDiff);
    // Must be set before AnalyzeWindow, which derives the lag threshold from it.
    info.TargetFPS = ResolveTargetFPS();
    info.TotalFramesInPeriod = span + 1;
    AnalyzeWindow(start, end);
    windowStartIdx_ = start;
    // The serial number of the sample in the start slot.
    const int fromEnd = (end - start + SAMPLE_CAPACITY) % SAMPLE_CAPACITY;
    // The newest sample has the number samplesWritten_ - 1. With 5000 written and the start 1800
    // steps back, this is 3199; that slot is reused by the 7296th write, when the difference first
    // reaches 4097 and the overwrite test above turns true.
    windowStartSerial_ = samplesWritten_ - 1 - fromEnd;
    engine::Debug::Log(fmt::format("[RuRidevadiz] FPS统计 周期={}s 样本数={} FPS={} 平均帧时={}ms 最差帧时={}ms 卡顿帧={}",
                                   FormText::General(s.ReportInterval), info.TotalFramesInPeriod, info.CurrentFPS,
                                   FormText::Fixed(info.AverageFrameTimeMS, 1), FormText::Fixed(info.P99FrameTimeMS, 1),
                                   info.LagFrameCount));
    return true;
}

// Needs an existing record and a range of written slots; both ends are included. CalculateTrueFPS
// checks this before the call.
void RuRidevadizMgr::AnalyzeWindow(int start, int end) {
    CollectorState& s = Collector();
    CollectInfo& info = *s.collectInfo;
    const int resolved = ResolveTargetFPS();
    const float lagThreshold = GetLagThresholdSeconds(info.TargetFPS > 0 ? info.TargetFPS : resolved);
    int counted = 0;
    float sum = 0.0f;
    float maximum = 0.0f;
    int lag = 0;
    int jank = 0;
    int bigJank = 0;
    int jitter = 0;
    float squared = 0.0f;
    // The exit test sits at the bottom so that the end slot is counted and the walk may pass the
    // ring's wrap.
    for (int idx = start;; idx = (idx + 1) % SAMPLE_CAPACITY) {
        const FPSSample& sample = samples_[static_cast<std::size_t>(idx)];
        const float dt = sample.deltaTime;
        if (dt > 0.0f) {
            // Jitter is judged against the target in force when the frame was sampled, so a target
            // changed in mid-window does not turn earlier frames into jitter. The lag threshold,
            // in contrast, is one value for the whole window.
            int fps = sample.targetFps > 0 ? sample.targetFps : resolved;
            if (fps <= 0) fps = kDefaultTargetFps;
            const float ideal = 1.0f / static_cast<float>(fps);
            ++counted;
            sum += dt;
            maximum = std::max(maximum, dt);
            if (dt > lagThreshold) ++lag;
            if (dt > kJankThresholdSec) ++jank;
            if (dt > kBigJankThresholdSec) ++bigJank;
            const float deviation = dt - ideal;
            // The tolerance is a quarter of the ideal frame but at least 8 ms. At 60 fps a quarter
            // is 4.2 ms, so 8 ms applies; at 30 fps the quarter, 8.3 ms, does.
            if (std::fabs(deviation) > std::max(ideal * 0.25f, 0.008f)) ++jitter;
            squared += deviation * deviation;
        }
        if (idx == end) break;
    }
    if (counted > 0) {
        const auto n = static_cast<float>(counted);
        info.LagFrameCount = lag;
        info.LagFrameRatio = static_cast<float>(lag) / n;
        info.AverageFrameTimeMS = sum / n * 1000.0f;
        // This is the longest frame of the window; no percentile is computed.
        info.P99FrameTimeMS = maximum * 1000.0f;
        info.JankCount = jank;
        info.BigJankCount = bigJank;
        info.FpsJitterCount = jitter;
        // Root mean square of the deviation from the ideal frame time, not from the average;
        // frames within the tolerance contribute too.
        info.FpsJitterMs = std::sqrt(squared / n) * 1000.0f;
    } else {
        // Without one positive delta the figures are cleared, so that those of an earlier period
        // are not reported as new.
        info.LagFrameCount = 0;
        info.LagFrameRatio = 0.0f;
        info.AverageFrameTimeMS = 0.0f;
        info.P99FrameTimeMS = 0.0f;
        info.JankCount = 0;
        info.BigJankCount = 0;
        info.FpsJitterCount = 0;
        info.FpsJitterMs = 0.0f;
    }
    info.PeriodSeconds = s.ReportInterval;
}

void RuRidevadizMgr::StartSnapshot(const std::optional<std::string>& label) {
    SnapshotState& snap = Snapshot();
    std::lock_guard lock(snap.lock);
    if (snap.active) {
        engine::Debug::LogWarning("[RuRidevadiz] 快照已在进行中，忽略 StartSnapshot");
        return;
    }
    snap.label = label.value_or("Snapshot");
    snap.figures = {};
    // Collection counts are running totals; these baselines are subtracted in EndSnapshot.
    snap.gc0 = engine::GC::CollectionCount(0);
    snap.gc1 = engine::GC::CollectionCount(1);
    snap.gc2 = engine::GC::CollectionCount(2);
    snap.active = true;
    // Set last, when label, figures and baselines are ready. The flag only spares the frame path
    // the lock while no snapshot runs; the active field under the lock decides.
    snap.running.store(true, std::memory_order_release);
}

void RuRidevadizMgr::EndSnapshot() {
    SnapshotState& snap = Snapshot();
    std::unique_lock lock(snap.lock);
    if (!snap.active) {
        lock.unlock();
        engine::Debug::LogWarning("[RuRidevadiz] 未在快照中，忽略 EndSnapshot");
        return;
    }
    snap.active = false;
    snap.running.store(false, std::memory_order_release);
    const int gc0 = engine::GC::CollectionCount(0) - snap.gc0;
    const int gc1 = engine::GC::CollectionCount(1) - snap.gc1;
    const int gc2 = engine::GC::CollectionCount(2) - snap.gc2;
    // Figures and label are copied so that formatting and logging run without the lock, which the
    // frame path would otherwise wait for.
    const SnapshotFigures f = snap.figures;
    const std::string label = snap.label;
    lock.unlock();
    std::string summary;
    // One sample has no duration, so a rate needs two; the collection counts are logged either
    // way.
    if (f.samples < 2) {
        summary = fmt::format("总帧数不足(样本数={})", f.samples);
    } else {
        const float duration = f.lastTimestamp - f.firstTimestamp;
        const int frames = f.lastFrame - f.firstFrame;
        const float rate = duration > kShortestWindowSec ? static_cast<float>(frames) / duration : 0.0f;
        const float average = f.positiveFrames > 0 ? f.positiveSum / static_cast<float>(f.positiveFrames) * 1000.0f : 0.0f;
        summary = fmt::format("FPS={} 总帧数={} 时长={}s 平均帧时={}ms 最差帧时={}ms 卡顿帧={}", FormText::Fixed(rate, 1), frames,
                              FormText::Fixed(duration, 2), FormText::Fixed(average, 1),
                              FormText::Fixed(f.positiveMax * 1000.0f, 1), f.stutters);
    }
    engine::Debug::Log(fmt::format("[RuRidevadiz] 性能快照 [{}] | {} | GC: gen0+{} gen1+{} gen2+{}", label, summary, gc0, gc1, gc2));
}

}  // namespace Zt
