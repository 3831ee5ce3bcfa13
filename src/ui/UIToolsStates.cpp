// UITools: colour states of subtrees, transforms and animator parameters.

#include <algorithm>
#include <stdexcept>
#include <typeinfo>

#include "engine/Animator.h"
#include "ui/TweenUtil.h"
#include "ui/UITools.h"
#include "uikit/Controls.h"
#include "uikit/Widgets.h"

namespace {

using engine::Color;
using engine::GameObject;

// Recolours widget subtrees, sets transforms and drives animator parameters, with every call first
// passing its object through this check, which throws with the caller's name if the object is
// absent. The grey, dark and normal states walk the subtree with ForWidgets and treat labels apart
// from other widgets. No earlier colours are stored, so a state is undone by arithmetic or by
// fixed values, and calls must be paired.
GameObject& Need(GameObject* go, const char* function) {
    if (!engine::Object::IsAlive(go)) throw std::invalid_argument(std::string("UITools.") + function + ": the object is absent");
    return *go;
}

// Calls label(l) for every widget of the exact label type and other(w) for every other widget
// of the subtree, inactive objects included.
template <class L, class O>
void ForWidgets(GameObject& root, L&& label, O&& other) {
    for (const auto& w : root.GetComponentsInChildren<uikit::UIWidget>(true)) {
        uikit::UIWidget& widget = *w;
        // The exact type is compared, so a class derived from UILabel goes to other.
        if (typeid(widget) == typeid(uikit::UILabel)) {
            label(static_cast<uikit::UILabel&>(widget));
        } else {
            other(widget);
        }
    }
}

// Alpha is left alone, so fading is independent of darkening.
Color Scaled(Color c, float f) { return {c.r * f, c.g * f, c.b * f, c.a}; }
// Inverse of Scaled with 0.6: 0.5 darkens to 0.3, and 0.3 / 0.6 gives 0.5 again. On a colour that
// was not darkened, 0.9 would become 1.5 and is capped at 1.
Color Restored(Color c) {
    return {std::min(c.r / 0.6f, 1.0f), std::min(c.g / 0.6f, 1.0f), std::min(c.b / 0.6f, 1.0f), c.a};
}

// Need runs first, so go can be dereferenced for the name in the message below.
engine::Animator& AnimatorOf(GameObject* go, const char* function) {
    auto a = Need(go, function).GetComponent<engine::Animator>();
    if (!a) throw std::invalid_argument(std::string("UITools.") + function + ": \"" + go->name() + "\" has no Animator");
    return *a;
}

}  // namespace

// ---- colour states ----

void UITools::SetRootGrey(GameObject* go) {
    // Labels turn to their weighted brightness, so pure red becomes 0.299 in all three channels.
    // Other widgets get one fixed colour, and their previous colour is lost except for alpha.
    ForWidgets(
        Need(go, "SetRootGrey"),
        [](uikit::UILabel& l) {
            l.effectStyle = uikit::UILabel::Effect::None;
            l.applyGradient = false;
            const Color c = l.color();
            const float grey = 0.299f * c.r + 0.587f * c.g + 0.114f * c.b;
            l.set_color({grey, grey, grey, c.a});
        },
        [](uikit::UIWidget& w) { w.set_color({0.0f, 0.0f, 1.0f, w.color().a}); });
}

void UITools::SetRootNorFromGrey(GameObject* go) {
    // Labels keep their grey, effect and gradient settings; other widgets become white whatever
    // they were before SetRootGrey.
    ForWidgets(
        Need(go, "SetRootNorFromGrey"), [](uikit::UILabel&) {},
        [](uikit::UIWidget& w) { w.set_color({1.0f, 1.0f, 1.0f, w.color().a}); });
}

void UITools::SetRootDark(GameObject* go) {
    ForWidgets(
        Need(go, "SetRootDark"),
        [](uikit::UILabel& l) {
            // Only the alpha is cleared, so the effect's own colour survives for SetRootNormal.
            l.effectColor.a = 0.0f;
            l.applyGradient = false;
            // Darkening accumulates: two calls scale by 0.36, and one SetRootNormal then brings
            // back only 0.6 of the original.
            l.set_color(Scaled(l.color(), 0.6f));
        },
        [](uikit::UIWidget& w) { w.set_color(Scaled(w.color(), 0.6f)); });
}

void UITools::SetRootNormal(GameObject* go) {
    ForWidgets(
        Need(go, "SetRootNormal"),
        [](uikit::UILabel& l) {
            // Effect alpha and gradient are switched on for every label, whatever it had before
            // SetRootDark.
            l.effectColor.a = 1.0f;
            l.applyGradient = true;
            l.set_color(Restored(l.color()));
        },
        [](uikit::UIWidget& w) { w.set_color(Restored(w.color())); });
}

void UITools::SetRootNorFixed(GameObject* go) {
    // Starts a tween on this one object instead of walking the subtree. The target is absolute,
    // alpha included, so repeated calls do not accumulate.
    uikit::TweenColor::Begin(Need(go, "SetRootNorFixed"), 1.0f, {1.0f, 1.0f, 1.0f, 1.0f});
}

void UITools::SetRootDarkFixed(GameObject* go) {
    uikit::TweenColor::Begin(Need(go, "SetRootDarkFixed"), 1.0f, {0.6f, 0.6f, 0.6f, 1.0f});
}

// ---- transforms ----

void UITools::SetPosition2(GameObject* go, float x, float y) { Need(go, "SetPosition2").SetPosition({x, y, 0.0f}); }
void UITools::SetPosition(GameObject* go, float x, float y, float z) { Need(go, "SetPosition").SetPosition({x, y, z}); }
void UITools::SetPositionByObject(GameObject* go, GameObject* other) {
    // The source is checked and copied before the target is touched, so an absent source leaves
    // the target unchanged.
    const engine::Vector3 p = Need(other, "SetPositionByObject").position();
    Need(go, "SetPositionByObject").SetPosition(p);
}
// The two-value form resets z to 0 rather than keeping it.
void UITools::SetLocalPosition2(GameObject* go, float x, float y) { Need(go, "SetLocalPosition2").localPosition = {x, y, 0.0f}; }
void UITools::SetLocalPosition(GameObject* go, float x, float y, float z) {
    Need(go, "SetLocalPosition").localPosition = {x, y, z};
}
void UITools::SetLocalPositionByObject(GameObject* go, GameObject* other) {
    const engine::Vector3 p = Need(other, "SetLocalPositionByObject").localPosition;
    Need(go, "SetLocalPositionByObject").localPosition = p;
}
// Here z becomes 1, the neutral scale, not 0 as for positions.
void UITools::SetScale2(GameObject* go, float x, float y) { Need(go, "SetScale2").localScale = {x, y, 1.0f}; }
void UITools::SetScale(GameObject* go, float x, float y, float z) { Need(go, "SetScale").localScale = {x, y, z}; }
void UITools::SetScaleByObject(GameObject* go, GameObject* other) {
    const engine::Vector3 s = Need(other, "SetScaleByObject").localScale;
    Need(go, "SetScaleByObject").localScale = s;
}
void UITools::SetRotation3(GameObject* go, float x, float y, float z) {
    // Takes angles in degrees and converts them, whereas SetRotation passes its four components on
    // as given. Both set the local rotation.
    Need(go, "SetRotation3").SetLocalRotation(TweenUtil::EulerDegrees({x, y, z}));
}
void UITools::SetRotation(GameObject* go, float x, float y, float z, float w) {
    Need(go, "SetRotation").SetLocalRotation({x, y, z, w});
}

// ---- animator parameters ----

void UITools::ModifyAnimatorParam(GameObject* go, const std::string& name, bool value) {
    // The bool and float versions are overloads chosen by argument type; integers have a
    // separately named function.
    AnimatorOf(go, "ModifyAnimatorParam").SetBool(name, value);
}
void UITools::ModifyAnimatorParam(GameObject* go, const std::string& name, float value) {
    AnimatorOf(go, "ModifyAnimatorParam").SetFloat(name, value);
}
void UITools::ModifyAnimatorParamInt(GameObject* go, const std::string& name, std::int32_t value) {
    AnimatorOf(go, "ModifyAnimatorParamInt").SetInteger(name, value);
}
void UITools::AnimatorTrigger(GameObject* go, const std::string& name) {
    AnimatorOf(go, "AnimatorTrigger").SetTrigger(name);
}
