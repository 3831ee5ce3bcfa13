// The root object's start step and start-up sequence, frame by frame on a manual clock.

#include "root_test_support.h"

#include <thread>

#include "core/ADLocalLog.h"
#include "core/CoroutineManager.h"
#include "root/GMFloatBtn.h"
#include "core/Localizable.h"
#include "core/PersistentDataMgr.h"
#include "root/RadavClientBoot.h"
#include "core/RadavConst.h"
#include "engine/Application.h"
#include "engine/ComponentFactory.h"
#include "engine/DebugConsole.h"
#include "engine/EngineUI.h"
#include "engine/Scene.h"
#include "hotupdate/UpdateManager.h"
#include "net/NetWorkUtils.h"
#include "core/LocalHotfix.h"
#include "telemetry/RuRidevadizQuickDebug.h"
#include "telemetry/ZtExtremeBenchSession.h"
#include "java/AndroidApp.h"
#include "java/JavaCalls.h"
#include "src/telemetry/support/ZtServer.h"
#include "ui/IMO.h"
#include "ui/LogManager.h"
#include "uikit/Controls.h"
#include "widgets/DebugConsoleUICompat.h"
#include "widgets/WidgetComponents.h"

namespace {

using namespace roottest;

// Frames of 1/16 s: every time is exact, and a wait of 0.1 s started in frame k ends in the
// routine phase of frame k + 2.
constexpr float kDt = 1.0f / 16.0f;

// Boots the real root object against a local telemetry server and lets each test move the frames
// by hand. Boot creates the object and steps it, Trace records the calls of the faked services
// with their frames, and Startup, FrameOf and CountOf read that record back. Settings that the
// start step looks at, such as debug mode or the local hot-update flag, have to be set before the
// root object is stepped.
class StartupTest : public RootEngineTest {
protected:
    // The telemetry base address is the local endpoint: the uploader and the reporter start
    // for real and send there.
    void SetUp() override {
        // The base set-up comes first, then the settings file is written, so it is in place before
        // a test body creates the root object. The update addresses are loopback ones as well.
        RootEngineTest::SetUp();
        std::ofstream(resources_ / "Data" / "AppSettings.asset.json")
            << R"({"ZtReporterUrl": ")" << server_.Url("/") << R"(", "NewUpdateURLHost": "127.0.0.1:1",)"
            << R"( "CDNNewUpdateURL": "http://127.0.0.1:1/"})";
    }
    void TearDown() override {
        // The flag is static and would otherwise carry over into the next test.
        LocalHotfix::isLocalHotfix = false;
        RootEngineTest::TearDown();
    }
    // Steps (with a moment of real time each) until the report endpoint has had a report whose
    // message ends with text.
    bool Reported(const std::string& text) {
        // Gives up after 2000 rounds, which is 125 s of engine time but only a little over 2 s of
        // sleeping. The real pause is needed because the report arrives over a real connection,
        // which the manual clock does not drive.
        for (int i = 0; i < 2000; ++i) {
            for (const auto& r : server_.Requests("/report")) {
                // Only the end of the message is compared: the text has to follow a closing
                // bracket and a line break, so whatever is put in front of it does not matter.
                if (r.Field("msg").ends_with(")\n" + text)) return true;
            }
            Step(kDt);
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return false;
    }
    // The scene object of the loading view, if shown.
    static engine::GameObject* LoadingViewObject() {
        // Gives null when the panel is not found, so callers check the result before they use the
        // object.
        auto panel = PanelManager::getInstance().Find("UI/Reservation/Prefab/Loading");
        return panel ? panel->liveObject() : nullptr;
    }

    // As a member it is built before SetUp, which needs its address, and it is destroyed after
    // TearDown, so the telemetry has an endpoint throughout the test.
    zttest::ZtServer server_;
    // The frames cover frames / 16 seconds: Boot(12) runs 0.75 s of engine time.
    void Boot(int frames) {
        CreateRootObject();
        for (int i = 0; i < frames; ++i) Step(kDt);
    }
    // Leaves out the resource manager's call, which comes in every frame and would break up the
    // list of start-up steps.
    static Lines Startup() { return Calls({"ResourceManager.Update"}); }
    // The configured base address already ends in a slash, so the suffix is given without one.
    static std::string Url(const char* suffix) { return RadavConst::ZtReporterUrl() + suffix; }
    // The scene objects of the web view.
    static int WebViewHosts() { return ObjectsNamed("WebViewHost"); }
};

TEST_F(StartupTest, TheStartStepRunsInOrderAndTheBridgesFollowOneTenthOfASecondApart) {
    // The loading view comes between the version request and the telemetry start.
    bool loadingAtRequest = true;
    // The flags start at the opposite of the value expected later, so a callback that never runs
    // fails the test instead of passing unnoticed.
    bool loadingAtTelemetry = false;
    bool uploadAtRequest = true;
    // The callback runs at the moment of the call and samples the state there. After the step it
    // would be too late, because the loading view and the uploader both appear within the same
    // frame.
    Trace::Answer("UpdateManager.RequestVersionInfo", [&] {
        loadingAtRequest = LoadingViewShown();
        uploadAtRequest = Zt::ZtFileUpload::IsInited();
        return 0;
    });
    // The uploader starts first, then the reporter, which says so in the log; the local log
    // buffer comes first in the bridge routine: after the telemetry, before the web view
    // ("WebViewHost"), which is made before the first bridge.
    bool bufferAtCollector = true;
    bool uploadAtReporter = false;
    bool webViewAtCollector = true;
    bool webViewAtAdjust = false;
    // The reporter is the real one and leaves no trace entry, so its log line marks the moment.
    // Recording it in the trace puts it in order with the other calls.
    const int hook = engine::Debug::AddMessageHandler([&](engine::LogType, const std::string& message, const std::string&) {
        if (message != "ZtReporter init") return;
        loadingAtTelemetry = LoadingViewShown();
        uploadAtReporter = Zt::ZtFileUpload::IsInited();
        bufferAtCollector = ADLocalLog::Instance() != nullptr;
        webViewAtCollector = WebViewHosts() > 0;
        Trace::Record("ZtReporter init");
    });
    Trace::Answer("AdjustToolKit.OnInit", [&] {
        webViewAtAdjust = WebViewHosts() == 1 && ADLocalLog::Instance() != nullptr;
        return 0;
    });
    // The voice-room manager is made once, between the Firebase and the Facebook start.
    int managersAtFirebase = -1;
    // Minus one can never be an object count, so a callback that did not run shows up in the
    // checks below.
    int managersAtFacebook = -1;
    Trace::Answer("FirebaseUtils.OnInit", [&] {
        managersAtFirebase = ObjectsNamed("TRTCManager");
        return 0;
    });
    Trace::Answer("Facebook.Init", [&] {
        managersAtFacebook = ObjectsNamed("TRTCManager");
        return 0;
    });
    // The last expected step comes in frame 10, so twelve frames leave two spare in which an
    // unwanted extra call would show.
    Boot(12);
    // The handler holds references to local variables of this test, so it must not outlive them.
    engine::Debug::RemoveMessageHandler(hook);
    EXPECT_EQ(managersAtFirebase, 0);
    EXPECT_EQ(managersAtFacebook, 1);
    EXPECT_EQ(ObjectsNamed("TRTCManager"), 1);
    // The Firebase start is the SDK's dependency check, answered in a later frame.
    EXPECT_EQ(std::count(firebase_->calls().begin(), firebase_->calls().end(), "CheckAndFixDependencies"), 1);
    // The answer to the dependency check has arrived within the twelve frames, not just the
    // request for it.
    EXPECT_TRUE(FirebaseUtils::isSuccess);
    EXPECT_FALSE(bufferAtCollector);
    EXPECT_FALSE(webViewAtCollector);
    EXPECT_TRUE(webViewAtAdjust);
    EXPECT_EQ(WebViewHosts(), 1);
    ASSERT_NE(ADLocalLog::Instance(), nullptr);
    EXPECT_EQ(ADLocalLog::Instance()->gameObject(), RadavClient::Instance()->gameObject());
    EXPECT_FALSE(loadingAtRequest);
    EXPECT_FALSE(uploadAtRequest);
    EXPECT_TRUE(loadingAtTelemetry);
    EXPECT_TRUE(uploadAtReporter);
    // The uploader with the release id and address, on its own kept object made after the
    // loading view's; the reporter's comes after it.
    EXPECT_EQ(Zt::ZtFileUpload::AppId(), 2011);
    EXPECT_EQ(Zt::ZtFileUpload::UploadPath(), Url("upload"));
    EXPECT_EQ(Zt::ZtReporter::AppId(), 2011);
    EXPECT_EQ(Zt::ZtReporter::ReportPath(), Url("report"));
    ASSERT_NE(Zt::ZtFileUpload::component(), nullptr);
    ASSERT_NE(Zt::ZtReporter::component(), nullptr);
    ASSERT_NE(LoadingViewObject(), nullptr);
    EXPECT_EQ(Zt::ZtFileUpload::component()->gameObject()->name(), "ZtFileUpload");
    EXPECT_EQ(Zt::ZtReporter::component()->gameObject()->name(), "ZtReport");
    // Instance ids are used here as creation order: the loading view has the lowest, then the
    // uploader's object, then the reporter's.
    EXPECT_GT(Zt::ZtFileUpload::component()->gameObject()->GetInstanceID(), LoadingViewObject()->GetInstanceID());
    EXPECT_GT(Zt::ZtReporter::component()->gameObject()->GetInstanceID(),
              Zt::ZtFileUpload::component()->gameObject()->GetInstanceID());

    const Lines expected = {
        // the start step, in the first frame
        "UpdateManager.RequestVersionInfo:False,-1",
        "ZtReporter init",  // the uploader already started (above)
        // Initialize: the bridge routine's first step runs inside it, before the analytics
        "AdjustToolKit.OnInit",
        "HalcyraAnalyseSystem.Init",
        "HalcyraAnalyseSystem.ReportEvent:click_app",
        // later frames
        "FirebaseUtils.OnInit",
        "TrtcUtil.OnInit",
        // the Facebook bridge's start is the service's initialisation, which completes in
        // the next frame with the app's activation
        "Facebook.Init",
        "Facebook.ActivateApp",
        "AppStartupState.OnEnter:none",
    };
    EXPECT_EQ(Startup(), expected);
    // The collector runs with the release id and address, on its own kept object.
    EXPECT_TRUE(Zt::RuRidevadizMgr::IsInited());
    EXPECT_EQ(Zt::RuRidevadizMgr::AppId(), 2011);
    EXPECT_EQ(Zt::RuRidevadizMgr::ReportPath(), Url("collect"));
    ASSERT_NE(Zt::RuRidevadizMgr::instance(), nullptr);
    EXPECT_EQ(Zt::RuRidevadizMgr::instance()->gameObject()->name(), "RuRidevadizMgr");

    // The bridges start in frames 1, 3, 5 and 7. A wait of 0.1 s is longer than one frame of
    // 0.0625 s and shorter than two (0.125 s), so each wait costs two frames.
    EXPECT_EQ(FrameOf("UpdateManager.RequestVersionInfo:False,-1"), 1);
    EXPECT_EQ(FrameOf("AdjustToolKit.OnInit"), 1);
    EXPECT_EQ(FrameOf("FirebaseUtils.OnInit"), 3);
    EXPECT_EQ(FrameOf("TrtcUtil.OnInit"), 5);
    EXPECT_EQ(FrameOf("Facebook.Init"), 7);
    EXPECT_EQ(FrameOf("Facebook.ActivateApp"), 8);
    // The fourth bridge's wait ends in frame 9 (after the root object's tick of that frame):
    // the state machine is first entered in frame 10.
    EXPECT_EQ(FrameOf("AppStartupState.OnEnter:none"), 10);
    // The resource manager's step runs in every frame, from the first on.
    EXPECT_EQ(CountOf("ResourceManager.Update"), 12);

    RadavClient* root = RadavClient::Instance();
    ASSERT_NE(root, nullptr);
    EXPECT_TRUE(RadavClient::isInitSDK());
    // One entry for each of the four bridges: Adjust, Firebase, TRTC and Facebook.
    EXPECT_EQ(RadavClient::sdkBehaviourObjs().size(), 4u);
    EXPECT_FALSE(root->mIsPause());
    EXPECT_EQ(engine::Application::targetFrameRate(), 30);
    EXPECT_EQ(engine::Application::sleepTimeout(), engine::SleepTimeout::NeverSleep);
    EXPECT_EQ(engine::Debug::FilterLogType(), engine::LogType::Error) << "errors only outside debug mode";
    EXPECT_EQ(root->logM(), nullptr);
    EXPECT_EQ(root->gameObject()->GetComponent<GMFloatBtn>(), nullptr);

    // An error of the running app reaches the local report endpoint.
    engine::Debug::LogError("an error after the start");
    EXPECT_TRUE(Reported("an error after the start"));
}

TEST_F(StartupTest, TheScriptsCloseTheLoadingViewThroughIMO) {
    Boot(2);
    auto panel = PanelManager::getInstance().Find("UI/Reservation/Prefab/Loading");
    ASSERT_NE(panel, nullptr);
    engine::GameObject* view = panel->liveObject();
    ASSERT_NE(view, nullptr);
    // Holds the view weakly, so the test can ask about it after the close without keeping it alive
    // or using a dangling pointer.
    std::weak_ptr<engine::Object> viewRef = view->weak_from_this();
    IMO::ClosePanel("UI/Reservation/Prefab/Loading");
    Step(kDt);
    EXPECT_EQ(PanelManager::getInstance().Find("UI/Reservation/Prefab/Loading"), nullptr);
    EXPECT_TRUE(PanelManager::getInstance().waitDestroyPanel().empty()) << "it does not wait for another scene panel";
    // Either outcome counts as gone: the memory is already freed, or something still holds the
    // object but the engine has marked it destroyed.
    EXPECT_TRUE(viewRef.expired() || !engine::Object::IsAlive(viewRef.lock().get())) << "the view is gone from the screen";
}

TEST_F(StartupTest, TheMachineExistsAtOnceButIsNotTickedBeforeTheFourBridgesAndModulesComeAfterATenth) {
    CreateRootObject();
    Step(kDt);
    RadavClient* root = RadavClient::Instance();
    ASSERT_NE(root, nullptr);
    ASSERT_NE(root->FSM(), nullptr) << "built in the start step";
    EXPECT_TRUE(root->isInitFSM());
    EXPECT_EQ(root->FSM()->StateMap().size(), 3u);
    // The current state is chosen when the machine is built, but it has not been entered yet;
    // IsInit turns true only with the first tick.
    EXPECT_EQ(root->FSM()->CurState()->Name(), "AppStartup");
    EXPECT_EQ(root->FSM()->GetStateByID(1)->Name(), "AppUpdate");
    EXPECT_EQ(root->FSM()->GetStateByID(2)->Name(), "AppRun");
    EXPECT_EQ(root->ModuleCount(), 0);

    Step(kDt);
    EXPECT_EQ(root->ModuleCount(), 0);
    // The state routine waits 0.1 s from frame 1, the same two-frame wait that the bridges use, so
    // the modules are absent in frame 2 and present in frame 3.
    Step(kDt);  // frame 3: 0.1 s after the start step
    Lines names;
    for (const auto& entry : root->Modules()) names.push_back(entry.first);
    // The order counts as well as the names, since the list is compared element by element.
    EXPECT_EQ(names, (Lines{"NativeModule", "InputModule", "LuaModule", "NetModule"}));

    // The fourth bridge starts in frame 7 and its wait ends in frame 9, but the root object has
    // already ticked by then. That is why isInitSDK is true after this loop while the machine is
    // still not entered.
    for (int frame = 4; frame <= 9; ++frame) {
        Step(kDt);
        EXPECT_FALSE(root->FSM()->IsInit()) << "frame " << frame;
    }
    EXPECT_TRUE(RadavClient::isInitSDK());
    // Frame 10 is the first whose tick sees the finished bridges.
    Step(kDt);
    EXPECT_TRUE(root->FSM()->IsInit());
}

TEST_F(StartupTest, DebugModeAddsTheDeveloperViewsTheDevelopmentCollectorAndTheConsole) {
    // The start step picks its branch from this switch and uses the two development addresses, so
    // all three are set before the boot.
    ScriptFramework::AppConst::SetDebugMode(true);
    RadavClient::SetDevCollectorUrl("http://dev.local:1/collect");
    RadavClient::SetDevQuickDebugUrl("http://dev.local:2");
    bool uploadAtRequest = true;
    Trace::Answer("UpdateManager.RequestVersionInfo", [&] {
        uploadAtRequest = Zt::ZtFileUpload::IsInited();
        return 0;
    });
    bool uploadAtBridges = false;
    Trace::Answer("AdjustToolKit.OnInit", [&] {
        uploadAtBridges = Zt::ZtFileUpload::IsInited() && WebViewHosts() == 1;
        return 0;
    });
    // Two frames are enough for the start step, the first bridge and the search for the console.
    // Firebase would start in frame 3, which is why the expected list ends with the analytics
    // event.
    Boot(2);
    EXPECT_FALSE(uploadAtRequest);
    EXPECT_TRUE(uploadAtBridges) << "the uploader starts in the start step, in debug mode too";
    EXPECT_EQ(Zt::ZtFileUpload::UploadPath(), Url("upload"));
    EXPECT_EQ(Zt::ZtFileUpload::AppId(), 2011);
    EXPECT_FALSE(Zt::ZtReporter::IsInited()) << "no error reporter in debug mode";

    const Lines expected = {
        "UpdateManager.RequestVersionInfo:False,-1",
        "AdjustToolKit.OnInit",
        "HalcyraAnalyseSystem.Init",
        "HalcyraAnalyseSystem.ReportEvent:click_app",
    };
    EXPECT_EQ(Startup(), expected);
    // The development collector has its own id, while the uploader above keeps the release id
    // 2011.
    EXPECT_EQ(Zt::RuRidevadizMgr::AppId(), 10003);
    EXPECT_EQ(Zt::RuRidevadizMgr::ReportPath(), "http://dev.local:1/collect");
    // Quick debug on the development server, every 5 s, with the two path-depth rules.
    EXPECT_TRUE(Zt::RuRidevadizMgr::IsQuickDebugEnabled());
    EXPECT_EQ(Zt::RuRidevadizMgr::QuickDebugReportPath(), "http://dev.local:2/api/quick-collect");
    EXPECT_FLOAT_EQ(Zt::RuRidevadizMgr::ReportInterval(), 5.0f);
    EXPECT_FALSE(Zt::QuickDebug().captureFrame);
    ASSERT_EQ(Zt::QuickDebug().pathDepthRuleCount, 2);
    EXPECT_EQ(Zt::QuickDebug().pathDepthRules[0].Op, "setparent");
    EXPECT_EQ(Zt::QuickDebug().pathDepthRules[0].Depth, 6);
    EXPECT_EQ(Zt::QuickDebug().pathDepthRules[1].Op, "setactive");
    EXPECT_EQ(Zt::QuickDebug().pathDepthRules[1].Depth, 6);
    EXPECT_TRUE(Zt::ZtExtremeBenchSession::IsActive()) << "the overview session runs beside it";
    EXPECT_EQ(engine::Debug::FilterLogType(), engine::LogType::Log);
    ASSERT_NE(RadavClient::Instance(), nullptr);
    ASSERT_NE(RadavClient::Instance()->logM(), nullptr);
    EXPECT_TRUE(RadavClient::Instance()->logM()->listening()) << "debug mode: the pop-ups listen";
    EXPECT_NE(RadavClient::Instance()->gameObject()->GetComponent<GMFloatBtn>(), nullptr);
    EXPECT_EQ(RadavClient::Instance()->logM()->gameObject(), RadavClient::Instance()->gameObject());

    // The console is looked for one frame after the start: its template is not built in here.
    int warnings = 0;
    // A line counts only if it names both the console and the template path. Exactly one means
    // that the search is made once and not repeated in each frame.
    for (const auto& line : log) {
        if (line.find("InGameDebugConsole") != std::string::npos &&
            line.find(RadavConst::InGameConsolePrefabPath()) != std::string::npos) {
            ++warnings;
        }
    }
    EXPECT_EQ(warnings, 1);
}

TEST_F(StartupTest, TheConsoleIsMadeFromItsTemplateOneFrameLaterWithTheCompatibilityComponent) {
    std::filesystem::create_directories(resources_ / "UI");
    // The template is inactive and has a low sorting order on purpose: the checks below can pass
    // only if start-up activates the object and the guard raises the order from 5.
    std::ofstream(resources_ / "UI" / "InGameDebugConsole.prefab.json")
        << R"({"active": false, "components": [{"type": "Canvas", "fields": {"sortingOrder": 5}},
                                               {"type": "DebugConsoleManager"}]})";
    // The template names its components by type string, so the widget types are registered before
    // the boot loads it.
    RegisterWidgetComponents();
    ScriptFramework::AppConst::SetDebugMode(true);

    Boot(1);
    EXPECT_EQ(engine::GameObject::Find("InGameDebugConsole"), nullptr) << "not in the start frame";
    Step(kDt);
    engine::GameObject* console = engine::GameObject::Find("InGameDebugConsole");
    ASSERT_NE(console, nullptr);
    EXPECT_TRUE(console->activeSelf());
    EXPECT_EQ(console->parent(), nullptr);
    // The template does not list this component, so start-up has to add it, and only once.
    EXPECT_EQ(console->GetComponents<DebugConsoleUICompat>().size(), 1u);
    auto canvas = console->GetComponent<engine::ui::Canvas>();
    // 32767 is the largest value of a signed 16-bit number.
    EXPECT_EQ(canvas->sortingOrder(), 32767) << "the guard puts the console over everything";
    EXPECT_EQ(canvas->renderMode, engine::ui::RenderMode::ScreenSpaceOverlay);

    // The guard runs: an open log window switches the toolkit's input off.
    engine::DebugConsoleManager::Instance()->ShowLogWindow();
    // The guard looks at the log window while a frame runs, so opening or closing the window
    // changes the input only after a step.
    Step(kDt);
    EXPECT_TRUE(uikit::UICamera::ignoreAllEvents());
    engine::DebugConsoleManager::Instance()->HideLogWindow();
    Step(kDt);
    EXPECT_FALSE(uikit::UICamera::ignoreAllEvents());
}

TEST_F(StartupTest, AnExistingConsoleIsLeftAlone) {
    std::filesystem::create_directories(resources_ / "UI");
    // A template is available here, so a second console could be made. The single object at the
    // end therefore comes from the check for an existing one, not from a failed load.
    std::ofstream(resources_ / "UI" / "InGameDebugConsole.prefab.json") << R"({})";
    ScriptFramework::AppConst::SetDebugMode(true);
    auto existing = engine::GameObject::Create("InGameDebugConsole");
    // The console is looked for in frame 2; the third frame would still show a late copy.
    Boot(3);
    int consoles = 0;
    engine::ForEachSceneObject(false, [&consoles](engine::GameObject& o) {
        // Matches the start of the name, not the whole, so a copy with something added to its name
        // is counted too.
        consoles += o.name().rfind("InGameDebugConsole", 0) == 0 ? 1 : 0;
        return true;
    });
    EXPECT_EQ(consoles, 1);
}

TEST_F(StartupTest, ASecondRootObjectInTheSameProcessStartsItsBridgesOneFrameLater) {
    // After ten frames the static isInitSDK flag is set, and it stays set when the first root
    // object is destroyed. The second one therefore starts in a different situation from the
    // first.
    Boot(10);
    ASSERT_TRUE(RadavClient::isInitSDK());
    // Destroyed at once and not at the end of a frame, so the old object is gone before the new
    // one is created.
    engine::DestroyImmediate(RadavClient::Instance()->gameObject());
    // Drops the first run's records; otherwise FrameOf could find the first AdjustToolKit.OnInit
    // in frame 1.
    Trace::Clear();
    CreateRootObject();
    // The log buffer lived on the old root object and went with it, unlike the web view, which is
    // kept.
    EXPECT_EQ(ADLocalLog::Instance(), nullptr);
    // The root object's first frame makes its buffer; the kept web view is not made again.
    EXPECT_EQ(WebViewHosts(), 1);
    bool bufferAtAdjust = false;
    Trace::Answer("AdjustToolKit.OnInit", [&] {
        bufferAtAdjust = ADLocalLog::Instance() != nullptr;
        return 0;
    });
    Step(kDt);
    EXPECT_NE(ADLocalLog::Instance(), nullptr) << "the new root object's buffer, in its first frame";
    Step(kDt);
    EXPECT_TRUE(bufferAtAdjust);
    EXPECT_EQ(WebViewHosts(), 1);
    // The new root object has its first frame in frame 11 and its first bridge in frame 12, while
    // in the first run both fell in frame 1.
    EXPECT_EQ(FrameOf("AdjustToolKit.OnInit"), 12) << "a frame's wait before the bridges";
}

TEST_F(StartupTest, LocalHotUpdateOpensTheLogLikeDebugModeButKeepsTheReleaseTelemetry) {
    // Debug mode stays off, so what differs from a normal release start below comes from this flag
    // alone.
    LocalHotfix::isLocalHotfix = true;
    Boot(1);
    EXPECT_EQ(engine::Debug::FilterLogType(), engine::LogType::Log);
    EXPECT_TRUE(Zt::ZtReporter::IsInited());
    EXPECT_EQ(Zt::ZtReporter::ReportPath(), Url("report"));
    ASSERT_NE(RadavClient::Instance()->logM(), nullptr) << "present in local mode too";
    // The component is added in either mode, but it listens only in debug mode, so its presence
    // does not prove that pop-ups appear.
    EXPECT_FALSE(RadavClient::Instance()->logM()->listening()) << "but idle without debug mode";
    EXPECT_NE(RadavClient::Instance()->gameObject()->GetComponent<GMFloatBtn>(), nullptr);
}

TEST_F(StartupTest, TheErrorReporterAndCollectorStartOnlyOnThePhonesAndDesktopPlayers) {
    struct Case {
        engine::RuntimePlatform platform;
        bool full;
    };
    const Case cases[] = {
        {engine::RuntimePlatform::Android, true},      {engine::RuntimePlatform::IPhonePlayer, true},
        {engine::RuntimePlatform::OSXPlayer, true},    {engine::RuntimePlatform::WindowsPlayer, true},
        {engine::RuntimePlatform::Editor, false},      {engine::RuntimePlatform::Other, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(engine::ToString(c.platform));
        // Each platform gets a newly started engine, so that telemetry started in one case does
        // not count for the next.
        StartEngine(c.platform);
        CreateRootObject();
        Step(kDt);
        Lines telemetry;
        for (const auto& call : Calls()) {
            // These services run for real in this fixture, so no trace entry may carry their
            // names; their state is read directly below.
            if (call.rfind("Zt", 0) == 0 || call.rfind("RuRidevadizMgr", 0) == 0) telemetry.push_back(call);
        }
        // The text after the check is built only when the check fails, so front() is not called on
        // an empty list.
        EXPECT_TRUE(telemetry.empty()) << telemetry.front();
        EXPECT_TRUE(Zt::ZtFileUpload::IsInited()) << "the uploader starts everywhere";
        EXPECT_EQ(Zt::ZtFileUpload::UploadPath(), Url("upload"));
        // On the editor and on unknown platforms both the reporter and the collector stay off,
        // while on the other four both run.
        EXPECT_EQ(Zt::ZtReporter::IsInited(), c.full);
        EXPECT_EQ(Zt::ZtReporter::ReportPath(), c.full ? Url("report") : "");
        EXPECT_EQ(Zt::RuRidevadizMgr::IsInited(), c.full);
        EXPECT_EQ(Zt::RuRidevadizMgr::ReportPath(), c.full ? Url("collect") : "");
    }
}

TEST_F(StartupTest, ABridgeWhoseStartFailsIsLoggedAndStartUpGoesOn) {
    // The SDK's dependency check itself throws.
    class ThrowingFirebase : public services::FakeFirebase {
    public:
        void CheckAndFixDependencies(std::function<void(services::DependencyStatus)>) override {
            throw std::runtime_error("no play services");
        }
    };
    // Replaces the fixture's fake before the boot, so the exception rises out of the second
    // bridge's start.
    services::InstallFirebase(std::make_shared<ThrowingFirebase>());
    Boot(12);
    EXPECT_FALSE(FirebaseUtils::isSuccess);
    EXPECT_EQ(FrameOf("FirebaseUtils.OnInit"), 3);
    // The failed bridge still takes its 0.1 s slot: the frames 3, 5, 7 and 10 are the same as in a
    // run without errors.
    EXPECT_EQ(FrameOf("TrtcUtil.OnInit"), 5) << "the next bridge still waits its turn";
    EXPECT_EQ(FrameOf("Facebook.Init"), 7);
    EXPECT_EQ(FrameOf("AppStartupState.OnEnter:none"), 10);
    EXPECT_TRUE(RadavClient::isInitSDK());
    EXPECT_TRUE(Logged("Error: InitSDK: FirebaseUtils.OnInit failed: no play services"));
}

// The Java side's answers for the crash work-around: the API level, and what "TryFix" does.
void ScriptCrashFix(int apiLevel, std::function<bool()> tryFix) {
    // Starts from default app state, so that the API level is the only value that differs between
    // cases.
    java::AndroidApp::Reset();
    java::AndroidApp::Update([apiLevel](java::AndroidAppState& s) { s.apiLevel = apiLevel; });
    // The callback runs anew for each TryFix call, so it can count tries, change its answer or
    // throw.
    java::JavaScripts::Set("com.lumbrook.nativetoolkit.FixAndroidOCrash", "TryFix",
                           [tryFix](std::span<const java::JavaValue>) { return java::JavaValue(tryFix()); });
}

// Counts only calls whose single argument is the boolean true; a call with other arguments adds
// nothing. The call log has to be switched on, which CrashFixTest does.
int FixTries() {
    int n = 0;
    for (const auto& call : java::JavaCallLog::CallsOf("TryFix")) n += call.args == std::vector<std::string>{"boolean true"};
    return n;
}

// Adds the Java call log to the start-up fixture. The log and the scripted answers are static, so
// they are emptied on both sides of a test, and the log is switched off again for tests that do
// not need it.
class CrashFixTest : public StartupTest {
protected:
    void SetUp() override {
        StartupTest::SetUp();
        java::JavaCallLog::Clear();
        java::JavaCallLog::SetEnabled(true);
    }
    void TearDown() override {
        java::JavaScripts::Clear();
        java::JavaCallLog::SetEnabled(false);
        java::JavaCallLog::Clear();
        StartupTest::TearDown();
    }
};

TEST_F(CrashFixTest, TheCrashWorkAroundStartsOnlyWithTheSwitchOnAboveApiLevel25) {
    struct Case {
        int fixAndroidO;
        int apiLevel;
        bool starts;
    };
    // API level 25 is the last without the work-around and 26 the first with it. The value 2 shows
    // that the switch does not have to be exactly 1.
    const Case cases[] = {{0, 30, false}, {1, 25, false}, {1, 26, true}, {2, 33, true}};
    for (const auto& c : cases) {
        SCOPED_TRACE("fixAndroidO=" + std::to_string(c.fixAndroidO) + " api=" + std::to_string(c.apiLevel));
        StartEngine(engine::RuntimePlatform::Android);
        // Without this, the try made in the third case would be counted again in the fourth.
        java::JavaCallLog::Clear();
        // Set before the root object is created, because the first try already comes in its first
        // frame.
        PersistentDataMgr::SetInt("fixAndroidO", c.fixAndroidO);
        ScriptCrashFix(c.apiLevel, [] { return true; });
        CreateRootObject();
        Step(kDt);
        EXPECT_EQ(FixTries(), c.starts ? 1 : 0);
    }
}

TEST_F(CrashFixTest, TheCrashWorkAroundRetriesEverySecondAndGivesUpAfterABoundedNumberOfTries) {
    LocalHotfix::isLocalHotfix = true;  // every message reaches the log
    PersistentDataMgr::SetInt("fixAndroidO", 1);
    ScriptCrashFix(30, [] { return false; });
    CreateRootObject();
    Step(kDt);
    EXPECT_EQ(FixTries(), 1);
    // Four steps of 0.25 s make exactly one second, which brings the count from one to two.
    StepFor(1.0f, 0.25f);
    EXPECT_EQ(FixTries(), 2) << "one try a second";
    // A further 240 steps cover 60 s. With a try that keeps failing, only the limit can hold the
    // count at kMaxFixAttempts.
    StepFor(60.0f, 0.25f);
    EXPECT_EQ(FixTries(), RadavClient::kMaxFixAttempts);
    EXPECT_TRUE(Logged("Warning: FixAndroidOCrash gave up after " + std::to_string(RadavClient::kMaxFixAttempts) +
                       " attempts"));
}

TEST_F(CrashFixTest, TheCrashWorkAroundEndsOnSuccessOrOnAnError) {
    int tries = 0;
    PersistentDataMgr::SetInt("fixAndroidO", 1);
    ScriptCrashFix(30, [&tries] {
        ++tries;
        // The first two tries return false and the third throws. Ten seconds would leave room for
        // more tries, so a count of three shows that the error ended the routine.
        if (tries == 3) throw java::JavaException("java.lang.RuntimeException", "TryFix exploded");
        return false;
    });
    CreateRootObject();
    StepFor(10.0f, 0.25f);
    EXPECT_EQ(tries, 3);
    // This message is logged as an error, so it passes the release filter; the success message
    // further down is a plain log and needs the local hot-update flag.
    EXPECT_TRUE(Logged("Error: FixAndroidOCrash Error ! TryFix exploded"));

    // Success on the second try ends the routine as well.
    StartEngine(engine::RuntimePlatform::Android);
    LocalHotfix::isLocalHotfix = true;  // every message reaches the log
    PersistentDataMgr::SetInt("fixAndroidO", 1);
    tries = 0;
    // Answers false on the first try and true on the second, so any further try would push the
    // count past two.
    ScriptCrashFix(30, [&tries] { return ++tries == 2; });
    CreateRootObject();
    StepFor(10.0f, 0.25f);
    EXPECT_EQ(tries, 2);
    EXPECT_TRUE(Logged("Log: FixAndroidOCrash Suceecss"));
}

TEST_F(StartupTest, AnAbortShowsTheDialogAndStopsEveryHostedRoutine) {
    CreateRootObject();
    Step(kDt);
    int steps = 0;
    // The counter is passed as a parameter because a coroutine keeps its parameters in its own
    // frame, while a lambda's captures stay in the lambda object. The reference still needs the
    // counter to outlive the routine.
    auto counting = [](int& n) -> engine::Routine {
        for (;;) {
            ++n;
            co_await engine::WaitForNextFrame{};
        }
    };
    auto handle = Corlanix::CoroutineManager::AddCoroutine(counting(steps));
    Step(kDt);

    RadavClient::AbortErrorHandler("Failed initialization! Code:1", "the cause");
    EXPECT_EQ(Calls().back(), "InitErrorTipsHelper.Show:AError,Failed initialization! Code:1,the cause");
    // The routine is finished as soon as the abort returns; no further frame is needed.
    EXPECT_TRUE(handle->isDone());
    const int stepsAtAbort = steps;
    // These 32 frames go well past frame 3, where Firebase and the modules would have started.
    StepFor(2.0f, kDt);

    EXPECT_EQ(steps, stepsAtAbort);
    EXPECT_EQ(CountOf("FirebaseUtils.OnInit"), 0) << "the bridge routine is gone";
    EXPECT_FALSE(RadavClient::isInitSDK());
    EXPECT_EQ(RadavClient::Instance()->ModuleCount(), 0) << "the state routine is gone";
    EXPECT_FALSE(RadavClient::Instance()->FSM()->IsInit()) << "start-up does not go on";
    // Two frames before the abort and 32 after it give 34 calls, so a root object that had stopped
    // with its routines would fall far short of 30.
    EXPECT_GT(CountOf("ResourceManager.Update"), 30) << "the root object itself still ticks";
}

TEST_F(StartupTest, AnAbortFromInsideAHostedRoutineEndsThatRoutineToo) {
    CreateRootObject();
    Step(kDt);
    int after = 0;
    // The abort is called while this routine is itself running, so it has to end the routine that
    // it is being called from.
    auto aborting = [](int& n) -> engine::Routine {
        co_await engine::WaitForNextFrame{};
        RadavClient::AbortErrorHandler("E", "from a routine");
        ++n;
        co_await engine::WaitForNextFrame{};
        ++n;
    };
    auto handle = Corlanix::CoroutineManager::AddCoroutine(aborting(after));
    StepFor(1.0f, kDt);
    EXPECT_TRUE(handle->isDone());
    // Zero would mean that the routine ended at the call itself, one that it ran on to its next
    // wait. Two would mean that it was resumed after the abort.
    EXPECT_LE(after, 1) << "no step after the abort's frame";
    // The dialog must not be shown a second time when the aborting routine is torn down.
    EXPECT_EQ(CountOf("InitErrorTipsHelper.Show:AError,E,from a routine"), 1);
    EXPECT_EQ(CountOf("FirebaseUtils.OnInit"), 0);
}

TEST_F(StartupTest, ProgressReachesTheHandlerWithTheShortFormsDefaults) {
    RadavClient::UpdateProgress("nobody listens", 0.5f);  // no handler: nothing happens
    Lines seen;
    auto token = RadavClient::updateProgress.Add(
        [&seen](const std::string& info, float progress, bool isDownload, const std::string& size,
                const std::string& speed) {
            seen.push_back(info + "|" + std::to_string(progress) + "|" + (isDownload ? "1" : "0") + "|" + size + "|" +
                           speed);
        });
    // The short form fills in no download and blank size and speed. The -1 reaches the handler as
    // it is, without being clamped to 0, and prints with six decimals.
    RadavClient::UpdateProgress("Checking", -1.0f);
    RadavClient::UpdateProgress("Downloading", 0.25f, true, "1.00MB/4.00MB", "0.5MB/s");
    // The event is static and the handler refers to a local list, so it is removed before the test
    // ends. The last call then adds nothing to the list.
    RadavClient::updateProgress.Remove(token);
    RadavClient::UpdateProgress("gone", 1.0f);
    EXPECT_EQ(seen, (Lines{"Checking|-1.000000|0||", "Downloading|0.250000|1|1.00MB/4.00MB|0.5MB/s"}));
}

TEST_F(StartupTest, QuitAsksTheEngineToQuit) {
    // Checked first, so that the true below can only come from the call. No root object is needed
    // for it.
    EXPECT_FALSE(engine::Engine::Get().quitRequested());
    RadavClient::QuitApplication();
    EXPECT_TRUE(engine::Engine::Get().quitRequested());
}

TEST_F(StartupTest, TheRootObjectLetsTheLowerSubsystemsReachTheUi) {
    CreateRootObject();
    const auto loggedPart = [this](const std::string& part) {
        // Looks for a part of a line, so the level prefix and any text around the message do not
        // matter.
        return std::any_of(log.begin(), log.end(), [&](const std::string& l) { return l.find(part) != std::string::npos; });
    };
    // The network-detection view: the UI's own refusal of the missing template, not "none installed".
    try {
        Corlanix::Net::NetWorkUtils::OpenNetworkDetection(true);
        // Reached only if the call returns normally, which would mean that no exception came from
        // the UI.
        ADD_FAILURE() << "opened a view that has no template here";
    } catch (const std::runtime_error& e) {
        EXPECT_NE(std::string(e.what()).find("no template " + RadavConst::NetDetectionViewPath()), std::string::npos)
            << e.what();
    }
    // The update flow's prompt reaches the tips queue, which tries to show it.
    UpdateTip tip;
    tip.id = "netError";
    UpdateManager::PushTip(tip);
    // Two checks are needed: this message shows that the queue received the tip and tried to show
    // it, the next that the fallback for a missing queue was not used.
    EXPECT_TRUE(loggedPart("no tips template at \"" + RadavConst::TipsViewPath() + "\""));
    EXPECT_FALSE(loggedPart("no tips queue is installed"));
    // The resource manager's start failure reaches the start-up failure dialog.
    ResourceManager::getInstance().OnRelease();  // the next one starts in debug mode
    AppData::SetChannelData(nullptr);
    ScriptFramework::AppConst::SetDebugMode(true);
    // Called for its effect only: with the old manager released, this builds a new one, whose
    // start fails without the channel data and reports that through the dialog.
    ResourceManager::getInstance();
    // Debug mode is a global switch, so it is turned off again once the start has been made.
    ScriptFramework::AppConst::SetDebugMode(false);
    // Once: the dialog's own loads go through the manager that is already in place.
    EXPECT_EQ(CountOf("InitErrorTipsHelper.Show:VFileNotFound," + Localizable::VFileNotFound() + ","), 1);
}

}  // namespace
