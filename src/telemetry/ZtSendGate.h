#pragma once
// The failure rule of the telemetry senders: a send that has used up its tries counts as one
// failure; 5 failures in a row switch sending off; while off, a send is let through each time
// 60 s of unscaled time have passed since the last failure; the first success switches sending
// on again and clears the count. Times are the engine's unscaled seconds since start-up,
// truncated to whole seconds. Main thread only.

namespace Zt {

struct ZtSendGate {
    static constexpr int FailDisableCount = 5;
    static constexpr int FailCheckInterval = 60;

    bool enable = true;
    int failCount = 0;
    int lastFailTime = 0;

    // Whether a send may start now. Passing after the pause does not switch sending on.
    bool CanSend(double unscaledNow) const { return enable || unscaledNow - lastFailTime >= FailCheckInterval; }
    void Succeeded() {
        enable = true;
        failCount = 0;
    }
    void Failed(double unscaledNow) {
        ++failCount;
        lastFailTime = static_cast<int>(unscaledNow);
        if (failCount >= FailDisableCount) enable = false;
    }
};

}  // namespace Zt
