// Quick-debug mode of the collector against a local development server: the refusals, the
// quick-collect address and period, the overview session beside the reports (through pause,
// resume, pre-emption and release), the form extras, failures that never pause sending, the
// path-depth rules and the script forms of EnableQuickDebug.

#include "support/CollectorFixture.h"

#include <algorithm>

#include "lua/State.h"
#include "platform/engine/support/multipart_capture.h"
#include "telemetry/RuRidevadizMgr_lua.h"
#include "telemetry/RuRidevadizQuickDebug.h"
#include "telemetry/ZtExtremeBenchSession.h"
#include "telemetry/ZtPerformanceMode.h"

namespace {

using collecttest::CollectorTest;
using collecttest::Report;
using M = Zt::RuRidevadizMgr;
using Zt::ZtExtremeBenchSession;

// Puts the collector in quick-debug mode against a local server that answers three routes: quick
// reports, regular reports and overview uploads. The handlers run on the server's threads and
// store each parsed form under quickMutex_, while the test thread reads counts and copies through
// the accessors. Reports travel asynchronously, so a test drives frames with RunUntil until a
// count is reached and only then looks at a form. Quick and regular forms are kept apart, which
// lets a test prove that nothing went to the other address.
class QuickDebugTest : public CollectorTest {
protected:
    void SetUp() override {
        CollectorTest::SetUp();
        dev_.server().Post("/api/quick-collect", [this](const httplib::Request& req, httplib::Response& res) {
            // The answer is fixed before the post is counted: a test that changes it after
            // seeing the count changes the next post's answer only.
            res.status = quickStatus_.load();
            Report r;
            r.pairs = collecttest::ParseForm(req.body);
            {
                std::lock_guard lock(quickMutex_);
                quick_.push_back(std::move(r));
            }
            res.set_content("ok", "text/plain");
        });
        // The regular reports of these tests go to the development server too, and with them
        // the overview uploads (derived from the regular address).
        dev_.server().Post("/collect", [this](const httplib::Request& req, httplib::Response& res) {
            Report r;
            r.pairs = collecttest::ParseForm(req.body);
            {
                std::lock_guard lock(quickMutex_);
                regular_.push_back(std::move(r));
            }
            res.set_content("ok", "text/plain");
        });
        uploads_.Attach(dev_.server(), "/api/ztextreme/session/upload");
        // Started only after every route is in place, so no request can arrive before its handler
        // exists.
        dev_.Start();
    }
    // The base teardown runs while the server still listens; stopping the server first would leave
    // a post under way without its answer.
    void TearDown() override {
        CollectorTest::TearDown();
        dev_.Stop();
    }
    std::string DevBase() const { return dev_.Url(""); }
    std::string DevCollect() const { return dev_.Url("/collect"); }
    std::size_t RegularCount() {
        std::lock_guard lock(quickMutex_);
        return regular_.size();
    }
    // Gives back a copy, so the caller can inspect it while the handler goes on appending. With
    // nothing received it is an empty Report, on which a check for a key's absence would pass, so
    // wait for a count first.
    Report LastRegular() {
        std::lock_guard lock(quickMutex_);
        return regular_.empty() ? Report{} : regular_.back();
    }
    std::size_t QuickCount() {
        std::lock_guard lock(quickMutex_);
        return quick_.size();
    }
    Report LastQuick() {
        std::lock_guard lock(quickMutex_);
        return quick_.empty() ? Report{} : quick_.back();
    }
    Report FirstQuick() {
        std::lock_guard lock(quickMutex_);
        return quick_.empty() ? Report{} : quick_.front();
    }

    testsupport::LocalServer<> dev_;
    testsupport::MultipartCapture uploads_;
    // Guards both quick_ and regular_.
    std::mutex quickMutex_;
    std::vector<Report> quick_;
    std::vector<Report> regular_;
    // Atomic because the test thread changes it while a handler may be reading it.
    std::atomic<int> quickStatus_{200};
};

// Each row mends the fault the row before it was refused for and keeps the later ones, so the
// warning shows which check comes first. Row one has all four faults and names the address; in row
// four only the deep profiler is left.
TEST_F(QuickDebugTest, RefusalsComeInOrderAndChangeNothing) {
    struct Case {
        std::string url;
        int id;
        bool init;
        bool deep;
        const char* warning;
    };
    const Case cases[] = {
        {"", 0, false, true, "[RuRidevadiz] EnableQuickDebug: serverBaseUrl 为空"},
        {"http://x", 0, false, true, "[RuRidevadiz] EnableQuickDebug: projectAppId 无效，请传入项目 ID"},
        {"http://x", 3, false, true, "[RuRidevadiz] EnableQuickDebug: 请先 Init 常规采集地址，再开启快速调试"},
        {"http://x", 3, true, true, "[RuRidevadiz] EnableQuickDebug: Deep Profiler 运行中，请先关闭深度分析"},
    };
    for (const Case& c : cases) {
        // The collector and the log start fresh for each row; otherwise state or a warning from an
        // earlier row could satisfy the checks below.
        M::ResetForTests();
        {
            std::lock_guard lock(logMutex_);
            log_.clear();
        }
        if (c.init) M::Init(5, DevCollect());
        if (c.deep) Zt::ZtPerformanceMode::TryEnterDeepProfiler();
        M::EnableQuickDebug(c.url, c.id, 1.0f, true);
        EXPECT_TRUE(Logged(c.warning)) << c.warning;
        EXPECT_FALSE(M::IsQuickDebugEnabled());
        EXPECT_FALSE(M::ZtExtremeOverviewEnabled());
        // The period stays at its default of 30 s; the 1 s passed to the refused call leaves no
        // trace.
        EXPECT_FLOAT_EQ(M::ReportInterval(), 30.0f);
        EXPECT_EQ(M::QuickDebugReportPath(), "");
        // In the last row the id stays 5 from Init, although the refused call passed 3.
        EXPECT_EQ(M::AppId(), c.init ? 5 : 0);
        EXPECT_FALSE(ZtExtremeBenchSession::IsActive());
        // Drops the deep-profiler hold taken above, so that it does not reach into the next row or
        // test.
        Zt::ZtPerformanceMode::ResetForTests();
    }
}

TEST_F(QuickDebugTest, ReportsGoToQuickCollectWithTheOverviewFiguresAndFailuresNeverPauseSending) {
    M::SetReportInterval(12.0f);
    M::Init(5, DevCollect());
    Frames(8);
    // One call covers three adjustments: the trailing slashes are cut before the path is added,
    // the period of 1 s is raised to 3 s, and the id 10003 replaces the 5 given to Init.
    M::EnableQuickDebug(DevBase() + "///", 10003, 1.0f, false);
    EXPECT_TRUE(M::IsQuickDebugEnabled());
    EXPECT_EQ(M::QuickDebugReportPath(), DevBase() + "/api/quick-collect");
    EXPECT_FLOAT_EQ(M::ReportInterval(), 3.0f) << "at least 3 s";
    EXPECT_EQ(M::AppId(), 10003);
    EXPECT_TRUE(M::ZtExtremeOverviewEnabled());
    ASSERT_TRUE(ZtExtremeBenchSession::IsActive()) << "the overview session runs beside the reports";
    // rfind with position 0 can match only at the start, so this tests a prefix; the rest of the
    // id differs from run to run.
    EXPECT_EQ(ZtExtremeBenchSession::RunId().rfind("quick-10003-", 0), 0u) << ZtExtremeBenchSession::RunId();
    EXPECT_TRUE(Logged("[RuRidevadiz] 快速调试 CPU 计数器已启动 runId=quick-10003-"));
    EXPECT_TRUE(Logged("interval=3s capture=False quick=" + DevBase() + "/api/quick-collect"));

    ASSERT_TRUE(RunUntil([&] { return QuickCount() >= 1; }));
    EXPECT_EQ(RegularCount(), 0u) << "nothing to the regular address";
    const Report r = LastQuick();
    EXPECT_EQ(r.Value("appId"), "10003");
    // The extras follow "customData" in their order.
    std::vector<std::string> keys;
    // Collects what follows customData, leaving out the timing keys, the battery age and the
    // tracking events, which regular reports can carry there too. What remains is exactly the
    // quick-debug extras, in the order they were written.
    bool after = false;
    for (const auto& [k, v] : r.pairs) {
        if (k == "customData") after = true;
        else if (after && k.rfind("collectTiming", 0) != 0 && k != "batterySampleAgeSec" && k != "trackingEvents") keys.push_back(k);
    }
    EXPECT_EQ(keys, (std::vector<std::string>{"quickDebug", "ztExtremeTag", "ztExtremeScriptMs", "ztExtremeRenderMs",
                                              "ztExtremePhysicsMs", "ztExtremeAnimMs", "ztExtremeUiMs", "ztExtremeLoadingMs",
                                              "ztExtremeParticleMs", "ztExtremeWaitMs", "ztExtremeNativeMs", "ztExtremeFtMainMs",
                                              "ztExtremeFtRenderMs", "ztExtremeFtGpuMs", "ztExtremeFtPresentMs"}));
    EXPECT_EQ(r.Value("quickDebug"), "1");
    EXPECT_EQ(r.Value("ztExtremeTag"), "ZtCollect/QuickDebug");
    EXPECT_EQ(r.Value("ztExtremeRenderMs"), "0.000");
    EXPECT_EQ(r.Value("ztExtremeFtRenderMs"), "0.000");

    // Failed quick reports count nothing.
    quickStatus_ = 500;
    // Six failed reports are one more than the five that pause regular sending, so a count kept by
    // mistake would show. Each failed report is posted three times: with one post already seen,
    // the first round waits for the fourth.
    for (int i = 0; i < 6; ++i) {
        const std::size_t before = QuickCount();
        M::ReportNow();
        ASSERT_TRUE(RunUntil([&] { return QuickCount() >= before + 3; })) << "three tries of report " << i;
    }
    EXPECT_EQ(M::FailCount(), 0);
    EXPECT_TRUE(M::SendingEnabled());

    // Off: the regular period and address, the project id kept, the overview uploaded.
    quickStatus_ = 200;
    M::DisableQuickDebug();
    EXPECT_FALSE(M::IsQuickDebugEnabled());
    EXPECT_FALSE(M::ZtExtremeOverviewEnabled());
    EXPECT_FALSE(ZtExtremeBenchSession::IsActive());
    EXPECT_FLOAT_EQ(M::ReportInterval(), 12.0f) << "the period saved at the first enable";
    EXPECT_EQ(M::QuickDebugReportPath(), "");
    EXPECT_TRUE(Logged("[RuRidevadiz] 快速调试已关闭，恢复常规采集 → " + DevCollect()));
    // The regular report and the upload may arrive in either order, so both are awaited together.
    // No ReportNow is needed: the frames run during the wait bring the regular report.
    ASSERT_TRUE(RunUntil([&] { return RegularCount() >= 1 && uploads_.Count() >= 1; }));
    EXPECT_EQ(LastRegular().Value("appId"), "10003");
    EXPECT_FALSE(LastRegular().Has("quickDebug"));
    const auto upload = uploads_.Posts()[0];
    EXPECT_EQ(upload.Section("appId").data, "10003");
    EXPECT_EQ(upload.Section("sessionId").data.rfind("quick-10003-", 0), 0u);
    EXPECT_NE(upload.Section("files").data.find(R"("name":"ZtCollect/QuickDebug")"), std::string::npos);
    // The server has the upload before the collector has handled the answer, so the log line needs
    // a wait of its own.
    ASSERT_TRUE(RunUntil([&] { return Logged("[RuRidevadiz] ZtExtreme overview 上传 ok=True ok"); }));
}

// The device block follows the regular channel's rule: it moves once a form that carried it is
// accepted, so only the first quick report after a change carries it.
TEST_F(QuickDebugTest, OnlyTheFirstAcceptedQuickReportAfterAChangeCarriesTheDeviceBlock) {
    M::Init(5, DevCollect());
    M::EnableQuickDebug(DevBase(), 12, 5.0f, false);
    // Counts the success lines in the log instead of the posts at the server. A post is counted
    // there before its answer is handled, and the device block stops being due only once the
    // collector has taken the acceptance.
    const auto accepted = [&] {
        std::lock_guard lock(logMutex_);
        return std::count_if(log_.begin(), log_.end(), [](const std::string& line) {
            return line.rfind("[RuRidevadiz] 上报成功 quick=True", 0) == 0;
        });
    };
    // One report, answered and handled.
    const auto reportAndWait = [&] {
        const auto before = accepted();
        M::ReportNow();
        return RunUntil([&] { return accepted() > before; });
    };
    ASSERT_TRUE(reportAndWait());
    EXPECT_TRUE(LastQuick().Has("emulatorEvidence"));
    EXPECT_TRUE(LastQuick().Has("riskSnapshot"));
    for (int i = 0; i < 3; ++i) {
        ASSERT_TRUE(reportAndWait());
        // The report before the loop was number 1, so i = 0 is report 2.
        EXPECT_FALSE(LastQuick().Has("emulatorEvidence")) << "report " << i + 2;
    }

    // A refused quick report leaves the block due for the next one.
    fake_->Return("getRiskSnapshotJson", std::string("{\"risk\":2}"));
    // Changing the fake's answer is not enough; the refresh makes the collector read it again, and
    // the changed value makes the block due.
    M::ForceRefreshRiskSnapshot();
    quickStatus_ = 500;
    const std::size_t before = QuickCount();
    M::ReportNow();
    // The three posts are tries of one refused report, and the last of them still carries the new
    // snapshot.
    ASSERT_TRUE(RunUntil([&] { return QuickCount() >= before + 3; }));
    EXPECT_EQ(LastQuick().Value("riskSnapshot"), "{\"risk\":2}");
    quickStatus_ = 200;
    ASSERT_TRUE(reportAndWait());
    EXPECT_EQ(LastQuick().Value("riskSnapshot"), "{\"risk\":2}");
    // The previous report was accepted with the block, so this one must come without it.
    ASSERT_TRUE(reportAndWait());
    EXPECT_FALSE(LastQuick().Has("riskSnapshot"));
    EXPECT_EQ(RegularCount(), 0u);
}

TEST_F(QuickDebugTest, AWindowTooShortStillReportsWithTheRateOfTheLastFrame) {
    // The first sampled frame asks for the report at once: its window holds one sample.
    M::Init(5, DevCollect());
    // First half, outside quick debug: a single sample gives no usable rate and the report is
    // skipped. The second half runs the same frames with the mode on, and there the report goes
    // out.
    M::ReportNow();
    Frames(6, 0.025f);
    EXPECT_TRUE(Logged("[RuRidevadiz] 本轮 FPS 未就绪，跳过上报（保留上次 FPS 数值）")) << "outside quick debug";

    // Starts over so that the second half meets a window of one sample again, not one filled by
    // the frames above.
    M::ResetForTests();
    M::Init(5, DevCollect());
    M::EnableQuickDebug(DevBase(), 12, 5.0f, false);
    Frames(6, 0.025f);
    ASSERT_TRUE(RunUntil([&] { return QuickCount() >= 1; }));
    // The first report: on a slow machine the 1 ms frames of the wait can reach the next period,
    // whose report measures those frames.
    const Report r = FirstQuick();
    EXPECT_EQ(r.Value("currentFPS"), "40") << "1 / 0.025 s";
    EXPECT_EQ(r.Value("targetFPS"), "30");
    EXPECT_EQ(RegularCount(), 0u);
}

TEST_F(QuickDebugTest, TheOverviewFollowsPauseResumePreemptionAndRelease) {
    M::Init(5, DevCollect());
    M::EnableQuickDebug(DevBase(), 9, 5.0f, true);
    ASSERT_TRUE(ZtExtremeBenchSession::IsActive());
    // Kept to show below that Resume opens a new session and does not continue this one.
    std::string run = ZtExtremeBenchSession::RunId();

    // A pause ends the session and clears the overview flag, unlike the pre-emption further down,
    // which ends the session but leaves the flag set.
    M::Pause();
    EXPECT_FALSE(ZtExtremeBenchSession::IsActive());
    EXPECT_FALSE(M::ZtExtremeOverviewEnabled());
    Frame();  // a new run id needs a new millisecond
    M::Resume();
    ASSERT_TRUE(ZtExtremeBenchSession::IsActive());
    EXPECT_TRUE(M::ZtExtremeOverviewEnabled());
    EXPECT_NE(ZtExtremeBenchSession::RunId(), run);

    Zt::ZtPerformanceMode::TryEnterDeepProfiler();
    EXPECT_FALSE(ZtExtremeBenchSession::IsActive()) << "pre-empted";
    EXPECT_TRUE(M::ZtExtremeOverviewEnabled()) << "the flag stays for the release";
    // Resume would normally start the overview again, but the deep profiler still holds the
    // capture, so the session has to stay off.
    M::Pause();
    M::Resume();
    EXPECT_FALSE(ZtExtremeBenchSession::IsActive()) << "no overview while the deep profiler holds the capture";
    Frame();
    // No collector call follows: leaving the deep profiler is itself what brings the session back.
    Zt::ZtPerformanceMode::ExitDeepProfiler();
    ASSERT_TRUE(ZtExtremeBenchSession::IsActive()) << "the release starts the extras again";

    // A repeat Init after a pause starts them again too.
    M::Pause();
    Frame();
    // Quick debug was not switched off by the pause, so a second Init, even with an empty address,
    // is enough to start the session again.
    M::Init(5, "");
    EXPECT_TRUE(ZtExtremeBenchSession::IsActive());

    M::ShutDown();
    EXPECT_FALSE(ZtExtremeBenchSession::IsActive());
    EXPECT_FALSE(M::IsQuickDebugEnabled());
    EXPECT_FALSE(M::ZtExtremeOverviewEnabled());
    ASSERT_TRUE(RunUntil([&] { return uploads_.Count() >= 3; })) << "each ended session is uploaded";
}

TEST_F(QuickDebugTest, TheRegularPeriodComesBackOr30AndTheSettersNeedTheMode) {
    // Both setters are refused before the mode is on: they log a warning and the period stays at
    // 30 s.
    M::SetQuickDebugInterval(10.0f);
    M::SetQuickDebugScreenshot(true);
    EXPECT_TRUE(Logged("[RuRidevadiz] SetQuickDebugInterval: 请先 EnableQuickDebug"));
    EXPECT_TRUE(Logged("[RuRidevadiz] SetQuickDebugScreenshot: 请先 EnableQuickDebug"));
    EXPECT_FLOAT_EQ(M::ReportInterval(), 30.0f);

    // Sets a regular period of 0, which Enable saves and Disable must later turn into a usable
    // one.
    M::SetReportInterval(0.0f);
    M::Init(5, DevCollect());
    M::EnableQuickDebug(DevBase(), 8, 7.0f, false);
    // If this second call saved the period again, it would store the 7 s of quick debug as the
    // regular one, and Disable would bring back 7 instead of 30.
    M::EnableQuickDebug(DevBase() + "/", 8, 4.0f, false);  // again: the saved period stays 0
    // The floor of 3 s holds for the setter just as it does for Enable.
    M::SetQuickDebugInterval(1.0f);
    EXPECT_FLOAT_EQ(M::ReportInterval(), 3.0f);
    EXPECT_TRUE(Logged("[RuRidevadiz] 快速调试采集间隔 3s"));
    M::SetQuickDebugScreenshot(true);
    EXPECT_TRUE(Zt::QuickDebug().captureFrame);
    EXPECT_TRUE(Logged("[RuRidevadiz] 快速调试截屏 开"));
    // Blanks around both arguments are cut before they are stored, as the log line shows.
    M::SetQuickDebugStack("  setactive ", " Panel ");
    EXPECT_TRUE(Logged("[RuRidevadiz] 快速调试调用栈 op=setactive name=Panel"));
    // An empty name switches the call stack off.
    M::SetQuickDebugStack("setactive", "");
    EXPECT_TRUE(Logged("[RuRidevadiz] 快速调试调用栈已关闭"));
    M::DisableQuickDebug();
    EXPECT_FLOAT_EQ(M::ReportInterval(), 30.0f) << "a saved period of 0 gives 30 s";
    // Disable also clears the screenshot choice, so it does not carry over into a later session.
    EXPECT_FALSE(Zt::QuickDebug().captureFrame);
}

// Needs no fixture, as the rules are plain collector state and nothing is sent. That state is
// shared by the whole process, so it is reset before and after.
TEST(QuickDebugPathDepth, RulesAreClampedReplacedAndAtMostEight) {
    M::ResetForTests();
    // An empty operation stands for setactive. The later call for setactive replaces this rule in
    // place, which is why two rules remain and index 0 holds depth 6.
    M::SetQuickDebugPathDepth("", 40);
    M::SetQuickDebugPathDepth("setparent", -3);
    M::SetQuickDebugPathDepth("setactive", 6);
    // A reference to the live state, so the checks further down see the later calls without
    // fetching it again.
    const Zt::QuickDebugState& q = Zt::QuickDebug();
    ASSERT_EQ(q.pathDepthRuleCount, 2);
    EXPECT_EQ(q.pathDepthRules[0].Op, "setactive");
    EXPECT_EQ(q.pathDepthRules[0].Depth, 6);
    EXPECT_EQ(q.pathDepthRules[1].Op, "setparent");
    // The depth of -3 was raised to 0.
    EXPECT_EQ(q.pathDepthRules[1].Depth, 0);
    M::SetQuickDebugPathDepth("SetActive", 1);  // ordinal, case-sensitive: a new rule
    // Three rules exist by now, so op0 to op4 fill indexes 3 to 7 and op5 to op8 find no room. The
    // last index therefore holds op4; a full table drops new rules and does not push out old ones.
    for (int i = 0; i < 9; ++i) M::SetQuickDebugPathDepth("op" + std::to_string(i), i);
    EXPECT_EQ(q.pathDepthRuleCount, 8);
    EXPECT_EQ(q.pathDepthRules[7].Op, "op4");
    M::ResetForTests();
}

TEST_F(QuickDebugTest, ScriptsPickTheFormByArgumentCount) {
    lua::State lua;
    BindRuRidevadizMgr(lua);
    M::Init(5, DevCollect());
    const std::string base = DevBase();
    // With the address alone the app id stays as it is and the period is 5 s. Both checks below
    // read 5, but the first comes from Init and the second from the call's default.
    lua.DoString("Zt.RuRidevadizMgr.EnableQuickDebug('" + base + "')", "qd");
    EXPECT_EQ(M::AppId(), 5) << "the current app id";
    EXPECT_FLOAT_EQ(M::ReportInterval(), 5.0f);
    // A lone second number is the period, not the project id: 8 changes the interval and the app
    // id stays 5.
    lua.DoString("Zt.RuRidevadizMgr.EnableQuickDebug('" + base + "', 8)", "qd");
    EXPECT_EQ(M::AppId(), 5);
    EXPECT_FLOAT_EQ(M::ReportInterval(), 8.0f);
    // From three arguments on, the second is the project id and the third the period; the
    // screenshot stays off unless a fourth argument turns it on.
    lua.DoString("Zt.RuRidevadizMgr.EnableQuickDebug('" + base + "', 77, 9)", "qd");
    EXPECT_EQ(M::AppId(), 77);
    EXPECT_FLOAT_EQ(M::ReportInterval(), 9.0f);
    EXPECT_FALSE(Zt::QuickDebug().captureFrame);
    lua.DoString("Zt.RuRidevadizMgr.EnableQuickDebug('" + base + "', 78, 4, true)", "qd");
    EXPECT_EQ(M::AppId(), 78);
    EXPECT_FLOAT_EQ(M::ReportInterval(), 4.0f);
    EXPECT_TRUE(Zt::QuickDebug().captureFrame);
    lua.DoString(R"(
        local C = Zt.RuRidevadizMgr
        assert(C.IsQuickDebugEnabled == true)
        assert(C.ZtExtremeOverviewEnabled == true)
        C.SetQuickDebugStack(nil, "x")
        C.SetQuickDebugPathDepth(nil, 3)
        C.DisableQuickDebug()
        assert(C.IsQuickDebugEnabled == false)
    )", "qd");
    // Four enables came before the one disable, and the period is still the regular 30 s saved at
    // the first.
    EXPECT_FLOAT_EQ(M::ReportInterval(), 30.0f);
    // The nil operation in the script was taken as setactive, like an empty one.
    EXPECT_EQ(Zt::QuickDebug().pathDepthRules[0].Op, "setactive");
}

}  // namespace
