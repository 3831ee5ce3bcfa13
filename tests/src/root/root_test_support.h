#pragma once
// Test scaffolding for the root object: an engine on a manual clock driven frame by frame, the
// start-up call record (turned on for these tests) with frame marks, a capture of the engine
// log, and fake modules.

#include "telemetry/RuRidevadizMgr.h"
#include "telemetry/ZtFileUpload.h"
#include "telemetry/ZtReporter.h"
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <stdexcept>
#include <mutex>
#include <string>
#include <vector>

#include <unistd.h>

#include "core/AppConst.h"
#include "core/AppData.h"
#include "core/GameLogUtil.h"
#include "core/IGameModule.h"
#include "core/IGameModuleManager.h"
#include "root/RadavClient.h"
#include "core/RadavClientTrace.h"
#include "core/RadavConst.h"
#include "engine/AssetBundle.h"
#include "engine/Debug.h"
#include "engine/Engine.h"
#include "engine/GameObject.h"
#include "engine/Scene.h"
#include "engine/Time.h"
#include "facebook/FacebookService.h"
#include "hotupdate/ResourceManager.h"
#include "sdk/AdjustToolKit.h"
#include "sdk/FBToolKit.h"
#include "sdk/FirebaseUtils.h"
#include "sdk/ISDKBehaviour.h"
#include "sdk/TrtcUtil.h"
#include "services/Adjust.h"
#include "services/Firebase.h"
#include "ui/PanelManager.h"

namespace roottest {

using Trace = Corlanix::RadavClientTrace;
using Lines = std::vector<std::string>;

// Watches for the resource manager's step of a frame through what that step does: a bundle
// queued for unloading before the frame is unloaded by it. The first look that finds it done
// writes "ResourceManager.Update" into the record, so the step takes its place among the calls
// of the frame (fake modules look before their own update).
class ResourceStepProbe {
public:
    // Before a frame: a fresh bundle in the unloading queue (only while there is a root
    // object, whose frame makes the step, from its first on).
    static void Arm() {
        bundle() = nullptr;
        seen() = false;
        if (engine::FindObjectOfType<RadavClient>() == nullptr) return;
        static const std::string bytes = [] {
            engine::AssetBundleWriter writer;
            writer.Add("probe.txt", engine::AssetType::Text, "probe");
            return writer.Build();
        }();
        bundle() = engine::AssetBundle::LoadFromMemory(bytes, "resource-step-probe");
        ResourceManager::getInstance().unloadAssetbundles().push_back(bundle());
    }
    static void Notice() {
        if (seen() || !bundle() || !bundle()->isUnloaded()) return;
        seen() = true;
        Trace::Record("ResourceManager.Update");
    }
    static void Reset() {
        bundle() = nullptr;
        seen() = false;
    }

private:
    static std::shared_ptr<engine::AssetBundle>& bundle() {
        static std::shared_ptr<engine::AssetBundle> b;
        return b;
    }
    static bool& seen() {
        static bool s = false;
        return s;
    }
};

// A module that writes what happens to it into the start-up record ("<name>.<operation>").
class FakeModule : public Corlanix::IGameModule {
public:
    explicit FakeModule(std::string name) : name_(std::move(name)) {}

    std::string Name() const override { return name_; }
    bool Initialize(Corlanix::IGameModuleManager& owner) override {
        owner_ = &owner;
        Trace::Record(name_ + ".Initialize");
        if (throwOnInit) throw std::runtime_error(name_ + " init failed");
        return initResult;
    }
    void OnRelease() override {
        Trace::Record(name_ + ".OnRelease");
        if (throwOnRelease) throw std::runtime_error(name_ + " release failed");
    }
    void OnUpdate(float, float) override {
        ResourceStepProbe::Notice();
        if (recordUpdates) Trace::Record(name_ + ".OnUpdate");
        if (throwOnUpdate) throw std::runtime_error(name_ + " update failed");
    }

    bool initResult = true;
    bool throwOnInit = false;
    bool throwOnRelease = false;
    bool throwOnUpdate = false;
    bool recordUpdates = true;
    Corlanix::IGameModuleManager* owner_ = nullptr;

private:
    std::string name_;
};

// A second module type, for the typed lookup.
class OtherFakeModule : public FakeModule {
public:
    using FakeModule::FakeModule;
};

// A bridge of the root's list as the root object calls it: its calls go into the start-up record
// ("AdjustToolKit.OnInit", "TrtcUtil.OnApplicationPause:True", "FBToolKit.OnDestroy", ...),
// where an answer may make them throw, then on to the bridge itself. For the bridges whose own
// work shows no trace of those calls; a bridge whose start shows in its service's record (the
// Facebook bridge) is wrapped without its OnInit.
class TracedBridge final : public Halcyra::SDK::ISDKBehaviour {
public:
    TracedBridge(std::string name, std::shared_ptr<Halcyra::SDK::ISDKBehaviour> bridge, bool recordInit = true)
        : name_(std::move(name)), bridge_(std::move(bridge)), recordInit_(recordInit) {}
    void OnInit() override {
        if (recordInit_) Trace::Record(name_ + ".OnInit");
        bridge_->OnInit();
    }
    void OnDestroy() override {
        Trace::Record(name_ + ".OnDestroy");
        bridge_->OnDestroy();
    }
    void OnApplicationPause(bool isPause) override {
        Trace::Record(name_ + ".OnApplicationPause:" + (isPause ? "True" : "False"));
        bridge_->OnApplicationPause(isPause);
    }

private:
    std::string name_;
    std::shared_ptr<Halcyra::SDK::ISDKBehaviour> bridge_;
    bool recordInit_;
};

// The root object with its engine hooks reachable, so a test can deliver a pause the engine
// itself would filter out.
class OpenRadavClient : public RadavClient {
public:
    using RadavClient::OnApplicationPause;
};

class RootEngineTest : public ::testing::Test {
protected:
    void SetUp() override {
        clock_ = std::make_shared<engine::ManualClock>();
        // The built-in settings and channel record the start-up reads.
        resources_ = std::filesystem::temp_directory_path() /
                     ("radav_root_" + std::to_string(::getpid()) + "_" +
                      ::testing::UnitTest::GetInstance()->current_test_info()->name());
        std::filesystem::create_directories(resources_ / "Data");
        std::ofstream(resources_ / "Data" / "AppSettings.asset.json")
            << R"({"ZtReporterUrl": "http://127.0.0.1:1/", "NewUpdateURLHost": "127.0.0.1:1",)"
            << R"( "CDNNewUpdateURL": "http://127.0.0.1:1/"})";
        std::ofstream(resources_ / "Data" / "ChannelData.asset.json")
            << R"({"ChannelID": "2011", "Version": "1.0.0", "Svn": 7, "AppName": "Radav"})";
        // The loading view's template, which the start step shows.
        std::filesystem::create_directories(resources_ / "UI" / "Reservation" / "Prefab");
        std::ofstream(resources_ / "UI" / "Reservation" / "Prefab" / "Loading.prefab.json") << R"({"name": "Loading"})";
        StartEngine(platform_);
        if (recordCalls_) Trace::SetEnabled(true);
        // The outside services the bridges start, as the player installs them.
        firebase_ = std::make_shared<services::FakeFirebase>();
        services::InstallFirebase(firebase_);
        adjust_ = std::make_shared<services::FakeAdjust>();
        services::InstallAdjust(adjust_);
    }

    void TearDown() override {
        if (engine::Engine::IsStarted()) engine::Engine::Shutdown();
        ResetCore();
        FirebaseUtils::ResetForTests();
        services::InstallFirebase(nullptr);
        services::InstallAdjust(nullptr);
        Trace::SetEnabled(false);
        std::error_code ignored;
        std::filesystem::remove_all(resources_, ignored);
    }

    // A fresh engine (the running one is shut down first) and fresh process-wide state.
    void StartEngine(engine::RuntimePlatform platform) {
        if (engine::Engine::IsStarted()) engine::Engine::Shutdown();
        ResetCore();
        engine::EngineConfig config;
        config.clock = clock_;
        config.platform = platform;
        config.resourcesRoot = resources_.string();
        config.persistentRoot = persistentRoot_;
        engine::Engine::Start(config);
        engine::Debug::SetConsoleOutput(false);
        InstallFacebook();
        log.clear();
        frame_ = 0;
        logHandler_ = engine::Debug::AddMessageHandler(
            [this](engine::LogType type, const std::string& message, const std::string&) {
                // Worker threads (the tracking SDK's database worker, the TCP threads) log too.
                std::lock_guard lock(logMutex_);
                log.push_back(std::string(engine::ToString(type)) + ": " + message);
            });
    }

    // The social network's service, its calls in the record as "Facebook.<call>"; the Facebook
    // bridge's pause and destroy calls through RecordedBridge.
    void InstallFacebook() {
        facebook_ = fb::FakeFacebook::Create();
        facebook_->SetObserver([](const std::string& call) { Trace::Record("Facebook." + call); });
        fb::Facebook::Install(facebook_);
        // Recording tests also see the other bridges' start, pause and destroy calls.
        RadavClient::SetBridgeListHook([this](std::vector<std::shared_ptr<Halcyra::SDK::ISDKBehaviour>>& bridges) {
            for (auto& bridge : bridges) {
                if (bridge == FBToolKit::Instance()) {
                    bridge = std::make_shared<TracedBridge>("FBToolKit", bridge, false);
                } else if (recordCalls_ && bridge == AdjustToolKit::Instance()) {
                    bridge = std::make_shared<TracedBridge>("AdjustToolKit", bridge);
                } else if (recordCalls_ && bridge == FirebaseUtils::Instance()) {
                    bridge = std::make_shared<TracedBridge>("FirebaseUtils", bridge);
                } else if (recordCalls_ && bridge == TrtcUtil::Instance()) {
                    bridge = std::make_shared<TracedBridge>("TrtcUtil", bridge);
                }
            }
        });
    }

    static void ResetCore() {
        ScriptFramework::AppConst::Reset();
        GameLogUtil::Reset();
        RadavConst::Reset();
        AppData::Reset();
        RadavClient::ResetProcessState();
        PanelManager::OnRelease();
        ResourceStepProbe::Reset();
        Trace::Clear();
        // The collector starts for real: no latency probes to the public endpoints from tests.
        Zt::RuRidevadizMgr::ResetForTests();
        Zt::RuRidevadizMgr::SetDefaultPingUrls({});
        Zt::ZtFileUpload::ResetForTests();
        Zt::ZtReporter::ResetForTests();
    }

    // Whether the panel manager shows the loading view.
    static bool LoadingViewShown() {
        auto panel = PanelManager::getInstance().Find("UI/Reservation/Prefab/Loading");
        return panel && panel->liveObject() != nullptr;
    }

    // One frame of dt seconds; the clock moves with it. A mark "frame N" goes into the record
    // first, so each call can be placed in its frame; the resource manager's step is noted
    // where it is seen (see ResourceStepProbe).
    void Step(float dt = kFrame) {
        ++frame_;
        Trace::Record("frame " + std::to_string(frame_));
        ResourceStepProbe::Arm();
        clock_->Advance(dt);
        engine::Engine::Get().Step(dt);
        ResourceStepProbe::Notice();
    }
    void StepFor(float seconds, float dt = kFrame) {
        const int frames = static_cast<int>(seconds / dt + 0.5f);
        for (int i = 0; i < frames; ++i) Step(dt);
    }

    // The recorded calls without the frame marks and without entries matching skip.
    static Lines Calls(const std::vector<std::string>& skip = {}) {
        Lines out;
        for (const auto& call : Trace::Calls()) {
            if (call.rfind("frame ", 0) == 0) continue;
            bool skipped = false;
            for (const auto& s : skip) skipped = skipped || call.rfind(s, 0) == 0;
            if (!skipped) out.push_back(call);
        }
        return out;
    }
    // The frame in which call was first recorded (0: before the first frame, -1: never).
    static int FrameOf(const std::string& call) {
        int frame = 0;
        for (const auto& entry : Trace::Calls()) {
            if (entry.rfind("frame ", 0) == 0) {
                frame = std::stoi(entry.substr(6));
            } else if (entry == call) {
                return frame;
            }
        }
        return -1;
    }
    // The scene objects of that name (kept ones included).
    static int ObjectsNamed(const std::string& name) {
        int count = 0;
        engine::ForEachSceneObject(false, [&](engine::GameObject& o) {
            if (o.name() == name) ++count;
            return true;
        });
        return count;
    }
    static int CountOf(const std::string& call) {
        const auto& calls = Trace::Calls();
        return static_cast<int>(std::count(calls.begin(), calls.end(), call));
    }
    bool Logged(const std::string& line) const { return std::find(log.begin(), log.end(), line) != log.end(); }

    static constexpr float kFrame = 0.05f;
    // Whether the test turns the start-up record on (a test of the app as it ships clears this
    // in its constructor and leaves the record as the app has it).
    bool recordCalls_ = true;
    engine::RuntimePlatform platform_ = engine::RuntimePlatform::Android;
    std::shared_ptr<engine::ManualClock> clock_;
    std::shared_ptr<fb::FakeFacebook> facebook_;
    // The persistent-data folder of the next StartEngine ("": a fresh one that goes with it).
    std::string persistentRoot_;
    std::shared_ptr<services::FakeFirebase> firebase_;
    std::shared_ptr<services::FakeAdjust> adjust_;
    std::filesystem::path resources_;
    std::vector<std::string> log;
    std::mutex logMutex_;  // guards log against messages from worker threads
    int frame_ = 0;
    int logHandler_ = 0;
};

}  // namespace roottest
