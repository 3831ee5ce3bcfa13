// The file service's parts that need no IO thread: the main-thread dispatcher on the engine's
// manual clock, the reserve and threshold, space evaluations from given measurements, the IO
// classification with its log lines, and the text formats.

#include <stdexcept>
#include <system_error>

#include "support/StorageFixture.h"

namespace storage_test {
namespace {

using Zt::SpaceProbeResult;
using Zt::StorageRoot;
using Zt::VoDuvorAvodora;

// The callables posted here both move the clock and count themselves, so on the manual clock the
// time a drain sees is exactly the sum of the durations its callables were given. That makes the
// number run per frame predictable to the callable.
class StorageDispatcherTest : public StorageTest {
protected:
    // Posts n callables, each moving the engine clock on by ms, and counts those that ran.
    void PostTimed(int n, double ms) {
        for (int i = 0; i < n; ++i) {
            // The duration is captured by value because the callable runs later, in a drain, when
            // this call has returned. Advance takes seconds, so 3 ms goes in as 0.003.
            VoDuvorAvodora::PostToMainThread([this, ms] {
                clock_->Advance(ms / 1000.0);
                ++ran_;
            });
        }
    }
    int ran_ = 0;
};

// The budget is compared between callables and does not cut one short. With 4 ms and callables of
// 3 ms, the check after the first finds 3 < 4 and goes on, and the one after the second finds 6 >=
// 4 and stops, so ten callables need five frames and a sixth drain runs none.
TEST_F(StorageDispatcherTest, BudgetDecidesHowManyCallablesRunInAFrame) {
    struct Case {
        double budgetMs;
        std::vector<double> callbackMs;
        std::vector<int> perFrame;  // callables run by each successive drain
    };
    // The counts in each row add up to the number of its callables, so a row leaves nothing in the
    // shared queue for the next one. A new row has to keep to this, or its leftovers would be
    // counted in the row after it.
    const std::vector<Case> cases = {
        {4.0, std::vector<double>(10, 3.0), {2, 2, 2, 2, 2, 0}},  // checks after the first find 3 ms, then 6 ms
        {4.0, {10.0, 1.0, 1.0}, {1, 2, 0}},                      // a long one still runs, alone
        {4.0, {1.0, 1.0, 1.0, 1.0, 1.0}, {4, 1}},                // elapsed >= budget stops
        {0.0, std::vector<double>(10, 3.0), {10, 0}},            // no budget: everything
        {-1.0, std::vector<double>(10, 3.0), {10, 0}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.budgetMs);
        VoDuvorAvodora::MainThreadCallbackBudgetMs = c.budgetMs;
        ran_ = 0;
        // Durations are posted one by one because they can differ within a row, as in the second,
        // where 10 ms uses up the first frame and the two of 1 ms share the next.
        for (double ms : c.callbackMs) PostTimed(1, ms);
        for (int expected : c.perFrame) {
            const int before = ran_;
            VoDuvorAvodora::DrainMainThreadQueue();
            EXPECT_EQ(ran_ - before, expected);
        }
    }
}

TEST_F(StorageDispatcherTest, OnTheMachinesClockTheBudgetHoldsToo) {
    engine::Engine::Shutdown();  // no engine: the steady clock
    for (int i = 0; i < 6; ++i) {
        // Real sleeps take the place of PostTimed here, since moving the manual clock would not
        // move the steady one.
        VoDuvorAvodora::PostToMainThread([this] {
            std::this_thread::sleep_for(std::chrono::milliseconds(3));
            ++ran_;
        });
    }
    int frames = 0;
    // The limit of ten frames ends the loop if a drain runs nothing. With one or two callables a
    // frame, six of them take three to six frames. The lower bound is one because a busy machine
    // can stretch a single sleep past the whole budget.
    while (ran_ < 6 && frames < 10) {
        const int before = ran_;
        VoDuvorAvodora::DrainMainThreadQueue();
        ++frames;
        EXPECT_GE(ran_ - before, 1);
        EXPECT_LE(ran_ - before, 2);  // the check after the second finds 6 ms or more
    }
    EXPECT_EQ(ran_, 6);
}

TEST_F(StorageDispatcherTest, AThrowingCallableIsLoggedAndTheNextStillRuns) {
    // The exception has to be caught around each callable, not around the drain: one drain must
    // both log it and go on to the second callable.
    VoDuvorAvodora::PostToMainThread([] { throw std::runtime_error("boom"); });
    PostTimed(1, 0.5);
    VoDuvorAvodora::DrainMainThreadQueue();
    EXPECT_EQ(ran_, 1);
    EXPECT_EQ(CountLog(engine::LogType::Warning, "[VoDuvorAvodora] main callback: runtime_error: boom"), 1);
}

TEST_F(StorageDispatcherTest, CallablesPostedWhileDrainingRunInTheSameFrameWithinTheBudget) {
    // The inner post happens while the drain is still running, so queuing must not wait for the
    // drain to end. The outer callable does not move the clock, so the check after it finds 0 ms
    // elapsed and the inner one still fits in the frame.
    VoDuvorAvodora::PostToMainThread([this] {
        ++ran_;
        PostTimed(1, 1.0);
    });
    VoDuvorAvodora::DrainMainThreadQueue();
    EXPECT_EQ(ran_, 2);
}

TEST(StorageSpaceMath, ReserveAndThresholdTakeTheLargerOfTheAbsoluteAndTheSinglePrecisionRatio) {
    // No fixture stands behind this test, so it calls Reset itself before relying on the default
    // amounts of 8 MiB and 32 MiB.
    Zt::VoDuvorAvodoraTesting::Reset();
    struct Case {
        std::int64_t total, reserve, threshold;
    };
    // For 500000000 bytes, 1% and 3% are 5000000 and 15000000, both below the absolute amounts,
    // which win. For 128000000000 the ratios win, but 0.01 and 0.03 in single precision lie
    // slightly under their decimal values: the products are about 1279999971.39 and 3839999914.17,
    // rounded up. Computing in double precision throughout would give 1280000000 and 3840000000
    // and fail here. A total of 0 or -1 offers no ratio, so the absolute amounts stand.
    for (const Case& c : {Case{500000000, 8388608, 33554432}, Case{128000000000, 1279999972, 3839999915},
                          Case{0, 8388608, 33554432}, Case{-1, 8388608, 33554432}}) {
        SCOPED_TRACE(c.total);
        EXPECT_EQ(VoDuvorAvodora::ComputeWriteReserveBytes(c.total), c.reserve);
        EXPECT_EQ(VoDuvorAvodora::ComputeWarnThresholdBytes(c.total), c.threshold);
    }
}

TEST(StorageSpaceMath, EvaluationOfAWriteAgainstAMeasurement) {
    Zt::VoDuvorAvodoraTesting::Reset();
    const std::int64_t reserve = 8388608;
    const std::int64_t payload = 524288;
    // A total this small keeps the ratio amounts below the absolute ones, so the reserve is
    // exactly the 8388608 used in the sums below.
    const std::int64_t total = 500000000;
    {
        // The limit is inclusive: 524288 + 8388608 = 8912896 bytes, or 8.50 MiB, is just enough.
        const auto e = VoDuvorAvodora::BuildWriteSpaceEvaluation(payload, SpaceProbeResult{payload + reserve, total});
        EXPECT_TRUE(e.Allowed);
        EXPECT_FALSE(e.IsCritical);
        EXPECT_TRUE(e.IsWarning);  // below the 32 MiB threshold
        EXPECT_EQ(e.RequiredBytes, payload + reserve);
        EXPECT_EQ(e.Message, "low space available=8.50MB warnThreshold=32.00MB (max of abs/ratio)");
    }
    {
        // One byte less turns the same write into a refusal. The message would not show the
        // difference, as both amounts round to 8.50MB.
        const auto e = VoDuvorAvodora::BuildWriteSpaceEvaluation(payload, SpaceProbeResult{payload + reserve - 1, total});
        EXPECT_FALSE(e.Allowed);
        EXPECT_TRUE(e.IsCritical);
        EXPECT_TRUE(e.IsWarning);
    }
    {
        const auto e = VoDuvorAvodora::BuildWriteSpaceEvaluation(payload, SpaceProbeResult{4194304, total});
        EXPECT_FALSE(e.Allowed);
        EXPECT_EQ(e.Message, "available=4.00MB need=8.50MB (payload=512.0KB + reserve=8.00MB)");
    }
    {
        const auto e = VoDuvorAvodora::BuildWriteSpaceEvaluation(payload, SpaceProbeResult{400000000, total});
        EXPECT_TRUE(e.Allowed);
        EXPECT_FALSE(e.IsWarning);
        EXPECT_EQ(e.Message, "");
        EXPECT_FLOAT_EQ(e.AvailableRatio, 0.8f);
    }
}

TEST(StorageSpaceMath, ZeroOfZeroIsNotKnownWhileFiveOfZeroIsKnown) {
    Zt::VoDuvorAvodoraTesting::Reset();
    // A measurement of 0 of 0 counts as no answer and is stored as -1. Writing stays permitted in
    // that state, with the warning flag set, so a device that cannot be measured is not locked out
    // of its own storage.
    const auto unknown = VoDuvorAvodora::BuildSpaceSnapshot(StorageRoot::Persistent, "/p", SpaceProbeResult{0, 0});
    EXPECT_EQ(unknown.AvailableBytes, -1);
    EXPECT_TRUE(unknown.CanWriteSafely);
    EXPECT_TRUE(unknown.IsBelowWarnThreshold);
    EXPECT_EQ(unknown.Message, "space probe unavailable");
    const auto write = VoDuvorAvodora::BuildWriteSpaceEvaluation(10, SpaceProbeResult{0, 0});
    EXPECT_TRUE(write.Allowed);
    EXPECT_TRUE(write.IsWarning);
    EXPECT_FALSE(write.IsCritical);
    EXPECT_EQ(write.Message, "space probe unavailable");

    // Five bytes of a total of 0 is a real measurement: it is compared with the reserve and fails.
    // Only the ratio stays unknown, as -1, because there is no total to divide by.
    const auto known = VoDuvorAvodora::BuildSpaceSnapshot(StorageRoot::TemporaryCache, "/t", SpaceProbeResult{5, 0});
    EXPECT_EQ(known.AvailableBytes, 5);
    EXPECT_FLOAT_EQ(known.AvailableRatio, -1.0f);
    EXPECT_EQ(known.EffectiveWriteReserveBytes, 8388608);
    EXPECT_FALSE(known.CanWriteSafely);
    EXPECT_EQ(known.Message, "");
    EXPECT_EQ(VoDuvorAvodora::FormatSpaceLog("T", known),
              "[VoDuvorAvodora][Space][T] root=TemporaryCache path=/t available=5B total=0B availRatio=unknown "
              "writeReserve=8.00MB warnThreshold=32.00MB canWriteSafely=False belowWarn=True");
}

TEST(StorageSpaceMath, WriteSpaceLine) {
    Zt::VoDuvorAvodoraTesting::Reset();
    const auto e = VoDuvorAvodora::BuildWriteSpaceEvaluation(524288, SpaceProbeResult{4194304, 500000000});
    // 4194304 of 500000000 is 0.0084, printed as 0.84%. The evaluation's own message goes in whole
    // after msg=, equals signs included, so splitting this line at each "=" would misread its end.
    EXPECT_EQ(VoDuvorAvodora::FormatWriteSpaceLog("Reject", e),
              "[VoDuvorAvodora][Space][Reject] allowed=False warn=True critical=True payload=512.0KB available=4.00MB "
              "total=476.84MB availRatio=0.84% reserve=8.00MB required=8.50MB warnThreshold=32.00MB "
              "msg=available=4.00MB need=8.50MB (payload=512.0KB + reserve=8.00MB)");
}

TEST(StorageFormat, Bytes) {
    // The unit is chosen from the raw value before rounding, so 1048575 stays in KB and prints as
    // 1024.0KB, while one byte more becomes 1.00MB. Bytes carry no decimals, KB one, MB and GB
    // two.
    const std::vector<std::pair<std::int64_t, std::string>> cases = {
        {0, "0B"},          {1023, "1023B"},         {1024, "1.0KB"},       {1048575, "1024.0KB"},
        {1048576, "1.00MB"}, {8388608, "8.00MB"},    {1073741824, "1.00GB"}, {-1, "unknown"},
    };
    for (const auto& [value, text] : cases) EXPECT_EQ(VoDuvorAvodora::FormatBytes(value), text) << value;
}

TEST(StorageFormat, ExceptionsNameTheirShortTypeAndMessage) {
    // The type is given without its namespace, and a null exception pointer yields a text instead
    // of being rethrown. For a system_error the message already ends with the description of the
    // error code, which the standard library appends to the given text.
    EXPECT_EQ(VoDuvorAvodora::FormatException(std::runtime_error("disk gone")), "runtime_error: disk gone");
    EXPECT_EQ(VoDuvorAvodora::FormatException(Zt::StorageRejectedException(Zt::StorageIoResult::Failed("full"))),
              "StorageRejectedException: full");
    EXPECT_EQ(VoDuvorAvodora::FormatException(std::exception_ptr{}), "null");
    EXPECT_EQ(VoDuvorAvodora::FormatException(std::make_exception_ptr(
                  std::system_error(28, std::generic_category(), "write '/x'"))),
              "system_error: write '/x': No space left on device");
}

TEST(StorageFormat, ResultTexts) {
    // A failure without a text still gets one, so an empty message does not stand for a failure
    // made this way.
    EXPECT_EQ(Zt::StorageIoResult::Failed().Message, "unknown error");
    EXPECT_EQ(Zt::StorageIoResult::Failed("x").Message, "x");
    EXPECT_TRUE(Zt::StorageIoResult::Succeeded().Success);
    EXPECT_EQ(Zt::StorageIoResult::Succeeded().Message, "");
}

class StorageMetricsTest : public StorageTest {};

TEST_F(StorageMetricsTest, ClassificationByThroughput) {
    struct Case {
        std::int64_t bytes;
        double ms;
        bool slow, severe;
        double throughput;
        std::string reason;
    };
    // Throughput is bytes / 1048576 divided by seconds: 1048576 bytes in 4000 ms is 0.25 MB/s,
    // which is severe and therefore slow as well. The third row reaches only about 0.0095 MB/s and
    // is still not flagged, so a low figure alone does not make a job slow. No bytes or no time
    // gives 0 and no flag, without a division by zero.
    const std::vector<Case> cases = {
        {1048576, 1000, true, false, 1.0, "throughput=1.00MB/s (低于 SlowIoMinThroughputMbPerSecond=2)"},
        {1048576, 4000, true, true, 0.25, "throughput=0.25MB/s (低于 SevereIoMinThroughputMbPerSecond=0.5)"},
        {100000, 10000, false, false, 100000.0 / 10.0 / 1048576.0, ""},  // measured, never classified
        {1048576, 100, false, false, 10.0, ""},
        {0, 100, false, false, 0.0, ""},
        {1048576, 0, false, false, 0.0, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.bytes);
        SCOPED_TRACE(c.ms);
        const auto p = VoDuvorAvodora::EvaluateIoPerformance(c.bytes, c.ms);
        EXPECT_EQ(p.Slow, c.slow);
        EXPECT_EQ(p.Severe, c.severe);
        EXPECT_DOUBLE_EQ(p.ThroughputMbPerSecond, c.throughput);
        EXPECT_EQ(p.Reason, c.reason);
    }
}

TEST_F(StorageMetricsTest, SlowAndSevereJobsAreLoggedAndCounted) {
    VoDuvorAvodora::RecordIoMetrics("Write", 2.0, 1000.0, true, 1048576);
    VoDuvorAvodora::RecordIoMetrics("Write", 3.0, 4000.0, false, 1048576);
    VoDuvorAvodora::RecordIoMetrics("Write", 1.0, 10000.0, true, 100000);
    EXPECT_EQ(CountLog(engine::LogType::Warning,
                       "[VoDuvorAvodora][IO][WARN] op=Write ok=True queueWaitMs=2.0 workerMs=1000.0 bytesHint=1048576 "
                       "throughputMbS=1.00 => throughput=1.00MB/s (低于 SlowIoMinThroughputMbPerSecond=2)"),
              1);
    EXPECT_EQ(CountLog(engine::LogType::Error,
                       "[VoDuvorAvodora][IO][ERROR] op=Write ok=False queueWaitMs=3.0 workerMs=4000.0 bytesHint=1048576 "
                       "throughputMbS=0.25 => throughput=0.25MB/s (低于 SevereIoMinThroughputMbPerSecond=0.5)"),
              1);
    EXPECT_EQ(Log().size(), 2u);  // the unclassified job logs nothing outside verbose debug mode
    const auto m = VoDuvorAvodora::GetMetricsSnapshot();
    EXPECT_EQ(m.TotalOperations, 3);
    // The severe job is counted among the slow ones too, hence two slow and one severe. The
    // minimum throughput comes from the third job, so unflagged jobs take part in the extremes.
    // The byte total includes the second job although it was recorded as failed.
    EXPECT_EQ(m.FailedOperations, 1);
    EXPECT_EQ(m.SlowOperations, 2);
    EXPECT_EQ(m.SevereOperations, 1);
    EXPECT_EQ(m.WorkerThreadOperations, 3);
    EXPECT_DOUBLE_EQ(m.MinThroughputMbPerSecond, 100000.0 / 10.0 / 1048576.0);
    EXPECT_DOUBLE_EQ(m.MaxWorkerMs, 10000.0);
    EXPECT_EQ(m.TotalBytesWritten, 2 * 1048576 + 100000);
    EXPECT_EQ(VoDuvorAvodora::FormatMetricsLog(),
              "[VoDuvorAvodora][Metrics] ops=3 failed=1 slow=2 severe=1 workerOps=3 queueDepth=0 lastOp=Write "
              "lastQueueWaitMs=1.0 maxQueueWaitMs=3.0 lastWorkerMs=10000.0 maxWorkerMs=10000.0 lastThroughputMbS=0.01 "
              "minThroughputMbS=0.01 written=2.10MB");

    VoDuvorAvodora::ResetMetrics();
    // After a reset the last operation and the minimum throughput print as "-", since a 0 there
    // could be taken for a measured value.
    EXPECT_EQ(VoDuvorAvodora::FormatMetricsLog(),
              "[VoDuvorAvodora][Metrics] ops=0 failed=0 slow=0 severe=0 workerOps=0 queueDepth=0 lastOp=- "
              "lastQueueWaitMs=0.0 maxQueueWaitMs=0.0 lastWorkerMs=0.0 maxWorkerMs=0.0 lastThroughputMbS=0.00 "
              "minThroughputMbS=- written=0B");
}

TEST_F(StorageMetricsTest, VerboseDebugModeLogsEveryJobAsInfo) {
    VoDuvorAvodora::DebugMode = true;
    VoDuvorAvodora::VerboseIoLogging = true;
    // With a hint of 0 bytes the line leaves out the throughput part altogether.
    VoDuvorAvodora::RecordIoMetrics("DeleteFile", 0.3, 0.5, true, 0);
    EXPECT_EQ(CountLog(engine::LogType::Log,
                       "[VoDuvorAvodora][IO][INFO] op=DeleteFile ok=True queueWaitMs=0.3 workerMs=0.5 bytesHint=0"),
              1);
}

}  // namespace
}  // namespace storage_test
