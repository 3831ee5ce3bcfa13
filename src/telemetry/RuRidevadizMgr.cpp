#include "telemetry/RuRidevadizMgr.h"

#include <fmt/format.h>

#include "core/RadavClientTrace.h"

// Completed by the telemetry SDK work: only the members used so far.
void RuRidevadizMgr::Init(int id, const std::string& path) {
    Corlanix::RadavClientTrace::Record(fmt::format("RuRidevadizMgr.Init:{},{}", id, path));
}

void RuRidevadizMgr::EnableQuickDebug(const std::string& serverBaseUrl, int projectAppId, float intervalSeconds,
                                      bool captureScreenshot) {
    Corlanix::RadavClientTrace::Record(fmt::format("RuRidevadizMgr.EnableQuickDebug:{},{},{},{}", serverBaseUrl,
                                                   projectAppId, intervalSeconds, captureScreenshot));
}

void RuRidevadizMgr::SetQuickDebugPathDepth(const std::string& op, int depth) {
    Corlanix::RadavClientTrace::Record(fmt::format("RuRidevadizMgr.SetQuickDebugPathDepth:{},{}", op, depth));
}

namespace {
std::vector<std::string>& TrackingEventQueue() {
    static std::vector<std::string> queue;
    return queue;
}
}  // namespace

void RuRidevadizMgr::AppendTrackingEventJson(const std::string& eventJson) { TrackingEventQueue().push_back(eventJson); }
const std::vector<std::string>& RuRidevadizMgr::PendingTrackingEvents() { return TrackingEventQueue(); }
void RuRidevadizMgr::ClearPendingTrackingEvents() { TrackingEventQueue().clear(); }
