#include "telemetry/ZtFileUpload.h"

#include "core/RadavClientTrace.h"

// Completed by the telemetry SDK work: only the members used so far.
void ZtFileUpload::Init(int appId, const std::string& path) {
    Corlanix::RadavClientTrace::Record("ZtFileUpload.Init:" + std::to_string(appId) + "," + path);
}
