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
