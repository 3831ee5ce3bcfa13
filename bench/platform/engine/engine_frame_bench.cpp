// One engine frame over 1,000 objects carrying 10,000 idle behaviours, the same with 10,000
// behaviours overriding Update, and 10,000 routines each waiting one frame, each beside a
// baseline doing the same with plain loops (10,000 virtual calls) and std::function. Routines
// that start, wait a frame and end are also set beside bare C++ coroutines doing only that.

#include <benchmark/benchmark.h>

#include <coroutine>
#include <cstddef>
#include <exception>
#include <functional>
#include <memory>
#include <vector>

#include "engine/Component.h"
#include "engine/Coroutine.h"
#include "engine/Debug.h"
#include "engine/Engine.h"
#include "engine/GameObject.h"
#include "engine/Time.h"

namespace {

constexpr int kObjects = 1000;
constexpr int kComponentsPerObject = 10;
constexpr int kRoutines = 10000;

class IdleBehaviour : public engine::GameBehaviour {};

// Does as little as the baseline's per-frame method: the cost is the engine's calling it.
class UpdatingBehaviour : public engine::GameBehaviour {
protected:
    [[gnu::noinline]] void Update() override { benchmark::DoNotOptimize(this); }
};

class Host : public engine::GameBehaviour {};

struct EngineScope {
    EngineScope() {
        engine::Debug::SetConsoleOutput(false);
        engine::EngineConfig config;
        config.clock = std::make_shared<engine::ManualClock>();
        engine::Engine::Start(config);
    }
    ~EngineScope() { engine::Engine::Shutdown(); }
};

// ---- one frame, 1,000 objects, 10,000 idle behaviours ----

template <class Behaviour>
void EngineFrameOf(benchmark::State& state) {
    EngineScope scope;
    std::vector<std::shared_ptr<engine::GameObject>> objects;
    for (int i = 0; i < kObjects; ++i) {
        auto o = engine::GameObject::Create("object");
        for (int c = 0; c < kComponentsPerObject; ++c) o->AddComponent<Behaviour>();
        objects.push_back(std::move(o));
    }
    engine::Engine::Get().Step(0.016f);  // the first frame starts them
    for (auto _ : state) engine::Engine::Get().Step(0.016f);
    state.SetItemsProcessed(state.iterations() * kObjects * kComponentsPerObject);
}

void EngineFrameIdleBehaviours(benchmark::State& state) { EngineFrameOf<IdleBehaviour>(state); }
BENCHMARK(EngineFrameIdleBehaviours);

// 10,000 behaviours whose Update the frame calls.
void EngineFrameUpdatingBehaviours(benchmark::State& state) { EngineFrameOf<UpdatingBehaviour>(state); }
BENCHMARK(EngineFrameUpdatingBehaviours);

// Baseline: a plain loop calling an empty per-frame method on every component of every object
// (kept out of line so that the calls are really made).
struct PlainComponent {
    virtual ~PlainComponent() = default;
    [[gnu::noinline]] virtual void Update() { benchmark::DoNotOptimize(this); }
};
struct PlainObject {
    std::vector<std::unique_ptr<PlainComponent>> components;
};

template <class Component>
void PlainLoopOf(benchmark::State& state) {
    std::vector<PlainObject> objects(kObjects);
    for (auto& o : objects) {
        for (int c = 0; c < kComponentsPerObject; ++c) o.components.push_back(std::make_unique<Component>());
    }
    for (auto _ : state) {
        for (auto& o : objects) {
            for (auto& c : o.components) c->Update();
        }
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * kObjects * kComponentsPerObject);
}

void PlainLoopIdleComponents(benchmark::State& state) { PlainLoopOf<PlainComponent>(state); }
BENCHMARK(PlainLoopIdleComponents);

// The same loop over components as large as an engine behaviour, each allocated by itself:
// what the memory alone costs a frame that calls 10,000 scattered objects.
struct BehaviourSizedComponent : PlainComponent {
    char body[sizeof(UpdatingBehaviour) - sizeof(PlainComponent)] = {};
};

void PlainLoopBehaviourSizedComponents(benchmark::State& state) { PlainLoopOf<BehaviourSizedComponent>(state); }
BENCHMARK(PlainLoopBehaviourSizedComponents);

// The same loop over components laid out in memory as a scene lays out its behaviours: each
// object shared and as large as a scene object, its behaviour-sized components shared as well
// (each with its count block in front), allocated in the order a scene allocates them.
struct SceneSizedObject {
    std::vector<std::shared_ptr<PlainComponent>> components;
    char body[sizeof(engine::GameObject) - sizeof(components)] = {};
};

void PlainLoopSceneAllocatedComponents(benchmark::State& state) {
    std::vector<std::shared_ptr<SceneSizedObject>> objects;
    for (int i = 0; i < kObjects; ++i) {
        auto o = std::make_shared<SceneSizedObject>();
        for (int c = 0; c < kComponentsPerObject; ++c) o->components.push_back(std::make_shared<BehaviourSizedComponent>());
        objects.push_back(std::move(o));
    }
    for (auto _ : state) {
        for (auto& o : objects) {
            for (auto& c : o->components) c->Update();
        }
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * kObjects * kComponentsPerObject);
}
BENCHMARK(PlainLoopSceneAllocatedComponents);

// ---- 10,000 routines, each waiting one frame ----

engine::Routine EveryFrame(long long& counter) {
    for (;;) {
        co_await engine::WaitForNextFrame{};
        ++counter;
    }
}

// A frame resuming 10,000 long-lived routines.
void EngineFrameRoutinesResume(benchmark::State& state) {
    EngineScope scope;
    auto host = engine::GameObject::Create("host")->AddComponent<Host>();
    long long counter = 0;
    for (int i = 0; i < kRoutines; ++i) host->StartCoroutine(EveryFrame(counter));
    for (auto _ : state) engine::Engine::Get().Step(0.016f);
    benchmark::DoNotOptimize(counter);
    state.SetItemsProcessed(state.iterations() * kRoutines);
}
BENCHMARK(EngineFrameRoutinesResume);

// Baseline: 10,000 std::function callbacks, each called once a frame.
void FunctionCallbacksResume(benchmark::State& state) {
    long long counter = 0;
    std::vector<std::function<bool()>> callbacks;
    for (int i = 0; i < kRoutines; ++i) callbacks.emplace_back([&counter] { return ++counter > 0; });
    for (auto _ : state) {
        for (auto& f : callbacks) benchmark::DoNotOptimize(f());
    }
    state.SetItemsProcessed(state.iterations() * kRoutines);
}
BENCHMARK(FunctionCallbacksResume);

engine::Routine WaitOneFrame(long long& counter) {
    co_await engine::WaitForNextFrame{};
    ++counter;
}

// 10,000 routines started, each waiting one frame and then ending: start plus the frame.
void EngineRoutinesStartWaitEnd(benchmark::State& state) {
    EngineScope scope;
    auto host = engine::GameObject::Create("host")->AddComponent<Host>();
    long long counter = 0;
    for (auto _ : state) {
        for (int i = 0; i < kRoutines; ++i) host->StartCoroutine(WaitOneFrame(counter));
        engine::Engine::Get().Step(0.016f);
    }
    benchmark::DoNotOptimize(counter);
    state.SetItemsProcessed(state.iterations() * kRoutines);
}
BENCHMARK(EngineRoutinesStartWaitEnd);

// Baseline: 10,000 std::function continuations queued, then run by the next frame's loop.
void FunctionContinuationsStartWaitEnd(benchmark::State& state) {
    long long counter = 0;
    std::vector<std::function<void()>> pending;
    std::vector<std::function<void()>> running;
    for (auto _ : state) {
        for (int i = 0; i < kRoutines; ++i) pending.emplace_back([&counter] { ++counter; });
        running.clear();
        std::swap(running, pending);
        for (auto& f : running) f();
    }
    benchmark::DoNotOptimize(counter);
    state.SetItemsProcessed(state.iterations() * kRoutines);
}
BENCHMARK(FunctionContinuationsStartWaitEnd);

// Fair baseline: the least a routine made of a C++ coroutine costs. Each is a coroutine frame
// taken from a free list (no heap once warm), run at once up to its wait, which parks it on a
// list that the next frame's loop resumes; it then ends and its frame goes back. What it leaves
// out, and a routine needs, is a handle for the caller, a host, and a way to be stopped.
class BareFrames {
public:
    static void* Take(std::size_t bytes) {
        BareFrames& f = Get();
        if (bytes == f.size_ && !f.free_.empty()) {
            void* p = f.free_.back();
            f.free_.pop_back();
            return p;
        }
        if (f.size_ == 0) f.size_ = bytes;
        return ::operator new(bytes);
    }
    static void Give(void* p, std::size_t bytes) noexcept {
        BareFrames& f = Get();
        if (bytes == f.size_ && f.free_.size() < f.free_.capacity()) {
            f.free_.push_back(p);
        } else {
            ::operator delete(p);
        }
    }
    BareFrames(const BareFrames&) = delete;
    BareFrames& operator=(const BareFrames&) = delete;
    ~BareFrames() {
        for (void* p : free_) ::operator delete(p);
    }

private:
    BareFrames() { free_.reserve(kRoutines); }
    static BareFrames& Get() {
        static BareFrames frames;
        return frames;
    }
    std::size_t size_ = 0;
    std::vector<void*> free_;
};

struct BareRoutine {
    struct promise_type {
        static void* operator new(std::size_t bytes) { return BareFrames::Take(bytes); }
        static void operator delete(void* p, std::size_t bytes) noexcept { BareFrames::Give(p, bytes); }
        BareRoutine get_return_object() noexcept { return {}; }
        std::suspend_never initial_suspend() noexcept { return {}; }
        std::suspend_never final_suspend() noexcept { return {}; }
        void return_void() noexcept {}
        void unhandled_exception() noexcept { std::terminate(); }
    };
};

struct BareNextFrame {
    std::vector<std::coroutine_handle<>>* parked;
    bool await_ready() const noexcept { return false; }
    void await_suspend(std::coroutine_handle<> h) const { parked->push_back(h); }
    void await_resume() const noexcept {}
};

BareRoutine BareWaitOneFrame(std::vector<std::coroutine_handle<>>& parked, long long& counter) {
    co_await BareNextFrame{&parked};
    ++counter;
}

void BareCoroutinesStartWaitEnd(benchmark::State& state) {
    long long counter = 0;
    std::vector<std::coroutine_handle<>> pending;
    std::vector<std::coroutine_handle<>> running;
    pending.reserve(kRoutines);
    running.reserve(kRoutines);
    for (auto _ : state) {
        for (int i = 0; i < kRoutines; ++i) BareWaitOneFrame(pending, counter);
        running.clear();
        std::swap(running, pending);
        for (std::coroutine_handle<> h : running) h.resume();
    }
    benchmark::DoNotOptimize(counter);
    state.SetItemsProcessed(state.iterations() * kRoutines);
}
BENCHMARK(BareCoroutinesStartWaitEnd);

}  // namespace
