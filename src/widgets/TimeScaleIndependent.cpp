/*
 * Drives animation and particles from the real time since start-up instead of the engine's scaled
 * clock. The base Update turns that clock into a delta for the frame; the two subclasses call it
 * first and then apply the delta, and in the other order they would use the previous frame's
 * value. The animation keeps its own elapsed time and writes the state's position from it. Play
 * and PlayReverse begin a run, and Update ends it by restarting a looping state or calling the
 * handler.
 */
#include "widgets/TimeScaleIndependent.h"

#include <fmt/format.h>

#include <nlohmann/json.hpp>

#include "engine/Debug.h"
#include "engine/GameObject.h"
#include "engine/Time.h"

// ---- TimeScaleIndependentUpdate ----

void TimeScaleIndependentUpdate::Deserialize(const nlohmann::json& fields, engine::TemplateContext& context) {
    context.Read(fields, "pauseWhenGameIsPaused", pauseWhenGameIsPaused);
    context.Read(fields, "resetStartTime", resetStartTime);
}

void TimeScaleIndependentUpdate::Awake() {
    // Without this baseline the first delta would be the whole time since start-up.
    previousTimeSinceStartup = static_cast<float>(engine::Time::realtimeSinceStartup());
}

void TimeScaleIndependentUpdate::OnEnable() {
    if (resetStartTime) ResetStartTime();
}

void TimeScaleIndependentUpdate::ResetStartTime() {
    previousTimeSinceStartup = static_cast<float>(engine::Time::realtimeSinceStartup());
}

void TimeScaleIndependentUpdate::Update() {
    const float now = static_cast<float>(engine::Time::realtimeSinceStartup());
    deltaTime_ = now - previousTimeSinceStartup;
    // Moves on before the two cases below, so discarded or paused time is dropped and does not
    // return as a jump once pauseWhenGameIsPaused is cleared.
    previousTimeSinceStartup = now;
    if (deltaTime_ < 0.0f) {
        engine::Debug::LogWarning(fmt::format("Delta time less than zero, discarding (delta time was {})", deltaTime_));
        deltaTime_ = 0.0f;
    }
    if (pauseWhenGameIsPaused) deltaTime_ = 0.0f;
}

engine::Routine TimeScaleIndependentUpdate::TimeScaleIndependentWaitForSeconds(float seconds) {
    const std::weak_ptr<engine::Object> self = weak_from_this();
    float elapsed = 0.0f;
    while (elapsed < seconds) {
        co_await engine::WaitForNextFrame{};
        const auto alive = self.lock();
        if (!alive || alive->IsDestroyed()) co_return;
        elapsed += deltaTime_;
    }
}

// ---- TimeScaleIndependentAnimation ----

void TimeScaleIndependentAnimation::Deserialize(const nlohmann::json& fields, engine::TemplateContext& context) {
    TimeScaleIndependentUpdate::Deserialize(fields, context);
    context.Read(fields, "playOnStart", playOnStart);
    context.Read(fields, "playOnStartStateName", playOnStartStateName);
}

void TimeScaleIndependentAnimation::Start() {
    if (playOnStart) Play(playOnStartStateName, nullptr);
}

// Besides finding the state it makes it the current one, but only on success: a failed call leaves
// a running play as it was.
engine::AnimationState* TimeScaleIndependentAnimation::FindState(std::string_view stateName, std::string_view operation) {
    engine::GameObject* go = gameObject();
    std::shared_ptr<engine::Animation> anim = go != nullptr ? go->GetComponent<engine::Animation>() : nullptr;
    engine::AnimationState* state = anim ? anim->GetState(stateName) : nullptr;
    if (state == nullptr) {
        engine::Debug::LogWarning(fmt::format("TimeScaleIndependentAnimation.{}: {} has no animation state \"{}\"", operation,
                                              go != nullptr ? go->name() : std::string("(no object)"), stateName));
        return nullptr;
    }
    animation_ = anim;
    // The new string is built before the old one is replaced, which a loop restart needs: there
    // stateName is a view of currentStateName_ itself.
    currentStateName_ = std::string(stateName);
    return state;
}

// Looks the state up by name on each call instead of keeping a pointer, so one that has gone gives
// nullptr.
engine::AnimationState* TimeScaleIndependentAnimation::currentState() const {
    auto anim = animation_.lock();
    if (!anim || anim->IsDestroyed() || currentStateName_.empty()) return nullptr;
    return anim->GetState(currentStateName_);
}

void TimeScaleIndependentAnimation::Play(std::string_view stateName, CompletionHandler handler) {
    engine::AnimationState* state = FindState(stateName, "Play");
    // No play starts, so the new handler is dropped without being called.
    if (state == nullptr) return;
    state->set_normalizedTime(0.0f);
    state->enabled = true;
    state->weight = 1.0f;
    // Speed 0: the engine's scaled clock leaves the state where this component puts it.
    state->speed = 0.0f;
    elapsedTime_ = 0.0f;
    currentCompletionHandler_ = std::move(handler);
    playing_ = true;
    playReverse_ = false;
}

void TimeScaleIndependentAnimation::PlayReverse(std::string_view stateName, CompletionHandler handler) {
    engine::AnimationState* state = FindState(stateName, "PlayReverse");
    if (state == nullptr) return;
    state->set_normalizedTime(1.0f);
    state->enabled = true;
    state->weight = 1.0f;
    state->speed = 0.0f;
    // A reverse run counts down from the clip's length to 0, matching normalized time from 1 to 0.
    elapsedTime_ = state->length();
    currentCompletionHandler_ = std::move(handler);
    playing_ = true;
    playReverse_ = true;
}

void TimeScaleIndependentAnimation::Stop(std::string_view stateName) {
    engine::AnimationState* state = FindState(stateName, "Stop");
    if (state == nullptr) return;
    state->enabled = false;
    state->weight = 0.0f;
    playing_ = false;
}

void TimeScaleIndependentAnimation::Update() {
    TimeScaleIndependentUpdate::Update();
    if (!playing_) return;
    engine::AnimationState* state = currentState();
    // The state or its animation went away during the play: the run ends without calling its
    // handler.
    if (state == nullptr) {
        playing_ = false;
        return;
    }
    auto anim = animation_.lock();
    const float length = state->length();
    // Guards the division for a clip of length 0, which stays at 0 and arrives on its first
    // update.
    auto normalized = [length](float t) { return length > 0.0f ? t / length : 0.0f; };
    const bool loops = anim->EffectiveWrapMode(*state) == engine::WrapMode::Loop;
    if (!playReverse_) {
        elapsedTime_ += deltaTime();
        state->set_normalizedTime(normalized(elapsedTime_));
        if (elapsedTime_ < length) return;
        // Cleared before the restart or the handler, since either may begin a new play that sets
        // it again.
        playing_ = false;
        if (loops) {
            // Starts again from 0, dropping any overshoot: a clip of length 1 that reached 1.05
            // resumes at 0, not 0.05.
            Play(currentStateName_, nullptr);
            return;
        }
    } else {
        elapsedTime_ -= deltaTime();
        state->set_normalizedTime(normalized(elapsedTime_));
        if (elapsedTime_ > 0.0f) return;
        playing_ = false;
        // Only a reverse run switches its state off on arrival; a forward run leaves it enabled at
        // its end. For a loop, PlayReverse enables it again.
        state->enabled = false;
        if (loops) {
            PlayReverse(currentStateName_, nullptr);
            return;
        }
    }
    // The handler may start another play (and so replace itself): run a copy.
    if (CompletionHandler handler = currentCompletionHandler_) handler();
}

// ---- TimeScaleIndependentParticleSystem ----

void TimeScaleIndependentParticleSystem::Awake() {
    TimeScaleIndependentUpdate::Awake();
    // The list is filled here once, with weak references, so the component neither keeps the
    // systems alive nor picks up ones added below it later.
    particleSystems_.clear();
    if (engine::GameObject* go = gameObject()) {
        for (auto& ps : go->GetComponentsInChildren<engine::ParticleSystem>(true)) particleSystems_.push_back(ps);
    }
}

// Entries whose system is gone stay in particleSystems_ and are skipped here and in Update, so the
// result can be shorter than what was collected.
std::vector<std::shared_ptr<engine::ParticleSystem>> TimeScaleIndependentParticleSystem::particleSystems() const {
    std::vector<std::shared_ptr<engine::ParticleSystem>> out;
    for (const auto& w : particleSystems_) {
        if (auto ps = w.lock(); ps && !ps->IsDestroyed()) out.push_back(std::move(ps));
    }
    return out;
}

void TimeScaleIndependentParticleSystem::Update() {
    TimeScaleIndependentUpdate::Update();
    for (const auto& w : particleSystems_) {
        if (auto ps = w.lock(); ps && !ps->IsDestroyed()) ps->Simulate(deltaTime());
    }
}
