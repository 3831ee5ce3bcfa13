/*
 * CalculatePath turns each interior point into two ratios of the old chord with
 * GetPointAxisFactor, then rebuilds it from the new begin point along the new chord and its
 * normal. Nothing is stored between calls.
 */
#include "widgets/CurveUtility.h"

#include <cmath>

namespace RadavTween {

using engine::Vector3;

// Old points (0, 0), (5, 2), (10, 0) moved to the chord (0, 0) to (20, 0) give the middle one
// factors (-0.2, 0.5), hence the new place (10, 4).
std::vector<Vector3> CurveUtility::CalculatePath(const std::vector<Vector3>& old, Vector3 b, Vector3 e) {
    std::vector<Vector3> result = old;
    if (result.empty()) return result;
    result.front() = b;
    result.back() = e;
    const Vector3 d = e - b;
    const float length = d.magnitude();
    const float lengthXY = std::sqrt(d.x * d.x + d.y * d.y);
    const Vector3 dir = length > 0.00001f ? d / length : Vector3{};
    const Vector3 perp = lengthXY > 0.00001f ? Vector3{d.y, -d.x, 0.0f} / lengthXY : Vector3{};
    // The old ends must come from the argument, since result already holds the new ones.
    const float sign = GetNeedRevertAxisX(b, e, old.front(), old.back()) ? -1.0f : 1.0f;
    for (size_t i = 1; i + 1 < old.size(); ++i) {
        const Vector3 f = GetPointAxisFactor(old, static_cast<int>(i));
        result[i] = b + perp * (sign * length * f.x) + dir * (length * f.y);
    }
    return result;
}

Vector3 CurveUtility::GetPointAxisFactor(const std::vector<Vector3>& old, int idx) {
    if (old.empty() || idx < 0 || idx >= static_cast<int>(old.size())) return {};
    const Vector3 d = old[static_cast<size_t>(idx)] - old.front();
    const Vector3 e = old.back() - old.front();
    const float q = e.x * e.x + e.y * e.y + e.z * e.z;
    // Equal first and last points leave no chord: the factors would divide by zero.
    if (!(q > 0.0f)) return {};
    // Dividing by the squared chord length both normalises the direction and expresses the offset
    // in chord lengths.
    const float across = (d.x * e.y - d.y * e.x) / q;
    const float along = (d.x * e.x + d.y * e.y + d.z * e.z) / q;
    return {across, along, 0.0f};
}

bool CurveUtility::GetNeedRevertAxisX(Vector3 newBegin, Vector3 newEnd, Vector3 oldBegin, Vector3 oldEnd) {
    return GetAxisDirection(newBegin.x, newEnd.x) != GetAxisDirection(oldBegin.x, oldEnd.x);
}

}  // namespace RadavTween
