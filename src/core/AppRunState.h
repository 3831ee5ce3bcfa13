#pragma once
// State 2 of the application state machine, where the app lives: it creates the four modules
// (already at start-up), initialises them when it is entered, ticks them in creation order every
// frame and then runs the TCP pump and the HTTP delivery pump. Leaving it releases the modules.
// Completed by the main-road work: only the members used so far.
// (Entering does the module steps; the loading text, the automatic downloads, "RunningKey",
// the start log line and the notification permission are still to come.)

#include "core/YarrowhallFSMState.h"

class AppRunState : public Corlanix::YarrowhallFSMState {
public:
    enum class ModulesInitState { NotStart = 0, Created = 1, Done = 2 };

    AppRunState() : YarrowhallFSMState(2, "AppRun") {}

    void Update(float deltaTime, float unscaledDeltaTime) override;
    void OnEnter(Corlanix::YarrowhallFSMState* pre) override;
    void OnLeave(Corlanix::YarrowhallFSMState* next) override;

    // Creates NativeModule, InputModule, LuaModule and NetModule and adds them to the root
    // object's registry in that order; only the first time.
    void CreateModules();
    // Initialises every registered module in creation order; only once, after CreateModules.
    void InitModules();

    ModulesInitState isInitModules() const { return isInitModules_; }

private:
    ModulesInitState isInitModules_ = ModulesInitState::NotStart;
};
