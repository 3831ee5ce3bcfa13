// A child process records events and is killed with SIGKILL at random moments. It confirms each
// event on a pipe once its row is committed; every restart must find every confirmed event
// exactly once, in a file whose integrity check says "ok".

#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <map>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "engine/Debug.h"
#include "support/Spawn.h"
#include "engine/Engine.h"
#include "tracking/OvraTrackingCache.h"

using namespace Wexo_SDK;

namespace {

constexpr const char* kRootVariable = "RADAV_TRACKING_CRASH_ROOT";
constexpr const char* kFdVariable = "RADAV_TRACKING_CRASH_FD";
constexpr const char* kRoundVariable = "RADAV_TRACKING_CRASH_ROUND";
constexpr int kEventsPerRound = 600;  // 8 rounds stay below the 5,000 rows the cache keeps

void Say(int fd, const std::string& line) {
    const std::string text = line + "\n";
    // One write of less than PIPE_BUF bytes: lines from the two threads never interleave.
    [[maybe_unused]] auto n = ::write(fd, text.data(), text.size());
}

// The child: starts the storage, reports what it hydrated, then records events.
TEST(TrackingCrashChild, Record) {
    const char* root = std::getenv(kRootVariable);
    if (!root) GTEST_SKIP() << "runs only as the crash test's child";
    const int fd = std::atoi(std::getenv(kFdVariable));
    const std::string round = std::getenv(kRoundVariable);
    engine::EngineConfig config;
    config.persistentRoot = root;
    engine::Engine::Start(config);
    engine::Debug::SetConsoleOutput(false);
    OvraTrackingCache& cache = *Singleton<OvraTrackingCache>::Instance();
    cache.InitializeStorage();
    while (!cache.GetMemoryCacheHydratedFlag()) {
        engine::Engine::Get().Step(1.0f / 30);
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    Say(fd, "H " + std::to_string(cache.GetTotalSessionDicCount()) + (cache.GetSqliteStorageOpened() ? " open" : " closed"));
    for (int i = 0; i < kEventsPerRound; ++i) {
        auto e = std::make_shared<EventData>();
        e->uuid = "r" + round + "-" + std::to_string(i);
        e->event_name = "crash";
        e->event_properties = JsonObject();
        e->snum = 1;
        cache.AddEventData(SessionType::default_session, std::shared_ptr<const EventData>(e));
        Say(fd, "R " + *e->uuid);
        // Runs after the maintenance job that wrote the row (autocommit): committed.
        cache.PostSqlite([fd, uuid = *e->uuid] { Say(fd, "C " + uuid); });
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    cache.RunSqlite([] {});
    std::_Exit(0);
}

pid_t StartChild(const std::string& root, int fd, int round) {
    return test_support::Spawn({"/proc/self/exe", "--gtest_filter=TrackingCrashChild.Record"},
                               {std::string(kRootVariable) + "=" + root, std::string(kFdVariable) + "=" + std::to_string(fd),
                                std::string(kRoundVariable) + "=" + std::to_string(round)});
}

struct Stored {
    std::string integrity;
    std::map<std::string, int> uuids;  // uuid -> rows
};

Stored ReadStore(const std::string& path) {
    Stored s;
    sqlite3* db = nullptr;
    sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr);
    sqlite3_exec(db, "PRAGMA integrity_check", [](void* p, int, char** v, char**) {
        static_cast<Stored*>(p)->integrity += v[0] ? v[0] : "";
        return 0;
    }, &s, nullptr);
    sqlite3_exec(db, "SELECT uuid FROM SQLiteEventData", [](void* p, int, char** v, char**) {
        ++static_cast<Stored*>(p)->uuids[v[0] ? v[0] : ""];
        return 0;
    }, &s, nullptr);
    sqlite3_close(db);
    return s;
}

}  // namespace

TEST(TrackingCrash, KilledRecordingKeepsEveryConfirmedEventOnce) {
    const std::string root = (std::filesystem::temp_directory_path() / ("radav_tracking_crash_" + std::to_string(::getpid()))).string();
    std::filesystem::remove_all(root);
    std::filesystem::create_directories(root);
    const std::string db = root + "/ovra_sdk_cache.db";
    std::mt19937 random(20261227);
    std::set<std::string> confirmed;
    std::vector<int> windows;  // recorded but not yet confirmed when killed
    int kills = 0;
    for (int round = 0; round < 8; ++round) {
        const std::size_t rowsBefore = std::filesystem::exists(db) ? ReadStore(db).uuids.size() : 0;
        int fds[2];
        ASSERT_EQ(::pipe(fds), 0);
        const pid_t pid = StartChild(root, fds[1], round);
        ASSERT_GT(pid, 0);
        ::close(fds[1]);
        const bool kill = round < 7;
        std::string lines;
        if (kill) {
            // Killed while recording: up to 0.7 s after the child has opened and read the store
            // (how long the process takes to load depends on the machine's load, not on us).
            if (test_support::ReadUntil(fds[0], "H ", lines)) {
                std::this_thread::sleep_for(std::chrono::milliseconds(std::uniform_int_distribution<int>(0, 700)(random)));
            }
            ::kill(pid, SIGKILL);
        }
        int status = 0;
        ::waitpid(pid, &status, 0);
        if (WIFSIGNALED(status)) ++kills;
        lines += test_support::ReadAll(fds[0]);
        ::close(fds[0]);

        std::istringstream in(lines);
        std::string tag, value, state;
        std::set<std::string> recorded, confirmedNow;
        bool hydrated = false;
        while (in >> tag >> value) {
            if (tag == "H") {
                in >> state;
                hydrated = true;
                EXPECT_EQ(state, "open") << round;
                // The restart read back every row, and every earlier confirmed event is a row.
                EXPECT_EQ(std::stoul(value), rowsBefore) << round;
            } else if (tag == "R") {
                recorded.insert(value);
            } else if (tag == "C") {
                confirmedNow.insert(value);
            }
        }
        EXPECT_TRUE(hydrated || kill) << round;
        confirmed.insert(confirmedNow.begin(), confirmedNow.end());
        int window = 0;
        for (const auto& r : recorded) window += confirmedNow.count(r) ? 0 : 1;
        windows.push_back(window);
        std::cout << "round " << round << ": recorded " << recorded.size() << ", committed " << confirmedNow.size() << '\n';

        const Stored stored = ReadStore(db);
        EXPECT_EQ(stored.integrity, "ok") << round;
        for (const auto& [uuid, rows] : stored.uuids) EXPECT_EQ(rows, 1) << uuid;
        for (const auto& c : confirmed) EXPECT_EQ(stored.uuids.count(c), 1u) << c << " lost in round " << round;
    }
    EXPECT_GT(kills, 3);
    EXPECT_GT(confirmed.size(), 400u);
    int worst = 0;
    for (int w : windows) worst = std::max(worst, w);
    std::cout << "loss window (recorded, not yet committed) per kill:";
    for (int w : windows) std::cout << ' ' << w;
    std::cout << "; worst " << worst << " events\n";
    std::filesystem::remove_all(root);
}
