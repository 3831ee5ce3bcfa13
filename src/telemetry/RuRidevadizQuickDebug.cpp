// Quick-debug mode of the collector: its own report address and short period, the overview
// benchmark and the path-depth rules.
// Built whole by the debug-and-upload work: until then these members only record the call for
// the start-up record (core/RadavClientTrace.h) and the mode stays off, so every report goes to
// the regular address.

#include <fmt/format.h>

#include "core/RadavClientTrace.h"
#include "telemetry/RuRidevadizMgr.h"
#include "telemetry/RuRidevadizState.h"

namespace Zt {

void RuRidevadizMgr::EnableQuickDebug(const std::string& serverBaseUrl, int projectAppId, float intervalSeconds,
                                      bool captureScreenshot) {
    Corlanix::RadavClientTrace::Record(fmt::format("RuRidevadizMgr.EnableQuickDebug:{},{},{},{}", serverBaseUrl, projectAppId,
                                                   intervalSeconds, captureScreenshot));
}

void RuRidevadizMgr::DisableQuickDebug() { Corlanix::RadavClientTrace::Record("RuRidevadizMgr.DisableQuickDebug"); }

void RuRidevadizMgr::SetQuickDebugInterval(float seconds) {
    Corlanix::RadavClientTrace::Record(fmt::format("RuRidevadizMgr.SetQuickDebugInterval:{}", seconds));
}

void RuRidevadizMgr::SetQuickDebugScreenshot(bool on) {
    Corlanix::RadavClientTrace::Record(fmt::format("RuRidevadizMgr.SetQuickDebugScreenshot:{}", on));
}

void RuRidevadizMgr::SetQuickDebugStack(bool on) {
    Corlanix::RadavClientTrace::Record(fmt::format("RuRidevadizMgr.SetQuickDebugStack:{}", on));
}

void RuRidevadizMgr::SetQuickDebugPathDepth(const std::string& op, int depth) {
    Corlanix::RadavClientTrace::Record(fmt::format("RuRidevadizMgr.SetQuickDebugPathDepth:{},{}", op, depth));
}

bool RuRidevadizMgr::IsQuickDebugEnabled() { return State().quickDebug; }
bool RuRidevadizMgr::ZtExtremeOverviewEnabled() { return false; }

}  // namespace Zt
