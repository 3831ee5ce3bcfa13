#pragma once
// A small state machine: states by id, a start state entered on the first tick, the current
// state ticked once per frame, changes requested by the states. Holds its states for its life.

#include <cstdint>
#include <map>
#include <memory>

#include "core/YarrowhallFSMState.h"

namespace Corlanix {

class YarrowhallFSMStateMachine {
public:
    // Refuses (error log, false) a state whose id is already registered; with isStart the state
    // also becomes the current one, without being entered.
    bool AddState(std::shared_ptr<YarrowhallFSMState> state, bool isStart);
    // The state registered under id, or nullptr.
    YarrowhallFSMState* GetStateByID(std::uint32_t id) const;
    // Enters the start state on the first call, then ticks the current state.
    void Update(float deltaTime, float unscaleTime);
    // Leaves the current state and enters the state id; false (with an error log) when id is the
    // current state or is not registered.
    bool ChangeState(std::uint32_t id);
    // Leaves the current state (OnLeave with nullptr) and clears it.
    void Release();

    const std::map<std::uint32_t, std::shared_ptr<YarrowhallFSMState>>& StateMap() const { return stateMap_; }
    bool IsInit() const { return isInit_; }
    YarrowhallFSMState* CurState() const { return curState_; }
    YarrowhallFSMState* PreState() const { return preState_; }

private:
    std::map<std::uint32_t, std::shared_ptr<YarrowhallFSMState>> stateMap_;
    bool isInit_ = false;
    YarrowhallFSMState* curState_ = nullptr;
    YarrowhallFSMState* preState_ = nullptr;
};

}  // namespace Corlanix
