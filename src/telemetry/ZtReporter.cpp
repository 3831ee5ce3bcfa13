#include "telemetry/ZtReporter.h"

#include "core/RadavClientTrace.h"

// Completed by the telemetry SDK work: only the members used so far.
void ZtReporter::Init(int appId, const std::string& path) {
    Corlanix::RadavClientTrace::Record("ZtReporter.Init:" + std::to_string(appId) + "," + path);
}
