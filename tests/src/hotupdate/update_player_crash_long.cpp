// The shipped update road under kill -9: the player itself (radav-player) updates content packed
// by the packer from the content server on 127.0.0.1: both streams changed, several bundles in
// each, the largest two sent slowly enough that their transfers are under way when a kill lands.
// Each round starts from the old content installed, runs the update and kills the player by its
// process id at a moment spread over the whole update (version request, version files,
// manifests, each bundle's transfer and rename, status file, back-ups, the state change; some
// rounds on a server whose slots check fails, so that they die in the roll-back). After each
// kill the player starts again offline (the version information answers, the content servers do
// not) and then online, and each of those runs must run one whole version: every installed file
// matching the hash its name carries, both streams on the same version, every bundle the package
// needs present, and the scripts reporting that version. The online run must end on the new one.

#include <gtest/gtest.h>

#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "content_server/ContentServer.h"
#include "hotupdate/morvane/Files.h"
#include "pack/Packer.h"
#include "vm_support/vm_fixture.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// The slow transfers: bytes per second of the two large bundles.
constexpr std::int64_t kThrottle = 3 * 1024 * 1024;

std::string Letters(std::size_t size, unsigned seed) {
    std::mt19937 random(seed);
    std::string s(size, 'a');
    for (auto& c : s) c = static_cast<char>('a' + random() % 26);
    return s;
}

std::string ReadText(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// What one run of the player did.
struct PlayerRun {
    std::string output;
    bool killed = false;
    bool exited = false;
    int code = -1;
    double updateSeconds = -1;  // from "AppStartup --> AppUpdate" to "AppUpdate --> AppRun"
};

class PlayerCrash : public ::testing::Test {
protected:
    void SetUp() override {
        root_ = vm_test::MakeTempDir("radav_player_crash_");
        fs::copy(fs::path(RADAV_SOURCE_DIR) / "assets" / "StreamingAssets", root_ + "/streaming", fs::copy_options::recursive);
        v1_ = PackVersion("v1", 100, root_ + "/streaming", root_ + "/server-v1");
        v2_ = PackVersion("v2", 200, "", root_ + "/server-v2");
        old_ = Serve(root_ + "/server-v1", "");
        new_ = Serve(root_ + "/server-v2", "");
        failingSlots_ = Serve(root_ + "/server-v2", "");
        failingSlots_->AddFault({radav::content::FaultKind::ServerError, "/slots/Android/slotsversions.json", 0, -1});
        for (auto* s : {new_.get(), failingSlots_.get()}) {
            s->AddFault({radav::content::FaultKind::Throttle, "table_", kThrottle, -1});
            s->AddFault({radav::content::FaultKind::Throttle, "reels_", kThrottle, -1});
        }
        // Offline: the version information answers; the addresses of the content do not.
        offline_ = Serve(root_ + "/server-v1", "http://127.0.0.1:9/");
    }
    void TearDown() override {
        for (auto* s : {old_.get(), new_.get(), failingSlots_.get(), offline_.get()}) {
            if (s) s->Stop();
        }
        std::error_code ec;
        fs::remove_all(root_, ec);
    }

    // Both streams of one version: the scripts (three bundles, one large), a group fetched only
    // when asked for, and the slots stream's two bundles (one large) that the package needs.
    radav::pack::PackResult PackVersion(const std::string& tag, std::int64_t stamp, const std::string& builtIn,
                                        const std::string& server) {
        const std::string src = root_ + "/source-" + tag;
        const std::string lua = src + "/Assets/Scripts_lua/";
        morvane::WriteFileAtomic(lua + "LuaAPI.lua", ReadText(std::string(RADAV_SOURCE_DIR) + "/lua/LuaAPI.lua"));
        morvane::WriteFileAtomic(lua + "Main.lua", R"(require "LuaAPI"
function Main()
  LuaAPI.Say("crash: main " .. require("crash.Version") .. " table " .. require("crash.Table"))
end
)");
        morvane::WriteFileAtomic(lua + "crash/Version.lua", "return '" + tag + "'");
        morvane::WriteFileAtomic(lua + "crash/Table.lua",
                                 "-- " + Letters(1500 * 1024, static_cast<unsigned>(stamp)) + "\nreturn '" + tag + "'\n");
        morvane::WriteFileAtomic(src + "/Assets/Extra/Card.txt", "card of " + tag);
        morvane::WriteFileAtomic(src + "/Assets/Slots/Game.txt", "game of " + tag);
        morvane::WriteFileAtomic(src + "/Assets/Slots/Reels.bytes", Letters(600 * 1024, static_cast<unsigned>(stamp + 1)));
        radav::pack::PackOptions o;
        o.sourceDir = src;
        o.builtInDir = builtIn;
        o.serverDir = server;
        o.platform = "Android";
        o.timestamp = stamp;
        o.slotsTimestamp = stamp;
        o.version = static_cast<std::int32_t>(stamp);
        o.main.bundles = {{"lua/main.ab", "Scripts", {"Assets/Scripts_lua/Main.lua", "Assets/Scripts_lua/LuaAPI.lua"}, {}, false, true},
                          {"lua/version.ab", "Scripts", {"Assets/Scripts_lua/crash/Version.lua"}, {}, false, true},
                          {"lua/table.ab", "Scripts", {"Assets/Scripts_lua/crash/Table.lua"}, {}, false, true},
                          {"extra/card.ab", "Extra", {"Assets/Extra/Card.txt"}, {}, false, true}};
        radav::pack::PackGroupConfig main;
        main.groups = {{"Scripts", true, true}, {"Extra", false, false}};
        o.main.groupConfig = main;
        radav::pack::PackStream slots;
        slots.manifest = "SlotsBuild";
        slots.bundles = {{"slots/game.ab", "SlotsGame", {"Assets/Slots/Game.txt"}, {}, false, false},
                         {"slots/reels.ab", "SlotsGame", {"Assets/Slots/Reels.bytes"}, {}, false, false}};
        radav::pack::PackGroupConfig slotsConfig;
        slotsConfig.groups = {{"SlotsGame", true, true}};
        slots.groupConfig = slotsConfig;
        o.slots = slots;
        return radav::pack::Pack(o);
    }

    // A content server on the folder; its version information names its own streams, or those
    // under `contentBase` when given.
    std::unique_ptr<radav::content::ContentServer> Serve(const std::string& folder, const std::string& contentBase) {
        radav::content::ServerOptions options;
        options.root = folder;
        auto server = std::make_unique<radav::content::ContentServer>(options);
        server->Start();
        const std::string base = contentBase.empty() ? server->BaseUrl() : contentBase;
        server->SetVersionInfo(nlohmann::json{{"MinVersion", "1.0.0"}, {"Version", "1.0.0"}, {"MinSvnVersion", 0},
                                              {"SvnVersion", 2}, {"VDic", base + "main/"}, {"SlotsPath", base + "slots/"},
                                              {"ServerURL", "127.0.0.1:9"}}
                                   .dump());
        return server;
    }

    // Points the player's stored version-information address at the server.
    static void PointAt(const std::string& folder, const radav::content::ContentServer& server) {
        const std::string path = folder + "/persistent/Preferences.json";
        nlohmann::json data = {{"entries", nlohmann::json::array()}, {"version", 1}};
        if (fs::exists(path)) {
            data = nlohmann::json::parse(ReadText(path), nullptr, false);
            EXPECT_FALSE(data.is_discarded()) << "the preferences were left unreadable: " << path;
            if (data.is_discarded()) data = {{"entries", nlohmann::json::array()}, {"version", 1}};
        }
        nlohmann::json kept = nlohmann::json::array();
        for (const auto& entry : data.value("entries", nlohmann::json::array())) {
            if (entry.value("key", std::string()).rfind("NewUpdateURL", 0) != 0) kept.push_back(entry);
        }
        kept.push_back({{"key", "NewUpdateURLProtocolKey"}, {"type", "string"}, {"value", "http"}});
        kept.push_back({{"key", "NewUpdateURLHostKey"}, {"type", "string"}, {"value", "127.0.0.1:" + std::to_string(server.port())}});
        kept.push_back({{"key", "NewUpdateURLPathKey"}, {"type", "string"}, {"value", "version/upgrade/client_update_config"}});
        kept.push_back({{"key", "NewUpdateURLValidCount"}, {"type", "int"}, {"value", 1000000}});
        data["entries"] = kept;
        morvane::WriteFileAtomic(path, data.dump(1));
    }

    // Runs the player on the folder until its run state is ready; with killAfter >= 0 it is
    // killed that many seconds after its update state began (or, when it has already ended, not).
    PlayerRun RunPlayer(const std::string& folder, double killAfter) {
        PlayerRun run;
        int fds[2];
        if (::pipe(fds) != 0) return run;
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
        posix_spawn_file_actions_adddup2(&actions, fds[1], 2);
        posix_spawn_file_actions_addclose(&actions, fds[0]);
        std::vector<std::string> args = {RADAV_PLAYER_EXE, "--root", folder, "--streaming", root_ + "/streaming",
                                         "--resources", std::string(RADAV_SOURCE_DIR) + "/assets/Resources",
                                         "--manual-clock", "--until-run", "--frames", "20000"};
        std::vector<char*> argv;
        for (auto& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        pid_t pid = -1;
        const int spawned = ::posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
        posix_spawn_file_actions_destroy(&actions);
        ::close(fds[1]);
        if (spawned != 0) {
            ::close(fds[0]);
            return run;
        }
        const auto start = Clock::now();
        std::optional<Clock::time_point> updateStart;
        auto seconds = [](Clock::duration d) { return std::chrono::duration<double>(d).count(); };
        std::string line;
        while (true) {
            const auto now = Clock::now();
            if (killAfter >= 0 && updateStart && !run.killed && seconds(now - *updateStart) >= killAfter) {
                ::kill(pid, SIGKILL);
                run.killed = true;
            }
            if (seconds(now - start) > 90 && !run.killed) {
                ::kill(pid, SIGKILL);  // hung: the checks below fail
                run.output += "\n[test] the player did not reach its run state in 90 s\n";
                run.killed = true;
            }
            pollfd p{fds[0], POLLIN, 0};
            int waitMs = 200;
            if (killAfter >= 0 && updateStart && !run.killed) {
                waitMs = std::clamp(static_cast<int>((killAfter - seconds(now - *updateStart)) * 1000), 0, 200);
            }
            if (::poll(&p, 1, waitMs) <= 0) continue;
            char buffer[4096];
            const ssize_t n = ::read(fds[0], buffer, sizeof buffer);
            if (n <= 0) break;
            for (ssize_t i = 0; i < n; ++i) {
                run.output.push_back(buffer[i]);
                if (buffer[i] != '\n') {
                    line.push_back(buffer[i]);
                    continue;
                }
                if (line.find("FSMState change AppStartup --> AppUpdate") != std::string::npos) updateStart = Clock::now();
                if (line.find("FSMState change AppUpdate --> AppRun") != std::string::npos && updateStart) {
                    run.updateSeconds = seconds(Clock::now() - *updateStart);
                }
                line.clear();
            }
        }
        ::close(fds[0]);
        int status = 0;
        ::waitpid(pid, &status, 0);
        run.killed = WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL;
        run.exited = WIFEXITED(status);
        run.code = run.exited ? WEXITSTATUS(status) : -1;
        return run;
    }

    // The version a stream of the installed folder runs on ("v1", "v2"), from its version file
    // (none downloaded: the package's), or what is wrong.
    std::string StreamVersion(const std::string& folder, const std::string& versionsFile, const std::string& manifest,
                              std::string& problem) const {
        const std::string installed = folder + "/persistent/Bundles/" + versionsFile;
        std::string path = installed;
        if (!fs::exists(installed)) {
            if (manifest == "SlotsBuild") return "none";
            path = root_ + "/streaming/Bundles/" + versionsFile;
        }
        auto j = nlohmann::json::parse(ReadText(path), nullptr, false);
        if (j.is_discarded()) {
            problem += versionsFile + " is not readable; ";
            return "?";
        }
        for (const auto& entry : j.value("data", nlohmann::json::array())) {
            if (entry.value("name", std::string()) != manifest) continue;
            const auto file = entry.value("file", std::string());
            if (file == v1_.manifestFiles.at(manifest)) return "v1";
            if (file == v2_.manifestFiles.at(manifest)) return "v2";
            problem += versionsFile + " names an unknown manifest " + file + "; ";
            return "?";
        }
        problem += versionsFile + " names no " + manifest + "; ";
        return "?";
    }

    // One whole version in the folder, as the run reported it: returns the version, or "" with
    // the problem.
    std::string CheckWhole(const std::string& folder, const PlayerRun& run, std::string& problem) const {
        if (!run.exited || run.code != 0 || run.output.find("radav-player: run state ready") == std::string::npos) {
            problem += "the run did not reach its run state (" + std::to_string(run.code) + "); ";
        }
        // Every installed bundle is what its name says.
        std::error_code ec;
        for (fs::directory_iterator it(folder + "/persistent/Bundles", ec), end; !ec && it != end; it.increment(ec)) {
            if (it->path().extension() != ".ab") continue;
            const auto stem = it->path().stem().string();
            const auto md5 = morvane::Md5File(it->path().string()).value_or("unreadable");
            if (stem.substr(stem.rfind('_') + 1) != md5) problem += it->path().filename().string() + " has MD5 " + md5 + "; ";
        }
        const auto main = StreamVersion(folder, "versions.json", "Main", problem);
        const auto slots = StreamVersion(folder, "slotsversions.json", "SlotsBuild", problem);
        // The old content's slots stream was installed by the first update; it stays.
        if (main != slots) problem += "main stream on " + main + ", slots stream on " + slots + "; ";
        // Every bundle that the package needs is there (built in or downloaded).
        const auto& packed = main == "v2" ? v2_ : v1_;
        auto builtIn = [&](const std::string& file) {
            return std::any_of(v1_.bundles.begin(), v1_.bundles.end(), [&](const auto& b) { return b.builtIn && b.file == file; });
        };
        for (const auto& b : packed.bundles) {
            if (b.name == "extra/card.ab") continue;  // fetched only when asked for
            if (builtIn(b.file)) continue;
            if (!fs::exists(folder + "/persistent/Bundles/" + b.file)) problem += b.file + " (" + b.name + ") is missing; ";
        }
        // The scripts ran that version: each of their bundles gave its part.
        const std::string said = "[lua] crash: main " + main + " table " + main + "\n";
        if (run.output.find(said) == std::string::npos) {
            const auto at = run.output.find("[lua] crash:");
            problem += "the scripts said " + (at == std::string::npos ? std::string("nothing") : run.output.substr(at, 40)) + "; ";
        }
        return problem.empty() ? main : "";
    }

    std::string root_;
    radav::pack::PackResult v1_;
    radav::pack::PackResult v2_;
    std::unique_ptr<radav::content::ContentServer> old_;
    std::unique_ptr<radav::content::ContentServer> new_;
    std::unique_ptr<radav::content::ContentServer> failingSlots_;
    std::unique_ptr<radav::content::ContentServer> offline_;
};

void CopyFolder(const std::string& from, const std::string& to) {
    std::error_code ec;
    fs::remove_all(to, ec);
    fs::create_directories(to);
    fs::copy(from, to, fs::copy_options::recursive);
}

TEST_F(PlayerCrash, EveryKillOfThePlayerLeavesOneWholeVersionOfflineAndOnline) {
    // The old content installed: the package's main stream, the first update's slots stream.
    const std::string base = root_ + "/base";
    fs::create_directories(base + "/persistent");
    PointAt(base, *old_);
    const PlayerRun installed = RunPlayer(base, -1);
    std::string problem;
    ASSERT_EQ(CheckWhole(base, installed, problem), "v1") << problem << "\n" << installed.output;
    // How long the update to the new content takes, and the one that rolls back, under the load
    // of the rounds (four players at once), so that the kill points cover each to its end.
    constexpr int kWorkers = 4;
    auto calibrate = [&](const radav::content::ContentServer& server, const std::string& name, const std::string& expected) {
        std::vector<double> seconds(kWorkers, 0.0);
        std::vector<std::thread> runs;
        for (int i = 0; i < kWorkers; ++i) {
            runs.emplace_back([&, i] {
                const std::string folder = root_ + "/" + name + "-" + std::to_string(i);
                CopyFolder(base, folder);
                PointAt(folder, server);
                const PlayerRun run = RunPlayer(folder, -1);
                std::string why;
                EXPECT_EQ(CheckWhole(folder, run, why), expected) << name << ": " << why << "\n" << run.output;
                seconds[static_cast<std::size_t>(i)] = run.updateSeconds;
            });
        }
        for (auto& r : runs) r.join();
        return *std::max_element(seconds.begin(), seconds.end());
    };
    const double updateSeconds = calibrate(*new_, "calibrate-update", "v2");
    const double rollbackSeconds = calibrate(*failingSlots_, "calibrate-rollback", "v1");
    ASSERT_GT(updateSeconds, 0.0);
    ASSERT_GT(rollbackSeconds, 0.0);

    // Kill points: most over the update, the others over the update whose slots check fails.
    struct Point {
        bool rollback;
        double after;
    };
    std::vector<Point> points;
    // A point after the player's end is no kill: the points reach a little past the slowest
    // calibrated run, and there are more of them than the kills asked for.
    const int updatePoints = 54;
    const int rollbackPoints = 10;
    for (int i = 0; i < updatePoints; ++i) points.push_back({false, updateSeconds * 1.05 * i / (updatePoints - 1)});
    for (int i = 0; i < rollbackPoints; ++i) points.push_back({true, rollbackSeconds * 1.05 * i / (rollbackPoints - 1)});
    // A few points well past the calibrated end, so that some rounds reach the new content even
    // when the machine is slower now than while calibrating.
    for (double f : {1.5, 2.0, 3.0}) points.push_back({false, updateSeconds * f});

    std::mutex mutex;
    int kills = 0;
    int restarts = 0;
    int consistent = 0;
    int foundOld = 0;
    int foundNew = 0;
    // A round whose player ends before its point is no kill; it also says how long the update
    // took. When the machine got faster after calibrating and too few rounds killed, the missed
    // points run again, scaled to the shortest update seen.
    std::vector<Point> round = points;
    std::vector<char> missed;
    double shortest = updateSeconds;
    auto runRounds = [&] {
        missed.assign(round.size(), 0);
        std::atomic<std::size_t> next{0};
        auto worker = [&](int id) {
            const std::string folder = root_ + "/round-" + std::to_string(id);
            for (std::size_t k = next++; k < round.size(); k = next++) {
                const Point& point = round[k];
                CopyFolder(base, folder);
                PointAt(folder, point.rollback ? *failingSlots_ : *new_);
                const PlayerRun killed = RunPlayer(folder, point.after);
                char label[96];
                std::snprintf(label, sizeof label, "kill %s %.3f s into the update", point.rollback ? "(roll-back)" : "", point.after);
                // Offline: whatever the kill left must run whole.
                PointAt(folder, *offline_);
                const PlayerRun offline = RunPlayer(folder, -1);
                std::string offlineProblem;
                const auto offlineVersion = CheckWhole(folder, offline, offlineProblem);
                EXPECT_FALSE(offlineVersion.empty()) << label << ", offline: " << offlineProblem << "\n" << offline.output;
                // Online: the update completes, to the new content, whole.
                PointAt(folder, *new_);
                const PlayerRun online = RunPlayer(folder, -1);
                std::string onlineProblem;
                const auto onlineVersion = CheckWhole(folder, online, onlineProblem);
                EXPECT_EQ(onlineVersion, "v2") << label << ", online: " << onlineProblem << "\n" << online.output;
                std::lock_guard lock(mutex);
                if (killed.killed) {
                    ++kills;
                } else {
                    missed[k] = 1;
                    if (!point.rollback && killed.updateSeconds > 0) shortest = std::min(shortest, killed.updateSeconds);
                }
                restarts += 2;
                if (!offlineVersion.empty()) ++consistent;
                if (onlineVersion == "v2") ++consistent;
                if (offlineVersion == "v1") ++foundOld;
                if (offlineVersion == "v2") ++foundNew;
            }
        };
        std::vector<std::thread> workers;
        for (int i = 0; i < kWorkers; ++i) workers.emplace_back(worker, i);
        for (auto& w : workers) w.join();
    };
    runRounds();
    for (int pass = 0; pass < 2 && kills < 50; ++pass) {
        const double scale = std::min(1.0, shortest / updateSeconds) * (pass == 0 ? 1.0 : 0.5);
        std::vector<Point> again;
        for (std::size_t k = 0; k < round.size(); ++k) {
            if (missed[k]) again.push_back({round[k].rollback, round[k].after * scale});
        }
        if (again.empty()) break;
        round = std::move(again);
        runRounds();
    }
    std::printf("[crash-safety] player update of %.2f s (roll-back %.2f s); kill points: %zu; kills: %d; restarts checked: %d; "
                "whole restarts: %d; offline found old %d, new %d\n",
                updateSeconds, rollbackSeconds, points.size(), kills, restarts, consistent, foundOld, foundNew);
    EXPECT_GE(kills, 50);
    EXPECT_EQ(consistent, restarts);
    EXPECT_GT(foundOld, 0);
    EXPECT_GT(foundNew, 0);
}

}  // namespace
