#pragma once
// The static settings of the ball-drop physics, made once on first use in this order:
// the ball group, the ball-to-ball pair, the gravity scale 20, the earth gravity
// (0, -9.81, 0) (the -9.81 by the direct float rule: raw -42133630976), the impulse factor 100,
// the bounciness velocity threshold 0, the step length 0.016 (from the decimal, raw 68719476),
// the engine's step interval for the game 0.02 s and the upper clamp 1000 of masses and
// gravity scales. Nothing changes afterwards.

#include <memory>

#include "physics/Entity.h"
#include "physics/Math.h"

class PhysicsOptions {
public:
    PhysicsOptions() = delete;

    enum class CollisionGroupType : int { Empty = 0, VuzirBallGroup = 1 };

    static const std::shared_ptr<physics::CollisionGroup>& VuzirBallGroup();
    static const physics::CollisionGroupPair& vuzirBall_vuzirBall();
    static float GravityScale();
    // The unscaled earth gravity.
    static physics::Vector3 GravityV3();
    static int ImpluseTimeFactor();
    static physics::Fixed BouncinessVelocityThreshold();
    static physics::Fixed TimeStepDuration();
    static float FixedUpdateDuration();
    static int maxCalNum();

    // VuzirBallGroup gives the ball group (the same object every time); Empty and any other
    // value give none.
    static std::shared_ptr<physics::CollisionGroup> GetCollisionGroupByType(CollisionGroupType type);
};
