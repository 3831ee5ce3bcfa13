#pragma once
// Re-targeting of authored paths: a path drawn from one start to one end, bent onto another
// start and end so that every interior point keeps its place along the chord and its sideways
// offset, both measured in chord lengths.

#include <vector>

#include "engine/Math.h"

namespace RadavTween {

class CurveUtility {
public:
    // A copy of `oldPathPointsList` with its first point replaced by newBeginPos, its last by
    // newEndPos and every interior point moved by its axis factors onto the new chord; the
    // sideways offsets are mirrored when the new chord runs the other way in x than the old one.
    // A new chord not longer than 0.00001 puts the interior points on the begin point; one whose
    // x-y length is not above 0.00001 keeps only the along-chord part. Fewer than three points
    // have no interior points; an empty list gives an empty list.
    static std::vector<engine::Vector3> CalculatePath(const std::vector<engine::Vector3>& oldPathPointsList,
                                                      engine::Vector3 newBeginPos, engine::Vector3 newEndPos);
    // (across, along, 0) of point idx against the old chord from the first to the last point;
    // (0, 0, 0) when those two coincide (no chord to measure against).
    static engine::Vector3 GetPointAxisFactor(const std::vector<engine::Vector3>& oldPathPointsList, int idx);
    // Whether the test end.x > begin.x answers differently for the new and the old pair.
    static bool GetNeedRevertAxisX(engine::Vector3 newBegin, engine::Vector3 newEnd, engine::Vector3 oldBegin,
                                   engine::Vector3 oldEnd);
    // endPos > beginPos.
    static bool GetAxisDirection(float beginPos, float endPos) { return endPos > beginPos; }
};

}  // namespace RadavTween
