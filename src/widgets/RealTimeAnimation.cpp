/*
 * Keeps an object's Animation playing while the time scale is 0, by posing it from its own clock
 * of unscaled time.
 */
#include "widgets/RealTimeAnimation.h"

#include "engine/GameObject.h"
#include "engine/Time.h"

void RealTimeAnimation::OnEnable() {
    engine::GameObject* go = gameObject();
    mAnim = go ? go->GetComponent<engine::Animation>() : nullptr;
}

void RealTimeAnimation::Update() {
    std::shared_ptr<engine::Animation> anim = mAnim.lock();
    if (!anim || !engine::Object::IsAlive(anim.get()) || anim->gameObject() != gameObject()) {
        // An animation added after this component was enabled is found here.
        OnEnable();
        anim = mAnim.lock();
    }
    if (!anim || !engine::Object::IsAlive(anim.get())) {
        set_enabled(false);
        return;
    }
    // At other time scales the clock stands still but is not reset, so the next pause continues
    // from it.
    if (engine::Time::timeScale() != 0.0f) return;
    time += engine::Time::unscaledDeltaTime();
    for (engine::AnimationState* state : anim->states()) {
        if (!state->enabled) continue;
        const float length = state->length();
        // A clock of 3 s on a 2 s clip gives 1.5; a clip without length stays at 0 instead of
        // dividing by zero.
        state->set_normalizedTime(length > 0.0f ? time / length : 0.0f);
    }
    anim->Sample();
}
