// Real scripts build a slot machine from templates in the built-in resources through the
// bindings, take every reel callback (assigned functions and the widget event relay's events
// through "LuaAPI.UI.OnEvent"), survive a failing handler, and hear the scratch card's audio cue
// through "LuaAPI.Native.OnNotify".

#include "root_test_support.h"

#include <filesystem>
#include <fstream>
#include <optional>

#include "core/LuaModule.h"
#include "core/NativeModule.h"
#include "root/RadavClientBoot.h"
#include "engine/Input.h"
#include "engine/Rendering.h"
#include "lua/State.h"
#include "minigames/Scratch.h"
#include "minigames/Slots.h"
#include "script_folder.h"

namespace {

// OnEvent looks names up when it is called, so an id must be entered in names before its event
// fires, or the concatenation raises an error. Heard and Events empty their lists as they return
// them: a second call gives just what arrived since the first.
constexpr const char* kMain = R"(
heard = {}
events = {}
LuaAPI = { Native = {}, UI = {} }
function LuaAPI.GameUpdate() end
function LuaAPI.Native.OnNotify(id, json) heard[#heard + 1] = id .. "=" .. json end
function LuaAPI.UI.OnEvent(id, obj) events[#events + 1] = names[id] .. ":" .. (obj and obj.name or "nil") end
names = {}
function Heard() local s = table.concat(heard, "|"); heard = {}; return s end
function Events() local s = table.concat(events, "|"); events = {}; return s end
function Get(name) return tostring(_G[name]) end
function Main() end
)";

// A printf format, filled in by WriteResources with the one-letter symbol name.
constexpr const char* kSymbol = R"({"name": "%s", "components": [{"type": "SlotsCell"}]})";

// Three rows but four positions per reel, 200 apart to match symbolSizePlusMargin, so a reel holds
// one cell more than it shows. R is a usable symbol that the test's strip leaves out; seeing
// R(Clone) later proves it came from the stop results.
constexpr const char* kMachine = R"({"name": "Machine", "components": [{"type": "SlotsController", "fields": {
    "rowCount": 3, "colCount": 2, "symbolSizePlusMargin": 200, "dampingHeight": 30, "symbolWidth": 270,
    "instanceSymbolCount": 2, "speedCurve": null,
    "usingSymbols": [{"symbolName": "A", "obj": {"$asset": "Slots/Symbols/A", "type": "GameObject"}},
                     {"symbolName": "B", "obj": {"$asset": "Slots/Symbols/B", "type": "GameObject"}},
                     {"symbolName": "C", "obj": {"$asset": "Slots/Symbols/C", "type": "GameObject"}},
                     {"symbolName": "R", "obj": {"$asset": "Slots/Symbols/R", "type": "GameObject"}}]}}],
  "children": [
    {"name": "Reel0", "components": [{"type": "SlotsReel", "fields": {"controller": {"$ref": "", "component": "SlotsController"},
        "symbolPos": [[0, 0, 0], [0, 200, 0], [0, 400, 0], [0, 600, 0]]}}]},
    {"name": "Reel1", "localPosition": [300, 0, 0], "components": [{"type": "SlotsReel", "fields": {
        "controller": {"$ref": "", "component": "SlotsController"},
        "symbolPos": [[0, 0, 0], [0, 200, 0], [0, 400, 0], [0, 600, 0]]}}]}]})";

// The 80 by 40 size matches the texture written by WriteResources, and the width is read back from
// the render texture in the scratch card test.
constexpr const char* kCard = R"({"name": "Card", "components": [
    {"type": "UITexture", "fields": {"mainTexture": {"$asset": "Textures/Card", "type": "Texture2D"}, "width": 80, "height": 40}},
    {"type": "ScratchTest", "fields": {"brushMaterial": {"$asset": "Materials/ScratchBrush", "type": "Material"}}}]})";

// Runs the real root object with its modules replaced by a native module and a Lua host, on
// resources and scripts written for the single test.
class MinigameScriptTest : public roottest::RootEngineTest {
protected:
    void SetUp() override {
        recordCalls_ = false;
        RootEngineTest::SetUp();
        WriteResources();
        CreateRootObject();
        // The root object gets a few frames to start before its modules are swapped for the two
        // added below.
        for (int i = 0; i < 4; ++i) Step();
        root_ = RadavClient::Instance();
        ASSERT_NE(root_, nullptr);
        engine::Debug::SetFilterLogType(engine::LogType::Log);
        root_->RemoveAllModules();
        root_->AddModule(std::make_shared<NativeModule>());
        folder_.emplace("minigames_script");
        // The temporary stream closes at the end of this statement, so Main.lua is complete on
        // disk before Initialize starts the Lua host.
        std::ofstream(folder_->Scripts() / "Main.lua") << kMain;
        GameLogUtil::SetRootPath(folder_->Log().string());
        lua_ = std::make_shared<LuaModule>();
        root_->AddModule(lua_);
        ASSERT_TRUE(lua_->Initialize(*root_));
        // With an orthographic half-height of 300, the 600 pixel high screen shows 600 units: one
        // unit per pixel, with the world origin at pixel (400, 300). The scratch card test relies
        // on this for its mouse position.
        engine::Screen::SetResolution(800, 600);
        // The card's script finds this object as IMO.ChildCamera, so the name matters.
        auto cam = engine::GameObject::Create("ChildCamera");
        cam->localPosition = {0, 0, -100};
        cam->AddComponent<engine::Camera>()->orthographicSize = 300.0f;
    }
    // Runs even when an ASSERT in SetUp has failed, hence the null check; comparing with Instance
    // avoids calling into a root object that is already gone.
    void TearDown() override {
        if (root_ != nullptr && RadavClient::Instance() == root_) root_->RemoveAllModules();
        lua_.reset();
        GameLogUtil::CloseLogFile();
        RootEngineTest::TearDown();
        // Last, because the scripts and the log live in this folder: the host is released and the
        // log file closed before it goes.
        folder_.reset();
    }
    // File paths have to agree with the "$asset" names in the templates: "Slots/Symbols/A" is read
    // from Slots/Symbols/A.prefab.json.
    void WriteResources() {
        namespace fs = std::filesystem;
        fs::create_directories(resources_ / "Slots" / "Symbols");
        for (const char* n : {"A", "B", "C", "R"}) {
            // The filled template is a little over 50 characters for a one-letter name; snprintf
            // would cut a much longer one short and leave broken JSON.
            char text[128];
            std::snprintf(text, sizeof text, kSymbol, n);
            std::ofstream(resources_ / "Slots" / "Symbols" / (std::string(n) + ".prefab.json")) << text;
        }
        std::ofstream(resources_ / "Slots" / "Machine.prefab.json") << kMachine;
        fs::create_directories(resources_ / "Scratch");
        std::ofstream(resources_ / "Scratch" / "Card.prefab.json") << kCard;
        fs::create_directories(resources_ / "Textures");
        // Binary mode keeps the pixel bytes as written. The layout is a tag line, a line of JSON,
        // then 80 * 40 * 4 = 12800 bytes of opaque mid grey.
        std::ofstream texture(resources_ / "Textures" / "Card.tex", std::ios::binary);
        texture << "RTEX 1\n{\"width\":80,\"height\":40,\"format\":\"RGBA32\"}\n";
        for (int i = 0; i < 80 * 40; ++i) texture << '\x80' << '\x80' << '\x80' << '\xff';
        texture.close();
        // The card's brush, as the app ships it.
        const fs::path shipped = fs::path(RADAV_SOURCE_DIR) / "assets" / "Resources";
        fs::create_directories(resources_ / "Shaders" / "Scratch");
        fs::create_directories(resources_ / "Materials");
        // copy_file creates no directories and throws if the target exists, so the folders are
        // made first and the resource folder must not hold these files yet.
        fs::copy_file(shipped / "Shaders" / "Scratch" / "Brush.shader.json", resources_ / "Shaders" / "Scratch" / "Brush.shader.json");
        fs::copy_file(shipped / "Materials" / "ScratchBrush.mat.json", resources_ / "Materials" / "ScratchBrush.mat.json");
    }
    // A Lua error becomes a non-fatal test failure carrying its message, so the lines after it
    // still run. Globals set by one chunk stay visible to the next, which is how the tests pass
    // objects and results along.
    static void Run(const std::string& chunk) {
        std::string error;
        EXPECT_TRUE(LuaModule::EditorTryDoString(chunk, error)) << error;
    }
    std::string Call(const char* fn) { return lua_->lua()->GetFunction(fn).Invoke<std::string>(); }
    // Goes through the script's own Get, so numbers and booleans arrive as text too, and an unset
    // global reads as "nil".
    std::string Get(const std::string& name) { return lua_->lua()->GetFunction("Get").Invoke<std::string>(name); }
    bool LoggedPart(const std::string& part) {
        return std::any_of(log.begin(), log.end(), [&](const std::string& l) { return l.find(part) != std::string::npos; });
    }

    // Not owned; TearDown checks it against Instance before use.
    RadavClient* root_ = nullptr;
    // Optional so that TearDown can choose the moment the folder is removed.
    std::optional<ScriptFolder> folder_;
    std::shared_ptr<LuaModule> lua_;
};

// Plays a whole round: build, spin, stop, reset. The functions are assigned before AddEvtArg
// attaches the relay, since assigning to a callback replaces the handlers it has; the relay then
// adds its own beside them.
TEST_F(MinigameScriptTest, AScriptBuildsAMachineAndTakesEveryCallback) {
    Run(R"(
        machine = Corlanix.ResourceManager.getInstance():LoadAndInstance("Slots/Machine")
        ctrl = machine:GetComponent("SlotsController")
        r0 = machine:FindChild("Reel0"):GetComponent("SlotsReel")
        r1 = machine:FindChild("Reel1"):GetComponent("SlotsReel")
        ctrl:SetReel({r0, r1})
        counts = {init = 0, instance = 0, reset = 0, sprite = 0, stopped = 0, damping = 0, spinEnd = 0}
        for _, r in ipairs({r0, r1}) do
            r.initCallBack = function(go) counts.init = counts.init + 1 end
            r.instanceSymbolCallBack = function(go) counts.instance = counts.instance + 1 end
            r.resetBoardCallBack = function(go) counts.reset = counts.reset + 1 end
            r.onSetSprite = function(go) counts.sprite = counts.sprite + 1 end
            r.stopedCallBack = function(go) counts.stopped = counts.stopped + 1; lastStopped = go.name end
            r.startDampingCallBack = function(go) counts.damping = counts.damping + 1 end
        end
        ctrl.spinEndCallBack = function() counts.spinEnd = counts.spinEnd + 1 end
        -- The widget event relay's names for the same callbacks.
        for id, pair in ipairs({{machine, "SlotSpinEnd"}, {r0.gameObject, "SlotReelInit"}, {r0.gameObject, "SlotSetSprite"},
                                {r0.gameObject, "SlotReelEndSpin"}, {r0.gameObject, "InstanceSymbol"},
                                {r0.gameObject, "StartDamping"}, {r0.gameObject, "ResetSlotsBoard"}}) do
            names[UITools.AddEvtArg(pair[1], tostring(id), pair[2])] = pair[2]
        end
        strip = {"A", "B", "C", "A", "B", "C", "A", "B"}
        r0:InitData(strip, 0)
        r1:InitData(strip, 1)
        built = tostring(r0.isFirstInit) .. "," .. #r0.slotsCells .. "," .. r0.slotsCells[1].row .. "," .. ctrl.rowCount
        ctrl:StartReelSpin(r0)
        ctrl:StartReelSpin(r1)
    )");
    EXPECT_EQ(Get("built"), "true,4,1,3");
    Run("text = counts.init .. ',' .. counts.instance");
    // Per reel, three init calls for the rows and four instance calls for the cells: 2 * 3 = 6 and
    // 2 * 4 = 8.
    EXPECT_EQ(Get("text"), "6,8");
    const std::string initEvents = Call("Events");
    // Seven entries are joined by six bars. Of the reels only r0 is relayed, so r1's calls do not
    // show up here.
    EXPECT_EQ(std::count(initEvents.begin(), initEvents.end(), '|'), 6) << initEvents;  // 3 init + 4 instance
    EXPECT_NE(initEvents.find("SlotReelInit:A(Clone)"), std::string::npos);
    StepFor(1.0f);
    Run(R"(
        ctrl:StopReelSpin(r0, {"R", "R", "R"})
        ctrl:StopReelSpin(r1, {"C", "B", "A"})
    )");
    // The limit of 200 frames turns a reel that does not come to rest into a failed ASSERT instead
    // of an endless loop.
    for (int i = 0; i < 200; ++i) {
        Step();
        Run("done = r0:Completed() and r1:Completed()");
        if (Get("done") == "true") break;
    }
    ASSERT_EQ(Get("done"), "true");
    Run(R"(
        text = counts.sprite .. ',' .. counts.stopped .. ',' .. counts.damping .. ',' .. counts.spinEnd
        shown = r1.slotsCells[1].symbolName .. r1.slotsCells[2].symbolName .. r1.slotsCells[3].symbolName
        pos = r0.gameObject.name .. "," .. tostring(r0:Completed())
    )");
    // Three result sprites on each of two reels make 6; stopping and damping are reported once per
    // reel, the end of the spin once for the machine.
    EXPECT_EQ(Get("text"), "6,2,2,1");
    EXPECT_EQ(Get("shown"), "CBA") << "results bottom first";
    // The earlier Events call emptied the list, so an InstanceSymbol entry here means symbols were
    // also created after the spin started.
    const std::string events = Call("Events");
    for (const char* e : {"SlotSetSprite:R(Clone)", "SlotReelEndSpin:Reel0", "StartDamping:Reel0", "SlotSpinEnd:Machine",
                          "InstanceSymbol:"}) {
        EXPECT_NE(events.find(e), std::string::npos) << e << " in " << events;
    }
    // ResetBoard, with a handler that fails: logged with its traceback, the board still reset.
    Run(R"(
        r1.resetBoardCallBack = function(go) error("broken handler") end
        r0:ResetBoard({"A", "A", "A", "A"})
        r1:ResetBoard({"B", "B", "B", "B"})
        shown = r1.slotsCells[4].symbolName .. "," .. counts.reset .. "," .. SlotsUtil.GetStaticLengthCureency(25000, 4)
    )");
    // The 4 is r0's cells alone, because r1's counting handler was replaced by the failing one. B
    // in r1's fourth cell shows that the error did not cut its reset short.
    EXPECT_EQ(Get("shown"), "B,4,25K");
    EXPECT_TRUE(LoggedPart("broken handler"));
    EXPECT_NE(Call("Events").find("ResetSlotsBoard:A(Clone)"), std::string::npos);
    // A delegate read from the field: handlers added and counted.
    Run(R"(
        r0.stopedCallBack:Add(function() end)
        count = r0.stopedCallBack.count
        r0.stopedCallBack = nil
        after = r0.stopedCallBack.count
    )");
    EXPECT_EQ(Get("count"), "3") << "the script's two and the relay's one";
    // Assigning nil empties the delegate, yet the field still reads as a delegate whose count can
    // be asked.
    EXPECT_EQ(Get("after"), "0");
}

// RegisterOperateType ties the method name to the id "scratch", which is the id OnNotify then
// hears. It has to come before the cue.
TEST_F(MinigameScriptTest, AScriptHearsTheScratchCardsCue) {
    Run(R"(
        SDKMgr.RegisterOperateType("PlayScratchAudio", "scratch")
        card = Corlanix.ResourceManager.getInstance():LoadAndInstance("Scratch/Card")
        scratch = card:GetComponent("ScratchTest")
        scratch:SetCom(IMO.ChildCamera:GetComponent("Camera"))
    )");
    Step();  // the card starts
    Run(R"(
        scratch:SetCanChange(true)
        inited = tostring(scratch.renderTexture ~= nil) .. "," .. scratch.renderTexture.width .. "," .. scratch.Radius
    )");
    EXPECT_EQ(Get("inited"), "true,80,20");
    // At one unit per pixel the card covers x 360 to 440 and y 280 to 320, so this press lands on
    // it.
    engine::Input::InjectMouseButtonDown(0, {400, 300, 0});  // the card's centre
    Step();
    EXPECT_EQ(Call("Heard"), R"(scratch={"Method":"PlayScratchAudio"})");
    Run(R"(
        scratch.Progress = 0.75
        scratch:GetPlayAudio()
        scratch:GetPlayAudio()
        ratio = tostring(scratch:GetModifiRatio())
    )");
    EXPECT_EQ(Get("ratio"), "false") << "GetModifiRatio recounts the cells";
    // Two GetPlayAudio calls give a single cue; the press's own cue was already taken by the
    // previous Heard.
    EXPECT_EQ(Call("Heard"), R"(scratch={"Method":"PlayScratchAudio"})");
    // Input is injected through static functions, so the button is let go rather than left held
    // after the test.
    engine::Input::InjectMouseButtonUp(0, {400, 300, 0});
}

}  // namespace
