/*
 * Tests here derive from LangEnv, whose SetUp makes a folder tree of its own, clears the global
 * state, starts the engine on those folders and writes a first channel file. A test then adds
 * content with WriteResource and AddBundle and reads it back through the app's own classes, while
 * a message handler gathers what the engine logs. TearDown goes the other way: state is cleared
 * while the engine still runs, then the handler goes, then the engine, then the folders. The
 * folder, handler and bundle counter live in the fixture object, so they begin anew with each
 * test, but the classes cleared by ResetAll are process-wide and would otherwise carry one test's
 * data into the next.
 */
#pragma once
// A started engine on fresh temporary folders for the script-loading and localisation tests:
// content bundles written into the download folder with a manifest loaded into the versioning
// module (so lookups go through the real manifests and the real asset loading), the engine's
// messages collected, and the process-wide state of the classes under test reset around each
// test.

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "core/AppConst.h"
#include "core/AppData.h"
#include "hotupdate/LuaFileUtils.h"
#include "core/MultiLanguageUtil.h"
#include "core/RadavConst.h"
#include "core/Util.h"
#include "engine/Application.h"
#include "engine/AssetBundle.h"
#include "engine/Debug.h"
#include "engine/Engine.h"
#include "engine/Resources.h"
#include "hotupdate/morvane/AssetManager.h"
#include "hotupdate/morvane/Loadable.h"
#include "hotupdate/morvane/Manifest.h"
#include "hotupdate/morvane/Versions.h"
#include "root/RadavClientBoot.h"
#include "uikit/UIKit.h"

namespace langtest {

// Localisation reads its label assets through the version manager, as in the app.
[[maybe_unused]] inline const bool kRootServices = (InstallRootServices(), true);

namespace fs = std::filesystem;

// Binary mode keeps "\r\n" as it is, which matters to the label tests that depend on line ends. A
// file that can't be opened gives an empty string, not an error.
inline std::string ReadFile(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::ostringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// Missing parent folders are made and an existing file is replaced. The stream closes on return,
// so the bytes can be read by the next call.
inline void WriteFile(const fs::path& p, const std::string& data) {
    fs::create_directories(p.parent_path());
    std::ofstream out(p, std::ios::binary | std::ios::trunc);
    out << data;
}

// The path comes from a macro set by the build and is built once, on first use.
inline const fs::path& SourceDir() {
    static const fs::path dir(RADAV_SOURCE_DIR);
    return dir;
}

// Runs twice per test, before the engine starts and again before it shuts down, so it must work in
// both states.
inline void ResetAll() {
    morvane::Loadable::ClearAll();
    morvane::Scripts::AssetManager::Instance().Reset();
    morvane::Versions::Reset();
    MultiLanguageUtil::Reset();
    LuaFileUtils::Instance().Reset();
    AppData::Reset();
    // Set after AppData::Reset, so an abort raised during a test runs this empty handler. TearDown
    // puts the regular handler back.
    AppData::SetAbortHandler([](const std::string&, const std::string&) {});
    RadavConst::Reset();
    ScriptFramework::AppConst::Reset();
    ScriptFramework::Util::ResetCachedPaths();
}

// A subclass that overrides SetUp must call this one first, because the paths, the engine and the
// resources it writes to exist only afterwards.
class LangEnv : public ::testing::Test {
protected:
    void SetUp() override {
        static int counter = 0;
        // The process id keeps test programs running side by side apart, and the counter separates
        // tests within one program: the second test of process 4711 gets "radav_lang_4711_2".
        root_ = fs::temp_directory_path() / ("radav_lang_" + std::to_string(::getpid()) + "_" + std::to_string(++counter));
        // Process ids are reused, so a folder left by a run that ended early could have this name.
        fs::remove_all(root_);
        fs::create_directories(root_ / "resources");
        fs::create_directories(root_ / "streaming");
        ResetAll();
        uikit::RegisterComponents();
        engine::EngineConfig config;
        config.persistentRoot = (root_ / "persistent").string();
        config.temporaryRoot = (root_ / "temporary").string();
        config.streamingRoot = (root_ / "streaming").string();
        config.dataRoot = (root_ / "data").string();
        config.resourcesRoot = (root_ / "resources").string();
        config.platform = engine::RuntimePlatform::Android;
        engine::Engine::Start(config);
        // No device language unless a test names one: the machine's locale stays out of it.
        engine::Application::SetSystemLanguage(engine::SystemLanguage::Unknown);
        engine::Debug::SetConsoleOutput(false);
        // The lambda holds this fixture's address, so TearDown has to remove it before the object
        // dies. It takes the same mutex as the readers of messages_.
        handler_ = engine::Debug::AddMessageHandler([this](engine::LogType type, const std::string& message, const std::string&) {
            std::lock_guard lock(mutex_);
            messages_.push_back({type, message});
        });
        WriteChannel("Radav Test");
    }

    // The handler is removed before Shutdown, so messages logged while the engine stops are not
    // collected. The empty abort handler stays in place until the engine is down.
    void TearDown() override {
        ResetAll();
        engine::Debug::RemoveMessageHandler(handler_);
        engine::Engine::Shutdown();
        AppData::ResetAbortHandler();
        std::error_code ec;
        // The error_code form doesn't throw, so a folder that can't be deleted doesn't fail the
        // test.
        fs::remove_all(root_, ec);
    }

    fs::path Persistent() const { return root_ / "persistent"; }
    fs::path Streaming() const { return root_ / "streaming"; }
    // Asks the app for its folder instead of building it from root_, so the answer follows the
    // platform set at the time. After a platform change the cached paths must be reset first.
    fs::path LanguageDir() const { return fs::path(ScriptFramework::Util::LanguageDirectory()); }

    void WriteResource(const std::string& relative, const std::string& text) { WriteFile(root_ / "resources" / relative, text); }
    // The name is pasted into the JSON unescaped, so it must hold no quote or backslash.
    void WriteChannel(const std::string& appName) {
        WriteResource("Data/ChannelData.asset.json",
                      R"({"$type":"Halcyra.ChannelData","ChannelID":"2011","Version":"1.0.0","Branch":"","Svn":1,)"
                      R"("ModuleCtl":1,"AppName":")" + appName + "\"}");
        // The resets follow the write, so state from an earlier channel file is dropped once the
        // new one is in place.
        engine::Resources::Reset();
        AppData::Reset();
    }

    // One bundle holding the text assets (asset path -> bytes), stored in the download folder,
    // and a manifest of its own listing them, loaded into the versioning module.
    void AddBundle(const std::map<std::string, std::string>& assets) {
        // The number goes into the bundle, group and manifest names, so several bundles added by
        // one test don't collide.
        const int n = ++bundles_;
        engine::AssetBundleWriter writer;
        for (const auto& [path, bytes] : assets) writer.Add(path, engine::AssetType::Text, bytes);
        const std::string container = writer.Build();
        // One hash of the finished container serves both the manifest entry and the file name; the
        // two must agree for the bundle to be found.
        const std::string hash = ScriptFramework::Util::md5(container);
        const std::string bundleName = "content" + std::to_string(n);
        nlohmann::json m;
        m["groupName"] = "Build" + std::to_string(n);
        m["bundleExtension"] = "";
        m["version"] = 1;
        m["dirs"] = nlohmann::json::array();
        m["assets"] = nlohmann::json::array();
        // Maps a folder to its position in "dirs", so assets of one folder share an entry. Labels
        // for themes 7 and 8 lie in two folders and get 0 and 1.
        std::map<std::string, int> dirIndex;
        int id = 0;
        for (const auto& [path, bytes] : assets) {
            // Asset paths need a slash: without one, the whole path would become both folder and
            // file name.
            const std::string dir = path.substr(0, path.find_last_of('/'));
            const std::string file = path.substr(path.find_last_of('/') + 1);
            auto it = dirIndex.find(dir);
            if (it == dirIndex.end()) {
                // The index is the array's size before the push below, hence the position the new
                // folder takes.
                it = dirIndex.emplace(dir, static_cast<int>(m["dirs"].size())).first;
                m["dirs"].push_back(dir);
            }
            // Asset ids count up in path order, and "bundle" is 0 throughout because the manifest
            // has a single bundle with that id.
            m["assets"].push_back({{"id", id++}, {"dir", it->second}, {"name", file}, {"deps", nlohmann::json::array()}, {"bundle", 0}});
        }
        m["bundles"] = nlohmann::json::array({{{"id", 0}, {"name", bundleName}, {"size", container.size()}, {"hash", hash},
                                               {"deps", nlohmann::json::array()}, {"isRaw", false}, {"groupName", "g"}}});
        m["groups"] = nlohmann::json::array();
        // The container is on disk before the manifest that names it is loaded.
        WriteFile(Persistent() / "Bundles" / morvane::BundleFileName(bundleName, hash, ""), container);
        morvane::Versions::LoadVersion(morvane::Manifest::FromJson(m.dump(), "Build" + std::to_string(n)));
    }

    struct Message {
        engine::LogType type;
        std::string text;
    };
    // Hands out a copy, so callers can walk the list without holding the lock while new messages
    // arrive.
    std::vector<Message> Messages() {
        std::lock_guard lock(mutex_);
        return messages_;
    }
    void ClearMessages() {
        std::lock_guard lock(mutex_);
        messages_.clear();
    }
    // The type must be equal and the text need only contain the part. It takes no lock itself,
    // since Messages does and the mutex can't be locked twice by one thread.
    bool Logged(engine::LogType type, const std::string& part) {
        for (const auto& m : Messages()) {
            if (m.type == type && m.text.find(part) != std::string::npos) return true;
        }
        return false;
    }

    fs::path root_;
    int handler_ = 0;
    int bundles_ = 0;
    std::mutex mutex_;
    std::vector<Message> messages_;
};

}  // namespace langtest
