#pragma once
// Sliders and the rotation tween. Main thread only.
//
// A slider is a progress bar that follows the pointer: its own object is the background (the
// widget on it gives the bar's length), `thumb` an optional handle object. A press on the
// background jumps the value to the pressed point (not for a slider inside a scroll view, which
// jumps only when dragged); drags on the background or the thumb move the value to the pointer.
// Pointer positions are screen pixels measured from the screen's centre, taken as UI units.
//
// Inside a scroll view a drag may belong to the slider or to the list: DragVaild decides once
// per touch, on the first drag with a non-zero delta: a horizontal slider takes drags within
// 45 degrees of the horizontal (a = atan(dy / dx) within +-45), a vertical one drags within 45
// degrees of the vertical (a = atan(dx / dy) within +-45). The answer holds until release,
// which reports the end of the drag and arms the decision again. A zero delta decides nothing
// and is not accepted.

#include <memory>
#include <string>

#include <nlohmann/json_fwd.hpp>

#include "engine/Component.h"
#include "engine/Math.h"
#include "engine/Template.h"
#include "uikit/Controls.h"

namespace uikit {

class UISlider : public UIProgressBar {
public:
    enum class Direction { Horizontal = 0, Vertical = 1 };
    UISlider() = default;
    UISlider(const UISlider& other);
    std::string TypeName() const override { return "UISlider"; }
    std::shared_ptr<engine::Component> Clone() const override { return engine::CloneOf(*this); }
    // {"direction": 0, "thumb": {"$ref": "Thumb"}} plus the progress bar's fields.
    void Deserialize(const nlohmann::json& fields, engine::TemplateContext& context) override;
    void RemapReferences(const engine::InstanceMap& map) override;

    Direction direction = Direction::Horizontal;
    engine::GameObject* thumb() const;
    void set_thumb(engine::GameObject* go);

    bool DragVaild(engine::Vector2 delta);
    bool mFirstDrag = true;
    bool mDragVaild = false;
    // Set at start when a drag forwarder sits on the thumb or on the slider's own object.
    bool isDragSV = false;

    // The value at a screen position (pixels).
    float ValueAt(engine::Vector2 screen) const;

    void OnUIPress(bool isPressed) override;
    void OnUIDrag(engine::Vector2 delta) override;

protected:
    // Finds the drag forwarder and hooks the thumb's presses and drags.
    void Start() override;

private:
    engine::GameObject* thumb_ = nullptr;
    std::weak_ptr<engine::Object> thumbRef_;
    bool pressed_ = false;
};

// Turns its object's local rotation from the Euler angles `from` to `to`: through the angles
// (a spin of -360 turns once round), or, with quaternionLerp, the short way between the two
// rotations (what Begin sets up).
class TweenRotation : public UITweener {
public:
    std::string TypeName() const override { return "TweenRotation"; }
    std::shared_ptr<engine::Component> Clone() const override { return engine::CloneOf(*this); }
    // The tweener's fields plus "from", "to" ([x, y, z] degrees) and "quaternionLerp".
    void Deserialize(const nlohmann::json& fields, engine::TemplateContext& context) override;
    bool quaternionLerp = false;
    engine::Vector3 from{};
    engine::Vector3 to{};
    // The object's local rotation, read and written.
    engine::Quaternion value() const;
    void set_value(engine::Quaternion rotation);
    // The object's TweenRotation (added when missing) from its current local rotation to `rot`,
    // the short way round.
    static std::shared_ptr<TweenRotation> Begin(engine::GameObject& go, float duration, engine::Quaternion rot);

protected:
    void OnUpdate(float factor) override;
};

}  // namespace uikit
