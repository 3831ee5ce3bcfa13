/*
 * Holds the capture mode in one static value and guards each transition on its current state.
 * Entry and exit are not counted, so repeated entries are undone by a single exit.
 */
#include "telemetry/ZtPerformanceMode.h"

#include "engine/Debug.h"
#include "telemetry/RuRidevadizMgr.h"

namespace Zt {
namespace {
ZtPerfCaptureMode g_mode = ZtPerfCaptureMode::None;
}

ZtPerfCaptureMode ZtPerformanceMode::CurrentMode() { return g_mode; }

bool ZtPerformanceMode::TryEnterRegularCollect() {
    if (g_mode == ZtPerfCaptureMode::DeepProfiler) {
        engine::Debug::LogWarning("[ZtPerformanceMode] Deep Profiler 运行中，无法启动常规采集");
        return false;
    }
    g_mode = ZtPerfCaptureMode::RegularCollect;
    return true;
}

bool ZtPerformanceMode::TryEnterDeepProfiler() {
    // A repeated entry succeeds without a second notice to the collector or a second log line.
    if (g_mode == ZtPerfCaptureMode::DeepProfiler) return true;
    // The collector is told while the mode still reads RegularCollect.
    if (g_mode == ZtPerfCaptureMode::RegularCollect) RuRidevadizMgr::OnDeepProfilerPreempt();
    g_mode = ZtPerfCaptureMode::DeepProfiler;
    engine::Debug::Log("[ZtPerformanceMode] enter DeepProfiler");
    return true;
}

void ZtPerformanceMode::ExitDeepProfiler() {
    // Callers may exit without holding the mode; the collector then gets no release notice.
    if (g_mode != ZtPerfCaptureMode::DeepProfiler) return;
    // The collector already sees the deep profiler gone.
    g_mode = ZtPerfCaptureMode::None;
    RuRidevadizMgr::OnDeepProfilerReleased();
    engine::Debug::Log("[ZtPerformanceMode] exit DeepProfiler");
}

void ZtPerformanceMode::ExitRegularCollect() {
    // A pre-empted collector that exits late must not take the mode from the deep profiler.
    if (g_mode == ZtPerfCaptureMode::RegularCollect) g_mode = ZtPerfCaptureMode::None;
}

void ZtPerformanceMode::ResetForTests() { g_mode = ZtPerfCaptureMode::None; }

}  // namespace Zt
