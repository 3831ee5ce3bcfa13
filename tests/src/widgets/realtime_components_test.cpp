// Camera viewport reset, the flicker range hook, the real-time clock and animations, the
// screen-width scale and the font pre-fill, at fixed 1/60 s frames on the manual clock.

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "engine/Animation.h"
#include "engine/AnimationClip.h"
#include "engine/ComponentFactory.h"
#include "engine/Font.h"
#include "engine/Input.h"
#include "engine/Rendering.h"
#include "hotupdate/RealTimeAnimation.h"
#include "support/ui_test_support.h"
#include "widgets/CameraComponents.h"
#include "widgets/TimeScaleIndependent.h"
#include "widgets/UIEffectScale.h"

namespace {

using uitest::Comp;
using uitest::json;
using uitest::Object;

class RealTimeTest : public uitest::UITest {
public:
    // An object with a legacy animation holding a 2 s clip "move" (x from 0 to 2).
    std::shared_ptr<engine::GameObject> Animated(engine::WrapMode wrap = engine::WrapMode::Once) {
        auto go = engine::GameObject::Create("Animated");
        auto clip = std::make_shared<engine::AnimationClip>("move");
        // With these keys x equals the seconds played: at normalized time 0.25 it is 0.5. The last
        // key gives the clip its length of 2 s.
        clip->SetCurve("", engine::AnimatedProperty::LocalPositionX,
                       engine::AnimationCurve::Linear({engine::Keyframe{0.0f, 0.0f}, engine::Keyframe{2.0f, 2.0f}}));
        clip->set_wrapMode(wrap);
        go->AddComponent<engine::Animation>()->AddClip(clip, "move");
        return go;
    }

    // A UI root with a panel and a texture widget that has a texture (so it gets a draw call).
    uikit::UITexture& TextureWidget() {
        // Held by the fixture because the function returns a bare reference into this tree.
        ui_ = engine::GameObject::Create("UI");
        ui_->AddComponent<uikit::UIRoot>();
        ui_->AddComponent<uikit::UIPanel>();
        auto go = engine::GameObject::Create("Flicker", ui_.get());
        auto texture = go->AddComponent<uikit::UITexture>();
        texture->set_mainTexture(std::make_shared<engine::Texture2D>(2, 2));
        return *texture;
    }

    std::shared_ptr<engine::GameObject> ui_;
};

// ---- camera and flicker ----

TEST_F(RealTimeTest, ColorCameraMakesASplitViewportFullAndMovesTheCamera) {
    auto& root = Spawn(Object("Cam", json::array({Comp("Camera", {{"rect", {0.5, 0, 0.5, 1}}}),
                                                  Comp("ColorCamera", {{"originPos", {1, 2, -10}}})})));
    auto cam = root.GetComponent<engine::Camera>();
    EXPECT_EQ(cam->rect, (engine::Rect{0.5f, 0.0f, 0.5f, 1.0f})) << "nothing before its first frame";
    Step();
    EXPECT_EQ(cam->rect, (engine::Rect{0.0f, 0.0f, 1.0f, 1.0f}));
    EXPECT_EQ(root.position(), (engine::Vector3{1.0f, 2.0f, -10.0f}));

    // A camera named on another object is the one reset; without any camera nothing happens.
    auto other = engine::GameObject::Create("Other");
    auto otherCam = other->AddComponent<engine::Camera>();
    otherCam->rect = {0.0f, 0.0f, 0.5f, 0.5f};
    auto holder = engine::GameObject::Create("Holder");
    auto cc = holder->AddComponent<ColorCamera>();
    // Naming a camera redirects both effects: that camera's viewport is reset and its object is
    // moved, while the holder stays at the origin. The pointer is bare, so the camera has to live
    // as long as it is used.
    cc->camera = otherCam.get();
    cc->originPos = {5.0f, 0.0f, 0.0f};
    engine::GameObject::Create("Bare")->AddComponent<ColorCamera>();
    Step();
    EXPECT_EQ(otherCam->rect, (engine::Rect{0.0f, 0.0f, 1.0f, 1.0f}));
    EXPECT_EQ(other->position(), (engine::Vector3{5.0f, 0.0f, 0.0f}));
    EXPECT_EQ(holder->position(), (engine::Vector3{}));
}

TEST_F(RealTimeTest, FlickerRangeFollowsTheSettingAtEachRenderAndTheHookLeavesWithTheComponent) {
    uikit::UITexture& widget = TextureWidget();
    auto flicker = widget.gameObject()->AddComponent<FlickerControl>();
    // The component reads this value at render time, so setting it before the first frame is early
    // enough.
    flicker->range = 0.25f;
    const int range = engine::PropertyToID("_Range");
    // The widget gets its draw call during a frame, so there is no material to look at before this
    // step.
    Step();
    ASSERT_NE(widget.drawCall(), nullptr);
    auto material = widget.drawCall()->dynamicMaterial();
    EXPECT_FLOAT_EQ(material->GetFloat(range), 0.25f);
    EXPECT_EQ(widget.onRender.Count(), 1);

    // The next render reads the new value, with no other call.
    flicker->range = 0.75f;
    Step();
    EXPECT_FLOAT_EQ(widget.drawCall()->dynamicMaterial()->GetFloat(range), 0.75f);

    // Disabled: no hook, the material keeps the last value; enabled again: hooked again, once.
    flicker->set_enabled(false);
    EXPECT_EQ(widget.onRender.Count(), 0);
    // Changed while unhooked. The frame below must leave 0.75 in the material, which shows that no
    // other path carries the value over.
    flicker->range = 0.9f;
    Step();
    EXPECT_FLOAT_EQ(widget.drawCall()->dynamicMaterial()->GetFloat(range), 0.75f);
    // On, off and on again would leave more than one handler if disabling missed its own or
    // enabling added one without looking.
    flicker->set_enabled(true);
    flicker->set_enabled(false);
    flicker->set_enabled(true);
    EXPECT_EQ(widget.onRender.Count(), 1);
    Step();
    EXPECT_FLOAT_EQ(widget.drawCall()->dynamicMaterial()->GetFloat(range), 0.9f);

    // Destroyed: the draw call goes on rendering without calling it.
    engine::DestroyImmediate(flicker.get());
    // A handler left behind would be called at the next render for a component that no longer
    // exists.
    EXPECT_EQ(widget.onRender.Count(), 0);
    Step(2);
    EXPECT_FLOAT_EQ(widget.drawCall()->dynamicMaterial()->GetFloat(range), 0.9f);
}

TEST_F(RealTimeTest, FlickerWithoutTextureWidgetDoesNothing) {
    auto go = engine::GameObject::Create("Plain");
    // A plain UIWidget has an onRender list too, but it is no UITexture, so the component finds
    // nothing to hook.
    auto widget = go->AddComponent<uikit::UIWidget>();
    auto flicker = go->AddComponent<FlickerControl>();
    Step(2);
    EXPECT_EQ(flicker->text(), nullptr);
    EXPECT_FALSE(flicker->hooked());
    EXPECT_EQ(widget->onRender.Count(), 0);
}

// ---- the real-time clock ----

TEST_F(RealTimeTest, TheClockMeasuresRealTimeWhateverTheTimeScale) {
    auto clockObject = engine::GameObject::Create("Clock");
    auto clock = clockObject->AddComponent<TimeScaleIndependentUpdate>();
    // At scale 0 the scaled time stands still, so a delta above 0 can come only from the real
    // clock.
    engine::Time::SetTimeScale(0.0f);
    Step();
    EXPECT_NEAR(clock->deltaTime(), uitest::kFrame, 1e-6f);
    Step(1, 0.1f);
    EXPECT_NEAR(clock->deltaTime(), 0.1f, 1e-6f);

    // A clock that went back: discarded with the warning, as 0.
    clock->previousTimeSinceStartup += 5.0f;
    // The stored time is now 5 s ahead, so this frame measures 1/60 - 5 = -4.983 and reports 0.
    // The stored time is brought up to date all the same. Without that, later deltas would stay
    // negative until real time had caught up.
    Step();
    EXPECT_EQ(clock->deltaTime(), 0.0f);
    EXPECT_TRUE(Warned("Delta time less than zero, discarding (delta time was -4.98")) << (warnings.empty() ? "" : warnings[0]);
    EXPECT_EQ(warnings.back().back(), ')');
    Step();
    EXPECT_NEAR(clock->deltaTime(), uitest::kFrame, 1e-5f);

    // While disabled the time runs on: the pause is one large delta, unless resetStartTime is set.
    clock->set_enabled(false);
    Step(30);
    clock->set_enabled(true);
    Step();
    EXPECT_NEAR(clock->deltaTime(), 31 * uitest::kFrame, 1e-4f);
    clock->resetStartTime = true;
    clock->set_enabled(false);
    Step(30);
    clock->set_enabled(true);
    // With the flag set, enabling takes the present time as the new start, so just the one frame
    // after it is measured.
    Step();
    EXPECT_NEAR(clock->deltaTime(), uitest::kFrame, 1e-5f);

    // pauseWhenGameIsPaused: always 0.
    clock->pauseWhenGameIsPaused = true;
    // Time runs at normal speed again and the delta is 0 nonetheless, so the flag does not wait
    // for a time scale of 0.
    engine::Time::SetTimeScale(1.0f);
    for (int i = 0; i < 3; ++i) {
        Step();
        EXPECT_EQ(clock->deltaTime(), 0.0f);
    }
}

TEST_F(RealTimeTest, WaitsEndWhenTheSummedDeltasReachTheirTime) {
    auto go = engine::GameObject::Create("Clock");
    auto clock = go->AddComponent<TimeScaleIndependentUpdate>();
    engine::Time::SetTimeScale(0.0f);

    // StartCoroutine runs the routine at once up to its first wait, so this one is over before any
    // frame passes.
    auto zero = clock->StartCoroutine(clock->TimeScaleIndependentWaitForSeconds(0.0f));
    EXPECT_TRUE(zero->isDone()) << "a wait of 0 ends at its first run";

    auto one = clock->StartCoroutine(clock->TimeScaleIndependentWaitForSeconds(1.0f));
    EXPECT_FALSE(one->isDone());
    float summed = 0.0f;
    int frames = 0;
    // The test adds up the same deltas as the wait does, so both round alike and the exact frame
    // of the end can be compared. The cap of 100 ends the loop if the wait never finishes.
    while (!one->isDone() && frames < 100) {
        Step();
        ++frames;
        summed += clock->deltaTime();
        EXPECT_EQ(one->isDone(), summed >= 1.0f) << "frame " << frames;
    }
    // One second is 60 frames; one on either side allows for rounding in the sum.
    EXPECT_GE(frames, 59);
    EXPECT_LE(frames, 61);

    // A wait whose clock is destroyed ends with it.
    auto orphan = clock->StartCoroutine(clock->TimeScaleIndependentWaitForSeconds(5.0f));
    engine::DestroyImmediate(clock.get());
    // The wait had nearly 5 s to go, so it can be done here only because its clock was destroyed.
    Step();
    EXPECT_TRUE(orphan->isDone());
}

// ---- the real-time animation ----

TEST_F(RealTimeTest, ForwardPlayEndsWhenTheDeltasReachTheLengthAndCallsTheHandlerOnce) {
    auto go = Animated();
    auto player = go->AddComponent<TimeScaleIndependentAnimation>();
    engine::Time::SetTimeScale(0.0f);
    int calls = 0;
    player->Play("move", [&] { ++calls; });
    engine::AnimationState* state = go->GetComponent<engine::Animation>()->GetState("move");
    EXPECT_TRUE(state->enabled);
    // Speed 0 keeps the engine from advancing the state, which leaves its time to the player. Full
    // weight lets the pose show completely.
    EXPECT_EQ(state->speed, 0.0f);
    EXPECT_EQ(state->weight, 1.0f);
    EXPECT_EQ(state->normalizedTime(), 0.0f);

    int frames = 0;
    float before = 0.0f;
    while (calls == 0 && frames < 200) {
        // The time before the last frame is kept so that the checks below can pin the end to the
        // first frame that reaches 2 s, near frame 120, and not a later one.
        before = player->elapsedTime();
        Step();
        ++frames;
    }
    EXPECT_EQ(calls, 1);
    EXPECT_LT(before, 2.0f);
    EXPECT_GE(player->elapsedTime(), 2.0f);
    EXPECT_NEAR(frames, 120, 1);
    EXPECT_FALSE(player->playing());
    EXPECT_TRUE(state->enabled) << "the state stays at its end";
    EXPECT_GE(state->normalizedTime(), 1.0f);
    // The state stays enabled at its end, so these frames check that a finished play does not
    // report again.
    Step(10);
    EXPECT_EQ(calls, 1);
    EXPECT_TRUE(state->enabled);
    EXPECT_NEAR(go->localPosition.x, 2.0f, 1e-4f);
}

TEST_F(RealTimeTest, ReversePlayDisablesTheStateAtItsStart) {
    auto go = Animated();
    auto player = go->AddComponent<TimeScaleIndependentAnimation>();
    int calls = 0;
    player->PlayReverse("move", [&] { ++calls; });
    engine::AnimationState* state = go->GetComponent<engine::Animation>()->GetState("move");
    EXPECT_EQ(state->normalizedTime(), 1.0f);
    // A reverse play starts at the full length and counts down to 0.
    EXPECT_EQ(player->elapsedTime(), 2.0f);
    EXPECT_TRUE(player->playReverse());
    // Sixty frames take 1 s off the 2 s. The time scale is 1 here, so an advance by the engine on
    // top would show as a value other than 0.5.
    Step(60);
    EXPECT_NEAR(state->normalizedTime(), 0.5f, 1e-3f);
    EXPECT_TRUE(state->enabled);
    for (int i = 0; i < 70 && calls == 0; ++i) Step();
    EXPECT_EQ(calls, 1);
    // A forward play leaves its state enabled at the end; a reverse one does not.
    EXPECT_FALSE(state->enabled);
    EXPECT_FALSE(player->playing());
}

TEST_F(RealTimeTest, ALoopingStateRestartsAtZeroAndNeverCallsItsHandler) {
    auto go = Animated(engine::WrapMode::Loop);
    auto player = go->AddComponent<TimeScaleIndependentAnimation>();
    int calls = 0;
    player->Play("move", [&] { ++calls; });
    engine::AnimationState* state = go->GetComponent<engine::Animation>()->GetState("move");
    bool restarted = false;
    // 300 frames are 5 s, enough for the 2 s clip to restart twice.
    for (int i = 0; i < 300; ++i) {
        const float before = player->elapsedTime();
        Step();
        if (player->elapsedTime() < before) {
            restarted = true;
            // The restart sets the time to exactly 0: the part of the frame that ran past 2 s is
            // dropped, not carried into the next round.
            EXPECT_EQ(player->elapsedTime(), 0.0f);
            EXPECT_EQ(state->normalizedTime(), 0.0f);
            EXPECT_TRUE(player->playing());
        }
    }
    EXPECT_TRUE(restarted);
    EXPECT_EQ(calls, 0);
}

TEST_F(RealTimeTest, PauseWhenGameIsPausedHoldsTheAnimation) {
    auto go = Animated();
    auto player = go->AddComponent<TimeScaleIndependentAnimation>();
    player->pauseWhenGameIsPaused = true;
    player->Play("move", nullptr);
    // Half a second passes at time scale 1, so here too the flag alone holds the time at 0.
    Step(30);
    EXPECT_EQ(player->elapsedTime(), 0.0f);
    EXPECT_EQ(go->GetComponent<engine::Animation>()->GetState("move")->normalizedTime(), 0.0f);
}

TEST_F(RealTimeTest, AStateTheAnimationLacksIsWarnedAboutAndChangesNothing) {
    auto go = Animated();
    auto player = go->AddComponent<TimeScaleIndependentAnimation>();
    int calls = 0;
    player->Play("move", [&] { ++calls; });
    Step(10);
    // The refused calls are measured against this: the running play must keep its state, its time
    // and its handler.
    const float elapsed = player->elapsedTime();
    for (const char* op : {"Play", "PlayReverse", "Stop"}) {
        warnings.clear();
        // A handler wrongly taken over from this call would add 100 and stand out in the count at
        // the end.
        if (std::string(op) == "Play") player->Play("missing", [&] { calls += 100; });
        if (std::string(op) == "PlayReverse") player->PlayReverse("missing", nullptr);
        if (std::string(op) == "Stop") player->Stop("missing");
        EXPECT_TRUE(Warned(std::string("TimeScaleIndependentAnimation.") + op)) << op;
        EXPECT_TRUE(Warned("\"missing\"")) << op;
        EXPECT_TRUE(player->playing()) << op;
        EXPECT_EQ(player->currentState()->name(), "move") << op;
        EXPECT_EQ(player->elapsedTime(), elapsed) << op;
    }
    // Without any animation component: the same.
    auto bare = engine::GameObject::Create("Bare")->AddComponent<TimeScaleIndependentAnimation>();
    warnings.clear();
    bare->Play("move", nullptr);
    EXPECT_TRUE(Warned("has no animation state"));
    EXPECT_FALSE(bare->playing());
    // With the ten frames before, 140 have passed, beyond the 120 the clip needs.
    for (int i = 0; i < 130; ++i) Step();
    EXPECT_EQ(calls, 1) << "the first handler still runs, the refused one never";

    // Stop disables the state without the handler.
    player->Play("move", [&] { calls += 10; });
    player->Stop("move");
    EXPECT_FALSE(go->GetComponent<engine::Animation>()->GetState("move")->enabled);
    // Far past the clip's end: had the play gone on after Stop, its handler would have made the
    // count 11.
    Step(200);
    EXPECT_EQ(calls, 1);
}

TEST_F(RealTimeTest, PlayOnStartFromATemplate) {
    auto& root = Spawn(Object("Anim", json::array({Comp("TimeScaleIndependentAnimation",
                                                         {{"playOnStart", true}, {"playOnStartStateName", "open"}})})));
    auto clip = std::make_shared<engine::AnimationClip>("open");
    clip->set_length(1.0f);
    root.AddComponent<engine::Animation>()->AddClip(clip, "open");
    // The start state is looked up on the first frame, so a clip added after spawning but before
    // this step is still found.
    Step();
    auto player = root.GetComponent<TimeScaleIndependentAnimation>();
    EXPECT_TRUE(player->playing());
    EXPECT_EQ(player->currentState()->name(), "open");
}

TEST_F(RealTimeTest, ParticleSystemsBelowAdvanceOnTheRealClock) {
    auto go = engine::GameObject::Create("Fx");
    auto a = go->AddComponent<engine::ParticleSystem>();
    auto child = engine::GameObject::Create("Child", go.get());
    child->SetActive(false);
    auto b = child->AddComponent<engine::ParticleSystem>();
    // Added last because the list is read right after, with no frame between: the systems must
    // already exist when the driver is added.
    auto driver = go->AddComponent<TimeScaleIndependentParticleSystem>();
    EXPECT_EQ(driver->particleSystems().size(), 2u) << "inactive ones too";
    engine::Time::SetTimeScale(0.0f);
    Step(30);
    EXPECT_NEAR(a->time(), 0.5f, 1e-3f);
    // The child is inactive, yet its system advances as far as the other, since the driver moves
    // it directly.
    EXPECT_NEAR(b->time(), 0.5f, 1e-3f);
}

TEST_F(RealTimeTest, RealTimeAnimationDrivesPlayingStatesOnlyWhileTimeStandsStill) {
    auto go = Animated();
    auto anim = go->GetComponent<engine::Animation>();
    auto clip2 = std::make_shared<engine::AnimationClip>("idle");
    clip2->set_length(4.0f);
    anim->AddClip(clip2, "idle");
    anim->Play("move");
    // Created by name through the component registry, which returns the base type, hence the cast.
    auto real = std::static_pointer_cast<RealTimeAnimation>(go->AddComponent("RealTimeAnimation"));
    ASSERT_NE(real, nullptr) << "registered under its name";

    // At half speed 30 frames are 0.25 s of scaled time, an eighth of the 2 s clip.
    engine::Time::SetTimeScale(0.5f);
    Step(30);
    EXPECT_EQ(real->time, 0.0f) << "at another time scale it stands still";
    EXPECT_NEAR(anim->GetState("move")->normalizedTime(), 0.125f, 1e-3f) << "the engine's own advance";

    engine::Time::SetTimeScale(0.0f);
    // The state's time is set from the component's own clock, not added to: 0.5 / 2 = 0.25
    // replaces the 0.125 the engine had reached, where adding would give 0.375.
    Step(30);
    EXPECT_NEAR(real->time, 0.5f, 1e-4f);
    EXPECT_NEAR(anim->GetState("move")->normalizedTime(), 0.25f, 1e-4f);
    EXPECT_EQ(anim->GetState("idle")->normalizedTime(), 0.0f) << "a state not playing is left alone";
    EXPECT_NEAR(go->localPosition.x, 0.5f, 1e-3f);
    // A second pause continues where the first ended.
    engine::Time::SetTimeScale(1.0f);
    Step(1);
    engine::Time::SetTimeScale(0.0f);
    // The component's time goes on from 0.5 to 1.0; the single frame at normal speed added nothing
    // to it.
    Step(30);
    EXPECT_NEAR(real->time, 1.0f, 1e-4f);
}

TEST_F(RealTimeTest, RealTimeAnimationTakesTheAnimationWhenEnabledAndSwitchesOffWithoutOne) {
    auto go = engine::GameObject::Create("Late");
    // Added before there is an animation, the component has nothing to drive, and an animation
    // added later does not reach it until it is enabled again.
    auto real = go->AddComponent<RealTimeAnimation>();
    auto clip = std::make_shared<engine::AnimationClip>("c");
    clip->set_length(1.0f);
    auto anim = go->AddComponent<engine::Animation>();
    anim->AddClip(clip, "c");
    engine::Time::SetTimeScale(0.0f);
    Step();
    EXPECT_FALSE(real->enabled()) << "no animation when it was enabled";
    real->set_enabled(true);
    // The component holds the animation by a weak pointer, so it does not keep it alive.
    EXPECT_EQ(real->mAnim.lock(), anim);
    anim->Play("c");
    Step(6);
    EXPECT_TRUE(real->enabled());
    EXPECT_NEAR(real->time, 0.1f, 1e-4f);

    // A template carries it.
    auto& root = Spawn(Object("T", json::array({Comp("RealTimeAnimation")})));
    EXPECT_NE(root.GetComponent<RealTimeAnimation>(), nullptr);
}

// ---- screen fit ----

TEST_F(RealTimeTest, EffectScaleFollowsTheScreenWidthOnce) {
    // 1280 / 1920 = 0.6667 on all three axes, so the default width is 1920. Further down a width
    // of 960 on the 1920 screen gives 2.
    engine::Screen::SetResolution(1280, 720);
    auto go = engine::GameObject::Create("Fx");
    go->AddComponent<UIEffectScale>();
    Step();
    EXPECT_NEAR(go->localScale.x, 0.6667f, 1e-4f);
    EXPECT_NEAR(go->localScale.y, 0.6667f, 1e-4f);
    EXPECT_NEAR(go->localScale.z, 0.6667f, 1e-4f);
    engine::Screen::SetResolution(1920, 1080);
    // A scale set by hand, so that a second scaling after the change of resolution would show.
    go->localScale = {3.0f, 3.0f, 3.0f};
    Step();
    EXPECT_EQ(go->localScale.x, 3.0f) << "nothing per frame";

    auto& root = Spawn(Object("W", json::array({Comp("UIEffectScale", {{"width", 960}})})));
    Step();
    EXPECT_FLOAT_EQ(root.localScale.x, 2.0f);
}

TEST_F(RealTimeTest, EachFontIsFilledOnceWithTheCharacterSet) {
    // The literal is split before the letters because a hex escape takes in all hex digits that
    // follow, and a and b are such digits. The bytes are UTF-8, two characters of three bytes and
    // two letters, hence the four glyphs counted below.
    Write("NormalChina.txt", "\xE4\xBD\xA0\xE5\xA5\xBD" "ab");  // 你好ab
    auto f1 = std::make_shared<engine::Font>("Main");
    auto f2 = std::make_shared<engine::Font>("Title");
    auto make = [](std::vector<std::shared_ptr<engine::Font>> fonts) {
        auto go = engine::GameObject::Create("Fix");
        // The fonts are filled on activation, so the list must be in place before the object
        // becomes active.
        go->SetActive(false);
        auto fix = go->AddComponent<DynamicFontFix>();
        fix->baseFonts = std::move(fonts);
        go->SetActive(true);
        return go;
    };
    make({f1, f2});
    // The font is repeated within this list and was filled by the component before; neither may
    // cause a second request.
    make({f1, f1});
    ASSERT_EQ(f1->requests().size(), 1u);
    EXPECT_EQ(f2->requests().size(), 1u);
    EXPECT_EQ(f1->requests()[0].characters, "\xE4\xBD\xA0\xE5\xA5\xBD" "ab");
    EXPECT_EQ(f1->glyphCount(), 4u);
    EXPECT_TRUE(f1->HasCharacter(U'\u4F60'));
    EXPECT_TRUE(DynamicFontFix::AlreadyFixed(*f1));
}

TEST_F(RealTimeTest, AFontCountsAsFilledWhenTheCharacterSetIsMissingOrNotText) {
    auto lone = std::make_shared<engine::Font>("Lone");
    {
        auto go = engine::GameObject::Create("Fix");
        go->SetActive(false);
        go->AddComponent<DynamicFontFix>()->baseFonts = {lone};
        go->SetActive(true);
    }
    // There was no text to request, yet the font is marked as filled. That mark is what keeps the
    // file written below from being used for it.
    EXPECT_TRUE(lone->requests().empty());
    EXPECT_TRUE(DynamicFontFix::AlreadyFixed(*lone));
    // The text arrives later: the font stays as it was (filled once per process).
    Write("NormalChina.txt", "abc");
    {
        auto go = engine::GameObject::Create("Fix2");
        go->SetActive(false);
        go->AddComponent<DynamicFontFix>()->baseFonts = {lone};
        go->SetActive(true);
    }
    EXPECT_TRUE(lone->requests().empty());
}

}  // namespace
