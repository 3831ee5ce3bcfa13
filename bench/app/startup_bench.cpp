// The player's start-up with the demo content already installed: the CPU time of the player
// process from its start to the frame in which the run state is ready (the scripts' Main has
// returned), and its resident memory at that moment. The waits that start-up prescribes (the
// splash, time-outs) cost nothing here: the player runs on its manual clock (--manual-clock),
// where time moves one frame interval per frame and nothing sleeps. Beside it, in the same run:
//   - a bare player (--bare: no root object) running as many empty frames;
//   - a bare LuaJIT state compiling the same scripts (in this process).
//
// Start-up cost against the size of the installed content: the same start-up with a 400 MB
// bundle installed (downloaded by an earlier start, nothing left to fetch) beside the scripts,
// and with the scripts alone, in the same run: CPU time and resident memory in the run state,
// and the bytes the player read by then (rchar). That content is packed at benchmark time into a
// temporary folder of the run, served by the content server and installed by a first start of
// each; the folder is removed however the run ends, the servers are stopped on SIGINT / SIGTERM.
//
// The demo content: what scripts/demo installs (run it once with --build-dir set to this build
// folder; RADAV_DEMO_WORK names another work folder). The benchmark copies the installed
// player folders, starts its own development server on 127.0.0.1 and points the player at
// it with --version-url, so the demo's folders are left as they are.

#include <benchmark/benchmark.h>

#include <lua.hpp>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "BenchTemp.h"

extern char** environ;

namespace fs = std::filesystem;

namespace {

// ---- child processes ----

struct Child {
    pid_t pid = -1;
    int out = -1;  // read end of its standard output and error
};

Child Spawn(const std::vector<std::string>& args) {
    int fds[2];
    if (::pipe(fds) != 0) return {};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
    posix_spawn_file_actions_adddup2(&actions, fds[1], 2);
    posix_spawn_file_actions_addclose(&actions, fds[0]);
    std::vector<char*> argv;
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    Child child;
    if (::posix_spawn(&child.pid, argv[0], &actions, nullptr, argv.data(), environ) != 0) child.pid = -1;
    posix_spawn_file_actions_destroy(&actions);
    ::close(fds[1]);
    if (child.pid < 0) {
        ::close(fds[0]);
        return {};
    }
    child.out = fds[0];
    return child;
}

// Reads one line (without the newline); false at the end of the output.
bool ReadLine(int fd, std::string& line) {
    line.clear();
    char c = 0;
    while (true) {
        const ssize_t n = ::read(fd, &c, 1);
        if (n <= 0) return !line.empty();
        if (c == '\n') return true;
        line.push_back(c);
    }
}

std::string ReadAll(int fd) {
    std::string all;
    char buffer[4096];
    ssize_t n = 0;
    while ((n = ::read(fd, buffer, sizeof buffer)) > 0) all.append(buffer, static_cast<std::size_t>(n));
    return all;
}

struct Finished {
    std::string output;
    int status = -1;
    double cpuSeconds = 0.0;  // user and system, from the system's account of the child
};

Finished Wait(Child& child) {
    Finished f;
    f.output = ReadAll(child.out);
    ::close(child.out);
    rusage usage{};
    ::wait4(child.pid, &f.status, 0, &usage);
    f.cpuSeconds = static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
                   static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
    return f;
}

// The player's flag that points it at a version server on host ("127.0.0.1:PORT"); the player
// stores it as the app keeps a replacement address.
std::vector<std::string> VersionUrlArgs(const std::string& host) {
    return {"--version-url", "http://" + host + "/version/upgrade/client_update_config"};
}

// A server keeps writing a line per request: its output is drained so it never blocks.
void DrainInBackground(int fd) {
    std::thread([fd] {
        char buffer[4096];
        while (::read(fd, buffer, sizeof buffer) > 0) {
        }
    }).detach();
}

// ---- the installed demo content and the development server ----

class DemoSetup {
public:
    static DemoSetup& Get() {
        static DemoSetup setup;
        return setup;
    }
    const std::string& error() const { return error_; }
    std::vector<std::string> PlayerArgs() const {
        std::vector<std::string> args = {RADAV_PLAYER_EXE, "--root", run_.string(), "--streaming", (work_ / "streaming").string(),
                                         "--resources", (fs::path(RADAV_SOURCE_DIR) / "assets" / "Resources").string()};
        const auto url = VersionUrlArgs(host_);
        args.insert(args.end(), url.begin(), url.end());
        return args;
    }
    ~DemoSetup() {
        if (server_.pid > 0) {
            ::kill(server_.pid, SIGTERM);
            int status = 0;
            ::waitpid(server_.pid, &status, 0);
            ::close(server_.out);
        }
        std::error_code ignored;
        if (!copy_.empty()) fs::remove_all(copy_, ignored);
    }

private:
    DemoSetup() {
        const char* named = std::getenv("RADAV_DEMO_WORK");
        work_ = named != nullptr ? fs::path(named) : fs::path(RADAV_BUILD_DIR) / "demo";
        for (const char* needed : {"streaming", "server", "version.json", "run/persistent/Preferences.json"}) {
            if (!fs::exists(work_ / needed)) {
                error_ = "the demo content is not installed (" + (work_ / needed).string() +
                         " is missing): run scripts/demo --build-dir " + RADAV_BUILD_DIR + " once";
                return;
            }
        }
#ifndef RADAV_DEVSERVER_EXE
        error_ = "this build has no development server (radav-devserver)";
#else
        copy_ = radav::bench::TempFolder("startup");
        run_ = copy_ / "run";
        std::error_code ec;
        fs::create_directories(copy_, ec);
        fs::copy(work_ / "run", run_, fs::copy_options::recursive, ec);
        if (ec) {
            error_ = "cannot copy the installed player folders: " + ec.message();
            return;
        }
        server_ = Spawn({RADAV_DEVSERVER_EXE, "--content", (work_ / "server").string(), "--version-info",
                         (work_ / "version.json").string()});
        std::string line;
        if (server_.pid <= 0 || !ReadLine(server_.out, line) || line.rfind("devserver: http ", 0) != 0) {
            error_ = "the development server did not start: " + line;
            return;
        }
        // "devserver: http http://127.0.0.1:PORT/ tcp PORT"
        std::istringstream words(line.substr(16));
        std::string base;
        words >> base;
        host_ = base.substr(base.find("//") + 2);
        if (!host_.empty() && host_.back() == '/') host_.pop_back();
        DrainInBackground(server_.out);
#endif
    }

    fs::path work_;
    fs::path copy_;
    fs::path run_;
    std::string host_;
    Child server_;
    std::string error_;
};

// ---- the player's own figures ----

struct Figures {
    bool found = false;
    long long frame = 0;
    double cpuSeconds = 0.0;
    long rssKilobytes = 0;
};

// "radav-player: run state ready at frame F: cpu S s, rss K kB"
Figures RunStateFigures(const std::string& output) {
    Figures f;
    const auto at = output.find("radav-player: run state ready at frame ");
    if (at == std::string::npos) return f;
    f.found = std::sscanf(output.c_str() + at, "radav-player: run state ready at frame %lld: cpu %lf s, rss %ld kB",
                          &f.frame, &f.cpuSeconds, &f.rssKilobytes) == 3;
    return f;
}

// "  cpu S s, rss K kB" (the last lines of every run)
Figures EndFigures(const std::string& output) {
    Figures f;
    const auto at = output.rfind("\n  cpu ");
    if (at == std::string::npos) return f;
    f.found = std::sscanf(output.c_str() + at, "\n  cpu %lf s, rss %ld kB", &f.cpuSeconds, &f.rssKilobytes) == 2;
    return f;
}

std::string Tail(const std::string& text) { return text.size() > 600 ? text.substr(text.size() - 600) : text; }

// Frames the last start-up took (the bare player runs as many).
long long g_startupFrames = 0;

constexpr const char* kFrameLimit = "20000";

void BM_PlayerStartupToMain(benchmark::State& state) {
    DemoSetup& setup = DemoSetup::Get();
    if (!setup.error().empty()) {
        state.SkipWithError(setup.error().c_str());
        return;
    }
    double rss = 0.0;
    double frames = 0.0;
    double whole = 0.0;
    for (auto _ : state) {
        auto args = setup.PlayerArgs();
        args.insert(args.end(), {"--manual-clock", "--until-run", "--frames", kFrameLimit});
        Child child = Spawn(args);
        Finished done = Wait(child);
        const Figures f = RunStateFigures(done.output);
        if (!f.found) {
            state.SkipWithError(("the run state was never ready: " + Tail(done.output)).c_str());
            return;
        }
        state.SetIterationTime(f.cpuSeconds);
        rss += static_cast<double>(f.rssKilobytes);
        frames += static_cast<double>(f.frame);
        whole += done.cpuSeconds;
        g_startupFrames = f.frame;
    }
    const double n = static_cast<double>(state.iterations());
    state.counters["rss_kB"] = rss / n;
    state.counters["frames"] = frames / n;
    state.counters["process_cpu_s"] = whole / n;  // to the process's end, shutdown included
}

void BM_BarePlayerSameFrames(benchmark::State& state) {
    const std::string frames = std::to_string(g_startupFrames > 0 ? g_startupFrames : 100);
    double rss = 0.0;
    for (auto _ : state) {
        Child child = Spawn({RADAV_PLAYER_EXE, "--bare", "--manual-clock", "--frames", frames, "--root",
                             radav::bench::TempFolder("bare").string()});
        Finished done = Wait(child);
        const Figures f = EndFigures(done.output);
        if (!f.found) {
            state.SkipWithError(("the bare player printed no figures: " + Tail(done.output)).c_str());
            return;
        }
        state.SetIterationTime(f.cpuSeconds);
        rss += static_cast<double>(f.rssKilobytes);
    }
    state.counters["rss_kB"] = rss / static_cast<double>(state.iterations());
    state.counters["frames"] = std::stod(frames);
}

double ThisProcessCpuSeconds() {
    timespec ts{};
    ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

// The scripts the demo packs (the repository's lua/ folder), compiled by a bare LuaJIT state.
void BM_BareLuaJitCompilingTheScripts(benchmark::State& state) {
    std::vector<std::pair<std::string, std::string>> scripts;
    const fs::path folder = fs::path(RADAV_SOURCE_DIR) / "lua";
    std::error_code ec;
    for (fs::recursive_directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        if (it->path().extension() != ".lua") continue;
        std::ifstream in(it->path(), std::ios::binary);
        std::ostringstream text;
        text << in.rdbuf();
        scripts.emplace_back("@" + it->path().string(), text.str());
    }
    if (scripts.empty()) {
        state.SkipWithError("no scripts under lua/");
        return;
    }
    for (auto _ : state) {
        const double start = ThisProcessCpuSeconds();
        lua_State* L = luaL_newstate();
        luaL_openlibs(L);
        for (const auto& [name, text] : scripts) {
            if (luaL_loadbuffer(L, text.data(), text.size(), name.c_str()) != 0) {
                state.SkipWithError(lua_tostring(L, -1));
                lua_close(L);
                return;
            }
            lua_pop(L, 1);
        }
        lua_close(L);
        state.SetIterationTime(ThisProcessCpuSeconds() - start);
    }
    state.counters["scripts"] = static_cast<double>(scripts.size());
}

// ---- start-up with large installed content ----

#if defined(RADAV_PACK_EXE) && defined(RADAV_CONTENT_SERVER_EXE)
std::vector<pid_t> g_servers;  // the content servers, stopped at the end and on SIGINT / SIGTERM

void StopServers() {
    for (pid_t pid : g_servers) {
        ::kill(pid, SIGTERM);
        int status = 0;
        ::waitpid(pid, &status, 0);
    }
    g_servers.clear();
}

void OnStopSignal(int signal) {
    StopServers();
    std::signal(signal, SIG_DFL);
    std::raise(signal);
}

bool WriteText(const fs::path& path, const std::string& text) {
    fs::create_directories(path.parent_path());
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
    return static_cast<bool>(out);
}

// A free port on 127.0.0.1 for the content server (its version information names itself).
int FreePort() {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    int port = 0;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) == 0) {
        port = ntohs(address.sin_port);
    }
    ::close(fd);
    return port;
}

// The scripts (lua/) built in as version 1; on the server version 2 with the same scripts
// and, for the large content, a 400 MB bundle the package needs (so the first start fetches
// it). Each kind has its own server and player folders.
class LargeContentSetup {
public:
    static LargeContentSetup& Get() {
        static LargeContentSetup setup;
        return setup;
    }
    const std::string& error() const { return error_; }
    std::vector<std::string> PlayerArgs(bool large) const {
        std::vector<std::string> args = {RADAV_PLAYER_EXE, "--root", (root_ / (large ? "large" : "small") / "run").string(),
                                         "--streaming", (root_ / "streaming").string(), "--resources",
                                         (fs::path(RADAV_SOURCE_DIR) / "assets" / "Resources").string(),
                                         "--manual-clock", "--until-run", "--frames", kFrameLimit};
        const auto url = VersionUrlArgs(hosts_[large ? 1 : 0]);
        args.insert(args.end(), url.begin(), url.end());
        return args;
    }
    ~LargeContentSetup() {
        StopServers();
        std::error_code ignored;
        if (!root_.empty()) fs::remove_all(root_, ignored);
    }

private:
    LargeContentSetup() {
        try {
            root_ = radav::bench::TempFolder("large_content");  // removed however the run ends
        } catch (const std::exception& e) {
            error_ = e.what();
            return;
        }
        std::signal(SIGINT, OnStopSignal);
        std::signal(SIGTERM, OnStopSignal);
        std::error_code ec;
        fs::create_directories(root_ / "source" / "Assets", ec);
        fs::copy(fs::path(RADAV_SOURCE_DIR) / "assets" / "StreamingAssets", root_ / "streaming", fs::copy_options::recursive, ec);
        fs::copy(fs::path(RADAV_SOURCE_DIR) / "lua", root_ / "source" / "Assets" / "Scripts_lua", fs::copy_options::recursive, ec);
        if (ec) {
            error_ = "cannot prepare " + root_.string() + ": " + ec.message();
            return;
        }
        // 400 MB of letters that do not repeat in a short period.
        {
            fs::create_directories(root_ / "source" / "Assets" / "Big");
            std::ofstream big(root_ / "source" / "Assets" / "Big" / "Blob.bytes", std::ios::binary);
            std::string block(1 << 20, 'a');
            unsigned state = 12345;
            for (int mb = 0; mb < 400 && big; ++mb) {
                for (auto& c : block) {
                    state = state * 1103515245u + 12345u;
                    c = static_cast<char>('a' + (state >> 16) % 26);
                }
                big.write(block.data(), static_cast<std::streamsize>(block.size()));
            }
            if (!big) {
                error_ = "cannot write the 400 MB asset";
                return;
            }
        }
        if (!Pack("builtin", 1, false, "--built-in", root_ / "streaming")) return;
        for (bool large : {false, true}) {
            const fs::path kind = root_ / (large ? "large" : "small");
            if (!Pack(large ? "large" : "small", 2, large, "--server", kind / "server")) return;
            if (!Serve(kind) || !Install(large)) return;
        }
        // The 400 MB source is not needed once packed.
        fs::remove_all(root_ / "source" / "Assets" / "Big", ec);
    }

    bool Pack(const std::string& name, int version, bool withBig, const std::string& flag, const fs::path& out) {
        nlohmann::json scripts = nlohmann::json::array();
        for (fs::recursive_directory_iterator it(root_ / "source"), end; it != end; ++it) {
            if (it->path().extension() == ".lua") scripts.push_back(fs::relative(it->path(), root_ / "source").string());
        }
        nlohmann::json bundles = nlohmann::json::array({{{"name", "lua/scripts.ab"}, {"group", "Scripts"}, {"assets", scripts}}});
        nlohmann::json groups = nlohmann::json::array({{{"name", "Scripts"}, {"autoDownload", true}, {"preload", true}}});
        if (withBig) {
            bundles.push_back({{"name", "big/blob.ab"}, {"group", "Big"}, {"assets", {"Assets/Big/Blob.bytes"}}});
            groups.push_back({{"name", "Big"}, {"autoDownload", false}, {"preload", true}});
        }
        const nlohmann::json description = {{"source", (root_ / "source").string()}, {"platform", "Android"}, {"timestamp", version},
                                            {"version", version},
                                            {"main", {{"bundles", bundles}, {"groupConfig", {{"groups", groups}}}}},
                                            {"slots", {{"bundles", nlohmann::json::array()}, {"groupConfig", nlohmann::json::object()}}}};
        const fs::path file = root_ / ("pack-" + name + ".json");
        WriteText(file, description.dump());
        Child pack = Spawn({RADAV_PACK_EXE, file.string(), flag, out.string()});
        Finished done = Wait(pack);
        if (!WIFEXITED(done.status) || WEXITSTATUS(done.status) != 0) {
            error_ = "radav-pack failed on " + name + ": " + Tail(done.output);
            return false;
        }
        return true;
    }

    bool Serve(const fs::path& kind) {
        const int port = FreePort();
        const std::string base = "http://127.0.0.1:" + std::to_string(port) + "/";
        const nlohmann::json info = {{"MinVersion", "1.0.0"}, {"Version", "1.0.0"}, {"MinSvnVersion", 0}, {"SvnVersion", 2},
                                     {"VDic", base + "main/"}, {"SlotsPath", base + "slots/"}, {"ServerURL", "127.0.0.1:9"}};
        WriteText(kind / "version.json", info.dump());
        Child server = Spawn({RADAV_CONTENT_SERVER_EXE, (kind / "server").string(), "--port", std::to_string(port), "--version-info",
                              (kind / "version.json").string()});
        std::string line;
        if (server.pid <= 0 || !ReadLine(server.out, line) || line.rfind("http", 0) != 0) {
            error_ = "the content server did not start: " + line;
            return false;
        }
        g_servers.push_back(server.pid);
        DrainInBackground(server.out);
        hosts_[kind.filename() == "large" ? 1 : 0] = "127.0.0.1:" + std::to_string(port);
        return true;
    }

    // The first start downloads what the package needs; a second one must find nothing to fetch.
    bool Install(bool large) {
        Child first = Spawn(PlayerArgs(large));
        Finished done = Wait(first);
        if (!RunStateFigures(done.output).found) {
            error_ = std::string("the first start of the ") + (large ? "large" : "small") + " content failed: " + Tail(done.output);
            return false;
        }
        return true;
    }

    fs::path root_;
    std::string hosts_[2];  // the content servers of the small and the large content
    std::string error_;
};

// One kind of content: the run-state figures of each start, read bytes included.
void StartupWithContent(benchmark::State& state, bool large) {
    LargeContentSetup& setup = LargeContentSetup::Get();
    if (!setup.error().empty()) {
        state.SkipWithError(setup.error().c_str());
        return;
    }
    double rss = 0.0;
    double read = 0.0;
    for (auto _ : state) {
        Child child = Spawn(setup.PlayerArgs(large));
        Finished done = Wait(child);
        const Figures f = RunStateFigures(done.output);
        const auto at = done.output.find(" kB, read ");
        long long bytes = -1;
        if (!f.found || at == std::string::npos || std::sscanf(done.output.c_str() + at, " kB, read %lld bytes", &bytes) != 1) {
            state.SkipWithError(("the run state was never ready: " + Tail(done.output)).c_str());
            return;
        }
        state.SetIterationTime(f.cpuSeconds);
        rss += static_cast<double>(f.rssKilobytes);
        read += static_cast<double>(bytes);
    }
    const double n = static_cast<double>(state.iterations());
    state.counters["rss_kB"] = rss / n;
    state.counters["read_MB"] = read / n / (1024.0 * 1024.0);
}

void BM_StartupWithSmallContent(benchmark::State& state) { StartupWithContent(state, false); }
void BM_StartupWith400MBBundleInstalled(benchmark::State& state) { StartupWithContent(state, true); }
#endif

}  // namespace

#if defined(RADAV_PACK_EXE) && defined(RADAV_CONTENT_SERVER_EXE)
BENCHMARK(BM_StartupWithSmallContent)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_StartupWith400MBBundleInstalled)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);
#endif
BENCHMARK(BM_PlayerStartupToMain)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_BarePlayerSameFrames)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_BareLuaJitCompilingTheScripts)->UseManualTime()->Unit(benchmark::kMillisecond);
