#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <stdexcept>
#include <thread>
#include <vector>

#include "java/Java.h"
#include "tracking/SqliteWorkQueue.h"
#include "tracking_env.h"

namespace {
struct Counted {
    static inline std::atomic<int> made{0};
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
    EXPECT_EQ(order.size(), 100u);
    for (int i = 0; i < 100; ++i) EXPECT_EQ(order[static_cast<std::size_t>(i)], i);
    // Nested on the worker: inline, no deadlock.
    int nested = q.RunSync(std::function<int()>([&] { return q.RunSync(std::function<int()>([&] { return q.RunningOnWorkerThread() ? 7 : 0; })); }));
    EXPECT_EQ(nested, 7);
    EXPECT_TRUE(q.RunSync(std::function<bool()>([] { return java::JavaVM::IsCurrentThreadAttached(); })));
    char name[16] = {};
    q.RunSync([&] { pthread_getname_np(pthread_self(), name, sizeof name); });
    EXPECT_STREQ(name, "SqliteWorkQueue");
    q.Dispose();
    std::atomic<bool> ran{false};
    q.Enqueue([&] { ran = true; });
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
                if (i % 97 == 0) std::this_thread::sleep_for(std::chrono::microseconds(50));
            }
        });
    }
    for (auto& t : posters) t.join();
    q.RunSync([] {});
    EXPECT_EQ(done.load(), 8000);
}

TEST(TrackingWorker, DisposeDuringALongJobWaitsBoundedAndTheJobFinishes) {
    engine::Debug::SetConsoleOutput(false);
    std::atomic<bool> warned{false};
    const int h = engine::Debug::AddMessageHandler([&](engine::LogType, const std::string& m, const std::string&) {
        if (m == "SqliteWorkQueue worker did not exit within timeout during dispose.") warned = true;
    });
    auto finished = std::make_shared<std::atomic<bool>>(false);
    auto q = std::make_unique<SqliteWorkQueue>();
    q->Enqueue([finished] {
        std::this_thread::sleep_for(std::chrono::milliseconds(1600));
        finished->store(true);
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    const auto start = std::chrono::steady_clock::now();
    q->Dispose();
    const auto waited = std::chrono::steady_clock::now() - start;
    q.reset();  // the worker owns what it still uses
    EXPECT_GE(waited, std::chrono::milliseconds(1150));
    EXPECT_LT(waited, std::chrono::milliseconds(1550));
    EXPECT_TRUE(warned.load());
    while (!finished->load()) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(java::JavaVM::AttachedThreadCount(), 0);
    engine::Debug::RemoveMessageHandler(h);
}

TEST(TrackingWorker, SingletonMadeOnceUnderConcurrentFirstUse) {
    std::vector<std::thread> threads;
    std::vector<Counted*> seen(8);
    for (int i = 0; i < 8; ++i) threads.emplace_back([&seen, i] { seen[static_cast<std::size_t>(i)] = Wexo_SDK::Singleton<Counted>::Instance(); });
    for (auto& t : threads) t.join();
    EXPECT_EQ(Counted::made.load(), 1);
    for (Counted* c : seen) EXPECT_EQ(c, seen[0]);
    Wexo_SDK::Singleton<Counted>::ResetStatic();
}
