// The running app under game-server faults: the root object in the run state with its real
// modules runs the fault check's game script (tools/faultcheck/FaultCheck.lua) against the
// development game server, whose connections take its faults in turn (closed at once, closed in
// the middle of a frame, lengths over 65,536 and negative, garbage, a peer that stops reading,
// silence, a plain session). The script reacts as a game script does (connects again from the
// error handler, from the disconnect notice or a frame later, over an open connection, closes
// from inside its handlers and on its own time-outs) and fetches a file from a local HTTP server
// now and then. After a warm-up and after each round of hundreds of connections, with nothing
// open, the process holds the same descriptors and threads as after the warm-up.

#include "root_test_support.h"

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <thread>

#include "content_server/ContentServer.h"
#include "core/LuaModule.h"
#include "devserver/GameServer.h"
#include "lua/State.h"
#include "net/Client.h"
#include "net/TcpClient.h"
#include "root/AppRunState.h"
#include "root/RadavClientBoot.h"
#include "script_folder.h"
#include "support/Descriptors.h"
#include "support/ProcStatus.h"

namespace {

using namespace roottest;
using radav::devserver::GameServer;
using test_support::DescriptorTargets;
using test_support::OpenDescriptors;
using test_support::OpenedSince;

constexpr float kDt = 1.0f / 30.0f;
constexpr int kWarmUp = 50;     // every fault met by every way of ending, and the first ping
constexpr int kRound = 240;     // and six times over in each round
constexpr int kRounds = 3;

constexpr const char* kMainScript = R"(
require "LuaAPI"
-- Quiet: a line per connection would flood the test's output.
function LuaAPI.Say(text) end
function Main()
  faultcheck = require "faultcheck.FaultCheck"
  faultcheck.Start()
end
)";

int ProcessThreads() { return static_cast<int>(test_support::ProcessStatusNumber("Threads")); }

// The names of this process's threads, for a failure's message.
std::string ThreadNames() {
    std::map<std::string, int> names;
    for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
        std::string name;
        std::getline(std::ifstream(task.path() / "comm"), name);
        ++names[name];
    }
    std::string text;
    for (const auto& [name, count] : names) text += " " + name + " x" + std::to_string(count);
    return text;
}

class FaultRoundsTest : public RootEngineTest {
protected:
    FaultRoundsTest() { recordCalls_ = false; }

    void SetUp() override {
        game_.SetFaults({GameServer::Fault::CloseAtOnce, GameServer::Fault::CloseMidFrame, GameServer::Fault::TooLong,
                         GameServer::Fault::Negative, GameServer::Fault::Garbage, GameServer::Fault::Stall,
                         GameServer::Fault::Silence, GameServer::Fault::Session});
        game_.Start(0);
        folder_ = std::make_unique<ScriptFolder>("radav_fault_rounds");
        // What the script's HTTP requests fetch.
        std::filesystem::create_directories(folder_->Root() / "http" / "Android");
        std::ofstream(folder_->Root() / "http" / "Android" / "versions.json") << R"({"files": []})";
        radav::content::ServerOptions options;
        options.root = (folder_->Root() / "http").string();
        http_ = std::make_unique<radav::content::ContentServer>(options);
        http_->Start();

        const std::filesystem::path source(RADAV_SOURCE_DIR);
        std::filesystem::create_directories(folder_->Scripts() / "faultcheck");
        std::filesystem::copy_file(source / "lua" / "LuaAPI.lua", folder_->Scripts() / "LuaAPI.lua");
        std::filesystem::copy_file(source / "tools" / "faultcheck" / "FaultCheck.lua",
                                   folder_->Scripts() / "faultcheck" / "FaultCheck.lua");
        std::string marks = std::to_string(kWarmUp);
        for (int r = 1; r < kRounds; ++r) marks += ", " + std::to_string(kWarmUp + r * kRound);
        std::ofstream(folder_->Scripts() / "faultcheck" / "Config.lua")
            << "return { connections = " << kWarmUp + kRounds * kRound << ", marks = { " << marks
            << " }, timeoutFrames = 12, settleFrames = 30, host = \"127.0.0.1\", port = " << game_.port()
            << ", http = \"" << http_->BaseUrl() << "\" }\n";
        std::ofstream(folder_->Scripts() / "Main.lua") << kMainScript;
        RootEngineTest::SetUp();
    }
    void TearDown() override {
        Corlanix::TCP::TcpClient::getInstance()->disConnect();
        RootEngineTest::TearDown();
        EXPECT_TRUE(Corlanix::TCP::Client::WaitForThreads(std::chrono::seconds(10)));
        http_->Stop();
        game_.Stop();
        folder_.reset();
    }

    void Frame() {
        clock_->Advance(kDt);
        engine::Engine::Get().Step(kDt);
        // The frames run far faster than the network: each gives it a moment.
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    lua::State& Lua() {
        auto module = RadavClient::Instance()->FindModule<LuaModule>("LuaModule");
        EXPECT_TRUE(module && module->lua());
        return *module->lua();
    }
    int Status(const char* field) {
        return static_cast<int>(Lua().Get(std::string("faultcheck.status.") + field).As<double>());
    }
    // Frames until the script has settled the given number of times and holds still; false
    // when it has not within the frames a round can take.
    bool RunUntilSettled(int settles) {
        for (int i = 0; i < 200000; ++i) {
            Frame();
            if (Status("settled") >= settles) return true;
        }
        return false;
    }

    GameServer game_;
    std::unique_ptr<radav::content::ContentServer> http_;
    std::unique_ptr<ScriptFolder> folder_;
};

TEST_F(FaultRoundsTest, RoundsOfHundredsOfFaultedConnectionsEndWithTheDescriptorsAndThreadsOfTheWarmUp) {
    CreateRootObject();
    for (int i = 0; i < 10; ++i) Frame();
    RadavClient* root = RadavClient::Instance();
    ASSERT_NE(root, nullptr);
    ASSERT_TRUE(root->ChangeState(2));
    auto* run = dynamic_cast<AppRunState*>(root->FSM()->CurState());
    ASSERT_NE(run, nullptr);

    // The warm-up opens what stays open for the app's life (the HTTP client's, the resolver's).
    ASSERT_TRUE(RunUntilSettled(1)) << "the warm-up did not end";
    ASSERT_EQ(Status("made"), kWarmUp);
    ASSERT_TRUE(Corlanix::TCP::Client::WaitForThreads(std::chrono::seconds(20)));
    const int baseline = OpenDescriptors();
    const std::map<int, std::string> baselineTargets = DescriptorTargets();
    const int baselineThreads = ProcessThreads();
    const std::string baselineThreadNames = ThreadNames();
    ASSERT_GT(baseline, 0);

    for (int round = 1; round <= kRounds; ++round) {
        ASSERT_TRUE(RunUntilSettled(round + 1)) << "round " << round << " did not end";
        EXPECT_EQ(Status("made"), kWarmUp + round * kRound);
        // Most connections end on an error event; the others the script closes first or gives up
        // on, and on a loaded machine it gives up on more (its time-out is counted in frames).
        EXPECT_GT(Status("errors"), round * kRound / 4) << "the faults ended many connections";
        EXPECT_GT(Status("answers"), 0) << "the sessions answered";
        // The ended connections' threads (the client's and the server's) are on their way out.
        EXPECT_TRUE(Corlanix::TCP::Client::WaitForThreads(std::chrono::seconds(20)))
            << Corlanix::TCP::Client::ActiveThreadCount() << " connections still have threads after round " << round;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while ((OpenDescriptors() > baseline || ProcessThreads() > baselineThreads) &&
               std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        EXPECT_EQ(OpenDescriptors(), baseline)
            << "round " << round << ": opened since the warm-up:" << OpenedSince(baselineTargets)
            << "; the game server's port, hexadecimal: " << std::hex << game_.port();
        EXPECT_EQ(ProcessThreads(), baselineThreads)
            << "round " << round << ": threads now" << ThreadNames() << "; after the warm-up" << baselineThreadNames;
        if (HasFailure()) break;
    }
}

}  // namespace
