#pragma once
// A floating UI object (a floating button, say) that the user drags anywhere inside a panel and
// that, when the finger lifts, glides to the nearest allowed edge of the panel with the whole
// object kept inside.
//
// AtomicObjectDragger extends the toolkit's drag object (target, panel region, content
// rectangle): on creation it switches the drag effect off, so the object stops where the
// finger leaves it; on release (after the drag object's own press handling) it switches a
// running glide off and, with EdgeSnapping, snaps (SnapNow: a toolkit position tween of its own
// object to the snap position in world space over `duration`).
//
// Snap position (world space), with a panel region and a target (else the target's position):
// the edges of the panel's world corners; the object's extent from SizeWidget, else the content
// rectangle; the distance of the target's position to each allowed edge (infinite for an edge
// not allowed); top when strictly nearer than bottom, left and right, else bottom when strictly
// nearer than left and right, else right when strictly nearer than left, else left (so every
// tie and "no edge allowed" end on a side, left first). The chosen edge puts the object's
// matching side on it; the result is then clamped so the object stays inside.
//
// AtomicDraggerSubObject sits on children with colliders of their own and forwards their
// presses and drags to the dragger above them (found on creation when not set; without one it
// logs "AtomicDraggerSubObject: Target AtomicObjectDragger not found." and ignores everything).
// Main thread only.

#include <memory>
#include <string>

#include <nlohmann/json_fwd.hpp>

#include "engine/Component.h"
#include "engine/Math.h"
#include "engine/Template.h"
#include "uikit/Controls.h"
#include "uikit/DragObject.h"
#include "uikit/Widgets.h"
#include "widgets/SceneRef.h"

class AtomicObjectDragger : public uikit::UIDragObject {
public:
    AtomicObjectDragger() = default;
    AtomicObjectDragger(const AtomicObjectDragger& other);
    std::string TypeName() const override { return "AtomicObjectDragger"; }
    std::shared_ptr<engine::Component> Clone() const override { return engine::CloneOf(*this); }
    // The drag object's fields and {"EdgeSnapping": true, "duration": 0.2, "SizeWidget": ref,
    //  "allowTop": true, "allowBottom": true, "allowLeft": true, "allowRight": true}
    void Deserialize(const nlohmann::json& fields, engine::TemplateContext& context) override;
    void RemapReferences(const engine::InstanceMap& map) override;

    bool EdgeSnapping = true;
    float duration = 0.2f;
    SceneRef<uikit::UIWidget> SizeWidget;
    bool allowTop = true;
    bool allowBottom = true;
    bool allowLeft = true;
    bool allowRight = true;

    // Snaps now (nothing when EdgeSnapping is off).
    void SnapNow();
    // Feeds a drag delta (screen pixels) to the drag handling.
    void OnSubObjDrag(engine::Vector2 delta);
    // Where a snap would take the object now (world space, z 0).
    engine::Vector2 SnapPosition() const;
    // The running snap glide (nullptr before the first).
    uikit::TweenPosition* tween() const { return tween_.get(); }

    void OnPress(bool pressed) override;

protected:
    void Awake() override;

private:
    SceneRef<uikit::TweenPosition> tween_;
};

class AtomicDraggerSubObject : public engine::GameBehaviour, public uikit::IUIEventReceiver, public engine::ReferenceHolder {
public:
    AtomicDraggerSubObject() = default;
    AtomicDraggerSubObject(const AtomicDraggerSubObject&) = default;
    std::string TypeName() const override { return "AtomicDraggerSubObject"; }
    std::shared_ptr<engine::Component> Clone() const override { return engine::CloneOf(*this); }
    // {"targetDragger": {"$ref": "..", "component": "AtomicObjectDragger"}}
    void Deserialize(const nlohmann::json& fields, engine::TemplateContext& context) override;
    void RemapReferences(const engine::InstanceMap& map) override { targetDragger.Remap(map); }

    SceneRef<AtomicObjectDragger> targetDragger;

    void OnUIPress(bool isPressed) override;
    void OnUIDrag(engine::Vector2 delta) override;

protected:
    void Awake() override;
};
