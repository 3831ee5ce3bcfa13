/*
 * Holds the physics settings in one constant struct that Get() builds on the first request and the
 * accessors read. Building on demand lets static initialisers elsewhere ask for a setting without
 * depending on the order in which source files are initialised.
 */
#include "minigames/PhysicsOptions.h"

#include "minigames/ConversionHelper.h"

namespace {

using ConversionHelper::MathConverter;

struct Options {
    std::shared_ptr<physics::CollisionGroup> vuzirBallGroup = std::make_shared<physics::CollisionGroup>();
    // Must stay below vuzirBallGroup: members are initialised in declaration order, and the pair
    // takes that group for both of its sides.
    physics::CollisionGroupPair vuzirBall_vuzirBall{vuzirBallGroup, vuzirBallGroup};
    float gravityScale = 20.0f;
    physics::Vector3 earthGravity{MathConverter::FromInteger(0), MathConverter::FromFloat(-9.81f), MathConverter::FromInteger(0)};
    int impluseTimeFactor = 100;
    physics::Fixed bouncinessVelocityThreshold = MathConverter::FromInteger(0);
    // 0.016 x 2^32 is 68719476.7, and the raw value drops the fraction.
    physics::Fixed timeStepDuration = MathConverter::FromDecimal(ConversionHelper::Decimal::Parse("0.016"));
    float fixedUpdateDuration = 0.02f;
    int maxCalNum = 1000;
};

const Options& Get() {
    static const Options options;
    return options;
}

}  // namespace

const std::shared_ptr<physics::CollisionGroup>& PhysicsOptions::VuzirBallGroup() { return Get().vuzirBallGroup; }
const physics::CollisionGroupPair& PhysicsOptions::vuzirBall_vuzirBall() { return Get().vuzirBall_vuzirBall; }
float PhysicsOptions::GravityScale() { return Get().gravityScale; }
physics::Vector3 PhysicsOptions::GravityV3() { return Get().earthGravity; }
int PhysicsOptions::ImpluseTimeFactor() { return Get().impluseTimeFactor; }
physics::Fixed PhysicsOptions::BouncinessVelocityThreshold() { return Get().bouncinessVelocityThreshold; }
physics::Fixed PhysicsOptions::TimeStepDuration() { return Get().timeStepDuration; }
float PhysicsOptions::FixedUpdateDuration() { return Get().fixedUpdateDuration; }
int PhysicsOptions::maxCalNum() { return Get().maxCalNum; }

std::shared_ptr<physics::CollisionGroup> PhysicsOptions::GetCollisionGroupByType(CollisionGroupType type) {
    // Shares ownership of the one group, so comparing pointers is enough to recognise it.
    if (type == CollisionGroupType::VuzirBallGroup) return Get().vuzirBallGroup;
    return nullptr;
}
