#include "core/GMFloatBtn.h"

#include "core/RadavClientTrace.h"

// Completed by the debug-helpers work: only the members used so far.
void GMFloatBtn::Awake() { Corlanix::RadavClientTrace::Record("GMFloatBtn.Awake"); }
