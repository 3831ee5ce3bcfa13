// The file service with its real IO thread on real folders: lifecycle, writes and deletes,
// held writes, injected I/O faults, free-space admission (fake and real measurements), alerts,
// metrics of real jobs and the debug log file.

#include <fcntl.h>
#include <sys/statvfs.h>

#include <array>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <regex>

#include "support/StorageFixture.h"

namespace storage_test {
namespace {

using Zt::SpaceAlert;
using Zt::SpaceAlertLevel;
using Zt::StorageIoResult;
using Zt::StorageRoot;
using Zt::VoDuvorAvodora;
namespace Testing = Zt::VoDuvorAvodoraTesting;

// The threads of this process named as the IO thread.
int IoThreads() {
    int n = 0;
    // Linux lists each thread of the process as a folder here, and its comm file holds the
    // thread's name. A thread that ends between the listing and the read leaves the name empty and
    // is not counted.
    for (const auto& task : fs::directory_iterator("/proc/self/task")) {
        std::ifstream comm(task.path() / "comm");
        std::string name;
        std::getline(comm, name);
        // Linux keeps at most 15 characters of a thread name, and this text has exactly 15, so a
        // longer name shows up cut to this form. Comparing with anything longer would find no
        // thread.
        if (name == "VoDuvorAvodora-") ++n;
    }
    return n;
}

// Waits (at most 2 s) for the number of IO threads to settle at n; answers the last count.
int WaitIoThreads(int n) {
    // A started or ended thread does not show in the listing at the same instant, so the count is
    // polled. Returning the last count, not a yes or no, lets a failed expectation print how many
    // threads there really were.
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(2);
    int count = IoThreads();
    while (count != n && std::chrono::steady_clock::now() < limit) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        count = IoThreads();
    }
    return count;
}

// Holds the IO thread inside a job until Open().
struct Latch {
    // The mutex guards both flags, and one condition variable serves two different waits, so
    // notify_all is needed: notify_one could wake the side whose flag has not changed. Since both
    // waits test their flag, it does not matter which side arrives first.
    std::mutex mutex;
    std::condition_variable cv;
    bool open = false;
    bool entered = false;
    void Wait() {
        std::unique_lock lock(mutex);
        // This is set before blocking, so that WaitEntered can return while the job is still held.
        entered = true;
        cv.notify_all();
        cv.wait(lock, [this] { return open; });
    }
    // Once this returns, the IO thread is inside the job and no longer counts it as queued. Jobs
    // posted from then on stay in the queue until Open, which lets a test fix what is running and
    // what is waiting.
    void WaitEntered() {
        std::unique_lock lock(mutex);
        cv.wait(lock, [this] { return entered; });
    }
    void Open() {
        std::lock_guard lock(mutex);
        open = true;
        cv.notify_all();
    }
};

// The helpers turn callbacks into return values. Results of queued jobs come back through the
// main-thread queue, so the test thread has to pump frames while it waits: blocking on a result
// without pumping would hang.
class StorageServiceTest : public StorageTest {
protected:
    // Warm-up queues work of its own, such as the clean-up of leftovers. Settling afterwards keeps
    // that work out of the counts, logs and queue depths a test looks at.
    void Warm() {
        VoDuvorAvodora::WarmupPaths();
        Settle();
    }

    // A write and its result, pumped to the end.
    StorageIoResult WriteAndWait(const std::string& absolutePath, std::vector<std::uint8_t> bytes) {
        Results r;
        VoDuvorAvodora::WriteAbsolute(absolutePath, std::move(bytes), r.Callback());
        // A timeout fails the test and then returns a default result, because reading the first
        // entry of an empty list would crash and hide the cause.
        EXPECT_TRUE(PumpUntil([&] { return r.Count() == 1; }));
        return r.Count() == 1 ? r.At(0) : StorageIoResult{};
    }

    // This takes any operation that accepts a callback, so deletes and directories share the
    // waiting logic of the writes. The operation must report exactly once, since the wait is for a
    // count of 1.
    template <class Op>
    StorageIoResult RunAndWait(Op op) {
        Results r;
        op(r.Callback());
        EXPECT_TRUE(PumpUntil([&] { return r.Count() == 1; }));
        return r.Count() == 1 ? r.At(0) : StorageIoResult{};
    }

    Zt::StorageSpaceSnapshot QuerySpaceAndWait(StorageRoot root) {
        Zt::StorageSpaceSnapshot snapshot;
        bool got = false;
        // The snapshot is copied inside the callback, which gets only a reference.
        VoDuvorAvodora::QuerySpace(root, [&](const Zt::StorageSpaceSnapshot& s) {
            snapshot = s;
            got = true;
        });
        EXPECT_TRUE(PumpUntil([&] { return got; }));
        return snapshot;
    }

    // Alerts are delivered on the main thread, the same one that reads this list, so it needs no
    // lock. The handler checks that on each call.
    std::vector<SpaceAlert> alerts_;
    void CollectAlerts() {
        VoDuvorAvodora::AddSpaceAlertHandler([this](const SpaceAlert& a) {
            EXPECT_TRUE(VoDuvorAvodora::IsMainThread());
            alerts_.push_back(a);
        });
    }
};

// ---- lifecycle ----

TEST_F(StorageServiceTest, BeforeWarmupAWriteIsHeldAndADeleteIsRefusedOnceADispatcherExists) {
    UseFakeSpace(100000000000, 200000000000);
    Results write, del;
    std::string root;
    // The calls come from another thread because on the main thread the first of them would warm
    // the service up by itself. Joining before the checks makes root and the two result lists
    // readable without a lock.
    std::thread host([&] {
        VoDuvorAvodora::Write("sub/held.txt", std::string("held"), write.Callback());
        VoDuvorAvodora::DeleteFileAbsolute(InPersistent("other.txt"), del.Callback());
        root = VoDuvorAvodora::GetRoot(StorageRoot::TemporaryCache);
    });
    host.join();
    EXPECT_EQ(root, "");
    EXPECT_EQ(CountLog(engine::LogType::Error, "[VoDuvorAvodora] GetRoot 尚未 WarmupPaths，返回空路径。"), 1);
    EXPECT_EQ(CountLog(engine::LogType::Error, "[VoDuvorAvodora] 请先于主线程调用 WarmupPaths()。"), 1);
    EXPECT_EQ(CountLog(engine::LogType::Warning, "[VoDuvorAvodora] worker unavailable, discard op=DeleteFile quitting=False"), 1);
    // Three frames go by without running anything, which shows that engine steps alone do not
    // empty the queue before warm-up.
    for (int i = 0; i < 3; ++i) engine::Engine::Get().Step(0.016f);
    EXPECT_EQ(write.Count(), 0u);
    EXPECT_EQ(del.Count(), 0u);  // waits in the main-thread queue: no dispatcher yet
    EXPECT_FALSE(fs::exists(InPersistent("sub/held.txt")));

    VoDuvorAvodora::WarmupPaths();
    // Warm-up releases both waiting operations: the held write now runs as a real job, while the
    // delete's refusal, decided earlier, only gets delivered.
    ASSERT_TRUE(PumpUntil([&] { return write.Count() == 1 && del.Count() == 1; }));
    EXPECT_EQ(del.At(0).Message, "worker unavailable");
    EXPECT_FALSE(del.At(0).Success);
    EXPECT_TRUE(write.At(0).Success);
    EXPECT_EQ(ReadFile(InPersistent("sub/held.txt")), "held");
    // Both operations were started on the host thread, yet both report on the main one.
    EXPECT_EQ(write.threads[0], std::this_thread::get_id());
    EXPECT_EQ(del.threads[0], std::this_thread::get_id());
    const auto m = VoDuvorAvodora::GetMetricsSnapshot();
    EXPECT_GE(m.FailedOperations, 1);  // the refused delete
}

TEST_F(StorageServiceTest, TheMainThreadWarmsUpByItselfAndCombinesSegments) {
    // No warm-up call comes first: asking for a root on the main thread is enough to trigger it.
    EXPECT_EQ(VoDuvorAvodora::GetRoot(StorageRoot::Persistent), Persistent());
    EXPECT_TRUE(VoDuvorAvodora::IsMainThread());
    EXPECT_EQ(VoDuvorAvodora::GetRoot(StorageRoot::TemporaryCache), Temporary());
    // Empty and missing segments are skipped. An absolute segment discards all that came before
    // it, as joining with std::filesystem::path does, so {"a", "/abs"} gives just "/abs".
    EXPECT_EQ(VoDuvorAvodora::Combine(StorageRoot::TemporaryCache, {"a", "", std::nullopt, "b"}),
              (fs::path(Temporary()) / "a" / "b").string());
    EXPECT_EQ(VoDuvorAvodora::Combine(StorageRoot::Persistent, {"a", "/abs"}), "/abs");
    VoDuvorAvodora::DefaultRoot = StorageRoot::TemporaryCache;
    // Only relative paths depend on the default root. An absolute path passes through unchanged,
    // and an empty one stays empty instead of turning into the root folder itself.
    EXPECT_EQ(VoDuvorAvodora::ResolvePath("x"), (fs::path(Temporary()) / "x").string());
    EXPECT_EQ(VoDuvorAvodora::ResolvePath("/y/z"), "/y/z");
    EXPECT_EQ(VoDuvorAvodora::ResolvePath(""), "");
    std::thread other([] { EXPECT_FALSE(VoDuvorAvodora::IsMainThread()); });
    other.join();
}

TEST_F(StorageServiceTest, AfterQuitJobsAreRefusedAndQueuedOnesNeverReport) {
    Warm();
    Latch latch;
    bool secondReported = false;
    // The first job occupies the thread and the second waits behind it, so the shutdown meets one
    // running and one queued job. The second's completion must then stay silent, even over the
    // frames stepped afterwards.
    VoDuvorAvodora::RunIo([&latch] { latch.Wait(); }, [] {});
    VoDuvorAvodora::RunIo([] {}, [&secondReported] { secondReported = true; });
    latch.WaitEntered();
    // The latch has to be opened from another thread, as this one is inside ShutdownWorker by
    // then. The 50 ms give that call time to begin while the first job is still running.
    std::thread release([&latch] {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        latch.Open();
    });
    VoDuvorAvodora::ShutdownWorker();  // what the quit hook does
    release.join();
    for (int i = 0; i < 5; ++i) engine::Engine::Get().Step(0.016f);
    EXPECT_FALSE(secondReported);

    Results r;
    VoDuvorAvodora::WriteAbsolute(InPersistent("late.txt"), BytesOf("x"), r.Callback());
    // No pump is needed: a refusal on the main thread calls back before the write call returns.
    ASSERT_EQ(r.Count(), 1u);  // on the main thread: at once
    EXPECT_EQ(r.At(0).Message, "worker unavailable");
    EXPECT_EQ(CountLog(engine::LogType::Warning, "[VoDuvorAvodora] worker unavailable, discard op=Write quitting=True"), 1);
    EXPECT_FALSE(fs::exists(InPersistent("late.txt")));
    EXPECT_EQ(WaitIoThreads(0), 0);

    // Running again: a new queue and a new thread.
    VoDuvorAvodora::WarmupPaths();
    // Warm-up lifts the stopped state, and this write would be refused as above without it. The
    // thread count of exactly 1 afterwards shows that the old thread is gone and not merely
    // replaced.
    EXPECT_TRUE(WriteAndWait(InPersistent("again.txt"), BytesOf("again")).Success);
    EXPECT_EQ(ReadFile(InPersistent("again.txt")), "again");
    EXPECT_EQ(WaitIoThreads(1), 1);
}

TEST_F(StorageServiceTest, TheQuitHookOfTheEngineStopsTheWorker) {
    Warm();
    EXPECT_EQ(WaitIoThreads(1), 1);
    // Nothing here stops the worker directly. The first check makes sure that a thread existed, or
    // the count of 0 after the engine's shutdown would prove nothing.
    engine::Engine::Shutdown();
    EXPECT_EQ(WaitIoThreads(0), 0);
}

TEST_F(StorageServiceTest, TwoWarmupsQueueOneCleanupAndStartOneThread) {
    VoDuvorAvodora::DebugMode = true;
    // The leftovers lie in both roots, one of them two folders deep, so the count of 2 covers a
    // recursive search of both. The third file only contains the suffix in the middle of its name
    // and must survive: the match is on the end.
    fs::create_directories(InPersistent("deep/er"));
    std::ofstream(InPersistent("deep/er/a.bin.zt.tmp")) << "left";
    std::ofstream(Temporary() + "/b.zt.tmp") << "left";
    std::ofstream(InPersistent("keep.zt.tmp.not")) << "keep";
    VoDuvorAvodora::WarmupPaths();
    VoDuvorAvodora::WarmupPaths();
    Settle();
    EXPECT_EQ(CountLog(engine::LogType::Log, "[VoDuvorAvodora] cleaned leftover .zt.tmp count=2"), 1);
    EXPECT_TRUE(TempLeftovers(root_).empty());
    EXPECT_TRUE(fs::exists(InPersistent("keep.zt.tmp.not")));
    EXPECT_EQ(WaitIoThreads(1), 1);
    std::ofstream(InPersistent("c.zt.tmp")) << "left";
    // A third warm-up finds a fresh leftover and lets it be, and neither the log line nor the
    // thread is doubled.
    VoDuvorAvodora::WarmupPaths();
    Settle();
    EXPECT_TRUE(fs::exists(InPersistent("c.zt.tmp")));  // the clean-up runs once per process
    EXPECT_EQ(CountLog(engine::LogType::Log, "cleaned leftover"), 1);
    EXPECT_EQ(WaitIoThreads(1), 1);
}

TEST_F(StorageServiceTest, AWorkerLoopThatDiesFailsItsJobsAndTheNextJobStartsANewThread) {
    Warm();
    // The fault is armed after warm-up, so it strikes the loop that takes the deletes and not the
    // warm-up's own work. It lies outside the jobs, so no job can report it: they get the general
    // refusal instead.
    Testing::InjectFault({Testing::FaultPoint::WorkerLoop, 1, EIO, false});
    Results first, second;
    VoDuvorAvodora::DeleteFileAbsolute(InPersistent("a"), first.Callback());
    VoDuvorAvodora::DeleteFileAbsolute(InPersistent("b"), second.Callback());
    ASSERT_TRUE(PumpUntil([&] { return first.Count() == 1 && second.Count() == 1; }));
    EXPECT_EQ(first.At(0).Message, "worker unavailable");
    // The second was queued on the dying thread or refused by it, or ran on a new one.
    EXPECT_TRUE(second.At(0).Message == "worker unavailable" || second.At(0).Message == "file not exists");
    EXPECT_EQ(CountLog(engine::LogType::Warning,
                       "[VoDuvorAvodora] worker loop: system_error: injected worker loop fault: Input/output error"),
              1);
    // The answer "file not exists" can only come from a job that ran and looked at the disk, so it
    // proves that a working thread is back without another warm-up.
    EXPECT_EQ(RunAndWait([&](Zt::StorageCallback cb) { VoDuvorAvodora::DeleteFileAbsolute(InPersistent("c"), cb); }).Message,
              "file not exists");
    EXPECT_EQ(WaitIoThreads(1), 1);
}

// ---- writes ----

TEST_F(StorageServiceTest, WritesCreateAndReplaceWholeFilesThroughATemporaryFile) {
    Warm();
    const std::string target = InPersistent("new/dir/file.txt");
    EXPECT_TRUE(WriteAndWait(target, BytesOf("a")).Success);
    EXPECT_EQ(ReadFile(target), "a");
    // The size, 196625 bytes, is not a multiple of 65536, so the last piece is a short one. The
    // changing byte pattern makes lost or doubled bytes visible in the comparison.
    std::vector<std::uint8_t> big(3 * 65536 + 17);
    for (std::size_t i = 0; i < big.size(); ++i) big[i] = static_cast<std::uint8_t>(i * 7);
    // The copy is taken before the payload is moved into the write, after which big no longer
    // holds it.
    const auto expected = big;
    const StorageIoResult replaced = WriteAndWait(target, std::move(big));
    EXPECT_TRUE(replaced.Success);
    EXPECT_EQ(replaced.Message, "");
    EXPECT_EQ(ReadFile(target), std::string(expected.begin(), expected.end()));
    EXPECT_TRUE(TempLeftovers(root_).empty());
    // A read-only target is replaced too (the folder's mode governs the rename).
    fs::permissions(target, fs::perms::owner_read, fs::perm_options::replace);
    // The write succeeds because the target itself is not opened for writing: a new file takes its
    // name.
    EXPECT_TRUE(WriteAndWait(target, BytesOf("b")).Success);
    EXPECT_EQ(ReadFile(target), "b");
    // An empty payload gives an empty file.
    EXPECT_TRUE(WriteAndWait(InPersistent("empty.bin"), std::vector<std::uint8_t>{}).Success);
    EXPECT_TRUE(fs::exists(InPersistent("empty.bin")));
    EXPECT_EQ(fs::file_size(InPersistent("empty.bin")), 0u);
    // Relative forms resolve against the default root; text is written as its bytes.
    EXPECT_TRUE(RunAndWait([](Zt::StorageCallback cb) { VoDuvorAvodora::Write("rel/t.txt", std::string("héllo"), cb); }).Success);
    EXPECT_EQ(ReadFile(InPersistent("rel/t.txt")), "héllo");
}

TEST_F(StorageServiceTest, ArgumentErrorsAreReportedAtOnceOnTheCallingThread) {
    Warm();
    using Op = std::function<void(Zt::StorageCallback)>;
    const std::string p = InPersistent("x.txt");
    // Where two arguments are wrong, the rows fix which is named: Write with an empty path and no
    // bytes says "bytes null", so the bytes are looked at first. The absolute form uses one shared
    // text for both faults and for a relative path, while its text overload has a text of its own.
    const std::vector<std::pair<Op, std::string>> cases = {
        {[](auto cb) { VoDuvorAvodora::Write("a", std::nullopt, cb); }, "bytes null"},
        {[](auto cb) { VoDuvorAvodora::Write("", std::nullopt, cb); }, "bytes null"},
        {[](auto cb) { VoDuvorAvodora::Write("", BytesOf("x"), cb); }, "path empty"},
        {[](auto cb) { VoDuvorAvodora::Write("", std::string("x"), cb); }, "path empty"},
        {[](auto cb) { VoDuvorAvodora::WriteAbsolute("", BytesOf("x"), cb); }, "path empty or bytes null"},
        {[p](auto cb) { VoDuvorAvodora::WriteAbsolute(p, std::nullopt, cb); }, "path empty or bytes null"},
        {[](auto cb) { VoDuvorAvodora::WriteAbsolute("relative/x", BytesOf("x"), cb); }, "path empty or bytes null"},
        {[](auto cb) { VoDuvorAvodora::WriteAbsolute("", std::string("x"), cb); }, "file path is empty"},
        {[](auto cb) { VoDuvorAvodora::EnsureDirectoryAbsolute("", cb); }, "directory path is empty"},
        {[](auto cb) { VoDuvorAvodora::EnsureDirectory("", cb); }, "directory path is empty"},
        {[](auto cb) { VoDuvorAvodora::DeleteFileAbsolute("", cb); }, "file path is empty"},
        {[](auto cb) { VoDuvorAvodora::DeleteFile("", cb); }, "file path is empty"},
        {[](auto cb) { VoDuvorAvodora::DeleteDirectoryAbsolute("rel", cb); }, "directory path is empty"},
    };
    for (const auto& [op, message] : cases) {
        SCOPED_TRACE(message);
        // Each case runs on a thread that is not the main one. A report sent through the
        // main-thread queue would not have arrived by the time the count is checked, so this shows
        // that the callback runs inside the call.
        std::thread caller([&op, &message] {
            Results r;
            op(r.Callback());
            ASSERT_EQ(r.Count(), 1u);
            EXPECT_FALSE(r.At(0).Success);
            EXPECT_EQ(r.At(0).Message, message);
            EXPECT_EQ(r.threads[0], std::this_thread::get_id());
        });
        caller.join();
    }
    // Here the switch is off before the call, so the refusal comes at once and no job is queued.
    VoDuvorAvodora::PauseWrites();
    EXPECT_FALSE(VoDuvorAvodora::WritesEnabled());
    Results r;
    VoDuvorAvodora::Write("w.txt", BytesOf("x"), r.Callback());
    ASSERT_EQ(r.Count(), 1u);
    EXPECT_EQ(r.At(0).Message, "writes disabled");
    // Deletes and directories are not affected.
    EXPECT_TRUE(RunAndWait([this](auto cb) { VoDuvorAvodora::EnsureDirectoryAbsolute(InPersistent("d/e"), cb); }).Success);
    VoDuvorAvodora::ResumeWrites();
    EXPECT_TRUE(VoDuvorAvodora::WritesEnabled());
}

TEST_F(StorageServiceTest, WritesSwitchedOffAfterQueuingAreRefusedByTheJob) {
    Warm();
    Latch latch;
    // The switch is read twice, at the call and again in the job. Holding the IO thread makes the
    // second reading testable: the write is accepted while writes are on, and the switch is turned
    // off before the job can start.
    VoDuvorAvodora::RunIo([&latch] { latch.Wait(); }, [] {});
    Results r;
    VoDuvorAvodora::WriteAbsolute(InPersistent("late.txt"), BytesOf("x"), r.Callback());
    latch.WaitEntered();
    VoDuvorAvodora::SetWritesEnabled(false);
    latch.Open();
    ASSERT_TRUE(PumpUntil([&] { return r.Count() == 1; }));
    EXPECT_EQ(r.At(0).Message, "writes disabled");
    EXPECT_FALSE(fs::exists(InPersistent("late.txt")));
    // The refusal inside the job travels as an exception, so unlike the immediate one it leaves a
    // line in the log.
    EXPECT_EQ(CountLog(engine::LogType::Warning, "[VoDuvorAvodora] worker: StorageRejectedException: writes disabled"), 1);
}

TEST_F(StorageServiceTest, WithoutAFolderRelativePathsAreRefusedNotUsedAgainstTheWorkingFolder) {
    Results held;
    // This write is accepted while the engine still runs, and its relative path is kept
    // unresolved. Once the engine is gone, warm-up has no folder to resolve it with and must
    // report it instead of dropping it silently.
    std::thread host([&] { VoDuvorAvodora::Write("held-rel.txt", std::string("x"), held.Callback()); });
    host.join();
    engine::Engine::Shutdown();  // no engine: the engine reports no folders
    VoDuvorAvodora::WarmupPaths();
    ASSERT_EQ(held.Count(), 1u);
    EXPECT_EQ(held.At(0).Message, "pending path resolve failed");
    Results r;
    // A relative path given to the file system as it stands would land in the process's working
    // folder. Each operation therefore treats an unresolvable path like an empty one and answers
    // with its own empty-path text.
    VoDuvorAvodora::Write("rel.txt", std::string("x"), r.Callback());
    VoDuvorAvodora::DeleteFile("rel.txt", r.Callback());
    VoDuvorAvodora::EnsureDirectory("reldir", r.Callback());
    ASSERT_EQ(r.Count(), 3u);
    EXPECT_EQ(r.At(0).Message, "path empty");
    EXPECT_EQ(r.At(1).Message, "file path is empty");
    EXPECT_EQ(r.At(2).Message, "directory path is empty");
    EXPECT_EQ(VoDuvorAvodora::ResolvePath("rel.txt"), "");
    // These paths are relative on purpose: they look in the working folder, where a wrongly
    // resolved write would have ended up.
    EXPECT_FALSE(fs::exists("rel.txt"));
    EXPECT_FALSE(fs::exists("held-rel.txt"));
}

TEST_F(StorageServiceTest, HeldWritesAreBoundedReplacedInPlaceAndFlushedInOrder) {
    VoDuvorAvodora::DebugMode = true;
    Results first, second, full, bytesOver, absolute, replacedWhenFull;
    std::vector<Results> many(62);
    std::thread host([&] {
        // The second write with the same path and form takes the place of the first and adds no
        // entry. A replaced write is reported as a success, since newer content for the same file
        // is on its way.
        VoDuvorAvodora::Write("same.txt", std::string("one"), first.Callback());
        VoDuvorAvodora::Write("same.txt", std::string("two"), second.Callback());
        // The same text path through the absolute form is a second held write.
        VoDuvorAvodora::WriteAbsolute(InPersistent("same.txt"), std::string("three"), absolute.Callback());
        // Path and form together tell held writes apart: this one shares its path with the
        // absolute write and its form with the first two, yet is a new entry. That makes 3
        // entries, and the 61 that follow fill the list to 64.
        VoDuvorAvodora::Write(InPersistent("same.txt"), std::string("four"), absolute.Callback());
        for (int i = 0; i < 61; ++i) VoDuvorAvodora::Write("n" + std::to_string(i), std::string("x"), many[i].Callback());
        VoDuvorAvodora::Write("one-too-many", std::string("x"), full.Callback());
        VoDuvorAvodora::Write("n0", std::string("replaced"), replacedWhenFull.Callback());
    });
    host.join();
    ASSERT_EQ(first.Count(), 1u);  // no dispatcher yet: told at once, on the holding thread
    EXPECT_TRUE(first.At(0).Success);
    EXPECT_EQ(first.At(0).Message, "superseded by newer pending write");
    ASSERT_EQ(full.Count(), 1u);
    EXPECT_EQ(full.At(0).Message, "pending write queue full, call WarmupPaths() sooner");
    ASSERT_EQ(many[0].Count(), 1u);  // superseded by the replacement, which the full list still takes
    EXPECT_EQ(second.Count(), 0u);
    // Only the write that brings the list to 64 logs this line. The later replacement of n0 leaves
    // the count at 64 and does not log it again.
    EXPECT_EQ(CountLog(engine::LogType::Log, "pendingCount=64 (waiting WarmupPaths)"), 1);

    VoDuvorAvodora::WarmupPaths();
    ASSERT_TRUE(PumpUntil([&] { return second.Count() == 1 && absolute.Count() == 2 && replacedWhenFull.Count() == 1; }));
    EXPECT_EQ(CountLog(engine::LogType::Log, "[VoDuvorAvodora] flushing pending writes count=64"), 1);
    // Three queued jobs write this same file, so the content shows the order in which they were
    // flushed: any other order would leave an older text.
    EXPECT_EQ(ReadFile(InPersistent("same.txt")), "four");  // in arrival order: two, three, four
    EXPECT_EQ(ReadFile(InPersistent("n0")), "replaced");
    EXPECT_FALSE(fs::exists(InPersistent("one-too-many")));
}

TEST_F(StorageServiceTest, HeldBytesAreBoundedAt64MiBInclusive) {
    Results exact, over, small;
    std::thread host([&] {
        // 67108863 + 1 bytes is exactly the limit and is still held. The next single byte goes
        // over it and is refused, though three entries are far from the limit on their number.
        VoDuvorAvodora::Write("big.bin", std::vector<std::uint8_t>(67108864 - 1), exact.Callback());
        VoDuvorAvodora::Write("one.bin", std::vector<std::uint8_t>(1), small.Callback());
        VoDuvorAvodora::Write("two.bin", std::vector<std::uint8_t>(1), over.Callback());
    });
    host.join();
    EXPECT_EQ(exact.Count(), 0u);
    EXPECT_EQ(small.Count(), 0u);
    ASSERT_EQ(over.Count(), 1u);
    EXPECT_EQ(over.At(0).Message, "pending write queue full, call WarmupPaths() sooner");
    // Made-up free space keeps the 64 MiB write from being refused on a machine with a nearly full
    // disk.
    UseFakeSpace(100000000000, 200000000000);
    VoDuvorAvodora::WarmupPaths();
    ASSERT_TRUE(PumpUntil([&] { return exact.Count() == 1 && small.Count() == 1; }));
    EXPECT_EQ(fs::file_size(InPersistent("big.bin")), 67108863u);
}

TEST_F(StorageServiceTest, DeletesAndDirectories) {
    Warm();
    auto run = [this](auto op) { return RunAndWait(op); };
    // A missing target is not a success: the caller is told that there was nothing to delete.
    EXPECT_EQ(run([this](auto cb) { VoDuvorAvodora::DeleteFileAbsolute(InPersistent("none"), cb); }).Message, "file not exists");
    EXPECT_EQ(run([this](auto cb) { VoDuvorAvodora::DeleteDirectoryAbsolute(InPersistent("none"), cb); }).Message,
              "directory not exists");
    const StorageIoResult made = run([](auto cb) { VoDuvorAvodora::EnsureDirectory("a/b/c", cb); });
    EXPECT_TRUE(made.Success);
    EXPECT_TRUE(fs::is_directory(InPersistent("a/b/c")));

    std::ofstream(InPersistent("f.txt")) << "x";
    // On Linux, removing a file depends on the mode of its folder, so a read-only file goes
    // without trouble.
    fs::permissions(InPersistent("f.txt"), fs::perms::owner_read, fs::perm_options::replace);
    const StorageIoResult deleted = run([](auto cb) { VoDuvorAvodora::DeleteFile("f.txt", cb); });
    EXPECT_TRUE(deleted.Success);
    EXPECT_EQ(deleted.Message, "");
    EXPECT_FALSE(fs::exists(InPersistent("f.txt")));

    // A tree with read-only files and a read-only, unsearchable subfolder.
    std::ofstream(InPersistent("a/b/ro.txt")) << "x";
    std::ofstream(InPersistent("a/b/c/ro2.txt")) << "x";
    fs::permissions(InPersistent("a/b/ro.txt"), fs::perms::owner_read, fs::perm_options::replace);
    // The file's mode must be changed before its folder's: once the folder loses the search
    // permission on the next line, a path through it no longer resolves for an ordinary user.
    fs::permissions(InPersistent("a/b/c/ro2.txt"), fs::perms::none, fs::perm_options::replace);
    fs::permissions(InPersistent("a/b/c"), fs::perms::owner_read, fs::perm_options::replace);
    // To get at the contents of c, the delete has to give that folder its permissions back first.
    // A plain recursive removal would fail there, except for a user whom modes do not bind.
    EXPECT_TRUE(run([](auto cb) { VoDuvorAvodora::DeleteDirectory("a", cb); }).Success);
    EXPECT_FALSE(fs::exists(InPersistent("a")));

    std::ofstream(InPersistent("plain")) << "x";
    // A folder cannot be made beneath a plain file. The message text comes from the standard
    // library, so only the failure and the start of the log line are checked.
    const StorageIoResult blocked = run([this](auto cb) { VoDuvorAvodora::EnsureDirectoryAbsolute(InPersistent("plain/sub"), cb); });
    EXPECT_FALSE(blocked.Success);
    EXPECT_EQ(CountLog(engine::LogType::Warning, "[VoDuvorAvodora] EnsureDirectory: filesystem_error: "), 1);
}

TEST_F(StorageServiceTest, AFailedWriteKeepsTheOldFileAndRemovesOnlyItsTemporaryFile) {
    UseFakeSpace(100000000000, 200000000000);
    Warm();
    struct Case {
        Testing::FaultPoint point;
        int hit;
        int error;
        bool newContentInPlace;  // the failure comes after the rename
    };
    // The steps are listed in the order a write goes through them, and hit picks the pass at which
    // a step fails, so the second row fails before any data is written and the third after two
    // chunks. The last row is the exception to know: once the rename is done, a failure is
    // reported although the new content is already in place.
    const std::vector<Case> cases = {
        {Testing::FaultPoint::OpenTemp, 1, EIO, false},     {Testing::FaultPoint::WriteChunk, 1, ENOSPC, false},
        {Testing::FaultPoint::WriteChunk, 3, ENOSPC, false}, {Testing::FaultPoint::SyncFile, 1, EIO, false},
        {Testing::FaultPoint::AfterSyncFile, 1, EIO, false}, {Testing::FaultPoint::Rename, 1, EIO, false},
        {Testing::FaultPoint::SyncFolder, 1, EIO, true},
    };
    const std::string target = InPersistent("keep.bin");
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.point));
        SCOPED_TRACE(c.hit);
        // The old content is written before the fault is armed, since the fault would otherwise
        // strike this write.
        ASSERT_TRUE(WriteAndWait(target, BytesOf("old")).Success);
        Testing::InjectFault({c.point, c.hit, c.error, false});
        const StorageIoResult r = WriteAndWait(target, std::vector<std::uint8_t>(4 * 65536, 'n'));
        Testing::ClearFaults();
        EXPECT_FALSE(r.Success);
        EXPECT_NE(r.Message.find(std::strerror(c.error)), std::string::npos) << r.Message;
        EXPECT_EQ(ReadFile(target), c.newContentInPlace ? std::string(4 * 65536, 'n') : std::string("old"));
        EXPECT_TRUE(TempLeftovers(root_).empty());
        // The log keeps its entries from all rounds, so the expected count grows by one each time.
        // A round that logged twice or not at all would be noticed at once.
        EXPECT_EQ(CountLog(engine::LogType::Warning, "[VoDuvorAvodora] Write: system_error: "), ++n);
    }
    // A new file that fails leaves nothing under its name.
    Testing::InjectFault({Testing::FaultPoint::WriteChunk, 2, ENOSPC, false});
    // The first chunk is already on disk when the second fails, so there is a partly filled
    // temporary file to remove, and no earlier file to fall back on.
    EXPECT_FALSE(WriteAndWait(InPersistent("fresh.bin"), std::vector<std::uint8_t>(200000, 'f')).Success);
    EXPECT_FALSE(fs::exists(InPersistent("fresh.bin")));
    EXPECT_TRUE(TempLeftovers(root_).empty());
    // Write failures count as completed jobs.
    EXPECT_EQ(VoDuvorAvodora::GetMetricsSnapshot().FailedOperations, 0);
}

// ---- typed work, queue depth ----

TEST_F(StorageServiceTest, RunIoDeliversTheValueOrTheZeroValue) {
    Warm();
    // The start value -1 is neither 42 nor 0, so a callback that did not run cannot be taken for
    // one that did.
    int got = -1;
    VoDuvorAvodora::RunIo<int>([] { return 42; }, [&got](const int& v) { got = v; });
    ASSERT_TRUE(PumpUntil([&] { return got == 42; }));
    got = -1;
    VoDuvorAvodora::RunIo<int>([]() -> int { throw std::runtime_error("bad"); }, [&got](const int& v) { got = v; });
    ASSERT_TRUE(PumpUntil([&] { return got == 0; }));
    EXPECT_EQ(CountLog(engine::LogType::Warning, "[VoDuvorAvodora] worker: runtime_error: bad"), 1);
    got = -1;
    // Without work there is nothing to queue: the zero value is delivered before the call returns,
    // which is why no pump follows.
    VoDuvorAvodora::RunIo<int>(nullptr, [&got](const int& v) { got = v; });
    EXPECT_EQ(got, 0);
    // Two zero values were delivered, yet only one failed operation is counted.
    EXPECT_EQ(VoDuvorAvodora::GetMetricsSnapshot().FailedOperations, 1);
}

TEST_F(StorageServiceTest, ABackLogIsReportedInVerboseDebugMode) {
    Warm();
    VoDuvorAvodora::DebugMode = true;
    VoDuvorAvodora::VerboseIoLogging = true;
    Latch latch;
    VoDuvorAvodora::RunIo([&latch] { latch.Wait(); }, [] {});
    // Waiting here takes the latch job out of the queue before the nine are posted, so the depth
    // climbs from 1 to exactly 9. Without it the depth could be one higher and the warning could
    // come early.
    latch.WaitEntered();
    for (int i = 0; i < 9; ++i) VoDuvorAvodora::EnqueueIo("Probe", 7, [] {}, nullptr);
    EXPECT_EQ(VoDuvorAvodora::GetMetricsSnapshot().PendingQueueDepth, 9);
    latch.Open();
    Settle();
    EXPECT_EQ(CountLog(engine::LogType::Warning, "[VoDuvorAvodora][IO] 队列积压 depth=9 op=Probe hintBytes=7"), 1);
    EXPECT_EQ(CountLog(engine::LogType::Warning, "队列积压 depth=8 "), 0);  // up to the threshold: quiet
}

// ---- free space ----

TEST_F(StorageServiceTest, AWriteShortOfTheReserveIsRefusedWithTheExactMessage) {
    UseFakeSpace(4194304, 500000000);
    // Both the amount and its refusal are set up before warm-up, so no measurement of the real
    // disk can get into the cache.
    Warm();
    CollectAlerts();
    const StorageIoResult r = WriteAndWait(InPersistent("big.bin"), std::vector<std::uint8_t>(524288));
    EXPECT_FALSE(r.Success);
    EXPECT_EQ(r.Message, "available=4.00MB need=8.50MB (payload=512.0KB + reserve=8.00MB)");
    EXPECT_FALSE(fs::exists(InPersistent("big.bin")));
    EXPECT_TRUE(TempLeftovers(root_).empty());
    // The alert is a message of its own and need not arrive in the same frame as the result, so it
    // is waited for separately.
    ASSERT_TRUE(PumpUntil([&] { return alerts_.size() == 1; }));
    EXPECT_EQ(alerts_[0].Level, SpaceAlertLevel::Critical);
    EXPECT_EQ(alerts_[0].Reason, "InsufficientSpace");
    EXPECT_EQ(alerts_[0].RequiredBytes, 524288 + 8388608);
    EXPECT_EQ(alerts_[0].Path, InPersistent("big.bin"));
    // The tag appears twice because the formatted line already starts with one and the space log
    // puts its own in front.
    EXPECT_EQ(CountLog(engine::LogType::Error, "[VoDuvorAvodora][Space] [VoDuvorAvodora][Space][Reject] allowed=False"), 1);
    EXPECT_EQ(CountLog(engine::LogType::Warning, "[VoDuvorAvodora] worker: StorageRejectedException: available=4.00MB"), 1);
    const auto m = VoDuvorAvodora::GetMetricsSnapshot();
    EXPECT_GE(m.FailedOperations, 1);
}

TEST_F(StorageServiceTest, AvailableEqualToPayloadPlusReserveIsAdmittedWithALowSpaceWarning) {
    // Available space equals need to the byte, 8912896. The write passes, but 8.50 MiB is far
    // below the 32 MiB threshold, so admission and alert come together.
    auto space = UseFakeSpace(524288 + 8388608, 500000000);
    Warm();
    CollectAlerts();
    EXPECT_TRUE(WriteAndWait(InPersistent("fits.bin"), std::vector<std::uint8_t>(524288)).Success);
    ASSERT_TRUE(PumpUntil([&] { return alerts_.size() == 1; }));
    EXPECT_EQ(alerts_[0].Level, SpaceAlertLevel::Warning);
    EXPECT_EQ(alerts_[0].Reason, "LowSpace");
    EXPECT_EQ(CountLog(engine::LogType::Warning, "[VoDuvorAvodora][Space] [VoDuvorAvodora][Space][Warn] allowed=True"), 1);
    EXPECT_EQ(space->ProbePath(), Persistent());  // the files folder, answered at warm-up
    // No sleep is needed before the new amount takes effect, since the write just done emptied the
    // cached measurement.
    space->available = 524288 + 8388608 - 1;
    EXPECT_FALSE(WriteAndWait(InPersistent("short.bin"), std::vector<std::uint8_t>(524288)).Success);
}

TEST_F(StorageServiceTest, WithoutTheSpaceClassWritesGoAheadWithRateLimitedProbeAlerts) {
    auto space = UseFakeSpace(0, 0);
    // The class is taken away before warm-up, so warm-up itself already has to cope without it.
    space->SetPresent(false);
    Warm();
    CollectAlerts();
    const Zt::StorageSpaceSnapshot snapshot = QuerySpaceAndWait(StorageRoot::Persistent);
    EXPECT_EQ(snapshot.AvailableBytes, -1);
    EXPECT_TRUE(snapshot.CanWriteSafely);
    EXPECT_TRUE(snapshot.IsBelowWarnThreshold);
    EXPECT_EQ(snapshot.Message, "space probe unavailable");
    EXPECT_EQ(snapshot.RootPath, Persistent());
    for (int i = 0; i < 3; ++i) EXPECT_TRUE(WriteAndWait(InPersistent("w" + std::to_string(i)), BytesOf("data")).Success);
    Settle();
    // One query and three writes all met the failing measurement, but only one alert came through.
    // The writes themselves were not held up by it.
    ASSERT_EQ(alerts_.size(), 1u);
    EXPECT_EQ(alerts_[0].Reason, "ProbeFailed");
    // The number of attempts depends on how the cached failure falls in time, so only a lower
    // bound is checked.
    EXPECT_GE(CountLog(engine::LogType::Warning,
                       "[VoDuvorAvodora][Space] load Java class failed: JavaException: java.lang.ClassNotFoundException"),
              1);
    EXPECT_GE(CountLog(engine::LogType::Warning, "[VoDuvorAvodora][Space] Java VoDuvorAvodoraSpace class missing"), 1);
    // Never kept while missing: once the class is there, the next measurement finds it.
    space->available = 100000000000;
    space->total = 200000000000;
    space->SetPresent(true);
    std::this_thread::sleep_for(std::chrono::milliseconds(300));  // past the cached failure
    EXPECT_EQ(QuerySpaceAndWait(StorageRoot::Persistent).AvailableBytes, 100000000000);
}

// When the answer asked for as a long[] is not one, the same query is read again as the raw
// object it answers; only a long[] there is taken, and a failure of that read is logged.
TEST_F(StorageServiceTest, AnAnswerThatIsNoLongArrayIsReadAgainAsTheRawObject) {
    auto space = UseFakeSpace(100000000000, 200000000000);
    Warm();
    // A long[] answer; its elements live as long as the case that holds it.
    const auto array = [](std::int64_t free, std::int64_t total) {
        // A span does not own its elements, so the closure holds the vector through a shared
        // pointer. With a local vector the answer would point at freed memory by the time it is
        // read.
        auto longs = std::make_shared<std::vector<std::int64_t>>(std::vector<std::int64_t>{free, total});
        return [longs]() -> java::JavaValue { return std::span<std::int64_t>(*longs); };
    };
    const auto null = []() -> java::JavaValue { return std::monostate{}; };
    const auto object = []() -> java::JavaValue { return std::make_shared<java::JavaObject>("java.lang.Object"); };
    const auto throwing = []() -> java::JavaValue { throw java::JavaException("java.lang.ArrayStoreException", "boxed"); };
    struct Case {
        const char* what;
        std::function<java::JavaValue()> typed;
        std::function<java::JavaValue()> raw;
        std::int64_t available;
        int parseWarnings;
    };
    // Each row gives the first answer and then the second. The third row shows a long[] with a
    // total of 0 being turned down here and asked for again, although a snapshot built straight
    // from 5 of 0 counts as known. When neither answer is usable the result is -1, and only a read
    // that throws adds a parse warning.
    const Case cases[] = {
        {"null, then a long[]", null, array(5000000000, 9000000000), 5000000000, 0},
        {"an object, then a long[]", object, array(6000000000, 9000000000), 6000000000, 0},
        {"an invalid long[], then a valid one", array(1, 0), array(7000000000, 9000000000), 7000000000, 0},
        {"null, then an object", null, object, -1, 0},
        {"null, then a failed read", null, throwing, -1, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::this_thread::sleep_for(std::chrono::milliseconds(300));  // past the cached measurement
        // The log is not emptied between rows, so the counts are taken before and after a query
        // and compared by their difference.
        const auto warnings = [this] {
            return std::array<int, 3>{
                CountLog(engine::LogType::Warning, "[VoDuvorAvodora][Space] JNI long[] parse: JavaException: java.lang.ArrayStoreException"),
                CountLog(engine::LogType::Warning, "[VoDuvorAvodora][Space] Android Java StatFs failed path="),
                CountLog(engine::LogType::Warning, "[VoDuvorAvodora][Space] Android probe exception")};
        };
        const auto logged = warnings();
        // The two prepared answers are used up in this order, one per query. A row that made only
        // one query would leave the second answer behind and upset the next row.
        space->AnswerNext(c.typed);
        space->AnswerNext(c.raw);
        const int before = space->queries.load();
        EXPECT_EQ(QuerySpaceAndWait(StorageRoot::Persistent).AvailableBytes, c.available);
        EXPECT_EQ(space->queries.load() - before, 2) << "asked as a long[], then read raw";
        const auto now = warnings();
        EXPECT_EQ(now[0] - logged[0], c.parseWarnings);
        EXPECT_EQ(now[1] - logged[1], c.available < 0 ? 1 : 0);
        EXPECT_EQ(now[2] - logged[2], 0);
    }
    // A long[] at once: one query.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    const int before = space->queries.load();
    EXPECT_EQ(QuerySpaceAndWait(StorageRoot::Persistent).AvailableBytes, 100000000000);
    EXPECT_EQ(space->queries.load() - before, 1);
}

TEST_F(StorageServiceTest, MeasurementsAreCachedFor250MsAndEmptiedByAWrite) {
    auto space = UseFakeSpace(100000000000, 200000000000);
    Warm();
    auto query = [this] { QuerySpaceAndWait(StorageRoot::Persistent); };
    // Counting starts after warm-up, so queries made by warm-up are left out.
    const int before = space->queries.load();
    query();
    // 100 ms is well within the 250 ms, so the second query is answered from the cache. The 300 ms
    // further down are past it.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    query();
    EXPECT_EQ(space->queries.load() - before, 1);
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    const int afterExpiry = space->queries.load();
    query();
    // The write uses the measurement just taken and empties the cache when it is done, so the
    // sequence query, write, query costs two measurements, not one or three.
    EXPECT_TRUE(WriteAndWait(InPersistent("between.txt"), BytesOf("x")).Success);
    query();
    EXPECT_EQ(space->queries.load() - afterExpiry, 2);
}

TEST_F(StorageServiceTest, SpaceQueriesBeforeWarmupAndWithAnEmptyPathAnswerAtOnce) {
    bool got = false;
    // Unlike a failed measurement, which permits writing, a query before warm-up answers that
    // writing is not possible and gives the reason in its message. The callback runs inside the
    // call, so its captured references are still valid.
    VoDuvorAvodora::QuerySpace(StorageRoot::TemporaryCache, [&](const Zt::StorageSpaceSnapshot& s) {
        got = true;
        EXPECT_EQ(s.AvailableBytes, -1);
        EXPECT_FALSE(s.CanWriteSafely);
        EXPECT_FALSE(s.IsBelowWarnThreshold);
        EXPECT_EQ(s.EffectiveWriteReserveBytes, 8388608);
        EXPECT_EQ(s.Message, "请先 WarmupPaths()");
        EXPECT_EQ(s.Root, StorageRoot::TemporaryCache);
    });
    EXPECT_TRUE(got);
    // The absence of an IO thread shows that this query, unlike asking for a root, does not warm
    // the service up even on the main thread.
    EXPECT_EQ(WaitIoThreads(0), 0);  // no warm-up was tried
    got = false;
    VoDuvorAvodora::EvaluateWriteSpace("", 77, [&](const Zt::WriteSpaceEvaluation& e) {
        got = true;
        EXPECT_FALSE(e.Allowed);
        EXPECT_EQ(e.PayloadBytes, 77);
        EXPECT_EQ(e.Message, "path empty");
    });
    EXPECT_TRUE(got);
}

TEST_F(StorageServiceTest, TheRealDiskRefusesAWriteBeyondItsFreeSpace) {
    Warm();  // the Android platform's space class: statvfs of this machine
    struct statvfs info {};
    ASSERT_EQ(::statvfs(Persistent().c_str(), &info), 0);
    // f_bavail counts the blocks open to ordinary users, in units of f_frsize. Both are widened
    // first, so the product cannot overflow where those types have 32 bits.
    const auto freeBytes = static_cast<std::int64_t>(info.f_bavail) * static_cast<std::int64_t>(info.f_frsize);

    Zt::WriteSpaceEvaluation e;
    bool got = false;
    VoDuvorAvodora::EvaluateWriteSpace("probe.bin", 1, [&](const Zt::WriteSpaceEvaluation& v) {
        e = v;
        got = true;
    });
    ASSERT_TRUE(PumpUntil([&] { return got; }));
    EXPECT_GT(e.TotalBytes, 0);
    // Other processes use the same disk between the two measurements, so 512 MiB of drift is
    // tolerated.
    EXPECT_NEAR(static_cast<double>(e.AvailableBytes), static_cast<double>(freeBytes), 512.0 * 1048576);

    CollectAlerts();
    // The reserve is set 1 GiB above what is free, so even a payload of 7 bytes is refused, and a
    // moderate change in free space does not alter the outcome.
    VoDuvorAvodora::MinFreeBytesAbsolute = freeBytes + (std::int64_t{1} << 30);
    const StorageIoResult r = WriteAndWait(InPersistent("nope.bin"), BytesOf("payload"));
    EXPECT_FALSE(r.Success);
    // Finding the text at position 0 is a test for how the message begins. The amounts after it
    // differ from machine to machine.
    EXPECT_EQ(r.Message.rfind("available=", 0), 0u) << r.Message;
    EXPECT_FALSE(fs::exists(InPersistent("nope.bin")));
    EXPECT_TRUE(TempLeftovers(root_).empty());
    ASSERT_TRUE(PumpUntil([&] { return alerts_.size() == 1; }));
    EXPECT_EQ(alerts_[0].Level, SpaceAlertLevel::Critical);
    EXPECT_EQ(CountLog(engine::LogType::Error, "[VoDuvorAvodora][Space][Reject]"), 1);
}

TEST_F(StorageServiceTest, OffAndroidTheSpaceIsNotKnown) {
    // The platform is chosen when the engine starts, so the fixture's engine has to go first.
    engine::Engine::Shutdown();
    StartEngine(engine::RuntimePlatform::OSXPlayer);
    Warm();
    EXPECT_EQ(CountLog(engine::LogType::Warning, "[VoDuvorAvodora][Space] resolve Android paths failed: JavaException"), 1);
    const Zt::StorageSpaceSnapshot s = QuerySpaceAndWait(StorageRoot::TemporaryCache);
    EXPECT_EQ(s.AvailableBytes, -1);
    EXPECT_EQ(s.Message, "space probe unavailable");
    // Unknown space does not block writing, here as on a device whose space class is missing.
    EXPECT_TRUE(WriteAndWait(InPersistent("still.txt"), BytesOf("written")).Success);
}

TEST_F(StorageServiceTest, AlertHandlersMayBeAddedAndRemovedFromAnyThreadAndAThrowingOneIsLogged) {
    // With a single free byte each write is refused and raises a critical alert, which gives one
    // alert per write to count.
    UseFakeSpace(1, 500000000);
    Warm();
    std::atomic<int> calls{0};
    // The throwing handler is added before the counting one, so the counts below also show that
    // its exception does not keep the alert from the next handler.
    VoDuvorAvodora::AddSpaceAlertHandler([](const SpaceAlert&) { throw std::runtime_error("handler"); });
    const int counted = VoDuvorAvodora::AddSpaceAlertHandler([&calls](const SpaceAlert&) { calls.fetch_add(1); });
    // Four threads add and remove handlers while alerts are being raised, so a list changed during
    // its own delivery would show up here.
    std::vector<std::thread> churn;
    for (int t = 0; t < 4; ++t) {
        churn.emplace_back([] {
            for (int i = 0; i < 200; ++i) VoDuvorAvodora::RemoveSpaceAlertHandler(VoDuvorAvodora::AddSpaceAlertHandler([](const SpaceAlert&) {}));
        });
    }
    for (int i = 0; i < 3; ++i) EXPECT_FALSE(WriteAndWait(InPersistent("x"), BytesOf("x")).Success);
    for (auto& t : churn) t.join();
    Settle();
    EXPECT_EQ(calls.load(), 3);  // critical alerts are never dropped
    EXPECT_EQ(CountLog(engine::LogType::Warning, "[VoDuvorAvodora] OnSpaceAlert: runtime_error: handler"), 3);
    VoDuvorAvodora::RemoveSpaceAlertHandler(counted);
    // The refusal still raises an alert, but the removed handler's count stays at 3. Settling
    // first makes sure that a late delivery would have been seen.
    EXPECT_FALSE(WriteAndWait(InPersistent("x"), BytesOf("x")).Success);
    Settle();
    EXPECT_EQ(calls.load(), 3);
}

// ---- metrics and the debug log ----

TEST_F(StorageServiceTest, MetricsCountRunAndRefusedJobs) {
    UseFakeSpace(100000000000, 200000000000);
    Warm();
    // This clears away the jobs that warm-up ran, so the numbers below belong to the one write.
    VoDuvorAvodora::ResetMetrics();
    EXPECT_TRUE(WriteAndWait(InPersistent("m.bin"), std::vector<std::uint8_t>(1000)).Success);
    auto m = VoDuvorAvodora::GetMetricsSnapshot();
    EXPECT_EQ(m.TotalOperations, 1);
    EXPECT_EQ(m.WorkerThreadOperations, 1);
    EXPECT_EQ(m.TotalBytesWritten, 1000);
    EXPECT_EQ(m.LastOperationName.value_or(""), "Write");
    EXPECT_GT(m.LastWorkerMs, 0.0);
    VoDuvorAvodora::ShutdownWorker();
    Results r;
    VoDuvorAvodora::DeleteFileAbsolute(InPersistent("m.bin"), r.Callback());
    // The refused delete enters the total and the failures but not the worker count, because it
    // did not reach the IO thread. It is counted by the time the call returns, so no pump is
    // needed.
    m = VoDuvorAvodora::GetMetricsSnapshot();
    EXPECT_EQ(m.TotalOperations, 2);
    EXPECT_EQ(m.FailedOperations, 1);
    EXPECT_EQ(m.WorkerThreadOperations, 1);
    EXPECT_EQ(m.LastOperationName.value_or(""), "DeleteFile");
}

TEST_F(StorageServiceTest, DebugModeWritesOneLinePerMessageToTheDebugLogFile) {
    // The switch is set before warm-up, so the file opens with warm-up's own line, the one matched
    // below as the first.
    VoDuvorAvodora::DebugMode = true;
    Warm();
    // Line breaks are replaced so that one message stays one line of the file. "\r\n" counts as a
    // single break and gives one " | ", not two.
    VoDuvorAvodora::LogWarn("first line\nsecond line\r\nthird");
    VoDuvorAvodora::LogError("bad");
    const std::string path = VoDuvorAvodora::GetDebugLogFilePath();
    ASSERT_FALSE(path.empty());
    EXPECT_EQ(fs::path(path).parent_path(), fs::path(Persistent()) / "zt_storage_logs");
    EXPECT_TRUE(std::regex_match(fs::path(path).filename().string(), std::regex(R"(zt_storage_\d{8}_\d{6}\.log)")));
    // The file is read right after the last log call, without waiting or closing anything, so each
    // line has to be on disk when its call returns.
    std::ifstream in(path);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    ASSERT_GE(lines.size(), 3u);
    EXPECT_TRUE(std::regex_match(lines[0], std::regex(R"(\d{4}-\d{2}-\d{2} \d{2}:\d{2}:\d{2}\.\d{3} \[INFO\] \[VoDuvorAvodora\] WarmupPaths mainThreadId=\d+ platform=Android persistent=.* reserveAbs=8\.00MB reserveRatio=1\.0% warnAbs=32\.00MB warnRatio=3\.0% writesEnabled=True debugMode=True throughputMeasure=True slowIoDetection=True slowThroughput=2\.0MB/s severeThroughput=0\.5MB/s)")))
        << lines[0];
    int multi = 0;
    // The warning is searched for across all lines because other messages may come between warm-up
    // and it.
    for (const auto& line : lines) {
        if (line.find("[WARN] first line | second line | third") != std::string::npos) ++multi;
    }
    EXPECT_EQ(multi, 1);
    EXPECT_NE(lines.back().find("[ERROR] bad"), std::string::npos);
    // In debug mode warm-up measures and logs the space of both roots, once each.
    EXPECT_EQ(CountLog(engine::LogType::Log, "[VoDuvorAvodora][Space][Warmup/Persistent] root=Persistent"), 1);
    EXPECT_EQ(CountLog(engine::LogType::Log, "[VoDuvorAvodora][Space][Warmup/TemporaryCache] root=TemporaryCache"), 1);
}

TEST_F(StorageServiceTest, WithoutDebugModeThereIsNoDebugLogFile) {
    Warm();
    VoDuvorAvodora::LogWarn("warned");
    VoDuvorAvodora::LogDebug("quiet");
    EXPECT_EQ(VoDuvorAvodora::GetDebugLogFilePath(), "");
    EXPECT_FALSE(fs::exists(InPersistent("zt_storage_logs")));
    // Warnings reach the engine's log whatever the mode, while debug messages are dropped when it
    // is off. Neither creates the log folder.
    EXPECT_EQ(CountLog(engine::LogType::Warning, "warned"), 1);
    EXPECT_EQ(CountLog(engine::LogType::Log, "quiet"), 0);
}

}  // namespace
}  // namespace storage_test
