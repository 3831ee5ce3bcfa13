// One idle frame of the root object in the run state (the four real modules present, an empty
// script update), beside the bare cost of the calls that frame must make: the modules' updates,
// the TCP pump, the HTTP delivery pump and the resource manager's step. The third benchmark
// runs both in turn and reports the frame's cost as a ratio of the bare calls ("ratio").
//
// Every frame benchmark also reports the heap allocations of a steady-state frame
// ("allocs_per_frame", counted after a warm-up by the replaced global operator new): the idle frame; the frame with the game-server connection up and one packet coming
// in every frame from a local echo server, delivered to the script's receive handler, which
// sends it back (the wait for the echo is outside the timed frame; the transport's threads'
// allocations count, the echo server's do not); and the whole engine frame over a small scene
// beside the root object: behaviours updating, routines waiting a frame or a time, tweens
// running, and interface widgets whose events are raised every frame (a button clicked, with a
// callback, a method wired by name and a listener; a progress bar changed; a drag move relayed
// to the script's interface handler).

#include <benchmark/benchmark.h>

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <stdexcept>
#include <string>

#include "AllocationCounter.h"
#include "RootBenchWorld.h"
#include "core/AppData.h"
#include "core/LuaModule.h"
#include "lua/State.h"
#include "root/AppRunState.h"
#include "root/RadavClient.h"
#include "core/RadavConst.h"
#include "ui/PanelManager.h"
#include "engine/Debug.h"
#include "engine/Engine.h"
#include "engine/GameObject.h"
#include "engine/Time.h"
#include "engine/Component.h"
#include "engine/Coroutine.h"
#include "tween/Tween.h"
#include "uikit/Controls.h"
#include "ui/UIEventHandle.h"
#include "hotupdate/ResourceManager.h"
#include "net/TcpClient.h"
#include "net/YarrowhallHttpClient.h"
#include "support/TestGameServer.h"

namespace {

// The packet the script answers: every one it receives it sends back, so with the echo server one
// packet comes in every frame.
constexpr int kPingCommand = 4242;

constexpr const char* kMainScript = R"(
LuaAPI = LuaAPI or {}
LuaAPI.Tcp = LuaAPI.Tcp or {}
BenchNet = { received = 0 }
LuaAPI.UI = LuaAPI.UI or {}
BenchUi = { events = 0 }
function LuaAPI.GameUpdate(deltaTime, unscaledTime) end
function LuaAPI.UI.OnEvent(id, go, x, y) BenchUi.events = BenchUi.events + 1 end
function LuaAPI.Tcp.OnStart() end
function LuaAPI.Tcp.OnSocket(code, value, text)
    if code == 4242 then
        BenchNet.received = BenchNet.received + 1
        BenchNet.tcp = BenchNet.tcp or Corlanix.TCP.TcpClient.getInstance()
        BenchNet.tcp:sendPbf(code, text, #text)
    end
end
function Main() end
)";

// Frames run before counting: pools, queues and caches reach their steady size.
constexpr int kWarmUpFrames = 64;
// Engine frames run before counting: 12.5 s of game time, past the start-up's own late steps
// (its routines still wait for the splash, which they give up on after 5 s, and then prepare
// the version manager).
constexpr int kWarmUpEngineFrames = 200;

// ---- the scene of the engine-frame benchmark ----

class Spinner : public engine::GameBehaviour {
public:
    std::string TypeName() const override { return "Spinner"; }
    long long frames = 0;

protected:
    void Update() override { ++frames; }
};

// Receives the button's method wired by name.
class ClickTarget : public engine::GameBehaviour {
public:
    std::string TypeName() const override { return "ClickTarget"; }
    long long heard = 0;

protected:
    void OnMessage(std::string_view, const std::string&) override { ++heard; }
};

// Clicks the button and moves the progress bar once a frame, as touches would.
class Presser : public engine::GameBehaviour {
public:
    std::string TypeName() const override { return "Presser"; }
    engine::GameObject* button = nullptr;
    uikit::UIProgressBar* bar = nullptr;
    UIEventHandle* drag = nullptr;

protected:
    void Update() override {
        uikit::UICamera::Click(button);
        bar->set_value(bar->value() < 0.5f ? 0.75f : 0.25f);
        drag->HandleVectorCallBack(button, {3.0f, 4.0f});  // a drag's move, relayed to the script
    }
};

engine::Routine EveryFrame(long long& counter) {
    for (;;) {
        co_await engine::WaitForNextFrame{};
        ++counter;
    }
}

engine::Routine EveryHalfSecond(long long& counter) {
    for (;;) {
        co_await engine::WaitForSeconds{0.5f};
        ++counter;
    }
}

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

    // Connects the game-server client to a local echo server and starts the ping: one packet
    // in flight, answered by the script on every delivery.
    void ConnectEcho() {
        // The server stands in for the network: its threads' allocations are not the app's.
        server_ = std::make_unique<nettest::TestGameServer>([](nettest::ServerConnection& connection) {
            radav::bench::StopCountingThisThread();
            nettest::TestGameServer::Echo()(connection);
        });
        tcp_->connectWithIP("127.0.0.1", server_->port());
        for (int i = 0; i < 1000 && !tcp_->isConnected(); ++i) {
            WaitForTransport();
            root->Update();
        }
        if (!tcp_->isConnected()) throw std::runtime_error("no connection to the echo server");
        const std::vector<std::uint8_t> body(96, 7);
        tcp_->sendPbf(kPingCommand, body, static_cast<int>(body.size()));
        root->Update();  // sends it
    }

    // The scene of the engine-frame benchmark, beside the root object.
    void AddScene() {
        for (int i = 0; i < 32; ++i) {
            auto object = engine::GameObject::Create("spinner");
            object->AddComponent<Spinner>();
            if (i < 4) tween::Tweens::LocalMove(*object, {100.0f, 50.0f * static_cast<float>(i), 0.0f}, 1e6f);
            scene_.push_back(std::move(object));
        }
        auto host = engine::GameObject::Create("routines");
        auto behaviour = host->AddComponent<Spinner>();
        for (int i = 0; i < 16; ++i) behaviour->StartCoroutine(EveryFrame(routineTicks_));
        for (int i = 0; i < 4; ++i) behaviour->StartCoroutine(EveryHalfSecond(routineTicks_));
        scene_.push_back(std::move(host));

        auto button = engine::GameObject::Create("button");
        auto target = button->AddComponent<ClickTarget>();
        auto click = button->AddComponent<uikit::UIButton>();
        click->onClick.Add([this] { ++uiEvents_; });
        click->onClick.Add(target.get(), "OnClicked");
        uikit::UIEventListener::Get(*button)->onClick.Add([this](engine::GameObject*) { ++uiEvents_; });
        auto barObject = engine::GameObject::Create("bar");
        auto bar = barObject->AddComponent<uikit::UIProgressBar>();
        bar->onChange.Add([this] { ++uiEvents_; });
        auto presserObject = engine::GameObject::Create("presser");
        auto presser = presserObject->AddComponent<Presser>();
        presser->button = button.get();
        presser->bar = bar.get();
        presser->drag = barObject->AddComponent<UIEventHandle>().get();
        scene_.push_back(std::move(presserObject));
        scene_.push_back(std::move(button));
        scene_.push_back(std::move(barObject));
        Step();
    }
    long long uiEvents() const { return uiEvents_; }

    // Blocks until the transport has something for the next frame (the echo of the ping).
    void WaitForTransport() const {
        if (!Corlanix::TCP::TcpClient::client) return;
        Corlanix::TCP::TcpClient::client->WaitForMessages(std::chrono::milliseconds(500));
    }
    // One networked frame: the echo has arrived before it starts.
    void NetFrame() {
        WaitForTransport();
        root->Update();
        if (!tcp_->isConnected()) throw std::runtime_error("the echo connection ended");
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
    radav::bench::RootBenchWorld base_;
    std::unique_ptr<nettest::TestGameServer> server_;
    std::vector<std::shared_ptr<engine::GameObject>> scene_;
    long long routineTicks_ = 0;
    long long uiEvents_ = 0;
    std::shared_ptr<Corlanix::TCP::TcpClient> tcp_ = Corlanix::TCP::TcpClient::getInstance();
    std::shared_ptr<Corlanix::Net::YarrowhallHttpClient> http_ = Corlanix::Net::YarrowhallHttpClient::getInstance();
};

void BM_RootIdleFrame(benchmark::State& state) {
    World world;
    for (int i = 0; i < kWarmUpFrames; ++i) world.root->Update();
    const radav::bench::AllocationsPer frames;
    for (auto _ : state) world.root->Update();
    state.counters["allocs_per_frame"] = frames.PerFrame(state.iterations());
}
BENCHMARK(BM_RootIdleFrame);

// The run-state frame with one packet arriving: the pump parses it, the network module hands it to
// the script's receive handler, the script sends it back and the pump queues that for the send
// thread. The time is the frame's; the allocations are the app's, the transport's threads
// included (the echo server's not).
void BM_RootFrameWithPackets(benchmark::State& state) {
    World world;
    world.ConnectEcho();
    for (int i = 0; i < kWarmUpFrames; ++i) world.NetFrame();
    const radav::bench::AllocationsPer frames;
    for (auto _ : state) {
        state.PauseTiming();
        world.WaitForTransport();
        state.ResumeTiming();
        world.root->Update();
    }
    state.counters["allocs_per_frame"] = frames.PerFrame(state.iterations());
}
BENCHMARK(BM_RootFrameWithPackets);

// The whole engine frame (the root object's frame in it) over the scene: 33 updating
// behaviours, 20 waiting routines, 4 running tweens, a click on a button raising its three
// kinds of handler, a progress bar's change list and a drag move relayed to the script's
// interface handler.
void BM_EngineFrameWithScene(benchmark::State& state) {
    World world;
    world.AddScene();
    for (int i = 0; i < kWarmUpEngineFrames; ++i) world.Step();
    const long long eventsBefore = world.uiEvents();
    const radav::bench::AllocationsPer frames;
    for (auto _ : state) world.Step();
    state.counters["allocs_per_frame"] = frames.PerFrame(state.iterations());
    const auto scriptEvents = LuaModule::instance()->lua()->Get("BenchUi.events").As<long long>();
    if (world.uiEvents() - eventsBefore != 3 * static_cast<long long>(state.iterations()) ||
        scriptEvents < static_cast<long long>(state.iterations())) {
        state.SkipWithError("the widgets' events were not raised every frame");
    }
}
BENCHMARK(BM_EngineFrameWithScene);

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
