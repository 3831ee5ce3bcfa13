#pragma once
// Tactile responses of buttons to the toolkit's press and release (IUIEventReceiver::OnUIPress),
// animating a target (by default the component's own object) over `duration` seconds of game
// time and putting it back when the component is disabled.
//
//   UIButtonOffset      pushes the target's local position by clickOffset
//   UIButtonScaleNew    shrinks the target's local scale to clickScale (an absolute scale)
//     Both move Idle -> Pressing -> IdleAtTop (held down) -> BouncingBack -> Idle; a release
//     while pressing (or a press while bouncing back) turns round from where the timer stands.
//     The routine "AlternativeUpdate" runs at the end of each frame while they move; the ends
//     are set exactly.
//   ButtonOffsetRobust  pushes by clickOffset with a linear animation; with animationOverride a
//     release during the press animation waits for it to finish, so a short tap still shows
//     the full press. Its origin is recorded at the first press only. A drag leaving the object
//     counts as a release, coming back over it as a press.
// Main thread only.

#include <memory>
#include <optional>
#include <string>

#include <nlohmann/json_fwd.hpp>

#include "engine/Component.h"
#include "engine/Coroutine.h"
#include "engine/Math.h"
#include "engine/Template.h"
#include "uikit/Controls.h"
#include "widgets/SceneRef.h"

enum class BtnState { Idle = 0, IdleAtTop = 1, Pressing = 2, BouncingBack = 3 };

// The layout and motion shared by UIButtonOffset and UIButtonScaleNew; they differ only in the
// value they read and write.
class UIButtonPressTween : public engine::GameBehaviour, public uikit::IUIEventReceiver, public engine::ReferenceHolder {
public:
    void Deserialize(const nlohmann::json& fields, engine::TemplateContext& context) override;
    void RemapReferences(const engine::InstanceMap& map) override { tweenTarget.Remap(map); }

    SceneRef<engine::GameObject> tweenTarget;
    float duration = 0.2f;

    BtnState state() const { return state_; }
    float timer() const { return timer_; }
    bool isOriginSet() const { return originSet_; }
    engine::Vector3 origin() const { return origin_; }
    bool animating() const { return routine_ && !routine_->isDone(); }

    void OnUIPress(bool isPressed) override;

protected:
    UIButtonPressTween() = default;
    UIButtonPressTween(const UIButtonPressTween& other);
    // The value animated (local position or local scale) and the fully pressed one.
    virtual engine::Vector3 Read(const engine::GameObject& target) const = 0;
    virtual void Write(engine::GameObject& target, engine::Vector3 value) const = 0;
    virtual engine::Vector3 Pressed(engine::Vector3 origin) const = 0;
    // The field name of the press value in templates ("clickOffset" or "clickScale").
    virtual const char* PressField() const = 0;
    engine::Vector3 press_{};

    void Awake() override;
    void OnDisable() override;

private:
    engine::Routine AlternativeUpdate();

    BtnState state_ = BtnState::Idle;
    engine::Vector3 origin_{};
    bool originSet_ = false;
    float timer_ = 0.0f;
    std::shared_ptr<engine::Coroutine> routine_;
};

class UIButtonOffset : public UIButtonPressTween {
public:
    UIButtonOffset() { press_ = {10.0f, -10.0f, 0.0f}; }
    UIButtonOffset(const UIButtonOffset&) = default;
    std::string TypeName() const override { return "UIButtonOffset"; }
    std::shared_ptr<engine::Component> Clone() const override { return engine::CloneOf(*this); }

    engine::Vector3 clickOffset() const { return press_; }
    void set_clickOffset(engine::Vector3 offset) { press_ = offset; }

protected:
    engine::Vector3 Read(const engine::GameObject& target) const override;
    void Write(engine::GameObject& target, engine::Vector3 value) const override;
    engine::Vector3 Pressed(engine::Vector3 origin) const override { return origin + press_; }
    const char* PressField() const override { return "clickOffset"; }
};

class UIButtonScaleNew : public UIButtonPressTween {
public:
    UIButtonScaleNew() { press_ = {0.85f, 0.85f, 1.0f}; }
    UIButtonScaleNew(const UIButtonScaleNew&) = default;
    std::string TypeName() const override { return "UIButtonScaleNew"; }
    std::shared_ptr<engine::Component> Clone() const override { return engine::CloneOf(*this); }

    engine::Vector3 clickScale() const { return press_; }
    void set_clickScale(engine::Vector3 scale) { press_ = scale; }

protected:
    engine::Vector3 Read(const engine::GameObject& target) const override;
    void Write(engine::GameObject& target, engine::Vector3 value) const override;
    engine::Vector3 Pressed(engine::Vector3) const override { return press_; }
    const char* PressField() const override { return "clickScale"; }
};

class ButtonOffsetRobust : public engine::GameBehaviour, public uikit::IUIEventReceiver, public engine::ReferenceHolder {
public:
    ButtonOffsetRobust() = default;
    ButtonOffsetRobust(const ButtonOffsetRobust& other);
    std::string TypeName() const override { return "ButtonOffsetRobust"; }
    std::shared_ptr<engine::Component> Clone() const override { return engine::CloneOf(*this); }
    // {"tweenTarget": {"$ref": "Icon"}, "clickOffset": [0, -5, 0], "duration": 0.2, "animationOverride": false}
    void Deserialize(const nlohmann::json& fields, engine::TemplateContext& context) override;
    void RemapReferences(const engine::InstanceMap& map) override { tweenTarget.Remap(map); }

    SceneRef<engine::GameObject> tweenTarget;
    engine::Vector3 clickOffset{0.0f, -5.0f, 0.0f};
    float duration = 0.2f;
    bool animationOverride = false;

    std::optional<engine::Vector3> originPosition() const { return originPosition_; }
    bool overriding() const { return overriding_; }
    bool animating() const { return routine_ && !routine_->isDone(); }

    void OnUIPress(bool isPressed) override;
    void OnUIDragOver(engine::GameObject* dragged) override;
    void OnUIDragOut(engine::GameObject* dragged) override;

protected:
    void Awake() override;
    void OnDisable() override;

private:
    void Pressed(bool pressed);
    void Animate(engine::Vector3 end);
    engine::Routine Move(engine::Vector3 end);
    void StopAnimation();

    std::optional<engine::Vector3> originPosition_;
    std::shared_ptr<engine::Coroutine> routine_;
    engine::Vector3 targetPosition_{};
    bool overriding_ = false;
};
