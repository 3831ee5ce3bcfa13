/*
 * Tests random ranges in two ways: scripted raw draws give exact results, and a seed must repeat
 * its sequence.
 */
#include <gtest/gtest.h>

#include <deque>
#include <set>

#include "engine/Random.h"

namespace {

class RandomTest : public ::testing::Test {
protected:
    // Removes the scripted source, so the next test does not draw from an old queue.
    void TearDown() override { engine::Random::SetSource({}); }
    void Script(std::deque<std::uint32_t> draws) {
        // The shared pointer keeps one queue even if the callable is copied. A script must hold
        // enough draws, since front on an empty deque is undefined.
        engine::Random::SetSource([d = std::make_shared<std::deque<std::uint32_t>>(std::move(draws))] {
            const std::uint32_t v = d->front();
            d->pop_front();
            return v;
        });
    }
};

TEST_F(RandomTest, IntegerRangesExcludeTheSecondBoundInEitherOrder) {
    struct Case {
        int min, max;
        std::uint32_t draw;
        // For {9, 3, 11} the width is 6, 11 mod 6 is 5, and counting down from 9 gives 4.
        int expected;
    } cases[] = {
        {0, 5, 0, 0}, {0, 5, 4, 4}, {0, 5, 5, 0}, {-3, 3, 7, -2},
        {5, 0, 0, 5}, {5, 0, 4, 1}, {5, 0, 5, 5}, {9, 3, 11, 4},
        {2, 2, 123, 2}, {-2147483647 - 1, 2147483647, 4294967294u, 2147483646},
    };
    for (const Case& c : cases) {
        Script({c.draw});
        EXPECT_EQ(engine::Random::Range(c.min, c.max), c.expected) << c.min << ".." << c.max << " draw " << c.draw;
    }
}

TEST_F(RandomTest, ASeedRepeatsItsDrawsAndEveryValueStaysInRange) {
    engine::Random::InitState(42);
    std::vector<int> first;
    for (int i = 0; i < 50; ++i) first.push_back(engine::Random::Range(10, 0));
    engine::Random::InitState(42);
    std::set<int> seen;
    for (int i = 0; i < 50; ++i) {
        // With the bounds reversed, 10 can occur and 0 cannot.
        const int v = engine::Random::Range(10, 0);
        EXPECT_EQ(v, first[static_cast<size_t>(i)]);
        EXPECT_GT(v, 0);
        EXPECT_LE(v, 10);
        seen.insert(v);
    }
    EXPECT_GT(seen.size(), 5u);
    for (int i = 0; i < 100; ++i) {
        const float f = engine::Random::Range(-1.0f, 1.0f);
        EXPECT_GE(f, -1.0f);
        EXPECT_LE(f, 1.0f);
    }
    // The smallest and largest draws show that value includes both 0 and 1.
    Script({0, 4294967295u});
    EXPECT_EQ(engine::Random::value(), 0.0f);
    EXPECT_EQ(engine::Random::value(), 1.0f);
}

}  // namespace
