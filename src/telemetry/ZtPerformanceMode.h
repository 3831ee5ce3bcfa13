#pragma once
// ZtPerformanceMode: which of the SDK's two capture activities owns the engine's profiling
// facilities now: the regular collector (RuRidevadizMgr) or the deep-profiler capture. The deep
// profiler has priority: entering it pre-empts a collector that holds the mode, leaving it
// hands collection back. One process-wide field, no owner identity: one holder's exit clears
// the mode for everybody. Main thread only.
//
// Deep capture is switched off in this build, so nothing enters DeepProfiler in the shipped app;
// the transitions still hold for a caller that does.

#include <cstdint>

namespace Zt {

enum class ZtPerfCaptureMode : std::int32_t { None = 0, RegularCollect = 1, DeepProfiler = 2 };

class ZtPerformanceMode {
public:
    ZtPerformanceMode() = delete;
    static ZtPerfCaptureMode CurrentMode();
    static bool IsDeepProfilerActive() { return CurrentMode() == ZtPerfCaptureMode::DeepProfiler; }
    static bool IsRegularCollectActive() { return CurrentMode() == ZtPerfCaptureMode::RegularCollect; }
    // Refused (false, with a warning) while the deep profiler holds the mode.
    static bool TryEnterRegularCollect();
    // Always true; tells the collector first when it holds the mode.
    static bool TryEnterDeepProfiler();
    // From DeepProfiler to None, then tells the collector it was released.
    static void ExitDeepProfiler();
    // From RegularCollect to None.
    static void ExitRegularCollect();

    // Test aid: back to None without notices.
    static void ResetForTests();
};

}  // namespace Zt
