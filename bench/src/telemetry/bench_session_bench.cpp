// One frame of an overview tag window (17 profiler counters read, one frame-timing capture, 14
// sums) beside a bare loop adding 17 floats into 14 sums, in the same run.

#include <benchmark/benchmark.h>

#include <array>
#include <memory>

#include "engine/Debug.h"
#include "engine/Engine.h"
#include "engine/ProfilerRecorder.h"
#include "telemetry/ZtExtremeBenchSession.h"

namespace {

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
    window.Open("bench");
    for (auto _ : state) {
        window.OnFrame(1.0f / 60.0f, &recorders);
        benchmark::ClobberMemory();
    }
    benchmark::DoNotOptimize(window.DurationMs);
    recorders.Dispose();
    state.SetItemsProcessed(state.iterations());
}

void BM_BareSeventeenFloatSums(benchmark::State& state) {
    std::array<float, 17> values{};
    for (std::size_t i = 0; i < values.size(); ++i) values[i] = 0.25f * static_cast<float>(i + 1);
    std::array<float, 14> sums{};
    for (auto _ : state) {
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
        for (std::size_t i = 9; i < sums.size(); ++i) sums[i] += values[i];
        benchmark::ClobberMemory();
    }
    benchmark::DoNotOptimize(sums);
    state.SetItemsProcessed(state.iterations());
}

}  // namespace

BENCHMARK(BM_TagWindowFrame);
BENCHMARK(BM_BareSeventeenFloatSums);
