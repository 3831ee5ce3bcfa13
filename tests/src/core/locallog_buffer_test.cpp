// The local log buffer: blocks, the hour index, time intervals, restarts and a broken index.

#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include <fmt/format.h>

#include "core/GameLogUtil.h"
#include "core/Logger.h"
#include "locallog_test_support.h"

namespace {

using coretest::LocalLogEnv;
namespace fs = std::filesystem;

// Adds nothing to the environment but a suite name of its own. The tests rest on its timing: a
// frame is 0.5 s and a flush needs more than 2 s, so five frames flush and four do not.
class LocalLogTest : public LocalLogEnv {};

TEST_F(LocalLogTest, LinesOfOneTwoSecondWindowLandAsOneBlock) {
    At(12, 34, 56);
    ADLocalLog* log = Create();
    ASSERT_EQ(ADLocalLog::Instance(), log);
    ASSERT_TRUE(ADLocalLog::IsCanLog());
    EXPECT_FALSE(fs::exists(LogicLogDir() / "AllLogFileRecord_t")) << "the write test cleans up";
    ADLocalLog::AddLog("first");
    ADLocalLog::AddLog("second, with  blanks ");
    Frames(4);  // 2.0 s: not yet past the interval
    EXPECT_FALSE(fs::exists(LogicLogDir() / "20260314"));
    ADLocalLog::AddLog("third");
    // The fifth frame brings the time to 2.5 s, past the interval. "third" was added later than
    // the others but before the flush, so it shares their block and their single time line.
    Frames(1);
    EXPECT_EQ(Day(), "12:34:56\nfirst\nsecond, with  blanks \nthird\n");
    EXPECT_TRUE(ADLocalLog::caches().empty());

    Frames(5);  // nothing buffered: nothing written
    EXPECT_EQ(Day(), "12:34:56\nfirst\nsecond, with  blanks \nthird\n");
    At(12, 35, 1);
    // No frames run after this line, so only the destruction can write it; its block carries the
    // clock's time at that point.
    ADLocalLog::AddLog("fourth");
    Destroy();  // the last lines go out on destroy
    EXPECT_EQ(ADLocalLog::Instance(), nullptr);
    EXPECT_EQ(Day(), "12:34:56\nfirst\nsecond, with  blanks \nthird\n12:35:01\nfourth\n");
}

TEST_F(LocalLogTest, TheFirstBlockOfAnHourRecordsTheFilesLengthAndLoggerLinesAreNotIndexed) {
    At(9, 59, 58);
    Logger::Error("before the buffer");  // a Logger record: in the day file, not indexed
    Create();
    // The Logger has already written to the day file, so the first block of hour 9 starts at this
    // length and not at 0.
    const auto loggerLength = static_cast<std::int32_t>(Day().size());
    ASSERT_GT(loggerLength, 0);
    Block({"nine"});
    EXPECT_EQ(IndexText(), "{\"20260314\":{\"9\":" + std::to_string(loggerLength) + "}}");

    At(10, 0, 5);
    // An hour's record is the length of the day file just before the hour's first block, so it has
    // to be measured before Block() runs.
    const auto beforeTen = static_cast<std::int32_t>(Day().size());
    Block({"ten a"});
    At(10, 30, 0);
    Logger::Error("in between");
    // A second block in hour 10 leaves the record alone: it goes on pointing at "ten a", the start
    // of the hour.
    Block({"ten b"});
    // The keys are ordered as text, which puts "10" before "9".
    EXPECT_EQ(IndexText(), "{\"20260314\":{\"10\":" + std::to_string(beforeTen) + ",\"9\":" +
                               std::to_string(loggerLength) + "}}")
        << "one record per hour, hours without leading zeros";
    EXPECT_EQ(ADLocalLog::Instance()->GetHourRecord("20260314", 10), beforeTen);
    // The 15 characters are the block itself: nine for "10:00:05" and its line break, six for "ten
    // a" and its own.
    EXPECT_EQ(Day().substr(static_cast<std::size_t>(beforeTen), 15), "10:00:05\nten a\n");
    EXPECT_EQ(ADLocalLog::Instance()->GetHourRecord("20260314", 11), -1);
    EXPECT_EQ(ADLocalLog::Instance()->GetHourRecord("20260315", 10), -1);
    EXPECT_FALSE(fs::exists(LogicLogDir() / "AllLogFileRecord.tmp"));
}

TEST_F(LocalLogTest, ADayWrittenOnlyByLoggerHasNoEntry) {
    At(8, 0);
    Create();
    Logger::Error("only logger today");
    std::int32_t start = 0, end = 0;
    EXPECT_FALSE(ADLocalLog::Instance()->GetTimeInterval("20260314", clock_->WallNow(), start, end));
    EXPECT_TRUE(HasMessageContaining(engine::LogType::Warning, "GetTimeInterval error. not found hour=8"));
    // The failed lookup must not insert an empty entry for the day as a side effect.
    EXPECT_FALSE(ADLocalLog::Instance()->fileRecords().count("20260314"));
}

TEST_F(LocalLogTest, TimeIntervalsReachAnHourBackOrForwardNearTheHoursEdges) {
    // The index is written before Create() because the buffer reads it at start. Its offsets are
    // invented for the test and do not match the content of the day file.
    coretest::WriteFile(LogicLogDir() / "AllLogFileRecord", R"({"20260314":{"0":0,"9":100,"10":200,"11":300}})");
    // Only the length matters: 400 is the end of an interval that has no later record.
    coretest::WriteFile(LogicLogDir() / "20260314", std::string(400, 'x'));
    ADLocalLog* log = Create();
    struct Case {
        int hour, minute;
        bool found;
        std::int32_t start, end;
    };
    // The end is the start of the next hour that has a record, not simply of the following hour.
    // At 0:05 the hours 1 to 8 have none, so the interval ends at 100, where hour 9 starts.
    const Case cases[] = {
        {10, 5, true, 100, 300},   // first ten minutes: the previous hour too
        {10, 10, true, 100, 300},  // minute 10 still counts
        {10, 11, true, 200, 300},
        {10, 30, true, 200, 300},
        {10, 49, true, 200, 300},
        {10, 50, true, 200, 400},  // last ten minutes: past hour 11, no later record: the file's end
        {10, 55, true, 200, 400},
        {9, 55, true, 100, 300},   // the next hour's end is hour 11's start
        {0, 5, true, 0, 100},      // no hour before 0
        {11, 5, true, 200, 400},
        {13, 20, false, 0, 0},     // no record for hour 13
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.hour) + ":" + std::to_string(c.minute));
        // No case expects -7, so an output that was never set shows up as a mismatch.
        std::int32_t start = -7, end = -7;
        const auto dt = std::chrono::system_clock::from_time_t(Seconds(c.hour, c.minute));
        EXPECT_EQ(log->GetTimeInterval("20260314", dt, start, end), c.found);
        if (c.found) {
            EXPECT_EQ(start, c.start);
            EXPECT_EQ(end, c.end);
        }
    }
    EXPECT_TRUE(HasMessageContaining(engine::LogType::Warning, "GetTimeInterval error. not found hour=13"));
    // A name that leads out of the folder and a file that does not exist are told apart by the
    // exception type.
    EXPECT_THROW(ADLocalLog::GetFileLength("../20260314"), std::invalid_argument);
    EXPECT_THROW(ADLocalLog::GetFileLength("20991231"), std::runtime_error);
}

TEST_F(LocalLogTest, ARestartReadsTheIndexAgainAndABrokenIndexIsKeptAside) {
    At(10, 0);
    Create();
    Block({"day one"});
    Destroy();
    RestartEngine();
    // One day and one hour later. The block goes to a new day file, so its hour starts at 0 again,
    // while the record of the first day must come back from the index on disk.
    clock_->SetWallTime(std::chrono::system_clock::from_time_t(Seconds(11, 0) + 86400));
    ADLocalLog* log = Create();
    EXPECT_EQ(log->GetHourRecord("20260314", 10), 0);
    Block({"day two"});
    EXPECT_EQ(IndexText(), R"({"20260314":{"10":0},"20260315":{"11":0}})");

    Destroy();
    RestartEngine();
    // JSON cut off in the middle. The buffer must start with empty records, stay usable and move
    // the text aside unchanged.
    coretest::WriteFile(LogicLogDir() / "AllLogFileRecord", "{\"20260314\":{\"10\":");
    log = Create();
    EXPECT_TRUE(ADLocalLog::IsCanLog());
    EXPECT_TRUE(log->fileRecords().empty());
    EXPECT_EQ(coretest::ReadFile(LogicLogDir() / "AllLogFileRecord.bad"), "{\"20260314\":{\"10\":");
    EXPECT_TRUE(HasMessageContaining(engine::LogType::Warning, "AllLogFileRecord.bad"));
    At(12, 0);
    Block({"fresh"});
    // The clock is back on the first day, whose file already has content. The expected offset is
    // counted back from the end: the last block is 15 bytes long.
    EXPECT_EQ(Index()["20260314"]["12"], Day().size() - std::string("12:00:00\nfresh\n").size());
}

TEST_F(LocalLogTest, AnUnwritableFolderDisablesTheBuffer) {
    fs::create_directories(LogicLogDir().parent_path());
    // With an ordinary file in its place, the folder cannot be created.
    coretest::WriteFile(LogicLogDir(), "a file where the folder should be");
    Create();
    EXPECT_FALSE(ADLocalLog::IsCanLog());
    EXPECT_FALSE(ADLocalLog::isEnable());
    ADLocalLog::AddLog("dropped");
    // A disabled buffer drops lines at once. If it kept them, they would pile up, since no flush
    // would ever write them.
    EXPECT_TRUE(ADLocalLog::caches().empty());
    Frames(5);
    EXPECT_TRUE(HasMessageContaining(engine::LogType::Error, "ADLocalLog: the log folder is not writable"));
}

TEST_F(LocalLogTest, AnOffsetPast32BitsIsNotRecorded) {
    At(10, 0);
    fs::create_directories(LogicLogDir());
    {
        std::ofstream(LogicLogDir() / "20260314");
    }
    // 3 << 30 is 3221225472, above 2147483647, the largest value an std::int32_t offset can hold.
    // The ull suffix is needed because the shift would overflow an int too.
    fs::resize_file(LogicLogDir() / "20260314", 3ull << 30);  // sparse
    Create();
    Block({"far out"});
    // The day gets its entry but the hour does not. The block itself is still written, as the file
    // size below shows.
    EXPECT_EQ(IndexText(), R"({"20260314":{}})");
    EXPECT_TRUE(HasMessageContaining(engine::LogType::Warning, "hour 10 is not indexed"));
    EXPECT_EQ(fs::file_size(LogicLogDir() / "20260314"), (3ull << 30) + std::string("10:00:00\nfar out\n").size());
    fs::remove(LogicLogDir() / "20260314");
}

// A failed replacement of the index leaves the day and hour unrecorded in memory too, so the
// next flush of that hour writes them (the block waits in the buffer meanwhile).
TEST_F(LocalLogTest, AFailedIndexReplacementIsTriedAgainByTheNextFlush) {
    At(10, 0);
    Create();
    Block({"ten"});
    // The length after the block of hour 10 is where the first block of hour 11 will start.
    const auto eleven = static_cast<std::int32_t>(Day().size());
    struct Step {
        int hour;
        const char* line;
        const char* day;
        std::int32_t offset;  // of the step's hour once recorded
    };
    // Hour 24 makes At() roll over to midnight of the next day, so that step also covers a missing
    // day entry. The checks use hour % 24 for the same reason.
    const Step steps[] = {{11, "eleven", "20260314", eleven}, {24, "next day", "20260315", 0}};
    for (const Step& step : steps) {
        SCOPED_TRACE(step.line);
        const std::string before = IndexText();
        // The new index is written, then its replacement fails.
        ADLocalLog::SetIndexReplaceHook([temp = LogicLogDir() / "AllLogFileRecord.tmp"] { fs::remove(temp); });
        At(step.hour, 0, 1);
        Block({step.line});
        EXPECT_EQ(IndexText(), before);
        EXPECT_EQ(ADLocalLog::Instance()->GetHourRecord(step.day, step.hour % 24), -1) << "not recorded in memory either";
        EXPECT_FALSE(ADLocalLog::caches().empty()) << "the block waits";

        ADLocalLog::SetIndexReplaceHook(nullptr);
        At(step.hour, 0, 4);
        // The waiting line and "again" go out as one block under the new time, :04. The failed
        // flush wrote nothing to the day file, so the hour still starts at the offset measured
        // before.
        Block({"again"});
        EXPECT_EQ(Index()[step.day][std::to_string(step.hour % 24)], step.offset);
        EXPECT_EQ(ADLocalLog::Instance()->GetHourRecord(step.day, step.hour % 24), step.offset);
        EXPECT_EQ(Day(step.day).substr(static_cast<std::size_t>(step.offset)),
                  fmt::format("{:02}:00:04\n{}\nagain\n", step.hour % 24, step.line));
    }
    EXPECT_EQ(Index()["20260314"]["10"], 0) << "the earlier hours stay";
}

TEST_F(LocalLogTest, AProcessKilledBetweenWritingAndReplacingTheIndexLeavesTheOldOneWhole) {
    At(10, 0);
    Create();
    Block({"kept"});
    const std::string before = IndexText();
    // The child gets a copy of the running engine and buffer and works on the same folder, so the
    // parent can look at the files it leaves behind.
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // The hook runs after the temporary index is written and before it replaces the old one.
        // _exit() ends the child there without running destructors or the rest of the test
        // program, which belong to the parent.
        ADLocalLog::SetIndexReplaceHook([] { ::_exit(0); });
        At(11, 0);
        ADLocalLog::AddLog("next hour");
        Frames(5);
        ::_exit(3);  // the hook did not run
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    // 0 means the child ended inside the hook; 3 would mean that its flush never reached the
    // replacement.
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_TRUE(fs::exists(LogicLogDir() / "AllLogFileRecord.tmp")) << "the new index was written";
    EXPECT_EQ(IndexText(), before);
    // Index() parses the file and throws on damaged JSON.
    EXPECT_NO_THROW(Index());
}

}  // namespace
