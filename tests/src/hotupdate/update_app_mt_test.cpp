// The app-update decision (none, optional, forced), its prompts per platform, and the package
// download with the name and signature check before the hand-over to the installer.

#include "support/AppPackages.h"
#include "update_support.h"

#include "core/Localizable.h"
#include "engine/Application.h"
#include "java/AndroidApp.h"

namespace {

using namespace updatetest;

// Drives the app-update decision through the real handler: a test sets an app version and a
// version record, runs a few frames, then reads the recorded tips, progress lines, resource calls
// and installer actions. Prompts are answered by calling a tip's confirmEvent or cancelEvent
// directly. Package tests serve a signed package from the local server and wait for either an
// installer action or an error tip. Tests that need a second clean start shut the engine down and
// call SetUp again themselves, so SetUp must restore everything a round changes.
class AppUpdateTest : public UpdateTest {
protected:
    static void SetUpTestSuite() {
        // Kept as static pointers, set once for the suite, so that lambdas without a capture can
        // read them, as the certificate source in SetUp and the spoil functions do.
        app_ = &updatetest::TestSigners().app;
        other_ = &updatetest::TestSigners().other;
    }

    void SetUp() override {
        UpdateTest::SetUp();
        AppPackage::SetRunningAppCertificateSource([] { return app_->certificatePem; });
        java::AndroidApp::Reset();
    }
    // What the Java side's toolkit handed to the system installer.
    static Lines Installed() {
        // Keeps the whole action text, path included, so a test can check which file was handed
        // over. rfind with position 0 matches only at the start of the action.
        Lines out;
        for (const auto& a : java::AndroidApp::Actions())
            if (a.rfind("installApk ", 0) == 0) out.push_back(a);
        return out;
    }

    // Runs the handler with a record already in hand: the decision comes at once.
    void Decide(const std::string& appVersion, const std::string& minVersion, const std::string& version,
                const std::string& downloadUrl = "https://store.example.test/app") {
        // Version and record must both be in place before StartHandler, because the handler
        // compares them within the two frames that follow. Callers read tips_ straight after this
        // returns.
        channel_->Version = appVersion;
        AppData::SetNewUpdateData(NewUpdateData::Parse(Record(minVersion, version, 9, downloadUrl)));
        StartHandler();
        Frames(2);
    }
    // The CheckMain call is the sign that the flow has passed the app decision and moved on to the
    // resources.
    bool ResourceUpdateStarted() const {
        return std::find(content_->calls.begin(), content_->calls.end(), "CheckMain") != content_->calls.end();
    }
    // The file name is the last part of the served address, so tests that expect this path must
    // use an address ending in radav.apk, apart from a query.
    std::string ApkPath() const { return engine::Application::persistentDataPath() + "/apk/radav.apk"; }
    // Serving again under the same name replaces the earlier package, which the retry after a
    // refusal relies on.
    void ServePackage(const PackageSpec& spec) { server_.SetFile("radav.apk", BuildPackage(spec)); }

    static const Signer* app_;
    static const Signer* other_;
};

const Signer* AppUpdateTest::app_ = nullptr;
const Signer* AppUpdateTest::other_ = nullptr;

TEST_F(AppUpdateTest, TheVersionsDecideBetweenNoPromptAnOptionalAndAForcedUpdate) {
    struct Case {
        const char* name;
        const char* app;
        const char* min;
        const char* latest;
        const char* cancelText;  // nullptr: no prompt
    };
    // Parts compare as numbers and a missing part counts as zero: 1.10 is above 1.9 although it
    // sorts below it as text, and 1.2 is not below 1.2.0. With 1.2 installed, a minimum of 1.0 and
    // a latest of 1.3 give an optional update; a minimum of 1.3 forces it.
    const Case cases[] = {
        {"same version, one more part", "1.2", "1.2.0", "1.2", nullptr},
        {"numeric parts", "1.10", "1.9", "1.9", nullptr},
        {"newer app offered", "1.2", "1.0", "1.3", "Skip"},
        {"below the lowest", "1.2", "1.3", "1.3", "ExitGame"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The cases share one fixture without a restart, so the recorded lists are emptied by
        // hand; a tip left from the case before would shift tips_[0].
        tips_.clear();
        progress_.clear();
        content_->calls.clear();
        Decide(c.app, c.min, c.latest);
        EXPECT_EQ(ProgressTexts().at(0), "CheckingVersion (4/11)");
        EXPECT_EQ(ProgressTexts().at(1), "CheckingVersion (6/11)");
        EXPECT_EQ(ProgressTexts().at(2), "CheckingVersion (7/11)");
        if (!c.cancelText) {
            EXPECT_TRUE(tips_.empty());
            EXPECT_TRUE(ResourceUpdateStarted());
            continue;
        }
        ASSERT_EQ(TipIds(), (Lines{"UpdateApp"}));
        EXPECT_EQ(tips_[0].content, "NewVersionApp");
        EXPECT_EQ(tips_[0].confirmBtnText, "GoDownLoad");
        EXPECT_EQ(tips_[0].cancelBtnText, c.cancelText);
        EXPECT_TRUE(tips_[0].showCancelBtn);
        EXPECT_FALSE(ResourceUpdateStarted()) << "the player decides first";
    }
}

TEST_F(AppUpdateTest, SkippingAnOptionalUpdateGoesOnToTheResourcesAndExitingAForcedOneQuits) {
    Decide("1.2", "1.0", "1.3");
    ASSERT_EQ(TipIds(), (Lines{"UpdateApp"}));
    tips_[0].cancelEvent();
    Frames(3);
    EXPECT_TRUE(ResourceUpdateStarted());
    EXPECT_FALSE(engine::Application::quitRequested());

    // The first half left a tip and a CheckMain call behind; either would spoil the checks on the
    // forced update. The optional half has to run first, as it expects no quit request yet.
    tips_.clear();
    content_->calls.clear();
    Decide("1.2", "2.0", "2.0");
    ASSERT_EQ(TipIds(), (Lines{"UpdateApp"}));
    tips_[0].cancelEvent();
    // Gives a resource update that wrongly went on the frames to show itself before its absence is
    // checked.
    Frames(3);
    EXPECT_TRUE(engine::Application::quitRequested());
    EXPECT_FALSE(ResourceUpdateStarted());
}

TEST_F(AppUpdateTest, TheConfirmButtonDoesWhatThePlatformAllows) {
    // nextTip counts only when opensAndQuits is false; with both unset, confirming must change
    // nothing.
    struct Case {
        const char* name;
        engine::RuntimePlatform platform;
        const char* url;
        bool opensAndQuits;
        const char* nextTip;
    };
    const Case cases[] = {
        {"iPhone: the store page", engine::RuntimePlatform::IPhonePlayer, "https://store.example.test/app", true, nullptr},
        {"Android without a package: the web page", engine::RuntimePlatform::Android, "https://web.example.test/get", true,
         nullptr},
        {"Windows: ask the administrator", engine::RuntimePlatform::WindowsPlayer, "https://web.example.test/pc", false,
         "PCUpdate"},
        {"other platforms: nothing", engine::RuntimePlatform::Other, "https://web.example.test/x", false, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Set after the restart that ended the previous case and before the handler runs. Each
        // case is a forced update, 1.2 against a minimum of 1.3, so only platform and address
        // vary.
        engine::Application::SetPlatform(c.platform);
        tips_.clear();
        Decide("1.2", "1.3", "1.3", c.url);
        ASSERT_EQ(TipIds(), (Lines{"UpdateApp"}));
        tips_[0].confirmEvent();
        if (c.opensAndQuits) {
            EXPECT_EQ(engine::Application::OpenedUrls().back(), c.url);
            EXPECT_TRUE(engine::Application::quitRequested());
        } else if (c.nextTip) {
            ASSERT_EQ(TipIds(), (Lines{"UpdateApp", c.nextTip}));
            const UpdateTip& pc = tips_[1];
            EXPECT_EQ(pc.content, Localizable::PCConnectAdministrator());
            EXPECT_FALSE(pc.confirmEvent) << "one button, which opens the page";
            EXPECT_EQ(pc.confirmBtnText, "");
            EXPECT_EQ(pc.cancelBtnText, "");
            EXPECT_FALSE(engine::Application::quitRequested());
            // The page opens and the app quits only when this second tip is dismissed, not when it
            // appears.
            pc.cancelEvent();
            EXPECT_EQ(engine::Application::OpenedUrls().back(), c.url);
            EXPECT_TRUE(engine::Application::quitRequested());
        } else {
            EXPECT_EQ(TipIds(), (Lines{"UpdateApp"}));
            EXPECT_FALSE(engine::Application::quitRequested());
        }
        // A quit request from one case would fail the next one that expects none, so each case
        // ends with a restart.
        engine::Engine::Shutdown();
        SetUp();
    }
}

TEST_F(AppUpdateTest, OnMobileDataThePackageDownloadIsAskedFirst) {
    // Must be set before the confirm button is pressed, since that is when the connection decides
    // whether a second question appears.
    engine::Application::SetInternetReachability(engine::NetworkReachability::ViaCarrierDataNetwork);
    Decide("1.2", "1.3", "1.3", server_.FileUrl("radav.apk"));
    tips_[0].confirmEvent();
    ASSERT_EQ(TipIds(), (Lines{"UpdateApp", "update"}));
    const UpdateTip& ask = tips_[1];
    EXPECT_EQ(ask.content, "DownLoadTips");
    EXPECT_EQ(ask.confirmBtnText, "UseFlow");
    EXPECT_EQ(ask.cancelBtnText, "");
    EXPECT_TRUE(ask.showCancelBtn);
    // A forced update: cancel ends the app, nothing is downloaded.
    ask.cancelEvent();
    EXPECT_TRUE(engine::Application::quitRequested());
    Frames(3);
    EXPECT_FALSE(std::filesystem::exists(ApkPath()));
}

TEST_F(AppUpdateTest, AnOptionalUpdateOnMobileDataDownloadsEvenWhenTheSecondQuestionIsDeclined) {
    PackageSpec spec;
    spec.signer = app_;
    ServePackage(spec);
    engine::Application::SetInternetReachability(engine::NetworkReachability::ViaCarrierDataNetwork);
    Decide("1.2", "1.0", "1.3", server_.FileUrl("radav.apk"));
    tips_[0].confirmEvent();
    ASSERT_EQ(TipIds(), (Lines{"UpdateApp", "update"}));
    // The same answer quits the app in a forced update. Here 1.2 is not below the minimum of 1.0,
    // so the download goes ahead.
    tips_[1].cancelEvent();
    ASSERT_TRUE(RunUntil([this] { return !Installed().empty(); }));
}

TEST_F(AppUpdateTest, AGoodPackageIsSavedCheckedAndHandedToTheInstallerOverWifi) {
    PackageSpec spec;
    spec.signer = app_;
    spec.files["assets/big.bin"] = std::string(300 * 1024, 'x');
    ServePackage(spec);
    Decide("1.2", "1.3", "1.3", server_.FileUrl("radav.apk"));
    tips_[0].confirmEvent();
    EXPECT_EQ(TipIds(), (Lines{"UpdateApp"})) << "no question over Wi-Fi";
    ASSERT_TRUE(RunUntil([this] { return !Installed().empty(); }));

    EXPECT_EQ(Installed(), (Lines{"installApk " + ApkPath()}));
    EXPECT_TRUE(engine::Application::quitRequested());
    EXPECT_TRUE(std::filesystem::exists(ApkPath()));
    EXPECT_TRUE(Logged("ReloadRes = " + server_.FileUrl("radav.apk")));
    // The download's progress line ends full, with the size the probe found.
    std::vector<Progress> lines;
    // Version-check reports land in the same list, so only the download's own are kept.
    for (const auto& p : progress_) {
        if (p.isDownload) lines.push_back(p);
    }
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.back().progress, 1.0f);
    EXPECT_EQ(lines.back().info, "Updating");
    const std::string size = lines.back().size;
    // The text reads as fetched/total, and both halves must match at the end: 5/5 gives "5/" on
    // each side, while 4/5 would give "4/" and "5/".
    EXPECT_EQ(size.substr(0, size.find('/')) + "/", size.substr(size.find('/') + 1) + "/") << size;
}

TEST_F(AppUpdateTest, APackageThatIsNotTheAppsIsDeletedAndNeverInstalled) {
    struct Case {
        const char* name;
        // Changes one property of a package that is otherwise right, so each refusal has a single
        // cause.
        std::function<void(PackageSpec&)> spoil;
    };
    const Case cases[] = {
        {"another signer", [](PackageSpec& s) { s.signer = other_; }},
        {"another app", [](PackageSpec& s) { s.packageName = "com.other.app"; }},
        {"changed after signing", [](PackageSpec& s) { s.tamperEntry = "classes.dex"; }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        tips_.clear();
        // The refusal message is looked for in each case, so one logged by the case before must
        // not count.
        Corlanix::RadavClientTrace::Clear();
        PackageSpec spec;
        spec.signer = app_;
        c.spoil(spec);
        ServePackage(spec);
        Decide("1.2", "1.3", "1.3", server_.FileUrl("radav.apk"));
        tips_[0].confirmEvent();
        ASSERT_TRUE(RunUntil([this] { return LastTip("loadError") != nullptr; }));
        const UpdateTip* error = LastTip("loadError");
        EXPECT_EQ(error->content, "UpgradeError");
        EXPECT_EQ(error->confirmBtnText, "Retry");
        EXPECT_FALSE(std::filesystem::exists(ApkPath()));
        EXPECT_TRUE(Installed().empty());
        EXPECT_FALSE(engine::Application::quitRequested());
        EXPECT_TRUE(Logged("OnFinishApk: the downloaded package is refused"));

        // Retry with the right package: it installs.
        PackageSpec good;
        good.signer = app_;
        // Has to be served before Retry is pressed, because Retry fetches the same address again.
        ServePackage(good);
        error->confirmEvent();
        ASSERT_TRUE(RunUntil([this] { return !Installed().empty(); }));
        engine::Engine::Shutdown();
        SetUp();
    }
}

TEST_F(AppUpdateTest, AFailedDownloadOrSizeProbeAsksToRetryOrQuit) {
    // The package is not on the server: the download fails.
    Decide("1.2", "1.3", "1.3", server_.FileUrl("missing.apk"));
    // The missing package has no size to find, so a fixed one lets the flow get past the probe and
    // fail in the download itself.
    UpdateManager::SetSizeProbe([](const std::string&) { return 2048LL; });
    tips_[0].confirmEvent();
    ASSERT_TRUE(RunUntil([this] { return LastTip("loadError") != nullptr; }));
    EXPECT_EQ(LastTip("loadError")->content, "UpgradeError");
    EXPECT_TRUE(Logged("ReLoadRes. Download Error. url = " + server_.FileUrl("missing.apk")));
    LastTip("loadError")->cancelEvent();
    EXPECT_TRUE(engine::Application::quitRequested());

    // The size probe fails: its message is the prompt.
    engine::Engine::Shutdown();
    // Also has to bring the real probe back: with the fixed 2048 still set, the unreachable
    // address below would not fail at the probe.
    SetUp();
    tips_.clear();
    Decide("1.2", "1.3", "1.3", "http://127.0.0.1:1/radav.apk");
    tips_[0].confirmEvent();
    // No frames run in between: the failed probe must have raised its prompt by the time
    // confirmEvent returns.
    const UpdateTip* error = LastTip("loadError");
    ASSERT_NE(error, nullptr);
    EXPECT_NE(error->content.find("size probe of 'http://127.0.0.1:1/radav.apk' failed"), std::string::npos)
        << error->content;
    error->confirmEvent();  // asks again
    EXPECT_EQ(TipIds(), (Lines{"UpdateApp", "loadError", "loadError"}));
}

// Cutting the name at the last slash of the whole address would give x.apk, out of the query.
// Dropping the query first leaves radav.apk, so the installer must receive the usual path inside
// the apk folder.
TEST_F(AppUpdateTest, APackageNameFromTheAddressCannotLeaveTheDownloadFolder) {
    PackageSpec spec;
    spec.signer = app_;
    server_.SetFile("radav.apk", BuildPackage(spec));
    // The query holds a path; the name is taken without it.
    Decide("1.2", "1.3", "1.3", server_.FileUrl("radav.apk") + "?from=../../x.apk");
    tips_[0].confirmEvent();
    ASSERT_TRUE(RunUntil([this] { return !Installed().empty(); }));
    EXPECT_EQ(Installed(), (Lines{"installApk " + ApkPath()}));
}

}  // namespace
