// The player's own parts on the main road: its command line, the scripted trip to the
// background (what the app and its scripts hear, in which order, with how much time away), the
// state lines it prints, and the run state being ready.

#include "root_test_support.h"

#include <lua.hpp>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <thread>
#include <csignal>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include "core/AppRunState.h"
#include "core/Logger.h"
#include "core/LuaModule.h"
#include "core/RadavClientBoot.h"
#include "core/YarrowhallFSMStateMachine.h"
#include "lua/State.h"
#include "player/Player.h"
#include "player/Road.h"

extern char** environ;

namespace {

using namespace roottest;

// ---- command line ----

struct ParseCase {
    std::vector<const char*> args;
    const char* error;  // "" when the line is good
};

TEST(PlayerOptionsTest, CommandLinesAsATable) {
    const std::vector<ParseCase> cases = {
        {{"--frames", "5", "--pause-at", "2", "--resume-at", "4", "--manual-clock", "--until-run", "--bare"}, ""},
        {{"--root", "r", "--streaming", "s", "--platform", "Other"}, ""},
        {{"--pause-at", "2"}, "--pause-at and --resume-at go together"},
        {{"--resume-at", "4"}, "--pause-at and --resume-at go together"},
        {{"--pause-at", "4", "--resume-at", "4"}, "--resume-at needs a frame after --pause-at"},
        {{"--pause-at", "0", "--resume-at", "4"}, "--pause-at needs a frame of 1 or later"},
        {{"--pause-at", "-1", "--resume-at", "4"}, "--pause-at needs a whole number of 0 or more, not '-1'"},
        {{"--frames", "ten"}, "--frames needs a whole number of 0 or more, not 'ten'"},
        {{"--frames"}, "--frames needs a value"},
        {{"--platform", "Amiga"}, "unknown platform 'Amiga'"},
        {{"--fast"}, "unknown option '--fast'"},
    };
    for (const auto& c : cases) {
        std::vector<const char*> argv = {"radav-player"};
        argv.insert(argv.end(), c.args.begin(), c.args.end());
        player::Options options;
        bool help = false;
        const std::string error = player::ParseOptions(static_cast<int>(argv.size()), argv.data(), options, help);
        EXPECT_EQ(error, c.error) << ::testing::PrintToString(c.args);
        EXPECT_FALSE(help);
    }
    player::Options options;
    bool help = false;
    const char* full[] = {"radav-player", "--frames", "5", "--pause-at", "2", "--resume-at", "4", "--manual-clock",
                          "--until-run", "--bare", "--data", "d"};
    ASSERT_EQ(player::ParseOptions(12, full, options, help), "");
    EXPECT_EQ(options.frames, 5);
    EXPECT_EQ(options.pauseAt, 2);
    EXPECT_EQ(options.resumeAt, 4);
    EXPECT_TRUE(options.manualClock && options.untilRun && options.bare);
    EXPECT_EQ(options.folders.at("data"), "d");
    const char* asksHelp[] = {"radav-player", "-h", "--fast"};
    EXPECT_EQ(player::ParseOptions(3, asksHelp, options, help), "");
    EXPECT_TRUE(help);
}

// ---- the player's manual clock ----

TEST(PlayerClockTest, TimeMovesOnlyAsTheRunLoopAsksAndTheWallClockMovesWithIt) {
    const auto wall = std::chrono::system_clock::time_point{} + std::chrono::hours(24 * 365 * 50);
    player::PacedClock clock(std::chrono::microseconds(0), wall);
    EXPECT_EQ(clock.Seconds(), 0.0);
    clock.SleepUntil(0.5);
    EXPECT_EQ(clock.Seconds(), 0.5);
    clock.SleepUntil(0.25);  // never backwards
    EXPECT_EQ(clock.Seconds(), 0.5);
    EXPECT_EQ(clock.WallNow(), wall + std::chrono::milliseconds(500));
}

// ---- the trip to the background ----

// Notes every frame, focus and pause call with the frame and the clock.
class Probe : public engine::GameBehaviour {
public:
    std::string TypeName() const override { return "PlayerProbe"; }
    std::vector<std::string> seen;

protected:
    void Update() override { seen.push_back("frame " + std::to_string(engine::Time::frameCount())); }
    void OnApplicationPause(bool paused) override { seen.push_back(Note(paused ? "pause" : "resume")); }
    void OnApplicationFocus(bool focused) override { seen.push_back(Note(focused ? "focus" : "focus lost")); }

private:
    static std::string Note(const char* what) {
        char at[32];
        std::snprintf(at, sizeof at, "%.4f", engine::Time::realtimeSinceStartup());
        return std::string(what) + " at " + at;
    }
};

class PlayerTripTest : public RootEngineTest {};

TEST_F(PlayerTripTest, TheAppLeavesAfterItsFrameAndComesBackAfterItsIntervalsAsAPhoneReportsIt) {
    engine::Application::SetTargetFrameRate(20);  // intervals of 0.05 s
    auto object = engine::GameObject::Create("Probe");
    auto probe = object->AddComponent<Probe>();
    std::FILE* report = std::tmpfile();
    ASSERT_NE(report, nullptr);
    player::PauseSchedule trip(engine::Engine::Get(), 2, 5, report);
    engine::Engine::Get().Run(4);
    EXPECT_TRUE(trip.pausedOnce());
    EXPECT_TRUE(trip.resumed());
    // Frame 2 runs at 0.05 s; three intervals away; the frames go on with frame 3.
    EXPECT_EQ(probe->seen, (std::vector<std::string>{"frame 1", "frame 2", "focus lost at 0.0500", "pause at 0.0500",
                                                     "resume at 0.2000", "focus at 0.2000", "frame 3", "frame 4"}));
    std::rewind(report);
    char line[256];
    std::vector<std::string> lines;
    while (std::fgets(line, sizeof line, report) != nullptr) lines.emplace_back(line);
    std::fclose(report);
    EXPECT_EQ(lines, (std::vector<std::string>{"radav-player: to the background after frame 2 (0.050 s since start-up)\n",
                                               "radav-player: back after 3 frame intervals (0.200 s since start-up)\n"}));
}

TEST_F(PlayerTripTest, TheScriptsHearThePauseAndTheTimeAwayOnce) {
    CreateRootObject();
    for (int i = 0; i < 10; ++i) Step(1.0f / 16.0f);  // the Lua module exists (not yet initialised)
    auto lua = RadavClient::Instance()->FindModule<LuaModule>("LuaModule");
    ASSERT_TRUE(lua && lua->lua());
    lua->lua()->DoString(R"(
LuaAPI = LuaAPI or {}
LuaAPI.Tcp = LuaAPI.Tcp or {}
heard = {}
function LuaAPI.Tcp.OnSocket(code, value, text) heard[#heard + 1] = { code, value, tonumber(text) } end
)",
                         "socket");
    // What the scripts heard, read at the end of every frame (the run ends by destroying the app).
    std::vector<std::vector<double>> heard;
    const int reader = engine::Engine::Get().AddFrameCallback(engine::FramePhase::FrameEnd, [&] {
        auto module = RadavClient::Instance() ? RadavClient::Instance()->FindModule<LuaModule>("LuaModule") : nullptr;
        if (!module || !module->lua()) return;
        lua_State* L = module->lua()->L();
        heard.clear();
        lua_getglobal(L, "heard");
        for (int i = 1; lua_istable(L, -1) && i <= static_cast<int>(lua_objlen(L, -1)); ++i) {
            lua_rawgeti(L, -1, i);
            std::vector<double> call;
            for (int field = 1; field <= 3; ++field) {
                lua_rawgeti(L, -1, field);
                call.push_back(lua_tonumber(L, -1));
                lua_pop(L, 1);
            }
            heard.push_back(call);
            lua_pop(L, 1);
        }
        lua_pop(L, 1);
    });
    // The run starts with frame 11 at once; frame 15 comes four intervals (of 1/30 s) later.
    const double pausedAt = clock_->Seconds() + 4.0 / 30.0;
    {
        player::PauseSchedule trip(engine::Engine::Get(), 15, 24);
        engine::Engine::Get().Run(12);
        ASSERT_TRUE(trip.resumed());
    }
    engine::Engine::Get().RemoveFrameCallback(reader);
    ASSERT_EQ(heard.size(), 2u) << "one pause, one resume";
    EXPECT_EQ(heard[0][0], 60004);
    EXPECT_EQ(heard[0][1], 0);
    EXPECT_NEAR(heard[0][2], pausedAt, 1e-4) << "the moment of the pause";
    EXPECT_EQ(heard[1][0], 60003);
    EXPECT_EQ(heard[1][1], 0);
    EXPECT_NEAR(heard[1][2], 9.0 / 30.0, 1e-4) << "nine frame intervals away";
    EXPECT_EQ(CountOf("FBToolKit.OnApplicationPause:True"), 1);
    EXPECT_EQ(CountOf("FBToolKit.OnApplicationPause:False"), 1);
}

// ---- what the player prints, and the run state being ready ----

TEST_F(PlayerTripTest, StateChangesAreEchoedOneLineEachWhateverTheEngineFilterKeeps) {
    engine::Debug::SetFilterLogType(engine::LogType::Error);  // outside debug mode
    std::FILE* out = std::tmpfile();
    ASSERT_NE(out, nullptr);
    const int echo = player::EchoStateChanges(out);
    CreateRootObject();
    StepFor(1.0f);
    RadavClient* root = RadavClient::Instance();
    ASSERT_NE(root, nullptr);
    EXPECT_FALSE(player::RunStateReady());
    root->RemoveAllModules();
    root->AddModule(std::make_shared<FakeModule>("NativeModule"));
    Logger::Warning("another warning");
    ASSERT_TRUE(root->ChangeState(1));
    EXPECT_FALSE(player::RunStateReady());
    ASSERT_TRUE(root->ChangeState(2));
    EXPECT_TRUE(player::RunStateReady());
    player::StopStateEcho(echo);
    Logger::Warning("FSMState change after the echo stopped");
    std::rewind(out);
    char line[256];
    std::vector<std::string> lines;
    while (std::fgets(line, sizeof line, out) != nullptr) lines.emplace_back(line);
    std::fclose(out);
    EXPECT_EQ(lines, (std::vector<std::string>{"radav-player: FSMState change AppStartup --> AppUpdate\n",
                                               "radav-player: FSMState change AppUpdate --> AppRun\n"}));
}

#ifdef RADAV_PLAYER_EXE
// The player itself, bare (no root object, so nothing leaves this machine): the trip and the
// figures are printed and it ends by its frame limit.
TEST(PlayerProcessTest, ABarePlayerTakesItsTripAndPrintsItsFigures) {
    const std::string folder = ::testing::TempDir() + "radav_player_" + std::to_string(::getpid());
    const std::string command = std::string(RADAV_PLAYER_EXE) + " --bare --manual-clock --frames 6 --pause-at 2 --resume-at 5 --root " +
                                folder + " 2>&1";
    std::FILE* pipe = ::popen(command.c_str(), "r");
    ASSERT_NE(pipe, nullptr);
    std::string output;
    char buffer[512];
    while (std::fgets(buffer, sizeof buffer, pipe) != nullptr) output += buffer;
    const int status = ::pclose(pipe);
    std::filesystem::remove_all(folder);
    ASSERT_TRUE(WIFEXITED(status)) << output;
    EXPECT_EQ(WEXITSTATUS(status), 0) << output;
    EXPECT_NE(output.find("radav-player: to the background after frame 2 "), std::string::npos) << output;
    EXPECT_NE(output.find("radav-player: back after 3 frame intervals "), std::string::npos) << output;
    EXPECT_NE(output.find("radav-player: ran 6 frames"), std::string::npos) << output;
    EXPECT_NE(output.find("  cpu "), std::string::npos) << output;
    EXPECT_NE(output.find("  ended by the frame limit"), std::string::npos) << output;
}

// Runs the player with the arguments to its end; its output and error together, and its status.
std::pair<std::string, int> RunPlayer(const std::string& args) {
    std::FILE* pipe = ::popen((std::string(RADAV_PLAYER_EXE) + " " + args + " 2>&1").c_str(), "r");
    if (pipe == nullptr) return {"popen failed", -1};
    std::string output;
    char buffer[512];
    while (std::fgets(buffer, sizeof buffer, pipe) != nullptr) output += buffer;
    const int status = ::pclose(pipe);
    return {output, WIFEXITED(status) ? WEXITSTATUS(status) : -1};
}

// One player per data folder: a second player on a folder that a running one holds stops at
// once, naming the folder and the holder; once the holder is gone (even killed) the folder is
// free again.
TEST(PlayerProcessTest, ASecondPlayerOnTheSameDataFolderStopsAtOnceNamingTheHolder) {
    const std::string folder = ::testing::TempDir() + "radav_player_lock_" + std::to_string(::getpid());
    const std::string persistent = folder + "/persistent";
    std::vector<std::string> args = {RADAV_PLAYER_EXE, "--bare", "--frames", "100000", "--root", folder};
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    pid_t holder = -1;
    ASSERT_EQ(::posix_spawn(&holder, argv[0], &actions, nullptr, argv.data(), environ), 0);
    posix_spawn_file_actions_destroy(&actions);
    // The holder has the lock once the lock file names it.
    const std::string holderId = std::to_string(holder) + "\n";
    std::string held;
    for (int i = 0; i < 2000 && held != holderId; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        std::ifstream in(persistent + "/radav-player.lock");
        held.assign(std::istreambuf_iterator<char>(in), {});
    }
    ASSERT_EQ(held, holderId);

    const auto [second, code] = RunPlayer("--bare --frames 5 --root " + folder);
    EXPECT_EQ(code, 3) << second;
    EXPECT_NE(second.find("radav-player: the data folder " + persistent + " is in use by another player (pid " +
                          std::to_string(holder) + ")"),
              std::string::npos)
        << second;
    EXPECT_EQ(second.find("ran 5 frames"), std::string::npos) << "the second player must not run: " << second;
    // The folder flag names the same folder: the same answer.
    EXPECT_EQ(RunPlayer("--bare --frames 5 --persistent " + persistent + " --root " + folder + "-other").second, 3);

    ::kill(holder, SIGKILL);
    int status = 0;
    ::waitpid(holder, &status, 0);
    const auto [after, afterCode] = RunPlayer("--bare --frames 5 --root " + folder);
    EXPECT_EQ(afterCode, 0) << after;
    EXPECT_NE(after.find("radav-player: ran 5 frames"), std::string::npos) << after;
    std::filesystem::remove_all(folder);
    std::filesystem::remove_all(folder + "-other");
}
#endif

}  // namespace
