// The player's own parts on the main road: its command line, the scripted trip to the
// background (what the app and its scripts hear, in which order, with how much time away), the
// state lines it prints, and the run state being ready.

#include "root_test_support.h"
#include "wave_file.h"

#include <lua.hpp>

#include <chrono>
#include <cmath>
#include <iterator>
#include <cstdio>
#include <csignal>
#include <fcntl.h>
#include <fstream>
#include <sstream>
#include <spawn.h>
#include <string_view>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#include "root/AppRunState.h"
#include "core/Logger.h"
#include "core/Localizable.h"
#include "core/LuaModule.h"
#include "core/PersistentDataMgr.h"
#include "core/RadavConst.h"
#include "root/RadavClientBoot.h"
#include "core/YarrowhallFSMStateMachine.h"
#include "lua/State.h"
#include "engine/Audio.h"
#include "engine/GameObject.h"
#include "player/Player.h"
#include "player/Road.h"

// Checks the player at three levels: direct calls to its option, folder, sound and clock
// functions; the trip, the echoes and the notice inside a test engine; and, where RADAV_PLAYER_EXE
// is defined, the built program as a child process. The player's functions report trouble as a
// returned text, empty on success, so the tables compare whole messages. Printed lines go to
// temporary files and are read back, while child processes are judged by exit code and by output
// with stderr merged in. The engine is one per process, so a test that needs it uses the
// RootEngineTest fixture or starts and shuts it down itself.
extern char** environ;

namespace {

using namespace roottest;

// ---- command line ----

struct ParseCase {
    // The flags without the program name; the loop puts that in front, since ParseOptions takes
    // its arguments in the form main gets them.
    std::vector<const char*> args;
    const char* error;  // "" when the line is good
};

// Each row is one command line with its exact message, so a reworded error must be changed here
// too. Help must stay false in the rows that fail as well: a wrong line is reported as an error
// and does not turn into a request for help.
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
        {{"--version-url", "http://127.0.0.1:8080/version/upgrade/client_update_config"}, ""},
        {{"--version-url", "ftp://127.0.0.1/v"}, "--version-url needs http or https, not 'ftp'"},
        {{"--version-url"}, "--version-url needs a value"},
    };
    for (const auto& c : cases) {
        std::vector<const char*> argv = {"radav-player"};
        argv.insert(argv.end(), c.args.begin(), c.args.end());
        // Fresh options for each row, so a value parsed from one line cannot make the next one
        // pass. Rows such as a lone --pause-at depend on the other half being unset.
        player::Options options;
        bool help = false;
        const std::string error = player::ParseOptions(static_cast<int>(argv.size()), argv.data(), options, help);
        EXPECT_EQ(error, c.error) << ::testing::PrintToString(c.args);
        EXPECT_FALSE(help);
    }
    player::Options options;
    bool help = false;
    // The table checks only messages; this line checks that the values arrive in the options. It
    // has twelve entries counting the program name, and the count is passed by hand below, so
    // adding a flag here means changing the 12.
    const char* full[] = {"radav-player", "--frames", "5", "--pause-at", "2", "--resume-at", "4", "--manual-clock",
                          "--until-run", "--bare", "--data", "d"};
    ASSERT_EQ(player::ParseOptions(12, full, options, help), "");
    EXPECT_EQ(options.frames, 5);
    EXPECT_EQ(options.pauseAt, 2);
    EXPECT_EQ(options.resumeAt, 4);
    EXPECT_TRUE(options.manualClock && options.untilRun && options.bare);
    // Folder flags are kept in a map under the flag's name without its dashes. With at(), a
    // missing entry throws and fails the test instead of quietly adding an empty one.
    EXPECT_EQ(options.folders.at("data"), "d");
    // Help wins over what follows it: --fast alone is an unknown option, yet after -h the result
    // is no error and help set to true.
    const char* asksHelp[] = {"radav-player", "-h", "--fast"};
    EXPECT_EQ(player::ParseOptions(3, asksHelp, options, help), "");
    EXPECT_TRUE(help);
}

TEST(PlayerOptionsTest, VersionAddressesSplitAsTheAppKeepsThem) {
    struct Case {
        const char* url;
        const char* error;  // "" when good
        const char* scheme;
        const char* host;
        const char* path;
    };
    const Case cases[] = {
        {"http://127.0.0.1:8080/version/upgrade/client_update_config", "", "http", "127.0.0.1:8080",
         "version/upgrade/client_update_config"},
        {"https://api.example.test/v/", "", "https", "api.example.test", "v"},
        {"http://[::1]:9000", "", "http", "[::1]:9000", ""},
        {"127.0.0.1:8080/v", "--version-url needs an address such as http://HOST:PORT/PATH, not '127.0.0.1:8080/v'", "", "", ""},
        {"file:///etc/passwd", "--version-url needs http or https, not 'file'", "", "", ""},
        {"http:///v", "--version-url needs a host: 'http:///v'", "", "", ""},
        {"http://user@host/v", "--version-url needs a host: 'http://user@host/v'", "", "", ""},
        {"http://h/v?channel=1", "--version-url takes no query or fragment (the app adds its own query): 'http://h/v?channel=1'", "", "", ""},
        {"http://h/a b", "--version-url has a blank or control character: 'http://h/a b'", "", "", ""},
    };
    for (const auto& c : cases) {
        player::VersionAddress address;
        EXPECT_EQ(player::ParseVersionUrl(c.url, address), c.error) << c.url;
        // A refused address has no parts to compare; the empty strings in those rows only fill the
        // struct.
        if (*c.error != '\0') continue;
        EXPECT_EQ(address.scheme, c.scheme) << c.url;
        EXPECT_EQ(address.host, c.host) << c.url;
        EXPECT_EQ(address.path, c.path) << c.url;
    }
}

// The working folder, the default base and the assets folder are passed in, so the results depend
// neither on where the test runs nor on folders that exist: the paths used here are made up.
TEST(PlayerOptionsTest, EveryFolderIsAbsoluteBeforeTheEngineStarts) {
    const std::filesystem::path cwd = "/work/here";
    const std::filesystem::path base = "/build/run";
    const std::filesystem::path assets = "/src/assets";
    player::Options options;
    // No flags: the writable folders under the default base, the content from assets/.
    player::Folders f = player::ResolveFolders(options, base, assets, cwd);
    EXPECT_EQ(f.persistent, "/build/run/persistent");
    EXPECT_EQ(f.temporary, "/build/run/temporary");
    EXPECT_EQ(f.streaming, "/src/assets/StreamingAssets");
    EXPECT_EQ(f.data, "/build/run/data");
    EXPECT_EQ(f.resources, "/src/assets/Resources");
    // A relative root and relative folder flags are taken against the working folder.
    options.root = "demo/run";
    options.folders["streaming"] = "assets/StreamingAssets";
    // Dots are resolved as well: taken against /work/here, "../shared/./Resources" becomes
    // /work/shared/Resources. The absolute data folder below passes through unchanged, even though
    // a root is set.
    options.folders["resources"] = "../shared/./Resources";
    options.folders["data"] = "/abs/data";
    f = player::ResolveFolders(options, base, assets, cwd);
    EXPECT_EQ(f.persistent, "/work/here/demo/run/persistent");
    EXPECT_EQ(f.temporary, "/work/here/demo/run/temporary");
    EXPECT_EQ(f.streaming, "/work/here/assets/StreamingAssets");
    EXPECT_EQ(f.resources, "/work/shared/Resources");
    EXPECT_EQ(f.data, "/abs/data");
    // --root moves the writable folders only: the content still comes from assets/.
    player::Options rooted;
    rooted.root = "mine";
    f = player::ResolveFolders(rooted, base, assets, cwd);
    EXPECT_EQ(f.persistent, "/work/here/mine/persistent");
    EXPECT_EQ(f.streaming, "/src/assets/StreamingAssets");
    EXPECT_EQ(f.resources, "/src/assets/Resources");
}

TEST(PlayerOptionsTest, AMissingOrEmptyContentFolderIsNamedWithTheFlagThatSetsIt) {
    // The process id keeps two test runs on one machine from sharing, and deleting, each other's
    // folder.
    const std::filesystem::path root = ::testing::TempDir() + "radav_player_content_" + std::to_string(::getpid());
    std::filesystem::create_directories(root / "full");
    // One file is enough for a folder to count as filled; without it the good row would be
    // reported as empty.
    std::ofstream(root / "full" / "file") << "x";
    std::filesystem::create_directories(root / "empty");
    std::ofstream(root / "plain") << "x";
    const std::string full = (root / "full").string();
    // Each failing row has only one wrong folder, so the expected message does not depend on which
    // folder is checked first. The three kinds of failure are a missing folder, an empty one and a
    // plain file where a folder is needed.
    struct Case {
        std::string streaming;
        std::string resources;
        std::string error;
    } cases[] = {
        {full, full, ""},
        {(root / "none").string(), full,
         "the streaming-assets folder " + (root / "none").string() + " is missing: set --streaming DIR to the package's content (radav-player --help)"},
        {full, (root / "empty").string(),
         "the resources folder " + (root / "empty").string() + " is empty: set --resources DIR to the package's content (radav-player --help)"},
        {(root / "plain").string(), full,
         "the streaming-assets folder " + (root / "plain").string() + " is not a folder: set --streaming DIR to the package's content (radav-player --help)"},
    };
    for (const auto& c : cases) {
        // Only the two content folders are filled in. The good row passes with the persistent,
        // temporary and data paths left empty, so the check must not start to demand those without
        // a change here.
        player::Folders f;
        f.streaming = c.streaming;
        f.resources = c.resources;
        EXPECT_EQ(player::CheckContentFolders(f), c.error) << c.streaming << " " << c.resources;
    }
    std::filesystem::remove_all(root);
}

// --microphone: one device named after the file at the file's rate; a capture hears the file
// from its own start, at the capture's rate, then silence. --speaker writes the mix as a file.
TEST(PlayerSoundTest, TheMicrophonePlaysTheFileAndTheSpeakerWritesTheMix) {
    const std::filesystem::path folder = ::testing::TempDir() + "radav_player_sound_" + std::to_string(::getpid());
    std::filesystem::create_directories(folder);
    std::vector<std::int16_t> samples;
    // 800 samples at 8000 Hz are 0.1 s of sound: a ramp from -15000 to 14700 in steps of 300,
    // repeated eight times, which stays inside 16 bits. Neighbouring samples differ by about 0.009
    // once scaled to floats, far above the 1e-4 tolerance used below, so a capture shifted by one
    // sample is noticed.
    for (int i = 0; i < 800; ++i) samples.push_back(static_cast<std::int16_t>((i % 100) * 300 - 15000));
    std::ofstream(folder / "voice.wav", std::ios::binary) << WaveFile(samples, 8000);
    // Carries the RIFF and WAVE markers but no chunks after them, so a reader that looks at the
    // markers alone would wrongly accept it.
    std::ofstream(folder / "broken.wav", std::ios::binary) << "RIFF....WAVE";

    auto clock = std::make_shared<engine::ManualClock>();
    engine::EngineConfig config;
    config.clock = clock;
    // This test has no engine fixture, so it starts the engine here, on a clock it moves by hand,
    // and has to shut it down at the end.
    engine::Engine::Start(config);
    engine::Debug::SetConsoleOutput(false);
    // Both failures come before the good file on purpose: the device list must still be empty
    // after them, which could not be seen once voice.wav is in place.
    EXPECT_NE(player::UseMicrophoneFile((folder / "none.wav").string()), "");
    EXPECT_NE(player::UseMicrophoneFile((folder / "broken.wav").string()).find("--microphone: "), std::string::npos);
    EXPECT_TRUE(engine::Microphone::devices().empty()) << "a file that cannot be read gives no device";
    ASSERT_EQ(player::UseMicrophoneFile((folder / "voice.wav").string()), "");
    ASSERT_EQ(engine::Microphone::devices(), std::vector<std::string>{"voice.wav"});
    int low = 0, high = 0;
    engine::Microphone::GetDeviceCaps("", low, high);
    EXPECT_EQ(low, 8000);
    EXPECT_EQ(high, 8000);
    // The first rate equals the file's, the second is twice as high, so the capture has to stretch
    // the file. Each pass ends its capture, so the next one starts anew.
    for (const int rate : {8000, 16000}) {
        SCOPED_TRACE(rate);
        auto clip = engine::Microphone::Start("", false, 1, rate);
        ASSERT_TRUE(clip);
        // Twenty steps of 0.05 s make the one second asked for, so the clip is full and the
        // position equals the rate, 16000 in the second pass.
        for (int i = 0; i < 20; ++i) {
            clock->Advance(0.05);
            engine::Engine::Get().Step(0.05f);
        }
        EXPECT_EQ(engine::Microphone::GetPosition(""), rate);
        // How many captured samples one file sample covers: 1 at 8000 Hz, 2 at 16000 Hz. At 16000
        // Hz, index 1599 still maps to the file's last sample, 799, and from index 1600 on silence
        // is expected.
        const int step = rate / 8000;
        for (int i = 0; i < rate; ++i) {
            const float expected = i / step < 800 ? static_cast<float>(samples[static_cast<std::size_t>(i / step)]) / 32768.0f : 0.0f;
            ASSERT_NEAR(clip->data()[static_cast<std::size_t>(i)], expected, 1e-4f) << i;
        }
        engine::Microphone::End("");
    }

    // The speaker's file: what a source played, as the engine mixed it.
    ASSERT_TRUE(engine::Speaker::Open(player::kSpeakerFrequency));
    auto object = engine::GameObject::Create("Sound");
    auto source = object->AddComponent<engine::AudioSource>();
    // A constant level makes the tone easy to find in the mix: 800 samples of 0.25 at 8000 Hz, or
    // 0.1 s. The ten steps below cover 0.5 s, so the tone ends well before the file is written.
    source->set_clip(std::make_shared<engine::AudioClip>("tone", 1, 8000, std::vector<float>(800, 0.25f)));
    source->Play();
    for (int i = 0; i < 10; ++i) {
        clock->Advance(0.05);
        engine::Engine::Get().Step(0.05f);
    }
    const std::string out = (folder / "out.wav").string();
    ASSERT_EQ(player::WriteSpeakerFile(out), "");
    std::ifstream in(out, std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // The written file is read back through the engine's own decoder, so the check covers a file
    // that can be loaded and not just the samples in memory.
    const auto written = engine::AudioClip::DecodeWav(bytes, "out", out);
    EXPECT_EQ(written->frequency(), player::kSpeakerFrequency);
    int loud = 0;
    // Counts the samples at the tone's level. The count must match exactly: 800 samples held six
    // times are 4800, a tenth of a second at the speaker's rate, so a tone cut short or played
    // twice fails.
    for (float v : written->data()) loud += std::fabs(v - 0.25f) < 1e-3f ? 1 : 0;
    EXPECT_EQ(loud, player::kSpeakerFrequency / 10) << "0.1 s of the tone, each sample held six times";
    EXPECT_NE(player::WriteSpeakerFile((folder / "no" / "such" / "out.wav").string()), "");
    // The test drops its own references to the object and its source before the engine goes down,
    // so neither outlives the engine.
    object.reset();
    source.reset();
    engine::Engine::Shutdown();
    std::filesystem::remove_all(folder);
}

// An empty value and a missing one get different messages: --microphone followed by "" needs a
// file, while --speaker at the end of the line needs a value.
TEST(PlayerOptionsTest, LogLevelsAndSoundFilesAreReadAndWrongOnesRefused) {
    struct Case {
        std::vector<const char*> args;
        std::string error;
    } cases[] = {
        {{"--log-level", "warning", "--microphone", "in.wav", "--speaker", "out.wav"}, ""},
        {{"--log-level", "loud"}, "--log-level needs error, warning or log, not 'loud'"},
        {{"--microphone", ""}, "--microphone needs a file"},
        {{"--speaker"}, "--speaker needs a value"},
    };
    for (const auto& c : cases) {
        std::vector<const char*> argv = {"radav-player"};
        argv.insert(argv.end(), c.args.begin(), c.args.end());
        player::Options options;
        bool help = false;
        EXPECT_EQ(player::ParseOptions(static_cast<int>(argv.size()), argv.data(), options, help), c.error);
        // Only the first row gets past this point, which is why the expected values below are
        // written out and not kept in the table. A second good row with other values would need
        // its own fields.
        if (!c.error.empty()) continue;
        EXPECT_EQ(options.logLevel, engine::LogType::Warning);
        EXPECT_EQ(options.microphone, "in.wav");
        EXPECT_EQ(options.speaker, "out.wav");
    }
    player::Options none;
    EXPECT_FALSE(none.logLevel.has_value()) << "the app's own filter stays unless asked";
}

// ---- the player's manual clock ----

TEST(PlayerClockTest, TimeMovesOnlyAsTheRunLoopAsksAndTheWallClockMovesWithIt) {
    // A fixed start, 50 years of 365 days after the clock's epoch, so the expected wall time does
    // not depend on when the test runs.
    const auto wall = std::chrono::system_clock::time_point{} + std::chrono::hours(24 * 365 * 50);
    player::PacedClock clock(std::chrono::microseconds(0), wall);
    EXPECT_EQ(clock.Seconds(), 0.0);
    // SleepUntil takes a moment on the clock's own scale, not a length of time. After 0.5 and then
    // 0.25 the clock still reads 0.5, and the wall clock has moved by 500 ms, not 750.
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
    // Frames and background calls share one list in the order they arrive, so a single comparison
    // proves both what was called and when it came between the frames.
    std::vector<std::string> seen;

protected:
    void Update() override { seen.push_back("frame " + std::to_string(engine::Time::frameCount())); }
    void OnApplicationPause(bool paused) override { seen.push_back(Note(paused ? "pause" : "resume")); }
    void OnApplicationFocus(bool focused) override { seen.push_back(Note(focused ? "focus" : "focus lost")); }

private:
    // Four fixed decimals turn the moment into a text that can be compared exactly; added-up
    // intervals of 0.05 s need not be exact as doubles.
    static std::string Note(const char* what) {
        char at[32];
        std::snprintf(at, sizeof at, "%.4f", engine::Time::realtimeSinceStartup());
        return std::string(what) + " at " + at;
    }
};

// Adds nothing to the fixture; it only groups these tests under a name of their own.
class PlayerTripTest : public RootEngineTest {};

TEST_F(PlayerTripTest, TheAppLeavesAfterItsFrameAndComesBackAfterItsIntervalsAsAPhoneReportsIt) {
    engine::Application::SetTargetFrameRate(20);  // intervals of 0.05 s
    auto object = engine::GameObject::Create("Probe");
    auto probe = object->AddComponent<Probe>();
    std::FILE* report = std::tmpfile();
    ASSERT_NE(report, nullptr);
    // Pause at 2 and resume at 5 mean 5 - 2 = 3 intervals away, not a return when frame 5 is
    // reached. The clock goes from 0.05 s to 0.05 + 3 * 0.05 = 0.20 s while no frame runs.
    player::PauseSchedule trip(engine::Engine::Get(), 2, 5, report);
    // Four frames are enough although the resume value is 5: the intervals away do not count as
    // frames, so frames 3 and 4 run after the return.
    engine::Engine::Get().Run(4);
    EXPECT_TRUE(trip.pausedOnce());
    EXPECT_TRUE(trip.resumed());
    // Frame 2 runs at 0.05 s; three intervals away; the frames go on with frame 3.
    EXPECT_EQ(probe->seen, (std::vector<std::string>{"frame 1", "frame 2", "focus lost at 0.0500", "pause at 0.0500",
                                                     "resume at 0.2000", "focus at 0.2000", "frame 3", "frame 4"}));
    // The report was written through this same handle, so it has to go back to the start before it
    // can be read.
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
    // Enough frames for the module and its Lua state to exist, which the checks below insist on,
    // while the script handler can still be put in place before the run begins.
    for (int i = 0; i < 10; ++i) Step(1.0f / 16.0f);  // the Lua module exists (not yet initialised)
    auto lua = RadavClient::Instance()->FindModule<LuaModule>("LuaModule");
    ASSERT_TRUE(lua && lua->lua());
    // The handler stores each call as a row of three, with the text turned into a number so the
    // C++ side can read all fields alike. Tables that already exist are kept; only OnSocket is
    // replaced.
    lua->lua()->DoString(R"(
LuaAPI = LuaAPI or {}
LuaAPI.Tcp = LuaAPI.Tcp or {}
heard = {}
function LuaAPI.Tcp.OnSocket(code, value, text) heard[#heard + 1] = { code, value, tonumber(text) } end
)",
                         "socket");
    // What the scripts heard, read at the end of every frame (the run ends by destroying the app).
    std::vector<std::vector<double>> heard;
    // The callback holds references to locals of this test, so it must be removed before they go
    // out of scope, as happens after the run.
    const int reader = engine::Engine::Get().AddFrameCallback(engine::FramePhase::FrameEnd, [&] {
        auto module = RadavClient::Instance() ? RadavClient::Instance()->FindModule<LuaModule>("LuaModule") : nullptr;
        // Leaves before the copy is cleared. When the app has been destroyed, the rows read at the
        // last good frame therefore remain for the checks.
        if (!module || !module->lua()) return;
        lua_State* L = module->lua()->L();
        // The whole table is read again in each frame, so the old copy has to go first or every
        // call would appear many times.
        heard.clear();
        lua_getglobal(L, "heard");
        // Whatever is pushed here is popped again: a field, then its row, and at the end the
        // global itself. If the global is no table the loop does not run, and the last pop still
        // balances the stack. A missed pop would make the stack grow by one entry or more a frame.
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
        // Leaves after frame 15 and stays away 24 - 15 = 9 intervals, or 0.3 s at 30 frames a
        // second. The twelve frames of the run are 11 to 22; the time away is not counted among
        // them.
        player::PauseSchedule trip(engine::Engine::Get(), 15, 24);
        engine::Engine::Get().Run(12);
        ASSERT_TRUE(trip.resumed());
    }
    engine::Engine::Get().RemoveFrameCallback(reader);
    ASSERT_EQ(heard.size(), 2u) << "one pause, one resume";
    // The third field has two meanings: with 60004 it is the clock's time at the pause, with 60003
    // the length of the time away. The second field is 0 in both.
    EXPECT_EQ(heard[0][0], 60004);
    EXPECT_EQ(heard[0][1], 0);
    EXPECT_NEAR(heard[0][2], pausedAt, 1e-4) << "the moment of the pause";
    EXPECT_EQ(heard[1][0], 60003);
    EXPECT_EQ(heard[1][1], 0);
    EXPECT_NEAR(heard[1][2], 9.0 / 30.0, 1e-4) << "nine frame intervals away";
    // The native side must hear each change once as well, not only the scripts.
    EXPECT_EQ(CountOf("FBToolKit.OnApplicationPause:True"), 1);
    EXPECT_EQ(CountOf("FBToolKit.OnApplicationPause:False"), 1);
}

// ---- what the player prints, and the run state being ready ----

TEST_F(PlayerTripTest, StateChangesAreEchoedOneLineEachWhateverTheEngineFilterKeeps) {
    // Only errors pass the engine's filter now, yet the state lines are expected below, so the
    // echo must not depend on what the filter lets through.
    engine::Debug::SetFilterLogType(engine::LogType::Error);  // outside debug mode
    std::FILE* out = std::tmpfile();
    ASSERT_NE(out, nullptr);
    const int echo = player::EchoStateChanges(out);
    CreateRootObject();
    StepFor(1.0f);
    RadavClient* root = RadavClient::Instance();
    ASSERT_NE(root, nullptr);
    EXPECT_FALSE(player::RunStateReady());
    // Clears out the modules the app has loaded and leaves a single fake one, so the state changes
    // below run without the real ones.
    root->RemoveAllModules();
    root->AddModule(std::make_shared<FakeModule>("NativeModule"));
    // A warning that is no state change; it must not appear among the echoed lines.
    Logger::Warning("another warning");
    ASSERT_TRUE(root->ChangeState(1));
    EXPECT_FALSE(player::RunStateReady());
    ASSERT_TRUE(root->ChangeState(2));
    EXPECT_TRUE(player::RunStateReady());
    player::StopStateEcho(echo);
    // Worded like a state change on purpose: were the echo still attached, this line would show up
    // as a third one.
    Logger::Warning("FSMState change after the echo stopped");
    std::rewind(out);
    char line[256];
    std::vector<std::string> lines;
    while (std::fgets(line, sizeof line, out) != nullptr) lines.emplace_back(line);
    std::fclose(out);
    EXPECT_EQ(lines, (std::vector<std::string>{"radav-player: FSMState change AppStartup --> AppUpdate\n",
                                               "radav-player: FSMState change AppUpdate --> AppRun\n"}));
}

// ---- the loading view's progress, and the wait on the failure prompt ----

std::vector<std::string> Lines(std::FILE* out) {
    // Reads from the start and stops only at the end of the file. That leaves the position where
    // the next write belongs, so the function can be called again and again while something still
    // prints to the same file. A line longer than the buffer would come back as several entries.
    std::rewind(out);
    char line[1024];
    std::vector<std::string> lines;
    while (std::fgets(line, sizeof line, out) != nullptr) lines.emplace_back(line);
    return lines;
}

TEST_F(PlayerTripTest, ProgressIsPrintedAsTheViewShowsItAtMostOnceAnInterval) {
    std::FILE* out = std::tmpfile();
    ASSERT_NE(out, nullptr);
    // The echo gets its time from this variable, so the test sets each moment exactly and never
    // has to sleep.
    double now = 0.0;
    {
        player::ProgressEcho echo(out, 0.25, [&] { return now; });
        // Through the root object's loading-progress delegate, as the update calls it.
        RadavClient::UpdateProgress("Checking version (4/11)", -1.0f);
        // Only 0.1 s after the first line, less than the interval of 0.25 s, so the two texts that
        // follow are held back and the Flush at this moment prints nothing.
        now = 0.1;
        RadavClient::UpdateProgress("Checking version (6/11)", -1.0f);  // too soon: waits
        RadavClient::UpdateProgress("Checking version (7/11)", -1.0f);  // replaces the waiting one
        echo.Flush();
        now = 0.3;
        echo.Flush();  // the interval has passed: the newest waiting text
        // The last line came at 0.3, so this one is due at once. A progress of 0.25 is printed as
        // 25%, whereas the -1 used above printed no percentage at all.
        now = 0.6;
        RadavClient::UpdateProgress("Updating", 0.25f, true, "100.00MB/400.00MB", "5.2MB/s");
        // Held back at 0.7, because the last line came at 0.6. The same text at 0.9 is printed,
        // and with an empty speed the brackets are left out.
        now = 0.7;
        RadavClient::UpdateProgress("Updating", 0.5f, true, "200.00MB/400.00MB", "");
        now = 0.9;
        RadavClient::UpdateProgress("Updating", 0.5f, true, "200.00MB/400.00MB", "");  // waited, printed
        // Enough time has passed, but the text equals the last printed line, so neither the call
        // nor the Flush prints it again.
        now = 1.2;
        RadavClient::UpdateProgress("Updating", 0.5f, true, "200.00MB/400.00MB", "");  // the same line again
        echo.Flush();
        now = 1.5;
        RadavClient::UpdateProgress("Loading", 1.0f);
    }
    // The echo has been destroyed by now, so the delegate must no longer reach it; this text is
    // missing from the expected lines.
    RadavClient::UpdateProgress("after the echo", -1.0f);
    EXPECT_EQ(Lines(out), (std::vector<std::string>{"radav-player: loading: Checking version (4/11)\n",
                                                    "radav-player: loading: Checking version (7/11)\n",
                                                    "radav-player: loading: Updating: 100.00MB/400.00MB（5.2MB/s）, 25%\n",
                                                    "radav-player: loading: Updating: 200.00MB/400.00MB, 50%\n",
                                                    "radav-player: loading: Loading, 100%\n"}));
    std::fclose(out);
}

// The app with its version address stored by the player, against a port where nothing listens:
// the requests go to that address and are counted down, and once the update gives up and shows
// its failure prompt the player says once what it waits for and how to point it at a server.
TEST_F(PlayerTripTest, AStoredVersionAddressIsUsedAndAFailedOneEndsInOneNotice) {
    std::filesystem::create_directories(resources_ / "UI" / "Reservation" / "Prefab");
    std::filesystem::copy_file(std::filesystem::path(RADAV_SOURCE_DIR) / "assets/Resources/UI/Reservation/Prefab/LocalTipsPanel.prefab.json",
                               resources_ / "UI" / "Reservation" / "Prefab" / "LocalTipsPanel.prefab.json",
                               std::filesystem::copy_options::overwrite_existing);
    player::VersionAddress address;
    ASSERT_EQ(player::ParseVersionUrl("http://127.0.0.1:1/custom/info", address), "");
    // Stored before the root object exists, so that the app's first request already goes to this
    // address and is counted.
    player::StoreVersionAddress(address);
    std::FILE* out = std::tmpfile();
    ASSERT_NE(out, nullptr);
    {
        player::WaitNotice notice(out);
        CreateRootObject();
        // The requests go over a real socket, so each round also gives the network 2 ms of real
        // time. The loop ends with the first printed line and gives up after 2000 rounds, which is
        // at least 4 s.
        for (int i = 0; i < 2000 && Lines(out).empty(); ++i) {
            Step();
            notice.Check();
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        // Further frames after the notice, with the prompt left unanswered: a notice that repeated
        // itself would push the count above two lines.
        for (int i = 0; i < 20; ++i) {
            Step();
            notice.Check();
        }
    }
    const auto lines = Lines(out);
    std::fclose(out);
    ASSERT_EQ(lines.size(), 2u) << ::testing::PrintToString(lines);
    // Looking only at position 0 makes this a test for the beginning of the line. It stops at the
    // opening bracket, so the text of the network error is free to differ.
    EXPECT_EQ(lines[0].rfind("radav-player: the version information could not be fetched from "
                             "http://127.0.0.1:1/custom/info?channel=2011 (",
                             0),
              0u)
        << lines[0];
    EXPECT_NE(lines[0].find("the update waits for an answer to the prompt \"" + Localizable::NetWorkError() + "\""),
              std::string::npos)
        << lines[0];
    EXPECT_NE(lines[1].find("--version-url http://HOST:PORT/PATH"), std::string::npos) << lines[1];
    // The root object's request and the three retries, each counting the stored address down.
    EXPECT_EQ(PersistentDataMgr::GetInt(RadavConst::NewUpdateURLValidCount()), player::kVersionUrlRequests - 4);
    // The failures do not erase the stored address; only its counter goes down.
    EXPECT_EQ(PersistentDataMgr::GetString(RadavConst::NewUpdateURLHostKey()), "127.0.0.1:1");
}

#ifdef RADAV_PLAYER_EXE
// The player itself, bare (no root object, so nothing leaves this machine): the trip and the
// figures are printed and it ends by its frame limit.
TEST(PlayerProcessTest, ABarePlayerTakesItsTripAndPrintsItsFigures) {
    const std::string folder = ::testing::TempDir() + "radav_player_" + std::to_string(::getpid());
    // The pipe carries standard output only, so stderr is merged in to have error texts in the
    // same string.
    const std::string command = std::string(RADAV_PLAYER_EXE) + " --bare --manual-clock --frames 6 --pause-at 2 --resume-at 5 --root " +
                                folder + " 2>&1";
    std::FILE* pipe = ::popen(command.c_str(), "r");
    ASSERT_NE(pipe, nullptr);
    std::string output;
    char buffer[512];
    while (std::fgets(buffer, sizeof buffer, pipe) != nullptr) output += buffer;
    const int status = ::pclose(pipe);
    std::filesystem::remove_all(folder);
    // The exit code means something only if the process ended normally, so that is checked first,
    // with the output shown if it did not.
    ASSERT_TRUE(WIFEXITED(status)) << output;
    EXPECT_EQ(WEXITSTATUS(status), 0) << output;
    EXPECT_NE(output.find("radav-player: to the background after frame 2 "), std::string::npos) << output;
    EXPECT_NE(output.find("radav-player: back after 3 frame intervals "), std::string::npos) << output;
    EXPECT_NE(output.find("radav-player: ran 6 frames"), std::string::npos) << output;
    EXPECT_NE(output.find("  cpu "), std::string::npos) << output;
    EXPECT_NE(output.find("  ended by the frame limit"), std::string::npos) << output;
}

struct PlayerRun {
    // Stays -1 when no pipe could be opened, and is set to it when no normal exit was seen. Real
    // exit codes are never negative, so it cannot be mistaken for one.
    int code = -1;
    std::string output;
};

PlayerRun RunPlayer(const std::string& arguments, const std::string& folder = ".") {
    // The shell changes the folder, so the test's own working folder stays as it is. If that
    // fails, the player is not started and the shell's error code comes back. The arguments are
    // not quoted, so the shell splits them into words.
    const std::string command = "cd '" + folder + "' && " + std::string(RADAV_PLAYER_EXE) + " " + arguments + " 2>&1";
    PlayerRun run;
    std::FILE* pipe = ::popen(command.c_str(), "r");
    if (pipe == nullptr) return run;
    char buffer[512];
    while (std::fgets(buffer, sizeof buffer, pipe) != nullptr) run.output += buffer;
    const int status = ::pclose(pipe);
    run.code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return run;
}

// Folders given relative are shown, and used, absolute: taken against the working folder.
TEST(PlayerProcessTest, RelativeFoldersAreTakenAgainstTheWorkingFolder) {
    // The temporary folder may be reached through a link, while a process sees its working folder
    // with links resolved; the expected paths have to be resolved the same way. The weak form is
    // needed because the folder does not exist yet.
    const std::filesystem::path folder =
        std::filesystem::weakly_canonical(::testing::TempDir() + "radav_player_rel_" + std::to_string(::getpid()));
    std::filesystem::create_directories(folder);
    // The folder s is never created: "s/../content" has to become content by its text alone, and
    // "./d" has to lose its dot.
    const PlayerRun run = RunPlayer("--bare --manual-clock --frames 1 --root r --streaming s/../content --data ./d", folder.string());
    // Removed before the first check: the output is already in memory, and a failed ASSERT would
    // leave the test without cleaning up.
    std::filesystem::remove_all(folder);
    ASSERT_EQ(run.code, 0) << run.output;
    for (const std::string& line : {"  persistent-data " + (folder / "r/persistent").string(),
                                   "  temporary-cache " + (folder / "r/temporary").string(),
                                   "  streaming-assets " + (folder / "content").string(),
                                   "  data " + (folder / "d").string(),
                                   "  resources " + std::string(RADAV_SOURCE_DIR) + "/assets/Resources"}) {
        // The line end belongs to the search, so the path must stop there; without it, a longer
        // path that merely begins the same way would pass.
        EXPECT_NE(run.output.find(line + "\n"), std::string::npos) << line << "\n" << run.output;
    }
}

// A start whose content folder is missing or empty stops before the engine starts, naming the
// folder and its flag; with the README's own command line (no content flags) the content comes
// from assets/ and the start is whole: the only errors are those of the version server that does
// not answer.
TEST(PlayerProcessTest, ContentFoldersAreCheckedAtStartAndTheReadmeCommandStartsWhole) {
    const std::filesystem::path folder =
        std::filesystem::weakly_canonical(::testing::TempDir() + "radav_player_content_" + std::to_string(::getpid()));
    std::filesystem::create_directories(folder / "empty");
    // Only the streaming folder is wrong here. The resources folder is not given, so it comes from
    // assets/, and the message can name just one folder.
    const PlayerRun empty = RunPlayer("--manual-clock --frames 5 --root run --streaming empty", folder.string());
    EXPECT_EQ(empty.code, 2) << empty.output;
    EXPECT_NE(empty.output.find("radav-player: the streaming-assets folder " + (folder / "empty").string() +
                                " is empty: set --streaming DIR"),
              std::string::npos)
        << empty.output;
    EXPECT_EQ(empty.output.find("platform Android"), std::string::npos) << "the engine must not start: " << empty.output;
    const PlayerRun missing = RunPlayer("--manual-clock --frames 5 --root run --resources nowhere", folder.string());
    EXPECT_EQ(missing.code, 2) << missing.output;
    EXPECT_NE(missing.output.find("radav-player: the resources folder " + (folder / "nowhere").string() +
                                  " is missing: set --resources DIR"),
              std::string::npos)
        << missing.output;
    // A bare player reads no content: nothing to check.
    EXPECT_EQ(RunPlayer("--bare --frames 2 --root run --streaming empty", folder.string()).code, 0);

    // Nothing is expected to answer at this address, so the start has to get through a failed
    // version request and still end by its frame limit with code 0.
    const PlayerRun readme = RunPlayer(
        "--root run --manual-clock --frames 3000 --version-url http://127.0.0.1:1/version/upgrade/client_update_config",
        folder.string());
    std::filesystem::remove_all(folder);
    EXPECT_EQ(readme.code, 0) << readme.output;
    EXPECT_NE(readme.output.find("radav-player: the version information could not be fetched"), std::string::npos)
        << readme.output;
    std::istringstream lines(readme.output);
    for (std::string line; std::getline(lines, line);) {
        // Only lines that begin with an error mark are judged; the rest of the output may say
        // anything. Each marked line must be about the failed version request.
        if (line.rfind("[Error]", 0) != 0 && line.rfind("[Exception]", 0) != 0) continue;
        EXPECT_NE(line.find("RequestVersionInfo failed."), std::string::npos) << "an error of a whole start: " << line;
    }
}

TEST(PlayerProcessTest, HelpListsEveryFlagWithItsDefaultAndAWrongFlagExitsTwo) {
    const PlayerRun help = RunPlayer("--help");
    EXPECT_EQ(help.code, 0);
    for (const char* flag : {"--root DIR", "--persistent DIR", "--temporary DIR", "--streaming DIR", "--data DIR",
                             "--resources DIR", "--version-url URL", "--platform NAME", "--frames N", "--pause-at N",
                             "--resume-at M", "--manual-clock", "--until-run", "--bare", "--microphone FILE",
                             "--speaker FILE", "--log-level LEVEL", "-h, --help"}) {
        // The two blanks in front and the one behind tie the match to the flag's own entry in the
        // list, so a flag merely mentioned in another flag's description is not taken for it.
        const std::size_t at = help.output.find(std::string("  ") + flag + " ");
        // Has to stop the test: without a match, substr below would be given a position past the
        // end and throw.
        ASSERT_NE(at, std::string::npos) << flag << "\n" << help.output;
        const std::string line = help.output.substr(at, help.output.find('\n', at) - at);
        // Help is the one flag without a default. The view makes this a comparison of the text,
        // not of two pointers.
        if (std::string_view(flag) != "-h, --help") {
            EXPECT_NE(line.find("(default: "), std::string::npos) << line;
        }
    }
    const PlayerRun wrong = RunPlayer("--fast");
    EXPECT_EQ(wrong.code, 2);
    EXPECT_NE(wrong.output.find("radav-player: unknown option '--fast'"), std::string::npos) << wrong.output;
}

// One player per data folder: a second player on a folder that a running one holds stops at
// once, naming the folder and the holder; once the holder is gone (even killed) the folder is
// free again.
TEST(PlayerProcessTest, ASecondPlayerOnTheSameDataFolderStopsAtOnceNamingTheHolder) {
    const std::string folder = ::testing::TempDir() + "radav_player_lock_" + std::to_string(::getpid());
    const std::string persistent = folder + "/persistent";
    // There is no manual clock here, so the frames keep to real time and the holder goes on
    // running while the other players are tried.
    std::vector<std::string> args = {RADAV_PLAYER_EXE, "--bare", "--frames", "100000", "--root", folder};
    std::vector<char*> argv;
    // These pointers lead into the strings of args, so args must stay alive and unchanged until
    // the process has been started. The list ends with a null pointer, as posix_spawn requires.
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    pid_t holder = -1;
    // RunPlayer will not do here: it waits for the player to end and gives no process id, and both
    // the lock check and the kill need that id.
    ASSERT_EQ(::posix_spawn(&holder, argv[0], &actions, nullptr, argv.data(), environ), 0);
    posix_spawn_file_actions_destroy(&actions);
    // The holder has the lock once the lock file names it.
    const std::string holderId = std::to_string(holder) + "\n";
    std::string held;
    // Polls for up to 20 s. A file that is not there yet reads as empty, and since the line end is
    // compared too, a half-written id is not accepted: "123" does not pass for "1234\n".
    for (int i = 0; i < 2000 && held != holderId; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        std::ifstream in(persistent + "/radav-player.lock");
        held.assign(std::istreambuf_iterator<char>(in), {});
    }
    ASSERT_EQ(held, holderId);

    const PlayerRun run = RunPlayer("--bare --frames 5 --root " + folder);
    const std::string& second = run.output;
    // Code 3 is kept for a folder in use, apart from the 2 given for wrong flags and bad content
    // folders.
    EXPECT_EQ(run.code, 3) << second;
    EXPECT_NE(second.find("radav-player: the data folder " + persistent + " is in use by another player (pid " +
                          std::to_string(holder) + ")"),
              std::string::npos)
        << second;
    EXPECT_EQ(second.find("ran 5 frames"), std::string::npos) << "the second player must not run: " << second;
    // The folder flag names the same folder: the same answer.
    EXPECT_EQ(RunPlayer("--bare --frames 5 --persistent " + persistent + " --root " + folder + "-other").code, 3);

    ::kill(holder, SIGKILL);
    // Waiting for the killed process makes sure it is gone before the next start. SIGKILL leaves
    // it no chance to tidy up, so the lock file is still there, and the next player must take the
    // folder all the same.
    int status = 0;
    ::waitpid(holder, &status, 0);
    const PlayerRun after = RunPlayer("--bare --frames 5 --root " + folder);
    EXPECT_EQ(after.code, 0) << after.output;
    EXPECT_NE(after.output.find("radav-player: ran 5 frames"), std::string::npos) << after.output;
    std::filesystem::remove_all(folder);
    // The run with the other root may have made folders of its own there, so that root is cleared
    // as well.
    std::filesystem::remove_all(folder + "-other");
}
#endif

}  // namespace
