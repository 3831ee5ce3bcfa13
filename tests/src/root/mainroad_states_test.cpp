// The start-up and update states through the root object on a manual clock: the package check
// with its milestones, the language copy, an unreadable stamp, the splash wait, and the update
// state's detection answers.

#include "root_test_support.h"

#include <filesystem>
#include <functional>
#include <fstream>
#include <thread>

#include "root/AppStartupState.h"
#include "core/AppConst.h"
#include "root/AppUpdateState.h"
#include "core/CoroutineManager.h"
#include "core/PersistentDataMgr.h"
#include "root/RadavClientBoot.h"
#include "root/SplashStartGame.h"
#include "core/Util.h"
#include "engine/Application.h"
#include "engine/Preferences.h"
#include "core/LocalHotfix.h"
#include "hotupdate/UpdateManager.h"
#include "net/YarrowhallHttpClient.h"

namespace fs = std::filesystem;

namespace {

using namespace roottest;

constexpr float kDt = 1.0f / 16.0f;
// The language files come from the source tree and are only copied from; tests that need a file
// missing remove it from a copy.
const fs::path kLanguages = fs::path(RADAV_SOURCE_DIR) / "assets/StreamingAssets/CSLanguage";

// The tests prepare a package folder and stored preferences, then step the root object until it
// leaves state 0. State 1 is the update state and state 2 the run state, so the state reached, the
// milestones in the trace and the copied files tell which road start-up took.
class StatesTest : public RootEngineTest {
protected:
    // Off Android the package files are read straight from the folder, so every frame is exact;
    // the Android road (web requests on the transfer thread) has a test of its own.
    StatesTest() { platform_ = engine::RuntimePlatform::OSXPlayer; }
    // With the request flag set, the update flow stays unfinished and state 1 remains current long
    // enough to be examined. Tests that call StartEngine again repeat the last two lines for their
    // new run.
    void SetUp() override {
        RootEngineTest::SetUp();
        UpdateManager::isRequestingVersion = true;  // the update flow waits: no version request
        StartGame::ResetTimeCountEnd();
    }
    // These flags are static and would outlast the engine. They are put back here rather than in
    // the tests because a failed assertion leaves a test early.
    void TearDown() override {
        LocalHotfix::isLocalHotfix = false;
        UpdateManager::isRequestingVersion = false;
        StartGame::ResetTimeCountEnd();
        RootEngineTest::TearDown();
    }
    static fs::path Streaming() { return engine::Application::streamingAssetsPath(); }
    // An empty appVersion writes no file at all, which is how a test asks for a package without a
    // stamp. fs::copy raises an error when a target file already exists, so this is called once
    // for each fresh engine.
    static void PackageWith(const std::string& appVersion, bool languages = true) {
        if (!appVersion.empty()) std::ofstream(Streaming() / "AppVersion.txt") << appVersion;
        if (languages) fs::copy(kLanguages, Streaming() / "CSLanguage", fs::copy_options::recursive);
    }
    // Boots the root object and steps until the machine has left state 0 (at most `seconds`).
    RadavClient* BootUntilUpdate(float seconds = 8.0f) {
        CreateRootObject();
        const bool transfers = engine::Application::platform() == engine::RuntimePlatform::Android;
        for (float t = 0; t < seconds; t += kDt) {
            Step(kDt);
            // Warnings pass the log filter that the start step set.
            engine::Debug::SetFilterLogType(engine::LogType::Log);
            // Web requests finish on the transfer thread: give it real time to do so.
            if (transfers) std::this_thread::sleep_for(std::chrono::milliseconds(2));
            RadavClient* root = RadavClient::Instance();
            // Each link is tested because the root object, its machine or the current state may
            // not exist yet in the first frames.
            if (root && root->FSM() && root->FSM()->CurState() && root->FSM()->CurState()->ID() != 0) return root;
        }
        return RadavClient::Instance();
    }
    static std::uint32_t Current(RadavClient* root) { return root->FSM()->CurState()->ID(); }
    static Lines Milestones() {
        Lines out;
        for (const auto& call : Calls()) {
            // rfind with position 0 is a prefix test. Only "vx_" events of the first reporter
            // count, but every Facebook event does; the order of the trace is kept.
            if (call.rfind("HalcyraAnalyseSystem.ReportEvent:vx_", 0) == 0 || call.rfind("Facebook.LogAppEvent:", 0) == 0) {
                out.push_back(call);
            }
        }
        return out;
    }
    static void CopyLanguagesToDataRoot() {
        // The parent folders may not exist under a fresh data root, and fs::copy does not create
        // missing parents.
        fs::create_directories(ScriptFramework::Util::LanguageDirectory());
        fs::copy(kLanguages, ScriptFramework::Util::LanguageDirectory(), fs::copy_options::recursive);
    }
    static bool Copied(const std::string& name) {
        // The name is appended as plain text, so the directory string has to end with a separator.
        return fs::is_regular_file(ScriptFramework::Util::LanguageDirectory() + name);
    }
    static bool TempLeft() {
        std::error_code ec;
        // The error_code overload makes a missing folder an ordinary false instead of an
        // exception: no folder, no leftovers.
        if (!fs::is_directory(ScriptFramework::Util::LanguageDirectory(), ec)) return false;
        for (const auto& e : fs::directory_iterator(ScriptFramework::Util::LanguageDirectory())) {
            if (e.path().extension() == ".tmp") return true;
        }
        return false;
    }
};

TEST_F(StatesTest, FirstStartOfAPackageUnpacksItThenASecondStartGoesStraightOn) {
    PackageWith(R"({"timestamp": "1234", "other": "x"})");
    RadavClient* root = BootUntilUpdate();
    ASSERT_EQ(Current(root), 1u);
    // Each milestone goes to Facebook first and then to the second reporter, and the update start
    // follows only after the unpacking has ended.
    EXPECT_EQ(Milestones(), (Lines{"Facebook.LogAppEvent:vx_unzip_start,0,",
                                   "HalcyraAnalyseSystem.ReportEvent:vx_unzip_start",
                                   "Facebook.LogAppEvent:vx_unzip_end,0,",
                                   "HalcyraAnalyseSystem.ReportEvent:vx_unzip_end",
                                   "Facebook.LogAppEvent:vx_hot_update_start,0,",
                                   "HalcyraAnalyseSystem.ReportEvent:vx_hot_update_start"}));
    // The fallback -5 is a value no test expects, so a key that was never stored cannot pass for a
    // stored one.
    EXPECT_EQ(engine::Preferences::GetInt("DeviceTimeStampKey", -5), 1234);
    EXPECT_EQ(engine::Preferences::GetInt("SvnVersionKey", -5), 7) << "the channel record's version number";
    for (const char* f : {"SupportLanguage.txt", "CSLocalizable_EN.txt", "CSLocalizable_PT.txt"}) {
        EXPECT_TRUE(Copied(f)) << f;
    }
    EXPECT_FALSE(TempLeft());
    EXPECT_TRUE(AppStartupState::IsLanguageFolderComplete());
    // No splash object exists in this test, so the wait runs its full 5 s. That is 80 steps, well
    // inside the 128 that BootUntilUpdate allows.
    EXPECT_TRUE(Logged("Warning: AppStartupState: no splash appeared within 5 s; start-up goes on"))
        << ::testing::PrintToString(log);

    // The same package again (same stores): no milestones of the unpacking.
    engine::Preferences::Save();
    const fs::path data = ScriptFramework::Util::DataPath();
    StartEngine(platform_);
    // The stored 1234 equals the package's "1234", and the language folder is made complete below.
    // Both reasons for unpacking are thereby gone, which leaves the update start as the only
    // milestone.
    engine::Preferences::SetInt("DeviceTimeStampKey", 1234);
    fs::create_directories(data);
    PackageWith(R"({"timestamp": "1234"})", true);
    // the copied folder lives under the fresh engine's data root: put the previous copy there
    CopyLanguagesToDataRoot();
    StartGame::ResetTimeCountEnd();
    UpdateManager::isRequestingVersion = true;
    root = BootUntilUpdate();
    ASSERT_EQ(Current(root), 1u);
    EXPECT_EQ(Milestones(), (Lines{"Facebook.LogAppEvent:vx_hot_update_start,0,",
                                   "HalcyraAnalyseSystem.ReportEvent:vx_hot_update_start"}));
}

TEST_F(StatesTest, AMissingLanguageFileRunsTheWholeRecoveryAgain) {
    PackageWith(R"({"timestamp": "99"})");
    // The stored stamp equals the package's, so the missing file is the only thing that can set
    // off the unpacking.
    engine::Preferences::SetInt("DeviceTimeStampKey", 99);
    CopyLanguagesToDataRoot();
    fs::remove(ScriptFramework::Util::LanguageDirectory() + "CSLocalizable_PT.txt");
    EXPECT_FALSE(AppStartupState::IsLanguageFolderComplete()) << "every listed file is checked, not only the folder";
    RadavClient* root = BootUntilUpdate();
    ASSERT_EQ(Current(root), 1u);
    EXPECT_EQ(CountOf("HalcyraAnalyseSystem.ReportEvent:vx_unzip_start"), 1);
    EXPECT_TRUE(Copied("CSLocalizable_PT.txt"));
}

TEST_F(StatesTest, AFailedLanguageCopyLeavesTheStampUnstored) {
    PackageWith(R"({"timestamp": "55"})");
    // The file is removed from the package only, while SupportLanguage.txt still lists it, so
    // copying this one entry must fail.
    fs::remove(Streaming() / "CSLanguage" / "CSLocalizable_PT.txt");
    RadavClient* root = BootUntilUpdate();
    ASSERT_EQ(Current(root), 1u);
    // The value read is -1, not the fallback -5, so the key does exist; what matters is that it is
    // not the package's 55.
    EXPECT_EQ(engine::Preferences::GetInt("DeviceTimeStampKey", -5), -1) << "the next start unpacks again";
    EXPECT_TRUE(Copied("CSLocalizable_EN.txt")) << "the other files are still copied";
    EXPECT_FALSE(TempLeft());
}

TEST_F(StatesTest, StampWithoutTimestampMemberIsMinusTenThousandAndStored) {
    PackageWith(R"({"version": "1"})");
    RadavClient* root = BootUntilUpdate();
    ASSERT_EQ(Current(root), 1u);
    // A readable stamp without the member counts as a value of its own: it differs from what was
    // stored, so the package is unpacked and -10000 is kept.
    EXPECT_EQ(engine::Preferences::GetInt("DeviceTimeStampKey", -5), -10000);
    EXPECT_EQ(CountOf("HalcyraAnalyseSystem.ReportEvent:vx_unzip_start"), 1);
}

TEST_F(StatesTest, AnUnreadableStampIsReportedAndKeepsTheDownloadedContent) {
    struct Case {
        const char* content;  // "" : no file at all
    };
    // The cases are no file, text that is not JSON, digits with a trailing letter, and a number
    // where a string is expected. "12x" must not pass as 12, nor the bare 12 as "12".
    for (const Case c : {Case{""}, Case{"not json"}, Case{R"({"timestamp": "12x"})"}, Case{R"({"timestamp": 12})"}}) {
        SCOPED_TRACE(c.content);
        StartEngine(platform_);
        StartGame::ResetTimeCountEnd();
        UpdateManager::isRequestingVersion = true;
        PackageWith(c.content);
        // 77 matches none of the contents, so a stamp accepted by mistake would show up as an
        // unpacking or an overwritten value.
        engine::Preferences::SetInt("DeviceTimeStampKey", 77);
        RadavClient* root = BootUntilUpdate();
        ASSERT_EQ(Current(root), 1u);
        EXPECT_EQ(CountOf("HalcyraAnalyseSystem.ReportEvent:vx_unzip_start"), 0) << "nothing is unpacked";
        EXPECT_EQ(engine::Preferences::GetInt("DeviceTimeStampKey", -5), 77) << "the stored stamp stays";
        EXPECT_TRUE(Copied("CSLocalizable_EN.txt")) << "missing language files are still put in place";
        EXPECT_TRUE(std::any_of(log.begin(), log.end(), [](const std::string& line) {
            return line.rfind("Error: AppStartupState:", 0) == 0 && line.find("cannot be read") != std::string::npos;
        })) << ::testing::PrintToString(log);
    }
}

TEST_F(StatesTest, TheSplashIsAwaitedUntilItEnds) {
    PackageWith(R"({"timestamp": "1"})");
    auto splashObject = engine::GameObject::Create("Splash");
    auto splash = splashObject->AddComponent<StartGame>();
    CreateRootObject();
    // 40 steps are 2.5 s, half of the 5 s time-out. Reaching state 1 within them shows that the
    // splash itself ended the wait.
    for (int i = 0; i < 40; ++i) Step(kDt);
    // Without a skeletal animation the splash ends at once.
    EXPECT_TRUE(StartGame::TimeCountEnd());
    EXPECT_FALSE(splashObject->activeSelf());
    RadavClient* root = RadavClient::Instance();
    ASSERT_EQ(Current(root), 1u) << "no time-out needed";
    EXPECT_FALSE(std::any_of(log.begin(), log.end(),
                             [](const std::string& l) { return l.find("splash") != std::string::npos; }));
}

TEST_F(StatesTest, DetectionRetryRestartsTheRunningFlowOnceAndSkipFinishes) {
    PackageWith(R"({"timestamp": "1"})");
    RadavClient* root = BootUntilUpdate();
    ASSERT_EQ(Current(root), 1u);
    auto* update = dynamic_cast<AppUpdateState*>(root->FSM()->CurState());
    ASSERT_NE(update, nullptr);
    ASSERT_TRUE(update->listening());
    // The handle is kept so that the first flow can still be examined after a retry has put
    // another in its place.
    auto first = update->flow();
    ASSERT_NE(first, nullptr);
    ASSERT_FALSE(first->isDone()) << "the flow waits for the version information";
    auto& detection = Corlanix::Net::YarrowhallHttpClient::getInstance()->ReceiveNetDetectionHandler;

    // None of these names a known button: the first two do not parse, then come an unknown button,
    // an array instead of an object, and an object without "btn". The flow must neither stop nor
    // restart.
    for (const char* ignored : {"", "not json", R"({"btn": "other"})", R"([1])", R"({"network": "0"})"}) {
        detection(ignored);
    }
    EXPECT_EQ(update->flowsStarted(), 1);

    detection(R"({"btn": "retry", "network": "0"})");
    EXPECT_TRUE(first->isDone()) << "the running flow is stopped first";
    auto second = update->flow();
    EXPECT_FALSE(second->isDone());
    // "close" acts like "retry" here: it stops the running flow and starts another. With the one
    // started on entry and the one from the retry, the count comes to 3.
    detection(R"({"btn": "close"})");
    EXPECT_TRUE(second->isDone());
    EXPECT_EQ(update->flowsStarted(), 3);
    Step(kDt);
    EXPECT_FALSE(update->flow()->isDone()) << "one flow runs";

    Trace::Clear();
    // The skip changes state within the call itself; no frame is stepped before state 2 is
    // expected.
    detection(R"({"btn": "skip"})");
    EXPECT_EQ(Current(root), 2u);
    EXPECT_EQ(Milestones(), (Lines{"Facebook.LogAppEvent:vx_hot_update_end,0,",
                                   "HalcyraAnalyseSystem.ReportEvent:vx_hot_update_end"}));
    EXPECT_FALSE(update->listening()) << "connected exactly while the state is current";
    const int flows = update->flowsStarted();
    // The same handler is called once more after the state was left. An unchanged count shows that
    // the answer no longer reaches the update state.
    detection(R"({"btn": "retry"})");
    EXPECT_EQ(update->flowsStarted(), flows);
}


// "vx_hot_update_end" is reported as the update state is left, however it is left, and once
// for each entry: leaving by the flow's finish or a skip and then destroying the root object
// reports it once.
TEST_F(StatesTest, TheUpdateEndIsReportedOnceOnEveryWayOutOfTheUpdateState) {
    // The comparison covers the whole list of milestones, so a second report fails just as a
    // missing one does.
    const Lines once = {"Facebook.LogAppEvent:vx_hot_update_end,0,", "HalcyraAnalyseSystem.ReportEvent:vx_hot_update_end"};
    struct Case {
        const char* name;
        std::function<void(RadavClient*, AppUpdateState*)> leave;
        std::uint32_t stateAfter;  // 0: the root object is gone
    };
    const Case cases[] = {
        {"the flow's finish", [](RadavClient*, AppUpdateState* update) { update->UpdateFinish(); }, 2},
        {"a skip",
         [](RadavClient*, AppUpdateState*) {
             Corlanix::Net::YarrowhallHttpClient::getInstance()->ReceiveNetDetectionHandler(R"({"btn": "skip"})");
         },
         2},
        {"the root object's destruction", [](RadavClient* root, AppUpdateState*) { engine::DestroyImmediate(root->gameObject()); }, 0},
    };
    // Each way out gets a fresh engine and a new entry into the update state, since the end is
    // reported once for each entry.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        StartEngine(platform_);
        StartGame::ResetTimeCountEnd();
        UpdateManager::isRequestingVersion = true;
        PackageWith(R"({"timestamp": "1"})");
        RadavClient* root = BootUntilUpdate();
        ASSERT_EQ(Current(root), 1u);
        auto* update = dynamic_cast<AppUpdateState*>(root->FSM()->CurState());
        ASSERT_NE(update, nullptr);
        // The unpacking and update start milestones of the boot are dropped, leaving only what the
        // exit reports.
        Trace::Clear();
        c.leave(root, update);
        // When the root object is destroyed by the case itself, neither root nor update may be
        // used any more. In the other cases it is destroyed only now, to show that a state already
        // left reports nothing further.
        if (c.stateAfter != 0) {
            EXPECT_EQ(Current(root), c.stateAfter);
            EXPECT_FALSE(update->listening());
            engine::DestroyImmediate(root->gameObject());  // leaves the run state: nothing more
        }
        EXPECT_EQ(Milestones(), once);
    }
}

TEST_F(StatesTest, OnAndroidThePackageFilesAreReadThroughWebRequests) {
    StartEngine(engine::RuntimePlatform::Android);
    StartGame::ResetTimeCountEnd();
    UpdateManager::isRequestingVersion = true;
    PackageWith(R"({"timestamp": "4321"})");
    // 30 s are 480 steps, each with a 2 ms pause on this platform, so the transfer thread gets
    // about one second of real time before the boot gives up.
    RadavClient* root = BootUntilUpdate(30.0f);
    ASSERT_EQ(Current(root), 1u);
    EXPECT_EQ(engine::Preferences::GetInt("DeviceTimeStampKey", -5), 4321);
    EXPECT_TRUE(Copied("CSLocalizable_PT.txt"));
    EXPECT_FALSE(TempLeft());
}

TEST_F(StatesTest, DebugModeGoesStraightToTheRunStateUnlessLocalHotUpdateIsOn) {
    PackageWith(R"({"timestamp": "808"})");
    ScriptFramework::AppConst::SetDebugMode(true);
    RadavClient* root = BootUntilUpdate();
    // BootUntilUpdate stops at any state but 0, so it serves here although the update state is
    // never current when it looks.
    EXPECT_EQ(Current(root), 2u) << "the update state is skipped";
    EXPECT_EQ(CountOf("HalcyraAnalyseSystem.ReportEvent:vx_unzip_start"), 0) << "no milestones on the debug road";
    EXPECT_EQ(CountOf("HalcyraAnalyseSystem.ReportEvent:vx_hot_update_start"), 0);
    // Debug mode leaves out the milestones but not the work: the stamp is stored and the language
    // files are copied as usual.
    EXPECT_EQ(engine::Preferences::GetInt("DeviceTimeStampKey", -5), 808);
    EXPECT_TRUE(Copied("CSLocalizable_PT.txt"));

    // With the developer's local hot update on, debug mode takes the release road.
    StartEngine(platform_);
    StartGame::ResetTimeCountEnd();
    UpdateManager::isRequestingVersion = true;
    PackageWith(R"({"timestamp": "808"})");
    ScriptFramework::AppConst::SetDebugMode(true);
    // Debug mode stays on, so this flag alone brings back the update state and the milestones.
    // TearDown clears it.
    LocalHotfix::isLocalHotfix = true;
    root = BootUntilUpdate();
    EXPECT_EQ(Current(root), 1u);
    EXPECT_EQ(CountOf("HalcyraAnalyseSystem.ReportEvent:vx_unzip_start"), 1);
}

}  // namespace
