#pragma once
// StartGame, the splash of the first scene: plays its skeletal animation once and, after
// ShowTime seconds of game time, raises the process-wide end flag that the start-up state waits
// for and deactivates its own object. Without a skeletal animation it ends at once.
// Main thread only.

#include <memory>
#include <string>
#include <string_view>

#include "engine/Component.h"

namespace skeleton {
class SkeletonAnimation;
}

class StartGame : public engine::GameBehaviour {
public:
    static constexpr std::string_view kTypeName = "StartGame";
    std::string TypeName() const override { return std::string(kTypeName); }
    std::shared_ptr<engine::Component> Clone() const override { return engine::CloneOf(*this); }
    // Reads "ShowTime" (seconds).
    void Deserialize(const nlohmann::json& fields, engine::TemplateContext& context) override;

    float ShowTime = 2.0f;
    float beginTime = 0.0f;

    static bool TimeCountEnd() { return timeCountEnd_; }
    // Back to the start of a run (tests).
    static void ResetTimeCountEnd() { timeCountEnd_ = false; }

    // Names the animation events the splash reacts to (the clip's "audio" event).
    void OnAnimationEvent(const std::string& eventName);
    // Whether the sound of the splash has been asked for.
    bool audioRequested() const { return audioRequested_; }

    static void RegisterType();

protected:
    void Start() override;
    void Update() override;

private:
    static inline bool timeCountEnd_ = false;
    std::weak_ptr<skeleton::SkeletonAnimation> animation_;
    bool audioRequested_ = false;
};
