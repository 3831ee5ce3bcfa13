// A child reports events through the tracking front while its endpoint is down and is killed
// with SIGKILL. It confirms each event on a pipe once the event's row is committed. A second
// run, with the endpoint up, must deliver every confirmed event at least once, in batches that
// parse as the wire's JSON arrays.

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <mutex>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "engine/Debug.h"
#include "engine/Engine.h"
#include "platform/engine/support/local_server.h"
#include "support/Spawn.h"
#include "tracking/OvraTracking.h"
#include "tracking/OvraTrackingCache.h"

using namespace Wexo_SDK;

namespace {

constexpr const char* kRootVariable = "RADAV_FRONT_CRASH_ROOT";
constexpr const char* kFdVariable = "RADAV_FRONT_CRASH_FD";
constexpr const char* kUrlVariable = "RADAV_FRONT_CRASH_URL";
constexpr int kMaxEvents = 400;
// Nothing listens on port 1 of this machine: every batch is refused at once.
constexpr const char* kDownEndpoint = "http://127.0.0.1:1/report/";

void Say(int fd, const std::string& line) {
    const std::string text = line + "\n";
    [[maybe_unused]] auto n = ::write(fd, text.data(), text.size());
}

// Starts the front on the child's folder and steps frames until it is ready (at most 20 s).
bool StartFront(const char* root, const std::string& url) {
    engine::EngineConfig config;
    config.persistentRoot = root;
    engine::Engine::Start(config);
    engine::Debug::SetConsoleOutput(false);
    bool ready = false;
    OvraTracking::Init(url, [&ready] { ready = true; });
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!ready && std::chrono::steady_clock::now() < limit) {
        engine::Engine::Get().Step(1.0f / 60);
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return ready;
}

// The first run: reports events until killed, each confirmed once its row is committed.
TEST(TrackingFrontCrashChild, Report) {
    const char* root = std::getenv(kRootVariable);
    if (!root) GTEST_SKIP() << "runs only as the crash test's child";
    const int fd = std::atoi(std::getenv(kFdVariable));
    if (!StartFront(root, kDownEndpoint)) std::_Exit(2);
    Say(fd, "READY 0");
    OvraTrackingCache& cache = *OvraTrackingCache::Instance();
    for (int i = 0; i < kMaxEvents; ++i) {
        OvraTracking::ReportEvent("crash", "{\"n\":" + std::to_string(i) + "}");
        Say(fd, "R " + std::to_string(i));
        // Jobs run in posting order: this one runs after the job that wrote the event's row.
        cache.PostSqlite([fd, i] { Say(fd, "C " + std::to_string(i)); });
        engine::Engine::Get().Step(1.0f / 60);  // the upload loop runs, and fails
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    cache.RunSqlite([] {});
    std::_Exit(0);
}

// The second run: the endpoint is up; steps frames until nothing is pending (at most 30 s).
TEST(TrackingFrontCrashChild, Deliver) {
    const char* root = std::getenv(kRootVariable);
    const char* url = std::getenv(kUrlVariable);
    if (!root || !url) GTEST_SKIP() << "runs only as the crash test's child";
    const int fd = std::atoi(std::getenv(kFdVariable));
    OvraTracking::SetReportBatchIntervalSeconds(1);  // a backlog below the batch size goes out within a second
    if (!StartFront(root, url)) std::_Exit(2);
    OvraTrackingCache& cache = *OvraTrackingCache::Instance();
    Say(fd, "READY " + std::to_string(cache.GetTotalSessionDicCount()));
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (cache.GetTotalSessionDicCount() > 0 && std::chrono::steady_clock::now() < limit) {
        engine::Engine::Get().Step(1.0f / 60);
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    Say(fd, "LEFT " + std::to_string(cache.GetTotalSessionDicCount()));
    cache.RunSqlite([] {});
    std::_Exit(0);
}

struct ChildRun {
    int status = 0;
    std::string lines;
};

// Spawns this executable as the named child; when killAfter is given, kills it that long after
// it said it is ready.
ChildRun RunChild(const std::string& test, const std::vector<std::string>& env, std::chrono::milliseconds killAfter = {}) {
    int fds[2];
    if (::pipe(fds) != 0) throw std::runtime_error("pipe");
    std::vector<std::string> all = env;
    all.push_back(std::string(kFdVariable) + "=" + std::to_string(fds[1]));
    const pid_t pid = test_support::Spawn({"/proc/self/exe", "--gtest_filter=TrackingFrontCrashChild." + test}, all);
    ::close(fds[1]);
    if (pid <= 0) throw std::runtime_error("spawn");
    ChildRun run;
    if (killAfter.count() > 0) {
        if (test_support::ReadUntil(fds[0], "READY", run.lines)) std::this_thread::sleep_for(killAfter);
        ::kill(pid, SIGKILL);
    }
    run.lines += test_support::ReadAll(fds[0]);
    ::close(fds[0]);
    ::waitpid(pid, &run.status, 0);
    return run;
}

}  // namespace

TEST(TrackingFrontCrash, KilledWhileTheEndpointIsDownThenEveryCommittedEventIsDelivered) {
    const std::string root =
        (std::filesystem::temp_directory_path() / ("radav_front_crash_" + std::to_string(::getpid()))).string();
    std::filesystem::remove_all(root);
    std::filesystem::create_directories(root);

    // First run: killed part-way, 0.3 to 0.9 s after it became ready.
    std::mt19937 random(20261228);
    const auto killAfter = std::chrono::milliseconds(std::uniform_int_distribution<int>(300, 900)(random));
    const ChildRun first = RunChild("Report", {std::string(kRootVariable) + "=" + root}, killAfter);
    std::set<int> recorded, committed;
    bool ready = false;
    {
        std::istringstream in(first.lines);
        std::string tag;
        int value = 0;
        while (in >> tag >> value) {
            if (tag == "READY") ready = true;
            if (tag == "R") recorded.insert(value);
            if (tag == "C") committed.insert(value);
        }
    }
    ASSERT_TRUE(ready) << "the first run never became ready: " << first.lines;
    EXPECT_TRUE(WIFSIGNALED(first.status) || committed.size() == static_cast<std::size_t>(kMaxEvents));
    std::cout << "first run: recorded " << recorded.size() << ", committed " << committed.size()
              << (WIFSIGNALED(first.status) ? ", killed" : ", finished") << '\n';
    ASSERT_FALSE(committed.empty());

    // Second run against a live endpoint.
    testsupport::LocalServer<> server;
    std::mutex lock;
    std::vector<std::string> bodies;
    server.server().Post(R"(/report.*)", [&](const httplib::Request& req, httplib::Response& res) {
        std::lock_guard guard(lock);
        bodies.push_back(req.body);
        res.status = 200;
    });
    server.Start();
    const ChildRun second = RunChild("Deliver", {std::string(kRootVariable) + "=" + root,
                                            std::string(kUrlVariable) + "=" + server.Url("/report/")});
    server.Stop();
    EXPECT_TRUE(WIFEXITED(second.status) && WEXITSTATUS(second.status) == 0) << second.lines;
    EXPECT_NE(second.lines.find("LEFT 0"), std::string::npos) << second.lines;

    std::set<int> delivered;
    std::size_t events = 0;
    for (const auto& body : bodies) {
        const auto batch = nlohmann::json::parse(body, nullptr, false);
        ASSERT_TRUE(batch.is_array()) << body.substr(0, 200);
        for (const auto& e : batch) {
            ++events;
            ASSERT_TRUE(e.contains("event_name") && e.contains("uuid")) << e.dump();
            if (e["event_name"] == "crash") delivered.insert(e["event_properties"]["n"].get<int>());
        }
    }
    std::cout << "second run: " << bodies.size() << " batches, " << events << " events, " << delivered.size()
              << " distinct reported ones\n";
    for (int n : committed) EXPECT_EQ(delivered.count(n), 1u) << "committed event " << n << " was not delivered";
    for (int n : delivered) EXPECT_EQ(recorded.count(n), 1u) << "event " << n << " was never reported";
    std::filesystem::remove_all(root);
}
