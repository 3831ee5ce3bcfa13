#pragma once
// Plays an object's legacy animation while game time stands still (time scale 0): each frame
// it adds the real (unscaled) frame time to `time`, puts every playing state of the animation
// at `time` (as a fraction of the state's length) and samples the animation. With the time
// scale above 0 it leaves the animation to its own per-frame advance.
//
// Callers add it when missing, set `time` to 0 and enable it to restart the real-time playback;
// `time` is kept across pauses, so a second pause continues where the first ended. The
// animation is taken from the own object each time the component is enabled while none is set;
// without one the component disables itself at its next frame. Templates carry it under its
// type name. Main thread only.

#include <memory>
#include <string>
#include <string_view>

#include "engine/Animation.h"
#include "engine/Component.h"

class RealTimeAnimation : public engine::GameBehaviour {
public:
    static constexpr std::string_view kTypeName = "RealTimeAnimation";
    std::string TypeName() const override { return std::string(kTypeName); }
    RealTimeAnimation() = default;
    // A copy finds the animation of its own object when it is enabled.
    RealTimeAnimation(const RealTimeAnimation& other) : GameBehaviour(other), time(other.time) {}
    std::shared_ptr<engine::Component> Clone() const override { return engine::CloneOf(*this); }

    // The legacy animation it drives; when unset (or gone) it is looked up on the own object
    // each time the component is enabled.
    std::weak_ptr<engine::Animation> mAnim;
    // Real seconds since the playback (re)started.
    float time = 0.0f;

protected:
    void OnEnable() override;

private:
    void Update() override;
};
