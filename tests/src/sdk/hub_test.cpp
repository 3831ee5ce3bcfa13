// The native event hub: the 61 event texts, CallBackToLua's order and failures, SDKMgr's relay of
// texts and textures to real script handlers, and its object's life.

#include "sdk_test_support.h"

#include <set>

#include "engine/Assets.h"
#include "engine/Scene.h"
#include "sdk/NativeEventConst.h"

namespace {

using namespace sdktest;

// Sends events into the hub from the native side and reads back what the script handlers received.
// A test first registers handler ids with Listen, then raises an event through NativeUtils, a
// message to the SDKMgr object or a direct call on SDKMgr, and compares Heard, which lists id=text
// entries in call order. Events raised on the test's own thread are heard at once, while one sent
// by message from another thread needs a Step. Warnings and failures are checked through the
// captured log.
class HubTest : public SdkTest {};

TEST_F(HubTest, TheEventTextsStandAsTheScriptsKnowThem) {
    EXPECT_EQ(NativeEventConst::All.size(), 61u);
    EXPECT_EQ(NativeEventConst::All.front(), "Method");
    EXPECT_EQ(NativeEventConst::All.back(), "ZtLogUploadResult");
    const std::set<std::string_view> unique(NativeEventConst::All.begin(), NativeEventConst::All.end());
    // The set drops duplicates, so 61 here means that no two events share a text.
    EXPECT_EQ(unique.size(), 61u);
    // Handlers are found by the exact text, so these spellings, irregular capitals included, must
    // not be tidied.
    EXPECT_EQ(NativeEventConst::FB_AD_DID_LOAD, "FBRAdDidLoad");
    EXPECT_EQ(NativeEventConst::FB_GET_USER_DETAILS, "OnFBGetUserDetail");
    EXPECT_EQ(NativeEventConst::ADJUST_RECEIVE_Link, "onAdJustDeepLink");
    EXPECT_EQ(NativeEventConst::GET_PRODUCT_DETAILS, "getProductDetails");
    EXPECT_EQ(NativeEventConst::CONFIGWNLOADMANAGER_DOWNLOADCOMPLETE, "ConfigDownloadManagerComplete");
}

TEST_F(HubTest, AnEventKeepsItsEntryOrderAndReachesEveryHandlerInRegistrationOrder) {
    Listen("OnShareCallback", "first");
    Listen("OnShareCallback", "second");
    // Method stands second on purpose: the hub finds it at any position and leaves the entries in
    // the order given. Value types survive too, with "0" still quoted and 2 and true bare.
    NativeUtils::CallBackToLua({{"stateCode", "0"}, {"Method", "OnShareCallback"}, {"info", "OK"}, {"n", 2}, {"ok", true}});
    const std::string text = R"({"stateCode":"0","Method":"OnShareCallback","info":"OK","n":2,"ok":true})";
    EXPECT_EQ(Heard(), "first=" + text + "|second=" + text);

    NativeUtils::CallBackToLua({{"Method", "NobodyListens"}});
    EXPECT_EQ(Heard(), "");

    // The count is taken before the call, so warnings logged earlier do not matter.
    const int warned = Count("当前回调参数中找不到NativeEventConst.EVENT_ID_KEY， 回调失败！");
    NativeUtils::CallBackToLua({{"info", "no name"}});
    EXPECT_EQ(Count("当前回调参数中找不到NativeEventConst.EVENT_ID_KEY， 回调失败！"), warned + 1);
    EXPECT_EQ(Heard(), "");
}

TEST_F(HubTest, AThrowingHandlerNeverReachesTheSender) {
    Listen("OnPay", "boom");
    Listen("OnPay", "after");
    EXPECT_NO_THROW(NativeUtils::CallBackToLua({{"Method", "OnPay"}}));
    // The handler's error ends up in the log instead of in the caller.
    EXPECT_GE(Count("handler failed"), 1) << ::testing::PrintToString(log);
}

TEST_F(HubTest, AnEventBeforeTheModulesIsLostWithAWarningAndTheSameAfterIsDelivered) {
    root_->RemoveModule("NativeModule");
    NativeUtils::CallBackToLua({{"Method", "OnPay"}});
    EXPECT_EQ(Count(R"(AndroidNotifyHandle :: not intit SDKMoudle ? notifyInfo = {"Method":"OnPay"} )"), 1);
    // The new module starts with no handlers, so Listen must follow AddModule. The lost event is
    // not replayed: a queued copy would make Heard list the same text twice.
    native_ = std::make_shared<NativeModule>();
    ASSERT_TRUE(root_->AddModule(native_));
    Listen("OnPay", "shop");
    NativeUtils::CallBackToLua({{"Method", "OnPay"}});
    EXPECT_EQ(Heard(), R"(shop={"Method":"OnPay"})");
}

TEST_F(HubTest, TheJavaSideReachesSdkMgrByMessageAlsoAfterASceneLoad) {
    Listen("OnPurchase", "shop");
    // Creates the object before the scene load, so that the load has something to spare.
    SDKMgr::Instance();
    engine::DontDestroyOnLoad(root_->gameObject());  // the scripts' host stays for this test
    engine::SceneManager::LoadScene("Next");
    Step();
    ASSERT_NE(engine::GameObject::Find("SDKMgr"), nullptr) << "the object survives scene loads";
    std::thread java([] { engine::GameObject::SendMessageTo("SDKMgr", "AndroidNotifyHandle", R"({"Method":"OnPurchase","ok":1})"); });
    // Joining first makes sure the message is posted before the Step that delivers it.
    java.join();
    Step();
    EXPECT_EQ(Heard(), R"(shop={"Method":"OnPurchase","ok":1})");

    // A destroyed object is made again by the next event.
    engine::DestroyImmediate(engine::GameObject::Find("SDKMgr"));
    Step();
    // Listen is not called again: the handler's registration outlives the destroyed SDKMgr object.
    NativeUtils::CallBackToLua({{"Method", "OnPurchase"}});
    EXPECT_EQ(Heard(), R"(shop={"Method":"OnPurchase"})");
    EXPECT_NE(engine::GameObject::Find("SDKMgr"), nullptr);
}

TEST_F(HubTest, TexturesReachObjectHandlersOnlyWhileAlive) {
    Listen("OnImagePicked", "pick");
    auto texture = std::make_shared<engine::Texture2D>(4, 3);
    SDKMgr::Instance()->TextureNotifyHandle("OnImagePicked", texture.get());
    EXPECT_EQ(Heard(), "pick=texture 4x3");
    engine::DestroyImmediate(texture.get());
    // The shared pointer still owns the memory, so the address is valid although the engine object
    // is destroyed. The hub has to test for that state as well as for null.
    SDKMgr::Instance()->TextureNotifyHandle("OnImagePicked", texture.get());
    SDKMgr::Instance()->TextureNotifyHandle("OnImagePicked", nullptr);
    EXPECT_EQ(Heard(), "") << "a destroyed or missing texture raises no call";
}

TEST_F(HubTest, AttributionCallbacksOnlyLog) {
    SDKMgr::Instance()->onAppOpenAttribution("r");
    SDKMgr::Instance()->didReceiveConversionData("d");
    // The texts are matched literally, including the two spaces before the equals sign.
    EXPECT_TRUE(Logged("Log: AppsFlyerTrackerCallbacks:: got onAppOpenAttribution  = r")) << ::testing::PrintToString(log);
    EXPECT_TRUE(Logged("Log: AppsFlyerTrackerCallbacks:: got conversion data = d"));
}

}  // namespace
