#include "core/AppStartupState.h"

#include <string>

#include "core/RadavClientTrace.h"

// Completed by the main-road work: only the members used so far.
void AppStartupState::OnEnter(Corlanix::YarrowhallFSMState* pre) {
    Corlanix::RadavClientTrace::Record(std::string("AppStartupState.OnEnter:") + (pre ? pre->Name() : "none"));
}
