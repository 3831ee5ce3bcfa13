#pragma once
// UI motion on the real clock, for screens that must keep moving while the game sets the time
// scale to 0 (a paused match behind a dialog).
//
//   TimeScaleIndependentUpdate          measures the real time between its frames (deltaTime)
//                                       and offers a wait on that clock
//   TimeScaleIndependentAnimation       plays one state of the object's legacy animation
//                                       forwards or backwards on that clock, with a completion
//                                       action
//   TimeScaleIndependentParticleSystem  advances every particle system below it on that clock
//
// The measurement starts at creation: an object disabled for a while sees the whole pause as one
// large delta on its next frame unless resetStartTime is set. A clock that went back gives a
// negative delta, which is logged as a warning and taken as 0. Main thread only.

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "engine/Animation.h"
#include "engine/Component.h"
#include "engine/Coroutine.h"
#include "engine/Rendering.h"
#include "engine/Template.h"

class TimeScaleIndependentUpdate : public engine::GameBehaviour {
public:
    TimeScaleIndependentUpdate() = default;
    TimeScaleIndependentUpdate(const TimeScaleIndependentUpdate&) = default;
    std::string TypeName() const override { return "TimeScaleIndependentUpdate"; }
    std::shared_ptr<engine::Component> Clone() const override { return engine::CloneOf(*this); }
    // {"pauseWhenGameIsPaused": false, "resetStartTime": false}
    void Deserialize(const nlohmann::json& fields, engine::TemplateContext& context) override;

    // When set, the measured delta is always 0.
    bool pauseWhenGameIsPaused = false;
    // When set, enabling the component restarts the measurement.
    bool resetStartTime = false;
    // Real time since start-up at the last measurement.
    float previousTimeSinceStartup = 0.0f;
    // Real time between the last two measurements.
    float deltaTime() const { return deltaTime_; }

    // Restarts the measurement now.
    void ResetStartTime();
    // A routine, resumed once per frame, that ends at the first run at which the deltas summed
    // since its start reach `seconds` (0 or less: at its first run). It reads this component's
    // delta; it ends early when the component is destroyed.
    engine::Routine TimeScaleIndependentWaitForSeconds(float seconds);

protected:
    void Awake() override;
    void OnEnable() override;
    // The measurement of the frame; subclasses run it first in their own Update.
    void Update() override;

private:
    float deltaTime_ = 0.0f;
};

class TimeScaleIndependentAnimation : public TimeScaleIndependentUpdate {
public:
    using CompletionHandler = std::function<void()>;

    TimeScaleIndependentAnimation() = default;
    // A copy plays nothing until asked.
    TimeScaleIndependentAnimation(const TimeScaleIndependentAnimation& other)
        : TimeScaleIndependentUpdate(other), playOnStart(other.playOnStart), playOnStartStateName(other.playOnStartStateName) {}
    std::string TypeName() const override { return "TimeScaleIndependentAnimation"; }
    std::shared_ptr<engine::Component> Clone() const override { return engine::CloneOf(*this); }
    // {"playOnStart": true, "playOnStartStateName": "open"} and the base's fields
    void Deserialize(const nlohmann::json& fields, engine::TemplateContext& context) override;

    bool playOnStart = false;
    std::string playOnStartStateName;

    // Plays the named state of the object's legacy animation from its start (Play) or its end
    // (PlayReverse) on the real clock; the handler runs once when it arrives, unless the state
    // loops (a looping state restarts without its handler). Stop disables the state without
    // calling the handler. A name the animation lacks (or no animation) logs a warning and
    // changes nothing.
    void Play(std::string_view stateName, CompletionHandler handler);
    void PlayReverse(std::string_view stateName, CompletionHandler handler);
    void Stop(std::string_view stateName);

    // The state being played (nullptr when none, or when its clip was replaced).
    engine::AnimationState* currentState() const;
    float elapsedTime() const { return elapsedTime_; }
    bool playing() const { return playing_; }
    bool playReverse() const { return playReverse_; }

protected:
    void Start() override;

private:
    void Update() override;
    // The animation and its state of that name, or a warning naming what is missing.
    engine::AnimationState* FindState(std::string_view stateName, std::string_view operation);

    std::weak_ptr<engine::Animation> animation_;
    std::string currentStateName_;
    CompletionHandler currentCompletionHandler_;
    float elapsedTime_ = 0.0f;
    bool playing_ = false;
    bool playReverse_ = false;
};

class TimeScaleIndependentParticleSystem : public TimeScaleIndependentUpdate {
public:
    TimeScaleIndependentParticleSystem() = default;
    // A copy collects the systems below its own object when it wakes.
    TimeScaleIndependentParticleSystem(const TimeScaleIndependentParticleSystem& other) : TimeScaleIndependentUpdate(other) {}
    std::string TypeName() const override { return "TimeScaleIndependentParticleSystem"; }
    std::shared_ptr<engine::Component> Clone() const override { return engine::CloneOf(*this); }

    // The particle systems on the object and below it (inactive ones too), collected at creation.
    std::vector<std::shared_ptr<engine::ParticleSystem>> particleSystems() const;

protected:
    void Awake() override;

private:
    void Update() override;
    std::vector<std::weak_ptr<engine::ParticleSystem>> particleSystems_;
};
