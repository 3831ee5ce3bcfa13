// The widget event relay with real scripts: every bindable event name with the arguments its
// handler receives, bindings changed during a delivery, destroyed bound objects, lookups.

#include "ui_test_support.h"

#include <functional>

#include "core/YarrowhallDelegates_lua.h"
#include "lua/State.h"
#include "skeleton/Skeleton.h"
#include "ui/UITools_lua.h"
#include "ui_lua_args.h"

namespace {

using engine::GameObject;
using engine::Vector2;

using uitest::ArgValue;

}  // namespace

namespace {

// Runs the relay against a live Lua state. The script loaded in SetUp records each call it
// receives, and the helpers here bind events from Lua and read that record back as ids and
// argument texts.
class UIEventsLuaTest : public uitest::UIEngineTest {
protected:
    void SetUp() override {
        UIEngineTest::SetUp();
        lua_ = std::make_unique<lua::State>();
        // The bindings and the search path come before the script is run, so that it finds both
        // when it loads.
        BindUI(*lua_);
        lua_->AddSearchPath(uitest::ScriptsRoot());
        lua_->DoFile("events.lua");
        // What the Lua host hooks onto the relay's delegates.
        UIEventHandle::objectHandle.Add([this](std::int32_t id, const ScriptObject& o) {
            // The id goes first in every event call, as a double because that is Lua's number
            // type; the arguments after it depend on which delegate fired.
            lua_->GetFunction("LuaAPI.UI.OnEvent").Call(static_cast<double>(id), ArgValue{o});
        });
        UIEventHandle::object2Handle.Add([this](std::int32_t id, GameObject* go, const ScriptObject& o) {
            lua_->GetFunction("LuaAPI.UI.OnEvent").Call(static_cast<double>(id), ScriptObject(go), ArgValue{o});
        });
        // The form for events with a position: x and y arrive in Lua as two separate numbers, as
        // the onDragStart and onDrag rows expect.
        UIEventHandle::objectVector2Handle.Add([this](std::int32_t id, GameObject* go, float x, float y) {
            lua_->GetFunction("LuaAPI.UI.OnEvent").Call(static_cast<double>(id), ScriptObject(go), static_cast<double>(x),
                                                          static_cast<double>(y));
        });
        // Collisions are known by a text and not by a binding's number, so they go to a Lua
        // function of their own.
        UIEventHandle::onCollisionEnter.Add([this](const std::string& id, GameObject* a, GameObject* b) {
            lua_->GetFunction("LuaAPI.UI.OnNotify").Call(id, ScriptObject(a), ScriptObject(b));
        });
    }
    void TearDown() override {
        UIEngineTest::TearDown();
        // The hooks call through lua_, so the state goes last: an event delivered while the base
        // class tears down still finds a live state.
        lua_.reset();
    }

    GameObject* NewPanel() {
        GameObject* p = Spawn("UI/Test/EventPanel");
        Step();  // layouts start
        return p;
    }
    // Binds from the Lua side, as a script would, and returns the id its events will carry. The
    // tests treat 0 as a failed binding.
    std::int32_t Bind(GameObject* root, const std::string& path, const std::string& name) {
        return lua_->GetFunction("Bind").Invoke<std::int32_t>(root, path, name);
    }
    // Lua counts from 1, hence the loop bounds. A call under a wrong id is reported but does not
    // end the loop, so the full list is still returned and the mismatch can be read next to it.
    std::vector<std::string> Shapes(std::int32_t id) {
        std::vector<std::string> out;
        const int n = lua_->GetFunction("CallCount").Invoke<int>();
        for (int i = 1; i <= n; ++i) {
            EXPECT_EQ(lua_->GetFunction("CallId").Invoke<std::int32_t>(i), id) << "call " << i;
            out.push_back(lua_->GetFunction("CallShape").Invoke<std::string>(i));
        }
        return out;
    }
    // For tests with several bindings, where the question is which of them were called and in what
    // order.
    std::vector<std::int32_t> Ids() {
        std::vector<std::int32_t> out;
        const int n = lua_->GetFunction("CallCount").Invoke<int>();
        for (int i = 1; i <= n; ++i) out.push_back(lua_->GetFunction("CallId").Invoke<std::int32_t>(i));
        return out;
    }
    void Clear() { lua_->GetFunction("ClearCalls").Call(); }

    std::unique_ptr<lua::State> lua_;
};

// An empty path means the panel itself. A missing component throws with its path in the text, so a
// mistake in the template is easier to find than through a null pointer.
template <class T>
T& Get(GameObject* panel, const char* path) {
    GameObject* go = path[0] ? panel->FindChild(path) : panel;
    auto c = go->GetComponent<T>();
    if (!c) throw std::runtime_error(std::string("no component at ") + path);
    return *c;
}

TEST_F(UIEventsLuaTest, EveryEventNameReachesTheScriptsWithItsArguments) {
    using uikit::UIDriver;
    using uikit::UICamera;
    // One row: the event to bind, the child to bind it on, an action that makes it happen, and the
    // argument texts of the calls that must follow, in order. An empty list means that no call may
    // arrive.
    struct Case {
        const char* name;
        const char* path;
        std::function<void(GameObject*)> occur;
        std::vector<std::string> shapes;
    };
    const Vector2 centre = UIDriver::ScreenCentre();  // (960, 540)
    // Worked values: a drag from (1500, 540) starts at (1500 - 960) / 540 = 1 in world units, and
    // two moves to (1700, 740) pass (1600, 640) halfway. The pull from 540 to 340 is 200 of 1080
    // pixels, about 0.19 of the height and so above 0.12. The last row binds an unknown name,
    // which still yields an id but never a call.
    const std::vector<Case> cases = {
        {"onClick", "Button", [](GameObject* p) { UIDriver::Click(*p, "Button"); }, {"obj:Button"}},
        {"onDoubleClick", "Button", [](GameObject* p) { UIDriver::DoubleClick(*p, "Button"); }, {"obj:Button"}},
        {"onHover", "Button", [](GameObject* p) { UIDriver::Hover(*p, "Button", true); }, {"obj:Button|boolean:true"}},
        {"onPress", "Button", [](GameObject* p) { UIDriver::Click(*p, "Button"); },
         {"obj:Button|boolean:true", "obj:Button|boolean:false"}},
        {"onSelect", "Button", [](GameObject* p) { UIDriver::Select(*p, "Button", true); }, {"obj:Button|boolean:true"}},
        {"onTooltip", "Button", [](GameObject* p) { UIDriver::Tooltip(*p, "Button", false); },
         {"obj:Button|boolean:false"}},
        {"onScroll", "Button", [](GameObject* p) { UIDriver::Scroll(*p, "Button", 0.5f); }, {"obj:Button|number:0.5"}},
        // The world position where the drag began: half the screen height is one unit.
        {"onDragStart", "Button", [](GameObject* p) { UIDriver::Drag(*p, "Button", {1500, 540}, {1700, 740}); },
         {"obj:Button|number:1|number:0"}},
        // The screen position of each move.
        {"onDrag", "Button", [](GameObject* p) { UIDriver::Drag(*p, "Button", {1500, 540}, {1700, 740}, 2); },
         {"obj:Button|number:1600|number:640", "obj:Button|number:1700|number:740"}},
        {"onDragOver", "Plain",
         [centre](GameObject* p) { UIDriver::Drag(*p, "Button", centre, centre, 1, p->FindChild("Plain")); }, {"obj:Plain"}},
        {"onDragOut", "Plain", [](GameObject* p) { UICamera::DragOut(p->FindChild("Plain"), p->FindChild("Button")); },
         {"obj:Plain"}},
        {"onDragEnd", "Button", [centre](GameObject* p) { UIDriver::Drag(*p, "Button", centre, centre); }, {"obj:Button"}},
        {"onDrop", "Plain",
         [centre](GameObject* p) { UIDriver::Drag(*p, "Button", centre, centre, 1, p->FindChild("Plain")); },
         {"obj:Plain|obj:Button"}},
        {"onKey", "Input", [](GameObject* p) { UIDriver::Key(*p, "Input", uikit::KeyCode::Return); },
         {"obj:Input|number:13"}},
        {"onSubmit", "Input", [](GameObject* p) { UIDriver::Key(*p, "Input", uikit::KeyCode::Return); }, {"obj:Input"}},
        {"onInputChange", "Input", [](GameObject* p) { Get<uikit::UIInput>(p, "Input").set_value("x"); }, {"obj:Input"}},
        {"toggleOnChange", "Toggle", [](GameObject* p) { UIDriver::Click(*p, "Toggle"); }, {"obj:Toggle"}},
        {"onProgressBarChange", "Bar", [](GameObject* p) { Get<uikit::UIProgressBar>(p, "Bar").set_value(0.5f); },
         {"obj:Bar"}},
        {"onFinished", "Tween", [](GameObject* p) { Get<uikit::UITweener>(p, "Tween").Finish(); }, {"obj:Tween"}},
        {"onProgressBarDragFinish", "Bar", [](GameObject* p) { UIDriver::Drag(*p, "Bar", {960, 540}, {1010, 540}); },
         {"obj:Bar"}},
        {"ScrollViewOnDragStarted", "Scroll",
         [](GameObject* p) { UIDriver::Drag(*p, "Scroll/Wrap/Item0", {960, 540}, {960, 520}, 4); }, {"obj:Scroll"}},
        {"ScrollViewOnDragFinish", "Scroll",
         [](GameObject* p) { UIDriver::Drag(*p, "Scroll/Wrap/Item0", {960, 540}, {960, 520}, 4); }, {"obj:Scroll"}},
        // A last move of 40 pixels glides 50 x 20 further, one move a frame, until the content
        // leaves its bounds and springs back (the centre-on-child, which would place it, off).
        {"OnMomentumMove", "Scroll",
         [this](GameObject* p) {
             Get<uikit::UICenterOnChild>(p, "Scroll/Wrap").set_enabled(false);
             UIDriver::Drag(*p, "Scroll/Wrap/Item0", {960, 540}, {960, 580});
             for (int i = 0; i < 10; ++i) Step();
         },
         std::vector<std::string>(1, "obj:Scroll")},
        {"ScrollViewOnStoppedMoving", "Scroll",
         [this](GameObject* p) {
             // The same drag as in the row above, but with the centring left on; the ten frames
             // give the content time to come to rest and send its one notice.
             UIDriver::Drag(*p, "Scroll/Wrap/Item0", {960, 540}, {960, 580});
             for (int i = 0; i < 10; ++i) Step();
         },
         {"obj:Scroll"}},
        // Pulled down past its start by more than 0.12 of the screen height: Head (1) when the
        // press ends.
        {"OnSpringDirectionNotification", "Scroll",
         [](GameObject* p) { UIDriver::Drag(*p, "Scroll/Wrap/Item0", {960, 540}, {960, 340}); }, {"number:1"}},
        {"OnContentGoToEnd", "Scroll",
         [](GameObject* p) { Get<uikit::UIScrollView>(p, "Scroll").ContentGoToEnd(uikit::SpringDirection::Tail); },
         {"number:2"}},
        {"onCenter", "Scroll/Wrap",
         [](GameObject* p) { Get<uikit::UICenterOnChild>(p, "Scroll/Wrap").CenterOn(p->FindChild("Scroll/Wrap/Item2")); },
         {"obj:Item2"}},
        {"CenterOnChildOnFinish", "Scroll/Wrap",
         [this](GameObject* p) {
             Get<uikit::UICenterOnChild>(p, "Scroll/Wrap").CenterOn(p->FindChild("Scroll/Wrap/Item1"));
             Step();
         },
         {"obj:Wrap"}},
        {"SpringPanelOnFinish", "Spring",
         [this](GameObject* p) {
             // The very high strength lets the spring arrive within the single frame that follows,
             // so its finish can be checked at once.
             uikit::SpringPanel::Begin(*p->FindChild("Spring"), {0, 10, 0}, 1000.0f);
             Step();
         },
         {"obj:Spring"}},
        {"OnInitializeItem", "Scroll/Wrap", [](GameObject* p) { Get<uikit::UIWrapContent>(p, "Scroll/Wrap").WrapContent(); },
         {"obj:Item0|number:0", "obj:Item1|number:-1", "obj:Item2|number:-2"}},  // local y / size
        {"OnTableReposition", "Table", [](GameObject* p) { Get<uikit::UITable>(p, "Table").Reposition(); }, {"obj:Table"}},
        {"OnClipMove", "Scroll", [](GameObject* p) { Get<uikit::UIPanel>(p, "Scroll").set_clipOffset({0, 5}); },
         {"obj:Scroll|cmp:Scroll"}},
        {"OnScreenResize", "Plain", [](GameObject*) { UICamera::NotifyScreenResize(); }, {"obj:Plain"}},
        {"SkeletonAnimationComplete", "Hero",
         [this](GameObject* p) {
             // Played once and not looped, so that the twenty frames see one completion and not
             // several.
             Get<skeleton::SkeletonAnimation>(p, "Hero").state()->SetAnimation(0, "attack", false);
             for (int i = 0; i < 20; ++i) Step();
         },
         {"obj:Hero"}},
        {"onSomethingElse", "Plain", [](GameObject* p) { UIDriver::Click(*p, "Plain"); }, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        GameObject* p = NewPanel();
        const std::int32_t id = Bind(p, c.path, c.name);
        ASSERT_NE(id, 0);
        // The id handed to Lua has to be the one held by the relay on the bound object, since
        // deliveries are matched by it.
        EXPECT_EQ(id, p->FindChild(c.path)->GetComponent<UIEventHandle>()->EvtID());
        // Drops whatever was recorded while the panel was set up and bound, so that only the calls
        // caused by the action are compared.
        Clear();
        c.occur(p);
        EXPECT_EQ(Shapes(id), c.shapes);
        // Destruction takes effect at the end of the frame, hence the step. The check after it
        // makes sure that no binding outlives its panel and reaches into the next row.
        engine::Destroy(p);
        Step();
        EXPECT_TRUE(UITools::UIEventHandleMap().empty());
    }
}

TEST_F(UIEventsLuaTest, TheCollisionRelayNotifiesUnderItsTextId) {
    // A relay carried by a template, wired to a button's click list by method name.
    GameObject* collider = Spawn("UI/Test/Collider");
    uikit::UIDriver::Click(*collider, "Hit");
    auto notifies = lua_->GetTable("notifies");
    // The name shows the copy made from the template, and the second object was not given, so the
    // script receives nil in its place.
    EXPECT_EQ(notifies.Get<std::string>(1), "OnCollisionEnter|obj:Collider(Clone)|nil:nil");
    EXPECT_TRUE(UITools::UIEventHandleMap().empty()) << "no binding is involved";
}

TEST_F(UIEventsLuaTest, BindingsChangedDuringADeliveryApplyFromTheNext) {
    GameObject* p = NewPanel();
    lua_->GetFunction("SetupReentrant").Call(p);
    auto ids = lua_->GetTable("ids");
    // These two ids are read before the click, because the handlers change the table during it:
    // one binding is removed and a new one, c, is made while the click is still being delivered.
    const auto a = ids.Get<std::int32_t>("a");
    const auto b = ids.Get<std::int32_t>("b");
    Clear();
    uikit::UIDriver::Click(*p, "Button");
    const auto c = lua_->GetTable("ids").Get<std::int32_t>("c");
    EXPECT_EQ(c, b) << "the new binding took the freed relay and its id";
    // The unbound handler was still in the delivery's list, and the id now names the new
    // binding: that stale handler must not deliver.
    EXPECT_EQ(Ids(), std::vector<std::int32_t>{a});
    Clear();
    uikit::UIDriver::Click(*p, "Button");
    // The second click works from the updated list: a is called and then c, which now stands where
    // b was. The map holds two entries, so the exchange left nothing behind.
    EXPECT_EQ(Ids(), (std::vector<std::int32_t>{a, c}));
    EXPECT_EQ(UITools::UIEventHandleMap().size(), 2u);
}

TEST_F(UIEventsLuaTest, ADestroyedObjectTakesItsBindingsAlong) {
    GameObject* p = NewPanel();
    GameObject* button = p->FindChild("Button");
    // Three event names on one object give three relays. OnScreenResize is the special one: it
    // listens to a list shared by the whole camera class, which does not vanish with the button.
    for (const char* name : {"onClick", "onPress", "OnScreenResize"}) ASSERT_NE(Bind(p, "Button", name), 0);
    const auto relays = button->GetComponents<UIEventHandle>();
    ASSERT_EQ(relays.size(), 3u);
    engine::Destroy(button);
    EXPECT_EQ(UITools::UIEventHandleMap().size(), 3u) << "the destruction happens at the end of the frame";
    Step();
    EXPECT_TRUE(UITools::UIEventHandleMap().empty());
    // The relay has to take itself off that shared list when it is destroyed; otherwise the resize
    // sent below would still call a handler of a dead object.
    EXPECT_EQ(uikit::UICamera::onScreenResize().Count(), 0);
    Clear();
    uikit::UICamera::NotifyScreenResize();
    EXPECT_EQ(lua_->GetFunction("CallCount").Invoke<int>(), 0);
}

TEST_F(UIEventsLuaTest, ScriptsLookUpInactiveChildrenByPath) {
    GameObject* uiRoot = MakeUIRoot();
    GameObject* p = Spawn("UI/Test/EventPanel", uiRoot);
    // The script finds the child although its parent is inactive. The path it returns starts at
    // the panel and leaves out the UI root above it.
    EXPECT_EQ(lua_->GetFunction("DeepName").Invoke<std::string>(p), "Deep|EventPanel(Clone)/Hidden/Deep");
}

}  // namespace
