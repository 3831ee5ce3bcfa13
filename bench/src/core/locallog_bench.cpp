// The local log buffer: a flush of 1,000 lines that starts a new hour (so the 365-day index is
// rewritten and replaced), beside a raw append of the same bytes plus one rename of a file the
// index's size.

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include <fmt/format.h>

#include "BenchTemp.h"
#include "core/ADLocalLog.h"
#include "core/GameLogUtil.h"
#include "core/Util.h"
#include "engine/Debug.h"
#include "engine/Engine.h"
#include "engine/GameObject.h"
#include "engine/Time.h"

namespace {

namespace fs = std::filesystem;
constexpr int kLines = 1000;

std::string Line(int i) { return fmt::format("[lua] line {:04} of the buffered block, some typical payload text", i); }

std::string YearIndex() {
    std::string text = "{";
    for (int d = 0; d < 365; ++d) {
        text += fmt::format("{}\"2025{:04}\":{{", d ? "," : "", 1000 + d);
        for (int h = 0; h < 24; ++h) text += fmt::format("{}\"{}\":{}", h ? "," : "", h, 100000 * h);
        text += "}";
    }
    return text + "}";
}

void BM_FlushThousandLinesWithAYearIndex(benchmark::State& state) {
    const fs::path root = radav::bench::TempFolder("locallog");
    auto clock = std::make_shared<engine::ManualClock>(std::chrono::system_clock::from_time_t(1773446400));
    engine::EngineConfig config;
    config.temporaryRoot = (root / "temporary").string();
    config.persistentRoot = (root / "persistent").string();
    config.clock = clock;
    engine::Engine::Start(config);
    engine::Debug::SetConsoleOutput(false);
    const fs::path folder = fs::path(ScriptFramework::Util::TempCachePath()) / "LogicLog";
    fs::create_directories(folder);
    std::ofstream(folder / "AllLogFileRecord") << YearIndex();
    engine::GameObject::Create("Root")->AddComponent<ADLocalLog>();
    int hour = 0;
    for (auto _ : state) {
        state.PauseTiming();
        // Every flush is the first of a new hour (a new day after 24 of them), so each one adds a
        // record and rewrites the index.
        clock->SetWallTime(std::chrono::system_clock::from_time_t(1773446400 + 3600 * hour++));
        for (int i = 0; i < kLines; ++i) ADLocalLog::AddLog(Line(i));
        state.ResumeTiming();
        for (int f = 0; f < 5; ++f) engine::Engine::Get().Step(0.5f);  // the fifth frame flushes
    }
    GameLogUtil::CloseLogFile();
    engine::Engine::Shutdown();
}
BENCHMARK(BM_FlushThousandLinesWithAYearIndex)->Unit(benchmark::kMicrosecond);

void BM_RawAppendAndRename_Baseline(benchmark::State& state) {
    const fs::path root = radav::bench::TempFolder("locallog_raw");
    std::string block = "10:00:00\n";
    for (int i = 0; i < kLines; ++i) block += Line(i) + "\n";
    const std::string index = YearIndex();
    const std::string day = (root / "day").string();
    const std::string temp = (root / "index.tmp").string();
    const std::string target = (root / "index").string();
    for (auto _ : state) {
        const int fd = ::open(day.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
        benchmark::DoNotOptimize(::write(fd, block.data(), block.size()));
        ::close(fd);
        const int t = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        benchmark::DoNotOptimize(::write(t, index.data(), index.size()));
        ::fsync(t);
        ::close(t);
        std::rename(temp.c_str(), target.c_str());
    }
}
BENCHMARK(BM_RawAppendAndRename_Baseline)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
