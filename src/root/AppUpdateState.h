#pragma once
// State 1 of the application state machine: runs the hot-update flow and moves on to the run
// state when the flow reports that it has finished. While it is current it answers the buttons
// of the network-detection view: "retry" and "close" restart the flow, "skip" skips the update.
// A restart stops the running flow first, so one flow runs at a time. The milestone
// "vx_hot_update_end" is reported as the state is left, however it is left (the flow's finish,
// a skip, or the root object's destruction), once per entry into the state.
// Main thread only.

#include <cstdint>
#include <memory>
#include <string>

#include "core/YarrowhallFSMState.h"
#include "engine/Coroutine.h"

class AppUpdateState : public Corlanix::YarrowhallFSMState, public std::enable_shared_from_this<AppUpdateState> {
public:
    AppUpdateState() : YarrowhallFSMState(1, "AppUpdate") {}

    void Update(float /*deltaTime*/, float /*unscaleTime*/) override {}
    void OnEnter(Corlanix::YarrowhallFSMState* pre) override;
    void OnLeave(Corlanix::YarrowhallFSMState* next) override;

    // The network-detection result (a JSON object of texts); its "btn" decides.
    void HttpDetectionHandler(const std::string& res);
    // The flow's finish: the root object's machine changes to state 2 (while this is current).
    void UpdateFinish();

    // The running flow's handle (nullptr before the first); how many flows were started.
    const std::shared_ptr<engine::Coroutine>& flow() const { return flow_; }
    int flowsStarted() const { return flowsStarted_; }
    bool listening() const { return detectionToken_ != 0; }

private:
    // Stops the running flow, if any, and starts a new one.
    void StartFlow();

    std::shared_ptr<engine::Coroutine> flow_;
    int flowsStarted_ = 0;
    std::uint64_t detectionToken_ = 0;
    bool endPending_ = false;  // entered, "vx_hot_update_end" not yet reported
};
