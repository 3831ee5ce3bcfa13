#pragma once
// The folder and engine of a benchmark that runs the root object: the built-in settings, the
// channel record and the loading view's template that the start step reads, the scripts'
// Main.lua, the folder as working directory (the scripts' search paths are relative), and an
// engine on a manual clock over it with the core's process-wide state reset. Going away it
// shuts the engine down and removes the folder. Header only, for benchmarks that link the core.

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "BenchTemp.h"
#include "core/AppData.h"
#include "root/RadavClient.h"
#include "core/RadavConst.h"
#include "engine/Debug.h"
#include "engine/Engine.h"
#include "engine/Time.h"
#include "ui/PanelManager.h"

namespace radav::bench {

class RootBenchWorld {
public:
    RootBenchWorld(const std::string& name, const std::string& mainScript) {
        folder_ = TempFolder(name);
        const auto resources = folder_ / "Resources";
        std::filesystem::create_directories(resources / "Data");
        std::filesystem::create_directories(resources / "UI" / "Reservation" / "Prefab");
        std::filesystem::create_directories(folder_ / "Assets" / "Scripts_lua");
        std::ofstream(resources / "Data" / "AppSettings.asset.json")
            << R"({"ZtReporterUrl": "https://zt.example.test/", "NewUpdateURLHost": "u.example.test", "CDNNewUpdateURL": ""})";
        std::ofstream(resources / "Data" / "ChannelData.asset.json")
            << R"({"ChannelID": "2011", "Version": "1.0.0", "Svn": 1, "AppName": "Radav"})";
        std::ofstream(resources / "UI" / "Reservation" / "Prefab" / "Loading.prefab.json") << R"({"name": "Loading"})";
        std::ofstream(folder_ / "Assets" / "Scripts_lua" / "Main.lua") << mainScript;
        previous_ = std::filesystem::current_path();
        std::filesystem::current_path(folder_);

        clock_ = std::make_shared<engine::ManualClock>();
        engine::EngineConfig config;
        config.clock = clock_;
        config.platform = engine::RuntimePlatform::Other;
        config.resourcesRoot = resources.string();
        engine::Engine::Start(config);
        engine::Debug::SetConsoleOutput(false);
        RadavConst::Reset();
        AppData::Reset();
        RadavClient::ResetProcessState();
        PanelManager::OnRelease();
    }
    ~RootBenchWorld() {
        engine::Engine::Shutdown();
        RadavClient::ResetProcessState();
        std::filesystem::current_path(previous_);
        std::error_code ignored;
        std::filesystem::remove_all(folder_, ignored);
    }
    RootBenchWorld(const RootBenchWorld&) = delete;
    RootBenchWorld& operator=(const RootBenchWorld&) = delete;

    // One frame of 1/16 s.
    void Step() {
        clock_->Advance(1.0 / 16.0);
        engine::Engine::Get().Step(1.0f / 16.0f);
    }

private:
    std::filesystem::path folder_;
    std::filesystem::path previous_;
    std::shared_ptr<engine::ManualClock> clock_;
};

}  // namespace radav::bench
