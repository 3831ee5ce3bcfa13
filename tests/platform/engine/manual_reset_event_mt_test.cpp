// The wake-up event of the game-server client's send thread and of the web requests' transfer
// thread: set until reset, every waiter passes while it is set, and no Set is lost to a waiter
// on its way to sleep, also when two threads hand it back and forth as fast as they can.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "engine/ManualResetEvent.h"

using engine::ManualResetEvent;

namespace {

constexpr auto kGuard = std::chrono::seconds(10);  // a hang guard, never a timing check

}  // namespace

TEST(ManualResetEventTest, StaysSetUntilResetAndResetOnlyUnsets) {
    ManualResetEvent e;
    EXPECT_FALSE(e.IsSet());
    EXPECT_FALSE(e.WaitFor(std::chrono::milliseconds(2))) << "never set";
    e.Reset();  // resetting an unset event changes nothing
    EXPECT_FALSE(e.WaitFor(std::chrono::milliseconds(0)));
    e.Set();
    e.Set();
    EXPECT_TRUE(e.IsSet());
    e.Wait();
    EXPECT_TRUE(e.WaitFor(std::chrono::milliseconds(0)));
    EXPECT_TRUE(e.IsSet()) << "a wait does not unset it";
    e.Reset();
    EXPECT_FALSE(e.IsSet());
    EXPECT_FALSE(e.WaitFor(std::chrono::milliseconds(2)));
    // A wait that timed out leaves the event as good as new.
    e.Set();
    EXPECT_TRUE(e.WaitFor(std::chrono::milliseconds(0)));

    ManualResetEvent initiallySet(true);
    EXPECT_TRUE(initiallySet.IsSet());
    EXPECT_TRUE(initiallySet.WaitFor(std::chrono::milliseconds(0)));
}

TEST(ManualResetEventThreads, OneSetLetsEveryWaiterPassAlsoOneThatTimedOutBefore) {
    ManualResetEvent e;
    // A waiter that gave up leaves the sleep mark behind; the waiters after it still wake.
    EXPECT_FALSE(e.WaitFor(std::chrono::milliseconds(1)));
    constexpr int kWaiters = 4;
    std::atomic<int> passed{0};
    std::atomic<int> asleep{0};
    std::vector<std::thread> waiters;
    for (int i = 0; i < kWaiters; ++i) {
        waiters.emplace_back([&, i] {
            asleep.fetch_add(1);
            const bool set = i % 2 == 0 ? e.WaitFor(kGuard) : (e.Wait(), true);
            if (set) passed.fetch_add(1);
        });
    }
    while (asleep.load() < kWaiters) std::this_thread::yield();
    e.Set();
    for (std::thread& t : waiters) t.join();
    EXPECT_EQ(passed.load(), kWaiters);
}

TEST(ManualResetEventThreads, TwoThreadsHandingTurnsBackAndForthNeverLoseASet) {
    // Each side waits for its turn, resets it and gives the other its turn: a Set that slipped
    // between a waiter's look at the state and its sleep would leave both asleep (the guard ends
    // the wait and the test fails).
    ManualResetEvent ping;
    ManualResetEvent pong;
    constexpr int kRounds = 20000;
    std::atomic<bool> lost{false};
    std::thread other([&] {
        for (int i = 0; i < kRounds && !lost.load(); ++i) {
            if (!ping.WaitFor(kGuard)) {
                lost.store(true);
                break;
            }
            ping.Reset();
            pong.Set();
        }
    });
    int rounds = 0;
    for (; rounds < kRounds && !lost.load(); ++rounds) {
        ping.Set();
        if (!pong.WaitFor(kGuard)) {
            lost.store(true);
            ping.Set();  // let the other side end
            break;
        }
        pong.Reset();
    }
    other.join();
    EXPECT_FALSE(lost.load()) << "a Set was lost after " << rounds << " rounds";
    EXPECT_EQ(rounds, kRounds);
}
