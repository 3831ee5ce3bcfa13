/*
 * Advances a legacy animation by hand while the time scale is 0: OnEnable finds it, Update moves
 * the clock and poses it.
 */
#include "hotupdate/RealTimeAnimation.h"

#include "engine/GameObject.h"
#include "engine/Time.h"

namespace {

// A destroyed animation can still be held elsewhere, so a successful lock alone proves nothing.
std::shared_ptr<engine::Animation> LiveAnimation(const std::weak_ptr<engine::Animation>& ref) {
    auto anim = ref.lock();
    return anim && !anim->IsDestroyed() ? anim : nullptr;
}

}  // namespace

void RealTimeAnimation::OnEnable() {
    if (LiveAnimation(mAnim)) return;
    engine::GameObject* go = gameObject();
    mAnim = go ? go->GetComponent<engine::Animation>() : nullptr;
}

void RealTimeAnimation::Update() {
    std::shared_ptr<engine::Animation> anim = LiveAnimation(mAnim);
    if (!anim) {
        set_enabled(false);
        return;
    }
    if (engine::Time::timeScale() != 0.0f) return;
    time += engine::Time::unscaledDeltaTime();
    for (engine::AnimationState* state : anim->states()) {
        if (!anim->IsPlaying(state->name())) continue;
        const float length = state->length();
        // With time 3 and length 2 this gives 1.5; the test avoids a division by zero.
        state->set_normalizedTime(length > 0.0f ? time / length : 0.0f);
    }
    anim->Sample();
}
