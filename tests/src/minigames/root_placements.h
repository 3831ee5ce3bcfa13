#pragma once
// Toolkit roots the ball-drop board is tested under: the tables' customary root, other screen
// sizes (a 768-pixel-high screen among them) and a root moved off the origin. A body's bits must
// not change between them.

#include <ostream>
#include <vector>

#include "ShotTableRun.h"

namespace shottable {

inline void PrintTo(const RootPlacement& r, std::ostream* out) {
    *out << "scale " << r.scale << " at (" << r.position.x << ", " << r.position.y << ", " << r.position.z << ")";
}

}  // namespace shottable

namespace root_placements {

inline const std::vector<shottable::RootPlacement> kAll = {
    {0.0025f, {}}, {0.002f, {}}, {1.0f, {}}, {2.0f / 768.0f, {}}, {0.0025f, {3.5f, -1.75f, 0.25f}}, {1.0f, {-640.0f, 384.0f, 0.0f}}};

}  // namespace root_placements
