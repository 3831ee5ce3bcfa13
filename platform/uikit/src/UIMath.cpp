/*
 * Holds the arithmetic that widgets and layout share: pivots, rounding, spring smoothing, angle
 * wrapping and the bounds of a widget tree. Most functions are pure and guard against odd input
 * themselves. The bounds calculation is the larger part: it walks the objects below a content
 * root, brings each widget's four corners into the space of a reference object and grows one box
 * around them. It uses plain offsets and scales where no rotation lies between the two, and world
 * corners otherwise.
 */
#include "uikit/UIMath.h"

#include <algorithm>
#include <array>
#include <limits>

#include "engine/GameObject.h"
#include "engine/Math.h"
#include "uikit/Widgets.h"

namespace uikit {

// Only ever grows the box, so the first point must be assigned to min and max directly; otherwise
// the initial values would count as a point.
void Bounds::Encapsulate(engine::Vector3 p) {
    min = {std::min(min.x, p.x), std::min(min.y, p.y), std::min(min.z, p.z)};
    max = {std::max(max.x, p.x), std::max(max.y, p.y), std::max(max.z, p.z)};
}

// Pivots are numbered row by row from the top left, three to a row. Value 5 gives column 2 and row
// 1, hence (1, 0.5); value 0 gives (0, 1), since y is measured from the bottom.
engine::Vector2 UIMath::GetPivotOffset(Pivot pivot) {
    const int p = static_cast<int>(pivot);
    const int column = p % 3;
    const int row = p / 3;
    return {static_cast<float>(column) * 0.5f, 1.0f - static_cast<float>(row) * 0.5f};
}

int UIMath::RoundToInt(float value) {
    // NaN and infinities have no integer value, so they become 0. Halves go to the even neighbour:
    // 2.5 gives 2 and 3.5 gives 4.
    if (!std::isfinite(value)) return 0;
    return engine::RoundHalfEvenToInt(value);
}

float UIMath::RoundHundredths(float value) {
    const double scaled = static_cast<double>(value) * 100.0;
    return static_cast<float>(std::round(scaled) / 100.0);
}

// Closed form of a spring that covers a fixed share of the remaining distance every millisecond.
// Strength 10 over 0.016 s is 16 steps of 0.01, so the result is 1 - 0.99^16, about 0.149.
float UIMath::SpringFactor(float strength, float deltaTime) {
    // The negated comparisons also reject NaN, which would pass a plain test for <= 0.
    if (!(deltaTime > 0.0f) || !(strength > 0.0f)) return 0.0f;
    deltaTime = std::min(deltaTime, 1.0f);
    const int ms = std::max(1, static_cast<int>(std::lround(deltaTime * 1000.0f)));
    const double perStep = std::min(1.0, static_cast<double>(strength) * 0.001);
    return static_cast<float>(1.0 - std::pow(1.0 - perStep, ms));
}

engine::Vector3 UIMath::SpringLerp(engine::Vector3 from, engine::Vector3 to, float strength, float deltaTime) {
    return engine::Vector3::Lerp(from, to, SpringFactor(strength, deltaTime));
}

namespace {

// Widgets on `go` and below, walked without collecting them.
template <class F>
void ForEachWidget(const engine::GameObject& go, bool considerInactive, F&& f) {
    // An inactive object ends the walk for its whole subtree.
    if (!considerInactive && !go.activeInHierarchy()) return;
    for (const auto& c : go.components()) {
        if (auto* w = dynamic_cast<UIWidget*>(c.get()); w != nullptr && !w->IsDestroyed()) f(*w);
    }
    for (const auto& child : go.children()) ForEachWidget(*child, considerInactive, f);
}

// Where `go`'s local space sits in `ancestor`'s when no object between them is rotated: a point
// p maps to offset + scale * p. False when `ancestor` is not above `go` or something turns.
bool UnrotatedPath(const engine::GameObject& ancestor, const engine::GameObject& go, engine::Vector3& offset,
                   engine::Vector3& scale) {
    offset = {};
    scale = engine::Vector3::one();
    for (const engine::GameObject* o = &go; o != &ancestor; o = o->parent()) {
        if (o == nullptr || !(o->localEulerAngles == engine::Vector3{})) return false;
        // Works upwards from the object. A child at x = 5 under a parent at x = 10 with scale 2
        // gives offset 10 + 2 * 5 = 20 and scale 2, so local x = 3 lands at 26.
        offset = o->localPosition + engine::Vector3::Scale(o->localScale, offset);
        scale = engine::Vector3::Scale(o->localScale, scale);
    }
    return true;
}

}  // namespace

Bounds UIMath::CalculateRelativeWidgetBounds(const engine::GameObject& relativeTo, const engine::GameObject& content,
                                             bool considerInactive, bool* found) {
    Bounds b;
    bool any = false;
    ForEachWidget(content, considerInactive, [&](const UIWidget& w) {
        if (w.excludeFromBounds) return;
        if (!considerInactive && !w.enabled()) return;
        std::array<engine::Vector3, 4> corners;
        engine::Vector3 offset;
        engine::Vector3 scale;
        if (UnrotatedPath(relativeTo, *w.gameObject(), offset, scale)) {
            // The common case (no rotation below relativeTo) without world transforms.
            const float hw = static_cast<float>(w.width()) / 2.0f;
            const float hh = static_cast<float>(w.height()) / 2.0f;
            corners = {offset + engine::Vector3::Scale(scale, {-hw, -hh, 0.0f}),
                       offset + engine::Vector3::Scale(scale, {-hw, hh, 0.0f}),
                       offset + engine::Vector3::Scale(scale, {hw, hh, 0.0f}),
                       offset + engine::Vector3::Scale(scale, {hw, -hh, 0.0f})};
        } else {
            corners = w.worldCorners();
            for (auto& c : corners) c = relativeTo.InverseTransformPoint(c);
        }
        for (const engine::Vector3& p : corners) {
            if (!any) {
                b.min = b.max = p;
                any = true;
            } else {
                b.Encapsulate(p);
            }
        }
    });
    // Without any counted widget the box collapses to the content's position, which looks like a
    // real zero-size box; found tells the two apart.
    if (!any) b.min = b.max = relativeTo.InverseTransformPoint(content.position());
    if (found != nullptr) *found = any;
    return b;
}

// Gives the equivalent angle from -180 to 180, both ends included: 270 becomes -90, and 540
// becomes 180. Non-finite input comes back unchanged.
float UIMath::WrapAngle(float degrees) {
    if (!std::isfinite(degrees)) return degrees;
    degrees = std::fmod(degrees, 360.0f);
    if (degrees > 180.0f) return degrees - 360.0f;
    if (degrees < -180.0f) return degrees + 360.0f;
    return degrees;
}

}  // namespace uikit
