#pragma once
// Per-frame driver of the versioning module: loading handles, then operations, then the
// transfers, within a 0.01 s time slice that item-by-item loops respect.

#include <functional>

#include "engine/Component.h"

namespace morvane {

class Updater : public engine::GameBehaviour {
public:
    float maxUpdateTimeSlice = 0.01f;

    std::string TypeName() const override { return "morvane.Updater"; }
    void Update() override;

    // One frame of the module's work (the component's Update calls it).
    static void Tick();
    // True once the current frame's slice is used up.
    static bool busy();
    static void SetTimeSlice(double seconds);
    // Real-time clock in seconds, injectable for tests.
    static void SetClock(std::function<double()> clock);
    static double Now();

    // Finds or creates the scene object "Updater" with this component (kept across scenes).
    static Updater* Ensure();
};

}  // namespace morvane
