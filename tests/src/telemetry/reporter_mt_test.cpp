// The error reporter against the local report endpoint: what the log hook takes, the form in
// order, de-duplication, the filtered texts, the tries and the failure pause on a manual clock,
// and the report of an exception that ends a child process.

#include "core/LocalHotfix.h"
#include "support/ZtFixture.h"

#include <signal.h>
#include <sys/wait.h>

#include <cstdlib>
#include <stdexcept>

#include "core/PlatformLabel.h"
#include "engine/GameObject.h"
#include "engine/Scene.h"
#include "engine/SystemInfo.h"
#include "engine/WebRequest.h"
#include "support/Spawn.h"

namespace zttest {
namespace {

using Zt::ZtReporter;

// The parent test passes the report address to its child process through this variable. When it is
// unset, as in an ordinary run of the whole suite, the child test skips itself.
constexpr const char* kChildUrlVariable = "ZT_REPORT_CHILD_URL";

// Init is left to each test instead of SetUp, so a test can act on the reporter before it starts.
// Counts and messages are read from the local endpoint, not from the reporter.
class ReporterTest : public ZtTest {
protected:
    // The base set-up runs first. The device id and model are then fixed before any test calls
    // Init, because the tests compare exactly these values with what the reporter holds and sends.
    void SetUp() override {
        ZtTest::SetUp();
        engine::Application::SetDeviceUniqueIdentifier("device-7");
        auto info = engine::SystemInfo::info();
        info.deviceModel = "Pixel Test";
        engine::SystemInfo::SetInfo(info);
        // These settings are static and outlive a test, so the old values are kept for TearDown.
        // It puts them back by index, so the order here and there must stay the same.
        saved_ = {LocalHotfix::NewUpdateURLProtocol, LocalHotfix::NewUpdateURLHost, LocalHotfix::NewUpdateURLPath,
                  LocalHotfix::AppName};
        LocalHotfix::NewUpdateURLProtocol = "https";
        LocalHotfix::NewUpdateURLHost = "h";
        LocalHotfix::NewUpdateURLPath = "p";
        LocalHotfix::AppName = "APP";
        static_cast<void>(RadavConst::GetClientVersionLabel());  // its settings errors come before the reporter
    }
    void TearDown() override {
        LocalHotfix::NewUpdateURLProtocol = saved_[0];
        LocalHotfix::NewUpdateURLHost = saved_[1];
        LocalHotfix::NewUpdateURLPath = saved_[2];
        LocalHotfix::AppName = saved_[3];
        ZtTest::TearDown();
    }
    void Init() { ZtReporter::Init(2011, server_.Url("/report")); }
    // Frames until the endpoint has n reports and the routines have seen the answers.
    void Deliver(std::size_t n) {
        // The endpoint counts a request before the client has read its answer, hence the second
        // condition, and the extra frames after it let waiting routines go on. The count is
        // cumulative over the test, and more than n also passes, so tests that care check the
        // exact number themselves. A timeout leaves only this helper; the test continues.
        ASSERT_TRUE(RunUntil([&] { return server_.Count("/report") >= n && engine::WebRequest::PendingCount() == 0; }));
        RunFor(0.3f);
    }
    // Builds the expected text with the reporter's own ProjectAndApp, so an error in that function
    // would not show in tests using Msg. It is checked against literal results in a test of its
    // own.
    static std::string Msg(const std::string& text) {
        return "(" + ZtReporter::ProjectAndApp(LocalHotfix::NewUpdateUrl()) + ")\n" + text;
    }
    std::vector<std::string> Msgs() {
        std::vector<std::string> out;
        for (const auto& r : server_.Requests("/report")) out.push_back(r.Field("msg"));
        return out;
    }

    std::vector<std::string> saved_;
};

TEST_F(ReporterTest, InitKeepsTheFieldsOnAKeptObjectOnce) {
    // A uid set this early is discarded, not held back: Uid is still empty after Init.
    ZtReporter::SetUid("before");  // nothing before Init
    Init();
    EXPECT_TRUE(Logged(engine::LogType::Log, "ZtReporter init"));
    ASSERT_NE(ZtReporter::component(), nullptr);
    EXPECT_EQ(ZtReporter::component()->gameObject()->name(), "ZtReport");
    EXPECT_EQ(ZtReporter::Info().OperatingSystem, PlatformLabel());
    EXPECT_EQ(ZtReporter::Info().Version, engine::Application::version());
    EXPECT_EQ(ZtReporter::Info().DeviceModel, "Pixel Test");
    EXPECT_EQ(ZtReporter::Info().Device, "device-7");
    EXPECT_EQ(ZtReporter::Info().Uid, "");
    // A second Init changes nothing: the id stays 2011, not 5, and the address stays the first
    // one.
    ZtReporter::Init(5, "http://elsewhere/report");
    EXPECT_EQ(ZtReporter::AppId(), 2011);
    EXPECT_EQ(ZtReporter::ReportPath(), server_.Url("/report"));
    engine::SceneManager::LoadScene("Other");
    Frame();
    EXPECT_NE(ZtReporter::component(), nullptr) << "kept across scene loads";
}

TEST_F(ReporterTest, AnErrorGoesOutAsTheOrderedFormWithTheProjectAndApp) {
    Init();
    ZtReporter::SetUid("u-42");
    // The text holds a space, an ampersand, a percent sign and quotes, which would split or
    // corrupt the form if they were sent unescaped.
    engine::Debug::Write(engine::LogType::Error, "Lua error: x is nil & 100% \"bad\"", "stack here");
    // No frame has run since the error was written, so no answer can have been seen yet.
    EXPECT_FALSE(ZtReporter::IsLastErrorReportSuccess());
    Deliver(1);
    const auto requests = server_.Requests("/report");
    ASSERT_EQ(requests.size(), 1u);
    const Request& r = requests[0];
    // Comparing whole vectors fixes the order of the nine fields as well as their names. extMsg
    // must be present even though it is empty.
    EXPECT_EQ(r.Names(), (std::vector<std::string>{"appId", "sys", "ver", "resVersion", "model", "uid", "device", "msg",
                                                   "extMsg"}));
    EXPECT_EQ(r.Field("appId"), "2011");
    EXPECT_EQ(r.Field("sys"), PlatformLabel());
    EXPECT_EQ(r.Field("ver"), engine::Application::version());
    EXPECT_EQ(r.Field("resVersion"), RadavConst::GetClientVersionLabel());
    // rfind from position 0 is a prefix test; the rest of the label after the last underscore is
    // left open.
    EXPECT_EQ(r.Field("resVersion").rfind("V1.2.3_main_7_", 0), 0u);
    EXPECT_EQ(r.Field("model"), "Pixel Test");
    EXPECT_EQ(r.Field("uid"), "u-42");
    EXPECT_EQ(r.Field("device"), "device-7");
    EXPECT_EQ(r.Field("msg"), Msg("Lua error: x is nil & 100% \"bad\"")) << "an error is sent without its stack";
    EXPECT_EQ(r.Field("extMsg"), "");
    EXPECT_EQ(r.Header("User-Agent"), "ztreport");
    EXPECT_EQ(r.Header("Content-Type"), "application/x-www-form-urlencoded");
    EXPECT_TRUE(ZtReporter::IsLastErrorReportSuccess());
    ZtReporter::ResetLastErrorReportState();
    EXPECT_FALSE(ZtReporter::IsLastErrorReportSuccess());
}

TEST_F(ReporterTest, TheProjectAndAppAreTheFourthLastAndSecondLastParts) {
    // Split at each slash, the address ends in PROJ, Bundles, APP and an empty part after the
    // final slash. Counted from the end, APP is second and PROJ fourth.
    EXPECT_EQ(ZtReporter::ProjectAndApp("https://h/p/PROJ/Bundles/APP/"), "PROJ/APP");
    EXPECT_EQ(ZtReporter::ProjectAndApp("http://cdn.example/a/b/Proj X/Bundles/App1/"), "Proj X/App1");
    // Only two parts here, "x" and an empty one: the second last is "x", and the missing fourth
    // last counts as empty, giving "/x". The empty address below lacks both and leaves just the
    // slash.
    EXPECT_EQ(ZtReporter::ProjectAndApp("x/"), "/x");
    EXPECT_EQ(ZtReporter::ProjectAndApp(""), "/");
    EXPECT_EQ(Msg("t").rfind("(" + LocalHotfix::ProjectName() + "/APP)\n", 0), 0u);
}

TEST_F(ReporterTest, ErrorsAssertionsAndExceptionsAreReportedWarningsAndMessagesAreNot) {
    Init();
    engine::Debug::Write(engine::LogType::Warning, "a warning", "w stack");
    engine::Debug::Write(engine::LogType::Log, "a message", "l stack");
    engine::Debug::Write(engine::LogType::Assert, "assertion failed", "at A.cs:1");
    engine::Debug::Write(engine::LogType::Exception, "NullReferenceException", "at B.cs:2");
    engine::Debug::Write(engine::LogType::Error, "plain error", "at C.cs:3");
    Deliver(3);
    auto msgs = Msgs();
    // The three reports are under way together and may arrive in any order, so both sides are
    // sorted before they are compared.
    std::sort(msgs.begin(), msgs.end());
    std::vector<std::string> expected = {Msg("assertion failed\nat A.cs:1"), Msg("NullReferenceException\nat B.cs:2"),
                                         Msg("plain error")};
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(msgs, expected);
}

TEST_F(ReporterTest, EachTextIsReportedOnceAndMessagesOfOtherThreadsAreNotTaken) {
    Init();
    engine::Debug::LogError("the same");
    engine::Debug::LogError("the same");
    // Joined at once, so the worker has finished logging before the test waits for and counts
    // reports.
    std::thread([] { engine::Debug::LogError("from a worker"); }).join();
    Deliver(1);
    // The first report has been delivered by now, so this shows that a text stays remembered after
    // its success, not just while it is under way.
    engine::Debug::LogError("the same");
    engine::Debug::LogError("another");
    Deliver(2);
    EXPECT_EQ(Msgs(), (std::vector<std::string>{Msg("the same"), Msg("another")}));
    EXPECT_EQ(ZtReporter::TextHash("the same"), ZtReporter::TextHash(std::string("the same")));
    EXPECT_NE(ZtReporter::TextHash("the same"), ZtReporter::TextHash("another"));
}

TEST_F(ReporterTest, FilteredTextsAreWrittenToStandardOutputOnceAndNotSent) {
    Init();
    const std::string texts[] = {
        "Could not resolve all Firebase dependencies: x",
        "超过最大等待时长，判断为后台切换回来 10s",
        "tcp NetError State=3",
        "下载头像失败 url",
    };
    // Everything printed until the capture ends is compared as a whole, so any other output to
    // standard output in this stretch would fail the test. No frame runs in between: the filtered
    // line must be written during the LogError call itself.
    testing::internal::CaptureStdout();
    for (const auto& t : texts) {
        engine::Debug::LogError(t);
        engine::Debug::LogError(t);  // remembered: not even written again
    }
    const std::string out = testing::internal::GetCapturedStdout();
    std::string expected;
    for (const auto& t : texts) expected += std::string(ZtReporter::kFilteredPrefix) + t + "\n";
    EXPECT_EQ(out, expected);
    // An ordinary error afterwards gives Deliver something to wait for. A filtered text that had
    // been sent would show up beside it.
    engine::Debug::LogError("kept");
    Deliver(1);
    EXPECT_EQ(Msgs(), std::vector<std::string>{Msg("kept")});
}

TEST_F(ReporterTest, FailFailOkMakesThreeImmediateRequestsAndSetsTheFlag) {
    Init();
    // The scripted statuses are used up in order, one for each request.
    server_.Script("/report", {500, 500, 200});
    engine::Debug::LogError("flaky");
    Deliver(3);
    EXPECT_EQ(server_.Count("/report"), 3u);
    EXPECT_TRUE(ZtReporter::IsLastErrorReportSuccess());
    // Failures are counted by report, not by try: two failed tries followed by a success leave the
    // count at zero.
    EXPECT_EQ(ZtReporter::FailCount(), 0);
    for (const auto& r : server_.Requests("/report")) EXPECT_EQ(r.Field("msg"), Msg("flaky")) << "the same form";
    const auto first = server_.Requests("/report").front().at;
    const auto last = server_.Requests("/report").back().at;
    EXPECT_LT(last - first, std::chrono::seconds(5)) << "no pause between tries";
}

TEST_F(ReporterTest, ThreeFailedTriesDropTheReportAndCountOnce) {
    Init();
    server_.Script("/report", {500, 500, 500});
    engine::Debug::LogError("lost");
    Deliver(3);
    // Leaves time for a fourth request, so the count of three below means that the reporter has
    // given up.
    RunFor(1.0f);
    EXPECT_EQ(server_.Count("/report"), 3u);
    EXPECT_FALSE(ZtReporter::IsLastErrorReportSuccess());
    EXPECT_EQ(ZtReporter::FailCount(), 1);
    EXPECT_TRUE(ZtReporter::SendingEnabled());
}

TEST_F(ReporterTest, FiveFailedReportsPauseSendingAndADroppedErrorIsReportedLater) {
    Init();
    // Five reports of three tries each use up all fifteen failures; the sixteenth request gets the
    // endpoint's usual answer.
    server_.Script("/report", std::vector<int>(15, 500));
    for (int i = 0; i < 5; ++i) {
        // The number keeps the texts distinct, since a repeated one would be taken as already
        // reported. Waiting for 3, 6, 9, 12 and then 15 requests finishes each report before the
        // next begins.
        engine::Debug::LogError("failing " + std::to_string(i));
        Deliver(3 * (i + 1));
    }
    EXPECT_EQ(ZtReporter::FailCount(), 5);
    EXPECT_FALSE(ZtReporter::SendingEnabled());
    const int lastFail = ZtReporter::LastFailTime();
    // Logged while sending is off, and again with the same text after the pause. The second can
    // only go out if the first was not remembered.
    engine::Debug::LogError("while paused");
    RunFor(0.5f);
    EXPECT_EQ(server_.Count("/report"), 15u) << "dropped while sending is off";
    while (engine::Time::unscaledTime() < lastFail + 60.0) Frame(0.5f);
    engine::Debug::LogError("while paused");
    Deliver(16);
    EXPECT_EQ(Msgs().back(), Msg("while paused")) << "not remembered when dropped";
    EXPECT_TRUE(ZtReporter::SendingEnabled());
    EXPECT_EQ(ZtReporter::FailCount(), 0);
    EXPECT_TRUE(ZtReporter::IsLastErrorReportSuccess());
}

// A network that keeps the answers: at most kMaxReportsUnderWay reports wait at once (a
// connection each), not one per distinct error; an error dropped meanwhile is not remembered and
// goes out when it comes again.
TEST_F(ReporterTest, AtMostFourReportsAreUnderWayAndAnErrorDroppedMeanwhileIsReportedLater) {
    Init();
    // Answers are held back so that all ten errors are logged while the first reports are still
    // waiting.
    server_.Delay("/report", std::chrono::milliseconds(1500));
    for (int i = 0; i < 10; ++i) engine::Debug::LogError("distinct " + std::to_string(i));
    Deliver(ZtReporter::kMaxReportsUnderWay);
    EXPECT_EQ(server_.Count("/report"), static_cast<std::size_t>(ZtReporter::kMaxReportsUnderWay));
    server_.Delay("/report", std::chrono::milliseconds(0));
    // With four places, errors 0 to 3 were taken and 4 to 9 dropped. So 7 goes out now as the
    // fifth request, while 0 is a duplicate.
    engine::Debug::LogError("distinct 7");
    engine::Debug::LogError("distinct 0");  // taken before: remembered
    Deliver(ZtReporter::kMaxReportsUnderWay + 1);
    EXPECT_EQ(server_.Count("/report"), static_cast<std::size_t>(ZtReporter::kMaxReportsUnderWay + 1));
    EXPECT_EQ(Msgs().back(), Msg("distinct 7"));
    EXPECT_TRUE(ZtReporter::IsLastErrorReportSuccess());
}

TEST_F(ReporterTest, AnErrorLoggedWhileAReportIsTakenIsNotReported) {
    Init();
    // SetUp has already used up that first read, so the settings are reset to make it happen
    // again, this time while "first" is being reported.
    RadavConst::Reset();  // the version label's first read logs the missing settings as errors
    engine::Debug::LogError("first");
    Deliver(1);
    // Without this check the test could pass for nothing: had no settings error been logged, a
    // single report would prove nothing about nested errors.
    bool settingsErrors = false;
    for (const auto& l : Log()) settingsErrors |= l.type == engine::LogType::Error && l.message.rfind("RadavConst:", 0) == 0;
    EXPECT_TRUE(settingsErrors) << "the report's own work logged errors";
    EXPECT_EQ(Msgs(), std::vector<std::string>{Msg("first")});
}

// ---- unhandled exceptions: a child process ---------------------------------------------------

// Runs only as the child of the test below: starts the reporter and lets two worker threads fail
// with exceptions nobody catches.
TEST(ReporterChild, WorkerThreadsThrow) {
    const char* url = std::getenv(kChildUrlVariable);
    if (url == nullptr) GTEST_SKIP() << "runs only as the terminate test's child";
    engine::Debug::SetConsoleOutput(false);
    engine::Engine::Start();
    auto channel = std::make_shared<Halcyra::ChannelData>();
    // A version unlike the one in the parent's tests, so the parent can tell that the label in the
    // report is the child's.
    channel->Version = "9.9.9";
    AppData::SetChannelData(channel);
    static_cast<void>(RadavConst::GetClientVersionLabel());
    Zt::ZtReporter::Init(77, url);
    // Both threads may throw at nearly the same moment, which tests that only one of them gets its
    // report out.
    std::thread a([] { throw std::runtime_error("worker failed"); });
    std::thread b([] { throw std::logic_error("second worker failed"); });
    a.join();
    b.join();
    // An exit code of 0 would fail the parent's check for SIGABRT, so a child that survived its
    // exceptions is noticed.
    std::_Exit(0);  // not reached
}

TEST_F(ReporterTest, AWorkerThreadsUnhandledExceptionIsReportedOnceBeforeTheProcessEnds) {
    // Starts this same test binary again through the Linux link to the running executable, limited
    // to the one child test.
    const pid_t pid = test_support::Spawn({"/proc/self/exe", "--gtest_filter=ReporterChild.WorkerThreadsThrow"},
                                          {std::string(kChildUrlVariable) + "=" + server_.Url("/report")});
    ASSERT_GT(pid, 0);
    int status = 0;
    // Once the child is gone nothing more can be sent, so the requests are counted without
    // Deliver.
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGABRT) << "status " << status;
    const auto requests = server_.Requests("/report");
    ASSERT_EQ(requests.size(), 1u) << "posted once";
    const Request& r = requests[0];
    EXPECT_EQ(r.Field("appId"), "77");
    EXPECT_EQ(r.Field("resVersion").rfind("V9.9.9", 0), 0u);
    const std::string msg = r.Field("msg");
    // Either thread may come first, so both texts are accepted. Only the end is compared, because
    // the project and app before it come from the child's own settings, not from this fixture.
    EXPECT_TRUE(msg.ends_with(")\nstd::runtime_error: worker failed") || msg.ends_with(")\nstd::logic_error: second worker failed"))
        << msg;
    EXPECT_EQ(r.Header("User-Agent"), "ztreport");
}

TEST(ReporterText, TheCurrentExceptionIsItsDemangledTypeAndMessage) {
    struct Local : std::runtime_error {
        using std::runtime_error::runtime_error;
    };
    try {
        throw Local("boom");
    } catch (...) {
        // Must be called inside the handler, where there is a current exception. The expected name
        // contains the class that the test macro generates, so renaming this test or its suite
        // means changing the string too.
        EXPECT_EQ(ZtReporter::DescribeCurrentException(),
                  "zttest::(anonymous namespace)::ReporterText_TheCurrentExceptionIsItsDemangledTypeAndMessage_Test::"
                  "TestBody()::Local: boom");
    }
    try {
        throw 42;
    } catch (...) {
        // A thrown int is no std::exception and has no message, so the type name stands alone
        // without a colon.
        EXPECT_EQ(ZtReporter::DescribeCurrentException(), "int");
    }
}

}  // namespace
}  // namespace zttest
