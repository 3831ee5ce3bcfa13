#pragma once
// Contact tests between two bodies. Each gives the contact with its normal pointing from the
// first body toward the second, or nothing when they do not overlap.

#include <optional>

#include "BroadPhase.h"
#include "physics/Entity.h"

namespace physics::collide {

std::optional<Contact> Between(const Entity& a, const Entity& b);
// The tight bounds of a body at a position.
Aabb BoundsAt(const Entity& e, Vector3 position);

}  // namespace physics::collide
