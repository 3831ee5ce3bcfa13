// The engine's sphere-overlap query over its colliders, look rotations and interpolation of
// rotations, the radians Euler entry, unit vectors and the half-to-even rounding, the animator's parameter store, curve fields of templates,
// the particle start colour and the microphone authorisation.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>

#include "engine/Animator.h"
#include "engine/ComponentFactory.h"
#include "engine/Debug.h"
#include "engine/Engine.h"
#include "engine/GameObject.h"
#include "engine/Permission.h"
#include "engine/Physics.h"
#include "engine/Rendering.h"
#include "engine/Scene.h"
#include "engine/Template.h"

namespace {

using engine::GameObject;
using engine::Quaternion;
using engine::Vector3;

// Exercises engine services that share little beyond a running engine: sphere overlap over
// colliders, rotation and vector maths, rounding, the animator's parameters, curve and colour
// fields read from templates, and microphone authorisation. The fixture starts a default engine
// for each test. Its Parse helper turns JSON into a live object by parsing a template and
// instantiating it, so the tests see fields as a component ends up with them, and a malformed
// field shows as a ResourceError. The rounding test needs no engine and stands outside the
// fixture.
class QueriesTest : public ::testing::Test {
protected:
    void SetUp() override {
        engine::Engine::Start({});
        engine::Debug::SetConsoleOutput(false);
    }
    void TearDown() override { engine::Engine::Shutdown(); }
    static std::shared_ptr<GameObject> Parse(const char* json) {
        // The resolver answers nullptr for whatever it is asked, so the JSON given to this helper
        // must not depend on other resources.
        auto t = engine::Template::Parse(json, "Root", "test", [](std::string_view, engine::ResourceType) { return nullptr; });
        return engine::Instantiate(*t);
    }
};

TEST_F(QueriesTest, OverlapSphereFindsTouchingCollidersOfActiveObjects) {
    auto ball = GameObject::Create("Ball");
    ball->localPosition = {3, 0, 0};
    ball->localScale = {2, 1, 1};  // world radius 0.5 x 2
    ball->AddComponent<engine::SphereCollider>();
    auto box = GameObject::Create("Box");
    box->localPosition = {0, 5, 0};
    box->localEulerAngles = {0, 0, 45};
    box->localScale = {2, 2, 2};
    box->AddComponent<engine::BoxCollider>();  // corners 1.41 x 2 / 2 from the centre along the axes
    auto off = GameObject::Create("Off");
    // This collider is disabled and the next one sits on an inactive object. The probe of radius
    // 100 below covers both, so their absence from its result shows that each is skipped.
    off->AddComponent<engine::SphereCollider>()->enabled = false;
    auto hidden = GameObject::Create("Hidden");
    hidden->AddComponent<engine::SphereCollider>();
    hidden->SetActive(false);

    struct Case {
        Vector3 centre;
        float radius;
        std::vector<std::string> names;
    };
    // The ball reaches down to x = 2: a probe at 1.9 with radius 0.2 extends to 2.1 and touches
    // it, one at 1.7 ends at 1.9 and misses. The turned box has its lower corner at y = 3.59, and
    // the third probe's centre at 3.54 is 0.05 away. The fourth lies (0.9 + 0.9) / 1.41 = 1.27
    // along a side's normal, 0.27 outside the half side of 1; a test that ignored the rotation
    // would count it as inside. Negative and NaN radii find nothing.
    const Case cases[] = {
        {{1.9f, 0, 0}, 0.2f, {"Ball"}},
        {{1.7f, 0, 0}, 0.2f, {}},
        {{0, 5 - 1.41f - 0.05f, 0}, 0.1f, {"Box"}},  // near the rotated box's lower corner
        {{0.9f, 5 - 0.9f, 0}, 0.1f, {}},            // outside its flat side
        {{0, 0, 0}, 100.0f, {"Ball", "Box"}},
        {{0, 0, 0}, -1.0f, {}},
        {{0, 0, 0}, std::nanf(""), {}},
    };
    // The names are compared as ordered lists, so Ball must come before Box, the order in which
    // they were created.
    for (const Case& c : cases) {
        std::vector<std::string> got;
        for (engine::Collider* col : engine::Physics::OverlapSphere(c.centre, c.radius)) got.push_back(col->gameObject()->name());
        EXPECT_EQ(got, c.names) << c.centre.x << ", " << c.centre.y << " r " << c.radius;
    }
    // A zero-scale axis gives no NaN: the box flattened on y still answers.
    box->localScale = {2, 0, 2};
    EXPECT_NO_THROW(engine::Physics::OverlapSphere({0, 5, 0}, 0.1f));
}

TEST_F(QueriesTest, RotationsFromRadiansLookAndSlerp) {
    // Rotations are compared by the angle between them because q and -q are the same turn with
    // different components. 1.5707964 radians is 90 degrees.
    EXPECT_LT(Quaternion::Angle(Quaternion::EulerRadians({0, 1.5707964f, 0}), Quaternion::Euler({0, 90, 0})), 1e-3f);
    // Looking along +x means that the local forward axis +z is turned onto +x, while up stays on
    // +y.
    const Quaternion look = Quaternion::LookRotation({1, 0, 0}, {0, 1, 0});
    const Vector3 f = look * Vector3{0, 0, 1};
    EXPECT_NEAR(f.x, 1.0f, 1e-5f);
    EXPECT_NEAR((look * Vector3{0, 1, 0}).y, 1.0f, 1e-5f);
    const Quaternion tilted = Quaternion::LookRotation({0, 0, 1}, {1, 0, 0});
    EXPECT_NEAR((tilted * Vector3{0, 1, 0}).x, 1.0f, 1e-5f) << "up as near the given up as it can";
    // A zero direction cannot be looked along, so the result is the identity and not a quaternion
    // of NaNs.
    EXPECT_EQ(Quaternion::LookRotation({0, 0, 0}), Quaternion::identity());
    const Quaternion along = Quaternion::LookRotation({0, 1, 0}, {0, 1, 0});
    EXPECT_NEAR((along * Vector3{0, 0, 1}).y, 1.0f, 1e-5f) << "an up along forward is replaced";
    const Quaternion half = Quaternion::Slerp(Quaternion::identity(), Quaternion::Euler({0, 0, 90}), 0.5f);
    EXPECT_LT(Quaternion::Angle(half, Quaternion::Euler({0, 0, 45})), 1e-3f);
    // The factor 2.0 is clamped to 1, so the turn stops at the full 90 degrees instead of going on
    // to 180.
    EXPECT_LT(Quaternion::Angle(Quaternion::Slerp(Quaternion::identity(), Quaternion::Euler({0, 0, 90}), 2.0f),
                                Quaternion::Euler({0, 0, 90})),
              1e-3f);
    // Without the clamp the turn goes on along the same arc, both ways.
    EXPECT_LT(Quaternion::Angle(Quaternion::SlerpUnclamped(Quaternion::identity(), Quaternion::Euler({0, 0, 90}), 1.5f),
                                Quaternion::Euler({0, 0, 135})),
              1e-3f);
    EXPECT_LT(Quaternion::Angle(Quaternion::SlerpUnclamped(Quaternion::identity(), Quaternion::Euler({0, 0, 90}), -0.5f),
                                Quaternion::Euler({0, 0, -45})),
              1e-3f);
    EXPECT_EQ(Quaternion::SlerpUnclamped(Quaternion::identity(), Quaternion::Euler({0, 0, 90}), 0.0f), Quaternion::identity());
    // A zero quaternion has no length to divide by and becomes the identity. The next one has
    // length 5, from 3 and 4, which gives 0.6 and 0.8.
    EXPECT_EQ((Quaternion{0, 0, 0, 0}).normalized(), Quaternion::identity());
    const Quaternion unit = (Quaternion{0, 0, 3, 4}).normalized();
    EXPECT_FLOAT_EQ(unit.z, 0.6f);
    EXPECT_FLOAT_EQ(unit.w, 0.8f);
    EXPECT_EQ((Vector3{0, 3, 4}).normalized(), (Vector3{0, 0.6f, 0.8f}));
    EXPECT_EQ((Vector3{0, 0, 0.000001f}).normalized(), Vector3::zero()) << "too short to give a direction";
    auto go = GameObject::Create("Go");
    go->SetLocalRotation(Quaternion::Euler({10, 20, 30}));
    EXPECT_LT(Quaternion::Angle(go->localRotation(), Quaternion::Euler({10, 20, 30})), 1e-2f);
}

TEST(EngineRounding, HalvesGoToTheEvenNeighbourAndTheEndsSaturate) {
    constexpr double kInf = std::numeric_limits<double>::infinity();
    constexpr std::int64_t kMax64 = std::numeric_limits<std::int64_t>::max();
    constexpr std::int64_t kMin64 = std::numeric_limits<std::int64_t>::min();
    constexpr int kMaxInt = std::numeric_limits<int>::max();
    constexpr int kMinInt = std::numeric_limits<int>::min();
    // Each row gives the input, the 64-bit result and the int result. Ties go to the even side, so
    // 0.5 gives 0 while 1.5 and 2.5 both give 2. The two results differ only beyond the int range:
    // 1e10 fits 64 bits but stops at the largest int. Casting an out-of-range double or a NaN to
    // an integer is undefined in C++, so these inputs need defined answers: the nearest end of the
    // range, and 0 for NaN.
    const struct {
        double in;
        std::int64_t wide;
        int narrow;
    } cases[] = {
        {0.5, 0, 0},           {1.5, 2, 2},           {2.5, 2, 2},         {-2.5, -2, -2},      {-0.5, 0, 0},
        {3900.5, 3900, 3900},  {99.6, 100, 100},      {1.49999, 1, 1},     {1e10, 10000000000, kMaxInt},
        {-1e10, -10000000000, kMinInt},               {1e300, kMax64, kMaxInt}, {-1e300, kMin64, kMinInt},
        {kInf, kMax64, kMaxInt}, {-kInf, kMin64, kMinInt}, {std::nan(""), 0, 0},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(engine::RoundHalfEven(c.in), c.wide) << c.in;
        EXPECT_EQ(engine::RoundHalfEvenToInt(c.in), c.narrow) << c.in;
    }
}

TEST_F(QueriesTest, AnimatorKeepsParametersByKind) {
    // The type of the JSON value decides the parameter's kind: true makes a bool, 2 an integer and
    // 0.5 a float. Text matches no kind, and the last check of this test expects it to be refused.
    auto go = Parse(R"({"components": [{"type": "Animator", "fields": {"parameters": {"open": true, "stage": 2, "speed": 0.5}}}]})");
    auto a = go->GetComponent<engine::Animator>();
    ASSERT_TRUE(a);
    EXPECT_TRUE(a->GetBool("open"));
    EXPECT_EQ(a->GetInteger("stage"), 2);
    EXPECT_EQ(a->GetFloat("speed"), 0.5f);
    a->SetInteger("stage", 5);
    a->SetFloat("stage", 1.0f);  // another kind: a warning, nothing changes
    EXPECT_EQ(a->GetInteger("stage"), 5);
    // Only the accepted SetInteger counts: neither the initial value from the template nor the
    // refused SetFloat adds to it.
    EXPECT_EQ(a->setCount("stage"), 1);
    a->SetTrigger("hit");
    EXPECT_TRUE(a->IsTriggerSet("hit"));
    a->ResetTrigger("hit");
    EXPECT_FALSE(a->ConsumeTrigger("hit"));
    EXPECT_FALSE(a->GetBool("unknown"));
    // The four are open, stage, speed and hit. SetTrigger added hit although the template does not
    // list it, while reading the unknown name added nothing.
    EXPECT_EQ(a->parameterCount(), 4);
    EXPECT_THROW(Parse(R"({"components": [{"type": "Animator", "fields": {"parameters": {"x": "text"}}}]})"),
                 engine::ResourceError);
}

// A component that reads a curve field, as templates carry them.
class CurveHolder : public engine::Component {
public:
    std::string TypeName() const override { return "CurveHolder"; }
    std::shared_ptr<engine::Component> Clone() const override { return engine::CloneOf(*this); }
    // Leaves the reading to the context, which replaces the curve with the field's keys. A null
    // field leaves it without keys, and a malformed one throws a ResourceError.
    void Deserialize(const nlohmann::json& fields, engine::TemplateContext& context) override {
        context.ReadCurve(fields, "curve", curve);
    }
    // The default is a constant 5 with two keys, so neither the value 1.0 nor the empty key list
    // expected below could come from a field that was never read.
    engine::AnimationCurve curve = engine::AnimationCurve::Linear({{0, 5}, {1, 5}});
};

TEST_F(QueriesTest, CurveFieldsParticleColourAndMicrophone) {
    // Templates name a component's type by text, so the type must be registered before the first
    // Parse that uses it.
    engine::ComponentFactory::Register<CurveHolder>("CurveHolder");
    auto go = Parse(R"({"components": [{"type": "CurveHolder", "fields": {"curve": [[0, 0, 2, 2], [1, 2, 2, 2]]}}]})");
    // Each key holds a time, a value and two tangents. From (0, 0) to (1, 2) with slope 2 at both
    // ends the curve is a straight line, so time 0.5 gives 1.0.
    EXPECT_FLOAT_EQ(go->GetComponent<CurveHolder>()->curve.Evaluate(0.5f), 1.0f);
    auto none = Parse(R"({"components": [{"type": "CurveHolder", "fields": {"curve": null}}]})");
    EXPECT_TRUE(none->GetComponent<CurveHolder>()->curve.keys().empty());
    // The three faults are a key with three numbers instead of four, keys whose times run
    // backwards from 1 to 0, and a value that is not a list.
    for (const char* bad : {R"({"curve": [[0, 0, 0]]})", R"({"curve": [[1, 0, 0, 0], [0, 1, 0, 0]]})", R"({"curve": 3})"}) {
        const std::string json = std::string(R"({"components": [{"type": "CurveHolder", "fields": )") + bad + "}]}";
        EXPECT_THROW(Parse(json.c_str()), engine::ResourceError) << bad;
    }

    auto fx = Parse(R"({"components": [{"type": "ParticleSystem", "fields": {"startColor": [1, 0.5, 0, 1]}}]})");
    EXPECT_EQ(fx->GetComponent<engine::ParticleSystem>()->startColor, (engine::Color{1, 0.5f, 0, 1}));

    EXPECT_FALSE(engine::HasUserAuthorization(engine::UserAuthorization::Microphone));
    // A grant made through Permission is also seen by the separate authorisation query, and it
    // covers the microphone alone.
    engine::Permission::Grant(engine::Permission::Microphone);
    EXPECT_TRUE(engine::HasUserAuthorization(engine::UserAuthorization::Microphone));
    EXPECT_FALSE(engine::HasUserAuthorization(engine::UserAuthorization::WebCam));
}

}  // namespace
