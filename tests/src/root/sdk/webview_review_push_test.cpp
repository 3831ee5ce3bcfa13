// The in-app web view, the review prompt and the push front on their stand-ins.

#include "engine/Application.h"
#include "engine/Input.h"
#include "engine/Scene.h"
#include "java/Java.h"
#include "sdk/HalcyraReviewManager.h"
#include "sdk/IPush.h"
#include "sdk/WebViewUtils.h"
#include "services/PlayReview.h"
#include "services/Push.h"
#include "src/root/root_test_support.h"

namespace {

using namespace roottest;

// Runs the platform tests on the shared engine fixture with recordCalls_ switched off in the
// constructor, which runs before SetUp. The checks therefore read live scene objects, the counters
// and state of the fake services, and the log, not a list of recorded calls.
class PlatformPartsTest : public RootEngineTest {
protected:
    PlatformPartsTest() { recordCalls_ = false; }
};

TEST_F(PlatformPartsTest, TheWebViewLivesOnOneHostAndComesBackAfterClosing) {
    engine::Screen::SetResolution(1080, 1920);
    auto web = WebViewUtils::Instance();
    // A second request for the instance must reuse the first host, so the count below stays at
    // one.
    WebViewUtils::Instance();
    EXPECT_EQ(ObjectsNamed("WebViewHost"), 1);
    services::WebView* view = web->curWebView();
    ASSERT_NE(view, nullptr);
    EXPECT_FALSE(view->toolbar().shown);
    EXPECT_EQ(view->toolbar().position, services::WebViewToolbarPosition::Top);
    EXPECT_FALSE(view->toolbar().animated);
    EXPECT_FALSE(view->toolbar().adjustInset);

    web->ShowWeb("https://radav.example/a", std::nullopt);
    // A given rectangle limits the view to that area: the 300 passed here comes back as the shown
    // width.
    web->ShowWeb("https://radav.example/b", engine::Rect{10, 20, 300, 400});
    EXPECT_EQ(web->curWebView(), view) << "the second address goes into the same view";
    EXPECT_EQ(view->url(), "https://radav.example/b");
    EXPECT_TRUE(view->visible());
    ASSERT_FALSE(view->transitions().empty());
    const auto& shown = view->transitions().back();
    EXPECT_FALSE(shown.fade);
    EXPECT_EQ(shown.edge, services::WebViewEdge::None);
    EXPECT_FLOAT_EQ(shown.duration, 0.4f);
    EXPECT_FLOAT_EQ(view->shownRect().width, 300.0f);

    // The rotation swaps the 1080 x 1920 set at the start. The view drops the 300-wide rectangle
    // and takes the whole new area from x = 0.
    view->Rotate(1920, 1080);
    EXPECT_FLOAT_EQ(view->shownRect().x, 0.0f);
    EXPECT_FLOAT_EQ(view->shownRect().width, 1920.0f);
    EXPECT_FLOAT_EQ(view->shownRect().height, 1080.0f) << "full screen again after the rotation";

    EXPECT_TRUE(web->CloseWebView(nullptr));
    EXPECT_FALSE(view->visible());
    web->ShowWeb("https://radav.example/c", std::nullopt);
    // The user's close hides the view at once, but the component goes only with the next step.
    // After that step ShowWeb has to add a fresh component to the host that stayed.
    EXPECT_TRUE(view->UserClose());
    EXPECT_FALSE(view->visible()) << "the close action hides it before the package closes it";
    Step();
    web->ShowWeb("https://radav.example/d", std::nullopt);
    ASSERT_NE(web->curWebView(), nullptr);
    EXPECT_NE(web->curWebView(), view) << "a new component";
    EXPECT_EQ(ObjectsNamed("WebViewHost"), 1);

    // This mode removes the whole host object, not just the component, so the count falls to zero
    // and the next ShowWeb builds both again.
    EXPECT_TRUE(web->curWebView()->UserClose(services::WebView::CloseMode::RemoveObject));
    Step();
    EXPECT_EQ(ObjectsNamed("WebViewHost"), 0);
    web->ShowWeb("https://radav.example/e", std::nullopt);
    EXPECT_EQ(ObjectsNamed("WebViewHost"), 1) << "a new object";
    EXPECT_EQ(web->curWebView()->url(), "https://radav.example/e");
}

TEST_F(PlatformPartsTest, TwoReviewsRunTwoRoutinesAndFailuresAreLogged) {
    auto review = std::make_shared<services::FakePlayReview>();
    services::InstallPlayReview(review);
    HalcyraReviewManager* manager = HalcyraReviewManager::GetInstance();
    EXPECT_EQ(HalcyraReviewManager::GetInstance(), manager);
    EXPECT_EQ(ObjectsNamed("HalcyraReviewManager"), 1);
    manager->OpenReview("");
    manager->OpenReview("");
    // Both calls came before any frame ran. Neither replaces the other, so each makes its own
    // request and its own launch within these four frames.
    for (int i = 0; i < 4; ++i) Step();
    EXPECT_EQ(review->requests(), 2);
    EXPECT_EQ(review->launches(), 2);
    EXPECT_EQ(review->badLaunches(), 0);
    EXPECT_TRUE(Logged("Warning: 打开商店评价"));

    review->requestError = services::ReviewErrorCode::NoActiveNetwork;
    // The message finds its target by object name, so renaming the manager's object would break
    // this call.
    engine::GameObject::SendMessageTo("HalcyraReviewManager", "OpenReview", "https://apps.example");
    for (int i = 0; i < 4; ++i) Step();
    EXPECT_TRUE(Logged("Error: RequestFlowOperation error:NoActiveNetwork"));
    // A failed request ends the routine before the launch, so the count stays at the two earlier
    // launches.
    EXPECT_EQ(review->launches(), 2);
    review->requestError = services::ReviewErrorCode::NoError;
    review->launchError = services::ReviewErrorCode::ErrorLaunchingFlow;
    manager->OpenReview("");
    for (int i = 0; i < 4; ++i) Step();
    // A launch failure is logged with the same RequestFlowOperation prefix as a request failure;
    // only the error code tells them apart.
    EXPECT_TRUE(Logged("Error: RequestFlowOperation error:ErrorLaunchingFlow"));
    // The installed service is global, so it is taken out again before the test goes on.
    services::InstallPlayReview(nullptr);

    // A second component destroys its own object.
    auto second = engine::GameObject::Create("SecondReview");
    second->AddComponent<HalcyraReviewManager>();
    Step();
    EXPECT_EQ(ObjectsNamed("SecondReview"), 0);
    // The extra component removes itself without taking over the instance.
    EXPECT_EQ(HalcyraReviewManager::GetInstance(), manager);
}

TEST_F(PlatformPartsTest, AReviewComponentAlreadyInTheSceneIsTheInstance) {
    auto object = engine::GameObject::Create("Placed");
    auto placed = object->AddComponent<HalcyraReviewManager>();
    // GetInstance adopts the component it finds and makes no object of its own.
    EXPECT_EQ(HalcyraReviewManager::GetInstance(), placed.get());
    EXPECT_EQ(ObjectsNamed("HalcyraReviewManager"), 0);
}

TEST_F(PlatformPartsTest, PushCallsReachTheJavaServiceOnAndroidOnly) {
    services::PushService::Install();
    auto object = engine::GameObject::Create("Push");
    object->AddComponent<Corlanix::IPush::IPush>();
    object->AddComponent<Corlanix::IPush::IPush>();
    Corlanix::IPush::IPush::SetAlias("u42");
    // The list is split at commas and the blanks around a name are dropped. Otherwise the tag
    // would be stored as " es", and deleting "es" would leave three tags, not two.
    Corlanix::IPush::IPush::SetTags("vip, es,pt");
    Corlanix::IPush::IPush::DeleteTag("es");
    auto state = services::PushService::Snapshot();
    EXPECT_EQ(state.starts, 2) << "every component starts the service";
    EXPECT_EQ(state.alias, "u42");
    EXPECT_EQ(state.tags, (std::set<std::string>{"pt", "vip"}));
    EXPECT_EQ(java::JavaRuntime::LiveHandleCount(), 0) << "every class handle released";
    services::PushService::FailWith("service gone");
    EXPECT_THROW(Corlanix::IPush::IPush::SetAlias("x"), java::JavaException);
    // The class handle must be released on the way out of a throwing call as well.
    EXPECT_EQ(java::JavaRuntime::LiveHandleCount(), 0);
    services::PushService::FailWith("");

    StartEngine(engine::RuntimePlatform::IPhonePlayer);
    services::PushService::Install();
    auto other = engine::GameObject::Create("Push");
    other->AddComponent<Corlanix::IPush::IPush>();
    Corlanix::IPush::IPush::SetAlias("u43");
    // The list stays empty although a component was added and an alias was set.
    EXPECT_TRUE(services::PushService::Snapshot().calls.empty()) << "off Android nothing happens";
}

}  // namespace
