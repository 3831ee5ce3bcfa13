#include "core/ADLocalLog.h"

#include "core/RadavClientTrace.h"

// Completed by the core-services work: only the members used so far.
void ADLocalLog::Awake() { Corlanix::RadavClientTrace::Record("ADLocalLog.Awake"); }
