/*
 * Gives each test an own folder tree and a clean set of static state, and leaves it to the test to
 * call StartEngine, because SetUp only prepares the ground. StartEngine points the engine at those
 * folders, hands it a new ManualClock and hooks a handler that appends to messages_. The counting
 * and searching helpers read that list through a copy taken under the lock. RestartEngine chains
 * stop, reset and start on the same folders, so a test can check what is found again from disk.
 * TearDown stops a running engine before the state is reset and the folders go.
 */
#pragma once
// A started engine on fresh temporary folders for the tests of the logger, preferences,
// configuration and utilities, with the wall clock under the test's control (local time is
// UTC), the engine's messages collected, and the process-wide state of those classes reset
// before and after each test.

#include <stdlib.h>
#include <time.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/AppConst.h"
#include "core/AppData.h"
#include "core/GameLogUtil.h"
#include "core/Logger.h"
#include "core/PersistentDataMgr.h"
#include "core/RadavConst.h"
#include "core/ThirdPartyConst.h"
#include "core/Util.h"
#include "engine/Application.h"
#include "engine/Debug.h"
#include "engine/Engine.h"
#include "engine/Time.h"
#include "core/LocalHotfix.h"

namespace coretest {

namespace fs = std::filesystem;

// A file that cannot be opened gives an empty string, the same as an empty file, so a test that
// cares has to check for existence itself.
inline std::string ReadFile(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::ostringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// Missing parent folders are made first because an ofstream creates only the file; old content is
// replaced, not appended to.
inline void WriteFile(const fs::path& p, const std::string& data) {
    fs::create_directories(p.parent_path());
    std::ofstream out(p, std::ios::binary | std::ios::trunc);
    out << data;
}

// A newline at the end adds no empty entry: "a\nb\n" gives two lines and "a\n\nb" gives three, the
// middle one empty. Empty text gives none.
inline std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    std::string line;
    std::istringstream in(text);
    while (std::getline(in, line)) lines.push_back(line);
    return lines;
}

// 2026-03-14 12:34:56 UTC.
inline std::chrono::system_clock::time_point DefaultWallTime() {
    // 20526 days of 86400 seconds since the epoch, plus 45296 seconds for 12:34:56.
    return std::chrono::system_clock::from_time_t(1773491696);
}

// The handler's third string is dropped, so tests can compare only type and text.
struct Message {
    engine::LogType type;
    std::string text;
};

// These settings are static and would carry over from one test to the next in the same process. It
// runs in SetUp, TearDown and RestartEngine, so a class that gains static state has to be added
// here once.
inline void ResetCoreState() {
    GameLogUtil::Reset();
    Logger::SetLevel(LogLevel::DebugLevel);
    Logger::ResetRepeatCheck();
    AppData::Reset();
    AppData::ResetAbortHandler();
    RadavConst::Reset();
    RadavConst::SetSystemLanguageSource(nullptr);
    LocalHotfix::isLocalHotfix = false;
    ThirdPartyConst::Reset();
    PersistentDataMgr::ResetKeyNames();
    ScriptFramework::Util::ResetCachedPaths();
    ScriptFramework::Util::SetLocalHotfixInfoUrlSource(nullptr);
    ScriptFramework::AppConst::Reset();
}

// A derived test must call StartEngine before it uses clock_, which is null until then. Resource
// files that the start should find have to be written before that call.
class EngineEnv : public ::testing::Test {
protected:
    void SetUp() override {
        setenv("TZ", "UTC", 1);
        // Setting the variable alone is not enough: tzset makes the C library take up the new zone
        // now, and localtime_r need not look at TZ again by itself.
        tzset();
        // Counts the tests of this process; together with the process id it gives each a root of
        // its own, such as radav_core_4711_1 and then radav_core_4711_2, also when several test
        // processes run side by side.
        static int counter = 0;
        root_ = fs::temp_directory_path() /
                ("radav_core_" + std::to_string(::getpid()) + "_" + std::to_string(++counter));
        // Process ids are reused, so a folder left by an earlier run may bear the same name.
        fs::remove_all(root_);
        fs::create_directories(root_);
        resources_ = root_ / "resources";
        fs::create_directories(resources_);
        ResetCoreState();
    }

    void TearDown() override {
        // Comes first because it closes the log file before the folders are deleted.
        StopEngine();
        ResetCoreState();
        // With an error code the removal cannot throw, so a leftover file does not turn a passed
        // test into a failed one.
        std::error_code ec;
        fs::remove_all(root_, ec);
    }

    // Starts the engine on this test's folders; the persistent folder survives restarts.
    void StartEngine(engine::RuntimePlatform platform = engine::RuntimePlatform::Android) {
        engine::EngineConfig config;
        config.persistentRoot = (root_ / "persistent").string();
        config.temporaryRoot = (root_ / "temporary").string();
        config.streamingRoot = (root_ / "streaming").string();
        config.dataRoot = (root_ / "data").string();
        config.resourcesRoot = resources_.string();
        config.platform = platform;
        // A new clock for each start: after RestartEngine the wall time is back at the default,
        // and a test that had moved it must move it again. The test and the configuration share
        // the one object.
        clock_ = std::make_shared<engine::ManualClock>(DefaultWallTime());
        config.clock = clock_;
        engine::Engine::Start(config);
        engine::Debug::SetConsoleOutput(false);
        // The handler captures this fixture, so its id is kept for StopEngine to remove it before
        // the fixture goes.
        handler_ = engine::Debug::AddMessageHandler(
            [this](engine::LogType type, const std::string& message, const std::string&) {
                // Messages may be logged from threads other than the test's.
                std::lock_guard lock(messagesLock_);
                messages_.push_back({type, message});
            });
    }

    void StopEngine() {
        // Makes a second call harmless, so TearDown can follow a test that stopped the engine
        // itself or never started it.
        if (engine::Engine::IsStarted()) {
            // The handler goes first, so whatever closing the log and shutting down report does
            // not reach messages_.
            engine::Debug::RemoveMessageHandler(handler_);
            GameLogUtil::CloseLogFile();
            engine::Engine::Shutdown();
        }
    }

    // A restart of the app: everything in memory is gone, the folders stay.
    void RestartEngine(engine::RuntimePlatform platform = engine::RuntimePlatform::Android) {
        // The state is reset between the two engines, as in a new process. messages_ is kept,
        // though: call ClearMessages to tell the messages after the restart from those before it.
        StopEngine();
        ResetCoreState();
        StartEngine(platform);
    }

    // Writes a built-in resource file below the resource folder (path with extension).
    void WriteResource(const std::string& relative, const std::string& text) { WriteFile(resources_ / relative, text); }

    // The strings go into the JSON unescaped, so they must hold no quotes or backslashes. Svn and
    // ModuleCtl are written as numbers, the others as strings.
    void WriteChannel(const std::string& channelId, const std::string& branch = "", int svn = 7, int moduleCtl = 1,
                      const std::string& version = "1.0.5") {
        WriteResource("Data/ChannelData.asset.json",
                      "{\"$type\":\"Halcyra.ChannelData\",\"ChannelID\":\"" + channelId + "\",\"Version\":\"" +
                          version + "\",\"Branch\":\"" + branch + "\",\"Svn\":" + std::to_string(svn) +
                          ",\"ModuleCtl\":" + std::to_string(moduleCtl) + ",\"AppName\":\"Radav Test\"}");
    }

    // Adjacent raw literals join into one JSON object. The host names end in the reserved domain
    // "example", so they belong to no real server.
    void WriteSettings() {
        WriteResource("Data/AppSettings.asset.json",
                      R"({"NewUpdateURLHost":"api.test.example","ZtReporterUrl":"https://report.test.example/",)"
                      R"("CDNNewUpdateURL":"https://cdn.test.example/game_config/br_hot_update_url"})");
    }

    // Returns a copy, so callers can loop over it without holding the lock while more messages
    // come in.
    std::vector<Message> Messages() {
        std::lock_guard lock(messagesLock_);
        return messages_;
    }
    void ClearMessages() {
        std::lock_guard lock(messagesLock_);
        messages_.clear();
    }
    // The whole text must match: "load failed" does not count "load failed: x". Use
    // HasMessageContaining for a part.
    int CountMessages(engine::LogType type, const std::string& text) {
        int n = 0;
        for (const auto& m : Messages()) n += (m.type == type && m.text == text) ? 1 : 0;
        return n;
    }
    bool HasMessageContaining(engine::LogType type, const std::string& part) {
        for (const auto& m : Messages()) {
            if (m.type == type && m.text.find(part) != std::string::npos) return true;
        }
        return false;
    }

    // The day-file folder: <temporary root>/scriptframework/LogicLog/.
    fs::path LogicLogDir() const { return root_ / "temporary" / "scriptframework" / "LogicLog"; }

    fs::path root_;
    fs::path resources_;
    std::shared_ptr<engine::ManualClock> clock_;
    int handler_ = 0;
    // Guards messages_; take it for every direct access while an engine runs.
    std::mutex messagesLock_;
    std::vector<Message> messages_;
};

}  // namespace coretest
