// The physics manager: its space after construction, the step-interval swap, the engine's
// physics switches, the ball-to-ball rule and the UI root lookup.

#include "board_support.h"

#include "minigames/ConversionHelper.h"
#include "minigames/PhysicsOptions.h"
#include "uikit/Widgets.h"

namespace {

using board::BoardTest;

// Checks the single PhysicsManager instance: how it sets up and steps its space, swaps the
// engine's fixed interval, turns engine physics on and off, and finds the UI root. The instance
// and the engine's time and physics settings outlive a single test, so a test sets the interval it
// starts from, and the saved interval makes the order of tests matter.
class PhysicsManagerTest : public BoardTest {};

// First in the file: a process that starts here has saved no interval yet.
TEST_F(PhysicsManagerTest, RevertWithoutApplySetsTheDefaultInterval) {
    // A start value other than 0.02 proves that the revert really wrote the default.
    engine::Time::SetFixedDeltaTime(0.05f);
    PhysicsManager::Instance().RevertFixedUpdateDuration();
    EXPECT_EQ(engine::Time::fixedDeltaTime(), 0.02f);
}

// Raw values are 32.32 fixed point: the step is 0.016 x 2^32 cut to 68719476, and gravity is 20
// times -9.81, about -196.2. Two colliders in the ball group skip even the broad phase, while one
// against a collider with no group still collides normally.
TEST_F(PhysicsManagerTest, TheSpaceIsConfiguredOnceFromTheSettings) {
    physics::Space* space = PhysicsManager::Instance().Space();
    ASSERT_NE(space, nullptr);
    EXPECT_EQ(space, PhysicsManager::Instance().Space()) << "never replaced";
    EXPECT_EQ(space->Gravity().X.raw, 0);
    EXPECT_EQ(space->Gravity().Y.raw, -842672619520);
    EXPECT_EQ(space->Gravity().Z.raw, 0);
    EXPECT_EQ(space->TimeStepDuration().raw, 68719476);
    EXPECT_EQ(physics::MaterialManager::BouncinessVelocityThreshold.raw, 0);
    physics::CollisionRules a, b, none;
    a.Group = b.Group = PhysicsOptions::VuzirBallGroup();
    EXPECT_EQ(physics::CollisionRules::RuleBetween(a, b), physics::CollisionRule::NoBroadPhase);
    EXPECT_EQ(physics::CollisionRules::RuleBetween(a, none), physics::CollisionRule::Normal);

    // Update without an argument takes exactly one step. Given twice the step duration it takes
    // two more, hence 3 in total.
    const long long before = space->StepCount();
    PhysicsManager::Instance().Update();
    EXPECT_EQ(space->StepCount(), before + 1);
    PhysicsManager::Instance().Update(PhysicsOptions::TimeStepDuration() * 2);
    EXPECT_EQ(space->StepCount(), before + 3) << "the accumulating update takes whole steps";
    PhysicsManager::Instance().AddEntityToPhyWorld(nullptr);
    PhysicsManager::Instance().RemoveEntityFromPhyWorld(nullptr);
    EXPECT_TRUE(errors.empty());
}

// Apply saves whatever interval is current before setting 0.02. Applied twice, it saves 0.05 and
// then overwrites that with 0.02, so the original is lost; use one apply for each revert.
TEST_F(PhysicsManagerTest, ApplyingTheIntervalTwiceSavesTheSwappedOne) {
    PhysicsManager& m = PhysicsManager::Instance();
    engine::Time::SetFixedDeltaTime(0.05f);
    m.ApplyFixedUpdateDuration();
    EXPECT_EQ(engine::Time::fixedDeltaTime(), 0.02f);
    EXPECT_EQ(m.oriFixedUpdateDuration, 0.05f);
    m.RevertFixedUpdateDuration();
    EXPECT_EQ(engine::Time::fixedDeltaTime(), 0.05f);
    m.ApplyFixedUpdateDuration();
    m.ApplyFixedUpdateDuration();
    m.RevertFixedUpdateDuration();
    EXPECT_EQ(engine::Time::fixedDeltaTime(), 0.02f) << "the second apply saved the swapped 0.02";
}

// Both switches must move together. Ending with them on also leaves engine physics running for
// later tests.
TEST_F(PhysicsManagerTest, TheEnginesPhysicsSwitchesOffAndOn) {
    PhysicsManager::Instance().CloseEnginePhysicEntity();
    EXPECT_FALSE(engine::Physics::autoSimulation());
    EXPECT_FALSE(engine::Physics::autoSyncTransforms());
    PhysicsManager::Instance().OpenUnitPhysicEntity();
    EXPECT_TRUE(engine::Physics::autoSimulation());
    EXPECT_TRUE(engine::Physics::autoSyncTransforms());
}

// An empty result is not remembered, so a root created after the first call is still found. The
// component decides, not the name: the object called Second counts as a root as well.
TEST_F(PhysicsManagerTest, TheRootIsLookedUpUntilFoundAndAgainWhenDestroyed) {
    PhysicsManager& m = PhysicsManager::Instance();
    auto plain = engine::GameObject::Create("NotARoot");
    EXPECT_EQ(m.RootTransform(), nullptr);
    auto root = engine::GameObject::Create("UIRoot");
    root->AddComponent<uikit::UIRoot>();
    auto second = engine::GameObject::Create("Second");
    second->AddComponent<uikit::UIRoot>();
    EXPECT_EQ(m.RootTransform(), root.get()) << "the first root, found on the next call";
    // Immediate destruction matters, because the next line asks again without a step in between.
    engine::DestroyImmediate(root.get());
    EXPECT_EQ(m.RootTransform(), second.get()) << "a destroyed root is looked up again";
}

}  // namespace
