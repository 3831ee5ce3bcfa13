// The start-up failure dialog: its report and texts, the day file's upload through the
// telemetry uploader and the error report, both to local endpoints, the contact link and the quit.

#include "views_test_support.h"

#include <ctime>
#include <filesystem>
#include <fmt/format.h>
#include <fstream>
#include <stdexcept>

#include "engine/SystemInfo.h"
#include "engine/WebRequest.h"
#include "net/YarrowhallHttpClient.h"
#include "src/telemetry/support/ZtServer.h"
#include "uikit/Controls.h"
#include "uikit/Widgets.h"

namespace viewstest {
namespace {

using uikit::UIDriver;

// The dialog body is this lead, a line break and the report. The colour markup is part of the
// compared string, because the label's text() returns it unrendered.
constexpr const char* kLead =
    "Please [c][ff6c00]contact support[-][/c] and send the following error code. The support team will resolve the "
    "issue as soon as possible.";

// Fixture whose uploader and reporter send to an in-process server, so a test can script the
// answers and read what arrived. SetUp fixes the account, device id and model that Expected()
// later writes into the report.
class FailureTest : public ViewsTest {
protected:
    void SetUp() override {
        ViewsTest::SetUp();
        StartServices();
        Identity("p1", "dev-1");
    }

    // The uploader and the reporter of the running engine, sending to the local endpoints.
    void StartServices() {
        Zt::ZtFileUpload::Init(2011, server_.Url("/upload"));
        Zt::ZtReporter::Init(2011, server_.Url("/report"));
    }
    // StartServices has to follow every engine start, or the new engine would not send to the
    // local endpoints. The server is not restarted, so its request counts run on across restarts
    // within one test.
    void Restart(engine::RuntimePlatform platform, const std::string& productName = "Radav") {
        StartEngine(platform, productName);
        StartServices();
    }
    // A reporter whose reports never arrive.
    static void ReporterNeverSucceeds() {
        // The reset comes first because SetUp or Restart has already initialised the reporter with
        // the working endpoint. Port 1 on the loopback address is not expected to have a listener,
        // so sends fail.
        Zt::ZtReporter::ResetForTests();
        Zt::ZtReporter::Init(2011, "http://127.0.0.1:1/report");
    }
    // Logs an error of its own and steps until the reporter has had it accepted.
    bool ReportOnce(const std::string& text) {
        // The error goes through the engine's log to the reporter, which sets its success flag
        // once the server accepts it. The result is false if StepUntil gives up first.
        engine::Debug::LogError(text);
        return StepUntil([] { return Zt::ZtReporter::IsLastErrorReportSuccess(); });
    }

    // An empty account writes nothing, so the caller must start from an engine that has no account
    // stored. The model is replaced in a copy of the current system info, which leaves the other
    // fields as they were.
    void Identity(const std::string& account, const std::string& deviceId) {
        if (!account.empty()) PersistentDataMgr::SetString(PersistentDataMgr::accountKey(), account);
        engine::Application::SetDeviceUniqueIdentifier(deviceId);
        auto info = engine::SystemInfo::info();
        info.deviceModel = "Pixel Test";
        engine::SystemInfo::SetInfo(info);
    }

    // A day-file folder of the test's own, with today's file holding `content` (none: no file).
    std::string DayFile(const std::optional<std::string>& content) {
        // Any file from an earlier call is removed first, so no content really means no file,
        // while an empty string still creates a file of zero bytes. The temporary stream closes at
        // the end of its statement, so the text is on disk before the path is returned.
        const std::string folder = engine::Application::temporaryCachePath() + "/views_logs/";
        std::filesystem::create_directories(folder);
        GameLogUtil::SetRootPath(folder);
        const std::string file = folder + GameLogUtil::TodayFileName();
        std::filesystem::remove(file);
        if (content) std::ofstream(file) << *content;
        return file;
    }

    // Rebuilds the report text from the engine clock in local time, to the second, so call it
    // without stepping between it and Show. The tm fields need their offsets: tm_mon 2, tm_mday 9
    // and tm_year 124 print as 03/09/2024.
    static std::string Expected(const std::string& code, const std::string& account, const std::string& device) {
        const std::time_t t = std::chrono::system_clock::to_time_t(engine::Time::Now());
        std::tm tm{};
        localtime_r(&t, &tm);
        return fmt::format(
            "PlayerId: {0} \n DeviceId: {1}\nAppId: {2}  Ver: {3} Model: {4}\nRun:{5:02}/{6:02}/{7:04}\n"
            "{8:02}:{9:02}:{10:02} Failed initialization!\nCode: {11}",
            account, device, RadavConst::ZtReporterID(), engine::Application::version(), "Pixel Test", tm.tm_mon + 1,
            tm.tm_mday, tm.tm_year + 1900, tm.tm_hour, tm.tm_min, tm.tm_sec, code);
    }

    // A wrong count is recorded as a failure without stopping the test, as a fatal assertion
    // cannot be used in a function that returns a value. Callers therefore check the result for
    // null before using it.
    engine::GameObject* OnlyDialog() {
        auto dialogs = Dialogs();
        EXPECT_EQ(dialogs.size(), 1u);
        return dialogs.empty() ? nullptr : dialogs.front();
    }
    static std::string Body(engine::GameObject* dialog) {
        return dialog->FindChild("ScrollView/TipsLabel")->GetComponent<uikit::UILabel>()->text();
    }

    // Lives for the whole test, across engine restarts. Arrived() counts requests as they come in,
    // while Count() counts those already answered, which differ as long as an answer is held back.
    zttest::ZtServer server_;
};

TEST_F(FailureTest, TheDialogShowsTheLeadAndTheReportWithOneContactButtonAndTheCloseButton) {
    // Taken before Show with no frame between them, so both read the same engine time.
    const std::string report = Expected("Failed initialization! Code:1", "p1", "dev-1");
    InitErrorTipsHelper::Show("AError", "Failed initialization! Code:1", "the cause");
    EXPECT_EQ(CountOf("InitErrorTipsHelper.Show:AError,Failed initialization! Code:1,the cause"), 1);
    EXPECT_TRUE(Logged("Error: [InitErrorReport][AError] the cause"));
    // Show queues the tip, and the dialog is looked up after a frame has run.
    Step();

    engine::GameObject* dialog = OnlyDialog();
    ASSERT_NE(dialog, nullptr);
    EXPECT_EQ(Body(dialog), std::string(kLead) + "\n" + report);
    EXPECT_EQ(dialog->FindChild("Confirm/Label")->GetComponent<uikit::UILabel>()->text(), "Contact");
    EXPECT_FALSE(dialog->FindChild("Cancel")->activeSelf());
    EXPECT_TRUE(dialog->FindChild("CloseBtn")->activeSelf());
    ASSERT_EQ(TipsManager::Instance()->tipsList().size(), 1u);
    const auto& tip = TipsManager::Instance()->tipsList().front();
    EXPECT_EQ(tip->id, "AError");
    EXPECT_TRUE(tip->waitCancelEventFinish);
    EXPECT_FALSE(tip->showCancelBtn);
}

// With an empty third argument, the second one, the code, becomes the logged message.
TEST_F(FailureTest, AnEmptyLogTextLogsTheCodeAndTheFormatPutsTheIdInBrackets) {
    EXPECT_EQ(InitErrorTipsHelper::FormatErrorLog("InitFaild", "msg"), "[InitErrorReport][InitFaild] msg");
    InitErrorTipsHelper::Show("VFileNotFound", "Version file not found", "");
    EXPECT_TRUE(Logged("Error: [InitErrorReport][VFileNotFound] Version file not found"));
}

// Its empty what() forces the fallback to the type name. The qualified name appears in an expected
// log line below, so renaming the struct or moving it to another namespace changes that text.
struct EmptyMessage : std::exception {
    const char* what() const noexcept override { return ""; }
};

TEST_F(FailureTest, TheErrorCodeOfAnExceptionIsItsMessageOrItsTypesShortName) {
    struct Case {
        const char* name;
        std::exception_ptr error;
        std::string code;
        std::string logged;
    };
    // The code is the message if there is one, otherwise the type name without its namespaces, and
    // a null pointer gives "Unknown error". The log line carries more: the full type name, then a
    // colon and the message for exception classes, but just the type for a thrown int.
    const Case cases[] = {
        {"no exception", nullptr, "Unknown error", "Error: [InitErrorReport][InitFaild] Unknown error"},
        {"a message", std::make_exception_ptr(std::runtime_error("LuaModule init failed")), "LuaModule init failed",
         "Error: [InitErrorReport][InitFaild] std::runtime_error: LuaModule init failed"},
        {"an empty message", std::make_exception_ptr(EmptyMessage{}), "EmptyMessage",
         "Error: [InitErrorReport][InitFaild] viewstest::(anonymous namespace)::EmptyMessage: "},
        {"not an exception class", std::make_exception_ptr(42), "int", "Error: [InitErrorReport][InitFaild] int"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The trace is compared as a whole, so calls from the previous case must go. The tips are
        // left to pile up, which is why the newest is read from the back and four are expected at
        // the end.
        Trace::Clear();
        log.clear();
        InitErrorTipsHelper::ShowFromException("InitFaild", c.error);
        EXPECT_EQ(Trace::Calls(), Lines{"InitErrorTipsHelper.ShowFromException:InitFaild," + c.code});
        EXPECT_TRUE(Logged(c.logged)) << (log.empty() ? "" : log.front());
        const auto& queued = TipsManager::Instance()->tipsList().back();
        EXPECT_NE(queued->content.find("\nCode: " + c.code), std::string::npos) << queued->content;
    }
    EXPECT_EQ(TipsManager::Instance()->tipsList().size(), 4u) << "each failure queues its dialog";
}

TEST_F(FailureTest, TodaysDayFileGoesToTheUploaderUnderTheAccountAndTheDay) {
    struct Case {
        const char* product;
        std::string account;
        std::string device;
        std::string segment;
    };
    // The folder under the product is the account, or the device id when the account is empty.
    // Spaces and slashes become underscores, so "../a/b" turns into ".._a_b". Its dots survive,
    // but a segment that is just ".." becomes "_", so it cannot name the parent folder.
    const Case cases[] = {
        {"Radav", "p1", "dev-1", "p1"},
        {"My Card Game", "", "dev 2", "dev_2"},
        {"Radav", "../a/b", "dev-1", ".._a_b"},
        {"Radav", "..", "dev-1", "_"},
    };
    for (const auto& c : cases) {
        // The parentheses make the inner sum a std::string first. Without them two character
        // pointers would be added, which does not compile.
        SCOPED_TRACE(c.product + (" " + c.segment));
        Restart(engine::RuntimePlatform::Android, c.product);  // the error itself reaches the day file
        Identity(c.account, c.device);
        // The server keeps the uploads of earlier cases, so each case expects exactly one more
        // than before: the fourth starts at 3 and ends at 4.
        const std::size_t before = server_.Arrived("/upload");
        InitErrorTipsHelper::Show("InitFaild", "E", "the cause");
        const std::string file = GameLogUtil::RootPath() + GameLogUtil::TodayFileName();
        ASSERT_TRUE(std::filesystem::file_size(file) > 0);
        // Read right after Show with no step between, because the uploaded file's name contains
        // the engine time in whole seconds.
        const auto seconds =
            std::chrono::duration_cast<std::chrono::seconds>(engine::Time::Now().time_since_epoch()).count();
        std::string product = c.product;
        // The expected path needs the same replacement as the real one: "My Card Game" is uploaded
        // under "My_Card_Game".
        for (char& ch : product) ch = ch == ' ' ? '_' : ch;
        EXPECT_FALSE(InitErrorTipsHelper::localLogUploadFinished()) << "the transfer runs on its own, later";

        ASSERT_TRUE(StepUntil([] { return InitErrorTipsHelper::localLogUploadFinished(); }));
        const auto uploads = server_.Requests("/upload");
        ASSERT_EQ(uploads.size(), before + 1);
        const zttest::Request& upload = uploads.back();
        EXPECT_EQ(upload.Field("appId"), "2011");
        EXPECT_EQ(upload.Field("path"), product + "/" + c.segment);
        ASSERT_NE(upload.Find("file"), nullptr);
        EXPECT_EQ(upload.Find("file")->fileName,
                  "InitErrorReport_" + GameLogUtil::TodayFileName() + "_" + std::to_string(seconds) + ".txt");
        EXPECT_NE(upload.Find("file")->content.find("[InitErrorReport][InitFaild] the cause"), std::string::npos)
            << "the day file with the failure in it";
    }
}

// With nothing to send, the upload counts as finished as soon as Show returns, so a quit need not
// wait for it. The last part repeats the call with a filled file, to show that the same setup does
// upload when there is content.
TEST_F(FailureTest, NoDayFileOrAnEmptyOneIsNotUploaded) {
    for (const std::optional<std::string>& content : {std::optional<std::string>(), std::optional<std::string>("")}) {
        SCOPED_TRACE(content ? "empty file" : "no file");
        DayFile(content);
        InitErrorTipsHelper::Show("InitFaild", "E", "log");  // the editor keeps errors out of the day file
        EXPECT_TRUE(InitErrorTipsHelper::localLogUploadFinished());
        // The condition is never true, so stepping runs to its limit and gives an upload started
        // by mistake the chance to arrive.
        StepUntil([] { return false; }, 10);
        EXPECT_EQ(server_.Arrived("/upload"), 0u);
    }
    const std::string file = DayFile(std::string("12:00:00@@earlier\n"));
    InitErrorTipsHelper::Show("InitFaild", "E", "log");
    ASSERT_TRUE(StepUntil([] { return InitErrorTipsHelper::localLogUploadFinished(); }));
    const auto uploads = server_.Requests("/upload");
    ASSERT_EQ(uploads.size(), 1u);
    ASSERT_NE(uploads[0].Find("file"), nullptr);
    EXPECT_EQ(uploads[0].Find("file")->content, "12:00:00@@earlier\n") << "the bytes of " << file;
}

TEST_F(FailureTest, OnlyTheLatestFailuresUploadEndsTheWait) {
    DayFile(std::string("12:00:00@@x\n"));
    // The first failure's upload fails three times, quickly; the second's waits 3 s for its answer.
    server_.Script("/upload", {500, 200, 500, 500});
    // Request 1 is the first failure's opening try, held 300 ms so that the second failure's
    // request arrives before any retry and takes the scripted 200 as request 2. Requests 3 and 4
    // are then the first failure's retries, both answered 500.
    server_.DelayEach("/upload", {std::chrono::milliseconds(300), std::chrono::milliseconds(3000)});
    InitErrorTipsHelper::Show("InitFaild", "first", "log");
    ASSERT_TRUE(StepUntil([&] { return server_.Arrived("/upload") == 1; }));
    InitErrorTipsHelper::Show("InitFaild", "second", "log");
    ASSERT_TRUE(StepUntil([&] { return server_.Arrived("/upload") == 2; }));
    ASSERT_TRUE(StepUntil([&] { return LoggedContaining("ZtFileUpload: Upload failed"); }));
    // Four requests have arrived but three are answered: 1, 3 and 4. Request 2 is still held for
    // its 3 s.
    EXPECT_EQ(server_.Count("/upload"), 3u) << "the first upload's three tries are answered";
    EXPECT_FALSE(InitErrorTipsHelper::localLogUploadFinished())
        << "the first failure's upload ending does not count for the second";
    // One StepUntil may give up before the held answer comes, so the wait is repeated up to five
    // times.
    for (int i = 0; i < 5 && !InitErrorTipsHelper::localLogUploadFinished(); ++i) {
        StepUntil([] { return InitErrorTipsHelper::localLogUploadFinished(); });
    }
    EXPECT_TRUE(InitErrorTipsHelper::localLogUploadFinished());
    EXPECT_EQ(server_.Count("/upload"), 4u);
    EXPECT_EQ(TipsManager::Instance()->tipsList().size(), 2u) << "the second dialog waits behind the first";
}

TEST_F(FailureTest, CloseQuitsOnceTheReportAndTheUploadAreDoneOrAfterThreeSeconds) {
    struct Case {
        const char* name;
        bool reportSucceeds;
        bool dayFile;
        int framesToQuit;  // frames after the press (0: at once; -1: once the upload has ended)
    };
    // The quit needs both the report accepted and the upload ended, with 3 s as the upper bound.
    // At 0.05 s a frame that bound is 60 frames, which the cases with a failing reporter must
    // reach even when their upload is done.
    const Case cases[] = {
        {"report done, nothing to upload", true, false, 0},
        {"report done, the upload still out", true, true, -1},
        {"the report never succeeds", false, false, 60},
        {"the report never succeeds, upload done", false, true, 60},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Restart(engine::RuntimePlatform::Editor);
        if (c.reportSucceeds) {
            // An earlier accepted report raises the success flag, so the check after Show proves
            // that the new failure lowers it again instead of finding it low from the start.
            ASSERT_TRUE(ReportOnce(std::string("an earlier error of ") + c.name));
        } else {
            // Must come after Restart, which points the reporter back at the working endpoint.
            ReporterNeverSucceeds();
        }
        DayFile(c.dayFile ? std::optional<std::string>("x") : std::nullopt);
        if (c.reportSucceeds && c.dayFile) server_.DelayEach("/upload", {std::chrono::milliseconds(1500)});
        InitErrorTipsHelper::Show("AError", "E", "log");
        EXPECT_FALSE(Zt::ZtReporter::IsLastErrorReportSuccess()) << "every report clears the reporter's flag";
        if (c.reportSucceeds) {
            // The failure's own report has to be in before the press. Otherwise the quit would be
            // waiting for the report and not just for the upload.
            ASSERT_TRUE(StepUntil([] { return Zt::ZtReporter::IsLastErrorReportSuccess(); }));
        }
        Step();
        engine::GameObject* dialog = OnlyDialog();
        ASSERT_NE(dialog, nullptr);
        if (c.framesToQuit == -1) {
            EXPECT_FALSE(InitErrorTipsHelper::localLogUploadFinished()) << "the press lands while the upload is out";
        }
        UIDriver::Click(*dialog, "CloseBtn");
        int frames = 0;
        // A quit made inside the click leaves the count at 0. The cap of 100 frames turns a quit
        // that never comes into a failed check instead of an endless loop.
        while (!engine::Application::quitRequested() && frames < 100) {
            Step();
            // Real time for the held upload: 60 frames are 3 s of the clock and about 2.4 s here.
            if (c.framesToQuit == -1) std::this_thread::sleep_for(std::chrono::milliseconds(40));
            // For the held upload, 1500 ms of real time at 40 ms or more a frame is at most about
            // 38 frames, clearly below the 59 that would point to the time limit.
            ++frames;
        }
        EXPECT_TRUE(engine::Application::quitRequested());
        if (c.framesToQuit == 60) {
            EXPECT_GE(frames, 59);  // 3 s of 0.05 s frames
            EXPECT_LE(frames, 61);
        } else if (c.framesToQuit == -1) {
            EXPECT_TRUE(InitErrorTipsHelper::localLogUploadFinished()) << "the quit waits for the upload";
            EXPECT_LT(frames, 59) << "and not for the full 3 s";
        } else {
            EXPECT_EQ(frames, c.framesToQuit);
        }
        Step();
        EXPECT_TRUE(Dialogs().empty()) << "the tip is finished before the quit";
    }
}

TEST_F(FailureTest, TwoTapsOnCloseStartOneQuitRoutine) {
    // With no report accepted the quit has to wait, so the second tap lands while the first
    // routine is still running.
    ReporterNeverSucceeds();
    InitErrorTipsHelper::Show("AError", "E", "log");
    Step();
    engine::GameObject* dialog = OnlyDialog();
    ASSERT_NE(dialog, nullptr);
    UIDriver::Click(*dialog, "CloseBtn");
    UIDriver::Click(*dialog, "CloseBtn");
    EXPECT_EQ(InitErrorTipsHelper::quitWaitsStarted(), 1);
    // Ten frames are 0.5 s of the engine clock, well inside the 3 s wait, so neither a quit nor a
    // closed dialog is due yet.
    for (int i = 0; i < 10; ++i) Step();
    EXPECT_EQ(InitErrorTipsHelper::quitWaitsStarted(), 1) << "a single routine";
    EXPECT_FALSE(engine::Application::quitRequested());
    EXPECT_EQ(OnlyDialog(), dialog) << "the dialog stays while the quit waits";
}

TEST_F(FailureTest, ContactOpensTheSupportLinkWithTheReportAndTheDialogStillOffersClose) {
    InitErrorTipsHelper::SetErrorReportWhatsAppUrl("https://chat.example.test/send?phone=123");
    InitErrorTipsHelper::Show("InitFaild", "boom", "log");
    ASSERT_TRUE(StepUntil([] { return Zt::ZtReporter::IsLastErrorReportSuccess(); })) << "the failure's report arrives";
    EXPECT_TRUE(server_.Requests("/report").back().Field("msg").ends_with(")\n[InitErrorReport][InitFaild] log"));
    engine::GameObject* dialog = OnlyDialog();
    ASSERT_NE(dialog, nullptr);
    // The tip holds the report without the lead, and the link must carry just that. It is read
    // before the press, since the front tip may be another one afterwards.
    const std::string report = TipsManager::Instance()->tipsList().front()->content;

    UIDriver::Click(*dialog, "Confirm");
    ASSERT_FALSE(engine::Application::OpenedUrls().empty());
    EXPECT_EQ(engine::Application::OpenedUrls().back(),
              "https://chat.example.test/send?phone=123&text=" + Corlanix::Net::PercentEncode(report));
    EXPECT_FALSE(engine::Application::quitRequested()) << "the app stays where it failed";
    Step();

    // Looked up again because the press may have replaced the dialog object. What counts is that
    // one with the same body is on screen.
    dialog = OnlyDialog();
    ASSERT_NE(dialog, nullptr) << "a way to quit is still on screen";
    EXPECT_EQ(Body(dialog), std::string(kLead) + "\n" + report);
    UIDriver::Click(*dialog, "CloseBtn");
    // The quit is expected inside the click, with no frame stepped, which works because the
    // failure's report was waited for above.
    EXPECT_TRUE(engine::Application::quitRequested());
}

TEST_F(FailureTest, TheLinkSeparatorFollowsTheLinksQuery) {
    // A link without a query gets "?", one with a query gets "&", and one already ending in either
    // gets no separator. The space is encoded as %20, not as a plus sign.
    const std::pair<std::string, std::string> cases[] = {
        {"https://chat.example.test/5511", "https://chat.example.test/5511?text=a%20b"},
        {"https://chat.example.test/send?phone=1", "https://chat.example.test/send?phone=1&text=a%20b"},
        {"https://chat.example.test/send?", "https://chat.example.test/send?text=a%20b"},
        {"https://chat.example.test/send?phone=1&", "https://chat.example.test/send?phone=1&text=a%20b"},
    };
    for (const auto& [link, opened] : cases) {
        InitErrorTipsHelper::SetErrorReportWhatsAppUrl(link);
        InitErrorTipsHelper::OpenWhatsAppWithErrorReport("a b");
        EXPECT_EQ(engine::Application::OpenedUrls().back(), opened);
    }
}

}  // namespace
}  // namespace viewstest
