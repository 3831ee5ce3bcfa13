/*
 * Moves a button's target to a pressed value and back. UIButtonPressTween keeps one timer that
 * counts up while pressing and down while bouncing back, so turning round only changes state_ and
 * the running coroutine follows. ButtonOffsetRobust instead starts a new coroutine per movement,
 * from wherever the target stands. Both rely on an origin recorded before their own movement
 * begins, and both write it back in OnDisable.
 */
#include "widgets/PressFeedback.h"

#include <algorithm>
#include <vector>

#include <nlohmann/json.hpp>

#include "engine/GameObject.h"
#include "engine/Time.h"
#include "widgets/TemplateFields.h"

namespace {

float Clamp01(float t) { return std::clamp(t, 0.0f, 1.0f); }

}  // namespace

// ---- UIButtonOffset / UIButtonScaleNew ----

UIButtonPressTween::UIButtonPressTween(const UIButtonPressTween& other)
    : engine::GameBehaviour(other), tweenTarget(other.tweenTarget), duration(other.duration), press_(other.press_) {}

void UIButtonPressTween::Deserialize(const nlohmann::json& fields, engine::TemplateContext& context) {
    if (auto it = fields.find("tweenTarget"); it != fields.end()) tweenTarget = context.ResolveObject(*it);
    ReadVector3(fields, PressField(), press_, context);
    context.Read(fields, "duration", duration);
}

void UIButtonPressTween::Awake() {
    if (!tweenTarget) tweenTarget = gameObject();
}

void UIButtonPressTween::OnUIPress(bool isPressed) {
    engine::GameObject* target = tweenTarget.get();
    if (target == nullptr) return;
    // Only at Idle is the target at rest. Reading it during a bounce back would record a
    // half-moved value as the origin, and the button would drift.
    if (state_ == BtnState::Idle) {
        origin_ = Read(*target);
        originSet_ = true;
    }
    state_ = isPressed ? BtnState::Pressing : BtnState::BouncingBack;
    // A running routine picks up the new state by itself; a second one would advance timer_ twice
    // per frame.
    if (!animating()) routine_ = StartCoroutine(AlternativeUpdate());
}

engine::Routine UIButtonPressTween::AlternativeUpdate() {
    for (;;) {
        co_await engine::WaitForEndOfFrame{};
        engine::GameObject* target = tweenTarget.get();
        if (state_ == BtnState::Idle || target == nullptr || !gameObject()->activeSelf()) co_return;
        const float dt = engine::Time::deltaTime();
        if (state_ == BtnState::Pressing) {
            timer_ = std::min(timer_ + dt, duration);
        } else if (state_ == BtnState::BouncingBack) {
            timer_ = std::max(timer_ - dt, 0.0f);
        }
        // With duration 0.2 and a first frame of 0.05, t is 0.25, so an offset of (10, -10, 0) has
        // moved the target by (2.5, -2.5, 0). A duration of 0 never gets in here, which avoids the
        // division and writes the end value directly.
        if (timer_ > 0.0f && timer_ < duration) {
            const float t = Clamp01(timer_ / duration);
            const engine::Vector3 pressed = Pressed(origin_);
            Write(*target, origin_ + (pressed - origin_) * t);
            continue;
        }
        if (state_ == BtnState::BouncingBack) {
            Write(*target, origin_);
            state_ = BtnState::Idle;
            co_return;
        }
        if (state_ == BtnState::Pressing) {
            Write(*target, Pressed(origin_));
            state_ = BtnState::IdleAtTop;
            co_return;
        }
        co_return;
    }
}

void UIButtonPressTween::OnDisable() {
    engine::GameObject* target = tweenTarget.get();
    if (target == nullptr) return;
    state_ = BtnState::Idle;
    // Without the flag, a button that was never pressed would receive the zero origin_, which for
    // UIButtonScaleNew is a scale of 0.
    if (originSet_) Write(*target, origin_);
    timer_ = 0.0f;
    if (routine_) StopCoroutine(routine_);
    routine_.reset();
}

engine::Vector3 UIButtonOffset::Read(const engine::GameObject& target) const { return target.localPosition; }
void UIButtonOffset::Write(engine::GameObject& target, engine::Vector3 value) const { target.localPosition = value; }
engine::Vector3 UIButtonScaleNew::Read(const engine::GameObject& target) const { return target.localScale; }
void UIButtonScaleNew::Write(engine::GameObject& target, engine::Vector3 value) const { target.localScale = value; }

// ---- ButtonOffsetRobust ----

ButtonOffsetRobust::ButtonOffsetRobust(const ButtonOffsetRobust& other)
    : engine::GameBehaviour(other),
      tweenTarget(other.tweenTarget),
      clickOffset(other.clickOffset),
      duration(other.duration),
      animationOverride(other.animationOverride) {}

void ButtonOffsetRobust::Deserialize(const nlohmann::json& fields, engine::TemplateContext& context) {
    if (auto it = fields.find("tweenTarget"); it != fields.end()) tweenTarget = context.ResolveObject(*it);
    ReadVector3(fields, "clickOffset", clickOffset, context);
    context.Read(fields, "duration", duration);
    context.Read(fields, "animationOverride", animationOverride);
}

void ButtonOffsetRobust::Awake() {
    if (!tweenTarget) tweenTarget = gameObject();
}

void ButtonOffsetRobust::OnUIPress(bool isPressed) {
    // Recorded once, by the first event of either kind and even while the component is disabled;
    // later moves of the target do not update it.
    if (engine::GameObject* target = tweenTarget.get(); target != nullptr && !originPosition_) {
        originPosition_ = target->localPosition;
    }
    if (!enabled() || !tweenTarget) return;
    Pressed(isPressed);
}

void ButtonOffsetRobust::OnUIDragOver(engine::GameObject*) {
    if (!enabled() || !tweenTarget) return;
    OnUIPress(true);
}

void ButtonOffsetRobust::OnUIDragOut(engine::GameObject*) {
    if (!enabled() || !tweenTarget) return;
    OnUIPress(false);
}

void ButtonOffsetRobust::Pressed(bool pressed) {
    // The argument of value_or is evaluated even when an origin is set, so tweenTarget must be
    // live here; OnUIPress checks it first.
    const engine::Vector3 origin = originPosition_.value_or(tweenTarget->localPosition);
    if (pressed) {
        overriding_ = false;
        Animate(origin + clickOffset);
        return;
    }
    targetPosition_ = origin;
    // The return is only noted while a movement runs; Move starts it towards targetPosition_ at
    // its end, unless a new press clears the note.
    if (animationOverride && animating()) {
        overriding_ = true;
        return;
    }
    Animate(origin);
}

void ButtonOffsetRobust::StopAnimation() {
    if (routine_) StopCoroutine(routine_);
    routine_.reset();
}

// The new movement takes the full duration again, however short the remaining way. On an inactive
// component only targetPosition_ changes.
void ButtonOffsetRobust::Animate(engine::Vector3 end) {
    StopAnimation();
    targetPosition_ = end;
    if (!isActiveAndEnabled()) return;
    routine_ = StartCoroutine(Move(end));
}

engine::Routine ButtonOffsetRobust::Move(engine::Vector3 end) {
    engine::GameObject* target = tweenTarget.get();
    if (target == nullptr) co_return;
    const engine::Vector3 start = target->localPosition;
    float elapsed = 0.0f;
    while (elapsed < duration) {
        target->localPosition = engine::Vector3::Lerp(start, end, Clamp01(elapsed / duration));
        elapsed += engine::Time::deltaTime();
        co_await engine::WaitForNextFrame{};
        // Fetched again because the target may have been destroyed during the wait.
        target = tweenTarget.get();
        if (target == nullptr) co_return;
    }
    target->localPosition = end;
    // Must come before Animate, whose StopAnimation would otherwise stop this very coroutine.
    routine_.reset();
    if (overriding_) {
        overriding_ = false;
        Animate(targetPosition_);
    }
}

void ButtonOffsetRobust::OnDisable() {
    // Stopped first so that no later step moves the target off the origin again. The origin itself
    // is kept for the next press.
    StopAnimation();
    if (engine::GameObject* target = tweenTarget.get(); target != nullptr && originPosition_) {
        target->localPosition = *originPosition_;
    }
    overriding_ = false;
}
