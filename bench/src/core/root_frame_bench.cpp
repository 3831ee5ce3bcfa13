// One idle frame of the root object in the run state (the four real modules present, an empty
// script update), beside the bare cost of the calls that frame must make: the modules' updates,
// the TCP pump, the HTTP delivery pump and the resource manager's step. The third benchmark
// runs both in turn and reports the frame's cost as a ratio of the bare calls ("ratio").

#include <benchmark/benchmark.h>

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <stdexcept>
#include <string>

#include "BenchTemp.h"
#include "core/AppData.h"
#include "core/AppRunState.h"
#include "core/RadavClient.h"
#include "core/RadavConst.h"
#include "ui/PanelManager.h"
#include "engine/Debug.h"
#include "engine/Engine.h"
#include "engine/GameObject.h"
#include "engine/Time.h"
#include "hotupdate/ResourceManager.h"
#include "net/TcpClient.h"
#include "net/YarrowhallHttpClient.h"

namespace {

constexpr const char* kMainScript = R"(
LuaAPI = LuaAPI or {}
LuaAPI.Tcp = LuaAPI.Tcp or {}
function LuaAPI.GameUpdate(deltaTime, unscaledTime) end
function LuaAPI.Tcp.OnStart() end
function LuaAPI.Tcp.OnSocket(code, value, text) end
function Main() end
)";

// The root object with its per-frame hook reachable.
class BenchRoot : public RadavClient {
public:
    using RadavClient::Update;
};

// An engine on a manual clock with the root object started and in the run state.
class World {
public:
    World() {
        folder_ = radav::bench::TempFolder("root_frame");
        std::filesystem::create_directories(folder_ / "Resources" / "Data");
        std::filesystem::create_directories(folder_ / "Assets" / "Scripts_lua");
        std::ofstream(folder_ / "Resources" / "Data" / "AppSettings.asset.json")
            << R"({"ZtReporterUrl": "https://zt.example.test/", "NewUpdateURLHost": "u.example.test", "CDNNewUpdateURL": ""})";
        std::ofstream(folder_ / "Resources" / "Data" / "ChannelData.asset.json")
            << R"({"ChannelID": "2011", "Version": "1.0.0", "Svn": 1, "AppName": "Radav"})";
        std::ofstream(folder_ / "Assets" / "Scripts_lua" / "Main.lua") << kMainScript;
        std::filesystem::create_directories(folder_ / "Resources" / "UI" / "Reservation" / "Prefab");
        std::ofstream(folder_ / "Resources" / "UI" / "Reservation" / "Prefab" / "Loading.prefab.json")
            << R"({"name": "Loading"})";
        previous_ = std::filesystem::current_path();
        std::filesystem::current_path(folder_);  // the scripts' search paths are relative

        clock_ = std::make_shared<engine::ManualClock>();
        engine::EngineConfig config;
        config.clock = clock_;
        config.platform = engine::RuntimePlatform::Other;
        config.resourcesRoot = (folder_ / "Resources").string();
        engine::Engine::Start(config);
        engine::Debug::SetConsoleOutput(false);
        RadavConst::Reset();
        AppData::Reset();
        RadavClient::ResetProcessState();
        PanelManager::OnRelease();

        auto object = engine::GameObject::Create("RadavClient");
        root = object->AddComponent<BenchRoot>().get();
        for (int i = 0; i < 10; ++i) Step();
        if (!root->FSM() || !root->FSM()->IsInit()) throw std::runtime_error("start-up did not reach the first state");
        root->ChangeState(2);
        auto* run = dynamic_cast<AppRunState*>(root->FSM()->CurState());
        if (run == nullptr || run->isInitModules() != AppRunState::ModulesInitState::Done || root->ModuleCount() != 4) {
            throw std::runtime_error("the run state did not initialise the four modules");
        }
        Step();
    }
    ~World() {
        engine::Engine::Shutdown();
        RadavClient::ResetProcessState();
        std::filesystem::current_path(previous_);
        std::error_code ignored;
        std::filesystem::remove_all(folder_, ignored);
    }

    void Step() {
        clock_->Advance(1.0 / 16.0);
        engine::Engine::Get().Step(1.0f / 16.0f);
    }

    // What the root object's frame must do in the run state, called directly.
    void BareCalls() const {
        const float dt = engine::Time::deltaTime();
        const float unscaled = engine::Time::unscaledDeltaTime();
        for (const auto& entry : root->Modules()) entry.second->OnUpdate(dt, unscaled);
        tcp_->TickClient();
        http_->releaseMessage();
        ResourceManager::getInstance().Update();
    }

    BenchRoot* root = nullptr;

private:
    std::filesystem::path folder_;
    std::filesystem::path previous_;
    std::shared_ptr<engine::ManualClock> clock_;
    std::shared_ptr<Corlanix::TCP::TcpClient> tcp_ = Corlanix::TCP::TcpClient::getInstance();
    std::shared_ptr<Corlanix::Net::YarrowhallHttpClient> http_ = Corlanix::Net::YarrowhallHttpClient::getInstance();
};

void BM_RootIdleFrame(benchmark::State& state) {
    World world;
    for (auto _ : state) world.root->Update();
}
BENCHMARK(BM_RootIdleFrame);

void BM_BareFrameCalls(benchmark::State& state) {
    World world;
    for (auto _ : state) world.BareCalls();
}
BENCHMARK(BM_BareFrameCalls);

void BM_RootFrameOverheadRatio(benchmark::State& state) {
    World world;
    constexpr int kBatch = 256;
    std::chrono::nanoseconds rootTime{0};
    std::chrono::nanoseconds bareTime{0};
    for (auto _ : state) {
        const auto t0 = std::chrono::steady_clock::now();
        for (int i = 0; i < kBatch; ++i) world.root->Update();
        const auto t1 = std::chrono::steady_clock::now();
        for (int i = 0; i < kBatch; ++i) world.BareCalls();
        const auto t2 = std::chrono::steady_clock::now();
        rootTime += t1 - t0;
        bareTime += t2 - t1;
    }
    state.counters["ratio"] = bareTime.count() > 0 ? static_cast<double>(rootTime.count()) / bareTime.count() : 0.0;
}
BENCHMARK(BM_RootFrameOverheadRatio);

}  // namespace
