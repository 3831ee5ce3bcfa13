#include "uikit/UIMath.h"

#include <algorithm>
#include <limits>

#include "engine/GameObject.h"
#include "uikit/Widgets.h"

namespace uikit {

void Bounds::Encapsulate(engine::Vector3 p) {
    min = {std::min(min.x, p.x), std::min(min.y, p.y), std::min(min.z, p.z)};
    max = {std::max(max.x, p.x), std::max(max.y, p.y), std::max(max.z, p.z)};
}

engine::Vector2 UIMath::GetPivotOffset(Pivot pivot) {
    const int p = static_cast<int>(pivot);
    const int column = p % 3;
    const int row = p / 3;
    return {static_cast<float>(column) * 0.5f, 1.0f - static_cast<float>(row) * 0.5f};
}

int UIMath::RoundToInt(float value) {
    if (!std::isfinite(value)) return 0;
    const float r = std::nearbyint(value);  // the default rounding mode: halves to even
    if (r >= static_cast<float>(std::numeric_limits<int>::max())) return std::numeric_limits<int>::max();
    if (r <= static_cast<float>(std::numeric_limits<int>::min())) return std::numeric_limits<int>::min();
    return static_cast<int>(r);
}

float UIMath::RoundHundredths(float value) {
    const double scaled = static_cast<double>(value) * 100.0;
    return static_cast<float>(std::round(scaled) / 100.0);
}

float UIMath::SpringFactor(float strength, float deltaTime) {
    if (!(deltaTime > 0.0f) || !(strength > 0.0f)) return 0.0f;
    deltaTime = std::min(deltaTime, 1.0f);
    const int ms = std::max(1, static_cast<int>(std::lround(deltaTime * 1000.0f)));
    const double perStep = std::min(1.0, static_cast<double>(strength) * 0.001);
    return static_cast<float>(1.0 - std::pow(1.0 - perStep, ms));
}

engine::Vector3 UIMath::SpringLerp(engine::Vector3 from, engine::Vector3 to, float strength, float deltaTime) {
    return engine::Vector3::Lerp(from, to, SpringFactor(strength, deltaTime));
}

Bounds UIMath::CalculateRelativeWidgetBounds(const engine::GameObject& relativeTo, const engine::GameObject& content,
                                             bool considerInactive) {
    Bounds b;
    bool any = false;
    for (const auto& w : content.GetComponentsInChildren<UIWidget>(considerInactive)) {
        if (w->excludeFromBounds) continue;
        if (!considerInactive && !w->enabled()) continue;
        for (const engine::Vector3& corner : w->worldCorners()) {
            const engine::Vector3 p = relativeTo.InverseTransformPoint(corner);
            if (!any) {
                b.min = b.max = p;
                any = true;
            } else {
                b.Encapsulate(p);
            }
        }
    }
    if (!any) b.min = b.max = relativeTo.InverseTransformPoint(content.position());
    return b;
}

}  // namespace uikit
