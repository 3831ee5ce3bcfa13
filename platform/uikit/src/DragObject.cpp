/*
 * Moves a target object with pointer drags, lets it glide on after release and keeps it within an
 * optional panel region. OnDrag turns screen deltas into world steps during a press and builds
 * momentum, which Update spends once the press has ended. Drags and glides both go through MoveBy,
 * which corrects the position with ConstrainOffset. Target, panel and content are each a raw
 * pointer paired with a weak reference, so a destroyed object is no longer used.
 */
#include "uikit/DragObject.h"

#include <cmath>

#include <nlohmann/json.hpp>

#include "engine/GameObject.h"
#include "engine/Input.h"
#include "engine/Time.h"
#include "uikit/Widgets.h"

namespace uikit {
namespace {

// The raw pointer is handed out only while its weak reference still locks and the object isn't
// marked destroyed. The lock ends on return, so the result keeps nothing alive.
template <class T>
T* LiveOf(T* raw, const std::weak_ptr<engine::Object>& ref) {
    auto o = ref.lock();
    if (!o || o->IsDestroyed()) return nullptr;
    return raw;
}

std::weak_ptr<engine::Object> RefOf(engine::Object* o) {
    return o != nullptr ? o->weak_from_this() : std::weak_ptr<engine::Object>();
}

constexpr float kStopBelow = 0.0001f;

}  // namespace

// pressed_ and momentum_ are not copied, so a copy doesn't take over a drag or glide in progress.
UIDragObject::UIDragObject(const UIDragObject& other)
    : engine::GameBehaviour(other),
      dragEffect(other.dragEffect),
      momentumDamping(other.momentumDamping),
      dragMovement(other.dragMovement),
      target_(other.target_),
      targetRef_(other.targetRef_),
      panel_(other.panel_),
      panelRef_(other.panelRef_),
      content_(other.content_),
      contentRef_(other.contentRef_) {}

void UIDragObject::Deserialize(const nlohmann::json& fields, engine::TemplateContext& context) {
    if (auto it = fields.find("target"); it != fields.end()) set_target(context.ResolveObject(*it));
    if (auto it = fields.find("panelRegion"); it != fields.end()) set_panelRegion(context.ResolveComponent<UIPanel>(*it));
    if (auto it = fields.find("contentRect"); it != fields.end()) set_contentRect(context.ResolveComponent<UIWidget>(*it));
    int effect = static_cast<int>(dragEffect);
    context.Read(fields, "dragEffect", effect);
    if (effect < 0 || effect > 2) context.Fail("dragEffect", "a drag effect is 0, 1 or 2");
    dragEffect = static_cast<DragEffect>(effect);
    context.Read(fields, "momentumDamping", momentumDamping);
}

void UIDragObject::RemapReferences(const engine::InstanceMap& map) {
    // Maps the stored field, not target(), whose fallback would turn an unset target into an
    // explicit one.
    set_target(LiveOf(target_, targetRef_) ? map.Map(target_) : nullptr);
    set_panelRegion(LiveOf(panel_, panelRef_) ? map.Map(panel_) : nullptr);
    set_contentRect(LiveOf(content_, contentRef_) ? map.Map(content_) : nullptr);
}

engine::GameObject* UIDragObject::target() const {
    if (engine::GameObject* t = LiveOf(target_, targetRef_)) return t;
    return gameObject();
}

void UIDragObject::set_target(engine::GameObject* target) {
    target_ = target;
    targetRef_ = RefOf(target);
}

UIPanel* UIDragObject::panelRegion() const { return LiveOf(panel_, panelRef_); }

void UIDragObject::set_panelRegion(UIPanel* panel) {
    panel_ = panel;
    panelRef_ = RefOf(panel);
}

UIWidget* UIDragObject::contentRect() const { return LiveOf(content_, contentRef_); }

void UIDragObject::set_contentRect(UIWidget* widget) {
    content_ = widget;
    contentRef_ = RefOf(widget);
}

void UIDragObject::OnPress(bool pressed) {
    if (!isActiveAndEnabled()) return;
    pressed_ = pressed;
    if (pressed) momentum_ = {};
}

void UIDragObject::OnDrag(engine::Vector2 delta) {
    if (!isActiveAndEnabled() || !pressed_) return;
    const float halfH = static_cast<float>(engine::Screen::height()) / 2.0f;
    if (halfH <= 0.0f) return;
    // Half the screen height counts as one world unit: at a height of 1080, a 54 pixel drag gives
    // 54 / 540 = 0.1, which dragMovement then scales per axis.
    const engine::Vector3 world = engine::Vector3::Scale(engine::Vector3{delta.x / halfH, delta.y / halfH, 0.0f}, dragMovement);
    MoveBy(world);
    // Averages the old momentum with this step: from zero, two steps of 0.2 give 0.1, then 0.15.
    if (dragEffect != DragEffect::None) momentum_ = engine::Vector3::Lerp(momentum_, world, 0.5f);
}

void UIDragObject::MoveBy(engine::Vector3 world) {
    engine::GameObject* t = target();
    if (t == nullptr) return;
    t->SetPosition(t->position() + world);
    if (panelRegion() != nullptr) {
        const engine::Vector3 back = ConstrainOffset();
        if (back.sqrMagnitude() > 0.0f) {
            t->SetPosition(t->position() + back);
            momentum_ = {};
        }
    }
}

engine::Vector3 UIDragObject::ConstrainOffset() const {
    UIPanel* p = panelRegion();
    engine::GameObject* t = target();
    if (p == nullptr || t == nullptr) return {};
    const auto region = p->worldCorners();
    engine::Vector3 lo = t->position();
    engine::Vector3 hi = lo;
    UIWidget* content = contentRect();
    if (content == nullptr) content = t->GetComponent<UIWidget>().get();
    if (content != nullptr) {
        const auto c = content->worldCorners();
        lo = c[0];
        hi = c[2];
    }
    auto axis = [](float min, float max, float regionMin, float regionMax) {
        // With a region of 0 to 10, content at -2 to 3 gets 2 and content at 8 to 12 gets -2.
        // Content 12 wide can't fit, so its min edge is lined up: starting at -1, it gets 1.
        if (max - min > regionMax - regionMin) return regionMin - min;  // larger than the region
        if (min < regionMin) return regionMin - min;
        if (max > regionMax) return regionMax - max;
        return 0.0f;
    };
    return {axis(lo.x, hi.x, region[0].x, region[2].x), axis(lo.y, hi.y, region[0].y, region[2].y), 0.0f};
}

void UIDragObject::Update() {
    if (pressed_ || dragEffect == DragEffect::None) return;
    if (momentum_.sqrMagnitude() > kStopBelow * kStopBelow) {
        MoveBy(momentum_);
        // Applied once per frame: at 0.5, a momentum of 0.08 moves the target by 0.08, 0.04, 0.02
        // and so on. The spring below waits until this has died down.
        momentum_ = momentum_ * momentumDamping;
        return;
    }
    momentum_ = {};
    if (dragEffect == DragEffect::MomentumAndSpring) {
        const engine::Vector3 back = ConstrainOffset();
        if (back.sqrMagnitude() > 0.0f) {
            // A nonzero offset means ConstrainOffset found a target, so t isn't null here.
            engine::GameObject* t = target();
            // Springs a share of the way each frame, the last bit exactly.
            const float share = std::min(1.0f, 13.0f * engine::Time::unscaledDeltaTime());
            // At 0.02 seconds a frame the share is 0.26; the cap at 1 keeps a long frame from
            // overshooting.
            const engine::Vector3 step = back.sqrMagnitude() < kStopBelow * kStopBelow ? back : back * share;
            t->SetPosition(t->position() + step);
        }
    }
}

}  // namespace uikit
