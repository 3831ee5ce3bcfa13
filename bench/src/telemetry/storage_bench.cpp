// The file service's write path against the raw system calls that make a write crash-safe,
// and its main-thread dispatcher against a bare deque under a mutex.

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <chrono>
#include <deque>
#include <filesystem>
#include <functional>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "BenchTemp.h"
#include "engine/Debug.h"
#include "engine/Engine.h"
#include "telemetry/VoDuvorAvodora.h"
#include "telemetry/VoDuvorAvodoraTesting.h"

namespace {

namespace fs = std::filesystem;
using Zt::VoDuvorAvodora;

// Fresh folders in the run's temporary folder, as the other benchmarks keep theirs.
struct Folders {
    // Clears whatever an earlier run left behind, so each benchmark starts from two empty folders.
    // A failure here throws.
    Folders() {
        folder = radav::bench::TempFolder("storage");
        fs::remove_all(folder);
        fs::create_directories(folder / "persistent");
        fs::create_directories(folder / "temporary");
    }
    ~Folders() {
        // The error_code overload reports failure without throwing a filesystem error, which must
        // not escape a destructor.
        std::error_code ec;
        fs::remove_all(folder, ec);
    }
    fs::path folder;
};

// A started engine on those folders and a warmed-up service.
struct Service : Folders {
    // The Folders base is built first, so both roots exist before the engine gets them, and it is
    // destroyed last, so they are deleted only after the shutdown and reset below.
    Service() {
        engine::EngineConfig config;
        config.persistentRoot = (folder / "persistent").string();
        config.temporaryRoot = (folder / "temporary").string();
        engine::Engine::Start(config);
        engine::Debug::SetConsoleOutput(false);
        VoDuvorAvodora::WarmupPaths();
    }
    ~Service() {
        engine::Engine::Shutdown();
        Zt::VoDuvorAvodoraTesting::Reset();
    }
};

// Call it straight after the system call it checks: the message is built from errno, which a later
// call could overwrite.
void Check(bool ok, const char* what) {
    if (!ok) throw std::runtime_error(std::string(what) + ": " + std::strerror(errno));
}

// Replaces target so that a crash leaves either the old content or the new. dir must be the folder
// that holds target, because its entry is what the last fsync makes durable.
void RawAtomicWrite(const std::string& target, const std::vector<std::uint8_t>& bytes, const std::string& dir) {
    // The temporary file sits next to the target because rename is atomic only within one file
    // system.
    const std::string temp = target + ".zt.tmp";
    const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    Check(fd >= 0, "open");
    std::size_t offset = 0;
    // write may accept fewer bytes than asked, so the loop resumes at offset: if 16 MiB of 64 MiB
    // go through, the next call offers the remaining 48. An empty vector skips the loop and yields
    // an empty file.
    while (offset < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.data() + offset, bytes.size() - offset);
        Check(n >= 0, "write");
        offset += static_cast<std::size_t>(n);
    }
    // The data must reach the disk before the rename; otherwise a crash could leave the target's
    // name on incomplete content.
    Check(::fsync(fd) == 0, "fsync");
    Check(::close(fd) == 0, "close");
    Check(::rename(temp.c_str(), target.c_str()) == 0, "rename");
    // The rename changes the folder, not the file, so the folder needs its own fsync for the new
    // name to survive a crash.
    const int d = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    Check(d >= 0, "open folder");
    Check(::fsync(d) == 0, "fsync folder");
    ::close(d);
}

void BM_ServiceWrite(benchmark::State& state) {
    Service service;
    const std::vector<std::uint8_t> payload(static_cast<std::size_t>(state.range(0)), 0x5a);
    const std::string target = (service.folder / "persistent" / "bench.bin").string();
    for (auto _ : state) {
        state.PauseTiming();
        std::vector<std::uint8_t> bytes = payload;  // the write takes its bytes by move
        state.ResumeTiming();
        bool done = false;
        bool ok = false;
        // The callback writes to this iteration's locals by reference, so the iteration must not
        // end before done is set. Plain bools are enough only as long as the callback runs on this
        // thread, from the drain calls below.
        VoDuvorAvodora::WriteAbsolute(target, std::move(bytes), [&](const Zt::StorageIoResult& r) {
            done = true;
            ok = r.Success;
        });
        // The main thread polls as a frame loop would, without spinning a core away from the
        // IO thread.
        for (VoDuvorAvodora::DrainMainThreadQueue(); !done; VoDuvorAvodora::DrainMainThreadQueue()) {
            // Reached only when a drain has left done false. The sleep is part of the measured
            // time, so a result can be noticed some 20 microseconds late, which weighs most on the
            // 4 KiB case.
            std::this_thread::sleep_for(std::chrono::microseconds(20));
        }
        if (!ok) state.SkipWithError("write failed");
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * state.range(0));
}

void BM_RawWrite(benchmark::State& state) {
    Folders service;  // the same kind of folder on the same disk, without the service
    const std::vector<std::uint8_t> payload(static_cast<std::size_t>(state.range(0)), 0x5a);
    const std::string dir = (service.folder / "persistent").string();
    const std::string target = dir + "/bench.bin";
    for (auto _ : state) {
        state.PauseTiming();
        // RawAtomicWrite doesn't consume its input; the copy keeps the untimed part the same as in
        // BM_ServiceWrite.
        std::vector<std::uint8_t> bytes = payload;
        state.ResumeTiming();
        RawAtomicWrite(target, bytes, dir);
        benchmark::DoNotOptimize(bytes.data());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * state.range(0));
}

constexpr int kCallables = 1000;

void BM_Dispatcher(benchmark::State& state) {
    Service service;
    VoDuvorAvodora::MainThreadCallbackBudgetMs = static_cast<double>(state.range(0));
    long sum = 0;
    for (auto _ : state) {
        // Captures i by value, since it changes before the callable runs. A pass that runs all
        // 1000 adds 0 to 999, or 499,500, to sum.
        for (int i = 0; i < kCallables; ++i) VoDuvorAvodora::PostToMainThread([&sum, i] { sum += i; });
        VoDuvorAvodora::DrainMainThreadQueue();
    }
    benchmark::DoNotOptimize(sum);
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()) * kCallables);
}

void BM_BareDeque(benchmark::State& state) {
    std::mutex mutex;
    std::deque<std::function<void()>> queue;
    long sum = 0;
    for (auto _ : state) {
        for (int i = 0; i < kCallables; ++i) {
            std::lock_guard lock(mutex);
            queue.push_back([&sum, i] { sum += i; });
        }
        for (;;) {
            std::function<void()> f;
            {
                // The lock covers only taking one callable out, and the break releases it too. The
                // callable runs after this block, outside the mutex.
                std::lock_guard lock(mutex);
                if (queue.empty()) break;
                f = std::move(queue.front());
                queue.pop_front();
            }
            f();
        }
    }
    benchmark::DoNotOptimize(sum);
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()) * kCallables);
}

}  // namespace

// Sizes are 4 KiB, 1 MiB and 64 MiB. Real time is used because the thread mostly sleeps or waits
// for the disk, which its CPU time would not show.
BENCHMARK(BM_ServiceWrite)->Arg(4096)->Arg(1 << 20)->Arg(64 << 20)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_RawWrite)->Arg(4096)->Arg(1 << 20)->Arg(64 << 20)->Unit(benchmark::kMillisecond)->UseRealTime();
// The argument is the callback budget in milliseconds, 4 and then 0.
BENCHMARK(BM_Dispatcher)->Arg(4)->Arg(0)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_BareDeque)->Unit(benchmark::kMicrosecond);
