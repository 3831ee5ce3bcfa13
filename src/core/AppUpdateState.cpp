#include "core/AppUpdateState.h"

#include <string>

#include "core/RadavClientTrace.h"

// Completed by the main-road work: only the members used so far.
void AppUpdateState::OnEnter(Corlanix::YarrowhallFSMState* pre) {
    Corlanix::RadavClientTrace::Record(std::string("AppUpdateState.OnEnter:") + (pre ? pre->Name() : "none"));
}

void AppUpdateState::OnLeave(Corlanix::YarrowhallFSMState* next) {
    Corlanix::RadavClientTrace::Record(std::string("AppUpdateState.OnLeave:") + (next ? next->Name() : "none"));
}
