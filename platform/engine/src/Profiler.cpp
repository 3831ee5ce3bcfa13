/*
 * Answers memory queries with a value fixed through Set or, when none is fixed, with a figure
 * taken from glibc's mallinfo2. The fixed values sit in one process-wide array with a slot per
 * counter, guarded by a mutex. Clear returns one counter to measuring; Reset does so for all of
 * them and also runs at engine shutdown through a listener added on first use.
 */
#include "engine/Profiler.h"

#include <malloc.h>

#include <array>
#include <mutex>
#include <optional>
#include <stdexcept>

#include "engine/Engine.h"

namespace engine {

namespace {

// Relies on GraphicsDriver being the last enumerator; Index would refuse one added after it.
constexpr std::size_t kCounters = static_cast<std::size_t>(ProfilerCounter::GraphicsDriver) + 1;

struct State {
    std::mutex lock;
    std::array<std::optional<std::int64_t>, kCounters> fixed;
};

State& Shared() {
    static State state;
    static const int listener = Engine::AddShutdownListener([] { Profiler::Reset(); });
    static_cast<void>(listener);
    return state;
}

std::size_t Index(ProfilerCounter counter) {
    const auto i = static_cast<std::size_t>(counter);
    if (i >= kCounters) throw std::invalid_argument("Profiler: unknown counter");
    return i;
}

std::int64_t Measure(ProfilerCounter counter) {
    const struct mallinfo2 info = ::mallinfo2();
    const auto bytes = [](std::size_t n) { return static_cast<std::int64_t>(n); };
    switch (counter) {
        // uordblks and arena leave out blocks served by mmap, which hblkhd counts: with 600 in
        // use, an arena of 1000 and 400 mapped, allocated is 1000 and reserved is 1400.
        case ProfilerCounter::TotalAllocated: return bytes(info.uordblks + info.hblkhd);
        case ProfilerCounter::TotalReserved: return bytes(info.arena + info.hblkhd);
        case ProfilerCounter::UsedHeap:
        case ProfilerCounter::ManagedUsed: return bytes(info.uordblks);
        case ProfilerCounter::ManagedHeap: return bytes(info.arena);
        // These two are not measured and read 0 unless Set has fixed a value.
        case ProfilerCounter::TextureMemory:
        case ProfilerCounter::GraphicsDriver: return 0;
    }
    return 0;
}

}  // namespace

std::int64_t Profiler::Read(ProfilerCounter counter) {
    const std::size_t i = Index(counter);
    State& s = Shared();
    {
        std::lock_guard guard(s.lock);
        if (s.fixed[i]) return *s.fixed[i];
    }
    return Measure(counter);
}

void Profiler::Set(ProfilerCounter counter, std::int64_t bytes) {
    if (bytes < 0) throw std::invalid_argument("Profiler::Set: a negative byte count");
    const std::size_t i = Index(counter);
    State& s = Shared();
    std::lock_guard guard(s.lock);
    s.fixed[i] = bytes;
}

void Profiler::Clear(ProfilerCounter counter) {
    const std::size_t i = Index(counter);
    State& s = Shared();
    std::lock_guard guard(s.lock);
    s.fixed[i].reset();
}

void Profiler::Reset() {
    State& s = Shared();
    std::lock_guard guard(s.lock);
    s.fixed.fill(std::nullopt);
}

}  // namespace engine
