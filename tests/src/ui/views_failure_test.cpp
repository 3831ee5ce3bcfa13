// The start-up failure dialog: its report and texts, the day file's upload through the
// telemetry uploader's recorded transfer, the contact link and the quit.

#include "views_test_support.h"

#include <ctime>
#include <filesystem>
#include <fmt/format.h>
#include <fstream>
#include <stdexcept>

#include "engine/SystemInfo.h"
#include "net/YarrowhallHttpClient.h"
#include "uikit/Controls.h"
#include "uikit/Widgets.h"

namespace viewstest {
namespace {

using uikit::UIDriver;

constexpr const char* kLead =
    "Please [c][ff6c00]contact support[-][/c] and send the following error code. The support team will resolve the "
    "issue as soon as possible.";

class FailureTest : public ViewsTest {
protected:
    void SetUp() override {
        ViewsTest::SetUp();
        Identity("p1", "dev-1");
    }

    void Identity(const std::string& account, const std::string& deviceId) {
        if (!account.empty()) PersistentDataMgr::SetString(PersistentDataMgr::accountKey(), account);
        engine::Application::SetDeviceUniqueIdentifier(deviceId);
        auto info = engine::SystemInfo::info();
        info.deviceModel = "Pixel Test";
        engine::SystemInfo::SetInfo(info);
    }

    // A day-file folder of the test's own, with today's file holding `content` (none: no file).
    std::string DayFile(const std::optional<std::string>& content) {
        const std::string folder = engine::Application::temporaryCachePath() + "/views_logs/";
        std::filesystem::create_directories(folder);
        GameLogUtil::SetRootPath(folder);
        const std::string file = folder + GameLogUtil::TodayFileName();
        std::filesystem::remove(file);
        if (content) std::ofstream(file) << *content;
        return file;
    }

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

    engine::GameObject* OnlyDialog() {
        auto dialogs = Dialogs();
        EXPECT_EQ(dialogs.size(), 1u);
        return dialogs.empty() ? nullptr : dialogs.front();
    }
    static std::string Body(engine::GameObject* dialog) {
        return dialog->FindChild("ScrollView/TipsLabel")->GetComponent<uikit::UILabel>()->text();
    }
};

TEST_F(FailureTest, TheDialogShowsTheLeadAndTheReportWithOneContactButtonAndTheCloseButton) {
    const std::string report = Expected("Failed initialization! Code:1", "p1", "dev-1");
    InitErrorTipsHelper::Show("AError", "Failed initialization! Code:1", "the cause");
    EXPECT_EQ(CountOf("InitErrorTipsHelper.Show:AError,Failed initialization! Code:1,the cause"), 1);
    EXPECT_TRUE(Logged("Error: [InitErrorReport][AError] the cause"));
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

TEST_F(FailureTest, AnEmptyLogTextLogsTheCodeAndTheFormatPutsTheIdInBrackets) {
    EXPECT_EQ(InitErrorTipsHelper::FormatErrorLog("InitFaild", "msg"), "[InitErrorReport][InitFaild] msg");
    InitErrorTipsHelper::Show("VFileNotFound", "Version file not found", "");
    EXPECT_TRUE(Logged("Error: [InitErrorReport][VFileNotFound] Version file not found"));
}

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
    const Case cases[] = {
        {"Radav", "p1", "dev-1", "p1"},
        {"My Card Game", "", "dev 2", "dev_2"},
        {"Radav", "../a/b", "dev-1", ".._a_b"},
        {"Radav", "..", "dev-1", "_"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.product + (" " + c.segment));
        StartEngine(engine::RuntimePlatform::Android, c.product);  // the error itself reaches the day file
        Identity(c.account, c.device);
        InitErrorTipsHelper::Show("InitFaild", "E", "the cause");
        const std::string file = GameLogUtil::RootPath() + GameLogUtil::TodayFileName();
        ASSERT_TRUE(std::filesystem::file_size(file) > 0);
        const auto seconds =
            std::chrono::duration_cast<std::chrono::seconds>(engine::Time::Now().time_since_epoch()).count();
        std::string product = c.product;
        for (char& ch : product) ch = ch == ' ' ? '_' : ch;
        EXPECT_TRUE(CallsStartingWith("ZtFileUpload.UploadFile").empty()) << "the transfer runs on its own, later";
        EXPECT_FALSE(InitErrorTipsHelper::localLogUploadFinished());

        Step();
        EXPECT_EQ(CallsStartingWith("ZtFileUpload.UploadFile"),
                  Lines{"ZtFileUpload.UploadFile:" + product + "/" + c.segment + "/InitErrorReport_" +
                        GameLogUtil::TodayFileName() + "_" + std::to_string(seconds) + ".txt," + file});
        EXPECT_TRUE(InitErrorTipsHelper::localLogUploadFinished());
    }
}

TEST_F(FailureTest, NoDayFileOrAnEmptyOneIsNotUploaded) {
    for (const std::optional<std::string>& content : {std::optional<std::string>(), std::optional<std::string>("")}) {
        SCOPED_TRACE(content ? "empty file" : "no file");
        DayFile(content);
        InitErrorTipsHelper::Show("InitFaild", "E", "log");  // the editor keeps errors out of the day file
        EXPECT_TRUE(InitErrorTipsHelper::localLogUploadFinished());
        Step();
        EXPECT_TRUE(CallsStartingWith("ZtFileUpload.UploadFile").empty());
    }
    const std::string file = DayFile(std::string("12:00:00@@earlier\n"));
    InitErrorTipsHelper::Show("InitFaild", "E", "log");
    Step();
    ASSERT_EQ(CallsStartingWith("ZtFileUpload.UploadFile").size(), 1u);
    EXPECT_NE(CallsStartingWith("ZtFileUpload.UploadFile")[0].find("," + file), std::string::npos);
}

TEST_F(FailureTest, OnlyTheLatestFailuresUploadEndsTheWait) {
    DayFile(std::string("12:00:00@@x\n"));
    std::vector<bool> finishedAtTransfer;
    Trace::Answer("ZtFileUpload.UploadFile", [&] {
        finishedAtTransfer.push_back(InitErrorTipsHelper::localLogUploadFinished());
        return 1;
    });
    InitErrorTipsHelper::Show("InitFaild", "first", "log");
    InitErrorTipsHelper::Show("InitFaild", "second", "log");
    Step();
    EXPECT_EQ(finishedAtTransfer, (std::vector<bool>{false, false}))
        << "the first failure's upload ending does not count for the second";
    EXPECT_TRUE(InitErrorTipsHelper::localLogUploadFinished());
    EXPECT_EQ(TipsManager::Instance()->tipsList().size(), 2u) << "the second dialog waits behind the first";
}

TEST_F(FailureTest, CloseQuitsOnceTheReportAndTheUploadAreDoneOrAfterThreeSeconds) {
    struct Case {
        const char* name;
        bool reportSucceeds;
        bool dayFile;
        int framesToQuit;  // frames after the press (0: at once)
    };
    const Case cases[] = {
        {"report done, nothing to upload", true, false, 0},
        {"report done, upload ends next frame", true, true, 1},
        {"the report never succeeds", false, false, 60},
        {"the report never succeeds, upload done", false, true, 60},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        StartEngine(engine::RuntimePlatform::Editor);
        int resets = 0;
        const bool succeeds = c.reportSucceeds;
        InitErrorTipsHelper::SetErrorReportHooks({[&resets] { ++resets; }, [succeeds] { return succeeds; }});
        DayFile(c.dayFile ? std::optional<std::string>("x") : std::nullopt);
        InitErrorTipsHelper::Show("AError", "E", "log");
        EXPECT_EQ(resets, 1) << "every report clears the reporter's flag";
        Step();
        engine::GameObject* dialog = OnlyDialog();
        ASSERT_NE(dialog, nullptr);
        // The upload (if any) is still out while the press lands in the same frame as Show.
        UIDriver::Click(*dialog, "CloseBtn");
        int frames = 0;
        while (!engine::Application::quitRequested() && frames < 100) {
            Step();
            ++frames;
        }
        EXPECT_TRUE(engine::Application::quitRequested());
        if (c.framesToQuit == 60) {
            EXPECT_GE(frames, 59);  // 3 s of 0.05 s frames
            EXPECT_LE(frames, 61);
        } else if (c.dayFile) {
            EXPECT_LE(frames, c.framesToQuit);
        } else {
            EXPECT_EQ(frames, c.framesToQuit);
        }
        Step();
        EXPECT_TRUE(Dialogs().empty()) << "the tip is finished before the quit";
    }
}

TEST_F(FailureTest, TwoTapsOnCloseStartOneQuitRoutine) {
    int polls = 0;
    InitErrorTipsHelper::SetErrorReportHooks({nullptr, [&polls] {
                                                  ++polls;
                                                  return false;
                                              }});
    InitErrorTipsHelper::Show("AError", "E", "log");
    Step();
    engine::GameObject* dialog = OnlyDialog();
    ASSERT_NE(dialog, nullptr);
    UIDriver::Click(*dialog, "CloseBtn");
    UIDriver::Click(*dialog, "CloseBtn");
    EXPECT_EQ(polls, 1);
    for (int i = 0; i < 10; ++i) Step();
    EXPECT_EQ(polls, 11) << "one poll a frame: a single routine";
    EXPECT_FALSE(engine::Application::quitRequested());
    EXPECT_EQ(OnlyDialog(), dialog) << "the dialog stays while the quit waits";
}

TEST_F(FailureTest, ContactOpensTheSupportLinkWithTheReportAndTheDialogStillOffersClose) {
    InitErrorTipsHelper::SetErrorReportWhatsAppUrl("https://chat.example.test/send?phone=123");
    InitErrorTipsHelper::SetErrorReportHooks({nullptr, [] { return true; }});
    InitErrorTipsHelper::Show("InitFaild", "boom", "log");
    Step();
    engine::GameObject* dialog = OnlyDialog();
    ASSERT_NE(dialog, nullptr);
    const std::string report = TipsManager::Instance()->tipsList().front()->content;

    UIDriver::Click(*dialog, "Confirm");
    ASSERT_FALSE(engine::Application::OpenedUrls().empty());
    EXPECT_EQ(engine::Application::OpenedUrls().back(),
              "https://chat.example.test/send?phone=123&text=" + Corlanix::Net::PercentEncode(report));
    EXPECT_FALSE(engine::Application::quitRequested()) << "the app stays where it failed";
    Step();

    dialog = OnlyDialog();
    ASSERT_NE(dialog, nullptr) << "a way to quit is still on screen";
    EXPECT_EQ(Body(dialog), std::string(kLead) + "\n" + report);
    UIDriver::Click(*dialog, "CloseBtn");
    EXPECT_TRUE(engine::Application::quitRequested());
}

TEST_F(FailureTest, TheLinkSeparatorFollowsTheLinksQuery) {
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
