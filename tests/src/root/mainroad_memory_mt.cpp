// The running app's memory over a long run: the root object in the run state with its four real
// modules, the demo's scripts logging in to the development game server, and a script that
// keeps sending heartbeats, reading the answers and, now and then, closing the session and
// connecting again. Frames come from a manual clock, as fast as the machine runs them. After a
// warm-up the live heap (counted by the allocator) and the scripts' heap (after a full
// collection) must stay within a small constant, as they must in an app that runs for hours.
// Nothing here turns the start-up record on: the app runs as it ships.

#include "root_test_support.h"

#include <chrono>
#include <cstddef>
#include <cstdio>
#include <fstream>
#include <memory>
#include <string>
#include <thread>

#include "root/AppRunState.h"
#include "core/LuaModule.h"
#include "root/RadavClientBoot.h"
#include "devserver/GameServer.h"
#include "lua/State.h"
#include "net/Client.h"
#include "net/TcpClient.h"
#include "script_folder.h"
#include "support/LiveHeap.h"
#include "support/ProcStatus.h"

namespace {

using namespace roottest;

constexpr float kDt = 1.0f / 30.0f;

// ThreadSanitizer slows every frame down many times; its run is shorter, still far longer than
// a growth of a few dozen bytes a frame needs to show.
#if defined(__SANITIZE_THREAD__)
constexpr int kWarmUpFrames = 3000;
constexpr int kRunFrames = 50000;
#else
constexpr int kWarmUpFrames = 5000;
constexpr int kRunFrames = 200000;
#endif
// The live heap may move by a little (packets in flight); the scripts' heap also holds the
// JIT's traces, which grow to their limit as new paths run.
constexpr long kHeapAllowance = 256 * 1024;  // bytes
constexpr double kScriptHeapAllowanceKb = 256.0;

using testsupport::LiveHeapBytes;

long ResidentKb() { return test_support::ProcessStatusNumber("VmRSS"); }

// The test's entry: the demo's login, then a session that never ends on its own.
constexpr const char* kMainScript = R"(
require "LuaAPI"
local Login = require "demo.Login"

-- Quiet: one line per packet would flood the test's output.
function LuaAPI.Say(text) end

soak = { logins = 0, answers = 0, drops = 0, connects = 0 }

function Main()
  Login.Start()
  local client = Corlanix.TCP.TcpClient.getInstance()
  local waiting = true  -- a connect is under way
  client.TcpConnectHandler:Add(function() waiting = false; soak.connects = soak.connects + 1 end)
  LuaAPI.OnCommand(Login.CMD_LOGIN, function(code, body) soak.logins = soak.logins + 1 end)
  LuaAPI.OnCommand(Login.CMD_HEARTBEAT, function(code, body) soak.answers = soak.answers + 1 end)
  LuaAPI.OnCommand(Login.CMD_CLOSE, function(code, body) client:disConnect(); soak.drops = soak.drops + 1 end)
  LuaAPI.OnCommand(60002, function() waiting = false; soak.drops = soak.drops + 1 end)
  local frame = 0
  LuaAPI.onUpdate = function()
    frame = frame + 1
    if client:isConnected() then
      if frame % 4 == 0 then client:sendPbf(Login.CMD_HEARTBEAT, "{}", 2) end
      if frame % 1500 == 0 then client:sendPbf(Login.CMD_CLOSE, "{}", 2) end
    elseif not waiting and frame % 10 == 0 then
      waiting = true
      client:connectWithIP(Login.host, Login.port)
    end
  end
end
)";

class LongRunTest : public RootEngineTest {
protected:
    LongRunTest() { recordCalls_ = false; }

    void SetUp() override {
        server_.Start(0);
        folder_ = std::make_unique<ScriptFolder>("radav_long_run");
        const std::filesystem::path demo = std::filesystem::path(RADAV_SOURCE_DIR) / "lua";
        std::filesystem::create_directories(folder_->Scripts() / "demo");
        std::filesystem::copy_file(demo / "LuaAPI.lua", folder_->Scripts() / "LuaAPI.lua");
        std::filesystem::copy_file(demo / "demo" / "Login.lua", folder_->Scripts() / "demo" / "Login.lua");
        std::ofstream(folder_->Scripts() / "demo" / "ServerConfig.lua")
            << "return { host = \"127.0.0.1\", port = " << server_.port() << " }\n";
        std::ofstream(folder_->Scripts() / "Main.lua") << kMainScript;
        RootEngineTest::SetUp();
    }
    void TearDown() override {
        Corlanix::TCP::TcpClient::getInstance()->disConnect();
        RootEngineTest::TearDown();
        EXPECT_TRUE(Corlanix::TCP::Client::WaitForThreads(std::chrono::seconds(10)));
        server_.Stop();
        folder_.reset();
    }

    void Frame() {
        clock_->Advance(kDt);
        engine::Engine::Get().Step(kDt);
    }
    lua::State& Lua() {
        auto module = RadavClient::Instance()->FindModule<LuaModule>("LuaModule");
        EXPECT_TRUE(module && module->lua());
        return *module->lua();
    }
    int Soak(const char* field) { return static_cast<int>(Lua().Get(std::string("soak.") + field).As<double>()); }
    double ScriptHeapKb() {
        Lua().DoString("collectgarbage('collect'); collectgarbage('collect'); soakHeapKb = collectgarbage('count')", "gc");
        return Lua().Get("soakHeapKb").As<double>();
    }

    radav::devserver::GameServer server_;
    std::unique_ptr<ScriptFolder> folder_;
};

TEST_F(LongRunTest, TheRunStateSendingAndReceivingForHoursKeepsItsMemoryFlat) {
    EXPECT_FALSE(Trace::Enabled()) << "the start-up record is off in the app as it ships";
    CreateRootObject();
    for (int i = 0; i < 10; ++i) Frame();
    RadavClient* root = RadavClient::Instance();
    ASSERT_NE(root, nullptr);
    ASSERT_TRUE(root->ChangeState(2));
    auto* run = dynamic_cast<AppRunState*>(root->FSM()->CurState());
    ASSERT_NE(run, nullptr);
    ASSERT_EQ(run->isInitModules(), AppRunState::ModulesInitState::Done);

    // Warm-up: the first session is up and the caches have their working size.
    for (int i = 0; i < kWarmUpFrames; ++i) Frame();
    ASSERT_GT(Soak("answers"), 0) << "the session works before the run is measured";
    const double scriptHeapBefore = ScriptHeapKb();
    const long heapBefore = LiveHeapBytes();
    const long residentBefore = ResidentKb();
    const int answersBefore = Soak("answers");
    const int connectsBefore = Soak("connects");

    long heapPeak = heapBefore;
    const auto started = std::chrono::steady_clock::now();
    for (int i = 1; i <= kRunFrames; ++i) {
        Frame();
        // The frames run far faster than the real network: now and then it gets a moment.
        if (i % 500 == 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        if (i % 1000 == 0) heapPeak = std::max(heapPeak, LiveHeapBytes());
    }
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    const long heapAfter = LiveHeapBytes();
    const double scriptHeapAfter = ScriptHeapKb();
    const std::string figures = std::to_string(kRunFrames) + " frames in " + std::to_string(seconds) +
                                " s; heap " + std::to_string(heapBefore) + " -> " + std::to_string(heapAfter) +
                                " bytes (peak " + std::to_string(heapPeak) + "); scripts " +
                                std::to_string(scriptHeapBefore) + " -> " + std::to_string(scriptHeapAfter) +
                                " kB; resident " + std::to_string(residentBefore) + " -> " +
                                std::to_string(ResidentKb()) + " kB; " + std::to_string(Soak("answers") - answersBefore) +
                                " answers, " + std::to_string(Soak("connects") - connectsBefore) + " connects";
    std::printf("%s\n", figures.c_str());

    EXPECT_GT(Soak("answers") - answersBefore, 100) << "the script kept sending and receiving; " << figures;
    EXPECT_GT(Soak("connects") - connectsBefore, 2) << "and connected again after its closes; " << figures;
    EXPECT_LT(heapPeak - heapBefore, kHeapAllowance) << figures;
    EXPECT_LT(heapAfter - heapBefore, kHeapAllowance) << figures;
    EXPECT_LT(scriptHeapAfter - scriptHeapBefore, kScriptHeapAllowanceKb) << figures;
}

}  // namespace
