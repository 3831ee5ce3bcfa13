/*
 * Builds content versions, publishes them and judges what an app folder holds afterwards.
 * WriteContent and Description feed Pack, whose output is either built into the app or served by
 * Server; App then runs an engine on the folder, UpdateFlow drives the update and CheckConsistency
 * inspects the result. Much of the module's state is static, so App resets it at both ends of its
 * life, and two Apps must not overlap in one process.
 */
#pragma once
// Shared by the version manager's tests: the packer and the content server run as the tool
// executables built beside the tests; an engine in a given folder with a version manager
// component; frame driving; the whole update flow as the update handler runs it.

#include <chrono>
#include <cstdio>
#include <csignal>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include "engine/Debug.h"
#include "engine/Engine.h"
#include "engine/GameObject.h"
#include "engine/Scene.h"
#include "support/Spawn.h"
#include "hotupdate/VersionManager.h"
#include "hotupdate/morvane/AssetManager.h"
#include "hotupdate/morvane/Download.h"
#include "hotupdate/morvane/Downloader.h"
#include "hotupdate/morvane/Files.h"
#include "hotupdate/morvane/Loadable.h"
#include "hotupdate/morvane/Log.h"
#include "hotupdate/morvane/Operation.h"
#include "hotupdate/morvane/PathManager.h"
#include "hotupdate/morvane/Updater.h"
#include "hotupdate/morvane/Versions.h"

namespace vm_test {

inline std::string ToolPath(const std::string& name) {
    // <build>/tests/src/hotupdate/<test> -> <build>/tools/<name>
    auto exe = std::filesystem::read_symlink("/proc/self/exe");
    // The first parent_path drops the file name, the other three drop hotupdate, src and tests. A
    // test binary built at another depth would not find the tools.
    return (exe.parent_path().parent_path().parent_path().parent_path() / "tools" / name).string();
}

inline std::string MakeTempDir(const std::string& prefix) {
    auto base = (std::filesystem::temp_directory_path() / (prefix + "XXXXXX")).string();
    // mkdtemp replaces the XXXXXX in place, so base holds the real folder name afterwards.
    if (!::mkdtemp(base.data())) throw std::runtime_error("mkdtemp failed");
    return base;
}

inline void Write(const std::string& path, const std::string& bytes) { morvane::WriteFileAtomic(path, bytes); }

using test_support::Spawn;

inline int Wait(pid_t pid) {
    int status = 0;
    ::waitpid(pid, &status, 0);
    if (WIFEXITED(status)) return WEXITSTATUS(status);
    // A death by signal becomes 128 plus its number: SIGKILL (9) reads as 137, which the crash
    // test compares against to count a kill.
    if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
    return -1;
}

// Runs the packer on a description; throws when it fails.
inline void Pack(const nlohmann::json& description, const std::string& descriptionPath, const std::string& builtIn, const std::string& server) {
    Write(descriptionPath, description.dump());
    std::vector<std::string> args = {ToolPath("radav-pack"), descriptionPath};
    // An empty path leaves that output out, so a version can be built in, served or both.
    if (!builtIn.empty()) args.insert(args.end(), {"--built-in", builtIn});
    if (!server.empty()) args.insert(args.end(), {"--server", server});
    auto devnull = ::open("/dev/null", O_WRONLY);
    auto pid = Spawn(args, {}, devnull);
    ::close(devnull);
    if (pid < 0 || Wait(pid) != 0) throw std::runtime_error("radav-pack failed (is it built? " + args[0] + ")");
}

// The content server tool on a folder; stopped when destroyed.
class Server {
public:
    explicit Server(const std::string& root) {
        int fds[2];
        if (::pipe(fds) != 0) throw std::runtime_error("pipe");
        // The server prints its address into the pipe. The parent closes its own write end next;
        // otherwise a server that died before printing would leave the read loop waiting forever.
        pid_ = Spawn({ToolPath("radav-content-server"), root}, {}, fds[1]);
        ::close(fds[1]);
        if (pid_ < 0) throw std::runtime_error("radav-content-server did not start");
        std::string line;
        char c;
        while (::read(fds[0], &c, 1) == 1 && c != '\n') line.push_back(c);
        ::close(fds[0]);
        if (line.rfind("http", 0) != 0) throw std::runtime_error("radav-content-server gave no address");
        // Callers append "main/" directly, so the address has to end with a slash.
        base_ = line;
    }
    ~Server() { Stop(); }
    void Stop() {
        // The guard makes a second Stop, such as the destructor's, do nothing. It also matters
        // because kill with -1 would signal every process the user may signal.
        if (pid_ > 0) {
            ::kill(pid_, SIGTERM);
            Wait(pid_);
            pid_ = -1;
        }
    }
    const std::string& base() const { return base_; }

private:
    pid_t pid_ = -1;
    std::string base_;
};

// These settings and caches outlive an App. Without the reset, a second App in the same process
// would see the first one's URLs and manifests and would not stand for a fresh start.
inline void ResetModule() {
    morvane::Download::ClearAll();
    morvane::Loadable::ClearAll();
    morvane::Operation::ClearAll();
    morvane::Versions::Reset();
    morvane::Scripts::AssetManager::Instance().Reset();
    morvane::Download::MaxRetryTimes = 1;
    morvane::Downloader::DownloadURL.clear();
    morvane::Downloader::DownloadSlotsURL.clear();
    morvane::Downloader::SetDownloadDataPath(std::nullopt);
    morvane::PathManager::SetPlatformName(std::nullopt);
    morvane::Log::SetEnabled(false);
    VersionManager::ResetClassState();
}

// An engine on the folder with a version manager on its own object.
class App {
public:
    explicit App(const std::string& root) {
        engine::EngineConfig config;
        // Everything stored lies under root, so a new App on the same root acts as a restart:
        // files stay, memory starts over.
        config.persistentRoot = root + "/persistent";
        config.temporaryRoot = root + "/temporary";
        config.streamingRoot = root + "/streaming";
        config.platform = engine::RuntimePlatform::Android;
        engine::Engine::Start(config);
        engine::Debug::SetConsoleOutput(false);
        // Runs before the component is added, so the new version manager does not meet state from
        // an earlier App.
        ResetModule();
        object_ = engine::GameObject::Create("VersionManager");
        engine::DontDestroyOnLoad(object_.get());
        vm = object_->AddComponent<VersionManager>().get();
    }
    ~App() {
        // Cleared while the engine still runs. object_ is released only after Shutdown, since
        // members are destroyed after this body.
        ResetModule();
        engine::Engine::Shutdown();
    }
    App(const App&) = delete;
    App& operator=(const App&) = delete;

    void Frame(const std::function<void()>& perFrame = {}) {
        engine::Engine::Get().Step(0.02f);
        // Called after the step, so when the crash test kills itself at frame n, the work of frame
        // n is already done.
        if (perFrame) perFrame();
    }
    // Frames until the routine has ended (1 ms apart); false after maxFrames.
    bool Run(const std::shared_ptr<engine::Coroutine>& routine, int maxFrames = 20000, const std::function<void()>& perFrame = {}) {
        // A null routine gives false without a frame, and one already finished gives true without
        // a frame. The default limit is at least 20 s of real time, but 20000 * 0.02 = 400 s of
        // engine time.
        for (int i = 0; i < maxFrames && routine && !routine->isDone(); ++i) {
            Frame(perFrame);
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return routine && routine->isDone();
    }

    VersionManager* vm = nullptr;

private:
    std::shared_ptr<engine::GameObject> object_;
};

// UpdateFlow keeps a reference to this across its suspensions, so it must outlive the routine. A
// status left at Idle counts as no success.
struct FlowResult {
    morvane::OperationStatus check = morvane::OperationStatus::Idle;
    morvane::OperationStatus config = morvane::OperationStatus::Idle;
    bool downloaded = false;
};

// The update handler's order: back-ups, main check (roll back on failure), group
// configuration, status, preload size; then every group downloaded, the status text saved
// and the back-ups cleared.
inline engine::Routine UpdateFlow(VersionManager* vm, FlowResult& result, std::string statusText) {
    using morvane::OperationStatus;
    // Backed up before the first check, because a failing check rolls versions.json back.
    vm->BackupHotUpdate("versions.json");
    vm->BackupHotUpdate("slotsversions.json");
    co_await vm->CheckUpdateVersionWithProgress([&](OperationStatus s) {
        result.check = s;
        if (s == OperationStatus::Failed) vm->RollbackHotUpdate("versions.json");
    });
    co_await vm->CheckUpdateGroupConfig([&](OperationStatus s) {
        result.config = s;
        // The main check may have succeeded by now, so this also gives up its new versions.json
        // instead of keeping it without a matching group configuration.
        if (s == OperationStatus::Failed) vm->RollbackHotUpdate("versions.json");
    });
    vm->InitDownloadStatusAndCallBack();
    // Decided only after both checks and the status set-up, so an offline start goes through them
    // too and ends with downloaded still false.
    if (result.check != OperationStatus::Success || result.config != OperationStatus::Success) {
        vm->ClearHotUpdateBackups();
        co_return;
    }
    co_await vm->PreloadResDownloadSizeRoutine();
    bool all = true;
    std::vector<std::string> groups;
    // Names are copied because the loop below suspends across frames and should hold no iterator
    // into the map meanwhile.
    for (auto& [name, config] : VersionManager::groupMap()) groups.push_back(name);
    for (auto& g : groups) {
        auto item = VersionManager::DownloadItem::Create(g, nullptr);
        co_await item->StartDownload();
        // Success is read from the status map, not from the item. A failed group does not stop the
        // later ones from being downloaded.
        all = all && VersionManager::IsDownloaded(g);
    }
    result.downloaded = all;
    if (!all) {
        // Rolls back while the back-ups still exist.
        vm->RollbackFailedDownloads();
        vm->ClearHotUpdateBackups();
        co_return;
    }
    // Reached only when every group is downloaded, so a saved text marks a complete run. A kill
    // before the next line leaves the text in place with the back-ups not yet cleared.
    vm->SaveDownloadData(statusText);
    vm->ClearHotUpdateBackups();
}

}  // namespace vm_test

namespace vm_test {

constexpr int kExtraBundles = 12;
constexpr const char* kMainLua = "Assets/Lua/Main.lua";

inline std::string ExtraAsset(int i) { return "Assets/Extra/f" + std::to_string(i) + ".txt"; }

// Source files of content version `tag`: the script, the group configuration and twelve
// bundles of the group "Extra", each holding a text that names the version.
inline void WriteContent(const std::string& source, const std::string& tag, bool completePkg = false) {
    Write(source + "/" + kMainLua, "return '" + tag + "'");
    nlohmann::json config = {{"allGroup", {{{"GroupName", "Base"}, {"IsAutoDownload", true}}, {{"GroupName", "Extra"}, {"IsAutoDownload", false}}}},
                             {"preloadGroup", {"Base"}},
                             {"preloadAsset", nlohmann::json::array()},
                             {"isCompletePkg", completePkg}};
    Write(source + "/" + VersionManager::GroupConfigPath, config.dump());
    for (int i = 0; i < kExtraBundles; ++i) {
        std::string body = tag + ":" + std::to_string(i) + ":";
        // Padding sets the length: file 11 gets 24000 + 11 * 97 = 25067 bytes, filled with 'l'.
        // Tags of equal length give equal sizes in both versions, so the content has to tell them
        // apart, not the size.
        body.resize(24000 + static_cast<std::size_t>(i) * 97, static_cast<char>('a' + i));
        Write(source + "/" + ExtraAsset(i), body);
    }
}

inline nlohmann::json Description(const std::string& source, std::int64_t timestamp) {
    nlohmann::json bundles = nlohmann::json::array();
    // The script and the group configuration share one bundle, so they change version together.
    bundles.push_back({{"name", "base.ab"}, {"group", "Base"}, {"assets", {kMainLua, VersionManager::GroupConfigPath}}});
    for (int i = 0; i < kExtraBundles; ++i) {
        bundles.push_back({{"name", "extra" + std::to_string(i) + ".ab"}, {"group", "Extra"}, {"assets", {ExtraAsset(i)}}});
    }
    return {{"source", source}, {"platform", "Android"}, {"timestamp", timestamp}, {"version", timestamp},
            {"main", {{"manifest", "Main"}, {"bundles", bundles}}}};
}

// What a fresh start finds: every bundle of every loaded manifest present (downloaded or
// built in) with its manifest hash, and every asset text of one and the same version.
struct Consistency {
    bool whole = true;
    std::string version;  // "v1", "v2", or "" when mixed / unreadable
    std::string problem;
};

// Needs a running App whose Init has finished, as it reads the loaded manifests. With none loaded
// the hash loop passes without checking anything, and the asset reads below have to show the
// problem.
inline Consistency CheckConsistency() {
    Consistency c;
    const auto downloads = morvane::Downloader::DownloadDataPath();
    const auto builtIn = morvane::PathManager::PlayerDataPath();
    for (auto& m : morvane::Versions::Manifests) {
        for (auto& b : m->bundles) {
            std::string path = downloads + "/" + b->file;
            // The built-in copy is used only when no downloaded file exists; a damaged download is
            // reported even if the built-in one is good.
            if (!morvane::FileExists(path)) path = builtIn + "/" + b->file;
            auto md5 = morvane::Md5File(path);
            if (!md5 || *md5 != b->hash) {
                c.whole = false;
                c.problem = "bundle " + b->name + " missing or wrong (" + path + ")";
                return c;
            }
        }
    }
    auto script = VersionManager::LoadTextAsset(kMainLua);
    if (!script) {
        c.whole = false;
        c.problem = "Main.lua does not load";
        return c;
    }
    // "return '" takes 8 characters, so "return 'v1'" yields v1. Tags must therefore be two
    // characters long.
    std::string tag = script->substr(8, 2);
    for (int i = 0; i < kExtraBundles; ++i) {
        auto text = VersionManager::LoadTextAsset(ExtraAsset(i));
        if (!text || text->substr(0, 2) != tag) {
            c.whole = false;
            c.problem = "asset " + ExtraAsset(i) + " is not of version " + tag;
            return c;
        }
    }
    // Set last, so a version that is not empty means every check above passed.
    c.version = tag;
    return c;
}

}  // namespace vm_test
