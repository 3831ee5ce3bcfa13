// One frame of an overview tag window (17 profiler counters read, one frame-timing capture, 14
// sums) beside a bare loop adding 17 floats into 14 sums, in the same run, and beside a bare loop
// doing the window's own arithmetic (17 nanosecond counters read through pointers and turned into
// milliseconds, the frame's length, maximum and jank counts, 14 sums) without the engine.

#include <benchmark/benchmark.h>

#include <array>
#include <cstdint>
#include <memory>

#include "engine/Debug.h"
#include "engine/Engine.h"
#include "engine/ProfilerRecorder.h"
#include "telemetry/ZtExtremeBenchSession.h"

namespace {

// Holds the engine up for as long as it lives. Declare it before anything that uses the engine:
// locals are destroyed in reverse order, so the shutdown in its destructor then comes last.
struct World {
    World() {
        engine::Debug::SetConsoleOutput(false);
        engine::Debug::SetFilterLogType(engine::LogType::Error);
        engine::EngineConfig config;
        config.clock = std::make_shared<engine::ManualClock>();
        engine::Engine::Start(config);
        for (int i = 0; i < 3; ++i) engine::Engine::Get().Step(1.0f / 60.0f);  // markers with values
    }
    ~World() { engine::Engine::Shutdown(); }
};

void BM_TagWindowFrame(benchmark::State& state) {
    World world;
    Zt::ZtModuleRecorders recorders;
    recorders.Start();
    Zt::TagWindow window;
    // The window is opened once, outside the timed loop, so an iteration pays for OnFrame alone.
    window.Open("bench");
    for (auto _ : state) {
        window.OnFrame(1.0f / 60.0f, &recorders);
        benchmark::ClobberMemory();
    }
    benchmark::DoNotOptimize(window.DurationMs);
    // Disposed by hand while the engine is still running, since world's destructor shuts it down
    // on return.
    recorders.Dispose();
    state.SetItemsProcessed(state.iterations());
}

void BM_BareSeventeenFloatSums(benchmark::State& state) {
    std::array<float, 17> values{};
    // Fills 0.25, 0.5 and so on up to 4.25, the same numbers the counter loop below reaches after
    // its conversion to milliseconds.
    for (std::size_t i = 0; i < values.size(); ++i) values[i] = 0.25f * static_cast<float>(i + 1);
    std::array<float, 14> sums{};
    for (auto _ : state) {
        // Letting the pointer escape, together with ClobberMemory at the end of the pass, makes
        // the compiler reload the inputs instead of folding them into constants.
        benchmark::DoNotOptimize(values.data());
        sums[0] += values[0] + values[1] + values[2] + values[3];
        sums[1] += values[4];
        sums[2] += values[5] + values[6];
        sums[3] += values[7] + values[8];
        sums[4] += values[9];
        sums[5] += values[10];
        sums[6] += values[11] + values[12];
        sums[7] += values[13];
        sums[8] += values[14] + values[15] + values[16];
        // The first nine sums use up all 17 values (4+1+2+2+1+1+2+1+3), so these last five add
        // values 9 to 13 a second time.
        for (std::size_t i = 9; i < sums.size(); ++i) sums[i] += values[i];
        benchmark::ClobberMemory();
    }
    benchmark::DoNotOptimize(sums);
    state.SetItemsProcessed(state.iterations());
}

void BM_BareSeventeenCounterReads(benchmark::State& state) {
    std::array<std::int64_t, 17> counters{};
    for (std::size_t i = 0; i < counters.size(); ++i) counters[i] = static_cast<std::int64_t>(i + 1) * 250000;
    std::array<const std::int64_t*, 17> sources{};
    for (std::size_t i = 0; i < sources.size(); ++i) sources[i] = &counters[i];
    // Not const, and passed to DoNotOptimize in each pass, so the frame arithmetic can't be worked
    // out at compile time.
    float delta = 1.0f / 60.0f;
    int frames = 0, jank = 0, bigJank = 0;
    float duration = 0, maxFrame = 0;
    std::array<float, 14> sums{};
    for (auto _ : state) {
        benchmark::DoNotOptimize(sources.data());
        benchmark::DoNotOptimize(delta);
        ++frames;
        const float frameMs = delta * 1000.0f;
        duration += frameMs;
        if (frameMs > maxFrame) maxFrame = frameMs;
        // The limits are strict and independent: a 100 ms frame would count in both. Here frameMs
        // is about 16.7, so only the comparisons are paid for.
        if (frameMs > 33.0f) ++jank;
        if (frameMs > 83.0f) ++bigJank;
        std::array<float, 17> v;
        // Scales in double and narrows to float last: counter 3 holds 1,000,000 ns and gives 1.0
        // ms.
        for (std::size_t i = 0; i < v.size(); ++i) v[i] = static_cast<float>(static_cast<double>(*sources[i]) * 1e-6);
        sums[0] += v[0] + v[1] + v[2] + v[3];
        sums[1] += v[4];
        sums[2] += v[5] + v[6];
        sums[3] += v[7] + v[8];
        sums[4] += v[9];
        sums[5] += v[10];
        sums[6] += v[11] + v[12];
        sums[7] += v[13];
        sums[8] += v[14] + v[15] + v[16];
        for (std::size_t i = 9; i < sums.size(); ++i) sums[i] += v[i];
        benchmark::ClobberMemory();
    }
    benchmark::DoNotOptimize(sums);
    benchmark::DoNotOptimize(frames + jank + bigJank);
    benchmark::DoNotOptimize(duration + maxFrame);
    state.SetItemsProcessed(state.iterations());
}

}  // namespace

BENCHMARK(BM_TagWindowFrame);
BENCHMARK(BM_BareSeventeenFloatSums);
BENCHMARK(BM_BareSeventeenCounterReads);
