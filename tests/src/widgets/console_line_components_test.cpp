// The debug console's input guard against the engine's own UI, and the line, follower and
// light-direction components, at fixed 1/60 s frames.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/DebugConsole.h"
#include "engine/EngineUI.h"
#include "engine/Input.h"
#include "engine/Rendering.h"
#include "support/ui_test_support.h"
#include "widgets/DebugConsoleUICompat.h"
#include "widgets/LineComponents.h"

namespace {

using uitest::Comp;
using uitest::json;
using uitest::Object;

// Checks two groups of widget behaviour by building small object trees, stepping frames and
// reading back public state. The console half loads a console prefab next to an event system and a
// listening button, then compares the global switch UICamera::ignoreAllEvents with the presses and
// clicks the button really received. That switch is shared state, so what matters is when the
// guard writes it and when it leaves it alone. The second half builds its own objects for each
// test and compares angles, positions, alpha and material values with numbers worked out by hand.
class ConsoleTest : public uitest::UITest {
public:
    void SetUp() override {
        UITest::SetUp();
        // The collapsed button covers x and y from 0 to 100, and the window covers x 0 to 800 and
        // y 600 to 1000. The two do not overlap, so each touch in the tests below hits one of them
        // or neither.
        json button = Object("Collapsed", json::array({Comp("UIElement", {{"rect", {0, 0, 100, 100}}})}));
        json window = Object("Window", json::array({Comp("UIElement", {{"rect", {0, 600, 800, 400}}})}));
        window["active"] = false;
        // The prefab deliberately carries a render mode and a sorting order of 3 that differ from
        // what TheConsoleCanvasGoesOnTop expects, so that test can tell whether they were replaced
        // at run time. The file has to be written before the Load below reads it.
        WriteJson("UI/InGameDebugConsole.prefab.json",
                  Object("InGameDebugConsole",
                         json::array({Comp("Canvas", {{"renderMode", 2}, {"sortingOrder", 3}}), Comp("DebugConsoleManager"),
                                      Comp("DebugConsoleUICompat")}),
                         json::array({button, window})));
        console_ = engine::Instantiate(*engine::Resources::Load<engine::GameObject>("UI/InGameDebugConsole"));
        events_ = engine::GameObject::Create("EventSystem");
        events_->AddComponent<engine::ui::EventSystem>();
        widget_ = engine::GameObject::Create("ShopButton");
        auto listener = widget_->AddComponent<uikit::UIEventListener>();
        // Counts the down half of a press and ignores the release, so one Tap adds exactly one to
        // presses although it calls Press twice.
        listener->onPress.Add([this](engine::GameObject*, bool down) { presses += down ? 1 : 0; });
        listener->onClick.Add([this](engine::GameObject*) { ++clicks; });
    }

    // Replaces the whole touch list. Ids follow the order of the points, so the first point
    // becomes finger 0, and an empty list lifts every finger.
    static void Touch(std::vector<engine::Vector2> at) {
        std::vector<engine::Touch> touches;
        int id = 0;
        for (auto p : at) touches.push_back(engine::Touch{id++, p, engine::Touch::Phase::Began});
        engine::Input::SetTouches(std::move(touches));
    }
    // Goes straight to the toolkit's camera and does not use the touches set by Touch. The
    // position is the same in every case, so whether the button hears it depends on the ignore
    // switch and not on where the finger is.
    void Tap() {
        uikit::UICamera::Press(widget_.get(), true, {50, 50});
        uikit::UICamera::Press(widget_.get(), false, {50, 50});
        uikit::UICamera::Click(widget_.get());
    }
    // Dereferences the component without a check, so it must not be called once console_ has been
    // destroyed. The destroy test reads only the camera's switch after that point.
    DebugConsoleUICompat& Guard() { return *console_->GetComponent<DebugConsoleUICompat>(); }

    std::shared_ptr<engine::GameObject> console_;
    std::shared_ptr<engine::GameObject> events_;
    std::shared_ptr<engine::GameObject> widget_;
    int presses = 0;
    int clicks = 0;
};

TEST_F(ConsoleTest, TheConsoleCanvasGoesOnTop) {
    auto canvas = console_->GetComponent<engine::ui::Canvas>();
    EXPECT_EQ(canvas->renderMode, engine::ui::RenderMode::ScreenSpaceOverlay);
    EXPECT_EQ(canvas->sortingOrder(), 32767);
    auto other = engine::GameObject::Create("Other")->AddComponent<engine::ui::Canvas>();
    // 40000 is above the limit and is cut to 32767, the console's own order. The two canvases are
    // then level, which is what makes the tie-break in the last check visible.
    other->set_sortingOrder(40000);
    EXPECT_EQ(other->sortingOrder(), 32767) << "the highest order there is";
    EXPECT_EQ(engine::ui::Canvas::activeCanvases().front(), other.get()) << "equal orders: the later first";
}

TEST_F(ConsoleTest, TheToolkitHearsTouchesUnlessTheWindowIsOpenOrTheTouchIsOnTheConsole) {
    // Each row pairs a window state and a touch list with the expected block. The button's edge is
    // inclusive: x = 100 still hits while x = 101 misses. Only the first touch in the list
    // decides, as the two rows with the same two fingers in opposite order show.
    struct Case {
        const char* what;
        bool windowOpen;
        std::vector<engine::Vector2> touches;
        bool blocked;
    } cases[] = {
        {"window closed, no touch", false, {}, false},
        {"window open, no touch: even outside the window", true, {}, true},
        {"window open, touch elsewhere", true, {{1500, 300}}, true},
        {"touch on the collapsed button", false, {{50, 50}}, true},
        {"touch on its border", false, {{100, 100}}, true},
        {"touch beside it", false, {{101, 50}}, false},
        {"the inactive window does not catch", false, {{400, 800}}, false},
        {"a second finger on the console does not count", false, {{900, 500}, {50, 50}}, false},
        {"the first finger on it does", false, {{50, 50}, {900, 500}}, true},
    };
    auto* manager = engine::DebugConsoleManager::Instance();
    ASSERT_NE(manager, nullptr);
    for (const auto& c : cases) {
        // Set in every pass, because the window state would otherwise carry over from the previous
        // row.
        c.windowOpen ? manager->ShowLogWindow() : manager->HideLogWindow();
        Touch(c.touches);
        // The guard works out its answer during a frame, so the step has to come after the window
        // and touches are set and before the tap that tests the result.
        Step();
        // Reset for each row, since the checks below expect exactly 0 or 1.
        presses = clicks = 0;
        Tap();
        EXPECT_EQ(uikit::UICamera::ignoreAllEvents(), c.blocked) << c.what;
        EXPECT_EQ(presses, c.blocked ? 0 : 1) << c.what;
        EXPECT_EQ(clicks, c.blocked ? 0 : 1) << c.what;
        EXPECT_EQ(Guard().appliedIgnore(), c.blocked) << c.what;
    }
}

TEST_F(ConsoleTest, WithoutEventSystemOrConsoleManagerOnlyWhatIsLeftCounts) {
    Touch({{50, 50}});
    // The finger stays on the collapsed button for the whole test. With the event system inactive
    // that touch no longer blocks, which leaves the window as the one remaining reason.
    events_->SetActive(false);
    Step();
    EXPECT_FALSE(uikit::UICamera::ignoreAllEvents()) << "no event system: touches are not tested";
    engine::DebugConsoleManager::Instance()->ShowLogWindow();
    Step();
    EXPECT_TRUE(uikit::UICamera::ignoreAllEvents());
    // Removes the manager while its window is still showing. Instance() turns null, and the next
    // frame must release the block instead of keeping the last answer.
    engine::DestroyImmediate(console_->GetComponent<engine::DebugConsoleManager>().get());
    EXPECT_EQ(engine::DebugConsoleManager::Instance(), nullptr);
    Step();
    EXPECT_FALSE(uikit::UICamera::ignoreAllEvents());
}

TEST_F(ConsoleTest, DisablingOrDestroyingWhileBlockingRestoresInputAtOnce) {
    engine::DebugConsoleManager::Instance()->ShowLogWindow();
    Step();
    ASSERT_TRUE(uikit::UICamera::ignoreAllEvents());
    // No frame is stepped between this and the checks, so the release has to happen in the
    // disabling itself and not in the next update.
    Guard().set_enabled(false);
    EXPECT_FALSE(uikit::UICamera::ignoreAllEvents());
    EXPECT_FALSE(Guard().appliedIgnore());
    // The log window is still open during these frames, so a guard that kept running would block
    // again.
    Step(3);
    EXPECT_FALSE(uikit::UICamera::ignoreAllEvents()) << "a disabled guard does nothing";
    Guard().set_enabled(true);
    Step();
    EXPECT_TRUE(uikit::UICamera::ignoreAllEvents());
    // Destroys the console while the block is in force. Without a release on this path the toolkit
    // would stay deaf with nobody left to switch it back.
    engine::DestroyImmediate(console_.get());
    EXPECT_FALSE(uikit::UICamera::ignoreAllEvents());
}

TEST_F(ConsoleTest, AnotherSetterOfTheSwitchIsNotUndone) {
    // Lets the guard settle on not blocking first. It writes the switch when its answer changes,
    // so the outside write on the next line survives the five frames that follow.
    Step();
    uikit::UICamera::set_ignoreAllEvents(true);  // a loading screen, say
    Step(5);
    EXPECT_TRUE(uikit::UICamera::ignoreAllEvents()) << "the guard's answer did not change, so it wrote nothing";
    Guard().set_enabled(false);
    EXPECT_TRUE(uikit::UICamera::ignoreAllEvents()) << "not its own switch to restore";
    Guard().set_enabled(true);
    // Clears the outside block by hand, because the guard does not release what it did not set.
    // From here the switch changes through the guard's own answer alone.
    uikit::UICamera::set_ignoreAllEvents(false);
    // Its own block and release are written.
    Touch({{10, 10}});
    Step();
    EXPECT_TRUE(uikit::UICamera::ignoreAllEvents());
    Touch({});
    Step();
    EXPECT_FALSE(uikit::UICamera::ignoreAllEvents());
}

TEST_F(ConsoleTest, TheRaycastListsHitsTopmostFirst) {
    auto low = engine::GameObject::Create("Low");
    auto lowCanvas = low->AddComponent<engine::ui::Canvas>();
    // Order 1 puts this canvas below the console's 32767, so the button comes first at (50, 50)
    // although these elements are created later. Within the canvas the later sibling, Over,
    // precedes Under.
    lowCanvas->set_sortingOrder(1);
    auto under = engine::GameObject::Create("Under", low.get());
    under->AddComponent<engine::ui::UIElement>()->rect = {0, 0, 200, 200};
    auto over = engine::GameObject::Create("Over", low.get());
    over->AddComponent<engine::ui::UIElement>()->rect = {0, 0, 200, 200};
    auto deaf = engine::GameObject::Create("Deaf", low.get());
    auto deafElement = deaf->AddComponent<engine::ui::UIElement>();
    deafElement->rect = {0, 0, 200, 200};
    // Deaf has the same rectangle as its siblings and is created last, so it would be expected
    // among the hits if this flag were not respected. The count of three shows that it is skipped.
    deafElement->raycastTarget = false;
    std::vector<engine::ui::RaycastResult> hits;
    engine::ui::EventSystem::current()->RaycastAll({{50, 50}, 0}, hits);
    ASSERT_EQ(hits.size(), 3u);
    EXPECT_EQ(hits[0].gameObject->name(), "Collapsed");
    EXPECT_EQ(hits[0].sortingOrder, 32767);
    EXPECT_EQ(hits[1].gameObject->name(), "Over");
    EXPECT_EQ(hits[2].gameObject->name(), "Under");
    hits.clear();
    // The point (150, 150) lies outside the button's 100 by 100 area but inside the elements of
    // Low. With that canvas disabled nothing remains to be hit.
    lowCanvas->set_enabled(false);
    engine::ui::EventSystem::current()->RaycastAll({{150, 150}, 0}, hits);
    EXPECT_TRUE(hits.empty());
}

// ---- lines, follower, light direction ----

class LineTest : public uitest::UITest {
public:
    // Spawns a fresh line whose references point at components on its own object. The fade runs
    // from 0 to 1 in 0.5 s, which is 30 frames at 1/60 s.
    LineItem& Line() {
        engine::GameObject& root = Spawn(Object("UI", json::array({Comp("UIRoot"), Comp("UIPanel")}),
                                                json::array({Object("Line", json::array({Comp("UITexture"), Comp("TweenAlpha", {{"from", 0}, {"to", 1}, {"duration", 0.5}}),
                                                                                          Comp("LineItem", {{"line", {{"$ref", "Line"}, {"component", "UITexture"}}},
                                                                                                            {"lineTweenAlpha", {{"$ref", "Line"}, {"component", "TweenAlpha"}}}})}))})));
        return *root.FindChild("Line")->GetComponent<LineItem>();
    }
};

TEST_F(LineTest, AnglesAndWidths) {
    LineItem& line = Line();
    // The width is the distance divided by worldScale, without its fraction: 101 / 2 = 50.5 gives
    // 50, and a (30, 30) step of about 42.4 gives 42. Straight left is expected as -180, not 180,
    // and two equal points give angle 0 and width 0.
    struct Case {
        engine::Vector3 from, to;
        float worldScale;
        float angle;
        int width;
    } cases[] = {
        {{0, 0, 0}, {0, 100, 0}, 1, 90, 100},
        {{0, 0, 0}, {0, -100, 0}, 1, -90, 100},
        {{0, 0, 0}, {-100, 0, 0}, 1, -180, 100},
        {{0, 0, 0}, {100, 0, 0}, 1, 0, 100},
        {{10, 10, 0}, {10, 111, 0}, 2, 90, 50},
        {{0, 0, 0}, {30, 30, 0}, 1, 45, 42},
        {{0, 0, 0}, {-30, -30, 0}, 1, -135, 42},
        {{5, 5, 0}, {5, 5, 0}, 1, 0, 0},
    };
    for (const auto& c : cases) {
        // One line object serves every row, so each call must overwrite the rotation, width and
        // end points left by the previous one.
        line.DrawLine(c.from, c.to, engine::Color{1, 0, 0, 1}, c.worldScale, 12);
        const engine::Vector3 e = line.gameObject()->localEulerAngles;
        EXPECT_EQ(e.x, 0.0f);
        EXPECT_EQ(e.y, 0.0f);
        EXPECT_NEAR(e.z, c.angle, 1e-3f) << c.to.x << "," << c.to.y;
        EXPECT_EQ(line.line->width(), c.width) << c.to.x << "," << c.to.y;
        EXPECT_EQ(line.line->depth(), 12);
        EXPECT_EQ(line.line->color(), (engine::Color{1, 0, 0, 1}));
        EXPECT_EQ(line.startPosition, c.from);
        EXPECT_EQ(line.endPosition, c.to);
    }
}

TEST_F(LineTest, TheFadeStartsFromItsBeginning) {
    LineItem& line = Line();
    auto tween = line.lineTweenAlpha.get();
    Step(60);
    EXPECT_FALSE(tween->enabled()) << "a finished tween switches itself off";
    line.BeginTweenAlpha();
    EXPECT_TRUE(tween->enabled());
    EXPECT_EQ(line.line->alpha(), 0.0f);
    // 15 of the 30 frames give alpha 0.5. The 20 after that pass the end, where the value must
    // stop at exactly 1.
    Step(15);
    EXPECT_NEAR(line.line->alpha(), 0.5f, 1e-3f);
    Step(20);
    EXPECT_EQ(line.line->alpha(), 1.0f);
    // A line without a fade is allowed: the call below must simply return.
    line.lineTweenAlpha = nullptr;
    line.BeginTweenAlpha();
}

TEST_F(LineTest, TheFollowerSitsOnItsAimOrAtTheOffsetInTheAimsParentSpace) {
    auto parent = engine::GameObject::Create("Parent");
    parent->localPosition = {100, 0, 0};
    // With the parent at x = 100 and scale 2, the aim's local x = 10 lands at 100 + 2 * 10 = 120.
    parent->localScale = {2, 2, 2};
    auto aim = engine::GameObject::Create("Aim", parent.get());
    aim->localPosition = {10, 0, 0};
    auto follower = engine::GameObject::Create("Follower")->AddComponent<TestFollow>();
    follower->set_aim(aim.get());
    EXPECT_EQ(follower->gameObject()->position(), (engine::Vector3{120, 0, 0})) << "at once";
    aim->localPosition = {20, 5, 0};
    Step();
    EXPECT_EQ(follower->gameObject()->position(), aim->position()) << "a zero offset: exactly on the aim";
    // The offset is added in the parent's space and so is scaled with it: local (20 + 5, 5)
    // becomes (100 + 50, 10). The setter moves the follower without waiting for a frame.
    follower->set_offset({5, 0, 0});
    EXPECT_EQ(follower->gameObject()->position(), (engine::Vector3{150, 10, 0}));
    aim->localPosition = {0, 0, 0};
    Step();
    EXPECT_EQ(follower->gameObject()->position(), (engine::Vector3{110, 0, 0}));
    follower->set_offset({0.000001f, 0, 0});  // below the zero threshold: the aim itself
    Step();
    EXPECT_EQ(follower->gameObject()->position(), aim->position());

    // An aim without parent: the offset point is already in world space.
    auto lone = engine::GameObject::Create("Lone");
    lone->localPosition = {1, 2, 3};
    follower->set_aim(lone.get());
    follower->set_offset({1, 1, 1});
    EXPECT_EQ(follower->gameObject()->position(), (engine::Vector3{2, 3, 4}));
    // The follower must notice that its aim is gone and report null, not hold on to a dead object.
    engine::DestroyImmediate(lone.get());
    Step();
    EXPECT_EQ(follower->aim(), nullptr);
}

TEST_F(LineTest, TheLightDirectionGoesIntoTheSharedMaterialsOfActiveMeshes) {
    auto shader = engine::Shader::Create({"Toon", 1, true, 2000, {"_LightDir"}});
    auto shared = std::make_shared<engine::Material>(shader, "Toon");
    auto hiddenMaterial = std::make_shared<engine::Material>(shader, "Hidden");
    auto model = engine::GameObject::Create("Model");
    auto a = engine::GameObject::Create("A", model.get());
    // A and B share one material, so a single write serves both. H has a material of its own,
    // which shows whether inactive renderers are left out.
    a->AddComponent<engine::MeshRenderer>()->set_sharedMaterial(shared);
    auto b = engine::GameObject::Create("B", model.get());
    b->AddComponent<engine::MeshRenderer>()->set_sharedMaterial(shared);
    auto hidden = engine::GameObject::Create("H", model.get());
    hidden->AddComponent<engine::MeshRenderer>()->set_sharedMaterial(hiddenMaterial);
    hidden->SetActive(false);

    auto light = engine::GameObject::Create("Light");
    light->localEulerAngles = {0, 90, 0};
    // The scale is there to show that the vector is not normalised: the length expected below is
    // 2, not 1.
    light->localScale = {2, 2, 2};
    auto set = light->AddComponent<LightDirSet>();
    Step();
    EXPECT_FALSE(shared->HasVector(engine::PropertyToID("_LightDir"))) << "without a target nothing";
    set->target = model.get();
    Step();
    const engine::Vector4 v = shared->GetVector(engine::PropertyToID("_LightDir"));
    EXPECT_NEAR(v.x, 0.0f, 1e-5f);
    EXPECT_NEAR(v.y, 0.0f, 1e-5f);
    EXPECT_NEAR(v.z, 2.0f, 1e-5f);
    EXPECT_EQ(v.w, 0.0f);
    EXPECT_FALSE(hiddenMaterial->HasVector(engine::PropertyToID("_LightDir")));
    EXPECT_FALSE(a->GetComponent<engine::MeshRenderer>()->OwnsInstance(shared.get())) << "the shared material itself";
}

}  // namespace
