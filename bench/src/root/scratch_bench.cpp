// The pixel scratch card: one stamp of radius 20 on a 1024 x 1024 picture (every pixel of the
// circle written, counted once, and the texture uploaded), beside a bare loop that writes the
// same pixels into a byte array and copies the array once (aim: at most 2x); "pixels" counts
// the pixels a stamp changed. And the audio cue
// from the card to a script handler through the event hub, the native module and the Lua host,
// beside a bare lua_pcall of the handler with the same text (aim: at most 3x), and beside the same
// call with the host's message handler below it. Every cue benchmark checks that the handler
// heard each call.

#include <benchmark/benchmark.h>

#include <lua.hpp>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <memory>
#include <stdexcept>
#include <vector>

#include "RootBenchWorld.h"
#include "core/LuaModule.h"
#include "core/NativeModule.h"
#include "root/RadavClient.h"
#include "engine/Debug.h"
#include "engine/Engine.h"
#include "engine/GameObject.h"
#include "engine/Time.h"
#include "lua/State.h"
#include "minigames/Scratch.h"
#include "uikit/Widgets.h"

namespace {

constexpr int kSide = 1024;
constexpr int kRadius = 20;
constexpr const char* kCue = R"({"Method":"PlayScratchAudio"})";

constexpr const char* kMainScript = R"(
LuaAPI = { Native = {} }
heard = 0
function LuaAPI.GameUpdate() end
function LuaAPI.Native.OnNotify(id, json) heard = heard + 1 end
function Main() end
)";

// An engine with the root object, a native module and the Lua host, and a pixel card.
class World {
public:
    World() : base_("scratch", kMainScript) {
        root_ = engine::GameObject::Create("RadavClient")->AddComponent<RadavClient>().get();
        for (int i = 0; i < 4; ++i) Step();
        if (RadavClient::Instance() != root_) throw std::runtime_error("the root object did not start");
        root_->RemoveAllModules();
        native_ = std::make_shared<NativeModule>();
        root_->AddModule(native_);
        lua_ = std::make_shared<LuaModule>();
        root_->AddModule(lua_);
        if (!lua_->Initialize(*root_)) throw std::runtime_error("the Lua host did not start");
        native_->RegisterOperationType("PlayScratchAudio", "scratch");

        auto go = engine::GameObject::Create("Card");
        go->SetActive(false);
        auto widget = go->AddComponent<uikit::UITexture>();
        std::vector<std::uint8_t> opaque(static_cast<size_t>(kSide) * kSide * 4, 0xff);
        widget->set_mainTexture(std::make_shared<engine::Texture2D>(kSide, kSide, std::move(opaque)));
        widget->set_width(kSide);
        widget->set_height(kSide);
        card = go->AddComponent<ChangeTexturePixel>().get();
        go->SetActive(true);
    }
    ~World() { root_->RemoveAllModules(); }
    void Step() { base_.Step(); }
    lua_State* L() const { return lua_->lua()->L(); }
    // The host's message handler of protected calls (what it pushes below every call it makes).
    int TracebackRef() const { return lua_->lua()->anchor()->tracebackRef; }
    // How many calls the script's handler has heard.
    long Heard() const {
        lua_getglobal(L(), "heard");
        const long n = static_cast<long>(lua_tointeger(L(), -1));
        lua_pop(L(), 1);
        return n;
    }

    ChangeTexturePixel* card = nullptr;

private:
    radav::bench::RootBenchWorld base_;
    RadavClient* root_ = nullptr;
    std::shared_ptr<NativeModule> native_;
    std::shared_ptr<LuaModule> lua_;
};

// Stamp centres 40 pixels apart, so that every stamp of a round changes a whole circle; a fresh
// card (outside the timing) after each round.
constexpr int kPerRow = kSide / (2 * kRadius);
constexpr int kPerRound = kPerRow * kPerRow;

void BM_PixelCardStamp(benchmark::State& state) {
    World world;
    int k = 0;
    for (auto _ : state) {
        if (k == kPerRound) {
            state.PauseTiming();
            world.card->RestorePic();
            k = 0;
            state.ResumeTiming();
        }
        world.card->ChangePixelColorByCircle(kRadius + 2 * kRadius * (k % kPerRow), kRadius + 2 * kRadius * (k / kPerRow));
        ++k;
    }
    state.counters["pixels"] = static_cast<double>(world.card->modifiedPixels) / std::max(k, 1);
}
BENCHMARK(BM_PixelCardStamp)->Unit(benchmark::kMicrosecond);

// The same pixels written into a plain RGBA array with a changed-pixel flag, then one copy of
// the array (the upload).
void BM_BareStampLoop(benchmark::State& state) {
    std::vector<std::uint8_t> pixels(static_cast<size_t>(kSide) * kSide * 4, 0xff);
    std::vector<std::uint8_t> uploaded(pixels.size());
    std::vector<std::uint8_t> flags(static_cast<size_t>(kSide) * kSide);
    int k = 0;
    for (auto _ : state) {
        if (k == kPerRound) {
            state.PauseTiming();
            std::fill(flags.begin(), flags.end(), 0);
            std::fill(pixels.begin(), pixels.end(), 0xff);
            k = 0;
            state.ResumeTiming();
        }
        const int cx = kRadius + 2 * kRadius * (k % kPerRow);
        const int cy = kRadius + 2 * kRadius * (k / kPerRow);
        int changed = 0;
        for (int dy = -kRadius; dy < kRadius; ++dy) {
            for (int dx = -kRadius; dx < kRadius; ++dx) {
                if (std::sqrt(static_cast<double>(dx * dx + dy * dy)) > kRadius) continue;
                const size_t at = static_cast<size_t>(cy + dy) * kSide + static_cast<size_t>(cx + dx);
                if (flags[at] != 0) continue;
                flags[at] = 1;
                std::memset(&pixels[at * 4], 0, 4);
                ++changed;
            }
        }
        std::memcpy(uploaded.data(), pixels.data(), pixels.size());
        benchmark::DoNotOptimize(changed);
        benchmark::DoNotOptimize(uploaded.data());
        ++k;
    }
}
BENCHMARK(BM_BareStampLoop)->Unit(benchmark::kMicrosecond);

// A benchmark whose handler did not hear every call measured nothing: it reports an error.
void CheckHeard(benchmark::State& state, const World& world, long expected) {
    if (world.Heard() != expected) state.SkipWithError("the script's handler did not hear every call");
}

void BM_CueToScript(benchmark::State& state) {
    World world;
    world.card->modificationRatio = 0.5f;
    for (auto _ : state) {
        world.card->isShowVideo = true;
        world.card->GetPlayAudio();
    }
    CheckHeard(state, world, static_cast<long>(state.iterations()));
}
BENCHMARK(BM_CueToScript);

// The script handler called straight: the entry looked up, the two texts pushed, lua_pcall.
void BarePcall(lua_State* L) {
    lua_getglobal(L, "LuaAPI");
    lua_getfield(L, -1, "Native");
    lua_getfield(L, -1, "OnNotify");
    lua_pushstring(L, "scratch");
    lua_pushstring(L, kCue);
    if (lua_pcall(L, 2, 0, 0) != 0) lua_pop(L, 1);
    lua_pop(L, 2);
}

void BM_BarePcallOfTheHandler(benchmark::State& state) {
    World world;
    lua_State* L = world.L();
    for (auto _ : state) BarePcall(L);
    CheckHeard(state, world, static_cast<long>(state.iterations()));
}
BENCHMARK(BM_BarePcallOfTheHandler);

// The same call with a message handler below it, as every protected call of the Lua host has
// (the handler only runs when the script fails): the bare part of the cue's own call.
void BarePcallWithMessageHandler(lua_State* L, int tracebackRef) {
    lua_rawgeti(L, LUA_REGISTRYINDEX, tracebackRef);
    const int handler = lua_gettop(L);
    lua_getglobal(L, "LuaAPI");
    lua_getfield(L, -1, "Native");
    lua_getfield(L, -1, "OnNotify");
    lua_pushstring(L, "scratch");
    lua_pushstring(L, kCue);
    if (lua_pcall(L, 2, 0, handler) != 0) lua_pop(L, 1);
    lua_pop(L, 3);
}

void BM_BarePcallWithMessageHandler(benchmark::State& state) {
    World world;
    lua_State* L = world.L();
    const int ref = world.TracebackRef();
    for (auto _ : state) BarePcallWithMessageHandler(L, ref);
    CheckHeard(state, world, static_cast<long>(state.iterations()));
}
BENCHMARK(BM_BarePcallWithMessageHandler);

// All three in turn, in batches, on one world: the cue's cost as a ratio of the bare call
// ("ratio") and of the bare call with the message handler ("ratioWithHandler").
void BM_CueOverheadRatio(benchmark::State& state) {
    World world;
    world.card->modificationRatio = 0.5f;
    lua_State* L = world.L();
    const int ref = world.TracebackRef();
    constexpr int kBatch = 256;
    std::chrono::nanoseconds cue{0};
    std::chrono::nanoseconds bare{0};
    std::chrono::nanoseconds withHandler{0};
    for (auto _ : state) {
        const auto t0 = std::chrono::steady_clock::now();
        for (int i = 0; i < kBatch; ++i) {
            world.card->isShowVideo = true;
            world.card->GetPlayAudio();
        }
        const auto t1 = std::chrono::steady_clock::now();
        for (int i = 0; i < kBatch; ++i) BarePcall(L);
        const auto t2 = std::chrono::steady_clock::now();
        for (int i = 0; i < kBatch; ++i) BarePcallWithMessageHandler(L, ref);
        const auto t3 = std::chrono::steady_clock::now();
        cue += t1 - t0;
        bare += t2 - t1;
        withHandler += t3 - t2;
    }
    CheckHeard(state, world, 3L * kBatch * static_cast<long>(state.iterations()));
    auto ratio = [&](std::chrono::nanoseconds of) {
        return of.count() > 0 ? static_cast<double>(cue.count()) / static_cast<double>(of.count()) : 0.0;
    };
    state.counters["ratio"] = ratio(bare);
    state.counters["ratioWithHandler"] = ratio(withHandler);
}
BENCHMARK(BM_CueOverheadRatio);

}  // namespace
