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

#include "RootBenchWorld.h"
#include "core/AppData.h"
#include "root/AppRunState.h"
#include "root/RadavClient.h"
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
    World() : base_("root_frame", kMainScript) {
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

    void Step() { base_.Step(); }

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
    radav::bench::RootBenchWorld base_;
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
