/*
 * Lets a dragged UI object glide to an edge of its panel when it is let go. A release runs the
 * base class's handling, stops the glide remembered in tween_, and then SnapNow asks SnapPosition
 * for the end point and starts a world-space tween towards it. SnapPosition only computes, so
 * calling it moves nothing. Children that receive input themselves pass it to the same dragger
 * methods through AtomicDraggerSubObject.
 */
#include "widgets/AtomicObjectDragger.h"

#include <cmath>
#include <limits>

#include <nlohmann/json.hpp>

#include "engine/Debug.h"
#include "engine/GameObject.h"

// ---- AtomicObjectDragger ----

AtomicObjectDragger::AtomicObjectDragger(const AtomicObjectDragger& other)
    : uikit::UIDragObject(other),
      EdgeSnapping(other.EdgeSnapping),
      duration(other.duration),
      SizeWidget(other.SizeWidget),
      allowTop(other.allowTop),
      allowBottom(other.allowBottom),
      allowLeft(other.allowLeft),
      allowRight(other.allowRight) {}

void AtomicObjectDragger::Deserialize(const nlohmann::json& fields, engine::TemplateContext& context) {
    uikit::UIDragObject::Deserialize(fields, context);
    context.Read(fields, "EdgeSnapping", EdgeSnapping);
    context.Read(fields, "duration", duration);
    // The reference is resolved only when the key is present, so a template without it leaves
    // SizeWidget as it was.
    if (auto it = fields.find("SizeWidget"); it != fields.end()) SizeWidget = context.ResolveComponent<uikit::UIWidget>(*it);
    context.Read(fields, "allowTop", allowTop);
    context.Read(fields, "allowBottom", allowBottom);
    context.Read(fields, "allowLeft", allowLeft);
    context.Read(fields, "allowRight", allowRight);
}

void AtomicObjectDragger::RemapReferences(const engine::InstanceMap& map) {
    uikit::UIDragObject::RemapReferences(map);
    SizeWidget.Remap(map);
}

void AtomicObjectDragger::Awake() { dragEffect = DragEffect::None; }

void AtomicObjectDragger::OnPress(bool pressed) {
    uikit::UIDragObject::OnPress(pressed);
    if (pressed) return;
    // Comes before the EdgeSnapping test, so an earlier glide is stopped even when snapping has
    // since been switched off.
    if (uikit::TweenPosition* t = tween_.get()) t->set_enabled(false);
    if (EdgeSnapping) SnapNow();
}

void AtomicObjectDragger::OnSubObjDrag(engine::Vector2 delta) { uikit::UIDragObject::OnDrag(delta); }

engine::Vector2 AtomicObjectDragger::SnapPosition() const {
    engine::GameObject* t = target();
    uikit::UIPanel* panel = panelRegion();
    if (t == nullptr) return {};
    const engine::Vector3 p3 = t->position();
    float px = p3.x;
    float py = p3.y;
    if (panel == nullptr) return {px, py};

    // Corners 0 and 2 are opposite (bottom-left and top-right), so two points give all four edges.
    // This holds for a panel that is not rotated in world space.
    const auto region = panel->worldCorners();
    const float left = region[0].x;
    const float bottom = region[0].y;
    const float right = region[2].x;
    const float top = region[2].y;

    // Corners: bottom-left, top-left, top-right, bottom-right; a point without any widget.
    std::array<engine::Vector3, 4> corners{p3, p3, p3, p3};
    // Without either widget the corners stay at the target's own position, every extent below is
    // 0, and the limits are the panel edges themselves.
    if (uikit::UIWidget* size = SizeWidget.get()) {
        corners = size->worldCorners();
    } else if (uikit::UIWidget* content = contentRect()) {
        corners = content->worldCorners();
    }

    constexpr float kInf = std::numeric_limits<float>::infinity();
    const float dTop = allowTop ? std::fabs(py - top) : kInf;
    const float dBottom = allowBottom ? std::fabs(py - bottom) : kInf;
    const float dLeft = allowLeft ? std::fabs(px - left) : kInf;
    const float dRight = allowRight ? std::fabs(px - right) : kInf;

    // Each side is measured from the target's position, not taken as half the size, so an
    // off-centre pivot works. With panel edges at -300 and 300, px 100 and the object reaching
    // from 80 to 140, leftLimit is -300 + 20 = -280 and rightLimit is 300 - 40 = 260.
    const float leftLimit = left + std::fabs(corners[0].x - px);
    const float rightLimit = right - std::fabs(corners[2].x - px);
    const float bottomLimit = bottom + std::fabs(corners[3].y - py);
    const float topLimit = top - std::fabs(corners[1].y - py);

    // Only one axis is changed here. In a panel from -300 to 300 across and -500 to 500 up, the
    // point (100, 420) is 80 from the top, 920 from the bottom, 400 from the left and 200 from the
    // right, so py becomes topLimit and px stays 100.
    if (dTop < std::min({dBottom, dLeft, dRight})) {
        py = topLimit;
    } else if (dBottom < std::min(dLeft, dRight)) {
        py = bottomLimit;
    } else if (dRight < dLeft) {
        px = rightLimit;
    } else {
        px = leftLimit;
    }

    // Needed for the axis the snap left alone, which may still stand outside. When the object is
    // wider than the panel the two limits cross, and a position between them goes to leftLimit
    // because that test comes first.
    if (px < leftLimit) {
        px = leftLimit;
    } else if (px > rightLimit) {
        px = rightLimit;
    }
    if (py < bottomLimit) {
        py = bottomLimit;
    } else if (py > topLimit) {
        py = topLimit;
    }
    return {px, py};
}

void AtomicObjectDragger::SnapNow() {
    if (!EdgeSnapping) return;
    const engine::Vector2 p = SnapPosition();
    engine::GameObject* go = gameObject();
    // One tween component is reused for all snaps, so repeated releases do not pile up tweens that
    // pull the object to different places.
    std::shared_ptr<uikit::TweenPosition> tw = go->GetComponent<uikit::TweenPosition>();
    if (!tw) tw = go->AddComponent<uikit::TweenPosition>();
    tw->worldSpace = true;
    tw->from = go->position();
    tw->to = {p.x, p.y, 0.0f};
    tw->duration = duration;
    tw->delay = 0.0f;
    // A reused tween may still stand at the end of the last glide; rewinding it before playing
    // makes the new glide start at the new `from`.
    tw->ResetToBeginning();
    tw->PlayForward();
    tween_ = tw.get();
}

// ---- AtomicDraggerSubObject ----

void AtomicDraggerSubObject::Deserialize(const nlohmann::json& fields, engine::TemplateContext& context) {
    if (auto it = fields.find("targetDragger"); it != fields.end()) {
        targetDragger = context.ResolveComponent<AtomicObjectDragger>(*it);
    }
}

void AtomicDraggerSubObject::Awake() {
    if (targetDragger) return;
    targetDragger = gameObject()->GetComponentInParent<AtomicObjectDragger>().get();
    if (!targetDragger) engine::Debug::LogError("AtomicDraggerSubObject: Target AtomicObjectDragger not found.");
}

void AtomicDraggerSubObject::OnUIPress(bool isPressed) {
    // Runs the dragger's whole OnPress, so letting go of a child also stops the old glide and
    // starts the snap.
    if (AtomicObjectDragger* d = targetDragger.get()) d->OnPress(isPressed);
}

void AtomicDraggerSubObject::OnUIDrag(engine::Vector2 delta) {
    if (AtomicObjectDragger* d = targetDragger.get()) d->OnSubObjDrag(delta);
}
