#pragma once
// Heap allocations of a benchmark binary, counted by a replaced global operator new. Only a
// benchmark that links radav_bench_allocations gets the replacement; every thread's
// allocations through operator new count (malloc called directly, as C libraries and LuaJIT do,
// does not), except those of a thread that said it is the benchmark's own helper (a local
// server standing in for the network).

#include <cstdint>

namespace radav::bench {

// Allocations through operator new since the process started.
std::int64_t AllocationCount();

// From now on the calling thread's allocations are not counted (a helper thread of the benchmark
// calls it first thing).
void StopCountingThisThread();

// The allocations made between construction and Count(), for a loop of `frames` frames.
class AllocationsPer {
public:
    AllocationsPer() : start_(AllocationCount()) {}
    std::int64_t Count() const { return AllocationCount() - start_; }
    double PerFrame(std::int64_t frames) const {
        return frames > 0 ? static_cast<double>(Count()) / static_cast<double>(frames) : 0.0;
    }

private:
    std::int64_t start_;
};

}  // namespace radav::bench
