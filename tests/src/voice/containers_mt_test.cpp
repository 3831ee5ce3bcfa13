// The list pool under four threads obtaining and releasing at once: every list handed out is
// owned by one thread only, and the pool ends with every list back once.

#include <gtest/gtest.h>

#include <atomic>
#include <set>
#include <thread>
#include <vector>

#include "voice/FastList.h"

namespace {

using Brindlecove::VoIP::FastList;

struct Sample {
    long v = 0;
    bool operator==(const Sample&) const = default;
};

TEST(FastListPoolMtTest, FourThreadsNeverShareAList) {
    FastList<Sample>::ClearPool();
    std::atomic<int> shared{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([t, &shared] {
            for (int i = 0; i < 5000; ++i) {
                auto a = FastList<Sample>::Obtain();
                auto b = FastList<Sample>::Obtain(200);
                a->Enqueue(Sample{t});
                b->Add(Sample{t});
                if (a->Dequeue().v != t || b->Count() != 1 || b->First().v != t) ++shared;
                a->Release();
                b->Release();
            }
        });
    }
    for (auto& th : threads) th.join();
    EXPECT_EQ(shared.load(), 0);
    std::set<FastList<Sample>*> distinct;
    const auto pooled = FastList<Sample>::PoolSize();
    std::vector<FastList<Sample>::Ptr> all;
    for (std::size_t i = 0; i < pooled; ++i) all.push_back(FastList<Sample>::Obtain());
    for (auto& l : all) distinct.insert(l.get());
    EXPECT_EQ(distinct.size(), pooled);
    EXPECT_LE(pooled, 8u);
    for (auto& l : all) l->Release();
    FastList<Sample>::ClearPool();
}

}  // namespace
