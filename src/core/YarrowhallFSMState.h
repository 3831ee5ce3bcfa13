#pragma once
// A state of the application state machine: a fixed id and name, entered, ticked and left by
// YarrowhallFSMStateMachine.

#include <cstdint>
#include <string>

namespace Corlanix {

class YarrowhallFSMState {
public:
    YarrowhallFSMState(std::uint32_t id, std::string name) : id_(id), name_(std::move(name)) {}
    virtual ~YarrowhallFSMState() = default;
    YarrowhallFSMState(const YarrowhallFSMState&) = delete;
    YarrowhallFSMState& operator=(const YarrowhallFSMState&) = delete;

    std::uint32_t ID() const { return id_; }
    const std::string& Name() const { return name_; }

    // The per-frame tick while the state is current (frame time, unscaled frame time, seconds).
    virtual void Update(float deltaTime, float unscaleTime) = 0;
    // The state becomes current; pre is the state that was current before, or nullptr.
    virtual void OnEnter(YarrowhallFSMState* pre) = 0;
    // The state stops being current; next is the following state, or nullptr on release.
    virtual void OnLeave(YarrowhallFSMState* next) = 0;

private:
    const std::uint32_t id_;
    const std::string name_;
};

}  // namespace Corlanix
