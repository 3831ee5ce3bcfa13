// Press feedback (offset, scale, robust offset) and the edge-snapping dragger, at fixed 1/60 s
// frames; buttons and panels come from templates written by the tests.

#include <gtest/gtest.h>

#include <string>

#include "engine/Input.h"
#include "support/ui_test_support.h"
#include "uikit/DragObject.h"
#include "widgets/AtomicObjectDragger.h"
#include "widgets/PressFeedback.h"

namespace {

using uitest::Comp;
using uitest::json;
using uitest::Object;

class PressTest : public uitest::UITest {
public:
    // The template path is numbered by what has been spawned so far, so one test can build several
    // buttons without reusing a path.
    engine::GameObject& Button(const json& feedback, json position = {5, 5, 0}, json scale = {1, 1, 1}) {
        json button = Object("Btn", json::array({Comp("UIWidget"), feedback}));
        button["localPosition"] = position;
        button["localScale"] = scale;
        return Spawn(Object("UI", json::array({Comp("UIRoot"), Comp("UIPanel")}), json::array({button})),
                     "UI/Button" + std::to_string(spawned_.size()))
            .FindChild("Btn")[0];
    }
    // Goes through the toolkit's own event entry, so the component gets the press by way of the
    // camera and not by a direct call.
    static void Press(engine::GameObject& go, bool down) { uikit::UICamera::Press(&go, down, {}); }
};

TEST_F(PressTest, OffsetPushesTenRightAndTenDownInTwoTenthsAndComesBackExactly) {
    engine::GameObject& btn = Button(Comp("UIButtonOffset"));
    auto feedback = btn.GetComponent<UIButtonOffset>();
    EXPECT_EQ(feedback->clickOffset(), (engine::Vector3{10.0f, -10.0f, 0.0f}));
    Press(btn, true);
    EXPECT_EQ(feedback->state(), BtnState::Pressing);
    // The default press takes 0.2 s, which is 12 frames. Six are half of it: x = 5 + 10 * 0.5 = 10
    // and y = 5 - 10 * 0.5 = 0.
    Step(6);
    EXPECT_NEAR(btn.localPosition.x, 10.0f, 1e-3f);
    EXPECT_NEAR(btn.localPosition.y, 0.0f, 1e-3f);
    Step(6);
    EXPECT_NEAR(btn.localPosition.x, 15.0f, 1e-4f);
    // Twelve additions of 1/60 can fall just short of 0.2 in float arithmetic, so the end may need
    // a thirteenth frame. The exact comparison waits for it.
    Step(1);
    EXPECT_EQ(btn.localPosition, (engine::Vector3{15.0f, -5.0f, 0.0f})) << "the end is set exactly";
    EXPECT_EQ(feedback->state(), BtnState::IdleAtTop);
    EXPECT_FALSE(feedback->animating()) << "the routine stops at an end";
    Step(10);
    EXPECT_EQ(btn.localPosition, (engine::Vector3{15.0f, -5.0f, 0.0f})) << "held down, nothing moves";

    Press(btn, false);
    EXPECT_EQ(feedback->state(), BtnState::BouncingBack);
    Step(13);
    EXPECT_EQ(btn.localPosition, (engine::Vector3{5.0f, 5.0f, 0.0f}));
    EXPECT_EQ(feedback->state(), BtnState::Idle);
    // The timer runs up during the press and down during the way back, so it has to be at 0 again
    // for the next press to take its full length.
    EXPECT_EQ(feedback->timer(), 0.0f);
}

TEST_F(PressTest, AReleaseEarlyInThePressTurnsRoundFromWhereItStands) {
    engine::GameObject& btn = Button(Comp("UIButtonOffset"));
    auto feedback = btn.GetComponent<UIButtonOffset>();
    Press(btn, true);
    Step(3);  // 0.05 s
    EXPECT_NEAR(feedback->timer(), 0.05f, 1e-5f);
    // 0.05 s of 0.2 s is a quarter of the way: 5 + 10 * 0.25 = 7.5.
    EXPECT_NEAR(btn.localPosition.x, 7.5f, 1e-3f);
    Press(btn, false);
    Step(2);
    EXPECT_GT(btn.localPosition.x, 5.0f);
    EXPECT_LT(btn.localPosition.x, 7.5f);
    Step(2);
    EXPECT_EQ(btn.localPosition, (engine::Vector3{5.0f, 5.0f, 0.0f})) << "back in 0.05 s (one frame of rounding)";
    EXPECT_EQ(feedback->state(), BtnState::Idle);

    // A press while bouncing back turns round again.
    Press(btn, true);
    Step(13);
    Press(btn, false);
    // Three frames back from the top leave the timer near 0.15. Turning round there needs another
    // 0.05 s, so the four frames below suffice, while a press starting again from rest would need
    // twelve.
    Step(3);
    Press(btn, true);
    EXPECT_EQ(feedback->state(), BtnState::Pressing);
    Step(4);
    EXPECT_EQ(btn.localPosition, (engine::Vector3{15.0f, -5.0f, 0.0f}));
}

TEST_F(PressTest, ScaleShrinksTowardsThePressScaleNotByAFactor) {
    // The press scale (0.85, 0.85, 1) is a fixed target. Half way, x = 2 + (0.85 - 2) * 0.5 =
    // 1.425 and z = 1.5. The start at 2 makes the difference show: as a factor, 0.85 would end at
    // 1.7.
    engine::GameObject& btn = Button(Comp("UIButtonScaleNew"), {0, 0, 0}, {2, 2, 2});
    auto feedback = btn.GetComponent<UIButtonScaleNew>();
    Press(btn, true);
    Step(6);
    EXPECT_NEAR(btn.localScale.x, 1.425f, 2e-3f);
    EXPECT_NEAR(btn.localScale.z, 1.5f, 2e-3f);
    Step(7);
    EXPECT_EQ(btn.localScale, (engine::Vector3{0.85f, 0.85f, 1.0f}));
    Press(btn, false);
    Step(13);
    EXPECT_EQ(btn.localScale, (engine::Vector3{2.0f, 2.0f, 2.0f}));
    EXPECT_EQ(feedback->state(), BtnState::Idle);
}

TEST_F(PressTest, TheTargetCanBeAnotherObjectAndValuesComeFromTheTemplate) {
    json icon = Object("Icon");
    icon["localPosition"] = {1, 1, 0};
    json btn = Object("Btn", json::array({Comp("UIWidget"), Comp("UIButtonOffset", {{"tweenTarget", {{"$ref", "Btn/Icon"}}},
                                                                                   {"clickOffset", {0, -4, 0}},
                                                                                   {"duration", 0.1}})}),
                      json::array({icon}));
    engine::GameObject& root = Spawn(Object("UI", json::array({Comp("UIRoot"), Comp("UIPanel")}), json::array({btn})));
    engine::GameObject& b = *root.FindChild("Btn");
    engine::GameObject& i = *root.FindChild("Btn/Icon");
    Press(b, true);
    // A duration of 0.1 s is six frames, plus one for rounding; the icon's y ends at 1 - 4 = -3.
    Step(7);
    EXPECT_EQ(i.localPosition, (engine::Vector3{1.0f, -3.0f, 0.0f}));
    EXPECT_EQ(b.localPosition, (engine::Vector3{}));
}

TEST_F(PressTest, RobustWithOverrideShowsTheWholePressOfAShortTapThenSpringsBack) {
    engine::GameObject& btn = Button(Comp("ButtonOffsetRobust", {{"animationOverride", true}}), {0, 0, 0});
    auto robust = btn.GetComponent<ButtonOffsetRobust>();
    Press(btn, true);
    Step(3);
    Press(btn, false);
    EXPECT_TRUE(robust->overriding()) << "the release waits";
    // Only three frames of press had run at the release, so a button turning back at once would be
    // home by now.
    Step(6);
    EXPECT_LT(btn.localPosition.y, -2.0f) << "still going down";
    // The press needs three or four more frames; the cap of ten keeps the loop finite if the
    // waiting release never comes.
    for (int i = 0; i < 10 && robust->overriding(); ++i) Step();
    EXPECT_FALSE(robust->overriding());
    // The press arrived exactly; the spring back then runs its full 0.2 s.
    float lowest = btn.localPosition.y;
    // Twenty frames outlast the way back. The lowest position, counted from where the button
    // stands now, shows that -5 was reached exactly and not passed.
    for (int i = 0; i < 20; ++i) {
        Step();
        lowest = std::min(lowest, btn.localPosition.y);
    }
    EXPECT_EQ(lowest, -5.0f);
    EXPECT_EQ(btn.localPosition, (engine::Vector3{}));
    EXPECT_FALSE(robust->animating());
}

TEST_F(PressTest, RobustWithoutOverrideTurnsBackAtOnce) {
    engine::GameObject& btn = Button(Comp("ButtonOffsetRobust"), {0, 0, 0});
    Press(btn, true);
    Step(3);
    const float reached = btn.localPosition.y;
    EXPECT_LT(reached, 0.0f);
    Press(btn, false);
    Step(2);
    EXPECT_GT(btn.localPosition.y, reached) << "on its way back";
    Step(12);
    EXPECT_EQ(btn.localPosition, (engine::Vector3{}));
}

TEST_F(PressTest, RobustKeepsItsFirstOriginAndTakesDragsOutAndBackAsReleaseAndPress) {
    engine::GameObject& btn = Button(Comp("ButtonOffsetRobust"), {0, 0, 0});
    auto robust = btn.GetComponent<ButtonOffsetRobust>();
    Press(btn, true);
    // Fourteen frames cover the 0.2 s press with two to spare; the other waits in this test do the
    // same.
    Step(14);
    Press(btn, false);
    Step(14);
    btn.localPosition = {30.0f, 0.0f, 0.0f};  // moved by layout
    Press(btn, true);
    Step(14);
    // The press ends at an offset from the first origin, not at (30, -5, 0). A button moved after
    // that origin was taken jumps back to its old place on the next press.
    EXPECT_EQ(btn.localPosition, (engine::Vector3{0.0f, -5.0f, 0.0f}));
    uikit::UICamera::DragOut(&btn, &btn);
    Step(14);
    EXPECT_EQ(btn.localPosition, (engine::Vector3{}));
    uikit::UICamera::DragOver(&btn, &btn);
    Step(14);
    EXPECT_EQ(btn.localPosition, (engine::Vector3{0.0f, -5.0f, 0.0f}));
    EXPECT_EQ(robust->originPosition(), (engine::Vector3{}));
}

TEST_F(PressTest, DisablingAnyOfThemWhilePressedPutsTheTargetBackAtOnce) {
    // The scale flag tells which transform field the component animates, and so which one must
    // differ in mid-press.
    struct Case {
        const char* type;
        bool scale;
    } cases[] = {{"UIButtonOffset", false}, {"UIButtonScaleNew", true}, {"ButtonOffsetRobust", false}};
    for (const auto& c : cases) {
        engine::GameObject& btn = Button(Comp(c.type), {5, 5, 0}, {2, 2, 2});
        Press(btn, true);
        Step(5);
        const engine::Vector3 before = c.scale ? btn.localScale : btn.localPosition;
        EXPECT_NE(before, c.scale ? (engine::Vector3{2, 2, 2}) : (engine::Vector3{5, 5, 0})) << c.type;
        // The component is fetched by type name and switched off through its Behaviour base, so
        // one loop serves all three types.
        auto feedback = std::dynamic_pointer_cast<engine::Behaviour>(btn.GetComponent(c.type));
        feedback->set_enabled(false);
        // No frame passes between the disabling and these checks, so the target must be restored
        // inside the disabling itself.
        EXPECT_EQ(btn.localPosition, (engine::Vector3{5, 5, 0})) << c.type;
        EXPECT_EQ(btn.localScale, (engine::Vector3{2, 2, 2})) << c.type;
        // Twenty frames outlast the whole animation; a routine still alive would move the target
        // again.
        Step(20);
        EXPECT_EQ(btn.localPosition, (engine::Vector3{5, 5, 0})) << c.type << ": nothing runs on";
        EXPECT_EQ(btn.localScale, (engine::Vector3{2, 2, 2})) << c.type;
        engine::DestroyImmediate(btn.parent());
    }
}

// ---- the edge-snapping dragger ----

class SnapTest : public uitest::UITest {
public:
    // A panel whose region is `region` (w x h around the origin) and a 100 x 100 floating object.
    AtomicObjectDragger& Floating(float w, float h, engine::Vector3 at, json fields = json::object()) {
        // These two references are added to whatever fields the caller passed: the panel that
        // gives the region, and the widget whose size keeps the object inside it.
        fields["panelRegion"] = {{"$ref", ""}, {"component", "UIPanel"}};
        fields["SizeWidget"] = {{"$ref", "Float"}, {"component", "UIWidget"}};
        json floating = Object("Float", json::array({Comp("UIWidget", {{"width", 100}, {"height", 100}}), Comp("AtomicObjectDragger", fields)}),
                               json::array({Object("Part", json::array({Comp("AtomicDraggerSubObject")}))}));
        floating["localPosition"] = {at.x, at.y, at.z};
        engine::GameObject& root = Spawn(
            Object("UI", json::array({Comp("UIRoot"), Comp("UIPanel", {{"clipping", 1}, {"clipRegion", {0, 0, w, h}}})}),
                   json::array({floating})),
            "UI/Floating" + std::to_string(spawned_.size()));
        return *root.FindChild("Float")->GetComponent<AtomicObjectDragger>();
    }
};

TEST_F(SnapTest, TheSnapTable) {
    // The object's half size of 50 narrows the region for its centre: 1000 x 600 allows 450
    // sideways and 250 up or down, 600 x 1000 the reverse. At (-250, 50) left is 450 - 250 = 200
    // away and top 250 - 50 = 200, the tie that goes to the side. At (-400, 50) without left, top
    // is 200 away, bottom 300 and right 850, so top wins.
    struct Case {
        const char* what;
        float w, h;
        engine::Vector3 at;
        json allow;
        float x, y;
    } cases[] = {
        {"nearest left: only the height is clamped", 1000, 600, {-400, 50, 0}, json::object(), -450, 50},
        {"top and bottom tie: bottom", 1000, 600, {0, 0, 0}, json::object(), 0, -250},
        {"left and right tie: left", 600, 1000, {0, 0, 0}, json::object(), -250, 0},
        {"top ties with the nearest side: the side", 1000, 600, {-250, 50, 0}, json::object(), -450, 50},
        {"left not allowed: the nearest other edge", 1000, 600, {-400, 50, 0}, {{"allowLeft", false}}, -400, 250},
        {"no edge allowed: left", 1000, 600, {300, 250, 0},
         {{"allowLeft", false}, {"allowRight", false}, {"allowTop", false}, {"allowBottom", false}}, -450, 250},
        {"near the top, out of the corner: clamped in", 1000, 600, {-480, 280, 0}, json::object(), -450, 250},
        {"nearest right", 1000, 600, {420, -10, 0}, json::object(), 450, -10},
        {"nearest top", 1000, 600, {100, 260, 0}, json::object(), 100, 250},
    };
    for (const auto& c : cases) {
        AtomicObjectDragger& d = Floating(c.w, c.h, c.at, c.allow);
        const engine::Vector2 p = d.SnapPosition();
        EXPECT_FLOAT_EQ(p.x, c.x) << c.what;
        EXPECT_FLOAT_EQ(p.y, c.y) << c.what;
        engine::DestroyImmediate(d.gameObject()->parent());
    }
}

TEST_F(SnapTest, ReleaseGlidesToTheEdgeAndSnappingOffDoesNothing) {
    AtomicObjectDragger& d = Floating(1000, 600, {-400, 50, 0});
    EXPECT_EQ(d.dragEffect, uikit::UIDragObject::DragEffect::None) << "switched off on creation";
    engine::GameObject& go = *d.gameObject();
    // A press and release with no drag between them is enough to start the glide.
    uikit::UICamera::Press(&go, true, {});
    uikit::UICamera::Press(&go, false, {});
    ASSERT_NE(d.tween(), nullptr);
    EXPECT_TRUE(d.tween()->worldSpace);
    // Six frames leave the object between start and edge; fourteen in all are enough for the whole
    // glide.
    Step(6);
    EXPECT_GT(go.position().x, -450.0f);
    EXPECT_LT(go.position().x, -400.0f);
    Step(8);
    EXPECT_NEAR(go.position().x, -450.0f, 1e-3f);
    EXPECT_NEAR(go.position().y, 50.0f, 1e-3f);

    // A press during a glide switches it off at the release.
    go.SetPosition({0.0f, 200.0f, 0.0f});
    // From (0, 200) the top limit of 250 is nearest. SnapNow starts a glide without a touch, the
    // press lands three frames into it, and the release must still bring the object to the same
    // edge from where it stands.
    d.SnapNow();
    Step(3);
    uikit::UICamera::Press(&go, true, {});
    uikit::UICamera::Press(&go, false, {});
    Step(15);
    EXPECT_NEAR(go.position().y, 250.0f, 1e-3f);

    // Neither way of starting a snap, the direct call or the release, may create a tween here.
    AtomicObjectDragger& off = Floating(1000, 600, {-400, 50, 0}, {{"EdgeSnapping", false}});
    off.SnapNow();
    uikit::UICamera::Press(off.gameObject(), true, {});
    uikit::UICamera::Press(off.gameObject(), false, {});
    EXPECT_EQ(off.tween(), nullptr);
    Step(20);
    EXPECT_EQ(off.gameObject()->position(), (engine::Vector3{-400.0f, 50.0f, 0.0f}));
}

TEST_F(SnapTest, APartForwardsPressesAndDragsToTheDraggerAbove) {
    AtomicObjectDragger& d = Floating(1000, 600, {-100, 50, 0});
    engine::GameObject& go = *d.gameObject();
    engine::GameObject& part = *go.FindChild("Part");
    // The template names no target, so the part has found the dragger on its parent by itself.
    EXPECT_EQ(part.GetComponent<AtomicDraggerSubObject>()->targetDragger.get(), &d);
    // Half a screen height of drag is one world unit (the toolkit camera's): 540 px -> 1.
    uikit::UIDriver::Drag(part, "", {0, 0}, {-540.0f * 200.0f, 0}, 4);
    // The drag asks for 200 units to the left, from -100 to -300, where left is 150 away and top
    // 200. From -100 the top would have been nearer, 200 against 350. Ending at (-450, 50) thus
    // shows that drag and release both arrived.
    Step(20);
    EXPECT_NEAR(go.position().x, -450.0f, 1e-3f) << "dragged to the left edge (kept inside), then snapped";
    EXPECT_NEAR(go.position().y, 50.0f, 1e-3f);
}

TEST_F(SnapTest, APartWithoutDraggerSaysSoOnceAndIgnoresTouches) {
    // The error below is expected, so the fixture's check for a run without errors is switched
    // off.
    expectNoErrors = false;
    engine::GameObject& root = Spawn(Object("Lone", json::array(), json::array({Object("Part", json::array({Comp("AtomicDraggerSubObject")}))})));
    engine::GameObject& part = *root.FindChild("Part");
    uikit::UIDriver::Drag(part, "", {0, 0}, {100, 0});
    Step(3);
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(errors[0], "AtomicDraggerSubObject: Target AtomicObjectDragger not found.");
    EXPECT_EQ(part.position(), (engine::Vector3{}));
}

}  // namespace
