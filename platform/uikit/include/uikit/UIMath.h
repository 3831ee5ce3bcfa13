#pragma once
// Measuring helpers of the widget toolkit: an axis-aligned box, the bounds of the widgets below
// an object measured in another object's space, pivots as fractions, the rounding the toolkit
// uses, and its frame-rate independent spring interpolation. Main thread only.

#include <cmath>

#include "engine/Math.h"

namespace engine {
class GameObject;
}

namespace uikit {

// Min and max corners; an empty box has both at the point it was made at.
struct Bounds {
    engine::Vector3 min{};
    engine::Vector3 max{};
    engine::Vector3 center() const { return (min + max) * 0.5f; }
    engine::Vector3 size() const { return max - min; }
    engine::Vector3 extents() const { return size() * 0.5f; }
    void Encapsulate(engine::Vector3 p);
};

// The nine anchor points of a rectangle, in the order the templates number them.
enum class Pivot { TopLeft = 0, Top, TopRight, Left, Center, Right, BottomLeft, Bottom, BottomRight };

class UIMath {
public:
    UIMath() = delete;

    // The pivot as fractions of the width and height: x 0 left, 0.5 centre, 1 right; y 0
    // bottom, 0.5 centre, 1 top.
    static engine::Vector2 GetPivotOffset(Pivot pivot);
    // Rounds to the nearest integer, halves to the even neighbour (2.5 -> 2, 37.5 -> 38).
    static int RoundToInt(float value);
    // Rounds to hundredths, halves away from zero, computed in double precision.
    static float RoundHundredths(float value);
    // An angle in degrees brought into -180 .. 180 (180 stays 180, -180 stays -180).
    static float WrapAngle(float degrees);
    // The share of the way that a spring of this strength covers in deltaTime seconds: the
    // strength applied in steps of one millisecond (at most one second is counted).
    static float SpringFactor(float strength, float deltaTime);
    static engine::Vector3 SpringLerp(engine::Vector3 from, engine::Vector3 to, float strength, float deltaTime);
    // The box of the widgets on `content` and below it (inactive ones too when considerInactive),
    // their world corners taken into `relativeTo`'s local space. Widgets marked excludeFromBounds
    // are left out; with no widget the box is empty at `content`'s position in that space (and
    // *found, when given, says whether there was one).
    static Bounds CalculateRelativeWidgetBounds(const engine::GameObject& relativeTo, const engine::GameObject& content,
                                                bool considerInactive = false, bool* found = nullptr);
};

}  // namespace uikit
