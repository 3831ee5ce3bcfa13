#pragma once
// Dragging an object with the finger: UIDragObject sits on an object that receives the touch
// and moves a target object (by default its own) by the drag, in world units (the toolkit
// camera's: half the screen height is one unit, UICamera::ScreenToWorld), kept inside a panel's
// region when one is given.
//
//   target         the moved object (none: the component's own object)
//   panelRegion    the panel whose world corners bound the movement (may be none: no bound)
//   contentRect    the widget whose corners are the dragged content's extent (none: the
//                  target's own widget, or a point at the target's position)
//   dragEffect     None: the target stops where the finger leaves it; Momentum: it glides on
//                  with the last drag speed, slowing by momentumDamping each frame;
//                  MomentumAndSpring: as Momentum, and then springs back inside the region
//
// Press and drag handling (OnPress, OnDrag) are virtual so that a subclass can add to them;
// the toolkit camera's events reach them through IUIEventReceiver. Main thread only.

#include <memory>
#include <string>

#include <nlohmann/json_fwd.hpp>

#include "engine/Component.h"
#include "engine/Math.h"
#include "engine/Template.h"
#include "uikit/Controls.h"

namespace uikit {

class UIPanel;
class UIWidget;

class UIDragObject : public engine::GameBehaviour, public IUIEventReceiver, public engine::ReferenceHolder {
public:
    enum class DragEffect { None = 0, Momentum = 1, MomentumAndSpring = 2 };

    UIDragObject() = default;
    UIDragObject(const UIDragObject& other);
    std::string TypeName() const override { return "UIDragObject"; }
    std::shared_ptr<engine::Component> Clone() const override { return engine::CloneOf(*this); }
    // {"target": {"$ref": "a/b"}, "panelRegion": {"$ref": "", "component": "UIPanel"},
    //  "contentRect": {"$ref": "a", "component": "UISprite"}, "dragEffect": 2, "momentumDamping": 0.9}
    void Deserialize(const nlohmann::json& fields, engine::TemplateContext& context) override;
    void RemapReferences(const engine::InstanceMap& map) override;

    // The moved object while it lives (the own object when none is set).
    engine::GameObject* target() const;
    void set_target(engine::GameObject* target);
    UIPanel* panelRegion() const;
    void set_panelRegion(UIPanel* panel);
    UIWidget* contentRect() const;
    void set_contentRect(UIWidget* widget);

    DragEffect dragEffect = DragEffect::MomentumAndSpring;
    // Share of the momentum kept from one frame to the next (0..1).
    float momentumDamping = 0.9f;
    // Scales the drag along each axis ((1, 1, 0): in the plane).
    engine::Vector3 dragMovement{1.0f, 1.0f, 0.0f};

    bool isDragging() const { return pressed_; }
    engine::Vector3 momentum() const { return momentum_; }

    // A press stops any glide; the release lets it start.
    virtual void OnPress(bool pressed);
    // Moves the target by the screen delta (pixels), bounded by the panel region.
    virtual void OnDrag(engine::Vector2 delta);

    void OnUIPress(bool isPressed) override { OnPress(isPressed); }
    void OnUIDrag(engine::Vector2 delta) override { OnDrag(delta); }

protected:
    // The world offset that brings the content back inside the panel region (0 when inside or
    // without a region).
    engine::Vector3 ConstrainOffset() const;

private:
    void Update() override;
    void MoveBy(engine::Vector3 world);

    engine::GameObject* target_ = nullptr;
    std::weak_ptr<engine::Object> targetRef_;
    UIPanel* panel_ = nullptr;
    std::weak_ptr<engine::Object> panelRef_;
    UIWidget* content_ = nullptr;
    std::weak_ptr<engine::Object> contentRef_;
    bool pressed_ = false;
    engine::Vector3 momentum_{};
};

}  // namespace uikit
