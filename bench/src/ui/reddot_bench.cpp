// The red-dot tree: one Update over 10,000 leaves under 100 parents with 100 leaves changed,
// beside a bare loop summing the same parents' children.

#include <benchmark/benchmark.h>

#include <map>
#include <memory>
#include <vector>

#include "engine/Debug.h"
#include "ui/RedPointManager.h"

namespace {

using RedPointSystem::RedPointManager;
using RedPointSystem::RedPointTreeNode;

// Measures how the red-point tree carries changed leaves upward, then sums as many children by
// hand. Leaves are refreshed with the timer paused and only the manager's Update is timed, while
// the baseline sums all its parents again on each pass. The manager is one shared instance, so
// Release runs before and after to keep trees from other runs out.
constexpr int kParents = 100;
constexpr int kLeavesPerParent = 100;

void BM_UpdateHundredDirtyOfTenThousandLeaves(benchmark::State& state) {
    engine::Debug::SetConsoleOutput(false);
    RedPointManager::Release();
    RedPointManager& m = RedPointManager::Instance();
    std::vector<RedPointTreeNode*> leaves;
    for (int p = 0; p < kParents; ++p) {
        // Parents take the ids 1 to 100 and leaves 1000 + p * 100 + l: p = 1, l = 5 gives 1105,
        // and the last leaf is 10999, so the two ranges don't meet.
        auto parent = m.RootNode()->AddChild(1 + p, false);
        for (int l = 0; l < kLeavesPerParent; ++l) leaves.push_back(parent->AddChild(1000 + p * kLeavesPerParent + l, false).get());
    }
    int value = 1;
    for (auto _ : state) {
        state.PauseTiming();
        // Grows on each pass, so that Refresh brings a value the leaf was not given before.
        ++value;
        for (int p = 0; p < kParents; ++p) leaves[static_cast<std::size_t>(p * kLeavesPerParent)]->Refresh(value);  // 100 dirty parents
        state.ResumeTiming();
        m.Update();
    }
    RedPointManager::Release();
}
BENCHMARK(BM_UpdateHundredDirtyOfTenThousandLeaves)->Unit(benchmark::kMicrosecond);

void BM_SumChildrenLoop_Baseline(benchmark::State& state) {
    std::vector<std::map<int, std::shared_ptr<int>>> parents(kParents);
    for (int p = 0; p < kParents; ++p) {
        for (int l = 0; l < kLeavesPerParent; ++l) parents[static_cast<std::size_t>(p)].emplace(l, std::make_shared<int>(l));
    }
    std::vector<int> sums(kParents);
    for (auto _ : state) {
        for (int p = 0; p < kParents; ++p) {
            int sum = 0;
            for (const auto& [id, count] : parents[static_cast<std::size_t>(p)]) sum += *count;
            sums[static_cast<std::size_t>(p)] = sum;
        }
        benchmark::DoNotOptimize(sums.data());
    }
}
BENCHMARK(BM_SumChildrenLoop_Baseline)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
