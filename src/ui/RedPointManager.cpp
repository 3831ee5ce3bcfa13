#include "ui/RedPointManager.h"

#include "core/RadavClientTrace.h"

// Completed by the UI views work: only the members used so far.
void RedPointManager::Release() { Corlanix::RadavClientTrace::Record("RedPointManager.Release"); }
