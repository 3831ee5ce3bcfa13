#include "tracking/OvraTracking.h"

#include "tracking/OvraSdkLog.h"

namespace Wexo_SDK {
void OvraTracking::SetDebugMode(bool isDebug) {
    if (s_debugMode.load() == isDebug) return;
    if (isDebug) {
        s_debugMode.store(true, std::memory_order_release);
        OvraDebugFileLog::BeginSession();
    } else {
        s_debugMode.store(false, std::memory_order_release);
        OvraDebugFileLog::EndSession();
    }
}

int OvraTracking::GetReportBatchCount() {
    // Asking for the batch size never creates the front component.
    if (OvraTracking* t = Existing()) return t->BatchTriggerCount;
    return s_reportBatchCount;
}

}  // namespace Wexo_SDK
