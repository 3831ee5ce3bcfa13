// The performance collector's per-frame cost and its report cycle, each beside a bare baseline
// in the same run:
//   - a tick without a report (clock reads, one ring slot) beside a loop reading the same clocks
//     and writing one sample into a 4096-slot ring;
//   - the analysis of a full ring (the window search and the frame-time statistics) beside a
//     loop summing the same frame times;
//   - a collect form carrying a 524,288-unit tracking payload beside a byte-by-byte copy of
//     that payload.

#include <benchmark/benchmark.h>

#include <array>
#include <memory>

#include "engine/Debug.h"
#include "engine/Engine.h"
#include "engine/Time.h"
#include "java/Java.h"
#include "java/RuRidevadizCollect.h"
#include "telemetry/CollectInfo.h"
#include "telemetry/RuRidevadizMgr.h"

namespace {

using M = Zt::RuRidevadizMgr;

struct Collector {
    std::shared_ptr<engine::ManualClock> clock = std::make_shared<engine::ManualClock>();
    Collector() {
        engine::Debug::SetConsoleOutput(false);
        engine::Debug::SetFilterLogType(engine::LogType::Error);
        engine::EngineConfig config;
        config.clock = clock;
        engine::Engine::Start(config);
        M::ResetForTests();
        M::SetDefaultPingUrls({});
        M::SetReportInterval(1e9f);  // no report in the timed loop
        M::Init(1, "http://127.0.0.1:9/collect");
        for (int i = 0; i < 6; ++i) M::instance()->Update();  // past the skipped first frames
    }
    ~Collector() {
        M::ResetForTests();
        engine::Engine::Shutdown();
    }
};

void BM_CollectorTickWithoutReport(benchmark::State& state) {
    Collector c;
    M* m = M::instance();
    for (auto _ : state) {
        m->Update();
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations());
}

void BM_BareClockReadsAndRingWrite(benchmark::State& state) {
    Collector c;
    auto ring = std::make_unique<std::array<Zt::FPSSample, 4096>>();
    int index = 0;
    for (auto _ : state) {
        const auto now = static_cast<float>(engine::Time::realtimeSinceStartup());
        const auto frame = static_cast<int>(engine::Time::frameCount());
        const float dt = engine::Time::unscaledDeltaTime();
        (*ring)[static_cast<std::size_t>(index)] = Zt::FPSSample{now, frame, dt, 30};
        index = (index + 1) & 4095;
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations());
}

void FillRing(M* m) {
    for (int i = 0; i < M::SAMPLE_CAPACITY; ++i) {
        m->EnqueueSample(static_cast<float>(i) / 60.0f, i, (i % 7 == 0) ? 0.05f : 1.0f / 60.0f);
    }
    m->set_lastReportTime(static_cast<float>(M::SAMPLE_CAPACITY) / 60.0f);
}

void BM_CollectorAnalysesAFullRing(benchmark::State& state) {
    Collector c;
    M* m = M::instance();
    FillRing(m);
    M::SetReportInterval(1000.0f);  // the whole ring is the window
    for (auto _ : state) {
        benchmark::DoNotOptimize(m->CalculateTrueFPS());
    }
    state.SetItemsProcessed(state.iterations() * M::SAMPLE_CAPACITY);
}

void BM_BareSumOfFrameTimes(benchmark::State& state) {
    std::array<float, 4096> dts{};
    for (std::size_t i = 0; i < dts.size(); ++i) dts[i] = (i % 7 == 0) ? 0.05f : 1.0f / 60.0f;
    for (auto _ : state) {
        float sum = 0.0f;
        for (float dt : dts) sum += dt;
        benchmark::DoNotOptimize(sum);
    }
    state.SetItemsProcessed(state.iterations() * 4096);
}

std::string Payload() {
    std::string p = "[";
    p.append(524286, 'x');
    p += "]";
    return p;
}

void BM_CollectFormWithLargePayload(benchmark::State& state) {
    Collector c;
    const std::string payload = Payload();
    for (auto _ : state) {
        benchmark::DoNotOptimize(M::BuildReportFormData(false, payload));
    }
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(payload.size()));
}

void BM_ByteCopyOfPayload(benchmark::State& state) {
    const std::string payload = Payload();
    for (auto _ : state) {
        std::string out;
        for (char ch : payload) out.push_back(ch);
        benchmark::DoNotOptimize(out);
    }
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(payload.size()));
}

}  // namespace

BENCHMARK(BM_CollectorTickWithoutReport);
BENCHMARK(BM_BareClockReadsAndRingWrite);
BENCHMARK(BM_CollectorAnalysesAFullRing);
BENCHMARK(BM_BareSumOfFrameTimes);
BENCHMARK(BM_CollectFormWithLargePayload);
BENCHMARK(BM_ByteCopyOfPayload);
