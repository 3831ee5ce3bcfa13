// Interaction and layout: the camera's dispatch and statics, the listener, buttons wired by
// method name, inputs, toggles, progress bars, tweeners, grids, tables, scroll views, spring
// panels, centre-on-child and wrap contents, driven by child path.

#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "engine/ComponentFactory.h"
#include "engine/Debug.h"
#include "engine/Engine.h"
#include "engine/Rendering.h"
#include "engine/Scene.h"
#include "engine/Template.h"
#include "engine/Time.h"
#include "uikit/UIKit.h"

namespace {

using engine::GameObject;
using uikit::UIDriver;

// Receives the messages a button sends by method name.
class ClickProbe : public engine::GameBehaviour {
public:
    std::string TypeName() const override { return "ClickProbe"; }
    std::shared_ptr<engine::Component> Clone() const override { return engine::CloneOf(*this); }
    std::vector<std::string> received;

protected:
    // Records just the method name and drops the second argument, so the tests compare which
    // messages came and in what order.
    void OnMessage(std::string_view method, const std::string&) override { received.emplace_back(method); }
};

// Gives each test a running engine on a hand-driven clock, so elapsed time depends on the calls to
// Step and not on how fast the machine runs.
class ControlsTest : public ::testing::Test {
protected:
    // Component types are registered before a test parses a template, since the JSON refers to
    // them by type name. "ClickProbe" has to match both the registration here and the "type"
    // string used in the templates.
    void SetUp() override {
        uikit::RegisterComponents();
        engine::ComponentFactory::Register<ClickProbe>("ClickProbe");
        // The fixture keeps its own pointer to the clock it hands to the engine, because Step has
        // to advance that same clock.
        clock_ = std::make_shared<engine::ManualClock>();
        engine::EngineConfig config;
        config.clock = clock_;
        engine::Engine::Start(config);
        engine::Debug::SetConsoleOutput(false);
    }
    void TearDown() override { engine::Engine::Shutdown(); }
    // Moves the clock and the engine by the same dt. The clock goes first, so code that reads it
    // during the frame already sees the new time.
    void Step(float dt = 0.1f) {
        clock_->Advance(dt);
        engine::Engine::Get().Step(dt);
    }
    // Parses the JSON and returns an instantiated copy, not the template itself. The caller must
    // hold the returned pointer while it uses raw GameObject pointers taken from the tree.
    std::shared_ptr<GameObject> Spawn(const std::string& json) {
        // The resource lookup returns null for every name, so the templates in these tests have to
        // do without external resources.
        auto tmpl = engine::Template::Parse(json, "Root", "test", [](std::string_view, engine::ResourceType) { return nullptr; });
        return engine::Instantiate(*tmpl);
    }
    std::shared_ptr<engine::ManualClock> clock_;
};

TEST_F(ControlsTest, ButtonsCallTheMethodsWiredInTheirTemplate) {
    // Both handlers refer to the probe by its id of 1. The reference has to be resolved again
    // inside the instantiated copy, or the messages would miss the probe that is read below.
    auto root = Spawn(R"({"components": [{"type": "ClickProbe", "id": 1}],
        "children": [{"name": "Ok", "components": [{"type": "UIButton", "fields": {"onClick": [
            {"target": {"$ref": 1}, "method": "OnOk"}, {"target": {"$ref": 1}, "method": "OnAny"}]}}]}]})");
    auto probe = root->GetComponent<ClickProbe>();
    UIDriver::Click(*root, "Ok");
    EXPECT_EQ(probe->received, (std::vector<std::string>{"OnOk", "OnAny"})) << "the copy's own target";

    auto button = root->FindChild("Ok")->GetComponent<uikit::UIButton>();
    int calls = 0;
    // The returned entry is the handle that Remove needs later. The current button is checked
    // inside the callback because it is meaningful while the click is being dispatched.
    auto entry = button->onClick.Add([&] {
        EXPECT_EQ(uikit::UIButton::current(), button.get());
        ++calls;
    });
    UIDriver::Click(*root, "Ok");
    EXPECT_EQ(calls, 1);
    button->onClick.Remove(entry);
    // Once the callback is removed, calls would stay at 1 anyway. The probe's count is what shows
    // that a disabled button sends nothing: two clicks while enabled, times two wired methods,
    // gives 4.
    button->isEnabled = false;
    UIDriver::Click(*root, "Ok");
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(probe->received.size(), 4u);
    // A path that finds no child throws, so a mistyped path in a test fails loudly and cannot pass
    // as a click with no effect.
    EXPECT_THROW(UIDriver::Click(*root, "Nope"), std::invalid_argument);
}

TEST_F(ControlsTest, TheListenerRaisesEveryEventAndTheCameraKeepsTheTouch) {
    auto root = GameObject::Create("Root");
    auto target = GameObject::Create("Target", root.get());
    auto listener = uikit::UIEventListener::Get(*target);
    EXPECT_EQ(uikit::UIEventListener::Get(*target), listener) << "one listener per object";
    std::vector<std::string> seen;
    listener->onClick.Add([&](GameObject*) { seen.push_back("click"); });
    listener->onPress.Add([&](GameObject*, bool p) { seen.push_back(p ? "press" : "release"); });
    // std::to_string prints a float with six decimals, which is why the expected text is "start
    // 0.500000". The drag events below are cast to int to keep their text short.
    listener->onDragStart.Add([&](GameObject*, engine::Vector2 w) { seen.push_back("start " + std::to_string(w.x)); });
    listener->onDrag.Add([&](GameObject*, engine::Vector2 s) { seen.push_back("drag " + std::to_string(static_cast<int>(s.y))); });
    listener->onDragEnd.Add([&](GameObject*) { seen.push_back("end"); });
    listener->onSelect.Add([&](GameObject*, bool s) { seen.push_back(s ? "select" : "deselect"); });

    UIDriver::Click(*root, "Target");
    // Two steps from y 540 to 640 report 590 and then 640, so onDrag carries the touch position
    // and not the distance moved. A drag ends with "end" before "release" and raises no click.
    UIDriver::Drag(*root, "Target", {1230, 540}, {1230, 640}, 2);
    EXPECT_EQ(seen, (std::vector<std::string>{"press", "release", "click", "press", "start 0.500000", "drag 590",
                                              "drag 640", "end", "release"}));
    EXPECT_EQ(uikit::UICamera::lastTouchPosition(), (engine::Vector2{1230, 640}));

    seen.clear();
    auto other = GameObject::Create("Other", root.get());
    UIDriver::Select(*root, "Target", true);
    UIDriver::Select(*root, "Other", true);
    // Selecting Other first deselects Target. Other has no listener here, so its own selection
    // leaves no entry in the list.
    EXPECT_EQ(seen, (std::vector<std::string>{"select", "deselect"}));
    EXPECT_EQ(uikit::UICamera::selectedObject(), other.get());

    seen.clear();
    uikit::UICamera::set_ignoreAllEvents(true);
    UIDriver::Click(*root, "Target");
    EXPECT_TRUE(seen.empty());
    // The flag is static and has to be cleared before the next check. If it stayed set, the empty
    // list for the inactive object would prove nothing.
    uikit::UICamera::set_ignoreAllEvents(false);
    target->SetActive(false);
    UIDriver::Click(*root, "Target");
    EXPECT_TRUE(seen.empty()) << "inactive objects get no events";

    int resized = 0;
    uikit::UICamera::onScreenResize().Add([&] { ++resized; });
    uikit::UICamera::NotifyScreenResize();
    EXPECT_EQ(resized, 1);
    engine::Engine::Shutdown();
    EXPECT_EQ(uikit::UICamera::onScreenResize().Count(), 0) << "statics reset with the engine";
    // TearDown shuts the engine down again, so one is started here to balance the shutdown above.
    // It uses the default configuration and not the fixture's clock, so Step should not be relied
    // on after this point.
    engine::Engine::Start();
}

TEST_F(ControlsTest, TheCurrentEventCameraIsTheToolkitCameraOrTheOneSet) {
    EXPECT_EQ(uikit::UICamera::currentCamera(), nullptr);
    // A plain camera is not picked up by the search, but the same camera is accepted further down
    // when it is set explicitly.
    auto world = GameObject::Create("World")->AddComponent<engine::Camera>();
    world->depth = -1;
    EXPECT_EQ(uikit::UICamera::currentCamera(), nullptr) << "no toolkit camera on it";
    auto uiObject = GameObject::Create("UIRoot");
    auto ui = uiObject->AddComponent<engine::Camera>();
    uiObject->AddComponent<uikit::UICamera>();
    EXPECT_EQ(uikit::UICamera::currentCamera(), ui.get());
    // An explicit choice wins over the search, even though this camera has no UICamera beside it.
    uikit::UICamera::set_currentCamera(world.get());
    EXPECT_EQ(uikit::UICamera::currentCamera(), world.get());
    // Destroying the chosen camera must drop the choice as well. The lookup then falls back to the
    // toolkit camera and does not return a dead pointer.
    engine::DestroyImmediate(world->gameObject());
    EXPECT_EQ(uikit::UICamera::currentCamera(), ui.get());
    // A disabled camera is skipped by the search, and with no other candidate the result is null.
    ui->set_enabled(false);
    EXPECT_EQ(uikit::UICamera::currentCamera(), nullptr);
}

TEST_F(ControlsTest, InputsTogglesAndProgressBars) {
    auto root = Spawn(R"({"children": [
        {"name": "Input", "components": [{"type": "UIInput", "fields": {"characterLimit": 3}}]},
        {"name": "A", "components": [{"type": "UIToggle", "fields": {"group": 1, "value": true}}]},
        {"name": "B", "components": [{"type": "UIToggle", "fields": {"group": 1}}]},
        {"name": "Bar", "components": [{"type": "UIProgressBar", "fields": {"value": 0, "numberOfSteps": 5, "dragRange": 100}}]}]})");
    auto input = root->FindChild("Input")->GetComponent<uikit::UIInput>();
    int changes = 0;
    int submits = 0;
    input->onChange.Add([&] { ++changes; });
    input->onSubmit.Add([&] { ++submits; });
    // The limit of 3 cuts "hello" to "hel". Assigning "hel" afterwards equals the stored text, so
    // onChange is not raised a second time.
    input->set_value("hello");
    EXPECT_EQ(input->value(), "hel");
    input->set_value("hel");
    EXPECT_EQ(changes, 1);
    UIDriver::Key(*root, "Input", uikit::KeyCode::Backspace);
    // Return submits without altering the text, so the value is still the "he" that Backspace
    // left.
    UIDriver::Key(*root, "Input", uikit::KeyCode::Return);
    EXPECT_EQ(input->value(), "he");
    EXPECT_EQ(submits, 1);

    auto a = root->FindChild("A")->GetComponent<uikit::UIToggle>();
    auto b = root->FindChild("B")->GetComponent<uikit::UIToggle>();
    // A starts on and shares group 1 with B, so turning B on has to turn A off without A being
    // touched.
    UIDriver::Click(*root, "B");
    EXPECT_TRUE(b->value());
    EXPECT_FALSE(a->value()) << "one of a group is on";

    auto bar = root->FindChild("Bar")->GetComponent<uikit::UIProgressBar>();
    int barChanges = 0;
    int finished = 0;
    bar->onChange.Add([&] { ++barChanges; });
    bar->onDragFinished.Add([&] { ++finished; });
    // Five steps give four intervals of 0.25, and the nearest stop to 0.3 is 0.25. Values outside
    // the range are clamped, so 7.0 becomes 1.0.
    bar->set_value(0.3f);
    EXPECT_FLOAT_EQ(bar->value(), 0.25f) << "snapped to the steps";
    bar->set_value(7.0f);
    EXPECT_FLOAT_EQ(bar->value(), 1.0f);
    UIDriver::Click(*root, "Bar");
    EXPECT_EQ(finished, 0) << "a press without a drag";
    // Moving 50 left over a dragRange of 100 takes 0.5 off the current 1.0. This relies on the
    // click before it having left the value at 1.0.
    UIDriver::Drag(*root, "Bar", {960, 540}, {910, 540});
    EXPECT_FLOAT_EQ(bar->value(), 0.5f);
    EXPECT_EQ(finished, 1);
    // The two assignments and the drag account for the three changes; the click adds none.
    EXPECT_EQ(barChanges, 3);
}

TEST_F(ControlsTest, TweenersRunTheirFinishedListAtTheEnd) {
    auto root = Spawn(R"({"components": [{"type": "UIWidget"}, {"type": "TweenAlpha", "fields": {"duration": 0.5, "from": 1, "to": 0}}]})");
    auto tween = root->GetComponent<uikit::TweenAlpha>();
    int finished = 0;
    tween->onFinished.Add([&] {
        EXPECT_EQ(uikit::UITweener::current(), tween.get());
        ++finished;
    });
    // Half of the 0.5 duration has passed, so alpha is halfway from 1 to 0. The steps of 0.25 are
    // exact in binary, so the second one lands on the end without rounding error.
    Step(0.25f);
    EXPECT_FLOAT_EQ(root->GetComponent<uikit::UIWidget>()->alpha(), 0.5f);
    EXPECT_EQ(finished, 0);
    Step(0.25f);
    EXPECT_EQ(finished, 1);
    EXPECT_FLOAT_EQ(root->GetComponent<uikit::UIWidget>()->alpha(), 0.0f);
    EXPECT_FALSE(tween->enabled());
    // One more frame after the end shows that the finished list runs once per play, because the
    // tween has disabled itself.
    Step(0.25f);
    EXPECT_EQ(finished, 1);
}

TEST_F(ControlsTest, PositionTweensMoveLocallyOrInTheWorldAndRestartFromTheBeginning) {
    // The parent stands at x 100 so that local and world positions differ. Otherwise both modes
    // would give the same numbers.
    auto root = Spawn(R"({"localPosition": [100, 0, 0], "children": [
        {"name": "Local", "components": [{"type": "TweenPosition", "fields": {"duration": 1, "from": [0, 0, 0], "to": [10, 20, 0]}}]},
        {"name": "World", "components": [{"type": "TweenPosition", "fields": {"duration": 1, "from": [0, 0, 0], "to": [10, 0, 0], "worldSpace": true}}]}]})");
    GameObject* local = root->FindChild("Local");
    GameObject* world = root->FindChild("World");
    Step(0.5f);
    EXPECT_EQ(local->localPosition, (engine::Vector3{5, 10, 0}));
    EXPECT_EQ(world->position(), (engine::Vector3{5, 0, 0}));
    // World x 5 under a parent at 100 means local x 5 - 100 = -95.
    EXPECT_EQ(world->localPosition, (engine::Vector3{-95, 0, 0}));
    Step(0.5f);
    auto tween = local->GetComponent<uikit::TweenPosition>();
    EXPECT_FALSE(tween->enabled());
    // Resetting writes the start value at once, with no frame in between. PlayForward is then
    // needed to set the disabled tween running again; a quarter of the way to (10, 20) is (2.5,
    // 5).
    tween->ResetToBeginning();
    EXPECT_EQ(local->localPosition, (engine::Vector3{0, 0, 0}));
    tween->PlayForward();
    Step(0.25f);
    EXPECT_EQ(local->localPosition, (engine::Vector3{2.5f, 5, 0}));
    // A three-part vector given two numbers is rejected while spawning, not filled up with a zero.
    EXPECT_THROW(Spawn(R"({"components": [{"type": "TweenPosition", "fields": {"to": [1, 2]}}]})"), engine::ResourceError);
}

TEST_F(ControlsTest, GridsAndTablesLayOutOnceThenDisableThemselves) {
    auto root = Spawn(R"({"children": [
        {"name": "Grid", "components": [{"type": "UIGrid", "fields": {"maxPerLine": 2, "cellWidth": 10, "cellHeight": 20}}],
         "children": [{"name": "a"}, {"name": "b"}, {"name": "c"}, {"name": "off", "active": false}]},
        {"name": "Table", "components": [{"type": "UITable", "fields": {"columns": 2, "padding": [1, 2]}}],
         "children": [{"name": "a", "components": [{"type": "UIWidget", "fields": {"width": 10, "height": 10}}]},
                      {"name": "b", "components": [{"type": "UIWidget", "fields": {"width": 20, "height": 30}}]},
                      {"name": "c", "components": [{"type": "UIWidget", "fields": {"width": 5, "height": 5}}]}]}]})");
    auto table = root->FindChild("Table")->GetComponent<uikit::UITable>();
    int repositions = 0;
    // Added before the first frame, so that the layout done in that frame is counted.
    table->onReposition.Add([&] { ++repositions; });
    Step();
    GameObject* grid = root->FindChild("Grid");
    EXPECT_EQ(grid->FindChild("b")->localPosition, (engine::Vector3{10, 0, 0}));
    // With two per line, c is the third item and starts the second row: x returns to 0 and y drops
    // by one cellHeight of 20. Rows grow downwards, hence the minus sign.
    EXPECT_EQ(grid->FindChild("c")->localPosition, (engine::Vector3{0, -20, 0}));
    EXPECT_FALSE(grid->GetComponent<uikit::UIGrid>()->enabled());
    GameObject* t = root->FindChild("Table");
    // Padding applies on both sides of a cell. The first column is as wide as its widest item, 10,
    // so b starts at 1 + 10 + 1 + 1 = 13.
    EXPECT_EQ(t->FindChild("b")->localPosition, (engine::Vector3{13, -2, 0}));
    // The first row is as tall as b, 30, so c starts at 2 + 30 + 2 + 2 = 36 below the top.
    EXPECT_EQ(t->FindChild("c")->localPosition, (engine::Vector3{1, -36, 0}));
    EXPECT_EQ(repositions, 1);
    EXPECT_FALSE(table->enabled());
    table->repositionNow = true;
    // The table switched itself off after its first layout, so a new one is requested with the
    // flag and by enabling it again.
    table->set_enabled(true);
    Step();
    EXPECT_EQ(repositions, 2);
    EXPECT_FALSE(table->enabled());
}

TEST_F(ControlsTest, ScrollViewsDragSpringAndCentre) {
    auto root = Spawn(R"({"children": [{"name": "Scroll", "components": [
          {"type": "UIPanel", "fields": {"clipping": 1, "clipRegion": [0, -100, 100, 200]}},
          {"type": "UIScrollView", "fields": {"movement": 1}}],
        "children": [{"name": "Wrap", "components": [{"type": "UIWrapContent", "fields": {"itemSize": 100, "maxIndex": 4}},
                                                     {"type": "UICenterOnChild", "fields": {"springStrength": 5}}],
          "children": [{"name": "I0", "components": [{"type": "UIWidget"}, {"type": "UIDragScrollView"}]},
                       {"name": "I1", "components": [{"type": "UIWidget"}]},
                       {"name": "I2", "components": [{"type": "UIWidget"}]}]}]}]})");
    GameObject* scroll = root->FindChild("Scroll");
    auto sv = scroll->GetComponent<uikit::UIScrollView>();
    auto panel = scroll->GetComponent<uikit::UIPanel>();
    auto wrap = root->FindChild("Scroll/Wrap")->GetComponent<uikit::UIWrapContent>();
    std::vector<float> indices;
    wrap->onInitializeItemGo.Add([&](GameObject*, float index) { indices.push_back(index); });
    Step();
    EXPECT_EQ(indices, (std::vector<float>{0, 1, 2}));

    // Scrolling two items on: the two items left behind move to the far end with their new indices.
    indices.clear();
    // Moving up by 200 shifts the clip centre from -100 to -300. Three items of 100 span 300, so
    // an item more than 150 from the centre jumps by 300: I0 goes from 0 to -300 (index 3) and I1
    // from -100 to -400 (index 4). I2 at -200 stays.
    sv->MoveRelative({0, 200, 0});
    EXPECT_EQ(indices, (std::vector<float>{3, 4}));
    EXPECT_EQ(root->FindChild("Scroll/Wrap/I0")->localPosition.y, -300.0f);
    sv->MoveRelative({0, -200, 0});
    EXPECT_EQ(indices, (std::vector<float>{3, 4, 0, 1}));
    indices.clear();
    // The clip centre is now -500, which would send I2 from -200 to -500. That is index 5, above
    // the maxIndex of 4, so I2 stays and is not reported.
    sv->MoveRelative({0, 400, 0});
    EXPECT_EQ(indices, (std::vector<float>{3, 4})) << "no index beyond the limit";
    sv->MoveRelative({0, -400, 0});
    // Scrolling back reports items again, so the list is cleared after the move and not before it.
    indices.clear();
    wrap->maxIndex = 2;  // a list of exactly its items: it has ends

    std::vector<std::string> seen;
    sv->onDragStarted.Add([&] { seen.push_back("started"); });
    sv->onDragFinished.Add([&] { seen.push_back("finished"); });
    sv->onSpringDirection.Add([&](uikit::SpringDirection d) { seen.push_back("spring " + std::to_string(static_cast<int>(d))); });
    sv->onStoppedMoving.Add([&] { seen.push_back("stopped"); });
    UIDriver::Drag(*root, "Scroll/Wrap/I0", {960, 540}, {970, 640});  // up by 100, sideways ignored
    EXPECT_EQ(scroll->localPosition, (engine::Vector3{0, 100, 0}));
    // The clip offset moves opposite to the panel's position, so the visible window stays put
    // while the content slides beneath it.
    EXPECT_EQ(panel->clipOffset(), (engine::Vector2{0, -100}));
    EXPECT_EQ(seen, (std::vector<std::string>{"started", "finished", "spring 2"})) << "pulled past its end";
    // Twelve steps of 0.1 give the spring 1.2 seconds to settle. The check looks at the last
    // event, so the exact frame in which it stops does not matter.
    for (int i = 0; i < 12; ++i) Step();
    EXPECT_EQ(seen.back(), "stopped");

    // Item halves round to even.
    root->FindChild("Scroll/Wrap/I1")->localPosition = {0, -250, 0};
    indices.clear();
    wrap->WrapContent();
    EXPECT_EQ(indices[1], 2.0f);

    auto centre = root->FindChild("Scroll/Wrap")->GetComponent<uikit::UICenterOnChild>();
    GameObject* centred = nullptr;
    int done = 0;
    centre->onCenter.Add([&](GameObject* g) { centred = g; });
    centre->onFinished.Add([&] { ++done; });
    centre->CenterOn(root->FindChild("Scroll/Wrap/I2"));
    // The centre callback runs inside CenterOn, before a frame has passed; onFinished waits for
    // the spring to arrive.
    EXPECT_EQ(centred, root->FindChild("Scroll/Wrap/I2"));
    // The limit of 60 frames turns a spring that does not finish into a failed check and not an
    // endless loop.
    for (int i = 0; i < 60 && done == 0; ++i) Step();
    EXPECT_EQ(done, 1);
    const engine::Rect clip = panel->finalClipRect();
    // I2 has index 2 and so stands at -200. The tolerance allows for the spring stopping just
    // short of its target.
    EXPECT_NEAR(clip.y + clip.height / 2.0f, -200.0f, 0.02f) << "the item stands in the middle";
    // The template has no SpringPanel; it was added while scrolling or centring. It has to be off
    // at the end, or it would go on driving the panel.
    EXPECT_FALSE(scroll->GetComponent<uikit::SpringPanel>()->enabled());
}

}  // namespace
