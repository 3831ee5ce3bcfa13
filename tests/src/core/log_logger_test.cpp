// Logger levels, the daily logic log (platforms, repeat rule, record form, file by day), the
// GameLogUtil file helpers and the append file the log writers share.

#include <chrono>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/AppendFile.h"
#include "core/GameLogUtil.h"
#include "core/Logger.h"
#include "util_test_env.h"

namespace {

using coretest::EngineEnv;
using coretest::Lines;
using coretest::ReadFile;
using coretest::WriteFile;
using engine::LogType;
using engine::RuntimePlatform;
namespace fs = std::filesystem;

// The day file is named by the date alone, so this serves both as the expected file name and as
// the default argument of DayFile. While a test leaves the clock alone, its records start with
// 12:34:56.
const std::string kToday = "20260314";  // the fixture's wall clock

// Each test body starts with the engine running on a platform that writes the day file. A test
// then looks at two outputs: the engine's messages, through CountMessages and Messages, and the
// file on disk, through DayFile. Level, platform, root folder and repeat count are changed through
// static calls, so the order of calls inside a body matters.
class LoggerTest : public EngineEnv {
protected:
    // This override replaces the base SetUp, so the base has to be called by hand, and here it
    // comes before the engine is started.
    void SetUp() override {
        EngineEnv::SetUp();
        StartEngine();
    }
    // A missing file reads as an empty string, so a search for a record that should not be there
    // works even when no file was made. A test that must tell a missing file from an empty one has
    // to ask fs::exists itself.
    std::string DayFile(const std::string& day = kToday) {
        const fs::path p = LogicLogDir() / day;
        return fs::exists(p) ? ReadFile(p) : std::string();
    }
};

// ---- levels: which engine log a call reaches and whether it reaches the day file ----

struct LevelCase {
    // Becomes the last part of the test's name, so it must be unique in the table and hold only
    // letters, digits and underscores.
    const char* name;
    LogLevel level;               // Logger::Level() for the case
    void (*call)(std::string_view);
    bool toEngine;
    // Also needed when toEngine is false: the test then expects zero messages of this type.
    LogType engineType;
    bool toFile;
};

class LoggerLevelTest : public LoggerTest, public ::testing::WithParamInterface<LevelCase> {};

// The case's name goes into the text, so a match can only come from this call. The level is set
// before the call because it decides whether the message goes anywhere at all.
TEST_P(LoggerLevelTest, RoutesByLevel) {
    const LevelCase& c = GetParam();
    Logger::SetLevel(c.level);
    const std::string text = std::string("message of ") + c.name;
    c.call(text);
    EXPECT_EQ(CountMessages(c.engineType, text), c.toEngine ? 1 : 0);
    // Counting all messages as well catches a second copy under another type, or a warning raised
    // by a failed file write.
    EXPECT_EQ(Messages().size(), c.toEngine ? 1u : 0u);
    const std::string file = DayFile();
    EXPECT_EQ(file.find("@@" + text) != std::string::npos, c.toFile) << file;
}

// A call passes when its own level is not below the one set. At InformationLevel, Trace is dropped
// but Log passes, so the two do not share a level. The file gets only Error and Fatal, and only
// when the level let them through: error_at_fatal reaches neither output.
const LevelCase kLevelCases[] = {
    {"trace", LogLevel::DebugLevel, &Logger::Trace, true, LogType::Log, false},
    {"log", LogLevel::DebugLevel, &Logger::Log, true, LogType::Log, false},
    {"infor", LogLevel::DebugLevel, &Logger::Infor, true, LogType::Log, false},
    {"warning", LogLevel::DebugLevel, &Logger::Warning, true, LogType::Warning, false},
    {"error", LogLevel::DebugLevel, &Logger::Error, true, LogType::Error, true},
    {"fatal", LogLevel::DebugLevel, &Logger::Fatal, true, LogType::Error, true},
    {"trace_at_info", LogLevel::InformationLevel, &Logger::Trace, false, LogType::Log, false},
    {"log_at_info", LogLevel::InformationLevel, &Logger::Log, true, LogType::Log, false},
    {"infor_at_warning", LogLevel::WarningLevel, &Logger::Infor, false, LogType::Log, false},
    {"warning_at_error", LogLevel::ErrorLevel, &Logger::Warning, false, LogType::Warning, false},
    {"error_at_error", LogLevel::ErrorLevel, &Logger::Error, true, LogType::Error, true},
    {"error_at_fatal", LogLevel::FatalLevel, &Logger::Error, false, LogType::Error, false},
    {"fatal_at_fatal", LogLevel::FatalLevel, &Logger::Fatal, true, LogType::Error, true},
    {"error_at_none", LogLevel::None, &Logger::Error, false, LogType::Error, false},
    {"fatal_at_none", LogLevel::None, &Logger::Fatal, false, LogType::Error, false},
};

INSTANTIATE_TEST_SUITE_P(Levels, LoggerLevelTest, ::testing::ValuesIn(kLevelCases),
                         [](const auto& tp) { return std::string(tp.param.name); });

// ---- whether a message would be written anywhere (asked before a text is built) ----

struct WantsCase {
    const char* name;
    LogLevel level;       // Logger::Level()
    // LogType::Error here drops information and warnings but still lets errors through;
    // LogType::Log lets all the levels asked in the table through, except None.
    LogType filter;       // the engine log's filter
    bool listener;        // a Logger listener is added
    LogLevel asked;
    // Expected both from Wants and from the write that follows it, so the two cannot drift apart
    // unnoticed.
    bool wanted;
};

class LoggerWantsTest : public LoggerTest, public ::testing::WithParamInterface<WantsCase> {};

// Asks first and writes second with the same level, then compares both answers with the table. If
// Wants said no too often, callers would skip building texts that a listener or the engine log
// should have received.
TEST_P(LoggerWantsTest, WantsWhatSomethingWouldWrite) {
    const WantsCase& c = GetParam();
    Logger::SetLevel(c.level);
    engine::Debug::SetFilterLogType(c.filter);
    int heard = 0;
    // The listener captures a local counter by reference, so it has to be removed before the body
    // returns. The checks in between are EXPECT, which do not leave the function on failure, so
    // the removal is reached.
    const int id = c.listener ? Logger::AddListener([&](LogLevel, std::string_view) { ++heard; }) : 0;
    EXPECT_EQ(Logger::Wants(c.asked), c.wanted);
    // What Wants answers is what writing finds: a message nobody would write reaches nothing.
    Logger::Write(c.asked, "asked message");
    // One output is enough to count as written: a listener, the engine log or the day file.
    const bool written = heard > 0 || !Messages().empty() || DayFile().find("@@asked message") != std::string::npos;
    EXPECT_EQ(written, c.wanted);
    Logger::RemoveListener(id);
    // The filter was set through a static call, so the case's value must not outlive the body.
    engine::Debug::SetFilterLogType(LogType::Exception);
}

// The level is checked ahead of the listener: info_below_level_listener is refused although
// someone listens. Past the level, either the engine filter or a listener is enough, as the two
// info_engine_drops cases show. None needs a rule of its own: as the highest value, 5, it would
// pass a plain comparison with DebugLevel.
const WantsCase kWantsCases[] = {
    {"info_engine_passes", LogLevel::DebugLevel, LogType::Log, false, LogLevel::InformationLevel, true},
    {"debug_engine_passes", LogLevel::DebugLevel, LogType::Log, false, LogLevel::DebugLevel, true},
    {"info_engine_drops", LogLevel::DebugLevel, LogType::Error, false, LogLevel::InformationLevel, false},
    {"info_engine_drops_listener_hears", LogLevel::DebugLevel, LogType::Error, true, LogLevel::InformationLevel, true},
    {"info_below_level_listener", LogLevel::WarningLevel, LogType::Log, true, LogLevel::InformationLevel, false},
    {"warning_engine_passes", LogLevel::DebugLevel, LogType::Warning, false, LogLevel::WarningLevel, true},
    {"warning_engine_drops", LogLevel::DebugLevel, LogType::Error, false, LogLevel::WarningLevel, false},
    {"error_engine_strict", LogLevel::DebugLevel, LogType::Error, false, LogLevel::ErrorLevel, true},
    {"error_level_none", LogLevel::None, LogType::Log, true, LogLevel::ErrorLevel, false},
    {"none_is_never_written", LogLevel::DebugLevel, LogType::Log, true, LogLevel::None, false},
};

INSTANTIATE_TEST_SUITE_P(Wants, LoggerWantsTest, ::testing::ValuesIn(kWantsCases),
                         [](const auto& tp) { return std::string(tp.param.name); });

// Other tests here change the level, so this one holds only if each test begins with the level
// back at DebugLevel.
TEST_F(LoggerTest, LevelStartsAtDebugAndNamesItsValues) {
    EXPECT_EQ(Logger::Level(), LogLevel::DebugLevel);
    EXPECT_STREQ(ToString(LogLevel::InformationLevel), "InformationLevel");
    EXPECT_STREQ(ToString(LogLevel::None), "None");
    EXPECT_EQ(static_cast<int>(LogLevel::FatalLevel), 4);
    // None sits one above FatalLevel, so setting it as the level silences even Fatal.
    EXPECT_EQ(static_cast<int>(LogLevel::None), 5);
}

// ---- platforms ----

struct PlatformCase {
    RuntimePlatform platform;
    bool toFile;
};

class LoggerPlatformTest : public LoggerTest, public ::testing::WithParamInterface<PlatformCase> {};

// The platform is changed after the engine has started and still takes effect, so it must be
// looked at when the message is written. The engine log gets the error on each platform.
TEST_P(LoggerPlatformTest, DayFileOnlyOnThePhonePlayers) {
    engine::Application::SetPlatform(GetParam().platform);
    Logger::Error("platform error");
    EXPECT_EQ(CountMessages(LogType::Error, "platform error"), 1);
    EXPECT_EQ(DayFile().find("@@platform error") != std::string::npos, GetParam().toFile);
    // Where no file is wanted, the folder must not be created either.
    EXPECT_EQ(fs::exists(LogicLogDir()), GetParam().toFile);
}

INSTANTIATE_TEST_SUITE_P(Platforms, LoggerPlatformTest,
                         ::testing::Values(PlatformCase{RuntimePlatform::Android, true},
                                           PlatformCase{RuntimePlatform::IPhonePlayer, true},
                                           PlatformCase{RuntimePlatform::WindowsPlayer, false},
                                           PlatformCase{RuntimePlatform::OSXPlayer, false},
                                           PlatformCase{RuntimePlatform::Editor, false},
                                           PlatformCase{RuntimePlatform::Other, false}),
                         [](const auto& tp) { return std::string(engine::ToString(tp.param.platform)); });

// ---- the repeat rule ----

TEST_F(LoggerTest, SameTextAtMostThreeTimesInARow) {
    for (int i = 0; i < 5; ++i) Logger::Error("same");
    EXPECT_EQ(CountMessages(LogType::Error, "same"), 5);
    EXPECT_EQ(Lines(DayFile()).size(), 3u);
    EXPECT_EQ(Logger::LastErrorLogTimes(), 4);  // the count goes on growing

    // A different text ends the run, so the next "same" is a first one again: 3 + 1 + 1 = 5 lines,
    // and the counter is back at 0.
    Logger::Fatal("other");
    Logger::Error("same");
    const auto lines = Lines(DayFile());
    ASSERT_EQ(lines.size(), 5u);
    EXPECT_EQ(lines[3], "12:34:56@@other");
    EXPECT_EQ(lines[4], "12:34:56@@same");
    EXPECT_EQ(Logger::LastErrorLog(), "same");
    EXPECT_EQ(Logger::LastErrorLogTimes(), 0);
}

TEST_F(LoggerTest, ErrorAndFatalShareTheRepeatCheck) {
    Logger::Error("x");
    Logger::Fatal("x");
    Logger::Error("x");
    Logger::Fatal("x");
    EXPECT_EQ(Lines(DayFile()).size(), 3u);
}

// The counter goes 0, 1, stays at 1 for the empty text, then 2 and 3, which leaves three lines.
TEST_F(LoggerTest, EmptyErrorGoesToTheEngineOnlyAndKeepsTheRepeatCheck) {
    Logger::Error("a");
    Logger::Error("a");
    Logger::Error("");
    Logger::Error("a");  // third in a row: the empty text did not reset the check
    Logger::Error("a");  // fourth: dropped
    EXPECT_EQ(CountMessages(LogType::Error, ""), 1);
    EXPECT_EQ(Lines(DayFile()).size(), 3u);
    EXPECT_EQ(Logger::LastErrorLog(), "a");
}

TEST_F(LoggerTest, RepeatCheckIgnoresMessagesThatDoNotReachTheFile) {
    engine::Application::SetPlatform(RuntimePlatform::WindowsPlayer);
    // Four repeats would use up the allowance if they were counted here; the fifth, on Android,
    // must still be written.
    for (int i = 0; i < 4; ++i) Logger::Error("win");
    engine::Application::SetPlatform(RuntimePlatform::Android);
    Logger::Error("win");
    EXPECT_EQ(Lines(DayFile()).size(), 1u);
}

// ---- record form and file ----

TEST_F(LoggerTest, RecordIsTimeMarkAndTextUnchanged) {
    // Line breaks in the text are kept, so one record may cover several lines of the file.
    // Counting lines equals counting records only for texts of one line.
    Logger::Error("[LuaException][Main]\nmessage\nstack");
    EXPECT_EQ(DayFile(), "12:34:56@@[LuaException][Main]\nmessage\nstack\n");
    EXPECT_EQ(GameLogUtil::RootPath(), (LogicLogDir().string() + "/"));
    EXPECT_EQ(GameLogUtil::LastFileName(), kToday);
}

TEST_F(LoggerTest, AppendsToAnExistingDayFileAndAfterOtherWriters) {
    WriteFile(LogicLogDir() / kToday, "earlier run\n");
    Logger::Error("one");
    // Another writer appends behind our back; our next record still lands at the end.
    {
        // Leaving the block closes the stream, which puts its line on disk before the next record
        // is written.
        std::ofstream other(LogicLogDir() / kToday, std::ios::app);
        other << "someone else\n";
    }
    Logger::Error("two");
    EXPECT_EQ(DayFile(), "earlier run\n12:34:56@@one\nsomeone else\n12:34:56@@two\n");
}

// The file opened for "late" is still open when the date changes, so the writer has to compare the
// day on a write and not only when it opens a file.
TEST_F(LoggerTest, FirstErrorAfterMidnightSwitchesToTheNewDayFile) {
    clock_->SetWallTime(std::chrono::system_clock::from_time_t(1773532798));  // 2026-03-14 23:59:58
    Logger::Error("late");
    EXPECT_EQ(GameLogUtil::LastFileName(), "20260314");
    clock_->Advance(3.0);  // 00:00:01 of the next day
    Logger::Error("early");
    EXPECT_EQ(GameLogUtil::LastFileName(), "20260315");
    EXPECT_EQ(DayFile("20260314"), "23:59:58@@late\n");
    EXPECT_EQ(DayFile("20260315"), "00:00:01@@early\n");
}

TEST_F(LoggerTest, DayNameAndTimeAreLocal) {
    const auto t = std::chrono::system_clock::from_time_t(1773532798);
    EXPECT_EQ(GameLogUtil::DayFileName(t), "20260314");
    EXPECT_EQ(GameLogUtil::TimeOfDay(t), "23:59:58");
    setenv("TZ", "Asia/Tokyo", 1);  // UTC+9, no daylight saving
    // The C library's zone data is refreshed from TZ here. Both the variable and that data belong
    // to the whole process, so UTC is put back at the end for the tests that expect UTC days and
    // times.
    tzset();
    EXPECT_EQ(GameLogUtil::DayFileName(t), "20260315");
    EXPECT_EQ(GameLogUtil::TimeOfDay(t), "08:59:58");
    setenv("TZ", "UTC", 1);
    tzset();
}

// A log call must not throw at its caller when the disk refuses. The error itself still reaches
// the engine log once, and the failure follows as a separate warning.
TEST_F(LoggerTest, FailureToWriteBecomesAWarning) {
    GameLogUtil::SetRootPath((root_ / "missing" / "folder").string());  // once set, never checked
    Logger::Error("lost");
    EXPECT_EQ(CountMessages(LogType::Error, "lost"), 1);
    EXPECT_TRUE(HasMessageContaining(LogType::Warning, "Logger.WriteErrorToFile failed: ")) << Messages().size();
}

TEST_F(LoggerTest, WriteLogicLogIgnoresLevelPlatformAndRepeats) {
    Logger::SetLevel(LogLevel::None);
    engine::Application::SetPlatform(RuntimePlatform::WindowsPlayer);
    // Four equal lines are one more than the repeat rule of Logger would let through.
    for (int i = 0; i < 4; ++i) GameLogUtil::WriteLogicLog("script line");
    EXPECT_EQ(Lines(DayFile()).size(), 4u);
    EXPECT_EQ(Lines(DayFile())[0], "12:34:56@@script line");
}

TEST_F(LoggerTest, WriteLogicLogRecreatesAMissingFolder) {
    GameLogUtil::WriteLogicLog("first");
    // Without closing first, the open handle could go on writing to the deleted file, and "second"
    // would never appear under the folder's name.
    GameLogUtil::CloseLogFile();
    fs::remove_all(LogicLogDir());
    GameLogUtil::WriteLogicLog("second");
    EXPECT_EQ(DayFile(), "12:34:56@@second\n");
}

TEST_F(LoggerTest, WriteLogicLogFailureGoesToTheEngineErrorLog) {
    // A plain file stands where the folder is needed, so creating the folder cannot help and the
    // write has to fail.
    WriteFile(root_ / "blocker", "a file where the folder should be");
    GameLogUtil::SetRootPath((root_ / "blocker").string());
    GameLogUtil::WriteLogicLog("nowhere");
    EXPECT_TRUE(HasMessageContaining(LogType::Error, "GameLogUtil.WriteLogicLog failed"));
}

TEST_F(LoggerTest, CloseAndReopenKeepsAppending) {
    Logger::Error("before");
    EXPECT_TRUE(GameLogUtil::IsLogFileOpen());
    GameLogUtil::CloseLogFile();
    EXPECT_FALSE(GameLogUtil::IsLogFileOpen());
    // Closing also forgets the file name; the next record opens the day file again and appends to
    // what is there.
    EXPECT_EQ(GameLogUtil::LastFileName(), "");
    GameLogUtil::CloseLogFile();  // nothing open: nothing happens
    EXPECT_EQ(GameLogUtil::LastFileName(), "");
    Logger::Error("after");
    EXPECT_EQ(DayFile(), "12:34:56@@before\n12:34:56@@after\n");
}

TEST_F(LoggerTest, GetFileLengthCountsEveryRecordOfTheOpenFile) {
    Logger::Error("12345");
    Logger::Error("abc");
    // Each record is 8 characters of time, 2 of mark, the text and a line break: 16 + 14 = 30
    // bytes. The same length is expected with the file open, so no record may be left waiting in a
    // buffer.
    const auto expected = static_cast<std::int32_t>(std::string("12:34:56@@12345\n12:34:56@@abc\n").size());
    EXPECT_EQ(GameLogUtil::GetFileLength(kToday), expected);
    GameLogUtil::CloseLogFile();
    EXPECT_EQ(GameLogUtil::GetFileLength(kToday), expected);
    EXPECT_THROW(GameLogUtil::GetFileLength("19990101"), std::runtime_error);
}

TEST_F(LoggerTest, WriteAppendsToTheNamedFileInTheRootFolder) {
    GameLogUtil::SetRootPath(LogicLogDir().string());  // a trailing "/" is added
    fs::create_directories(LogicLogDir());
    EXPECT_EQ(GameLogUtil::RootPath(), LogicLogDir().string() + "/");
    // Write adds the line break but no time and no mark, unlike WriteLogicLog.
    GameLogUtil::Write("notes", "line 1");
    GameLogUtil::Write("notes", "line 2");
    EXPECT_EQ(ReadFile(LogicLogDir() / "notes"), "line 1\nline 2\n");
}

TEST_F(LoggerTest, WriteBeforeAnyRecordUsesTheDayFileFolder) {
    // The first writer of the process may be a script or the local log buffer.
    GameLogUtil::Write(kToday, "block");
    Logger::Error("then an error");
    EXPECT_EQ(DayFile(), "block\n12:34:56@@then an error\n");
    // With no root folder set yet, a bare file name would land in the working directory.
    EXPECT_FALSE(fs::exists(fs::current_path() / kToday));
}

TEST_F(LoggerTest, ANewRootFolderIsUsedFromTheNextWrite) {
    Logger::Error("old folder");
    const fs::path other = root_ / "other";
    fs::create_directories(other);
    // The day name stays the same, so a change of folder alone must make the writer leave the file
    // it has open. The length asked for below is then that of the new file, 21 bytes.
    GameLogUtil::SetRootPath(other.string());
    Logger::Error("new folder");
    EXPECT_EQ(DayFile(), "12:34:56@@old folder\n");
    EXPECT_EQ(ReadFile(other / kToday), "12:34:56@@new folder\n");
    EXPECT_EQ(GameLogUtil::GetFileLength(kToday), static_cast<std::int32_t>(std::string("12:34:56@@new folder\n").size()));
}

TEST_F(LoggerTest, FileNamesMustStayInTheFolder) {
    GameLogUtil::SetRootPath(LogicLogDir().string());
    fs::create_directories(LogicLogDir());
    // The backslash is refused as well, though it is an ordinary character in Linux file names. A
    // bad name gives invalid_argument, while a good name without a file gives runtime_error, so
    // the name is judged before the disk is.
    for (const char* bad : {"", "..", "../escape", "/etc/passwd", "sub/file", "a\\b"}) {
        EXPECT_THROW(GameLogUtil::Write(bad, "x"), std::invalid_argument) << bad;
        EXPECT_THROW(GameLogUtil::GetFileLength(bad), std::invalid_argument) << bad;
    }
    EXPECT_FALSE(fs::exists(root_ / "temporary" / "scriptframework" / "escape"));
}

// ---- file and folder helpers ----

TEST_F(LoggerTest, FolderHelpers) {
    const fs::path dir = root_ / "helpers";
    EXPECT_FALSE(GameLogUtil::DirectoryExist(dir.string()));
    GameLogUtil::DirectoryDelete(dir.string(), true);  // absent: nothing
    GameLogUtil::DirectoryCreate((dir / "sub").string());
    EXPECT_TRUE(GameLogUtil::DirectoryExist(dir.string()));
    WriteFile(dir / "a.txt", "12345");
    WriteFile(dir / "b.txt", "123");
    WriteFile(dir / "sub" / "c.txt", "1234567890");  // sub-folders are not counted
    // Only a.txt and b.txt count: 5 + 3 = 8.
    EXPECT_EQ(GameLogUtil::DirectorySize(dir.string()), 8);
    EXPECT_THROW(GameLogUtil::DirectorySize((root_ / "nope").string()), std::runtime_error);

    EXPECT_TRUE(GameLogUtil::FileExists((dir / "a.txt").string()));
    EXPECT_FALSE(GameLogUtil::FileExists((dir / "sub").string()));
    GameLogUtil::FileMove((dir / "a.txt").string(), (dir / "moved.txt").string());
    EXPECT_FALSE(GameLogUtil::FileExists((dir / "a.txt").string()));
    EXPECT_EQ(ReadFile(dir / "moved.txt"), "12345");
    // A plain POSIX rename would silently replace the target, so a move onto an existing file has
    // to be refused explicitly.
    EXPECT_THROW(GameLogUtil::FileMove((dir / "b.txt").string(), (dir / "moved.txt").string()), std::runtime_error);
    EXPECT_EQ(ReadFile(dir / "moved.txt"), "12345");  // not overwritten
    EXPECT_THROW(GameLogUtil::FileMove((dir / "gone.txt").string(), (dir / "x.txt").string()), std::runtime_error);

    GameLogUtil::FileDelete((dir / "moved.txt").string());
    GameLogUtil::FileDelete((dir / "moved.txt").string());  // absent: nothing
    EXPECT_FALSE(GameLogUtil::FileExists((dir / "moved.txt").string()));

    EXPECT_THROW(GameLogUtil::DirectoryDelete(dir.string(), false), std::runtime_error);  // not empty
    GameLogUtil::DirectoryDelete(dir.string(), true);
    EXPECT_FALSE(GameLogUtil::DirectoryExist(dir.string()));
}

// Two handles are open on one path at once. Each append must go to the current end of the file and
// not to where its own handle last stopped, or "b" would overwrite "a".
TEST(AppendFileTest, WritersOfOneFileNeverOverwriteEachOther) {
    const fs::path dir = fs::path(::testing::TempDir()) / "append_file_test";
    // Clears what an interrupted earlier run may have left, since the folder name is fixed.
    fs::remove_all(dir);
    fs::create_directories(dir);
    const std::string path = (dir / "day").string();
    WriteFile(path, "old\n");
    AppendFile first(path);
    AppendFile second;
    EXPECT_FALSE(second.is_open());
    second.Open(path);
    first.Append("a\n");
    second.Append("b\n");
    std::string error;
    // Write returns the number of bytes written and hands back failure as text in its second
    // argument.
    EXPECT_EQ(first.Write("c\n", error), 2u);
    EXPECT_EQ(error, "");
    // Bytes added through the other handle count too: 4 for "old" with its line break, plus three
    // appends of 2.
    EXPECT_EQ(second.Length(), 10);
    EXPECT_EQ(ReadFile(path), "old\na\nb\nc\n");
    EXPECT_EQ(first.Close(), "");
    EXPECT_FALSE(first.is_open());
    EXPECT_EQ(first.Close(), "") << "closing twice is harmless";
    try {
        AppendFile missing((dir / "no" / "such").string());
        // FAIL returns from the test instead of throwing, so the catch below cannot swallow it.
        FAIL() << "opened a file in a missing folder";
    } catch (const std::runtime_error& e) {
        EXPECT_NE(std::string(e.what()).find("cannot open \"" + (dir / "no" / "such").string() + "\""), std::string::npos) << e.what();
    }
    fs::remove_all(dir);
}

}  // namespace
