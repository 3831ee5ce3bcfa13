#pragma once
// State 1 of the application state machine: the hot-update flow.
// Completed by the main-road work: only the members used so far.

#include "core/YarrowhallFSMState.h"

class AppUpdateState : public Corlanix::YarrowhallFSMState {
public:
    AppUpdateState() : YarrowhallFSMState(1, "AppUpdate") {}

    void Update(float /*deltaTime*/, float /*unscaleTime*/) override {}
    void OnEnter(Corlanix::YarrowhallFSMState* pre) override;
    void OnLeave(Corlanix::YarrowhallFSMState* next) override;
};
