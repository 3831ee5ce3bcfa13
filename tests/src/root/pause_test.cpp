// Pause and resume of the root object: the bridges first, then, only when the pause state
// changes, the codes 60004 (pause) and 60003 (resume) to the scripts' "LuaAPI.Tcp.OnSocket",
// and the app activation on every call that is not a pause. Real Lua runs the script entry.

#include "root_test_support.h"

#include <lua.hpp>

#include "core/LuaModule.h"
#include "lua/State.h"

namespace {

using namespace roottest;

constexpr float kDt = 1.0f / 16.0f;

// The script entry writes each call into the global text "socketLog".
constexpr const char* kSocketScript = R"(
LuaAPI = LuaAPI or {}
LuaAPI.Tcp = LuaAPI.Tcp or {}
socketLog = ""
function LuaAPI.Tcp.OnSocket(code, value, text)
    socketLog = socketLog .. tostring(code) .. "," .. tostring(value) .. "," .. text .. ";"
end
)";

class PauseTest : public RootEngineTest {
protected:
    // The root object, not yet started.
    OpenRadavClient* MakeRoot() {
        auto object = engine::GameObject::Create("RadavClient");
        root_ = object->AddComponent<OpenRadavClient>().get();
        return root_;
    }
    LuaModule* Lua() const {
        auto module = root_->FindModule<LuaModule>("LuaModule");
        return module.get();
    }
    std::string SocketLog() const {
        LuaModule* lua = Lua();
        if (lua == nullptr || lua->lua() == nullptr) return "<no lua>";
        lua_State* L = lua->lua()->L();
        lua->lua()->PushDotted("socketLog");
        std::string text = lua_isstring(L, -1) ? lua_tostring(L, -1) : "<none>";
        lua_pop(L, 1);
        return text;
    }

    OpenRadavClient* root_ = nullptr;
};

struct Event {
    double advance;  // seconds of real time before the call
    bool pause;
};

struct Case {
    const char* what;
    int bootFrames;  // frames before the events (the modules exist from frame 3 on)
    bool script;     // the scripts define "LuaAPI.Tcp.OnSocket"
    std::vector<Event> events;
    const char* socketLog;  // what the entry received ("<no lua>": no Lua module yet)
    int activations;        // app activations logged to the Facebook bridge
};

TEST_F(PauseTest, PauseAndResumeAsATable) {
    // Boot of 3 frames: real time 0.1875 s when the events begin.
    const Case cases[] = {
        {"pause then resume", 3, true, {{0.3125, true}, {2.25, false}}, "60004,0,0.5;60003,0,2.25;", 1},
        {"a resume without a recorded pause", 3, true, {{1.0, false}}, "", 1},
        {"two pauses in a row", 3, true, {{0.3125, true}, {1.0, true}}, "60004,0,0.5;", 0},
        {"two resumes after a pause", 3, true, {{0.3125, true}, {0.5, false}, {0.5, false}}, "60004,0,0.5;60003,0,0.5;",
         2},
        {"a resume in the instant of the pause", 3, true, {{0.3125, true}, {0.0, false}}, "60004,0,0.5;", 1},
        {"the entry not defined", 3, false, {{0.3125, true}, {1.0, false}}, "<none>", 1},
        {"before the Lua module exists", 1, false, {{0.3125, true}, {1.0, false}}, "<no lua>", 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        StartEngine(engine::RuntimePlatform::Android);
        MakeRoot();
        for (int i = 0; i < c.bootFrames; ++i) Step(kDt);
        if (c.script) {
            ASSERT_NE(Lua(), nullptr);
            Lua()->lua()->DoString(kSocketScript, "socket");
        }
        engine::Debug::SetFilterLogType(engine::LogType::Log);
        log.clear();
        facebook_->MarkInitialized();  // each activation reaches the started service
        for (const auto& e : c.events) {
            clock_->Advance(e.advance);
            root_->OnApplicationPause(e.pause);
        }
        EXPECT_EQ(SocketLog(), c.socketLog);
        EXPECT_EQ(CountOf("Facebook.ActivateApp"), c.activations);
        for (const auto& line : log) {
            EXPECT_TRUE(line.rfind("Error", 0) != 0 && line.rfind("Exception", 0) != 0) << line;
        }
    }
}

TEST_F(PauseTest, EveryCallReachesTheBridgesInOrderAndLogsTheChange) {
    MakeRoot();
    for (int i = 0; i < 3; ++i) Step(kDt);
    Lua()->lua()->DoString(kSocketScript, "socket");
    engine::Debug::SetFilterLogType(engine::LogType::Log);
    facebook_->MarkInitialized();
    Trace::Clear();
    log.clear();

    clock_->Advance(0.3125);
    root_->OnApplicationPause(true);
    root_->OnApplicationPause(true);
    clock_->Advance(1.5);
    root_->OnApplicationPause(false);

    EXPECT_EQ(Calls(), (Lines{"AdjustToolKit.OnApplicationPause:True", "FirebaseUtils.OnApplicationPause:True",
                              "TrtcUtil.OnApplicationPause:True", "FBToolKit.OnApplicationPause:True",
                              "AdjustToolKit.OnApplicationPause:True", "FirebaseUtils.OnApplicationPause:True",
                              "TrtcUtil.OnApplicationPause:True", "FBToolKit.OnApplicationPause:True",
                              "AdjustToolKit.OnApplicationPause:False", "FirebaseUtils.OnApplicationPause:False",
                              "TrtcUtil.OnApplicationPause:False", "FBToolKit.OnApplicationPause:False",
                              "Facebook.ActivateApp"}));
    EXPECT_EQ(log, (Lines{"Warning: ApplicationStateChange:TrueTrue", "Log: 暂停0.5",
                          "Warning: ApplicationStateChange:TrueFalse", "Warning: ApplicationStateChange:FalseTrue",
                          "Log: 运行2"}));
    EXPECT_EQ(SocketLog(), "60004,0,0.5;60003,0,1.5;");
    EXPECT_FALSE(root_->mIsPause());
    EXPECT_FLOAT_EQ(root_->mPauseTime(), 0.5f);
}

TEST_F(PauseTest, BeforeTheStartNoBridgeIsReachedAndAResumeOnlyActivates) {
    MakeRoot();  // not started: no bridge list yet, paused as created
    EXPECT_TRUE(root_->mIsPause());
    EXPECT_FLOAT_EQ(root_->mPauseTime(), -1.0f);
    root_->OnApplicationPause(false);
    root_->OnApplicationPause(true);
    // The service has not started yet: the activation asks for its initialisation.
    EXPECT_EQ(Calls(), (Lines{"Facebook.Init"}));
}

TEST_F(PauseTest, TheEnginesOwnPauseReachesTheRootObject) {
    MakeRoot();
    for (int i = 0; i < 3; ++i) Step(kDt);
    Lua()->lua()->DoString(kSocketScript, "socket");
    clock_->Advance(0.3125);
    engine::Engine::Get().InjectPause(true);
    clock_->Advance(4.0);
    engine::Engine::Get().InjectPause(false);
    EXPECT_EQ(SocketLog(), "60004,0,0.5;60003,0,4;");
}

}  // namespace
