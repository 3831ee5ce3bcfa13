// The gesture check, the game-object bridge and the UI container with real scripts: what the
// scripts hear, under which ids, and when nothing is sent.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <unistd.h>

#include "root/Bootstrap.h"
#include "core/GameLogUtil.h"
#include "core/GuestureCheck.h"
#include "core/GuestureCheck_lua.h"
#include "core/IGameModuleManager.h"
#include "core/LuaGameObjectBridge.h"
#include "core/LuaModule.h"
#include "core/UIContainer.h"
#include "core/UIContainer_lua.h"
#include "engine/ComponentFactory.h"
#include "engine/Debug.h"
#include "engine/Engine.h"
#include "engine/GameObject.h"
#include "engine/Scene.h"
#include "engine/Template.h"
#include "lua/Stack.h"
#include "lua/State.h"
#include "no_modules.h"
#include "script_folder.h"
#include "uikit/UIKit.h"
#include "uikit/Widgets.h"
#include "root/RadavClientBoot.h"

namespace fs = std::filesystem;

namespace {

// The Lua host with the root's wiring (binding list, hook-ups, script readers), as in the app.
[[maybe_unused]] const bool kRootServices = (InstallRootServices(), true);

// Scripts that write every notification into the list `heard` as one line each.
constexpr const char* kMain = R"(
heard = {}
local function name(go) if go == nil then return "nil" end return go.name end
LuaAPI = { UI = {}, Tcp = {} }
function LuaAPI.GameUpdate() end
function LuaAPI.EngineGameObjectNotify(id, message)
  heard[#heard + 1] = "object " .. id .. " " .. message
end
function LuaAPI.UI.OnNotify(id, a, b)
  if type(a) == "boolean" then
    heard[#heard + 1] = id .. " " .. tostring(a) .. " " .. name(b)
  else
    heard[#heard + 1] = id .. " " .. name(a)
  end
end
function Heard() local s = table.concat(heard, "|"); heard = {}; return s end
function Main() end
)";

// The work folder holds the listening script as Main.lua. The host is started by the tests
// themselves, because several of them check what happens before it runs or need no scripts at all.
class BridgesTest : public ::testing::Test {
protected:
    void SetUp() override {
        engine::Debug::SetConsoleOutput(false);
        folder_.emplace("mainroad_bridges");
        work_ = folder_->Root();
        // The stream is a temporary that closes at the end of this statement, so the script is
        // complete on disk before a host loads it. The target directory must already exist, as a
        // stream does not create one.
        std::ofstream(work_ / "Assets/Scripts_lua/Main.lua") << kMain;
        engine::Engine::Start({});
        GameLogUtil::Reset();
        GameLogUtil::SetRootPath((work_ / "log").string());
        // Templates name their components by type, so these names must be known before a test
        // parses one.
        UIContainer::RegisterType();
        engine::ComponentFactory::Register<LuaGameObjectBridge>("LuaGameObjectBridge");
    }
    void TearDown() override {
        // Tests that start no scripts leave the module null, and the gesture test has already
        // dropped its own. Otherwise the host is released while the engine and the log are still
        // up.
        if (module_) module_->OnRelease();
        module_.reset();
        GameLogUtil::CloseLogFile();
        GameLogUtil::Reset();
        engine::Engine::Shutdown();
        folder_.reset();
    }
    // The extra bindings go in between construction, which creates the Lua state, and Initialize,
    // which runs Main, so the scripts find their classes from the first line on.
    void StartScripts() {
        module_ = std::make_shared<LuaModule>();
        BindMainRoad(*module_->lua());
        ASSERT_TRUE(module_->Initialize(registry_));
    }
    // Push leaves the object on the stack and lua_setglobal takes it off again, so the stack is as
    // high afterwards as before.
    void SetGlobal(const char* name, engine::Object* object) {
        lua_State* L = module_->lua()->L();
        lua::Push(L, object);
        lua_setglobal(L, name);
    }
    // Reading also empties the list, so each expectation covers just what was sent since the
    // previous call. A test that skips a read finds the older lines in its next one.
    std::string Heard() { return module_->lua()->GetFunction("Heard").Invoke<std::string>(); }
    // A script error is recorded as a test failure with its text, and the test goes on; the
    // returned string is empty on success.
    std::string Run(const std::string& chunk) {
        std::string error;
        EXPECT_TRUE(LuaModule::EditorTryDoString(chunk, error)) << error;
        return error;
    }
    // Evaluates a Lua expression and returns its tostring text, so a nil reads "nil" and a true
    // comparison reads "true". If the chunk fails, `probe` keeps the value of the earlier call,
    // beside the failure that Run has recorded.
    std::string Global(const std::string& expression) {
        Run("probe = tostring(" + expression + ")");
        lua_State* L = module_->lua()->L();
        lua_getglobal(L, "probe");
        // The text is copied before the pop, because Lua guarantees the pointer while the value is
        // on the stack.
        std::string value = lua_isstring(L, -1) ? lua_tostring(L, -1) : "";
        lua_pop(L, 1);
        return value;
    }

    std::optional<ScriptFolder> folder_;
    fs::path work_;
    NoModules registry_;
    std::shared_ptr<LuaModule> module_;
};

TEST_F(BridgesTest, GesturesReachTheScriptsUnderTheirFixedIdsWhileTheHostIsInitialised) {
    // Instance creates the check when there is none, so the test needs no scene set-up for it.
    GuestureCheck* check = GuestureCheck::Instance();
    ASSERT_NE(check, nullptr);
    auto ui = engine::GameObject::Create("UI");
    auto button = engine::GameObject::Create("Button", ui.get());
    engine::Engine::Get().Step(0.02f);  // Start: the check listens to the toolkit
    ASSERT_TRUE(check->listening());

    // Before the host is initialised nobody listens: nothing is raised, nothing breaks.
    uikit::UIDriver::Click(*ui, "Button");

    StartScripts();
    // A touch as the toolkit delivers it: press, release; then a drag from press to release.
    uikit::UIDriver::Click(*ui, "Button");
    // One click is a press and a release, told apart by the boolean. The click made before the
    // start is not in the list: it was dropped, not queued.
    EXPECT_EQ(Heard(), "GuestureEvent.OnPress true Button|GuestureEvent.OnPress false Button");
    uikit::UIDriver::Drag(*ui, "Button", {960, 540}, {960, 700}, 4);
    // The drag end comes before the release of the same touch, so a script still sees the object
    // as pressed when the drag ends.
    EXPECT_EQ(Heard(),
              "GuestureEvent.OnPress true Button|GuestureEvent.OnDragStart Button|GuestureEvent.OnDragEnd Button|"
              "GuestureEvent.OnPress false Button");
    // A drag that ends on nothing reaches the scripts with nil.
    uikit::UICamera::DragEnd(nullptr);
    EXPECT_EQ(Heard(), "GuestureEvent.OnDragEnd nil");
    // What the toolkit drops (an inactive object) reaches no script.
    button->SetActive(false);
    uikit::UIDriver::Click(*ui, "Button");
    EXPECT_EQ(Heard(), "");
    button->SetActive(true);

    // A second check in a scene destroys its own object: each notification arrives once.
    auto second = engine::GameObject::Create("Second");
    second->AddComponent<GuestureCheck>();
    // The frame gives the second check the chance to start; if it subscribed too, the press below
    // would be heard twice and the count would be 2.
    engine::Engine::Get().Step(0.02f);
    EXPECT_EQ(GuestureCheck::Instance(), check);
    // The button is left pressed on purpose, so that a release is still outstanding when the host
    // goes.
    uikit::UIDriver::Press(*ui, "Button");
    EXPECT_EQ(Heard(), "GuestureEvent.OnPress true Button");
    EXPECT_EQ(uikit::UICamera::onPress().Count(), 1);

    // Released host: the relays reach no script.
    module_->OnRelease();
    uikit::UIDriver::Release(*ui, "Button");
    EXPECT_FALSE(GuestureCheck::pressNotify.HasSubscribers());
    // Dropping the module here makes TearDown skip its own OnRelease for a host that is already
    // released.
    module_.reset();
}

TEST_F(BridgesTest, DestroyedGestureCheckStopsListeningAndReadsAsAbsent) {
    GuestureCheck* check = GuestureCheck::Instance();
    // The subscriptions are made in Start, so the counts below are 1 after a frame and not right
    // after creation.
    engine::Engine::Get().Step(0.02f);
    ASSERT_TRUE(check->listening());
    EXPECT_EQ(uikit::UICamera::onPress().Count(), 1);
    EXPECT_EQ(uikit::UICamera::onDragStart().Count(), 1);
    EXPECT_EQ(uikit::UICamera::onDragEnd().Count(), 1);
    // Destroying the object must take all three subscriptions off the toolkit's static events; a
    // handler left behind would be called on a dead check. `check` is not dereferenced after this.
    engine::DestroyImmediate(check->gameObject());
    EXPECT_EQ(uikit::UICamera::onPress().Count(), 0);
    EXPECT_EQ(uikit::UICamera::onDragStart().Count(), 0);
    EXPECT_EQ(uikit::UICamera::onDragEnd().Count(), 0);
    EXPECT_FALSE(GuestureCheck::IsValid());
    // Asking again gives a live check, so the destroyed one does not block its successor.
    GuestureCheck* again = GuestureCheck::Instance();
    EXPECT_NE(again, nullptr);
    EXPECT_TRUE(engine::Object::IsAlive(again));
}

TEST_F(BridgesTest, BridgeReportsStartAndDestroyUnderItsIdAndAnimationEventsUnderTheObjectId) {
    StartScripts();
    // The id is set on the template: the bridge wakes with it.
    auto tpl = engine::Template::Parse(
        R"({"name": "Card", "components": [{"type": "LuaGameObjectBridge", "fields": {"LuaObjectID": 42}}]})", "Card",
        "card.prefab.json", {});
    auto card = engine::Instantiate(*tpl);
    // The ids are not unique keys: the copies share 42 from the template, and each reports its own
    // start and later its own destruction.
    auto twin = engine::Instantiate(*tpl);
    EXPECT_EQ(Heard(), "object 42 Start|object 42 Start") << "two bridges of one id both report";

    auto bridge = card->GetComponent<LuaGameObjectBridge>();
    bridge->OnAnimEvent("hit");
    bridge->OnAnimEvent("");
    // Animation events go out under the engine's instance id, not under LuaObjectID, so the twins
    // can be told apart here.
    EXPECT_EQ(Heard(), "object " + std::to_string(card->GetInstanceID()) + " hit") << "an empty event name is dropped";

    engine::DestroyImmediate(card.get());
    EXPECT_EQ(Heard(), "object 42 Destroy");

    // -1: neither Start nor Destroy, animation events all the same.
    auto plain = engine::GameObject::Create("Plain");
    auto silent = plain->AddComponent<LuaGameObjectBridge>();
    silent->OnAnimEvent("audio");
    engine::DestroyImmediate(plain.get());
    // `plain` still holds the destroyed object, so its instance id can be read for the comparison.
    EXPECT_EQ(Heard(), "object " + std::to_string(plain->GetInstanceID()) + " audio");

    // Scripts set the id through the bindings.
    auto scripted = engine::GameObject::Create("Scripted");
    auto sb = scripted->AddComponent<LuaGameObjectBridge>();
    SetGlobal("scriptedBridge", sb.get());
    // The id is set after the bridge has woken with its default, so there is no Start line. The
    // Destroy below uses the new id, because it is read when the object ends.
    Run("scriptedBridge.LuaObjectID = 7");
    EXPECT_EQ(sb->LuaObjectID, 7);
    engine::DestroyImmediate(scripted.get());
    EXPECT_EQ(Heard(), "object 7 Destroy");
    engine::DestroyImmediate(twin.get());
    EXPECT_EQ(Heard(), "object 42 Destroy");
}

TEST_F(BridgesTest, BridgeWokenBeforeTheHostSendsNothing) {
    auto early = engine::GameObject::Create("Early");
    auto bridge = early->AddComponent<LuaGameObjectBridge>();
    bridge->LuaObjectID = 3;  // set after waking: Start already passed unheard
    StartScripts();
    // A Start that passed before the host ran is not made up for later, whereas the Destroy is
    // sent, since the host listens by then.
    EXPECT_EQ(Heard(), "");
    engine::DestroyImmediate(early.get());
    EXPECT_EQ(Heard(), "object 3 Destroy");
}

// A template with single references, a named group, an array group with a nested group, a
// nameless single and two singles of one name.
constexpr const char* kPanel = R"({
  "name": "Panel",
  "children": [
    {"name": "Title"}, {"name": "Ok"}, {"name": "Cancel"},
    {"name": "Slot1"}, {"name": "Slot2"}, {"name": "Slot3"}, {"name": "Inner"}
  ],
  "components": [{"type": "UIContainer", "fields": {"items": [
    {"name": "title", "type": {"$ref": "Title"}},
    {"name": "", "type": {"$ref": "Ok"}},
    {"name": "  ", "type": {"$ref": "Ok"}},
    {"name": "dup", "type": {"$ref": "Ok"}},
    {"name": "dup", "type": {"$ref": "Cancel"}},
    {"name": "buttons", "mold": 1, "client": [
      {"name": "ok", "type": {"$ref": "Ok"}},
      {"name": "cancel", "type": {"$ref": "Cancel"}}
    ]},
    {"name": "slots", "mold": 2, "client": [
      {"name": "a", "type": {"$ref": "Slot1"}},
      {"name": "b", "type": {"$ref": "Slot2"}},
      {"name": "nested", "mold": 1},
      {"name": "c", "type": {"$ref": "Slot3"}},
      {"name": "self", "type": {"$ref": "", "component": "UIContainer"}}
    ]}
  ]}}]
})";

TEST_F(BridgesTest, ContainerFillsTheScriptTableLevelByLevel) {
    StartScripts();
    auto tpl = engine::Template::Parse(kPanel, "Panel", "panel.prefab.json", {});
    auto panel = engine::Instantiate(*tpl);
    SetGlobal("panel", panel.get());
    // With one argument the table's own gameObject field says where the container is looked up,
    // and the same table is filled.
    Run("view = { gameObject = panel }; UIContainer.FillProperty(view)");

    EXPECT_EQ(Global("view.title.name"), "Title");
    EXPECT_EQ(Global("view.dup.name"), "Cancel") << "the later of two names wins";
    EXPECT_EQ(Global("view[''] == nil and view['  '] == nil"), "true") << "nameless singles are skipped";
    EXPECT_EQ(Global("view.buttons.ok.name .. view.buttons.cancel.name"), "OkCancel");
    // Array positions count each entry, groups included: a is 1, b is 2, nested takes 3 without
    // filling it, c is 4 and self is 5.
    EXPECT_EQ(Global("view.slots[1].name .. view.slots[2].name .. view.slots[4].name"), "Slot1Slot2Slot3")
        << "copies point at the copied objects, groups leave gaps in an array";
    EXPECT_EQ(Global("view.slots[3] == nil and type(view.slots.nested)"), "table") << "a group in an array keeps its name";
    // Entry 5 is the container component and not the panel's game object, so comparing it with
    // `panel` is false.
    EXPECT_EQ(Global("view.slots[5] == panel"), "false");
    EXPECT_EQ(Global("view.slots[5] ~= nil"), "true") << "a component reference is handed as the component";

    // The object given explicitly, and an object without a container.
    auto bare = engine::GameObject::Create("Bare");
    SetGlobal("bare", bare.get());
    // Counting the keys shows more than checking `keep`: a stray addition would raise the 1.
    Run("other = {keep = 1}; UIContainer.FillProperty(bare, other); n = 0; for _ in pairs(other) do n = n + 1 end");
    EXPECT_EQ(Global("n"), "1") << "a table of an object without a container is left unchanged";
    Run("again = {}; UIContainer.FillProperty(panel, again)");
    EXPECT_EQ(Global("again.title.name"), "Title");

    // A component in the table's gameObject stands for its object.
    Run("viaComponent = { gameObject = view.slots[5] }; UIContainer.FillProperty(viaComponent)");
    EXPECT_EQ(Global("viaComponent.buttons.ok.name"), "Ok");

    auto container = panel->GetComponent<UIContainer>();
    // Part of an item name is enough: "tit" finds the item "title", and the object it refers to is
    // returned.
    EXPECT_EQ(container->TryGetGameObjectByName("tit")->name(), "Title");
    EXPECT_EQ(container->TryGetGameObjectByName("canc")->name(), "Cancel") << "found inside a group";
    // No match gives null, which a caller has to check before using the result.
    EXPECT_EQ(container->TryGetGameObjectByName("nope"), nullptr);
}

TEST_F(BridgesTest, ScriptsFillOneContainerLevelWithFillItemsProperty) {
    StartScripts();
    auto tpl = engine::Template::Parse(kPanel, "Panel", "panel.prefab.json", {});
    auto panel = engine::Instantiate(*tpl);
    SetGlobal("container", panel->GetComponent<UIContainer>().get());
    Run("items = container.items");
    // The nameless singles are part of the list, although a named level skips them when it is
    // filled.
    EXPECT_EQ(Global("#items"), "7");
    // The text joins three values: the name "buttons", its mold 1 and its 2 clients.
    EXPECT_EQ(Global("items[6].name .. items[6].mold .. #items[6].Client"), "buttons12");
    // The top level as a named level, one group as a named level, one as a numbered one.
    Run("top = {}; UIContainer.FillItemsProperty(items, top, 1)");
    EXPECT_EQ(Global("top.title.name .. top.buttons.ok.name .. top.slots[4].name"), "TitleOkSlot3");
    Run("named = {}; UIContainer.FillItemsProperty(items[6].Client, named, 1)");
    EXPECT_EQ(Global("named.ok.name .. named.cancel.name"), "OkCancel");
    Run("numbered = {}; UIContainer.FillItemsProperty(items[7].Client, numbered, 2)");
    EXPECT_EQ(Global("numbered[1].name .. numbered[2].name .. numbered[4].name"), "Slot1Slot2Slot3");
    EXPECT_EQ(Global("numbered[3] == nil and type(numbered.nested)"), "table");
    // The same list by position: the second "dup" stands fifth and gives Cancel, as the nameless
    // entries take up places too. Both "dup" entries keep their own slot here, where a named level
    // would keep the later one.
    Run("flat = {}; UIContainer.FillItemsProperty(items, flat, 2)");
    EXPECT_EQ(Global("flat[1].name .. flat[5].name .. type(flat.slots)"), "TitleCanceltable") << "singles by position";

    std::string error;
    // Called directly and not through Run, which would count the expected error as a failure.
    EXPECT_FALSE(LuaModule::EditorTryDoString("UIContainer.FillItemsProperty(items, {}, 7)", error));
    EXPECT_NE(error.find("mold must be 0, 1 or 2"), std::string::npos) << error;
}

TEST_F(BridgesTest, TheTestComponentLogsItsPanelsFinalClipRegionWhenEnabled) {
    uikit::RegisterComponents();
    RegisterBootstrapComponents();
    std::vector<std::string> warnings;
    std::vector<std::string> errors;
    // The handler captures the two local vectors by reference, so it has to be removed before they
    // go out of scope at the end of the test.
    const int handler = engine::Debug::AddMessageHandler([&](engine::LogType type, const std::string& m, const std::string&) {
        if (type == engine::LogType::Warning) warnings.push_back(m);
        if (type == engine::LogType::Error) errors.push_back(m);
    });
    auto tpl = engine::Template::Parse(R"({"name": "Clipped", "components": [
        {"type": "Bootstrap"},
        {"type": "UIPanel", "fields": {"clipping": 1, "clipRegion": [10, -5, 300, 200.5]}},
        {"type": "Test", "fields": {"panel": {"$ref": "", "component": "UIPanel"}}}]})",
                                       "Clipped", "clipped.prefab.json", {});
    auto copy = engine::Instantiate(*tpl);
    // Instantiating enables the component, and that alone logs the region, each number with one
    // decimal.
    EXPECT_EQ(warnings, (std::vector<std::string>{"size: (10.0, -5.0, 300.0, 200.5)"}));
    // The region moves with the clip offset; each enabling logs it again, from the copy's panel.
    copy->GetComponent<uikit::UIPanel>()->set_clipOffset({4.0f, 2.25f});
    auto test = copy->GetComponent<::Test>();  // the component, not the test fixture's base
    test->set_enabled(false);
    test->set_enabled(true);
    ASSERT_EQ(warnings.size(), 2u);
    // The offset is added to the centre and the size stays: 10 + 4 is 14.0, and -5 + 2.25 is
    // -2.75, printed as -2.8.
    EXPECT_EQ(warnings[1], "size: (14.0, -2.8, 300.0, 200.5)");
    // Without a panel: an error, no warning.
    auto bare = engine::GameObject::Create("Bare");
    // The component is enabled as it is added, before a panel could be set, so the error comes at
    // once.
    bare->AddComponent<::Test>();
    EXPECT_EQ(warnings.size(), 2u);
    EXPECT_EQ(errors, (std::vector<std::string>{"Test: no panel is set"}));
    engine::Debug::RemoveMessageHandler(handler);
}

TEST_F(BridgesTest, ContainerTemplateErrorsAreClear) {
    // In order: items that are not a list, a mold outside 0 to 2, and a reference to a child the
    // template does not have.
    const char* bad[] = {
        R"({"name": "P", "components": [{"type": "UIContainer", "fields": {"items": 3}}]})",
        R"({"name": "P", "components": [{"type": "UIContainer", "fields": {"items": [{"mold": 9}]}}]})",
        R"({"name": "P", "components": [{"type": "UIContainer", "fields": {"items": [{"type": {"$ref": "Missing"}}]}}]})",
    };
    for (const char* text : bad) {
        // The errors must come from Parse, so a faulty template is rejected before any object is
        // made from it. No script host is needed for that.
        EXPECT_THROW(engine::Template::Parse(text, "P", "p.prefab.json", {}), engine::ResourceError) << text;
    }
}

}  // namespace
