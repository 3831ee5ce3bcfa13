// The Lua host module with real scripts: creation (libraries, routines), start-up, the frame
// entry, the error throttle on an injected clock, calls with bytes, the handlers and release.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <unistd.h>

#include "core/GameLogUtil.h"
#include "core/IGameModuleManager.h"
#include "core/LuaModule.h"
#include "core/NativeModule.h"
#include "engine/Debug.h"
#include "engine/Engine.h"
#include "engine/GameObject.h"
#include "engine/Scene.h"
#include "engine/Time.h"
#include "lua/Class.h"
#include "lua/State.h"
#include "no_modules.h"
#include "script_folder.h"
#include "root/RadavClientBoot.h"

namespace fs = std::filesystem;
using ::testing::ElementsAre;
using ::testing::HasSubstr;

namespace {

// The Lua host, the log uploads and localisation reach the subsystems as in the app.
[[maybe_unused]] const bool kRootServices = (InstallRootServices(), true);

const fs::path kScripts = fs::path(RADAV_SOURCE_DIR) / "tests/src/core/scripts";

// A work folder with the game scripts under "Assets/Scripts_lua" (the host's search path is
// relative), an injected clock and the logic log in a folder of its own.
class LuaModuleTest : public ::testing::Test {
protected:
    // The engine starts on the manual clock, so time passes in the steps a test makes and not
    // while it runs. The log utility is reset before its root moves into the work folder, which
    // keeps the lines of one test out of another's file.
    void SetUp() override {
        engine::Debug::SetConsoleOutput(false);
        folder_.emplace("lua_module_test");
        work_ = folder_->Root();
        clock_ = std::make_shared<engine::ManualClock>(std::chrono::system_clock::now());
        engine::EngineConfig config;
        config.clock = clock_;
        engine::Engine::Start(config);
        GameLogUtil::Reset();
        GameLogUtil::SetRootPath((work_ / "log").string());
        // The throttle is static and outlives a module: without this reset, a message recorded by
        // an earlier test could keep the same message out of this test's log.
        LuaModule::ResetLuaExceptionThrottle();
    }
    // The module goes first, while the engine and the log are still there for it. The log file is
    // closed before the folder that holds it is given up, so the folder comes last.
    void TearDown() override {
        module_.reset();
        GameLogUtil::CloseLogFile();
        GameLogUtil::Reset();
        engine::Engine::Shutdown();
        folder_.reset();
    }
    // Copies the contents of one script set over whatever is already in the work folder; files of
    // the same name are replaced and others stay.
    void UseScripts(const std::string& folder) {
        fs::copy(kScripts / folder, work_ / "Assets/Scripts_lua", fs::copy_options::overwrite_existing | fs::copy_options::recursive);
    }
    // A failed ASSERT here returns from this helper alone, not from the calling test, which would
    // carry on with a module that did not start.
    void StartModule(const std::string& folder = "lua_module") {
        UseScripts(folder);
        module_ = std::make_shared<LuaModule>();
        ASSERT_TRUE(module_->Initialize(registry_));
    }
    // Valid between creation and release: after OnRelease lua() is null, so tests read script
    // values before they release the host.
    lua::State& S() { return *module_->lua(); }
    std::vector<std::string> Calls() { return S().Get("Calls").As<std::vector<std::string>>(); }
    // The log is closed before it is read, so that buffered lines are in the file. A file that
    // cannot be opened yields an empty string, which makes every count 0.
    std::string LogText() {
        GameLogUtil::CloseLogFile();
        std::ifstream in(work_ / "log" / GameLogUtil::TodayFileName());
        std::ostringstream out;
        out << in.rdbuf();
        return out.str();
    }
    // The search resumes one character after each hit, so overlapping matches count too: "aa" is
    // found twice in "aaa".
    static int Count(const std::string& text, const std::string& part) {
        int n = 0;
        for (size_t p = text.find(part); p != std::string::npos; p = text.find(part, p + 1)) ++n;
        return n;
    }

    std::optional<ScriptFolder> folder_;
    fs::path work_;
    std::shared_ptr<engine::ManualClock> clock_;
    NoModules registry_;
    std::shared_ptr<LuaModule> module_;
};

TEST_F(LuaModuleTest, CreationOpensLibrariesAndHostsRoutinesInitializeRunsMain) {
    // A running engine alone does not make a host; the instance appears with the module that
    // StartModule creates.
    EXPECT_EQ(LuaModule::instance(), nullptr);
    StartModule();
    EXPECT_EQ(LuaModule::instance(), module_.get());
    EXPECT_EQ(module_->Name(), "LuaModule");
    EXPECT_TRUE(S().Get("MainRan").As<bool>());
    EXPECT_TRUE(S().Get("LibsOk").As<bool>());
    EXPECT_THAT(S().SearchPaths(), ElementsAre("Assets/Scripts_lua/?.lua", "Assets/ScriptFramework/Lua/?.lua", "Assets/Slots/?.lua"));
    // Initialisation has started the routine but not finished it. It needs the frames stepped
    // below, and until then the global is absent, not false.
    EXPECT_FALSE(S().Get("RoutineDone").valid());
    engine::Engine::Get().Step(0.1f);
    engine::Engine::Get().Step(0.1f);
    EXPECT_TRUE(S().Get("RoutineDone").As<bool>());  // resumed by CoroutineManager
}

TEST_F(LuaModuleTest, GameUpdateGetsBothTimesAndRecordsErrorsAtMostEveryTenSeconds) {
    StartModule();
    module_->OnUpdate(0.5f, 0.25f);
    EXPECT_DOUBLE_EQ(S().Get("LastDelta").As<double>(), 0.5);
    EXPECT_DOUBLE_EQ(S().Get("LastUnscaled").As<double>(), 0.25);

    // The leading "=" makes Lua use the rest as the chunk name as it stands, without the [string
    // "..."] form.
    S().DoString("FailUpdate = 'tick failed'", "=test");
    int raised = 0;
    // The clock moves before each call, so the first error falls at 0.5 s and is written. The next
    // entries come at about 10.5 s and 20.5 s, and a fourth would need more than 30 s, hence 3
    // entries for 50 errors.
    for (int frame = 0; frame < 50; ++frame) {  // 25 s at 0.5 s a frame
        engine::Engine::Get().Step(0.5f);
        try {
            module_->OnUpdate(0.5f, 0.5f);
        } catch (const LuaException& e) {
            EXPECT_EQ(e.message(), "tick failed");
            ++raised;
        }
    }
    EXPECT_EQ(raised, 50);  // every error is raised again
    std::string log = LogText();
    // The searched text runs from the entry name over the message into the traceback, so an entry
    // without its traceback would not be counted.
    EXPECT_EQ(Count(log, "[LuaException][LuaAPI.GameUpdate]\ntick failed\nstack traceback:"), 3);
    // The last exception is kept as entry name and message joined without a separator.
    EXPECT_EQ(LuaModule::lastLuaException(), "LuaAPI.GameUpdatetick failed");
}

// No frame is stepped between the three calls, so the clock stands still. The second call differs
// from the first in its entry name alone and is still written; the third repeats the second
// exactly and is dropped.
TEST_F(LuaModuleTest, SameMessageFromAnotherEntryIsWrittenAtOnce) {
    StartModule();
    LuaModule::LogLuaException("Main", LuaException("same", "tb"));
    LuaModule::LogLuaException("LuaAPI.GameUpdate", LuaException("same", "tb"));
    LuaModule::LogLuaException("LuaAPI.GameUpdate", LuaException("same", "tb"));
    std::string log = LogText();
    EXPECT_EQ(Count(log, "[LuaException][Main]\nsame\ntb"), 1);
    EXPECT_EQ(Count(log, "[LuaException][LuaAPI.GameUpdate]\nsame\ntb"), 1);
}

// The frame entry is mandatory: when a script removes it, the update raises instead of passing
// over the frame.
TEST_F(LuaModuleTest, MissingGameUpdateFails) {
    StartModule();
    S().DoString("LuaAPI.GameUpdate = nil", "=test");
    EXPECT_THROW(module_->OnUpdate(0.1f, 0.1f), LuaException);
}

TEST_F(LuaModuleTest, StartUpErrorsAreRecordedAndFailTheInitialisation) {
    // No scripts have been copied yet, so the search for Main.lua finds nothing.
    module_ = std::make_shared<LuaModule>();
    try {
        module_->Initialize(registry_);
        FAIL() << "no error";
    } catch (const LuaException& e) {
        EXPECT_EQ(e.message(), "cannot open Main.lua");
    }
    // The failed host is released explicitly. make_shared below builds the new host before the
    // assignment drops the old one, so without this call the two would be live at the same time.
    module_->OnRelease();
    UseScripts("lua_module_bad");
    module_ = std::make_shared<LuaModule>();
    EXPECT_THROW(module_->Initialize(registry_), LuaException);
    std::string log = LogText();
    // Both failures are recorded under the entry Main with no time between them; their messages
    // differ, so the throttle lets both through.
    EXPECT_EQ(Count(log, "[LuaException][Main]\ncannot open Main.lua"), 1);
    EXPECT_EQ(Count(log, "[LuaException][Main]\nMain.lua:2: main failed"), 1);
}

TEST_F(LuaModuleTest, EditorTryDoString) {
    std::string message;
    // The three refusals are told apart by their message: no running host, an empty chunk, and an
    // error raised by the chunk itself.
    EXPECT_FALSE(LuaModule::EditorTryDoString("x = 1", message));
    EXPECT_EQ(message, "LuaModule not running (enter Play and wait for init).");
    StartModule();
    EXPECT_FALSE(LuaModule::EditorTryDoString("", message));
    EXPECT_EQ(message, "Empty chunk.");
    EXPECT_TRUE(LuaModule::EditorTryDoString("Edited = 7", message));
    // Success clears the message, so the text of the previous refusal does not linger in the
    // caller's string.
    EXPECT_TRUE(message.empty());
    EXPECT_EQ(S().Get("Edited").As<int>(), 7);
    EXPECT_FALSE(LuaModule::EditorTryDoString("error('gm failed')", message));
    // The chunk runs under a fixed name, which shows up in the error position.
    EXPECT_THAT(message, HasSubstr("[string \"EditorGMWindow\"]:1: gm failed"));
    EXPECT_THAT(message, HasSubstr("stack traceback:"));
    module_->OnRelease();
    EXPECT_FALSE(LuaModule::EditorTryDoString("x = 1", message));
    EXPECT_EQ(message, "LuaModule not running (enter Play and wait for init).");
}

TEST_F(LuaModuleTest, CallsCarryBytesWithZerosAndSkipOrFailOnMissingEntries) {
    StartModule();
    module_->CallFunction("LuaAPI.Http.OnNotify", "req1", std::vector<std::uint8_t>{0, 1, 0, 2});
    // With a string id and bytes, a missing entry is passed over without an error and adds no line
    // to Calls.
    module_->CallFunction("LuaAPI.Http.Missing", "req1", std::vector<std::uint8_t>{1});  // nothing
    module_->CallFunction("LuaAPI.Tcp.OnSocket", 60004, 0, "12.5");
    // Numbers given as doubles arrive as plain Lua numbers, so 3.0 is written as "3". The three
    // bytes keep their zero and count as length 3.
    module_->Call("LuaAPI.Tcp.OnSocket", {3.0, -2.0, std::vector<std::uint8_t>{'a', 0, 'b'}});
    // The explicit length 17 is needed because the expected text holds a zero byte; built from the
    // literal alone, the string would end after "a".
    EXPECT_THAT(Calls(), ElementsAre("http|req1|4", "socket|60004|0|4|12.5", std::string("socket|3|-2|3|a\0b", 17)));
    // For the socket form, unlike the request form above, a missing entry is an error. HasFunction
    // lets a caller ask first.
    EXPECT_THROW(module_->CallFunction("LuaAPI.Tcp.Nothing", 60004, 0, "x"), LuaException);
    EXPECT_TRUE(module_->HasFunction("LuaAPI.Tcp.OnSocket"));
    EXPECT_FALSE(module_->HasFunction("LuaAPI.Tcp.Nothing"));
}

// The events take two routes: NativeModule raises through its static delegate, and the others call
// the host's static handlers directly. Each line in Calls shows the entry that was reached and the
// arguments it got.
TEST_F(LuaModuleTest, HandlersReachTheScriptsUntilRelease) {
    StartModule();
    NativeModule native;
    native.RegisterOperationType("OnLogin", "h1");
    // Two ids under one operation give two script calls, in the order of registration.
    native.RegisterOperationType("OnLogin", "h2");
    native.NotifyHandle(std::string(R"({"Method":"OnLogin"})"));
    auto go = engine::GameObject::Create("ball");
    LuaModule::HandleGameObjectBallDownOver("drop", ScriptObject(go.get()));
    LuaModule::HandleGuesturePressEvent("GuestureEvent.OnPress", true, go.get());
    LuaModule::HandleObjectVector2Event(17, go.get(), 1.5f, -2.0f);
    LuaModule::HandleTextDownload("http://x/a.txt", 2, "body");
    // `go` still holds the C++ object, so the pointer passed next is valid memory although the
    // object counts as destroyed.
    engine::DestroyImmediate(go.get());
    LuaModule::HandleGuestureDragEvent("GuestureEvent.OnDragEnd", go.get());  // a destroyed object reads as nil
    EXPECT_THAT(Calls(), ElementsAre(R"(native|h1|{"Method":"OnLogin"})", R"(native|h2|{"Method":"OnLogin"})",
                                     "ui|drop|<ball>", "ui|GuestureEvent.OnPress|true|<ball>", "event|17|<ball>|1.5|-2",
                                     "text|http://x/a.txt|2|body", "ui|GuestureEvent.OnDragEnd|nil"));

    // A missing entry is raised to the part that raised the event.
    S().DoString("LuaAPI.UI.OnNotify = nil", "=test");
    EXPECT_THROW(LuaModule::AssetLoadedFinish("load1", ScriptObject()), LuaException);

    // The release takes the host's subscription off the static delegate and clears the instance.
    // UI.OnNotify is still missing here, yet the handlers that raised a moment ago now return
    // quietly, because no host is left to call.
    module_->OnRelease();
    EXPECT_EQ(LuaModule::instance(), nullptr);
    EXPECT_EQ(module_->lua(), nullptr);
    EXPECT_FALSE(NativeModule::StringCallBack.HasSubscribers());
    EXPECT_NO_THROW(native.NotifyHandle(std::string(R"({"Method":"OnLogin"})")));
    EXPECT_NO_THROW(LuaModule::HandleGuesturePressEvent("GuestureEvent.OnPress", true, nullptr));
    EXPECT_NO_THROW(LuaModule::AssetLoadedFinish("load1", ScriptObject()));
}

// A record type local to this test, with a number and a byte list, the two kinds of field a script
// reads below.
struct VoiceRecord {
    std::int32_t length = 0;
    std::vector<std::uint8_t> byteData;
};

TEST_F(LuaModuleTest, RecordsReachTheScriptsAsObjectsOfTheirClass) {
    StartModule();
    // The class is bound into the live state after start-up; that is early enough, since no record
    // has been handed over yet.
    lua::Class<VoiceRecord>(S(), "VoiceData").Property<&VoiceRecord::length>("length").Property<&VoiceRecord::byteData>("byteData");
    S().DoString("function LuaAPI.Native.OnNotify(id, v) Calls[#Calls + 1] = id .. ':' .. v.length .. ':' .. #v.byteData end", "=test");
    NativeModule native;
    native.RegisterOperationType("OnRecordingFinish", "rec");
    // The record travels as a shared object and the script reads its fields: length 1200 and three
    // bytes, where the zeros do not shorten the list.
    native.NotifyHandle("OnRecordingFinish", ScriptObject(std::make_shared<VoiceRecord>(VoiceRecord{1200, {0, 1, 0}})));
    EXPECT_THAT(Calls(), ElementsAre("rec:1200:3"));
    module_->OnRelease();
}

TEST_F(LuaModuleTest, ScriptErrorsOfHandlersReachTheSourceAndStopTheDispatch) {
    StartModule();
    // The error comes before the line that appends to Calls, so an empty list afterwards proves
    // both that "bad" stopped early and that "later" was not called.
    S().DoString("function LuaAPI.Native.OnNotify(id) if id == 'bad' then error('handler broke') end "
                 "Calls[#Calls + 1] = id end", "=test");
    NativeModule native;
    native.RegisterOperationType("OnPay", "bad");
    native.RegisterOperationType("OnPay", "later");
    EXPECT_THROW(native.NotifyHandle(std::string("OnPay"), std::string("{}")), LuaException);
    EXPECT_TRUE(Calls().empty());
    // The executing mark is down again even though an exception left the dispatch.
    EXPECT_FALSE(native.isExecute());
    module_->OnRelease();
}

}  // namespace
