// The native event hub: the 61 event texts, CallBackToLua's order and failures, SDKMgr's relay of
// texts and textures to real script handlers, and its object's life.

#include "sdk_test_support.h"

#include <set>

#include "engine/Assets.h"
#include "engine/Scene.h"
#include "sdk/NativeEventConst.h"

namespace {

using namespace sdktest;

// Events are raised through NativeUtils::CallBackToLua or directly on SDKMgr, and the checks read
// back what the Lua OnNotify function of the fixture recorded. Listen puts a handler id under an
// event name; Heard returns the recorded "id=json" entries joined with "|" and empties the record,
// so a check sees what came in since the previous Heard. Warnings are looked up in the captured
// engine log, which keeps growing during a test, so counts are compared with an earlier count or
// summed over the whole test. SdkTest has already booted the Lua and native modules when a test
// body starts.
class HubTest : public SdkTest {};

TEST_F(HubTest, TheEventTextsStandAsTheScriptsKnowThem) {
    EXPECT_EQ(NativeEventConst::All.size(), 61u);
    EXPECT_EQ(NativeEventConst::All.front(), "Method");
    EXPECT_EQ(NativeEventConst::All.back(), "ZtLogUploadResult");
    // A set drops duplicates, so 61 here as well as in All proves that no two constants share a
    // text; the size of All alone would let a duplicate through.
    const std::set<std::string_view> unique(NativeEventConst::All.begin(), NativeEventConst::All.end());
    EXPECT_EQ(unique.size(), 61u);
    // These texts can't be derived from the constant names: FB_GET_USER_DETAILS reads
    // "OnFBGetUserDetail", without the final "s". Handlers are found by the text, so tidying a
    // spelling would cut off the scripts listening for it.
    EXPECT_EQ(NativeEventConst::FB_AD_DID_LOAD, "FBRAdDidLoad");
    EXPECT_EQ(NativeEventConst::FB_GET_USER_DETAILS, "OnFBGetUserDetail");
    EXPECT_EQ(NativeEventConst::ADJUST_RECEIVE_Link, "onAdJustDeepLink");
    EXPECT_EQ(NativeEventConst::GET_PRODUCT_DETAILS, "getProductDetails");
    EXPECT_EQ(NativeEventConst::CONFIGWNLOADMANAGER_DOWNLOADCOMPLETE, "ConfigDownloadManagerComplete");
}

TEST_F(HubTest, AnEventKeepsItsEntryOrderAndReachesEveryHandlerInRegistrationOrder) {
    Listen("OnShareCallback", "first");
    Listen("OnShareCallback", "second");
    // The map is an ordered_json, which writes entries as inserted. A plain nlohmann::json sorts
    // its keys and would put "Method" before "stateCode", failing the comparison below.
    NativeUtils::CallBackToLua({{"stateCode", "0"}, {"Method", "OnShareCallback"}, {"info", "OK"}, {"n", 2}, {"ok", true}});
    const std::string text = R"({"stateCode":"0","Method":"OnShareCallback","info":"OK","n":2,"ok":true})";
    EXPECT_EQ(Heard(), "first=" + text + "|second=" + text);

    NativeUtils::CallBackToLua({{"Method", "NobodyListens"}});
    EXPECT_EQ(Heard(), "");

    // Taken before the raise, so the check is on the one line this event adds.
    const int warned = Count("当前回调参数中找不到NativeEventConst.EVENT_ID_KEY， 回调失败！");
    NativeUtils::CallBackToLua({{"info", "no name"}});
    EXPECT_EQ(Count("当前回调参数中找不到NativeEventConst.EVENT_ID_KEY， 回调失败！"), warned + 1);
    EXPECT_EQ(Heard(), "");
}

TEST_F(HubTest, APreparedEventIsRaisedExactlyAsItsMapAtEveryRaise) {
    // Each map raised through both doors: what the handlers hear and what is warned must match,
    // and a prepared event raised again does the same again.
    struct Case {
        const char* name;
        nlohmann::ordered_json map;
        const char* listenUnder;  // the event name the handler is registered under, or nullptr
    };
    // The event name need not be a string. For {"b":1,"a":2} the handler is found under
    // {"a":2,"b":1}, with the keys sorted, while the text it receives still has "b" before "a".
    // The number 5 is found under "5", and an empty name is a name like the others, unlike a
    // missing one.
    const Case cases[] = {
        {"entries in their own order", {{"stateCode", "0"}, {"Method", "OnShareCallback"}, {"info", "OK"}, {"n", 2}, {"ok", true}}, "OnShareCallback"},
        {"a name that is a number goes by its text", {{"Method", 5}, {"x", 1.5}}, "5"},
        {"an empty name", {{"Method", ""}}, ""},
        {"a name that is a map goes by the text read back", {{"Method", {{"b", 1}, {"a", 2}}}}, R"({"a":2,"b":1})"},
        {"nobody listens", {{"Method", "NobodyListens"}}, nullptr},
        {"no name", {{"info", "no name"}}, nullptr},
        {"a text that cannot be written", {{"Method", "OnPay"}, {"info", "\xff\xfe"}}, nullptr},
    };
    // The log is shared with whatever thread writes to it, so its size is read under the mutex.
    auto logSize = [&] {
        std::lock_guard lock(logMutex_);
        return log.size();
    };
    // Returns copies, so the lines can be compared after the lock is released.
    auto linesSince = [&](size_t at) {
        std::lock_guard lock(logMutex_);
        return std::vector<std::string>(log.begin() + static_cast<std::ptrdiff_t>(at), log.end());
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.listenUnder != nullptr) {
            Listen(c.listenUnder, "first");
            Listen(c.listenUnder, "second");
        }
        const size_t before = logSize();
        NativeUtils::CallBackToLua(c.map);
        const std::string heardFromMap = Heard();
        const std::vector<std::string> warnedFromMap = linesSince(before);

        const NativeUtils::PreparedEvent prepared(c.map);
        // Two raises of one object show that raising does not use it up: both must repeat what the
        // plain map gave, in calls and in log lines.
        for (int raise = 0; raise < 2; ++raise) {
            const size_t at = logSize();
            NativeUtils::CallBackToLua(prepared);
            EXPECT_EQ(Heard(), heardFromMap);
            EXPECT_EQ(linesSince(at), warnedFromMap);
        }
        // The case whose text cannot be written has no listenUnder, which also keeps it away from
        // c.map.dump(): dump throws on invalid UTF-8 and would end the test.
        if (c.listenUnder != nullptr) {
            EXPECT_EQ(prepared.text(), c.map.dump());
            EXPECT_EQ(heardFromMap, std::string("first=") + prepared.text() + "|second=" + prepared.text());
            SDKMgr::RemoveOperateType(c.listenUnder, "first");
            SDKMgr::RemoveOperateType(c.listenUnder, "second");
        } else {
            EXPECT_EQ(heardFromMap, "");
        }
    }
    // The case without a name warns once for the plain map and once for each of the two prepared
    // raises: 1 + 2 = 3. The unwritable text adds up the same way below.
    EXPECT_EQ(Count("当前回调参数中找不到NativeEventConst.EVENT_ID_KEY， 回调失败！"), 3);
    EXPECT_EQ(Count("invalid UTF-8 byte"), 3);
}

TEST_F(HubTest, APreparedEventGoesToTheTestSinkAsItsText) {
    std::vector<std::string> texts;
    NativeUtils::SetSink([&](const std::string& json) { texts.push_back(json); });
    Listen("OnPay", "shop");
    const NativeUtils::PreparedEvent prepared(nlohmann::ordered_json{{"Method", "OnPay"}, {"n", 1}});
    NativeUtils::CallBackToLua(prepared);
    NativeUtils::CallBackToLua(nlohmann::ordered_json{{"Method", "OnPay"}, {"n", 1}});
    // The sink holds a reference to the local vector texts, so it has to be taken out before the
    // test returns; a later event would otherwise write to a dead object.
    NativeUtils::SetSink({});
    EXPECT_EQ(texts, (std::vector<std::string>{R"({"Method":"OnPay","n":1})", R"({"Method":"OnPay","n":1})"}));
    EXPECT_EQ(Heard(), "") << "the sink takes the place of the hub";
}

TEST_F(HubTest, AThrowingHandlerNeverReachesTheSender) {
    // The fixture's OnNotify raises a Lua error for the id "boom", which is how this handler
    // fails.
    Listen("OnPay", "boom");
    Listen("OnPay", "after");
    EXPECT_NO_THROW(NativeUtils::CallBackToLua({{"Method", "OnPay"}}));
    EXPECT_GE(Count("handler failed"), 1) << ::testing::PrintToString(log);
}

TEST_F(HubTest, AnEventBeforeTheModulesIsLostWithAWarningAndTheSameAfterIsDelivered) {
    // Takes out the module that SetUp added, leaving the sender with nowhere to deliver.
    root_->RemoveModule("NativeModule");
    NativeUtils::CallBackToLua({{"Method", "OnPay"}});
    EXPECT_EQ(Count(R"(AndroidNotifyHandle :: not intit SDKMoudle ? notifyInfo = {"Method":"OnPay"} )"), 1);
    // The new module goes into the fixture's native_, so TearDown releases this one.
    native_ = std::make_shared<NativeModule>();
    ASSERT_TRUE(root_->AddModule(native_));
    Listen("OnPay", "shop");
    NativeUtils::CallBackToLua({{"Method", "OnPay"}});
    // One entry alone: the event raised while the module was away is not kept and replayed.
    EXPECT_EQ(Heard(), R"(shop={"Method":"OnPay"})");
}

TEST_F(HubTest, TheJavaSideReachesSdkMgrByMessageAlsoAfterASceneLoad) {
    Listen("OnPurchase", "shop");
    // Creates the object before the scene load, so that the load has something to carry over.
    SDKMgr::Instance();
    engine::DontDestroyOnLoad(root_->gameObject());  // the scripts' host stays for this test
    engine::SceneManager::LoadScene("Next");
    Step();
    ASSERT_NE(engine::GameObject::Find("SDKMgr"), nullptr) << "the object survives scene loads";
    // The message comes from a thread of its own and is joined before the Step, so it is surely
    // waiting when that frame runs.
    std::thread java([] { engine::GameObject::SendMessageTo("SDKMgr", "AndroidNotifyHandle", R"({"Method":"OnPurchase","ok":1})"); });
    java.join();
    Step();
    EXPECT_EQ(Heard(), R"(shop={"Method":"OnPurchase","ok":1})");

    // A destroyed object is made again by the next event.
    engine::DestroyImmediate(engine::GameObject::Find("SDKMgr"));
    Step();
    NativeUtils::CallBackToLua({{"Method", "OnPurchase"}});
    // No Step stands between the raise and this check: CallBackToLua delivers within the call,
    // unlike the message from the Java thread above.
    EXPECT_EQ(Heard(), R"(shop={"Method":"OnPurchase"})");
    EXPECT_NE(engine::GameObject::Find("SDKMgr"), nullptr);
}

TEST_F(HubTest, TexturesReachObjectHandlersOnlyWhileAlive) {
    Listen("OnImagePicked", "pick");
    // The shared_ptr keeps the C++ object in memory after DestroyImmediate, so the raw pointer
    // passed again below is still valid to read though the engine object is gone.
    auto texture = std::make_shared<engine::Texture2D>(4, 3);
    SDKMgr::Instance()->TextureNotifyHandle("OnImagePicked", texture.get());
    // OnNotify records a value that is not a string as "texture", width, "x" and height, so 4 by 3
    // becomes "texture 4x3".
    EXPECT_EQ(Heard(), "pick=texture 4x3");
    engine::DestroyImmediate(texture.get());
    SDKMgr::Instance()->TextureNotifyHandle("OnImagePicked", texture.get());
    SDKMgr::Instance()->TextureNotifyHandle("OnImagePicked", nullptr);
    EXPECT_EQ(Heard(), "") << "a destroyed or missing texture raises no call";
}

TEST_F(HubTest, AttributionCallbacksOnlyLog) {
    // Neither call carries an event name; the text given is expected at the end of its log line,
    // as in "= r".
    SDKMgr::Instance()->onAppOpenAttribution("r");
    SDKMgr::Instance()->didReceiveConversionData("d");
    EXPECT_TRUE(Logged("Log: AppsFlyerTrackerCallbacks:: got onAppOpenAttribution  = r")) << ::testing::PrintToString(log);
    EXPECT_TRUE(Logged("Log: AppsFlyerTrackerCallbacks:: got conversion data = d"));
}

}  // namespace
