// Fixed steps in the frame, the engine's physics switches, colliders from templates and point
// transforms between local and world space.

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "engine/Component.h"
#include "engine/Debug.h"
#include "engine/Engine.h"
#include "engine/GameObject.h"
#include "engine/Physics.h"
#include "engine/Scene.h"
#include "engine/Template.h"
#include "engine/Time.h"

namespace {

// The log lives at file level and outlasts a test, so SetUp clears it.
std::vector<std::string> g_events;

class FixedStepTest : public ::testing::Test {
protected:
    void SetUp() override {
        g_events.clear();
        engine::Debug::SetConsoleOutput(false);
        engine::EngineConfig config;
        config.clock = std::make_shared<engine::ManualClock>();
        engine::Engine::Start(config);
    }
    void TearDown() override { engine::Engine::Shutdown(); }
};

// Logs its hooks with the time each one sees, and keeps the step lengths. The time is cut to four
// characters, not rounded: 0.065 prints as "0.065000" and is logged as "0.06".
class Stepper : public engine::GameBehaviour {
public:
    void Start() override { g_events.push_back("Start"); }
    void FixedUpdate() override {
        g_events.push_back("Fixed@" + std::to_string(engine::Time::time()).substr(0, 4));
        deltas.push_back(engine::Time::deltaTime());
        EXPECT_TRUE(engine::Time::inFixedTimeStep());
    }
    void Update() override { g_events.push_back("Update@" + std::to_string(engine::Time::time()).substr(0, 4)); }
    std::vector<float> deltas;
};

TEST_F(FixedStepTest, AFrameRunsTheWholeStepsItsScaledTimeHoldsBeforeUpdate) {
    auto object = engine::GameObject::Create("stepper");
    auto stepper = object->AddComponent<Stepper>();
    auto& e = engine::Engine::Get();
    e.Step(0.05f);  // 2 steps of 0.02, 0.01 left over
    e.Step(0.01f);  // 0.06: the third step
    e.Step(0.005f);  // none
    const std::vector<std::string> expected = {"Start", "Fixed@0.02", "Fixed@0.04", "Update@0.05", "Fixed@0.06", "Update@0.06", "Update@0.06"};
    EXPECT_EQ(g_events, expected) << "the step's own time inside it, the frame's after";
    for (float d : stepper->deltas) EXPECT_EQ(d, 0.02f);
    EXPECT_FALSE(engine::Time::inFixedTimeStep());

    g_events.clear();
    // The scaled 0.04 takes game time from 0.065 to 0.105, which passes the steps at 0.08 and
    // 0.10. With the Update that makes three events.
    engine::Time::SetTimeScale(2.0f);
    e.Step(0.02f);  // 0.04 of game time: two steps
    EXPECT_EQ(std::count(g_events.begin(), g_events.end(), "Fixed@0.08"), 1);
    EXPECT_EQ(g_events.size(), 3u);

    g_events.clear();
    engine::Time::SetTimeScale(1.0f);
    engine::Time::SetFixedDeltaTime(0.016f);
    engine::Time::SetMaximumDeltaTime(0.1f);
    // The cap admits 0.1 s: 0.1 / 0.016 is 6.25, and with the 0.005 s left from before 6.56, so
    // both ways six whole steps fit.
    e.Step(5.0f);  // a long stall: only 0.1 s of steps
    EXPECT_EQ(g_events.size(), 7u) << "six steps of 0.016 within the cap, then Update";
    // A step of zero could never use up a frame's time, and NaN fails every ordered comparison, so
    // the setters must refuse such values.
    EXPECT_THROW(engine::Time::SetFixedDeltaTime(0.0f), std::invalid_argument);
    EXPECT_THROW(engine::Time::SetFixedDeltaTime(NAN), std::invalid_argument);
    EXPECT_THROW(engine::Time::SetMaximumDeltaTime(-1.0f), std::invalid_argument);

    stepper->set_enabled(false);
    g_events.clear();
    e.Step(0.1f);
    EXPECT_TRUE(g_events.empty()) << "a disabled behaviour takes no steps";
    // The step length was changed to 0.016 above, so reading 0.02 after a restart shows that the
    // setting does not carry over.
    engine::Engine::Shutdown();
    engine::Engine::Start({});
    EXPECT_EQ(engine::Time::fixedDeltaTime(), 0.02f) << "a new engine starts from the default";
}

// The switches are read without any object, so a value left over from one engine would reach the
// next test if shutdown did not restore it.
TEST_F(FixedStepTest, PhysicsSwitchesAreFlagsResetAtShutdown) {
    EXPECT_TRUE(engine::Physics::autoSimulation());
    engine::Physics::SetAutoSimulation(false);
    engine::Physics::SetAutoSyncTransforms(false);
    EXPECT_FALSE(engine::Physics::autoSimulation());
    EXPECT_FALSE(engine::Physics::autoSyncTransforms());
    engine::Engine::Shutdown();
    engine::Engine::Start({});
    EXPECT_TRUE(engine::Physics::autoSimulation());
    EXPECT_TRUE(engine::Physics::autoSyncTransforms());
}

TEST_F(FixedStepTest, CollidersComeFromTemplatesAndCopyWithTheirMaterial) {
    const char* text = R"({
      "name": "Pin", "localScale": [2, 2, 2],
      "components": [
        { "type": "BoxCollider", "fields": { "size": [1, 2, 1], "center": [0, 1, 0], "isTrigger": true,
          "material": { "name": "Bouncy", "bounciness": 0.8, "staticFriction": 0.1, "dynamicFriction": 0.05 } } },
        { "type": "SphereCollider", "fields": { "radius": 0.25, "enabled": false } }
      ]
    })";
    auto tmpl = engine::Template::Parse(text, "Pin", "Pin.prefab.json", {});
    // The checks look at an instance, not at the parsed template, so the values have come through
    // both the parsing and the copying.
    auto pin = engine::Instantiate(*tmpl);
    auto box = pin->GetComponent<engine::BoxCollider>();
    ASSERT_TRUE(box);
    EXPECT_EQ(box->size, (engine::Vector3{1, 2, 1}));
    EXPECT_EQ(box->center, (engine::Vector3{0, 1, 0}));
    EXPECT_TRUE(box->isTrigger);
    // The box's fields do not mention enabled, so this checks the default; the sphere below sets
    // it to false.
    EXPECT_TRUE(box->enabled);
    ASSERT_TRUE(box->material);
    EXPECT_EQ(box->material->name(), "Bouncy");
    EXPECT_FLOAT_EQ(box->material->bounciness, 0.8f);
    EXPECT_FLOAT_EQ(box->material->dynamicFriction, 0.05f);
    auto sphere = pin->GetComponent<engine::SphereCollider>();
    EXPECT_FLOAT_EQ(sphere->radius, 0.25f);
    EXPECT_FALSE(sphere->enabled);
    EXPECT_FALSE(sphere->material) << "no material unless given";

    // A size of two numbers is refused while parsing, before anything is instantiated.
    const char* bad = R"({ "components": [ { "type": "BoxCollider", "fields": { "size": [1, 2] } } ] })";
    EXPECT_THROW(engine::Template::Parse(bad, "Bad", "Bad.prefab.json", {}), engine::ResourceError);
}

TEST_F(FixedStepTest, PointsGoFromLocalToWorldSpaceAndBack) {
    auto root = engine::GameObject::Create("root");
    root->localPosition = {10, 0, 0};
    root->localScale = {2, 2, 2};
    root->localEulerAngles = {0, 0, 90};
    auto child = engine::GameObject::Create("child", root.get());
    child->localPosition = {1, 0, 0};
    // The point is scaled, then rotated, then moved: (1, 0, 0) becomes (2, 0, 0), a quarter turn
    // about z makes it (0, 2, 0), and the root's position gives (10, 2, 0).
    const engine::Vector3 world = root->TransformPoint({1, 0, 0});
    EXPECT_NEAR(world.x, 10.0f, 1e-5f);
    EXPECT_NEAR(world.y, 2.0f, 1e-5f);
    EXPECT_NEAR(child->position().y, world.y, 1e-5f) << "a child's position is its parent's transform of it";
    const engine::Vector3 back = root->InverseTransformPoint(world);
    EXPECT_NEAR(back.x, 1.0f, 1e-5f);
    EXPECT_NEAR(back.y, 0.0f, 1e-5f);
    // Undoing a scale of 0 would divide by zero; the expected answer on that axis is 0 rather than
    // infinity or NaN.
    root->localScale = {2, 0, 2};
    EXPECT_EQ(root->InverseTransformPoint({5, 5, 0}).y, 0.0f) << "a flat axis gives 0";
}

}  // namespace
