// The shot-table tool inside the engine: the record's text forms, the files it writes (names,
// folders, marks, order, filters), its start-up, the sweeps' counts and timing, and the checks
// (replays, mismatches, the timer's recycling, and what the exports drop).

#include "vuzirball/board_fixture.h"

#include <gmock/gmock.h>

#include "core/PersistentDataMgr.h"
#include "engine/Environment.h"

#include <set>

namespace {

using namespace vuzirball_test;
using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
namespace F = VuzirBallGame::ShotTableFormat;

// The casts accept any integer, so a test can build a record whose result has no name, such as 40.
// dataId is not a parameter and keeps its default, which matters wherever whole records are
// compared.
ShotTestDataS Row(int ballID, int machine, int force, int dir, int strength, int contacts, int result, float duration) {
    ShotTestDataS r;
    r.ballID = ballID;
    r.shotMachineId = machine;
    r.shotForce = force;
    r.efForceDir = static_cast<ForceDir>(dir);
    r.efForceStrength = strength;
    r.contactTimes = contacts;
    r.resultType = static_cast<RewardResultType>(result);
    r.durationTime = duration;
    return r;
}

// This is the UTF-8 byte-order mark. The row tables and the summaries start with it and the JSON
// lists do not, so the file checks below compare it explicitly.
const std::string kMark = "\xEF\xBB\xBF";

// ---- text forms ----

TEST(ShotTableFormat, RecordTextAndKeys) {
    EXPECT_EQ(F::GetStr(Row(12, 1, 20, 1, 40, 3, 5, 2.5f)),
              "ballId: 12  mId: 1  shotF: 20  efDir: Left  efForce: 40  contactTimes: 3  result: Result5  duration: 2.5\n");
    // A key is the ball id, the launch point and the contact count, then the result. Force, side
    // force and duration are not in it, so records that differ only in those share a key. A result
    // without a name is written as its number, as in "7-3-0=40".
    const struct { ShotTestDataS r; const char* key; } keys[] = {
        {Row(12, 1, 5, 0, 0, 3, 5, 1), "12-1-3=Result5"},
        {Row(12, 1, 5, 0, 0, 3, 0, 1), "12-1-3=Empty"},
        {Row(7, 3, 5, 2, 9, 0, 17, 1), "7-3-0=Result17"},
        {Row(7, 3, 5, 2, 9, 0, 40, 1), "7-3-0=40"}};
    for (const auto& k : keys) EXPECT_EQ(F::GetKey(k.r), k.key);
}

TEST(ShotTableFormat, JsonListsReadBackToTheSameRecords) {
    VuzirBallGame::TestListDataClass list;
    // The durations are chosen to be hard to write exactly: a third, a value just below 15, a very
    // small one and one near the largest float. Each must read back to the same float, because the
    // lists are compared by value.
    for (float d : {0.0f, 0.1f, 1.0f / 3.0f, 2.5f, 14.999999f, 1e-7f, 3.4e38f, -1.25f}) list.List.push_back(Row(1, 2, 3, 2, 4, 5, 6, d));
    // One record gets a dataId other than the default. Otherwise the comparison would still pass
    // if that field were never written or read.
    list.List[1].dataId = 9;
    const std::string text = F::ListJson(list);
    EXPECT_EQ(text.substr(0, 9), "{\"List\":[");
    // The duration must appear as 0.1, not as the longer decimal expansion of the float. The text
    // also fixes the names and the order of the fields.
    EXPECT_THAT(text, HasSubstr(R"({"ballID":1,"durationTime":0.1,"shotMachineId":2,"shotForce":3,"efForceDir":2,"efForceStrength":4,"contactTimes":5,"resultType":6,"dataId":9})"));
    EXPECT_EQ(F::ParseListJson(text).List, list.List);
    EXPECT_EQ(F::ParseListJson(kMark + text).List, list.List);
    EXPECT_TRUE(F::ParseListJson(R"({"List":[]})").List.empty());
    // A field missing from the text is no error; the record just keeps its default for it.
    EXPECT_EQ(F::ParseListJson(R"({"List":[{"ballID":4}]})").List.at(0).ballID, 4);
    // Each text breaks one rule: a wrong shape, a wrong type, or a number that does not fit.
    // 4294967296 is 2 to the power 32 and exceeds an int, 1e300 exceeds a float, and 1.5 is no
    // integer. All must surface as invalid_argument, so a caller has one error to catch.
    for (const char* bad : {"", "[", "[]", R"({"List":{}})", R"({"List":[1]})", R"({"List":[{"ballID":"x"}]})",
                            R"({"List":[{"ballID":4294967296}]})", R"({"List":[{"durationTime":1e300}]})", R"({"List":[{"shotForce":7e77777}]})", R"({"List":[{"shotForce":1.5}]})"}) {
        EXPECT_THROW(F::ParseListJson(bad), std::invalid_argument) << bad;
    }
}

TEST(ShotTableFormat, RowTablesRoundDurationsHalfToEven) {
    // A row holds the launch point, force, direction, strength and rounded seconds. The ball id,
    // contact count and result are left out, so the result has to come from the table's file name.
    EXPECT_EQ(F::RowTable({Row(1, 1, 12, 1, 40, 0, 1, 4.6f), Row(2, 1, 12, 2, 40, 0, 1, 3.5f)}), "{{1,12,1,40,5},{1,12,2,40,4}}");
    EXPECT_EQ(F::RowTable({}), "{}");
    // A half goes to the even neighbour: 2.5 gives 2 but 3.5 gives 4, and 14.5 gives 14. A
    // duration too large for an int stops at 2147483647 instead of overflowing.
    const struct { float in; const char* out; } halves[] = {{2.5f, "2"}, {3.5f, "4"}, {0.5f, "0"}, {1.49999f, "1"}, {-2.5f, "-2"}, {14.5f, "14"}, {1e10f, "2147483647"}};
    for (const auto& h : halves) {
        EXPECT_EQ(F::RowTable({Row(1, 1, 12, 1, 40, 0, 1, h.in)}), std::string("{{1,12,1,40,") + h.out + "}}") << h.in;
    }
}

// ---- files ----

class ShotTool : public VuzirBallTest {
protected:
    // The frame lets the tool's start-up run, which reads the stored ball id and the run setting.
    // A test that prepares those must do it before calling this, and fields set by a test must be
    // set afterwards so that the start-up cannot replace them.
    VuzirBallTestManager& StartedTool() {
        VuzirBallTestManager& tool = Tool();
        Frame();
        return tool;
    }
    std::string File(const std::string& relative) { return ReadAll(persistent_ / relative); }
    bool Exists(const std::string& relative) { return fs::exists(persistent_ / relative); }
};

TEST_F(ShotTool, ExportTextWritesEveryListIntoItsFoldersWithTheirMarks) {
    VuzirBallTestManager& tool = StartedTool();
    // The launch point picks the output folder, here test2, and ends the name of the launch list.
    // printId is the prefix of that name, which gives 4_VuzirBallEx2.txt.
    tool.shotPosId = 2;
    tool.printId = 4;
    tool.ballNum = 77;
    // AddTestData files a row under its launch point and under 100 plus its result. These five
    // rows therefore fill list 2 and the lists 103, 107 and 100.
    tool.AddTestData(Row(1, 2, 12, 1, 40, 0, 3, 4.6f));
    tool.AddTestData(Row(2, 2, 12, 2, 40, 0, 3, 3.5f));
    tool.AddTestData(Row(3, 2, 12, 2, 41, 0, 3, 15.5f));  // too long: dropped from the result list
    tool.AddTestData(Row(4, 2, 12, 2, 42, 1, 7, 0.5f));   // too short: its list is written empty
    tool.AddTestData(Row(5, 2, 12, 2, 43, 0, 0, 2.0f));   // a filter: the list 100 is not written
    tool.ExportText();
    EXPECT_THAT(logs, Contains("目标文件夹已创建"));
    for (const char* folder : {"Reduda/test1", "Reduda/test2", "Reduda/test3", "Reduda/test4", "Reduda/Sum"}) EXPECT_TRUE(Exists(folder));
    const std::string launch = File("4_VuzirBallEx2.txt");
    // The limits on duration apply to the result lists alone. The launch list is the full record
    // of what was shot, including the 15.5 s and 0.5 s rows.
    EXPECT_EQ(F::ParseListJson(launch).List.size(), 5u) << "the launch point's list keeps every row";
    EXPECT_NE(launch.substr(0, 3), kMark);
    // Result 3 received three rows, and the one of 15.5 s is dropped. The rest are rounded, 4.6 to
    // 5 and 3.5 to 4, and the leading 2 is the launch point.
    EXPECT_EQ(File("Reduda/test2/Server_0_VuzirBallExResult3.txt"), kMark + "{{2,12,1,40,5},{2,12,2,40,4}}");
    EXPECT_EQ(F::ParseListJson(File("Reduda/test2/0_VuzirBallExResult3.txt")).List.size(), 2u);
    // A result whose rows were all dropped still gets a file, holding just "{}". ExportServerText
    // has to recognise that form and pass over it.
    EXPECT_EQ(File("Reduda/test2/Server_0_VuzirBallExResult7.txt"), kMark + "{}");
    EXPECT_FALSE(Exists("Reduda/test2/Server_0_VuzirBallExResult0.txt"));
    EXPECT_EQ(File("VuzirBallID.txt"), "77");
    // A second export finds the folders.
    tool.ExportText();
    EXPECT_THAT(logs, Contains("目标文件夹已存在"));
    // A launch point without a folder fails the export.
    tool.shotPosId = 7;
    // No folder test7 is made for this launch point, so the write fails. The tool throws instead
    // of leaving the export silently incomplete.
    EXPECT_THROW(tool.ExportText(), std::runtime_error);
}

TEST_F(ShotTool, ServerTextMergesFoldersInOrderSkipsEmptyTablesAndWritesSum) {
    VuzirBallTestManager& tool = StartedTool();
    // The tables below are written by hand, so the folder tree that ExportText would have made is
    // needed first.
    tool.CheckFolder();
    WriteAll(persistent_ / "Reduda/test1/Server_0_VuzirBallExResult3.txt", kMark + "{{1,12,1,40,5},{1,12,2,40,4}}");
    WriteAll(persistent_ / "Reduda/test2/Server_0_VuzirBallExResult3.txt", kMark + "{{2,6,1,9,3}}");
    WriteAll(persistent_ / "Reduda/test1/Server_0_VuzirBallExResult5.txt", kMark + "{}");  // every row filtered
    WriteAll(persistent_ / "Reduda/test3/Server_0_VuzirBallExResult5.txt", kMark + "{{3,5,2,1,2}}");
    WriteAll(persistent_ / "Reduda/test1/Server_0_VuzirBallExResult6.txt", kMark + "{}");
    tool.ExportServerText();
    // Each table loses its mark and outer braces before the rows are joined, so the summary has
    // one mark and one pair of braces. The rows of test1 come before those of test2.
    EXPECT_EQ(File("Reduda/Sum/3.txt"), kMark + "{{1,12,1,40,5},{1,12,2,40,4},{2,6,1,9,3}}");
    // The table in test1 is empty and the one in test3 is not. Skipping must leave no stray comma
    // or empty row in front of the first real row.
    EXPECT_EQ(File("Reduda/Sum/5.txt"), kMark + "{{3,5,2,1,2}}");
    EXPECT_FALSE(Exists("Reduda/Sum/6.txt")) << "a table without rows gives no summary";
    // There is one line per result with rows, in rising order of the result, and the mark stands
    // once at the head of the file. Result 6 has only an empty table and gets no line.
    EXPECT_EQ(File("Reduda/Sum/sum.txt"), kMark +
                                              "local_dataconfig_reduda_way[3] = { id = 3, way_table = {{1,12,1,40,5},{1,12,2,40,4},{2,6,1,9,3}}}\n"
                                              "local_dataconfig_reduda_way[5] = { id = 5, way_table = {{3,5,2,1,2}}}\n");
    EXPECT_THAT(File("Reduda/Sum/sum.txt"), testing::Not(HasSubstr("{}")));
}

TEST_F(ShotTool, TheSumLineOfAResultIsItsRowsAsALuaTable) {
    VuzirBallTestManager& tool = StartedTool();
    tool.shotPosId = 1;
    tool.AddTestData(Row(1, 1, 12, 1, 40, 0, 3, 4.6f));
    tool.AddTestData(Row(2, 1, 12, 2, 40, 0, 3, 3.5f));
    tool.ExportText();
    // This reads the table that ExportText has just written into test1, so the test follows rows
    // from AddTestData to the summary and ties the two exports' formats together.
    tool.ExportServerText();
    EXPECT_EQ(File("Reduda/Sum/sum.txt"), kMark + "local_dataconfig_reduda_way[3] = { id = 3, way_table = {{1,12,1,40,5},{1,12,2,40,4}}}\n");
}

TEST_F(ShotTool, AutoTextGoesToFolderOneAndDropsEveryMismatchedRow) {
    VuzirBallTestManager& tool = StartedTool();
    // The launch point is 3 on purpose: the automatic export must write to test1 whatever this
    // field says, and the absence of a file in test3 confirms it.
    tool.shotPosId = 3;
    tool.CheckFolder();
    tool.AddTestData(Row(1, 3, 5, 1, 1, 0, 4, 2.0f));
    tool.AddTestData(Row(2, 3, 5, 1, 2, 0, 4, 2.0f));
    tool.AddTestData(Row(3, 3, 5, 1, 3, 0, 9, 2.0f));
    tool.AddTestData(Row(4, 3, 5, 1, 4, 0, 11, 20.0f));  // its only row is too long: skipped
    // A mismatch holds the result the ball really reached, not the one recorded. Ball 1 is filed
    // under result 4 but listed here with 6, and ball 3 under 9 but listed with 0. The rows must
    // therefore be found by something other than the mismatch's own result.
    tool.errorShotDataClass.List = {Row(1, 3, 5, 1, 1, 0, 6, 2.0f), Row(3, 3, 5, 1, 3, 0, 0, 2.0f)};  // one ended in a filter
    tool.ExportAutoText();
    // Of the two rows for result 4, ball 1 is among the mismatches and ball 2 is not, so a single
    // row remains.
    EXPECT_THAT(F::ParseListJson(File("Reduda/test1/0_VuzirBallExResult4.txt")).List, ElementsAre(Row(2, 3, 5, 1, 2, 0, 4, 2.0f)));
    EXPECT_FALSE(Exists("Reduda/test1/0_VuzirBallExResult9.txt")) << "the filter-ended mismatch kept its row";
    EXPECT_FALSE(Exists("Reduda/test1/0_VuzirBallExResult11.txt"));
    EXPECT_FALSE(Exists("Reduda/test3/0_VuzirBallExResult4.txt"));
    EXPECT_THAT(logs, Contains(HasSubstr("剔除错误路径后结果为4的有：[{\"ballID\":2,")));
}

TEST_F(ShotTool, MismatchFileNamesItsTableAndEmptiesTheList) {
    VuzirBallTestManager& tool = StartedTool();
    tool.CheckFolder();
    tool.OutErrorFile();
    EXPECT_FALSE(Exists("Reduda/errorShotDataFile0_0.txt")) << "nothing to write";
    // StartNextShot enters a row among the mismatches. The repeat differs only in its duration,
    // which the key "5-1-0=Result2" does not contain, so it adds nothing. Ball 6 has a key of its
    // own, which makes two.
    tool.StartNextShot(Row(5, 1, 5, 1, 1, 0, 2, 2.0f));
    tool.StartNextShot(Row(5, 1, 5, 1, 1, 0, 2, 3.0f));  // the same key: kept once
    tool.StartNextShot(Row(6, 1, 5, 1, 1, 0, 0, 2.0f));
    tool.OutErrorFile();
    EXPECT_EQ(F::ParseListJson(File("Reduda/errorShotDataFile0_0.txt")).List.size(), 2u);
    EXPECT_THAT(logs, Contains("测试结果输出"));
    EXPECT_TRUE(tool.errorShotDataClass.List.empty());
    // The dictionary is what holds back repeated keys, so it has to be emptied together with the
    // list. A key left behind would hide the same mismatch in the next table.
    EXPECT_TRUE(tool.errorShotDataDic.empty());
}

TEST_F(ShotTool, SettingsAndSmallOperations) {
    VuzirBallTestManager& tool = StartedTool();
    // The whole text has to be a number. "1.5s" starts with one but still gives 0, just like the
    // empty text, and no error is raised.
    const struct { const char* text; float wait; } waits[] = {{"0.5", 0.5f}, {"x", 0.0f}, {"", 0.0f}, {"1.5s", 0.0f}, {"3", 3.0f}};
    for (const auto& w : waits) {
        tool.WaitTimeChange(w.text);
        EXPECT_EQ(tool.waitTime, w.wait) << w.text;
    }
    tool.AddResult(true);
    tool.AddResult(false);
    tool.AddResult(false);
    tool.AddResult(true);
    // percent is the share of right results among all of them, here 2 of 4.
    EXPECT_FLOAT_EQ(tool.percent, 0.5f);
    tool.shotPosId = 2;
    // The flag depends on the launch point: 2 sets thirdOver, while a sweep from launch point 1
    // sets firstOver.
    tool.UpdateRunDataState();
    EXPECT_TRUE(tool.thirdOver);
    tool.Test();
    EXPECT_THAT(logs, Contains("不存在"));
    tool.AddTestData(Row(1, 1, 5, 1, 1, 0, 2, 2.0f));
    tool.StartNextShot(Row(1, 1, 5, 1, 1, 0, 2, 2.0f));
    // The clearing covers the recorded lists and the mismatches alike, so one row is put into each
    // beforehand.
    tool.RemoveAllTestData();
    EXPECT_TRUE(tool.TestData().empty());
    EXPECT_TRUE(tool.errorShotDataClass.List.empty());
}

TEST_F(ShotTool, StartReadsTheBallIdAndStoresRunDataZero) {
    // The file and the setting are written before the tool starts because they are read only in
    // its first frame. The file holds the last id used, so numbering goes on at 41 + 1 = 42.
    WriteAll(persistent_ / "VuzirBallID.txt", "41");
    PersistentDataMgr::SetInt("RedudaRunData", 2);
    VuzirBallTestManager& tool = StartedTool();
    EXPECT_EQ(tool.ballNum, 42);
    EXPECT_FALSE(VuzirBallTestManager::isAutoRunData);
    // A stored 2 does not ask for an automatic run, and the start-up writes 0 in its place. The
    // default of -1 would show up here if nothing had been stored.
    EXPECT_EQ(PersistentDataMgr::GetInt("RedudaRunData", -1), 0);
}

TEST_F(ShotTool, AStartShotForceThatIsNotANumberFailsBeforeTheRun) {
    // An earlier run's tables, which a failed start must leave alone.
    WriteAll(persistent_ / "Reduda/test1/0_VuzirBallExResult3.txt", R"({"List":[]})");
    WriteAll(persistent_ / "Reduda/Sum/sum.txt", kMark + "local_dataconfig_reduda_way[3] = { id = 3, way_table = {{1,12,1,40,5}}}\n");
    // A stored 1 asks for an automatic run, which deletes the old tables before it begins. That
    // makes the order of the start-up steps matter in this test.
    PersistentDataMgr::SetInt("RedudaRunData", 1);
    // The text begins with a valid number but has letters after it. It must be refused as a whole,
    // not read as 12.
    engine::Environment::Set("startShotForce", "12abc");
    StartedTool();
    // The failure appears in the error log and does not reach the test as an exception.
    EXPECT_THAT(errors, Contains(HasSubstr("startShotForce is not an integer")));
    EXPECT_EQ(PersistentDataMgr::GetInt("RedudaRunData", -1), 1) << "stays 1";
    EXPECT_TRUE(VuzirBallTestManager::isAutoRunData);
    EXPECT_EQ(File("Reduda/test1/0_VuzirBallExResult3.txt"), R"({"List":[]})");
    EXPECT_THAT(File("Reduda/Sum/sum.txt"), HasSubstr("{{1,12,1,40,5}}"));
    // The text is the tool's message about deleting the Reduda folder. Its absence shows that the
    // force was checked before anything was removed.
    EXPECT_THAT(logs, testing::Not(Contains(HasSubstr("删除Reduda文件夹"))));
    EXPECT_EQ(Tool().startShotForce, 5) << "the bad value is not taken";
}

// ---- sweeps ----

// One wide hole under every launch point: each ball ends about a second after its shot.
std::string QuickBoard() {
    // The hole is far wider than the row of launch points, so a ball pushed sideways still lands
    // in it. All sweep shots then end the same way and quickly, which keeps the pool from running
    // dry.
    return BoardJson({-800, -400, 0, 400, 800},
                     {TriggerNode("Hole", 0, -700, 4000, 20, R"({"type": "VuzirBallNode", "fields": {"nodeType": 2, "rewardResultType": 1}})")});
}

TEST_F(ShotTool, ASideForceSweepFires2004BallsAndEndsFifteenSecondsAfterItsLast) {
    BoardFrom(QuickBoard());
    VuzirBallTestManager& tool = StartedTool();
    tool.shotPosId = 1;
    tool.RunLowData();
    double lastShot = 0;
    int lastCount = tool.ballNum;
    // The limit on simulated time makes a sweep that never finishes fail the assertion below
    // instead of hanging the test.
    while (!tool.firstOver && Now() < 1000) {
        Frame();
        // ballNum grows with each shot, so a change marks the frame of the latest one. The wait at
        // the end of the sweep is measured from there.
        if (tool.ballNum != lastCount) {
            lastCount = tool.ballNum;
            lastShot = Now();
        }
    }
    ASSERT_TRUE(tool.firstOver);
    EXPECT_EQ(tool.ballNum, 2004);
    EXPECT_NEAR(Now() - lastShot, 15.4, 0.05);  // two waits of 0.2 s, then 15 s
    // isStopRun is true when nothing is running, and shotTimes is back at 0, so another sweep can
    // start from the beginning.
    EXPECT_TRUE(tool.isStopRun);
    EXPECT_EQ(tool.shotTimes, 0);
    const auto* launch = tool.ListOf(1);
    ASSERT_NE(launch, nullptr);
    EXPECT_EQ(launch->size(), 2004u);
    EXPECT_EQ(launch->front().efForceDir, ForceDir::Left);
    // The sweep starts with pushes to the left and ends at strength 1002. The total of 2004 balls
    // is twice that number.
    EXPECT_EQ(launch->back().efForceStrength, 1002);
    // A sweep explores and has no result to compare with, so all its balls count as errors.
    // errorCount says nothing about the quality of a sweep.
    EXPECT_EQ(tool.errorCount, 2004) << "tool shots carry no expected key";
    EXPECT_TRUE(Exists("Reduda/test1/Server_0_VuzirBallExResult1.txt")) << "the manual sweep exports";
}

TEST_F(ShotTool, AForceSweepFires52Balls) {
    BoardFrom(QuickBoard());
    VuzirBallTestManager& tool = StartedTool();
    tool.shotPosId = 0;
    // isSingle makes the sweep vary the shot force instead of the side force.
    tool.isSingle = true;
    tool.PlayShotTest();
    Seconds(60);
    const auto* launch = tool.ListOf(0);
    ASSERT_NE(launch, nullptr);
    // The forces run from 5 to 56 with both ends included, and 56 - 5 + 1 = 52.
    ASSERT_EQ(launch->size(), 52u);
    EXPECT_EQ(launch->front().shotForce, 5);
    EXPECT_EQ(launch->back().shotForce, 56);
}

TEST_F(ShotTool, StopRequestEndsASweepAtTheHeadOfItsNextPass) {
    BoardFrom(QuickBoard());
    VuzirBallTestManager& tool = StartedTool();
    tool.shotPosId = 2;
    tool.PlayShotTest();
    EXPECT_FALSE(tool.isStopRun);
    Seconds(2);
    // The same call starts a sweep or stops one, depending on isStopRun. A caller that wants to
    // start has to be sure that nothing is running.
    tool.PlayShotTest();  // a stop request
    EXPECT_TRUE(tool.isStopRun);
    const int fired = tool.ballNum;
    Seconds(3);
    // The request is noticed only when the next pass begins, so the shots left in the current pass
    // are still fired. The bound allows for those few and rules out a sweep that carries on.
    EXPECT_LE(tool.ballNum - fired, 6);
    EXPECT_EQ(tool.shotTimes, 0);
    EXPECT_FALSE(tool.firstOver);
}

// The launch-point run ends with its sweep: when the sweep is done (firstOver, the flag the
// sweep sets) and when a stop request ends the sweep early.
TEST_F(ShotTool, ALaunchPointRunEndsWithItsSweep) {
    BoardFrom(QuickBoard());
    VuzirBallTestManager& tool = StartedTool();
    tool.shotPosId = 1;
    tool.WaitTimeChange("0");  // one shot a frame
    // The handle is kept because the run and the sweep it waits for are separate coroutines.
    // firstOver tells about the sweep, isDone about the run.
    auto run = tool.StartCoroutine(tool.RunShotData());
    while (!tool.firstOver && Now() < 1000) Frame();
    ASSERT_TRUE(tool.firstOver);
    EXPECT_EQ(tool.ballNum, 2004);
    // The run sees the flag only when it is resumed, so it gets one more frame after the sweep has
    // set it.
    Frame();
    EXPECT_TRUE(run->isDone()) << "the run waits for the sweep, not for another launch point's flag";
    EXPECT_FALSE(tool.thirdOver);

    // The flag still stands from the first run. Left set, it would make the second run look
    // finished before its sweep had begun.
    tool.firstOver = false;
    auto stopped = tool.StartCoroutine(tool.RunShotData());
    Seconds(1);
    EXPECT_FALSE(stopped->isDone());
    tool.PlayShotTest();  // a stop request
    Seconds(1);
    EXPECT_TRUE(stopped->isDone());
    // A stopped sweep does not set its flag. The run must therefore also watch for the stop, since
    // waiting for the flag alone would never end.
    EXPECT_FALSE(tool.firstOver);
}

// A board with a recharge node whose two rings show the power, and one launch point over a hole.
std::string RechargeBoard() {
    // The recharge node has no collider in its JSON, so the falling ball cannot charge it. The
    // power then changes only through the calls made by the test.
    return BoardJson({0}, {R"({"name": "Recharge", "components": [{"type": "VuzirBallRechargeNode", "id": 3001, "fields": {
                               "firstRingSp": {"$ref": 3002}, "secondRingSp": {"$ref": 3003}}}], "children": [
                               {"name": "Ring1", "components": [{"type": "UISprite", "id": 3002}]},
                               {"name": "Ring2", "components": [{"type": "UISprite", "id": 3003}]}]})",
                           TriggerNode("Hole", 0, -700, 400, 20, R"({"type": "VuzirBallNode", "fields": {"nodeType": 2, "rewardResultType": 1}})")},
                     R"(, "rechargeNode": {"$ref": 3001})");
}

TEST_F(ShotTool, ClearSliderEmptiesThePowerAndBothRingsBeforeEachToolShot) {
    VuzirBallManager& board = BoardFrom(RechargeBoard());
    VuzirBallTestManager& tool = StartedTool();
    ASSERT_NE(board.rechargeNode, nullptr);
    // The case without clearing comes first and shows that a shot by itself leaves the power at
    // 60. The 0 in the second case is then the work of the setting.
    for (bool clear : {false, true}) {
        SCOPED_TRACE(clear);
        tool.clearSlider = clear;
        board.SetRechargeValue(60);
        ASSERT_NE(tool.Shot(), nullptr);
        // No frame has run since the shot, so the power is emptied within Shot itself and the ball
        // starts on a cleared board.
        EXPECT_EQ(board.RechargePower(), clear ? 0 : 60);
        EXPECT_FLOAT_EQ(board.rechargeNode->firstRingSp->fillAmount(), clear ? 0.0f : 0.6f);
        EXPECT_FLOAT_EQ(board.rechargeNode->secondRingSp->fillAmount(), clear ? 0.0f : 0.6f);
        Seconds(3);
    }
    // Without a recharge node the setting does nothing.
    board.rechargeNode = nullptr;
    board.rechargePower = 40;
    ASSERT_NE(tool.Shot(), nullptr);
    // clearSlider is still true from the last pass of the loop. The power stays at 40 because the
    // clearing depends on the board having a recharge node.
    EXPECT_EQ(board.RechargePower(), 40);
}

// ---- checks ----

// Launch points over: 0 a hole (Result1), 1 a filter, 2 nothing at all (the ball rests on the
// floor until its timer), 3 a hole (Result2) under a recharge node.
std::string CheckBoard() {
    return BoardJson({-800, -400, 0, 400},
                     {TriggerNode("Hole1", -800, -700, 300, 20, R"({"type": "VuzirBallNode", "fields": {"nodeType": 2, "rewardResultType": 1}})"),
                      TriggerNode("Filter", -400, -700, 300, 20, R"({"type": "VuzirBallNode", "fields": {"nodeType": 4}})"),
                      TriggerNode("Charge", 400, -300, 300, 20, R"({"type": "VuzirBallNode", "fields": {"nodeType": 3}})"),
                      TriggerNode("Hole2", 400, -700, 300, 20, R"({"type": "VuzirBallNode", "fields": {"nodeType": 2, "rewardResultType": 2}})")});
}

TEST_F(ShotTool, ACheckEndsWhenEveryReplayIsAccountedForAndATimedOutReplayIsAMismatch) {
    BoardFrom(CheckBoard());
    VuzirBallTestManager& tool = StartedTool();
    // Each row is replayed once, so the four rows below give four balls and the counts can be
    // followed by hand.
    tool.shotLimitCount = 1;
    tool.AddTestData(Row(1, 0, 5, 0, 0, 0, 1, 1.5f));  // ends as recorded
    tool.AddTestData(Row(2, 2, 5, 0, 0, 0, 1, 1.5f));  // never arrives
    tool.AddTestData(Row(3, 1, 5, 0, 0, 0, 1, 1.5f));  // ends in the filter
    tool.AddTestData(Row(4, 3, 5, 0, 0, 1, 2, 1.5f));  // ends as recorded, one recharge contact
    tool.testListDataClass = std::make_unique<VuzirBallGame::TestListDataClass>();
    // TestRun reads its rows from testListDataClass, not from the recorded lists. List 101 holds
    // balls 1, 2 and 3 and list 102 holds ball 4, so the order of replay is 1, 2, 3, 4.
    tool.testListDataClass->List = *tool.ListOf(101);
    tool.testListDataClass->List.push_back(tool.ListOf(102)->front());
    auto run = tool.StartCoroutine(tool.TestRun());
    Seconds(13.5);
    EXPECT_FALSE(run->isDone()) << "a replay is still in flight after 12 s";
    EXPECT_TRUE(tool.isInDataCheck);
    // By now three replays have ended and ball 2 still rests on the floor. The check may not close
    // before that ball's 20 s timer has run, which the next wait of 8 s covers.
    EXPECT_EQ(tool.ReplaysInFlight(), 1);
    Seconds(8);
    EXPECT_TRUE(run->isDone());
    EXPECT_FALSE(tool.isInDataCheck);
    EXPECT_TRUE(tool.isStopRun);
    EXPECT_EQ(tool.rightCount, 2);
    ASSERT_EQ(tool.errorShotDataClass.List.size(), 2u);
    // Mismatches are listed in the order they become known. Ball 3 reaches the filter within
    // seconds, while ball 2 is reported only when its timer runs out, although it was shot
    // earlier.
    EXPECT_EQ(tool.errorShotDataClass.List[0].ballID, 3);
    EXPECT_EQ(tool.errorShotDataClass.List[0].resultType, RewardResultType::Empty);
    EXPECT_EQ(tool.errorShotDataClass.List[1].ballID, 2);
    // In this check dataId is the row's place in the list, counted from 1. Ball 2 is the second
    // row, so the two numbers happen to agree here.
    EXPECT_EQ(tool.errorShotDataClass.List[1].dataId, 2);
    EXPECT_EQ(tool.ListOf(101)->size(), 3u) << "a check records nothing";
    tool.CheckFolder();
    tool.ExportAutoText();
    // The export drops balls 2 and 3 as mismatches, which leaves ball 1 in the table for result 1.
    EXPECT_THAT(F::ParseListJson(File("Reduda/test1/0_VuzirBallExResult1.txt")).List, ElementsAre(Row(1, 0, 5, 0, 0, 0, 1, 1.5f)));
    EXPECT_EQ(F::ParseListJson(File("Reduda/test1/0_VuzirBallExResult2.txt")).List.size(), 1u);
}

TEST_F(ShotTool, OneRowReplayedThirtyTimesAmongOtherBallsGivesOneKey) {
    BoardFrom(CheckBoard());
    VuzirBallTestManager& tool = StartedTool();
    VuzirBallManager& board = *VuzirBallManager::Instance();
    tool.testListDataClass = std::make_unique<VuzirBallGame::TestListDataClass>();
    tool.testListDataClass->List = {Row(9, 3, 5, 0, 0, 1, 2, 1.5f)};
    ASSERT_EQ(tool.shotLimitCount, 30);
    tool.StartCoroutine(tool.TestRun());
    std::vector<std::string> keys;
    VuzirBallManager::onBallDownOver.Add([&](const std::string&, const ScriptObject& o) {
        auto item = dynamic_cast<engine::GameObject*>(o.object())->GetComponent<VuzirBallItem>();
        // The replays of the first row carry dataId 1, while the balls shot by the test itself
        // carry 0. This keeps the other balls out of the collected keys.
        if (item->dataS.dataId == 1) keys.push_back(std::to_string(item->dataS.contactTimes) + "-" + std::to_string(item->rewardType));
    });
    for (int i = 0; i < 200 && tool.isInDataCheck; ++i) {
        // These balls alternate between the hole and the filter, with forces from 5 to 11 and
        // strengths from 0 to 49. The variety gives any influence between balls a chance to change
        // a replay.
        board.ShotVuzirBallWithParamAndRe(i % 2 == 0 ? 0 : 1, 5 + i % 7, 1, i % 50, "");  // other balls in flight
        Seconds(0.1);
    }
    while (tool.isInDataCheck) Frame();
    EXPECT_EQ(keys.size(), 30u);
    // A set of one element means that all thirty replays had one recharge contact and ended in
    // result 2, whatever else was in flight.
    EXPECT_THAT(std::set<std::string>(keys.begin(), keys.end()), ElementsAre("1-2"));
    // The other balls carry no expected key, so during a check they count as mismatches; no replay does.
    for (const auto& m : tool.errorShotDataClass.List) EXPECT_EQ(m.dataId, 0) << F::GetStr(m);
    // All thirty balls share one expected key, so the current list has one entry that holds them
    // together.
    ASSERT_EQ(tool.curShotVuzirBallDic.size(), 1u);
    EXPECT_EQ(tool.curShotVuzirBallDic[0].first, "9-3-1=Result2");
    EXPECT_TRUE(tool.curShotVuzirBallDic[0].second.empty()) << "every matched replay left the list";
}

// The single-ball check: rows whose ballID lies from minTestBallID to the larger of it and
// maxTestBallID, in id order, each ball's dataId its ball id, none entered in the current list.
TEST_F(ShotTool, ASingleBallCheckReplaysTheRowsOfItsBallIds) {
    BoardFrom(CheckBoard());
    VuzirBallTestManager& tool = StartedTool();
    tool.testListDataClass = std::make_unique<VuzirBallGame::TestListDataClass>();
    // The ids are out of order and 5 occurs twice, so the test shows both the sorting and that
    // rows with the same id are all replayed.
    tool.testListDataClass->List = {Row(6, 0, 5, 0, 0, 0, 1, 1.5f), Row(3, 0, 5, 0, 0, 0, 1, 1.5f), Row(5, 1, 5, 0, 0, 0, 1, 1.5f),
                                    Row(4, 0, 5, 0, 0, 0, 1, 1.5f), Row(5, 0, 5, 0, 0, 0, 1, 1.5f)};
    tool.shotLimitCount = 2;
    // The list fills from the finish event, so a ball that ends in the filter never appears in it.
    // For the ids 4 to 5 there are three rows shot twice, which makes six shots but only four
    // entries.
    std::vector<int> fired;
    VuzirBallManager::onBallDownOver.Add([&](const std::string&, const ScriptObject& o) {
        fired.push_back(dynamic_cast<engine::GameObject*>(o.object())->GetComponent<VuzirBallItem>()->dataS.dataId);
    });
    const struct { int min, max; std::vector<int> ids; int mismatches; } cases[] = {
        {4, 5, {4, 4, 5, 5}, 1},  // ball 5's first row ends in the filter
        {6, 2, {6, 6}, 0},        // a maximum below the minimum: the minimum alone
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.min);
        fired.clear();
        tool.errorShotDataClass = {};
        // Both the list and the dictionary must be cleared between cases. A key remembered from
        // the first case would keep the same mismatch from being listed again.
        tool.errorShotDataDic.clear();
        tool.minTestBallID = c.min;
        tool.maxTestBallID = c.max;
        auto run = tool.StartCoroutine(tool.TestRunSingle());
        // No frame has run yet, so the flag is set in the coroutine's first stretch. Code that
        // starts a check can rely on it at once.
        EXPECT_TRUE(tool.isInDataCheck);
        while (!run->isDone() && Now() < 500) Frame();
        ASSERT_TRUE(run->isDone());
        EXPECT_EQ(fired, c.ids);
        // The filter ends both replays of ball 5's first row, but they share one key and so count
        // as one mismatch.
        ASSERT_EQ(tool.errorShotDataClass.List.size(), static_cast<std::size_t>(c.mismatches));
        for (const auto& m : tool.errorShotDataClass.List) {
            EXPECT_EQ(m.dataId, 5) << "the ball id";
            EXPECT_EQ(m.resultType, RewardResultType::Empty);
        }
        EXPECT_TRUE(tool.curShotVuzirBallDic.empty());
        EXPECT_TRUE(tool.curShowDataKeyQueue.empty());
        EXPECT_FALSE(tool.isInDataCheck);
        EXPECT_TRUE(tool.isStopRun);
    }
}

// The check's start: a stop request while a sweep runs, nothing during a check or without
// rows, then the table file named by jsonFilePath or by resultTestShotId and resultTestID,
// replayed by TestRun or (with minTestBallID) TestRunSingle, or every table with isTestAllData.
TEST_F(ShotTool, StartTestRunPicksItsCheck) {
    BoardFrom(CheckBoard());
    VuzirBallTestManager& tool = StartedTool();
    tool.shotLimitCount = 1;
    int arrived = 0;
    VuzirBallManager::onBallDownOver.Add([&](const std::string&, const ScriptObject&) { ++arrived; });
    // The assertion inside this lambda returns from the lambda only. The test itself goes on after
    // a failure, so the later checks still run.
    auto finish = [&] {
        while (tool.isInDataCheck && Now() < 2000) Frame();
        ASSERT_FALSE(tool.isInDataCheck);
    };

    // Clearing this flag by hand makes the tool believe that a sweep is running, without shooting
    // any balls.
    tool.isStopRun = false;
    tool.StartTestRun();
    EXPECT_TRUE(tool.isStopRun) << "a stop request";
    EXPECT_FALSE(tool.isInDataCheck);

    tool.jsonFilePath = (persistent_ / "missing.txt").string();
    tool.StartTestRun();
    Frame();
    EXPECT_FALSE(tool.isInDataCheck) << "no file, no rows, no check";
    EXPECT_EQ(tool.testListDataClass, nullptr);

    // The first row ends in Hole1 with no contact. The second passes the recharge node and ends in
    // Hole2, so both raise an event and arrived can count them.
    const TestListDataClass two{{Row(1, 0, 5, 0, 0, 0, 1, 1.5f), Row(2, 3, 5, 0, 0, 1, 2, 1.5f)}};
    WriteAll(persistent_ / "rows.txt", F::ListJson(two));
    tool.jsonFilePath = (persistent_ / "rows.txt").string();
    tool.StartTestRun();
    Frame();
    EXPECT_TRUE(tool.isInDataCheck) << "TestRun";
    EXPECT_THAT(logs, Contains("数据加载成功"));
    tool.StartTestRun();  // during a check: a stop request
    EXPECT_TRUE(tool.isStopRun);
    tool.StartTestRun();  // the stopped check still winding down: no second check
    EXPECT_TRUE(tool.isStopRun);
    finish();
    // The stop came while the first row was in the air. That ball is still followed to its end,
    // but the second row is never shot.
    EXPECT_EQ(arrived, 1) << "stopped after the first row";
    ASSERT_EQ(tool.curShotVuzirBallDic.size(), 1u);
    EXPECT_EQ(tool.curShotVuzirBallDic[0].first, "1-0-0=Result1");

    arrived = 0;
    // jsonFilePath still names the same file, so this is the same check again without the stop.
    tool.StartTestRun();
    Frame();
    finish();
    EXPECT_EQ(arrived, 2) << "both rows";

    arrived = 0;
    // Earlier checks have left their keys in these lists. They are cleared so that finding the
    // list empty afterwards shows that the single-ball check entered none.
    tool.curShotVuzirBallDic.clear();
    tool.curShowDataKeyQueue.clear();
    tool.minTestBallID = 2;
    tool.StartTestRun();
    Frame();
    finish();
    EXPECT_EQ(arrived, 1) << "TestRunSingle: ball 2 only";
    EXPECT_TRUE(tool.curShotVuzirBallDic.empty());

    // The table of launch folder 2, result 2, from resultTestShotId and resultTestID.
    arrived = 0;
    tool.minTestBallID = 0;
    // A path that is set goes before the two ids, so it has to be empty for them to choose the
    // table.
    tool.jsonFilePath.clear();
    tool.resultTestShotId = 2;
    tool.resultTestID = 2;
    // The folder only says where the table lies. The row keeps its own launch point 3, so the ball
    // is shot from there and the key reads "2-3-1=Result2".
    WriteAll(persistent_ / "Reduda/test2/0_VuzirBallExResult2.txt", F::ListJson(TestListDataClass{{two.List[1]}}));
    tool.StartTestRun();
    Frame();
    finish();
    EXPECT_EQ(arrived, 1);
    EXPECT_EQ(tool.curShotVuzirBallDic.back().first, "2-3-1=Result2");

    // Every table: folders 1 to 3, results 1 to 17.
    arrived = 0;
    WriteAll(persistent_ / "Reduda/test1/0_VuzirBallExResult1.txt", F::ListJson(TestListDataClass{{two.List[0]}}));
    // The check now walks through 3 x 17 = 51 tables. Only two of the files exist, and the missing
    // ones must be passed over without ending the walk.
    tool.isTestAllData = true;
    tool.StartTestRun();
    Frame();
    finish();
    // The flag can drop between one table and the next, so a single wait might return too early.
    // The pause gives a following check time to begin, and the second wait sees it through.
    Seconds(1);
    finish();
    EXPECT_EQ(arrived, 2) << "folder 1's table, then folder 2's";
    // The walk moves the two ids themselves, so afterwards they stand at the last table and no
    // longer at the values set above.
    EXPECT_EQ(tool.resultTestShotId, 3);
    EXPECT_EQ(tool.resultTestID, 17);
    EXPECT_TRUE(tool.errorShotDataClass.List.empty());
}

// The oldest key of the check's current list: its balls still in flight go back to the pool at
// once (no event, no mismatch), the key leaves the list and the queue; the next key stays.
TEST_F(ShotTool, ClearCurVuzirBallListRecyclesTheOldestKeysBalls) {
    BoardFrom(CheckBoard());
    VuzirBallTestManager& tool = StartedTool();
    // The empty queue has to be tolerated, because the call can come when no check has entered a
    // key.
    tool.ClearCurVuzirBallList();  // nothing queued: nothing happens
    tool.testListDataClass = std::make_unique<VuzirBallGame::TestListDataClass>();
    // No node stands under launch point 2, so these balls stay in flight until their 20 s timer.
    // That leaves them there to be cleared.
    tool.testListDataClass->List = {Row(1, 2, 5, 0, 0, 0, 1, 1.5f), Row(2, 2, 5, 0, 0, 0, 1, 1.5f)};  // both rest on the floor
    tool.shotLimitCount = 2;
    int events = 0;
    VuzirBallManager::onBallDownOver.Add([&](const std::string&, const ScriptObject&) { ++events; });
    auto run = tool.StartCoroutine(tool.TestRun());
    Seconds(2);
    ASSERT_EQ(tool.curShotVuzirBallDic.size(), 2u);
    ASSERT_THAT(tool.curShowDataKeyQueue, ElementsAre("1-2-0=Result1", "2-2-0=Result1"));
    // The lists are copied because the clearing removes the entry. A reference into it would no
    // longer be valid afterwards.
    const std::vector<VuzirBallItem*> oldest = tool.curShotVuzirBallDic[0].second;
    const std::vector<VuzirBallItem*> next = tool.curShotVuzirBallDic[1].second;
    ASSERT_EQ(oldest.size(), 2u);
    tool.ClearCurVuzirBallList();
    for (VuzirBallItem* ball : oldest) {
        EXPECT_TRUE(ball->isRecycle);
        EXPECT_EQ(ball->gameObject()->parent(), VuzirBallManager::Instance()->PoolTransform());
    }
    for (VuzirBallItem* ball : next) EXPECT_FALSE(ball->isRecycle);
    ASSERT_EQ(tool.curShotVuzirBallDic.size(), 1u);
    EXPECT_EQ(tool.curShotVuzirBallDic[0].first, "2-2-0=Result1");
    EXPECT_THAT(tool.curShowDataKeyQueue, ElementsAre("2-2-0=Result1"));
    // Two keys with two balls each make four replays. The cleared pair stops counting at once, so
    // the check waits only for the other two.
    EXPECT_EQ(tool.ReplaysInFlight(), 2);
    while (!run->isDone() && Now() < 100) Frame();
    ASSERT_TRUE(run->isDone());
    EXPECT_EQ(events, 0);
    // Both balls of the second key time out, but their shared key is listed once.
    ASSERT_EQ(tool.errorShotDataClass.List.size(), 1u) << "the next key's balls timed out; the cleared ones count for nothing";
    EXPECT_EQ(tool.errorShotDataClass.List[0].ballID, 2);
}

}  // namespace
