#pragma once
// State 0 of the application state machine, the start state: the package check, the splash
// wait and the version manager's start-up.
// Completed by the main-road work: only the members used so far.

#include "core/YarrowhallFSMState.h"

class AppStartupState : public Corlanix::YarrowhallFSMState {
public:
    AppStartupState() : YarrowhallFSMState(0, "AppStartup") {}

    void Update(float /*deltaTime*/, float /*unscaleTime*/) override {}
    void OnEnter(Corlanix::YarrowhallFSMState* pre) override;
    void OnLeave(Corlanix::YarrowhallFSMState* /*next*/) override {}
};
