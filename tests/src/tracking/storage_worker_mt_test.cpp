/*
 * Tests the worker thread behind SqliteWorkQueue and the one-time creation of Singleton. Enqueue
 * posts a job and returns, while RunSync waits for its job and passes on the result or exception.
 * Jobs run in the order they were posted, so a finished RunSync also shows that earlier jobs are
 * done; the tests rely on this instead of sleeping. The Dispose test holds a job with promises and
 * so decides itself when it ends.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <stdexcept>
#include <thread>
#include <vector>

#include "java/Java.h"
#include "tracking/SqliteWorkQueue.h"
#include "tracking_env.h"

namespace {
struct Counted {
    static inline std::atomic<int> made{0};
    // The pause keeps construction going long enough for other threads to arrive in the middle of
    // it, where a race would create a second object.
    Counted() {
        ++made;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
};
}  // namespace

TEST(TrackingWorker, RunSyncOrderExceptionsAndInline) {
    SqliteWorkQueue q;
    std::vector<int> order;
    for (int i = 0; i < 100; ++i) q.Enqueue([&order, i] { order.push_back(i); });
    // The job's own exception reaches the caller; the worker goes on.
    EXPECT_THROW(q.RunSync([] { throw std::out_of_range("job"); }), std::out_of_range);
    // The RunSync above was queued behind the 100 jobs, so they have all run by now and order can
    // be read without a lock.
    EXPECT_EQ(order.size(), 100u);
    for (int i = 0; i < 100; ++i) EXPECT_EQ(order[static_cast<std::size_t>(i)], i);
    // Nested on the worker: inline, no deadlock.
    int nested = q.RunSync(std::function<int()>([&] { return q.RunSync(std::function<int()>([&] { return q.RunningOnWorkerThread() ? 7 : 0; })); }));
    EXPECT_EQ(nested, 7);
    EXPECT_TRUE(q.RunSync(std::function<bool()>([] { return java::JavaVM::IsCurrentThreadAttached(); })));
    // Linux limits thread names to 16 bytes with the terminator, and "SqliteWorkQueue" with its 15
    // letters just fits.
    char name[16] = {};
    // Must run as a job, since pthread_self names the thread that calls it.
    q.RunSync([&] { pthread_getname_np(pthread_self(), name, sizeof name); });
    EXPECT_STREQ(name, "SqliteWorkQueue");
    q.Dispose();
    std::atomic<bool> ran{false};
    q.Enqueue([&] { ran = true; });
    // After Dispose the job is not run and the caller gets the default value of the type, 0 and
    // not 5, instead of waiting forever.
    EXPECT_EQ(q.RunSync(std::function<int()>([] { return 5; })), 0);
    q.Dispose();
    EXPECT_FALSE(ran.load());
}

TEST(TrackingWorker, PostsWhileTheWorkerSleepsAreNeverLost) {
    SqliteWorkQueue q;
    std::atomic<int> done{0};
    std::vector<std::thread> posters;
    for (int t = 0; t < 4; ++t) {
        posters.emplace_back([&] {
            for (int i = 0; i < 2000; ++i) {
                q.Enqueue([&] { ++done; });
                // The pauses let the queue run empty so that the worker goes to sleep, and the
                // next post then has to wake it.
                if (i % 97 == 0) std::this_thread::sleep_for(std::chrono::microseconds(50));
            }
        });
    }
    for (auto& t : posters) t.join();
    // All posters have been joined, so this empty job stands behind their 4 × 2000 = 8000 jobs.
    q.RunSync([] {});
    EXPECT_EQ(done.load(), 8000);
}

// The job runs until the test lets it go, so the order of events is fixed whatever the load:
// Dispose gives up after its time-out (never before it) while the job still runs, warns, and
// the job then finishes on its own and its thread goes.
TEST(TrackingWorker, DisposeDuringALongJobWaitsBoundedAndTheJobFinishes) {
    engine::Debug::SetConsoleOutput(false);
    std::atomic<int> warnings{0};
    // The handler refers to a local counter, so it must be removed before the test returns.
    const int h = engine::Debug::AddMessageHandler([&](engine::LogType, const std::string& m, const std::string&) {
        if (m == "SqliteWorkQueue worker did not exit within timeout during dispose.") ++warnings;
    });
    // Idle: the worker ends at once, without the warning.
    {
        SqliteWorkQueue idle;
        idle.RunSync([] {});
        idle.Dispose();
        EXPECT_EQ(warnings.load(), 0);
    }

    // The job holds these by shared pointer and by value, because it can outlive the queue and
    // even a test that ends early.
    auto finished = std::make_shared<std::atomic<bool>>(false);
    auto started = std::make_shared<std::promise<void>>();
    auto release = std::make_shared<std::promise<void>>();
    std::shared_future<void> released = release->get_future().share();
    auto q = std::make_unique<SqliteWorkQueue>();
    q->Enqueue([finished, started, released] {
        started->set_value();
        released.wait();
        finished->store(true);
    });
    // Makes sure Dispose meets a running job, not one still waiting in the queue.
    started->get_future().wait();
    const auto start = std::chrono::steady_clock::now();
    q->Dispose();
    const auto waited = std::chrono::steady_clock::now() - start;
    q.reset();  // the worker owns what it still uses
    EXPECT_FALSE(finished->load()) << "Dispose returned while the job still ran";
    // The 50 ms are slack for timer inaccuracy.
    EXPECT_GE(waited, std::chrono::milliseconds(SqliteWorkQueue::DisposeJoinTimeoutMs - 50)) << "not before its time-out";
    EXPECT_EQ(warnings.load(), 1);
    release->set_value();
    while (!finished->load()) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    // The thread detaches some time after the job ends, so this polls for up to 500 × 10 ms = 5
    // seconds.
    for (int i = 0; i < 500 && java::JavaVM::AttachedThreadCount() != 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_EQ(java::JavaVM::AttachedThreadCount(), 0);
    engine::Debug::RemoveMessageHandler(h);
}

TEST(TrackingWorker, SingletonMadeOnceUnderConcurrentFirstUse) {
    std::vector<std::thread> threads;
    std::vector<Counted*> seen(8);
    // Each thread writes only its own slot of a vector that does not grow, so no lock is needed.
    for (int i = 0; i < 8; ++i) threads.emplace_back([&seen, i] { seen[static_cast<std::size_t>(i)] = Wexo_SDK::Singleton<Counted>::Instance(); });
    for (auto& t : threads) t.join();
    EXPECT_EQ(Counted::made.load(), 1);
    for (Counted* c : seen) EXPECT_EQ(c, seen[0]);
    Wexo_SDK::Singleton<Counted>::ResetStatic();
}
