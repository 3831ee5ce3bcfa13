/*
 * Keeps one current state among those registered and passes control between them: AddState fills
 * the map, the first Update enters the start state, and ChangeState leaves one state and enters
 * the next. The map owns the states, while the current and previous ones are plain pointers into
 * it.
 */
#include "core/YarrowhallFSMStateMachine.h"

#include <string>

#include "core/Logger.h"

namespace Corlanix {

bool YarrowhallFSMStateMachine::AddState(std::shared_ptr<YarrowhallFSMState> state, bool isStart) {
    if (!state) {
        Logger::Error("FSMStateMachine:AddState state is null");
        return false;
    }
    const std::uint32_t id = state->ID();
    if (stateMap_.count(id) != 0) {
        Logger::Error("FSMStateMachine:AddState Already have state id=" + std::to_string(id));
        return false;
    }
    // The pointer is taken before the move, which leaves state empty.
    YarrowhallFSMState* raw = state.get();
    stateMap_.emplace(id, std::move(state));
    if (isStart) curState_ = raw;
    return true;
}

YarrowhallFSMState* YarrowhallFSMStateMachine::GetStateByID(std::uint32_t id) const {
    auto it = stateMap_.find(id);
    return it == stateMap_.end() ? nullptr : it->second.get();
}

void YarrowhallFSMStateMachine::Update(float deltaTime, float unscaleTime) {
    if (!isInit_) {
        // Set before OnEnter, so an Update made from inside it does not enter the state a second
        // time.
        isInit_ = true;
        if (curState_ != nullptr) curState_->OnEnter(nullptr);
    }
    // The state current after the first entry gets the tick: a change made in OnEnter counts.
    if (curState_ != nullptr) curState_->Update(deltaTime, unscaleTime);
}

bool YarrowhallFSMStateMachine::ChangeState(std::uint32_t id) {
    if (curState_ != nullptr && curState_->ID() == id) {
        Logger::Error("FSMStateMachine:ChangeState error. the state is same CurState=" + std::to_string(id));
        return false;
    }
    YarrowhallFSMState* next = GetStateByID(id);
    if (next == nullptr) {
        Logger::Error("FSMStateMachine:ChangeState error. next state is null =" + std::to_string(id));
        return false;
    }
    if (curState_ != nullptr) {
        preState_ = curState_;
        Logger::Warning("FSMState change " + curState_->Name() + " --> " + next->Name());
        // While OnLeave runs, CurState() still gives the state being left.
        curState_->OnLeave(next);
    }
    curState_ = next;
    curState_->OnEnter(preState_);
    return true;
}

void YarrowhallFSMStateMachine::Release() {
    if (curState_ == nullptr) return;
    YarrowhallFSMState* leaving = curState_;
    leaving->OnLeave(nullptr);
    // The states stay registered and isInit_ stays true; Update does nothing until a state is made
    // current again.
    curState_ = nullptr;
}

}  // namespace Corlanix
