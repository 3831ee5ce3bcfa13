/*
 * Moves a progress bar's value to wherever the user touches it. Events reach UISlider directly
 * from the bar, or through a relay component that Start attaches to a thumb living on another
 * object. A press sets the value at once unless a drag scroll view is present; a drag must first
 * pass a direction test, whose verdict holds until release.
 */
#include "uikit/Slider.h"

#include <algorithm>
#include <cmath>

#include <nlohmann/json.hpp>

#include "engine/GameObject.h"
#include "engine/Input.h"
#include "uikit/Layout.h"
#include "uikit/Widgets.h"

namespace uikit {

namespace {
constexpr float kPi = 3.14159265358979f;
}  // namespace

// Hands the thumb's presses and drags to its slider.
class UISliderThumbRelay : public engine::GameBehaviour, public IUIEventReceiver {
public:
    std::string TypeName() const override { return "UISliderThumbRelay"; }
    std::shared_ptr<engine::Component> Clone() const override { return engine::CloneOf(*this); }
    std::weak_ptr<engine::Object> sliderRef;
    UISlider* Slider() const {
        auto alive = sliderRef.lock();
        // Holding the lock shows that the memory exists, not that the object is still in use, so
        // the destroyed flag is tested as well.
        return alive && !alive->IsDestroyed() ? dynamic_cast<UISlider*>(alive.get()) : nullptr;
    }
    void OnUIPress(bool isPressed) override {
        // Only the release is passed on, so pressing the thumb off its centre does not make the
        // value jump.
        if (UISlider* s = Slider(); s != nullptr && !isPressed) s->OnUIPress(false);
    }
    void OnUIDrag(engine::Vector2 delta) override {
        if (UISlider* s = Slider()) s->OnUIDrag(delta);
    }
};

UISlider::UISlider(const UISlider& other)
    : UIProgressBar(other),
      direction(other.direction),
      thumb_(other.thumb_),
      thumbRef_(other.thumbRef_) {}

void UISlider::Deserialize(const nlohmann::json& fields, engine::TemplateContext& context) {
    UIProgressBar::Deserialize(fields, context);
    int d = static_cast<int>(direction);
    context.Read(fields, "direction", d);
    if (d < 0 || d > 1) context.Fail("direction", "the direction is 0 (horizontal) or 1 (vertical)");
    direction = static_cast<Direction>(d);
    if (auto it = fields.find("thumb"); it != fields.end() && !it->is_null()) {
        set_thumb(context.ResolveObject(*it));
    }
}

void UISlider::RemapReferences(const engine::InstanceMap& map) {
    UIProgressBar::RemapReferences(map);
    if (thumb() != nullptr) set_thumb(map.Map(thumb_));
}

engine::GameObject* UISlider::thumb() const {
    auto alive = thumbRef_.lock();
    return alive && !alive->IsDestroyed() ? thumb_ : nullptr;
}

void UISlider::set_thumb(engine::GameObject* go) {
    thumb_ = go;
    thumbRef_ = go ? go->weak_from_this() : std::weak_ptr<engine::Object>();
}

bool UISlider::DragVaild(engine::Vector2 delta) {
    // The first delta that is not zero decides for the whole gesture.
    if (!mFirstDrag) return mDragVaild;
    if (delta.x == 0.0f && delta.y == 0.0f) return false;
    mFirstDrag = false;
    // For a horizontal slider a delta of (10, 5) gives 0.5, about 27 degrees, and is accepted; (5,
    // 10) gives about 63 degrees and is refused. A zero divisor yields plus or minus 90 degrees,
    // also refused.
    const float ratio = direction == Direction::Horizontal ? delta.y / delta.x : delta.x / delta.y;
    const float a = std::atan(ratio) * 180.0f / kPi;
    mDragVaild = a >= -45.0f && a <= 45.0f;
    return mDragVaild;
}

float UISlider::ValueAt(engine::Vector2 screen) const {
    engine::GameObject* go = gameObject();
    if (go == nullptr) return value();
    auto bar = go->GetComponent<UIWidget>();
    if (!bar) return value();
    const engine::Vector2 centre{static_cast<float>(engine::Screen::width()) / 2.0f,
                                 static_cast<float>(engine::Screen::height()) / 2.0f};
    const engine::Vector3 local = go->InverseTransformPoint({screen.x - centre.x, screen.y - centre.y, 0.0f});
    if (direction == Direction::Horizontal) {
        const float w = static_cast<float>(bar->width());
        // Assumes the bar's origin is in its middle: at width 200, a local x of -100 gives 0 and
        // 50 gives 0.75. The result is not clamped here, and a bar without width keeps its current
        // value.
        return w > 0.0f ? local.x / w + 0.5f : value();
    }
    const float h = static_cast<float>(bar->height());
    return h > 0.0f ? local.y / h + 0.5f : value();
}

void UISlider::Start() {
    engine::GameObject* go = gameObject();
    if (go == nullptr) return;
    engine::GameObject* t = thumb();
    isDragSV = go->GetComponent<UIDragScrollView>() != nullptr || (t != nullptr && t->GetComponent<UIDragScrollView>() != nullptr);
    if (t != nullptr && t != go) {
        auto relay = t->GetComponent<UISliderThumbRelay>();
        // An existing relay is reused, so the thumb does not forward each event twice.
        if (!relay) relay = t->AddComponent<UISliderThumbRelay>();
        relay->sliderRef = weak_from_this();
    }
}

void UISlider::OnUIPress(bool isPressed) {
    if (isPressed) {
        pressed_ = true;
        if (!isDragSV) set_value(ValueAt(UICamera::lastTouchPosition()));
        return;
    }
    pressed_ = false;
    mFirstDrag = true;
    mDragVaild = false;
    onDragFinished();
}

void UISlider::OnUIDrag(engine::Vector2 delta) {
    if (!DragVaild(delta)) return;
    // Uses the absolute touch position instead of adding up deltas, so the thumb cannot drift from
    // the finger.
    set_value(ValueAt(UICamera::lastTouchPosition()));
}

}  // namespace uikit
