// TweenUtil: every family's start, target, space and delay read back from the objects after the
// delay and the duration; the path moves' argument sets and notices.

#include "ui_test_support.h"

#include <array>
#include <functional>

#include "tween/Tween.h"
#include "ui/TweenUtil.h"
#include "uikit/Widgets.h"
#include "widgets/TweenEventRelay.h"

namespace {

using engine::GameObject;
using engine::Vector3;

using Read = std::function<std::array<float, 4>(GameObject&)>;

// The readers all return four floats, with unused places set to 0, so that one table and one
// comparison serve positions, scales, angles, colours and sizes alike.
std::array<float, 4> WorldPos(GameObject& g) { return {g.position().x, g.position().y, g.position().z, 0}; }
std::array<float, 4> LocalPos(GameObject& g) { return {g.localPosition.x, g.localPosition.y, g.localPosition.z, 0}; }
std::array<float, 4> LocalScale(GameObject& g) { return {g.localScale.x, g.localScale.y, g.localScale.z, 0}; }
// The rotation as its Euler angles, each in [0, 360).
std::array<float, 4> Euler(GameObject& g) {
    const Vector3 e = g.localRotation().eulerAngles();
    // Rounding can turn an angle of 0 into something like 359.9995, which would miss an expected 0
    // by almost a full turn. Such values become small negative ones, here -0.0005, and stay inside
    // the tolerance.
    auto wrap = [](float a) { return a > 359.99f ? a - 360.0f : a; };
    return {wrap(e.x), wrap(e.y), wrap(e.z), 0};
}
// Colour, alpha and size are read through UIWidget although the objects carry a UISprite; the fill
// amount needs the sprite type itself.
std::array<float, 4> Colour(GameObject& g) {
    const engine::Color c = g.GetComponent<uikit::UIWidget>()->color();
    return {c.r, c.g, c.b, c.a};
}
std::array<float, 4> Alpha(GameObject& g) { return {g.GetComponent<uikit::UIWidget>()->alpha(), 0, 0, 0}; }
std::array<float, 4> Fill(GameObject& g) { return {g.GetComponent<uikit::UISprite>()->fillAmount(), 0, 0, 0}; }
std::array<float, 4> Size(GameObject& g) {
    auto w = g.GetComponent<uikit::UIWidget>();
    return {static_cast<float>(w->width()), static_cast<float>(w->height()), 0, 0};
}

// One row of the big table. The start values are expected straight after the call and again during
// the delay, the end values once delay and duration have passed. The second object is handed to
// each call but used only by the ToObject rows.
struct FamilyCase {
    const char* name;
    std::function<void(GameObject*, GameObject*)> call;  // object, other object
    Read read;
    std::array<float, 4> start;
    std::array<float, 4> end;
    // A delay of 0 skips the check during the delay, as there is no waiting time to look into.
    float delay;
    float duration;
};

class TweenUtilTest : public uitest::UIEngineTest {
protected:
    void SetUp() override {
        UIEngineTest::SetUp();
        // The path points belong to TweenUtil as a whole and not to an object, so points left by
        // one test would lengthen the path of the next. They are cleared on both sides of each
        // test.
        TweenUtil::ClearPathTweenPoints();
        obj_ = GameObject::Create("Obj").get();
        obj_->localPosition = {5, 6, 7};
        obj_->localScale = {1, 1, 1};
        sprite_ = obj_->AddComponent<uikit::UISprite>().get();
        other_ = GameObject::Create("Other").get();
        other_->localPosition = {-3, 8, 1};
        other_->localScale = {4, 5, 6};
    }
    void TearDown() override {
        TweenUtil::ClearPathTweenPoints();
        UIEngineTest::TearDown();
    }
    // Steps until `seconds` of frames have run (frames of 1/50 s).
    void Run(float seconds) {
        // The sum of 0.02 steps may end a hair below the wanted time, which would add a frame. The
        // slack of 1e-4 prevents that: Run(0.1) steps at t = 0, 0.02, 0.04, 0.06 and 0.08 and
        // stops at five frames.
        for (float t = 0.0f; t < seconds - 1e-4f; t += 0.02f) Step(0.02f);
    }
    GameObject* obj_ = nullptr;
    GameObject* other_ = nullptr;
    uikit::UISprite* sprite_ = nullptr;
};

// All four places are compared, so a row also fails when a component it did not mean to change,
// such as z, is off. The index in the message tells which one.
void ExpectNear(const std::array<float, 4>& got, const std::array<float, 4>& want, const std::string& what) {
    for (size_t i = 0; i < 4; ++i) EXPECT_NEAR(got[i], want[i], 1e-3f) << what << " [" << i << "]";
}

TEST_F(TweenUtilTest, EveryFamilyStartsWhereItShouldAndEndsAtItsTarget) {
    // Calls that take only x and y write 0 to z: PositionWorld starts at z = 0 although the object
    // stands at 7, and the To forms start from the current 7 and end at 0. Only the ToObject forms
    // reach the other object's z. In the WD forms the delay is the last argument, after the
    // duration. The ScaleToOne rows set the scale to 3 first, as an object already at 1 would show
    // no change.
    const std::vector<FamilyCase> cases = {
        {"PositionWorld", [](GameObject* g, GameObject*) { TweenUtil::PositionWorld(g, 1, 2, 3, 4, 0.2f); }, WorldPos,
         {1, 2, 0, 0}, {3, 4, 0, 0}, 0.0f, 0.2f},
        {"PositionWorldWD", [](GameObject* g, GameObject*) { TweenUtil::PositionWorldWD(g, 1, 2, 3, 4, 0.2f, 0.3f); },
         WorldPos, {1, 2, 0, 0}, {3, 4, 0, 0}, 0.3f, 0.2f},
        {"PositionLocal", [](GameObject* g, GameObject*) { TweenUtil::PositionLocal(g, -1, -2, 9, 8, 0.2f); }, LocalPos,
         {-1, -2, 0, 0}, {9, 8, 0, 0}, 0.0f, 0.2f},
        {"PositionLocalWD", [](GameObject* g, GameObject*) { TweenUtil::PositionLocalWD(g, -1, -2, 9, 8, 0.2f, 0.1f); },
         LocalPos, {-1, -2, 0, 0}, {9, 8, 0, 0}, 0.1f, 0.2f},
        {"PositionWorldTo", [](GameObject* g, GameObject*) { TweenUtil::PositionWorldTo(g, 3, 4, 0.2f); }, WorldPos,
         {5, 6, 7, 0}, {3, 4, 0, 0}, 0.0f, 0.2f},
        {"PositionWorldToWD", [](GameObject* g, GameObject*) { TweenUtil::PositionWorldToWD(g, 3, 4, 0.2f, 0.2f); },
         WorldPos, {5, 6, 7, 0}, {3, 4, 0, 0}, 0.2f, 0.2f},
        {"PositionLocalTo", [](GameObject* g, GameObject*) { TweenUtil::PositionLocalTo(g, 3, 4, 0.2f); }, LocalPos,
         {5, 6, 7, 0}, {3, 4, 0, 0}, 0.0f, 0.2f},
        {"PositionLocalToWD", [](GameObject* g, GameObject*) { TweenUtil::PositionLocalToWD(g, 3, 4, 0.2f, 0.2f); },
         LocalPos, {5, 6, 7, 0}, {3, 4, 0, 0}, 0.2f, 0.2f},
        {"PositionWorldToObject", [](GameObject* g, GameObject* o) { TweenUtil::PositionWorldToObject(g, o, 0.2f, 0.1f); },
         WorldPos, {5, 6, 7, 0}, {-3, 8, 1, 0}, 0.1f, 0.2f},
        {"PositionLocalToObject", [](GameObject* g, GameObject* o) { TweenUtil::PositionLocalToObject(g, o, 0.2f, 0.1f); },
         LocalPos, {5, 6, 7, 0}, {-3, 8, 1, 0}, 0.1f, 0.2f},
        {"ScaleToOne", [](GameObject* g, GameObject*) { g->localScale = {3, 3, 3}; TweenUtil::ScaleToOne(g, 0.2f); },
         LocalScale, {3, 3, 3, 0}, {1, 1, 1, 0}, 0.0f, 0.2f},
        {"ScaleToOneWD", [](GameObject* g, GameObject*) { g->localScale = {3, 3, 3}; TweenUtil::ScaleToOneWD(g, 0.2f, 0.1f); },
         LocalScale, {3, 3, 3, 0}, {1, 1, 1, 0}, 0.1f, 0.2f},
        {"ScaleToZero", [](GameObject* g, GameObject*) { TweenUtil::ScaleToZero(g, 0.2f); }, LocalScale, {1, 1, 1, 0},
         {0, 0, 0, 0}, 0.0f, 0.2f},
        {"ScaleToZeroWD", [](GameObject* g, GameObject*) { TweenUtil::ScaleToZeroWD(g, 0.2f, 0.3f); }, LocalScale,
         {1, 1, 1, 0}, {0, 0, 0, 0}, 0.3f, 0.2f},
        {"Scale", [](GameObject* g, GameObject*) { TweenUtil::Scale(g, 2, 3, 4, 5, 0.2f); }, LocalScale, {2, 3, 0, 0},
         {4, 5, 0, 0}, 0.0f, 0.2f},
        {"ScaleWD", [](GameObject* g, GameObject*) { TweenUtil::ScaleWD(g, 2, 3, 4, 5, 0.2f, 0.1f); }, LocalScale,
         {2, 3, 0, 0}, {4, 5, 0, 0}, 0.1f, 0.2f},
        {"ScaleTo", [](GameObject* g, GameObject*) { TweenUtil::ScaleTo(g, 2, 2, 0.2f); }, LocalScale, {1, 1, 1, 0},
         {2, 2, 0, 0}, 0.0f, 0.2f},
        {"ScaleToWD", [](GameObject* g, GameObject*) { TweenUtil::ScaleToWD(g, 2, 2, 0.2f, 0.2f); }, LocalScale,
         {1, 1, 1, 0}, {2, 2, 0, 0}, 0.2f, 0.2f},
        {"ScaleToObject", [](GameObject* g, GameObject* o) { TweenUtil::ScaleToObject(g, o, 0.2f, 0.1f); }, LocalScale,
         {1, 1, 1, 0}, {4, 5, 6, 0}, 0.1f, 0.2f},
        {"Rotation", [](GameObject* g, GameObject*) { TweenUtil::Rotation(g, 0, 0, 10, 0, 0, 80, 0.2f); }, Euler,
         {0, 0, 10, 0}, {0, 0, 80, 0}, 0.0f, 0.2f},
        {"RotationWD", [](GameObject* g, GameObject*) { TweenUtil::RotationWD(g, 10, 0, 0, 40, 0, 0, 0.2f, 0.1f); }, Euler,
         {10, 0, 0, 0}, {40, 0, 0, 0}, 0.1f, 0.2f},
        {"RotatioTo", [](GameObject* g, GameObject*) { TweenUtil::RotatioTo(g, 0, 45, 0, 0.2f); }, Euler, {0, 0, 0, 0},
         {0, 45, 0, 0}, 0.0f, 0.2f},
        {"RotationXWD", [](GameObject* g, GameObject*) { TweenUtil::RotationXWD(g, 5, 30, 0.2f, 0.1f); }, Euler,
         {5, 0, 0, 0}, {30, 0, 0, 0}, 0.1f, 0.2f},
        {"RotationXToWD", [](GameObject* g, GameObject*) { TweenUtil::RotationXToWD(g, 30, 0.2f, 0.1f); }, Euler,
         {0, 0, 0, 0}, {30, 0, 0, 0}, 0.1f, 0.2f},
        {"RotationYWD", [](GameObject* g, GameObject*) { TweenUtil::RotationYWD(g, 20, 60, 0.2f, 0.1f); }, Euler,
         {0, 20, 0, 0}, {0, 60, 0, 0}, 0.1f, 0.2f},
        {"RotationYToWD", [](GameObject* g, GameObject*) { TweenUtil::RotationYToWD(g, 90, 0.2f, 0.1f); }, Euler,
         {0, 0, 0, 0}, {0, 90, 0, 0}, 0.1f, 0.2f},
        {"RotationZWD", [](GameObject* g, GameObject*) { TweenUtil::RotationZWD(g, 20, 60, 0.2f, 0.1f); }, Euler,
         {0, 0, 20, 0}, {0, 0, 60, 0}, 0.1f, 0.2f},
        {"RotationZToWD", [](GameObject* g, GameObject*) { TweenUtil::RotationZToWD(g, 120, 0.2f, 0.1f); }, Euler,
         {0, 0, 0, 0}, {0, 0, 120, 0}, 0.1f, 0.2f},
        {"BeginTweenAlpha", [](GameObject* g, GameObject*) { TweenUtil::BeginTweenAlpha(g, 0.2f, 0.8f, 0.2f, 0.1f); }, Alpha,
         {0.2f, 0, 0, 0}, {0.8f, 0, 0, 0}, 0.1f, 0.2f},
        {"BeginTweenFill", [](GameObject* g, GameObject*) { TweenUtil::BeginTweenFill(g, 0.0f, 0.75f, 0.2f, 0.1f); }, Fill,
         {0, 0, 0, 0}, {0.75f, 0, 0, 0}, 0.1f, 0.2f},
        {"BeginTweenColor",
         [](GameObject* g, GameObject*) { TweenUtil::BeginTweenColor(g, 1, 0, 0, 1, 0, 0, 1, 0.5f, 0.2f, 0.1f); }, Colour,
         {1, 0, 0, 1}, {0, 0, 1, 0.5f}, 0.1f, 0.2f},
        {"BeginTweenWidth", [](GameObject* g, GameObject*) { TweenUtil::BeginTweenWidth(g, 40, 90, 0.2f, 0.1f); }, Size,
         {40, 100, 0, 0}, {90, 100, 0, 0}, 0.1f, 0.2f},
        {"BeginTweenHeight", [](GameObject* g, GameObject*) { TweenUtil::BeginTweenHeight(g, 30, 10, 0.2f, 0.1f); }, Size,
         {100, 30, 0, 0}, {100, 10, 0, 0}, 0.1f, 0.2f},
    };
    for (const FamilyCase& c : cases) {
        SCOPED_TRACE(c.name);
        // Each row gets a new object, so no tween, scale or rotation from an earlier row can
        // colour its start values. The sprite is there for the rows that read colour, alpha, fill
        // or size.
        auto go = GameObject::Create(c.name);
        go->localPosition = {5, 6, 7};
        go->AddComponent<uikit::UISprite>();
        c.call(go.get(), other_);
        // Read before any frame has run: the call itself has to put the start value on the object,
        // even when the tween is delayed.
        ExpectNear(c.read(*go), c.start, std::string(c.name) + " at once");
        if (c.delay > 0.0f) {
            // Stops two frames before the delay ends, when the object must still stand at its
            // start; for a delay of 0.3 s that is after 0.26 s. The next Run makes up the two
            // frames.
            Run(c.delay - 0.04f);
            ExpectNear(c.read(*go), c.start, std::string(c.name) + " during the delay");
            Run(0.04f);
        }
        // Two frames beyond the duration give the tween room to reach its exact end, since the
        // frame in which it starts may not count towards its time.
        Run(c.duration + 0.04f);
        ExpectNear(c.read(*go), c.end, std::string(c.name) + " at the end");
    }
}

TEST_F(TweenUtilTest, WorldStartUnderAMovedParentLandsWhereAsked) {
    auto parent = GameObject::Create("Parent");
    // The offset and the scale make world and local positions differ. If the start (1, 2) were
    // written as a local position, the child would land at 100 + 2 * 1 = 102 and -50 + 2 * 2 =
    // -46; to stand at (1, 2) in the world it needs the local position (-49.5, 26).
    parent->localPosition = {100, -50, 0};
    parent->localScale = {2, 2, 1};
    auto child = GameObject::Create("Child", parent.get());
    child->localPosition = {7, 7, 0};
    TweenUtil::PositionWorld(child.get(), 1, 2, 3, 4, 0.1f);
    ExpectNear(WorldPos(*child), {1, 2, 0, 0}, "start");
    Run(0.2f);
    ExpectNear(WorldPos(*child), {3, 4, 0, 0}, "end");
    // A second world tween of the same component starts where the object now is in world space.
    TweenUtil::PositionWorldTo(child.get(), 10, 10, 0.1f);
    ExpectNear(WorldPos(*child), {3, 4, 0, 0}, "second start");
    Run(0.2f);
    ExpectNear(WorldPos(*child), {10, 10, 0, 0}, "second end");
}

TEST_F(TweenUtilTest, ScaleToTwoGivesZeroDepthAndRotationYTurnsNinetyDegrees) {
    TweenUtil::ScaleTo(obj_, 2, 2, 0.1f);
    Run(0.2f);
    // An exact comparison: the tween has to finish on the target itself. Since ScaleTo takes only
    // x and y, z goes from 1 to 0.
    EXPECT_EQ(obj_->localScale, (Vector3{2, 2, 0}));

    TweenUtil::RotationYToWD(obj_, 90, 0.1f, 0.05f);
    Run(0.3f);
    // A quarter turn about y carries the forward direction from (0, 0, 1) to (1, 0, 0). A turn the
    // wrong way would give x = -1, and degrees taken for radians another direction altogether.
    const Vector3 forward = obj_->forward();
    EXPECT_NEAR(forward.x, 1.0f, 1e-4f);
    EXPECT_NEAR(forward.z, 0.0f, 1e-4f);
    EXPECT_LT(engine::Quaternion::Angle(obj_->localRotation(), engine::Quaternion::Euler({0, 90, 0})), 0.01f);
    // The conversion takes degrees times 0.017453292 into the radians entry.
    EXPECT_LT(engine::Quaternion::Angle(TweenUtil::EulerDegrees({0, 90, 0}), engine::Quaternion::Euler({0, 90, 0})), 1e-3f);
}

TEST_F(TweenUtilTest, BeginTweenWidthReusesItsComponentAndRestartsFromTheGivenWidth) {
    TweenUtil::BeginTweenWidth(obj_, 100, 300, 1.0f, 0.0f);
    // Halfway through, a linear tween would stand at 200; the bounds of 150 and 250 leave room for
    // easing while still proving that it is under way.
    Run(0.5f);
    EXPECT_GT(sprite_->width(), 150);
    EXPECT_LT(sprite_->width(), 250);
    // The first tween has half a second left. If a second component were added, both would write
    // the width in each frame, so the call has to take over the existing one, apply 10 at once and
    // forget the old range.
    TweenUtil::BeginTweenWidth(obj_, 10, 20, 0.1f, 0.0f);
    EXPECT_EQ(obj_->GetComponents<uikit::TweenWidth>().size(), 1u);
    EXPECT_EQ(sprite_->width(), 10);
    Run(0.2f);
    EXPECT_EQ(sprite_->width(), 20);
    auto bare = GameObject::Create("Bare");
    // Bad input is refused with an exception: an object without a widget has no width to tween,
    // and a null object is not accepted either.
    EXPECT_THROW(TweenUtil::BeginTweenWidth(bare.get(), 1, 2, 0.1f, 0.0f), std::invalid_argument);
    EXPECT_THROW(TweenUtil::PositionWorld(nullptr, 0, 0, 1, 1, 0.1f), std::invalid_argument);
}

TEST_F(TweenUtilTest, CleanAllTweenStopsTheObjectsTweenersOnly) {
    auto child = GameObject::Create("Child", obj_);
    child->AddComponent<uikit::UISprite>();
    TweenUtil::ScaleTo(obj_, 3, 3, 1.0f);
    TweenUtil::BeginTweenAlpha(obj_, 1, 0, 1.0f, 0.0f);
    // Parent and child get the same target and duration and both start at scale 1, so after the
    // stop the child's larger x shows that its own tween kept running.
    TweenUtil::ScaleTo(child.get(), 3, 3, 1.0f);
    Run(0.1f);
    TweenUtil::CleanAllTween(obj_);
    // Taken after the stop, somewhere between 1 and 3; any tweener still alive on the object would
    // move the scale away from it in the next 0.3 s.
    const Vector3 frozen = obj_->localScale;
    Run(0.3f);
    EXPECT_EQ(obj_->localScale, frozen);
    EXPECT_GT(child->localScale.x, frozen.x);
}

TEST_F(TweenUtilTest, PathArgumentSetsAndTwoMovesWithoutAClear) {
    TweenUtil::AddPathTweenPoint(10, 0, 0);
    TweenUtil::AddPathTweenPoint(10, 10, 0);
    // The arguments after the object are time, delay, local space, ease name and the start, update
    // and complete notices. An empty ease name becomes "linear". The lookups check types as well,
    // since std::get throws when the entry holds another one.
    const auto args = TweenUtil::MoveArgs(*obj_, 0.5f, 0.1f, true, "", false, false, true);
    EXPECT_EQ(std::get<std::string>(args.at("easeType")), "linear");
    EXPECT_EQ(std::get<float>(args.at("time")), 0.5f);
    EXPECT_EQ(std::get<float>(args.at("delay")), 0.1f);
    EXPECT_EQ(std::get<bool>(args.at("islocal")), true);
    EXPECT_EQ(std::get<std::vector<Vector3>>(args.at("path")).size(), 2u);
    EXPECT_EQ(std::get<std::string>(args.at("oncomplete")), "OnComplete");
    EXPECT_EQ(std::get<engine::Object*>(args.at("oncompletetarget")), obj_);
    EXPECT_EQ(std::get<engine::Object*>(args.at("oncompleteparams")), obj_);
    // A notice that is switched off leaves no entry at all, rather than an empty one.
    EXPECT_EQ(args.count("onstart"), 0u);
    EXPECT_EQ(args.count("onupdate"), 0u);
    // Path points are still stored at this moment, but a rotation carries an amount and must not
    // pick up the path.
    const auto rot = TweenUtil::RotateArgs(*obj_, 1, 0, false, 0, 0, 90, "easeInQuad", true, true, true);
    EXPECT_EQ(std::get<Vector3>(rot.at("amount")), (Vector3{0, 0, 90}));
    EXPECT_EQ(std::get<std::string>(rot.at("easeType")), "easeInQuad");
    EXPECT_EQ(std::get<std::string>(rot.at("onupdate")), "OnUpdate");
    EXPECT_EQ(rot.count("path"), 0u);

    obj_->localPosition = {};
    TweenUtil::AddPathTweenMove(obj_, 0.2f, 0.0f, true, "", false, false, false);
    Run(0.3f);
    EXPECT_EQ(obj_->localPosition, (Vector3{10, 10, 0}));
    // The move copied the list and left it as it was: a second one goes through the same
    // points plus the one appended.
    EXPECT_EQ(TweenUtil::path().size(), 2u);
    TweenUtil::AddPathTweenPoint(0, 10, 0);
    EXPECT_EQ(std::get<std::vector<Vector3>>(TweenUtil::MoveArgs(*obj_, 1, 0, true, "", false, false, false).at("path")),
              (std::vector<Vector3>{{10, 0, 0}, {10, 10, 0}, {0, 10, 0}}));
    obj_->localPosition = {};
    // The three points are now walked in order and the move ends at the one added last, (0, 10,
    // 0). Had the first move used up the list, the path would hold that single point only.
    TweenUtil::AddPathTweenMove(obj_, 0.2f, 0.0f, true, "", false, false, false);
    Run(0.3f);
    EXPECT_EQ(obj_->localPosition, (Vector3{0, 10, 0}));
    TweenUtil::ClearPathTweenPoints();
    // With no points there is nowhere to go, and the move throws instead of doing nothing.
    EXPECT_THROW(TweenUtil::AddPathTweenMove(obj_, 0.2f, 0.0f, true, "", false, false, false), std::invalid_argument);
}

TEST_F(TweenUtilTest, PathNoticesReachTheRelayWithTheObject) {
    // The relay sits on the moving object because that object is the target of the notices, and it
    // is also what they pass as their argument.
    auto relay = obj_->AddComponent<TweenEventRelay>();
    int starts = 0, updates = 0, completes = 0;
    std::vector<GameObject*> args;
    relay->PathTweenOnStart.Add([&](GameObject* g) { ++starts; args.push_back(g); });
    relay->PathTweenOnUpdate.Add([&](GameObject* g) { ++updates; args.push_back(g); });
    relay->PathTweenOnComplete.Add([&](GameObject* g) { ++completes; args.push_back(g); });
    TweenUtil::AddPathTweenPoint(1, 1, 0);

    TweenUtil::AddPathTweenMove(obj_, 0.1f, 0.0f, false, "", false, false, false);
    Run(0.2f);
    EXPECT_EQ(starts + updates + completes, 0) << "all notices off: none sent";

    struct Flags { bool s, u, c; };
    // One notice at a time is switched on, so a flag wired to the wrong notice shows up in two
    // counters. After the first move the object already stands on the only point, and the notices
    // must come even though it has no way left to go.
    for (Flags f : {Flags{true, false, false}, Flags{false, true, false}, Flags{false, false, true}}) {
        starts = updates = completes = 0;
        TweenUtil::AddPathTweenMove(obj_, 0.1f, 0.0f, false, "easeOutQuad", f.s, f.u, f.c);
        Run(0.2f);
        EXPECT_EQ(starts, f.s ? 1 : 0);
        EXPECT_EQ(completes, f.c ? 1 : 0);
        // The number of updates depends on how many frames the move takes, so only their presence
        // is checked, while start and complete must come exactly once.
        EXPECT_EQ(updates > 0, f.u);
    }
    for (GameObject* g : args) EXPECT_EQ(g, obj_);

    starts = completes = 0;
    TweenUtil::AddPathTweenRotateAdd(obj_, 0.1f, 0.05f, true, 0, 0, 45, "", true, false, true);
    // Stopped before any frame and within its delay of 0.05 s, the rotation has not begun, so
    // neither a start nor a complete may follow. The run below shows that the same flags do
    // deliver when nothing stops it.
    TweenUtil::PathTweenStop(obj_);
    Run(0.3f);
    EXPECT_EQ(starts + completes, 0) << "a stopped rotate-by sends nothing";
    TweenUtil::AddPathTweenRotateAdd(obj_, 0.1f, 0.0f, true, 0, 0, 45, "", true, false, true);
    Run(0.3f);
    EXPECT_EQ(starts, 1);
    EXPECT_EQ(completes, 1);
    // An unknown ease name is an error, unlike the empty one, which falls back to a default.
    EXPECT_THROW(TweenUtil::AddPathTweenRotateAdd(obj_, 0.1f, 0.0f, true, 0, 0, 45, "wobbly", false, false, false),
                 std::invalid_argument);
}

}  // namespace
