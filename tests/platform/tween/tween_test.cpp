// The tweening engine stand-in: eases by number and name, the transform and float tweens on
// scaled frame time, delays, relative ends, rotate modes, paths, kills, capacity, the creation
// log; the path-tween library's argument map and its messages.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "engine/Debug.h"
#include "engine/Engine.h"
#include "engine/GameObject.h"
#include "engine/Scene.h"
#include "engine/Time.h"
#include "tween/Ease.h"
#include "tween/PathTween.h"
#include "tween/Tween.h"

namespace {

using engine::GameObject;
using engine::Vector3;
using tween::Ease;
using tween::Tweens;

::testing::AssertionResult Near(Vector3 a, Vector3 b, float eps = 1e-3f) {
    // A coordinate that is not a number makes its comparison false, so such a vector fails the
    // check instead of slipping through.
    if (std::fabs(a.x - b.x) <= eps && std::fabs(a.y - b.y) <= eps && std::fabs(a.z - b.z) <= eps)
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "(" << a.x << ", " << a.y << ", " << a.z << ") vs (" << b.x << ", " << b.y
                                         << ", " << b.z << ")";
}

// Angles compared on the circle.
float AngleGap(float a, float b) {
    // The difference is brought below a full turn and then folded to the shorter side: 350 and 10
    // differ by 340, which becomes 20.
    float d = std::fmod(std::fabs(a - b), 360.0f);
    return d > 180.0f ? 360.0f - d : d;
}

class TweenTest : public ::testing::Test {
protected:
    // The engine must be running before the message handler and the object are made. go is a plain
    // pointer whose temporary owner is gone after the line, so it holds only as long as the engine
    // keeps the object, that is until its destruction or the shutdown. Only warnings and errors
    // are collected, so a test can count them without the ordinary log lines.
    void SetUp() override {
        clock_ = std::make_shared<engine::ManualClock>();
        engine::EngineConfig config;
        config.clock = clock_;
        engine::Engine::Start(config);
        engine::Debug::SetConsoleOutput(false);
        engine::Debug::AddMessageHandler([this](engine::LogType type, const std::string& message, const std::string&) {
            if (type != engine::LogType::Log) messages.push_back(message);
        });
        go = GameObject::Create("Mover").get();
    }
    void TearDown() override { engine::Engine::Shutdown(); }

    // The clock and the engine are given the same dt in each frame, clock first. Tweens see dt
    // multiplied by the time scale.
    void Step(float dt, int frames = 1) {
        for (int i = 0; i < frames; ++i) {
            clock_->Advance(dt);
            engine::Engine::Get().Step(dt);
        }
    }

    std::shared_ptr<engine::ManualClock> clock_;
    GameObject* go = nullptr;
    std::vector<std::string> messages;
};

TEST(Ease, EveryNumberRunsFromStartToEnd) {
    // Number 36 is left out because it jumps: it is already 1 at time 0, so it has no start value
    // of 0.
    for (int n = 1; n <= 35; ++n) {
        EXPECT_NEAR(tween::Evaluate(static_cast<Ease>(n), 0.0f), 0.0f, 1e-5f) << n;
        EXPECT_NEAR(tween::Evaluate(static_cast<Ease>(n), 1.0f), 1.0f, 1e-5f) << n;
    }
    struct Case {
        Ease ease;
        float t, expected;
    };
    // In-out-cubic at 0.25 is 4 times 0.25 cubed, 0.0625. Out-bounce first touches the end at
    // 1/2.75, where 7.5625 times the squared time is exactly 1. A time of 2 is held at 1.
    for (const Case& c : std::vector<Case>{{Ease::Linear, 0.3f, 0.3f},
                                           {Ease::InQuad, 0.5f, 0.25f},
                                           {Ease::OutQuad, 0.5f, 0.75f},
                                           {Ease::Unset, 0.5f, 0.75f},  // the default ease
                                           {Ease::InOutCubic, 0.25f, 0.0625f},
                                           {Ease::OutBounce, 1.0f / 2.75f, 1.0f},
                                           {Ease::Zero, 0.1f, 1.0f},
                                           {Ease::Linear, 2.0f, 1.0f}}) {
        EXPECT_NEAR(tween::Evaluate(c.ease, c.t), c.expected, 1e-4f) << static_cast<int>(c.ease) << " at " << c.t;
    }
    EXPECT_LT(tween::Evaluate(Ease::InBack, 0.3f), 0.0f) << "back overshoots below the start";
    engine::AnimationCurve curve({{0.0f, 0.0f, 0.0f, 0.0f}, {1.0f, 2.0f, 0.0f, 0.0f}});
    // A custom ease returns what its curve gives, here 2, without limiting it to 1. Without a
    // curve it runs linear.
    EXPECT_NEAR(tween::Evaluate(Ease::Custom, 1.0f, &curve), 2.0f, 1e-5f);
    EXPECT_NEAR(tween::Evaluate(Ease::Custom, 0.4f, nullptr), 0.4f, 1e-5f);
}

TEST(Ease, EachNumberFollowsItsOwnCurve) {
    // Every number's value at two times, from the textbook forms of the curves (0: the default,
    // out-quad; the flashes with one flash as linear and the quad curves; 36 at its end at once).
    const float at03[37] = {0.51f, 0.3f, 0.108993f, 0.45399f, 0.206107f, 0.09f, 0.51f, 0.18f, 0.027f, 0.657f,
                            0.108f, 0.0081f, 0.7599f, 0.0648f, 0.00243f, 0.83193f, 0.03888f, 0.0078125f, 0.875f,
                            0.03125f, 0.0460608f, 0.714143f, 0.1f, -0.00390625f, 0.875f, -0.015625f, -0.0801995f,
                            0.907132f, -0.0145138f, 0.069375f, 0.680625f, 0.045f, 0.3f, 0.09f, 0.51f, 0.18f, 1.0f};
    // The same order as the table above, indexed by the number of the ease. Entry 5 is the plain
    // square: 0.09 at 0.3 there and 0.64 at 0.8 here. Renumbering an ease therefore shows up as a
    // wrong value.
    const float at08[37] = {0.96f, 0.8f, 0.690983f, 0.951057f, 0.904508f, 0.64f, 0.96f, 0.92f, 0.512f, 0.992f,
                            0.968f, 0.4096f, 0.9984f, 0.9872f, 0.32768f, 0.99968f, 0.99488f, 0.25f, 0.996094f,
                            0.992188f, 0.4f, 0.979796f, 0.958258f, -0.125f, 1.00195f, 0.992188f, 0.294198f,
                            1.04645f, 1.04968f, 0.6975f, 0.94f, 0.88625f, 0.8f, 0.64f, 0.96f, 0.92f, 1.0f};
    for (int n = 0; n < 37; ++n) {
        EXPECT_NEAR(tween::Evaluate(static_cast<Ease>(n), 0.3f), at03[n], 1e-4f) << n;
        EXPECT_NEAR(tween::Evaluate(static_cast<Ease>(n), 0.8f), at08[n], 1e-4f) << n;
    }
    // A time that is not a number compares false with everything, so it needs its own answer;
    // otherwise it would pass through the formula and end up in an object's position.
    EXPECT_NEAR(tween::Evaluate(Ease::OutQuad, std::nanf("")), 0.0f, 1e-6f) << "no time: the start";
    EXPECT_NEAR(tween::Evaluate(static_cast<Ease>(40), 0.3f), 0.3f, 1e-6f) << "no such ease: linear";
}

TEST(Ease, NamesOfThePathLibrary) {
    EXPECT_EQ(tween::EaseFromName("linear"), Ease::Linear);
    EXPECT_EQ(tween::EaseFromName("easeInQuad"), Ease::InQuad);
    EXPECT_EQ(tween::EaseFromName("easeOutBounce"), Ease::OutBounce);
    EXPECT_EQ(tween::EaseFromName("easeInOutSine"), Ease::InOutSine);
    // The match is on the whole name and on its case. An unknown name gives an empty result and no
    // default ease, so the caller can refuse it.
    for (const char* bad : {"", "easeIn", "easeInOutWobble", "Linear", "easeOutQuadX"})
        EXPECT_FALSE(tween::EaseFromName(bad)) << bad;
}

TEST_F(TweenTest, AMoveRunsOnScaledTimeAfterItsDelay) {
    go->localPosition = {1.0f, 0.0f, 0.0f};
    auto t = Tweens::LocalMove(*go, {3.0f, 0.0f, 0.0f}, 1.0f);
    t->SetDelay(0.5f).SetEase(Ease::Linear);
    Step(0.25f);
    EXPECT_TRUE(Near(go->localPosition, {1, 0, 0})) << "still in its delay";
    EXPECT_FALSE(t->isStarted());
    go->localPosition = {2.0f, 0.0f, 0.0f};  // the start is read when the delay ends
    // The second quarter second uses up the delay of 0.5 exactly. The tween starts with no time
    // left over, so the object stays at 2, the start just read.
    Step(0.25f);
    EXPECT_TRUE(t->isStarted());
    EXPECT_TRUE(Near(go->localPosition, {2, 0, 0}));
    // A quarter of the way from 2 to 3 gives 2.25. Had the start been read when the tween was
    // made, at 1, this would be 1.5.
    Step(0.25f);
    EXPECT_TRUE(Near(go->localPosition, {2.25f, 0, 0}));
    engine::Time::SetTimeScale(0.5f);
    // 0.5 s at scale 0.5 adds 0.25 s, so the tween stands at its half, 2.5.
    Step(0.5f);
    EXPECT_TRUE(Near(go->localPosition, {2.5f, 0, 0})) << "half the frame time counts";
    engine::Time::SetTimeScale(1.0f);
    // The step is longer than the half second left. The position must stop at 3 and not run past
    // it, and the completed tween is no longer counted as active.
    Step(1.0f);
    EXPECT_TRUE(Near(go->localPosition, {3, 0, 0}));
    EXPECT_TRUE(t->isComplete());
    EXPECT_EQ(Tweens::ActiveCount(), 0);
}

TEST_F(TweenTest, RelativeEndsAndWorldMovesBelowAParent) {
    auto parent = GameObject::Create("Parent");
    parent->localPosition = {10.0f, 0.0f, 0.0f};
    go->SetParent(parent.get(), false);
    go->localPosition = {1.0f, 1.0f, 0.0f};
    // A relative end is an offset from the start: (1, 1) plus (0, 2) gives (1, 3). Without the
    // flag the object would go to (0, 2).
    Tweens::LocalMove(*go, {0.0f, 2.0f, 0.0f}, 0.5f)->SetRelative(true);
    Tweens::LocalScale(*parent, {2.0f, 2.0f, 2.0f}, 0.5f);
    Step(0.5f);
    EXPECT_TRUE(Near(go->localPosition, {1, 3, 0}));
    EXPECT_TRUE(Near(parent->localScale, {2, 2, 2}));
    // The parent stands at 10 with scale 2 by now, so a world x of 0 needs a local x that solves
    // 10 + 2x = 0, which is -5.
    Tweens::Move(*go, {0.0f, 0.0f, 0.0f}, 0.5f);
    Step(0.5f);
    EXPECT_TRUE(Near(go->position(), {0, 0, 0}));
    EXPECT_TRUE(Near(go->localPosition, {-5, 0, 0})) << "the world point in the scaled parent";
    // With the last argument set the world position is rounded: 0.4 becomes 0 and 0.6 becomes 1.
    Tweens::Move(*go, {0.4f, 0.6f, 0.0f}, 0.5f, true);
    Step(0.5f);
    EXPECT_TRUE(Near(go->position(), {0, 1, 0})) << "snapped to whole numbers";
}

TEST_F(TweenTest, RotateModes) {
    struct Case {
        tween::RotateMode mode;
        Vector3 end;
        float halfwayY;
        float endY;
    };
    // From 0 about y: the shortest way to 270 is back through 315; the full way passes 135.
    for (const Case& c : std::vector<Case>{{tween::RotateMode::Fast, {0, 270, 0}, 315.0f, 270.0f},
                                           {tween::RotateMode::FastBeyond360, {0, 270, 0}, 135.0f, 270.0f},
                                           {tween::RotateMode::LocalAxisAdd, {0, 90, 0}, 45.0f, 90.0f},
                                           {tween::RotateMode::WorldAxisAdd, {0, 90, 0}, 45.0f, 90.0f}}) {
        // Each mode starts from no rotation, so the angles a case expects do not depend on the
        // case before it. For the two adding modes the end is an amount to turn by and not an
        // orientation.
        go->localEulerAngles = {};
        Tweens::LocalRotate(*go, c.end, 1.0f, c.mode)->SetEase(Ease::Linear);
        Step(0.5f);
        // Halfway to 270 by the short way is -45 degrees, which reads as 315. Comparing on the
        // circle makes the two forms equal.
        EXPECT_LT(AngleGap(go->localRotation().eulerAngles().y, c.halfwayY), 0.05f) << static_cast<int>(c.mode);
        Step(0.5f);
        EXPECT_LT(AngleGap(go->localRotation().eulerAngles().y, c.endY), 0.05f) << static_cast<int>(c.mode);
    }
    // An ease that overshoots turns the shortest-way rotation past its start as well.
    go->localEulerAngles = {};
    // At 0.3 the ease gives about -0.08, which is some -7.2 degrees of the 90, so the angle is
    // expected near 352.8.
    Tweens::LocalRotate(*go, {0, 90, 0}, 1.0f, tween::RotateMode::Fast)->SetEase(Ease::InBack);
    Step(0.3f);
    const float before = tween::Evaluate(Ease::InBack, 0.3f) * 90.0f;
    ASSERT_LT(before, -1.0f);
    EXPECT_LT(AngleGap(go->localRotation().eulerAngles().y, 360.0f + before), 0.05f);
    // Runs this rotation to its end, so that it no longer writes to the object when the next part
    // sets its angles.
    Step(0.7f);
    // Adding about the object's own axes differs from world axes once the object is tilted.
    go->localEulerAngles = {0, 0, 90};
    auto other = GameObject::Create("Other");
    other->localEulerAngles = {0, 0, 90};
    Tweens::LocalRotate(*go, {0, 90, 0}, 0.5f, tween::RotateMode::LocalAxisAdd);
    Tweens::LocalRotate(*other, {0, 90, 0}, 0.5f, tween::RotateMode::WorldAxisAdd);
    Step(0.5f);
    // The tilt about z leaves the forward axis on z, so a quarter turn about world y brings it to
    // x. The tilted object's own y axis lies along world x, so its forward ends up on the y axis
    // instead.
    const Vector3 localForward = go->localRotation() * Vector3{0, 0, 1};
    const Vector3 worldForward = other->localRotation() * Vector3{0, 0, 1};
    EXPECT_TRUE(Near(worldForward, {1, 0, 0})) << "a turn about world y";
    EXPECT_FALSE(Near(localForward, worldForward));
}

TEST_F(TweenTest, APathRunsAtAnEvenSpeedFromWhereTheObjectIs) {
    go->localPosition = {0.0f, 0.0f, 0.0f};
    // The path begins at the object's position, which is not among the given points. From the
    // origin it runs 3 along x and 1 up, a length of 4 in 4 s, so one unit each second.
    auto t = Tweens::LocalPath(*go, {{3.0f, 0.0f, 0.0f}, {3.0f, 1.0f, 0.0f}}, 4.0f);
    t->SetEase(Ease::Linear);
    EXPECT_EQ(t->pathPoints().size(), 2u);
    EXPECT_EQ(t->pathResolution(), 10);
    Step(2.0f);
    EXPECT_TRUE(Near(go->localPosition, {2, 0, 0})) << "half of the length 4";
    // After 3.5 s the object has done the 3 units along x and half of the unit upwards. An even
    // split of time between the segments would already have it at y = 0.75.
    Step(1.5f);
    EXPECT_TRUE(Near(go->localPosition, {3, 0.5f, 0}));
    Step(1.0f);
    EXPECT_TRUE(Near(go->localPosition, {3, 1, 0}));
    EXPECT_THROW(Tweens::LocalPath(*go, {}, 1.0f), std::invalid_argument);
}

TEST_F(TweenTest, FloatTweenThroughGetterAndSetter) {
    float alpha = 1.0f;
    // The getter supplies the start value and the setter receives each new one. Both refer to the
    // local alpha, so no frame may run this tween after the test body has ended.
    auto t = Tweens::Float(*go, [&] { return alpha; }, [&](float a) { alpha = a; }, 0.0f, 1.0f);
    t->SetEase(Ease::Linear);
    Step(0.25f);
    EXPECT_NEAR(alpha, 0.75f, 1e-5f);
    EXPECT_THROW(Tweens::Float(*go, nullptr, [](float) {}, 0.0f, 1.0f), std::invalid_argument);
    // Setting a number without an ease is an error, whereas Evaluate answers such a number with
    // the linear value.
    EXPECT_THROW(t->SetEase(38), std::invalid_argument);
}

TEST_F(TweenTest, KillCountsAndCompletesOrNot) {
    int completed = 0;
    go->localPosition = {};
    Tweens::LocalMove(*go, {4, 0, 0}, 1.0f)->OnComplete([&] { ++completed; });
    Tweens::LocalScale(*go, {3, 3, 3}, 1.0f)->SetDelay(5.0f);
    auto other = GameObject::Create("Other");
    Tweens::LocalMove(*other, {1, 1, 1}, 1.0f);
    // Counting and killing by object leave out the other object's tween, but include the one that
    // is still waiting in its delay.
    EXPECT_EQ(Tweens::ActiveCount(go), 2);
    // Both tweens are brought to their ends, yet completed becomes 1 because only the move has a
    // handler.
    EXPECT_EQ(Tweens::Kill(go, true), 2);
    EXPECT_EQ(completed, 1);
    EXPECT_TRUE(Near(go->localPosition, {4, 0, 0}));
    EXPECT_TRUE(Near(go->localScale, {3, 3, 3})) << "a tween still in its delay jumps to its end too";
    EXPECT_EQ(Tweens::Kill(go, true), 0);
    EXPECT_EQ(Tweens::Kill(other.get(), false), 1);
    // The other tween would have reached its end within this second, so an unchanged position
    // proves that it was stopped for good.
    Step(1.0f);
    EXPECT_TRUE(Near(other->localPosition, {0, 0, 0})) << "killed without completing: left where it was";
}

TEST_F(TweenTest, ADestroyedTargetEndsItsTweensSilently) {
    int calls = 0;
    auto victim = GameObject::Create("Victim");
    Tweens::LocalMove(*victim, {1, 0, 0}, 1.0f)->OnUpdate([&] { ++calls; }).OnComplete([&] { ++calls; });
    // The object is destroyed and the test's own pointer dropped before the next pass. That pass
    // has to notice that the target is gone and end the tween without a write or a callback.
    engine::DestroyImmediate(victim.get());
    victim.reset();
    Step(0.1f);
    EXPECT_EQ(calls, 0);
    EXPECT_EQ(Tweens::ActiveCount(), 0);
}

// A behaviour that starts a tween in its Update, to see when the tween first moves.
class Starter : public engine::GameBehaviour {
public:
    std::shared_ptr<tween::Tween> made;

private:
    // Runs in each frame, so the check on made keeps it to a single tween.
    void Update() override {
        if (made) return;
        made = Tweens::LocalMove(*gameObject(), {10, 0, 0}, 1.0f);
        made->SetEase(Ease::Linear);
    }
};

TEST_F(TweenTest, ATweenMadeDuringAFrameFirstMovesInTheNext) {
    go->localPosition = {};
    auto starter = go->AddComponent<Starter>();
    // The first frame only creates the tween. The second moves it by 0.1 of the way to 10, which
    // is 1; a value of 2 would mean that the frame of its making had counted as well.
    Step(0.1f);
    ASSERT_TRUE(starter->made);
    EXPECT_TRUE(Near(go->localPosition, {0, 0, 0}));
    Step(0.1f);
    EXPECT_TRUE(Near(go->localPosition, {1, 0, 0}));
}

// Makes one tween after the frame's tween pass: from a routine, or from LateUpdate.
class LateStarter : public engine::GameBehaviour {
public:
    // Both settings must be in place before the first frame, because Start reads this one to
    // decide whether a routine is needed.
    bool fromRoutine = false;
    GameObject* mover = nullptr;
    std::shared_ptr<tween::Tween> made;

private:
    void Start() override {
        if (fromRoutine) StartCoroutine(MakeAfterAFrame());
    }
    // The wait puts the creation into a later frame, at the point where waiting routines go on.
    // LateUpdate reaches Make by the other way.
    engine::Routine MakeAfterAFrame() {
        co_await engine::WaitForNextFrame{};
        Make();
    }
    void LateUpdate() override {
        if (!fromRoutine) Make();
    }
    // LateUpdate calls this in each frame, so it must do nothing once the tween exists.
    void Make() {
        if (made) return;
        made = Tweens::LocalMove(*mover, {10, 0, 0}, 1.0f);
        made->SetEase(Ease::Linear);
    }
};

TEST_F(TweenTest, ATweenMadeAfterTheTweenPassMovesInTheNextFrame) {
    for (const bool fromRoutine : {true, false}) {
        SCOPED_TRACE(fromRoutine ? "made in a routine" : "made in LateUpdate");
        // Each round gets a mover of its own, because the first round's tween is still running
        // when the second begins.
        GameObject* mover = GameObject::Create("Late").get();
        auto starter = go->AddComponent<LateStarter>();
        starter->fromRoutine = fromRoutine;
        starter->mover = mover;
        // A routine's first wait ends in the frame after its start.
        int frames = 0;
        while (!starter->made && frames++ < 3) Step(0.1f);
        // The loop gives up after three frames, so a tween that is never made fails here and does
        // not hang the test.
        ASSERT_TRUE(starter->made);
        EXPECT_TRUE(Near(mover->localPosition, {0, 0, 0})) << "not in the frame it was made";
        Step(0.1f);
        EXPECT_TRUE(Near(mover->localPosition, {1, 0, 0})) << "the very next frame";
        Step(0.1f);
        EXPECT_TRUE(Near(mover->localPosition, {2, 0, 0}));
        // Removes this round's component so that only the new one acts on the shared object in the
        // next round.
        engine::DestroyImmediate(starter.get());
    }
}

TEST_F(TweenTest, CapacityGrowsWithAWarningAndShutdownRestoresIt) {
    Tweens::SetCapacity(2, 7);
    EXPECT_EQ(Tweens::tweenersCapacity(), 2);
    EXPECT_EQ(Tweens::sequencesCapacity(), 7);
    // Two tweens fill the capacity and the third doubles it from 2 to 4. It must grow once, with
    // one warning, and refuse no tween.
    for (int i = 0; i < 3; ++i) Tweens::LocalMove(*go, {1, 0, 0}, 1.0f);
    EXPECT_EQ(Tweens::tweenersCapacity(), 4);
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_NE(messages[0].find("capacity raised to 4"), std::string::npos) << messages[0];
    EXPECT_THROW(Tweens::SetCapacity(0, 1), std::invalid_argument);
    // The engine is shut down inside the test to see the capacity return to 200, so it has to be
    // started again for TearDown to find one.
    engine::Engine::Shutdown();
    EXPECT_EQ(Tweens::tweenersCapacity(), 200);
    EXPECT_EQ(Tweens::ActiveCount(), 0);
    engine::Engine::Start({});
}

TEST_F(TweenTest, TweensGivenTheSameCurveShareOneImmutableCopy) {
    go->localScale = {1, 1, 1};
    engine::AnimationCurve curve({{0, 0, 0, 0}, {1, 1, 0, 0}});
    auto a = Tweens::LocalScale(*go, {2, 2, 2}, 1.0f);
    auto b = Tweens::LocalMove(*go, {4, 0, 0}, 1.0f);
    a->SetEase(curve);
    // Sharing goes by the keys: this curve is another object with equal keys, and both tweens end
    // up with the same copy.
    b->SetEase(engine::AnimationCurve(curve.keys()));  // equal keys, another object
    ASSERT_TRUE(a->easeCurve());
    EXPECT_EQ(a->easeCurve(), b->easeCurve()) << "one copy of the keys";
    EXPECT_NE(a->easeCurve().get(), &curve) << "a copy: the caller's curve may change";
    auto other = Tweens::LocalMove(*go, {4, 0, 0}, 1.0f);
    other->SetEase(engine::AnimationCurve({{0, 0, 0, 0}, {1, 2, 0, 0}}));
    EXPECT_NE(other->easeCurve(), a->easeCurve()) << "other keys, own copy";
    // A curve given as a shared pointer is used as it is, without a copy. A null pointer is
    // refused, since it would leave a custom ease without its curve.
    auto shared = std::make_shared<const engine::AnimationCurve>(curve);
    other->SetEase(shared);
    EXPECT_EQ(other->easeCurve(), shared);
    EXPECT_THROW(other->SetEase(std::shared_ptr<const engine::AnimationCurve>()), std::invalid_argument);
    // A plain ease drops the curve, so a tween never holds both.
    other->SetEase(Ease::Linear);
    EXPECT_FALSE(other->easeCurve());
    // The shared curve still drives each tween on its own time: halfway along the curve
    // (a smooth step from 0 to 1, 0.5 at the middle).
    Tweens::Kill(go);
    go->localScale = {1, 1, 1};
    Tweens::LocalScale(*go, {3, 3, 3}, 1.0f)->SetEase(curve);
    Step(0.5f);  // made between frames: moves in this frame
    EXPECT_TRUE(Near(go->localScale, {2, 2, 2}));
}

TEST_F(TweenTest, EachTweenFollowsItsOwnCurveAtItsOwnTime) {
    // Tweens on two curves (shared, copied, given as a pointer) and a plain ease, interleaved,
    // some at equal times and some not: each object's scale is its own curve at its own time.
    const auto smooth = std::make_shared<const engine::AnimationCurve>(
        engine::AnimationCurve({{0, 0, 0, 0}, {1, 1, 0, 0}}));
    // This curve rises to 1.5 at its middle and comes back to 1, so scales go beyond 3 on the way.
    // Clamped values would show.
    const engine::AnimationCurve steep({{0, 0, 3, 3}, {0.5f, 1.5f, 0, 0}, {1, 1, -1, -1}});
    struct Case {
        const engine::AnimationCurve* curve;  // none: linear
        // Chooses which form of SetEase is used. A case that sets it must have smooth as its
        // curve, because the loop below then passes smooth itself and not the case's pointer.
        bool asPointer;
        float duration;
        float delay;
    };
    const std::vector<Case> cases = {
        {smooth.get(), true, 1.0f, 0.0f}, {smooth.get(), false, 1.0f, 0.0f}, {&steep, false, 1.0f, 0.0f},
        {smooth.get(), true, 1.0f, 0.0f}, {&steep, false, 2.0f, 0.0f},      {smooth.get(), true, 2.0f, 0.3f},
        {nullptr, false, 1.0f, 0.0f},     {&steep, false, 1.0f, 0.0f},      {smooth.get(), false, 0.7f, 0.0f},
    };
    std::vector<std::shared_ptr<GameObject>> objects;
    for (const Case& c : cases) {
        objects.push_back(GameObject::Create("o"));
        objects.back()->localScale = {1, 1, 1};
        auto t = Tweens::LocalScale(*objects.back(), {3, 3, 3}, c.duration);
        t->SetDelay(c.delay);
        if (c.curve == nullptr) {
            t->SetEase(Ease::Linear);
        } else if (c.asPointer) {
            t->SetEase(smooth);
        } else {
            t->SetEase(*c.curve);
        }
    }
    float elapsed = 0.0f;
    // Twelve frames of 0.2 s make 2.4 s, just beyond the longest case, which waits 0.3 s and runs
    // for 2 s. So each tween is also seen at its end and after it.
    for (int frame = 0; frame < 12; ++frame) {
        Step(0.2f);
        elapsed += 0.2f;
        for (std::size_t i = 0; i < cases.size(); ++i) {
            const Case& c = cases[i];
            // The delay is taken off before dividing, so a waiting tween stays at 0. With a delay
            // of 0.3 and a duration of 2, an elapsed time of 0.4 is a progress of 0.05.
            const float t = std::clamp((elapsed - c.delay) / c.duration, 0.0f, 1.0f);
            // An ended tween is expected at its end value without asking its curve again. Both
            // curves end in 1, so the two agree here.
            const float v = t >= 1.0f ? 1.0f : c.curve == nullptr ? t : c.curve->Evaluate(t);
            const float expected = 1.0f + 2.0f * v;
            EXPECT_NEAR(objects[i]->localScale.x, expected, 1e-4f) << "case " << i << " at " << elapsed;
        }
    }
    // A curve gone and another made in its place, at the same time of its tween: the new keys.
    for (int round = 0; round < 2; ++round) {
        go->localScale = {1, 1, 1};
        // At half time the first curve gives 0.5 and the scale is 2; the second gives 1 and the
        // scale is 3. A value remembered from the first round would read 2 again.
        const float top = round == 0 ? 1.0f : 2.0f;
        Tweens::LocalScale(*go, {3, 3, 3}, 1.0f)
            ->SetEase(std::make_shared<const engine::AnimationCurve>(engine::AnimationCurve({{0, 0, 0, 0}, {1, top, 0, 0}})));
        Step(0.5f);
        EXPECT_NEAR(go->localScale.x, 1.0f + 2.0f * (top * 0.5f), 1e-4f) << "round " << round;
        Tweens::Kill(go);
    }
}

TEST_F(TweenTest, EndedTweensLetGoOfTheirObjects) {
    // However a tween goes inactive (killed by another tween's callback in the pass, killed
    // between frames by its own Kill, its target destroyed, completed), the engine lets go of it
    // at the end of the next pass, even when nothing else ends in it; those still running stay.
    auto victim = GameObject::Create("Victim");
    // The durations decide who is left: only quick, with 0.1 s, can complete within the few frames
    // of this test. The others end because something ends them, or keep running.
    auto keeper = Tweens::LocalMove(*go, {1, 0, 0}, 10.0f);
    auto quick = Tweens::LocalMove(*go, {1, 0, 0}, 0.1f);
    auto killedBetween = Tweens::LocalScale(*go, {2, 2, 2}, 10.0f);
    auto killedInPass = Tweens::LocalScale(*go, {2, 2, 2}, 10.0f);
    // The callback holds only a weak reference. A shared one would keep the tween alive by itself
    // and hide whether the engine has let go of it.
    std::weak_ptr<tween::Tween> inPassRef = killedInPass;
    Tweens::LocalMove(*go, {1, 0, 0}, 10.0f)->OnUpdate([inPassRef] {
        if (auto t = inPassRef.lock()) t->Kill();  // after it moved in this pass
    });
    auto orphaned = Tweens::LocalMove(*victim, {1, 0, 0}, 10.0f);
    std::weak_ptr<tween::Tween> kept = keeper, quickRef = quick, betweenRef = killedBetween, orphanRef = orphaned;
    // With the test's own handles dropped, the engine is the last holder, so an expired weak
    // pointer means that the engine has released the tween.
    keeper.reset();
    quick.reset();
    killedInPass.reset();
    orphaned.reset();

    Step(0.01f);
    EXPECT_TRUE(inPassRef.expired()) << "killed by a callback";
    // Six tweens were made and one was killed in the pass. Left are keeper, quick, the one still
    // to be killed, the one with the callback and the victim's.
    EXPECT_EQ(Tweens::ActiveCount(), 5);
    killedBetween->Kill();
    killedBetween.reset();
    EXPECT_FALSE(betweenRef.expired()) << "the list holds it until its pass";
    Step(0.01f);
    EXPECT_TRUE(betweenRef.expired()) << "killed between frames";
    engine::DestroyImmediate(victim.get());
    Step(0.01f);
    EXPECT_TRUE(orphanRef.expired()) << "target destroyed";
    EXPECT_FALSE(quickRef.expired());
    // Brings the total to 0.13 s, beyond the 0.1 s of quick. Afterwards only keeper and the tween
    // with the callback are active.
    Step(0.1f);
    EXPECT_TRUE(quickRef.expired()) << "completed";
    EXPECT_FALSE(kept.expired());
    EXPECT_EQ(Tweens::ActiveCount(), 2);
}

TEST_F(TweenTest, ACallbackEndsAnotherTweenInTheSamePass) {
    // The victim is made before or after the tween whose update callback ends it, killed or
    // completed, through its own handle or through its object: the pass neither moves nor calls
    // it again once ended, and what it did before is kept.
    struct Case {
        // Tweens are run in the order they were made, so this decides whether the victim has
        // already moved in the pass when it is ended.
        bool victimFirst;
        bool complete;
        bool byObject;
    };
    for (const Case& c : std::vector<Case>{{true, false, false}, {false, false, false}, {true, true, false},
                                           {false, true, false}, {true, false, true}, {false, true, true}}) {
        SCOPED_TRACE(std::string(c.victimFirst ? "victim first" : "victim later") + (c.complete ? ", completed" : ", killed") +
                     (c.byObject ? ", by its object" : ", by its handle"));
        auto victimGo = GameObject::Create("Victim");
        auto killerGo = GameObject::Create("Killer");
        int updates = 0, completes = 0, killerUpdates = 0;
        std::shared_ptr<tween::Tween> victim;
        // Kept as a function because the same victim has to be made either before or after the
        // killer. Its callbacks count into variables of this round.
        auto makeVictim = [&] {
            victim = Tweens::LocalMove(*victimGo, {10, 0, 0}, 1.0f);
            victim->SetEase(Ease::Linear).OnUpdate([&] { ++updates; }).OnComplete([&] { ++completes; });
        };
        if (c.victimFirst) makeVictim();
        auto killer = Tweens::LocalMove(*killerGo, {1, 0, 0}, 1.0f);
        killer->OnUpdate([&] {
            // Only the first update ends the victim. The count goes on, which later shows that the
            // killer itself was not disturbed.
            if (++killerUpdates != 1) return;
            if (c.byObject) {
                EXPECT_EQ(Tweens::Kill(victimGo.get(), c.complete), 1);
            } else {
                victim->Kill(c.complete);
            }
        });
        if (!c.victimFirst) makeVictim();
        Step(0.25f);
        EXPECT_FALSE(victim->isActive());
        EXPECT_EQ(victim->isComplete(), c.complete);
        EXPECT_EQ(completes, c.complete ? 1 : 0);
        EXPECT_EQ(updates, c.victimFirst ? 1 : 0) << "moved in the pass only before it was ended";
        // A completed victim is at its end, 10. A killed one stays where it was: at 2.5, a quarter
        // of the way, if it had moved first, and otherwise still at 0.
        const float x = c.complete ? 10.0f : c.victimFirst ? 2.5f : 0.0f;
        EXPECT_TRUE(Near(victimGo->localPosition, {x, 0, 0}));
        Step(0.25f);
        EXPECT_TRUE(Near(victimGo->localPosition, {x, 0, 0}));
        // The sum is the same as after the first frame, so neither callback has come again.
        EXPECT_EQ(updates + completes, (c.victimFirst ? 1 : 0) + (c.complete ? 1 : 0));
        EXPECT_EQ(killerUpdates, 2) << "the killer runs on";
        EXPECT_EQ(Tweens::ActiveCount(), 1);
        // Ends the killer before the round's variables go, because its callback refers to them.
        Tweens::KillAll();
    }
}

TEST_F(TweenTest, TweensStartedFromCallbacksWaitForTheNextFrame) {
    // Callbacks start many tweens in one pass (beyond the capacity, so the engine's room grows
    // while the pass runs); the tweens that started them go on undisturbed, and a tween queued
    // by another's completion starts where that one ended.
    Tweens::SetCapacity(2, 0);
    std::vector<std::shared_ptr<GameObject>> spawned;
    int starterUpdates = 0;
    go->localPosition = {};
    auto starter = Tweens::LocalMove(*go, {4, 0, 0}, 1.0f);
    starter->SetEase(Ease::Linear)
        .OnStart([&] {
            spawned.push_back(GameObject::Create("fromStart"));
            Tweens::LocalScale(*spawned.back(), {3, 3, 3}, 1.0f)->SetEase(Ease::Linear);
        })
        .OnUpdate([&] {
            if (++starterUpdates != 1) return;
            for (int i = 0; i < 40; ++i) {
                spawned.push_back(GameObject::Create("fromUpdate"));
                Tweens::LocalMove(*spawned.back(), {1, 0, 0}, 1.0f)->SetEase(Ease::Linear);
            }
        })
        .OnComplete([&] { Tweens::LocalMove(*go, {0, 4, 0}, 0.5f)->SetRelative().SetEase(Ease::Linear); });
    auto after = GameObject::Create("After");
    auto later = Tweens::LocalMove(*after, {8, 0, 0}, 1.0f);
    later->SetEase(Ease::Linear);
    Step(0.25f);
    // One object comes from the start callback, at index 0, and forty from the first update, at
    // indices 1 to 40. The order matters for the checks below.
    ASSERT_EQ(spawned.size(), 41u);
    EXPECT_TRUE(Near(go->localPosition, {1, 0, 0}));
    EXPECT_TRUE(Near(after->localPosition, {2, 0, 0})) << "a tween after the callback in the same pass";
    EXPECT_TRUE(Near(spawned[0]->localScale, {1, 1, 1}));
    EXPECT_TRUE(Near(spawned[40]->localPosition, {0, 0, 0}));
    EXPECT_GT(Tweens::tweenersCapacity(), 2);
    // The spawned tweens have now had one frame of 0.25 s: the scale goes from 1 to 3 and stands
    // at 1.5, and the moves stand at 0.25.
    Step(0.25f);
    EXPECT_TRUE(Near(go->localPosition, {2, 0, 0}));
    EXPECT_TRUE(Near(spawned[0]->localScale, {1.5f, 1.5f, 1.5f}));
    for (size_t i = 1; i < spawned.size(); ++i) EXPECT_TRUE(Near(spawned[i]->localPosition, {0.25f, 0, 0})) << i;
    // Completes the starter at 1 s in total. Its callback queues a relative move, which reads its
    // start as (4, 0) in the following frame and is halfway, at (4, 2), after 0.25 s.
    Step(0.5f);
    EXPECT_TRUE(starter->isComplete());
    EXPECT_TRUE(Near(go->localPosition, {4, 0, 0})) << "the queued tween waits for the next frame";
    Step(0.25f);
    EXPECT_TRUE(Near(go->localPosition, {4, 2, 0}));
    Step(0.25f);
    EXPECT_TRUE(Near(go->localPosition, {4, 4, 0}));
}

TEST_F(TweenTest, AnObjectGoneMidPassStopsAllItsTweens) {
    // An object with tweens of every kind, before and after the tween whose callback makes it
    // go (destroyed by the engine, or freed without a destroy): none of its tweens touches it or
    // calls back after that, in that pass or later. Under the address sanitizer a write to the
    // freed object fails the test.
    for (const bool freed : {false, true}) {
        SCOPED_TRACE(freed ? "freed" : "destroyed");
        // In the freed round this pointer is the only owner, so resetting it frees the memory at
        // once. In the other round the object is destroyed, but its memory stays readable through
        // doomed.
        std::shared_ptr<GameObject> doomed = freed ? GameObject::CreateDetached("Doomed") : GameObject::Create("Doomed");
        // Used to make the tweens while the object exists, and later read only in the round where
        // it was destroyed and not freed.
        GameObject* at = doomed.get();
        int calls = 0;
        float alpha = 1.0f;
        auto count = [&] { ++calls; };
        std::vector<std::shared_ptr<tween::Tween>> tweens;
        // Made before the killer, so it is the one tween that moves and calls back before the
        // object goes. It accounts for the expected count of 1.
        tweens.push_back(Tweens::LocalMove(*at, {5, 0, 0}, 1.0f));  // before the one that ends it
        auto killer = Tweens::LocalMove(*go, {1, 0, 0}, 1.0f);
        killer->OnUpdate([&] {
            if (!doomed) return;
            if (freed) {
                doomed.reset();
            } else {
                engine::DestroyImmediate(doomed.get());
            }
        });
        tweens.push_back(Tweens::LocalScale(*at, {2, 2, 2}, 1.0f));
        tweens.push_back(Tweens::LocalPath(*at, {{1, 1, 0}, {2, 0, 0}}, 1.0f));
        tweens.push_back(Tweens::Move(*at, {0, 3, 0}, 1.0f));
        tweens.push_back(Tweens::Rotate(*at, {0, 90, 0}, 1.0f));
        // This tween writes to alpha and not to the object. It must stop with its target all the
        // same, so alpha stays at 1.
        tweens.push_back(Tweens::Float(*at, [&] { return alpha; }, [&](float a) { alpha = a; }, 0.0f, 1.0f));
        for (auto& t : tweens) t->OnUpdate(count).OnComplete(count);
        // Added after the loop, so it has no callbacks. The object's disappearance has to be
        // noticed for such a tween as well.
        tweens.push_back(Tweens::LocalScale(*at, {4, 4, 4}, 1.0f));  // without callbacks
        Step(0.25f);
        EXPECT_EQ(calls, 1) << "only the tween before the callback called back";
        EXPECT_FLOAT_EQ(alpha, 1.0f);
        Step(0.25f);
        EXPECT_EQ(calls, 1);
        // The test's handles keep the tweens readable. They are inactive without being complete,
        // which sets this end apart from reaching the last value.
        for (auto& t : tweens) {
            EXPECT_FALSE(t->isActive());
            EXPECT_FALSE(t->isComplete());
        }
        EXPECT_EQ(Tweens::ActiveCount(), 1);
        // The killer refers to doomed, a variable of this round, so it is stopped before the round
        // ends.
        EXPECT_EQ(Tweens::Kill(go, false), 1);
        if (!freed) {
            EXPECT_TRUE(Near(at->localScale, {1, 1, 1})) << "the destroyed object was left as it was";
            EXPECT_EQ(Tweens::Kill(at, true), 0);
        }
    }
}

TEST_F(TweenTest, AHandleDrivesOnlyItsOwnTween) {
    // Tweens end and the engine's records are compacted and reused: every handle, whether its
    // tween ended, moved down the records or came in after, reaches its own tween only.
    auto a = GameObject::Create("A");
    auto b = GameObject::Create("B");
    auto c = GameObject::Create("C");
    // Made first and killed before any frame, so it leaves a gap in front of second when the ended
    // tweens are removed.
    auto first = Tweens::LocalMove(*a, {1, 0, 0}, 1.0f);
    auto second = Tweens::LocalMove(*b, {4, 0, 0}, 1.0f);
    second->SetEase(Ease::Linear);
    auto done = Tweens::LocalMove(*a, {0, 1, 0}, 0.1f);
    first->Kill();
    Step(0.25f);  // both ended ones leave; `second` moves down
    EXPECT_TRUE(done->isComplete());
    const float doneElapsed = done->elapsed();
    // The elapsed time includes the whole last frame, 0.25 s, and is not cut to the duration of
    // 0.1 s.
    EXPECT_FLOAT_EQ(doneElapsed, 0.25f);
    auto third = Tweens::LocalMove(*c, {8, 0, 0}, 1.0f);  // into the room the ended ones left
    third->SetEase(Ease::Linear);
    // The ended handles change nothing.
    for (auto* stale : {first.get(), done.get()}) {
        // Kill(true) on an ended tween must neither move object a nor mark first as complete. The
        // setters on the next line must not reach whichever tween now uses the old record.
        stale->Kill(true);
        stale->SetDelay(5.0f).SetEase(Ease::Zero).SetRelative().OnUpdate([] { FAIL() << "a stale handle's callback"; });
    }
    Step(0.25f);
    // B is halfway to 4 and c a quarter of the way to 8, so both stand at 2. A delay or an ease
    // set through a stale handle would have changed one of them.
    EXPECT_TRUE(Near(b->localPosition, {2, 0, 0}));
    EXPECT_TRUE(Near(c->localPosition, {2, 0, 0}));
    EXPECT_FALSE(first->isActive());
    EXPECT_FALSE(first->isComplete());
    EXPECT_TRUE(done->isComplete());
    EXPECT_FLOAT_EQ(done->elapsed(), doneElapsed);
    // The handle that moved reaches its own tween, not the one now where it was before.
    EXPECT_FLOAT_EQ(second->elapsed(), 0.5f);
    EXPECT_FLOAT_EQ(third->elapsed(), 0.25f);
    // Completing second sends b to 4 and leaves c at 2. If the handle still pointed to the old
    // place in the records, another tween would have been ended.
    second->Kill(true);
    EXPECT_TRUE(Near(b->localPosition, {4, 0, 0}));
    EXPECT_TRUE(Near(c->localPosition, {2, 0, 0}));
    EXPECT_TRUE(second->isComplete());
    EXPECT_TRUE(third->isActive());
    Step(0.25f);
    EXPECT_TRUE(Near(c->localPosition, {4, 0, 0}));
    third->Kill();
    EXPECT_EQ(Tweens::ActiveCount(), 0);
    // Over a shutdown: the tween leaves the engine, its handle reads inactive and does nothing.
    auto kept = Tweens::LocalMove(*a, {9, 9, 9}, 1.0f);
    // The object outlives the engine through the local pointer, so what is tested is the handle of
    // a tween whose engine has gone. Kill(true) must not mark it as complete.
    engine::Engine::Shutdown();
    EXPECT_FALSE(kept->isActive());
    kept->Kill(true);
    EXPECT_FALSE(kept->isComplete());
    engine::Engine::Start({});
}

TEST_F(TweenTest, TheCreationLogKeepsEveryParameterOnlyWhenOn) {
    // Made before the log is switched on, and never added to it afterwards.
    Tweens::LocalMove(*go, {1, 2, 3}, 1.0f);
    EXPECT_TRUE(Tweens::Log().empty());
    Tweens::SetLogEnabled(true);
    engine::AnimationCurve curve({{0, 0, 1, 1}, {1, 1, 1, 1}});
    Tweens::LocalRotate(*go, {0, 90, 0}, 2.0f, tween::RotateMode::LocalAxisAdd)->SetDelay(0.5f).SetRelative().SetEase(curve);
    // The log keeps the tween itself, so all its settings can still be read after it was killed,
    // and isActive() then returns false.
    Tweens::Kill(go);
    ASSERT_EQ(Tweens::Log().size(), 1u);
    const tween::Tween& t = *Tweens::Log()[0];
    EXPECT_EQ(t.kind(), tween::TweenKind::LocalRotate);
    EXPECT_EQ(t.target(), go);
    EXPECT_TRUE(Near(t.endValue(), {0, 90, 0}));
    EXPECT_FLOAT_EQ(t.duration(), 2.0f);
    EXPECT_FLOAT_EQ(t.delay(), 0.5f);
    EXPECT_TRUE(t.isRelative());
    EXPECT_EQ(t.ease(), Ease::Custom);
    ASSERT_TRUE(t.easeCurve());
    EXPECT_EQ(t.easeCurve()->keys().size(), 2u);
    EXPECT_EQ(t.rotateMode(), tween::RotateMode::LocalAxisAdd);
    EXPECT_FALSE(t.isActive());
    Tweens::ClearLog();
    EXPECT_TRUE(Tweens::Log().empty());
}

// Records the object messages its object hears.
class Listener : public engine::GameBehaviour {
public:
    std::vector<std::string> heard;

protected:
    // A message without an argument is written with "none", so the test can tell it from one that
    // carries an object.
    void OnObjectMessage(std::string_view method, engine::Object* arg) override {
        heard.push_back(std::string(method) + ":" + (arg != nullptr ? arg->name() : std::string("none")));
    }
};

TEST_F(TweenTest, PathLibraryMovesAndSendsItsMessages) {
    auto listener = go->AddComponent<Listener>();
    auto other = GameObject::Create("Other");
    auto otherListener = other->AddComponent<Listener>();
    go->localPosition = {};
    // The object values are cast to engine::Object* so that the map stores that exact pointer type
    // and not the derived one. No key names a target for the start and update messages, so those
    // go to the moved object. The completion names another target and gets go as its argument.
    tween::PathTweenArgs args = {{"path", std::vector<Vector3>{{2, 0, 0}, {2, 2, 0}}},
                                 {"time", 1.0f},
                                 {"delay", 0.5f},
                                 {"islocal", true},
                                 {"onstart", std::string("OnStart")},
                                 {"onstartparams", static_cast<engine::Object*>(go)},
                                 {"onupdate", std::string("OnUpdate")},
                                 {"oncomplete", std::string("OnComplete")},
                                 {"oncompletetarget", static_cast<engine::Object*>(other.get())},
                                 {"oncompleteparams", static_cast<engine::Object*>(go)}};
    auto t = tween::PathTween::MoveTo(*go, args);
    EXPECT_EQ(t->ease(), Ease::Linear) << "the library's default ease";
    Step(0.25f);
    EXPECT_TRUE(listener->heard.empty()) << "still in the delay";
    // Ends the delay exactly, which sends the start message and the first update message with no
    // time elapsed. The two steps of 0.5 s bring the other two updates, three in all.
    Step(0.25f);
    Step(0.5f);
    // The path has a length of 4 and takes 1 s, so at half time the object is at the corner.
    EXPECT_TRUE(Near(go->localPosition, {2, 0, 0}));
    EXPECT_TRUE(otherListener->heard.empty());
    Step(0.5f);
    EXPECT_TRUE(Near(go->localPosition, {2, 2, 0}));
    EXPECT_EQ(listener->heard,
              (std::vector<std::string>{"OnStart:Mover", "OnUpdate:none", "OnUpdate:none", "OnUpdate:none"}));
    EXPECT_EQ(otherListener->heard, (std::vector<std::string>{"OnComplete:Mover"}));

    tween::PathTweenArgs rotate = {{"amount", Vector3{0, 0, 90}}, {"time", 0.5f}, {"easeType", std::string("easeInQuad")}};
    tween::PathTween::RotateBy(*go, rotate);
    Step(0.5f);
    EXPECT_LT(AngleGap(go->localRotation().eulerAngles().z, 90.0f), 0.05f);
    // Both tweens have completed by now, so there is nothing left to stop and the count is 0.
    EXPECT_EQ(tween::PathTween::Stop(*go), 0);
}

TEST_F(TweenTest, PathLibraryRefusesABadMapAndStartsNothing) {
    // Several of these maps hold a valid path next to one bad value. All entries must therefore be
    // checked before the tween is made, or a refused call would leave a tween running.
    const std::vector<tween::PathTweenArgs> bad = {
        {},                                                                              // no path
        {{"path", std::vector<Vector3>{}}},                                              // empty path
        {{"path", 3.0f}},                                                                // wrong kind
        {{"path", std::vector<Vector3>{{1, 0, 0}}}, {"time", std::string("1")}},         // wrong kind
        {{"path", std::vector<Vector3>{{1, 0, 0}}}, {"easeType", std::string("fast")}},  // unknown ease
        {{"path", std::vector<Vector3>{{1, 0, 0}}}, {"onstart", true}},                  // wrong kind
    };
    for (size_t i = 0; i < bad.size(); ++i) {
        EXPECT_THROW(tween::PathTween::MoveTo(*go, bad[i]), std::invalid_argument) << i;
        EXPECT_EQ(Tweens::ActiveCount(), 0) << i;
    }
    // RotateBy needs its amount, so an empty map is refused and not taken as a turn by zero.
    EXPECT_THROW(tween::PathTween::RotateBy(*go, {}), std::invalid_argument);
}

}  // namespace
