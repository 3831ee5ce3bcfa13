#pragma once
// State 2 of the application state machine, where the app lives: it creates the four modules
// (already at start-up), initialises them when it is entered, ticks them in creation order every
// frame and then runs the TCP pump and the HTTP delivery pump. Leaving it releases the modules.
// Entering shows the run text at full progress, starts the automatic group downloads, stores
// "RunningKey" as 1, logs the start, creates (when still needed) and initialises the modules and
// then asks for the notification permission; an error on the way shows the start-up failure
// dialog and the later steps do not run.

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
