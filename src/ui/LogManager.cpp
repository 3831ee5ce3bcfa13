#include "ui/LogManager.h"

#include "core/RadavClientTrace.h"

// Completed by the UI views work: only the members used so far.
void LogManager::Awake() { Corlanix::RadavClientTrace::Record("LogManager.Awake"); }
