// The network-detection view from its built-in template with a fake reachability and a fake
// echo prober (the pings and the traceroute run on pooled tasks): its checks, its buttons and
// its JSON result through the HTTP client's detection delegate.

#include "views_test_support.h"

#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>

#include "facebook/FacebookService.h"
#include "java/AndroidApp.h"
#include "net/NetWorkUtils.h"
#include "net/YarrowhallHttpClient.h"
#include "uikit/Controls.h"
#include "uikit/Widgets.h"

namespace viewstest {
namespace {

using Corlanix::Net::EchoReply;
using Corlanix::Net::IEchoProber;
using Corlanix::Net::IPStatus;
using Corlanix::Net::NetWorkUtils;
using uikit::UIDriver;

// The fake prober looks answers up by host text, so two distinct loopback strings let a case have
// the server silent while the reference host answers, or the reverse.
constexpr const char* kServer = "127.0.0.1";
constexpr const char* kReference = "127.0.0.2";

// Answers each host at once: its round trip, or nothing when the host is not in the map.
class FakeProber : public IEchoProber {
public:
    // The map is the whole network as the view sees it: a host with an entry answers with that
    // many milliseconds, and leaving a host out is how a test makes it unreachable.
    explicit FakeProber(std::map<std::string, int> answers) : answers_(std::move(answers)) {}
    // The two numbers are ignored, so a host answers alike at every hop. A traceroute to an
    // answering host therefore ends at hop 1, while a host without an entry gives no reply at any
    // hop and the trace runs up to its limit.
    std::optional<EchoReply> Send(const std::string& host, int, int) override {
        // Counted before the lookup, so probes that get no answer count too.
        ++sent;
        auto it = answers_.find(host);
        if (it == answers_.end()) return std::nullopt;
        return EchoReply{host, it->second, IPStatus::Success};
    }
    // Atomic because Send runs on pooled tasks while the test thread reads the count.
    std::atomic<int> sent{0};

private:
    // Never changed after construction, so lookups from several tasks need no lock.
    const std::map<std::string, int> answers_;
};

class DetectionTest : public ViewsTest {
protected:
    void SetUp() override {
        ViewsTest::SetUp();
        Prepare();
    }
    // The handler captures this fixture, so it is removed before anything else goes. The
    // process-wide prober is cleared too, or the next test would inherit this one's answers.
    void TearDown() override {
        Unsubscribe();
        NetWorkUtils::SetEchoProber(nullptr);
        ViewsTest::TearDown();
    }
    // Runs in SetUp and again after each StartEngine in the table tests. Dropping the old
    // subscription first keeps a single handler registered; with two, one press would be recorded
    // twice. Clearing the results lets each case compare the whole list.
    void Prepare() {
        Unsubscribe();
        RadavConst::SetNewUpdateURLHost(kServer);
        NetWorkDetectionView::SetReferenceHost(kReference);
        results.clear();
        token_ = Corlanix::Net::YarrowhallHttpClient::getInstance()->ReceiveNetDetectionHandler.Add(
            [this](const std::string& json) { results.push_back(json); });
    }
    // Can be called repeatedly: the token falls back to 0 after a removal, which is also its value
    // before the first subscription.
    void Unsubscribe() {
        Corlanix::Net::YarrowhallHttpClient::getInstance()->ReceiveNetDetectionHandler.Remove(token_);
        token_ = 0;
    }

    // The view under the UI root, as NetWorkDetectionView::Open makes it.
    NetWorkDetectionView* Open(bool canSkip) {
        auto tmpl = engine::Resources::Load<engine::GameObject>(RadavConst::NetDetectionViewPath());
        if (!tmpl) return nullptr;
        auto instance = engine::Instantiate(*tmpl, uiRoot);
        // The raw pointer serves child lookups and clicks while the dialog lives. The weak
        // reference beside it does not keep the dialog alive, so DialogGone can still ask after
        // the object has been freed.
        dialog = instance.get();
        dialogRef = instance;
        auto view = instance->GetComponent<NetWorkDetectionView>();
        // Set before any frame has run, so the checks start with the choice already in place.
        view->set_canSkip(canSkip);
        return view.get();
    }
    bool Shown(const std::string& path) const { return dialog->FindChild(path)->activeSelf(); }
    std::string Content() const { return dialog->FindChild("ContentLabel")->GetComponent<uikit::UILabel>()->text(); }
    // Every finished sequence shows either the retry button (Confirm) or the settings button
    // (Cancel), so one of them appearing marks the end. Skip would not do, since it appears only
    // for some outcomes.
    bool SequenceDone() const { return Shown("Btns/Confirm") || Shown("Btns/Cancel"); }
    // A destroyed dialog may still be held somewhere, so an object that is marked destroyed counts
    // as gone just like one already freed.
    bool DialogGone() const {
        auto o = dialogRef.lock();
        return !o || o->IsDestroyed();
    }

    std::vector<std::string> results;
    engine::GameObject* dialog = nullptr;
    std::weak_ptr<engine::Object> dialogRef;

private:
    std::uint64_t token_ = 0;
};

TEST_F(DetectionTest, ChecksButtonsAndResultsByOutcome) {
    struct Case {
        const char* name;
        bool network;
        // Empty means the host never answers, which differs from 0, a valid round trip.
        std::optional<int> serverMs;
        std::optional<int> referenceMs;
        bool canSkip;
        const char* press;
        std::string json;
        bool retry, settings, skip;
        int appEvents;
        const char* contentHas;
    };
    // The JSON grows only as far as the checks got. Without a network it holds just "network":"-1"
    // and the button. A failed host gives an empty string, and "google" appears only once the
    // server has failed: the second case has a reference answer of 20 but does not report it. A
    // server answer of 0 ms gives "0", not "". Skip needs both canSkip and a reference answer
    // after a server failure, so the fourth case shows it and the fifth does not.
    const Case cases[] = {
        {"no network", false, 20, 20, true, "CloseBtn", R"({"network":"-1","btn":"close"})", false, true, false, 0,
         "[DC8A4C]Network reachable...[F81A00]faild[-]\n\n[F81A00]Tips:Make sure the network is valid before trying "
         "again.[-]"},
        {"server answers in 0 ms", true, 0, 20, true, "Btns/Confirm", R"({"network":"0","server":"0","btn":"retry"})",
         true, false, false, 0, "Server reachable...[00FF11]suc[-]\n\n\n[DC8A4C]Traceroute 127.0.0.1[-]\nHop 1: 127.0.0.1  0 ms  [Success]\n"},
        {"server answers", true, 35, std::nullopt, false, "CloseBtn", R"({"network":"0","server":"35","btn":"close"})",
         true, false, false, 0, "Hop 1: 127.0.0.1  35 ms  [Success]"},
        {"only the reference host answers, skip allowed", true, std::nullopt, 12, true, "Btns/Skip",
         R"({"network":"0","server":"","google":"12","btn":"skip"})", true, false, true, 1,
         "Server reachable...[F81A00]faild[-]\nGoogle reachable...[00FF11]suc[-]\n"},
        {"only the reference host answers, no skip", true, std::nullopt, 12, false, "CloseBtn",
         R"({"network":"0","server":"","google":"12","btn":"close"})", true, false, false, 1, "Hop 20: *  *  [-1]\n"},
        {"nothing answers", true, std::nullopt, std::nullopt, true, "CloseBtn",
         R"({"network":"0","server":"","google":"","btn":"close"})", false, true, false, 0,
         "Google reachable...[F81A00]faild[-]\n\n[F81A00]Tips:Make sure that Network Permissions is turned on or "
         "Switch Network Retry.[-]"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case gets a fresh engine, so the subscription, the Facebook service and the prober
        // are set up again below.
        StartEngine(engine::RuntimePlatform::Editor);
        Prepare();
        // A started Facebook service, its calls in the record as "Facebook.<call>".
        auto facebook = fb::FakeFacebook::Create();
        facebook->MarkInitialized();
        facebook->SetObserver([](const std::string& call) { Trace::Record("Facebook." + call); });
        fb::Facebook::Install(facebook);
        std::map<std::string, int> answers;
        // A missing time leaves the host out of the map, which the prober turns into no reply.
        if (c.serverMs) answers[kServer] = *c.serverMs;
        if (c.referenceMs) answers[kReference] = *c.referenceMs;
        NetWorkUtils::SetEchoProber(std::make_shared<FakeProber>(answers));
        engine::Application::SetInternetReachability(c.network ? engine::NetworkReachability::ViaLocalAreaNetwork
                                                              : engine::NetworkReachability::NotReachable);
        ASSERT_NE(Open(c.canSkip), nullptr);
        // One frame brings up the waiting text with only the close button usable; the other
        // buttons wait for the outcome.
        Step();
        EXPECT_EQ(Content(), "[DC8A4C]waiting...[-]");
        EXPECT_TRUE(Shown("CloseBtn"));
        EXPECT_FALSE(Shown("Btns/Confirm"));

        ASSERT_TRUE(StepUntil([this] { return SequenceDone(); }));
        for (int i = 0; i < 5; ++i) Step();  // nothing more happens once the sequence is over
        EXPECT_EQ(Shown("Btns/Confirm"), c.retry);
        EXPECT_EQ(Shown("Btns/Cancel"), c.settings);
        EXPECT_EQ(Shown("Btns/Skip"), c.skip);
        EXPECT_TRUE(Shown("CloseBtn"));
        EXPECT_NE(Content().find(c.contentHas), std::string::npos) << Content() << "\n" << ::testing::PrintToString(log);
        // The event is expected once when the server fails but the reference host answers. With no
        // answer from either host, nothing is logged.
        EXPECT_EQ(CountOf("Facebook.LogAppEvent:vx_con_server_error,0,"), c.appEvents);
        // Finishing the checks raises no result by itself; only the button press below does.
        EXPECT_TRUE(results.empty());

        UIDriver::Click(*dialog, c.press);
        // Checked before the next frame: the result is raised within the click, while the dialog's
        // removal is looked for after a step.
        EXPECT_EQ(results, std::vector<std::string>{c.json});
        Step();
        EXPECT_TRUE(DialogGone());
        Unsubscribe();
    }
}

TEST_F(DetectionTest, TheSettingsButtonOpensTheSettingsThatFitAndTheViewStays) {
    struct Case {
        const char* name;
        bool network;
        const char* opened;
    };
    const Case cases[] = {
        {"no network: the system settings", false, R"(openSystemUI {"settings":"android.settings.SETTINGS"})"},
        {"nothing answers: the app's settings page", true, "openAppDetailsSetting"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        StartEngine(engine::RuntimePlatform::Android);
        // The recorded actions are compared as a whole list, so those of the previous case must go
        // first.
        java::AndroidApp::Reset();
        Prepare();
        // An empty map makes every host silent, so with a network present the sequence still ends
        // on the settings button.
        NetWorkUtils::SetEchoProber(std::make_shared<FakeProber>(std::map<std::string, int>{}));
        engine::Application::SetInternetReachability(c.network ? engine::NetworkReachability::ViaCarrierDataNetwork
                                                              : engine::NetworkReachability::NotReachable);
        ASSERT_NE(Open(true), nullptr);
        ASSERT_TRUE(StepUntil([this] { return SequenceDone(); }));
        UIDriver::Click(*dialog, "Btns/Cancel");
        EXPECT_EQ(java::AndroidApp::Actions(), Lines{c.opened}) << "the Java side opened that page";
        // Unlike the other buttons, this one neither reports a result nor closes the dialog, so
        // the user can come back to it.
        EXPECT_TRUE(results.empty());
        Step();
        EXPECT_FALSE(DialogGone());
        Unsubscribe();
    }
}

TEST_F(DetectionTest, APressWhileTheChecksRunEndsWithWhatWasMeasuredAndTheResultIsRaisedOnce) {
    // The server would answer in 5 ms, yet the expected JSON has only the button, because no check
    // had finished by the time of the press.
    auto prober = std::make_shared<FakeProber>(std::map<std::string, int>{{kServer, 5}});
    NetWorkUtils::SetEchoProber(prober);
    engine::Application::SetInternetReachability(engine::NetworkReachability::ViaLocalAreaNetwork);
    ASSERT_NE(Open(true), nullptr);
    Step();
    UIDriver::Click(*dialog, "CloseBtn");
    // No frame runs between the two clicks, so the dialog is still there to take the second one,
    // which must not raise another result.
    UIDriver::Click(*dialog, "CloseBtn");
    EXPECT_EQ(results, std::vector<std::string>{R"({"btn":"close"})"});
    // Extra frames give a leftover check the chance to send a probe or raise a late result.
    for (int i = 0; i < 10; ++i) Step();
    EXPECT_TRUE(DialogGone());
    EXPECT_EQ(results.size(), 1u);
    EXPECT_EQ(prober->sent.load(), 0) << "the checks ended with the dialog";
}

TEST_F(DetectionTest, WithoutSubscribersNothingIsRaisedAndTheTemplateStoresTheTraceLimits) {
    Unsubscribe();
    NetWorkUtils::SetEchoProber(std::make_shared<FakeProber>(std::map<std::string, int>{}));
    engine::Application::SetInternetReachability(engine::NetworkReachability::NotReachable);
    NetWorkDetectionView* view = Open(false);
    ASSERT_NE(view, nullptr);
    // The same limit shows in the outcome table, where the trace to a silent server reaches "Hop
    // 20".
    EXPECT_EQ(view->traceMaxHops(), 20);
    EXPECT_EQ(view->traceTimeoutMs(), 2500);
    EXPECT_FALSE(view->canSkip());
    ASSERT_TRUE(StepUntil([this] { return SequenceDone(); }));
    UIDriver::Click(*dialog, "CloseBtn");
    Step();
    EXPECT_TRUE(DialogGone());
    EXPECT_TRUE(results.empty());
}

TEST(DetectionOpenTest, TheViewComesUnderTheUiRootAtTheOriginWithItsSkipChoice) {
    namespace fs = std::filesystem;
    // The process id keeps test processes running at the same time out of each other's folders.
    const fs::path resources = fs::temp_directory_path() / ("radav-netdiag-" + std::to_string(::getpid()));
    fs::create_directories(resources / "UI/Reservation/Prefab");
    {
        std::ofstream out(resources / "UI/Reservation/Prefab/UINetWorkDetection.prefab.json");
        // The template is inactive, off the origin and at double scale on purpose, so the active
        // state, zero position and unit scale checked below can only come from Open.
        out << R"({"active": false, "localPosition": [5, 6, 7], "localScale": [2, 2, 2],
                   "components": [{"type": "NetWorkDetectionView"}], "children": [{"name": "Content"}]})";
    }
    {
        std::ofstream out(resources / "UI/Reservation/Prefab/Other.prefab.json");
        out << R"({"children": [{"name": "Content"}]})";
    }
    engine::Debug::SetConsoleOutput(false);
    engine::EngineConfig config;
    config.resourcesRoot = resources.string();
    engine::Engine::Start(config);
    NetWorkDetectionView::RegisterComponent();
    auto uiRoot = engine::GameObject::Create("UIRoot");

    // A second call adds another view rather than reusing the first, and each keeps its own skip
    // choice.
    NetWorkDetectionView::Open(true);
    NetWorkDetectionView::Open(false);
    // Asserted, not just expected, because the lines below fetch both children by index.
    ASSERT_EQ(uiRoot->childCount(), 2);
    EXPECT_TRUE(uiRoot->GetChild(0)->GetComponent<NetWorkDetectionView>()->canSkip());
    EXPECT_FALSE(uiRoot->GetChild(1)->GetComponent<NetWorkDetectionView>()->canSkip());
    engine::GameObject* view = uiRoot->GetChild(0);
    EXPECT_TRUE(view->activeSelf());
    EXPECT_EQ(view->localPosition.x, 0.0f);
    EXPECT_EQ(view->localPosition.z, 0.0f);
    EXPECT_EQ(view->localScale.x, 1.0f);
    EXPECT_NE(view->FindChild("Content"), nullptr);

    // The view is shut before it starts: no frame runs, so it never checks the network.
    engine::Engine::Shutdown();

    // A template without the view, and no template at all: clear errors, nothing left behind.
    fs::rename(resources / "UI/Reservation/Prefab/Other.prefab.json",
               resources / "UI/Reservation/Prefab/UINetWorkDetection.prefab.json");
    engine::Engine::Start(config);
    auto root2 = engine::GameObject::Create("UIRoot");
    EXPECT_THROW(NetWorkDetectionView::Open(false), std::runtime_error);
    // The failed call must not leave a half-made instance under the root.
    EXPECT_EQ(root2->childCount(), 0);
    engine::Engine::Shutdown();
    // With the file gone, the same call now fails at loading instead of at finding the component.
    fs::remove(resources / "UI/Reservation/Prefab/UINetWorkDetection.prefab.json");
    engine::Engine::Start(config);
    EXPECT_THROW(NetWorkDetectionView::Open(false), std::runtime_error);
    engine::Engine::Shutdown();
    fs::remove_all(resources);
}

}  // namespace
}  // namespace viewstest
