// The direct image share: which requests it takes, the two result payloads, and results that
// Java threads deliver between frames, queued and handed to the scripts in the next frame.

#include "sdk_test_support.h"

#include <thread>

#include "engine/Assets.h"
#include "sdk/SDKForAndroid.h"
#include "sdk/SDKUtils.h"

namespace {

using namespace sdktest;

// Requests enter as JSON through SDKUtils::ShareToApp and take one of two routes: the direct one
// hands image bytes and a callback proxy to the share plugin, the general one shows up as a
// "ShareToApp" action of the Java app. A direct share's answer goes into a queue in SDKForAndroid,
// and a later Step hands it to the handlers of "OnShareCallback". Tests that need control over
// answers call Capture, which stores the proxies, and then answer through them from threads of
// their choice. Where a single Step must deliver, SDKMgr::Instance() is called beforehand.
class ShareTest : public SdkTest {
protected:
    void SetUp() override {
        // Has to run first: it creates folder_, in which the images are written, and the modules
        // that Listen relies on.
        SdkTest::SetUp();
        dir_ = folder_->Root() / "images";
        std::filesystem::create_directories(dir_);
        // Four bytes a pixel: 3 * 2 * 4 = 24 bytes of pixel data.
        engine::Texture2D image(3, 2, std::vector<std::uint8_t>(3 * 2 * 4, 200));
        const auto png = image.EncodeToPNG();
        std::ofstream(dir_ / "a.png", std::ios::binary).write(reinterpret_cast<const char*>(png.data()), static_cast<std::streamsize>(png.size()));
        const auto jpg = image.EncodeToJPG();
        std::ofstream(dir_ / "b.jpg", std::ios::binary).write(reinterpret_cast<const char*>(jpg.data()), static_cast<std::streamsize>(jpg.size()));
        // A file that exists but holds no image, so its refusal can't be put down to a missing
        // file.
        std::ofstream(dir_ / "note.txt") << "not an image";
        Listen("OnShareCallback", "share");
    }
    void TearDown() override {
        // Results a test left behind are not the next one's.
        while (SDKForAndroid::PendingShareCallbacks() > 0) {
            // A handler left registered may still throw. The result it threw on has already left
            // the queue, so the count falls with each pass and the loop ends. This runs before the
            // base TearDown, which removes the modules.
            try {
                SDKForAndroid::DeliverPendingShareCallbacks();
            } catch (...) {
            }
        }
        SdkTest::TearDown();
    }
    std::string Path(const char* name) const { return (dir_ / name).string(); }
    // Captures the callbacks the plugin is given, instead of answering them.
    std::vector<java::JavaProxyPtr>& Capture() {
        // Replaces the plugin's "share" call. Of its arguments, index 3 holds the image bytes and
        // index 4 the callback; std::get throws if either has another type. The script captures
        // this fixture, and the base TearDown clears it while the fixture still exists.
        java::JavaScripts::Set("com.wexo.shareplugin.SharePlugin", "share", [this](std::span<const java::JavaValue> args) -> java::JavaValue {
            captured_.push_back(std::get<java::JavaProxyPtr>(args[4]));
            pngSizes_.push_back(std::get<java::JavaBytes>(args[3]).size());
            return {};
        });
        // Returned by reference, so a caller that takes it before sharing sees the vector fill up.
        return captured_;
    }
    std::filesystem::path dir_;
    std::vector<java::JavaProxyPtr> captured_;
    std::vector<std::size_t> pngSizes_;
};

TEST_F(ShareTest, OnlyALocalImageForWhatsAppOrInstagramGoesDirect) {
    struct Case {
        const char* what;
        std::string request;
        bool direct;
        bool warned;
    };
    const Case cases[] = {
        {"WhatsApp with a PNG", R"({"packageName":"com.whatsapp","imagePath":")" + Path("a.png") + R"(","content":"hi"})", true, false},
        {"Instagram with a JPEG", R"({"packageName":"com.instagram.android","imagePath":")" + Path("b.jpg") + R"("})", true, false},
        {"another package", R"({"packageName":"com.facebook.katana","imagePath":")" + Path("a.png") + R"("})", false, false},
        {"an empty path with a local url", R"({"packageName":"com.whatsapp","imagePath":"","imageUrl":")" + Path("a.png") + R"("})", true, false},
        {"a remote url in capitals", R"({"packageName":"com.whatsapp","imageUrl":"HTTPS://cdn.example/a.png"})", false, false},
        {"a text file", R"({"packageName":"com.whatsapp","imagePath":")" + Path("note.txt") + R"("})", false, false},
        {"a missing file", R"({"packageName":"com.whatsapp","imagePath":")" + Path("gone.png") + R"("})", false, false},
        {"no path", R"({"packageName":"com.whatsapp"})", false, false},
        {"an empty request", "", false, false},
        {"not JSON", "{nope", false, true},
    };
    Capture();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // captured_ and the log keep growing over the cases, so both are compared with their state
        // before this request; the action list is cleared instead.
        const std::size_t before = captured_.size();
        const int warnings = Count("[SDKForAndroid.TryShareLocalImageToApp] fallback to old ShareToApp. ");
        java::AndroidApp::ClearActions();
        SDKUtils::ShareToApp(c.request);
        EXPECT_EQ(captured_.size() - before, c.direct ? 1u : 0u);
        const auto actions = java::AndroidApp::Actions();
        // The general share receives the request text unchanged, even when it is empty or not
        // JSON.
        EXPECT_EQ(actions, c.direct ? std::vector<std::string>{} : std::vector<std::string>{"ShareToApp " + c.request});
        EXPECT_EQ(Count("[SDKForAndroid.TryShareLocalImageToApp] fallback to old ShareToApp. "), warnings + (c.warned ? 1 : 0));
    }
    ASSERT_FALSE(pngSizes_.empty());
    // A PNG begins with a signature of 8 bytes, so a larger size means that data follows it. Entry
    // 0 belongs to the first case, the WhatsApp share.
    EXPECT_GT(pngSizes_[0], 8u) << "the plugin is given PNG bytes";
    // A plugin that fails ends in the general share with the warning.
    java::JavaScripts::Set("com.wexo.shareplugin.SharePlugin", "share", java::JavaScripts::Throw("java.lang.ClassNotFoundException", "plugin"));
    java::AndroidApp::ClearActions();
    // The same request went direct in the loop above, so the plugin's exception is what sends it
    // to the general share now.
    SDKUtils::ShareToApp(cases[0].request);
    EXPECT_EQ(java::AndroidApp::Actions().size(), 1u);
    // The needle ends in the exception's message, which keeps the earlier warning for "{nope" out
    // of the count.
    EXPECT_EQ(Count("[SDKForAndroid.TryShareLocalImageToApp] fallback to old ShareToApp. plugin"), 1);
}

TEST_F(ShareTest, BothPayloadsReachTheScriptsInTheNextFrame) {
    const std::string request = R"({"packageName":"com.whatsapp","imagePath":")" + Path("a.png") + R"("})";
    // With an empty message from the Java side, the payload's info reads "OK" on success and
    // "Error" on failure, as both checks below show.
    java::AndroidApp::Update([](java::AndroidAppState& s) { s.shareMessage = ""; });
    SDKUtils::ShareToApp(request);
    // Ends the wait for the Java answer, so an empty Heard means that the result is queued and not
    // that it is still on its way.
    java::AndroidApp::WaitForShareThreads();
    EXPECT_EQ(Heard(), "") << "results wait for the frame";
    Step();
    EXPECT_EQ(Heard(), "") << "and for the first frame of an SDKMgr object";
    // The result outlasted the previous frame in the queue; with the object made here, the next
    // Step delivers it.
    SDKMgr::Instance();
    Step();
    EXPECT_EQ(Heard(), R"(share={"stateCode":"0","Method":"OnShareCallback","info":"OK","errorCode":"0"})");

    java::AndroidApp::Update([](java::AndroidAppState& s) { s.shareSucceeds = false; });
    SDKUtils::ShareToApp(request);
    java::AndroidApp::WaitForShareThreads();
    Step();
    EXPECT_EQ(Heard(), R"(share={"stateCode":"-1","Method":"OnShareCallback","info":"Error","errorCode":"-103"})");
}

TEST_F(ShareTest, ResultsFromJavaThreadsArriveInOrderAndOverlappingSharesAreAllDelivered) {
    const std::string request = R"({"packageName":"com.whatsapp","imagePath":")" + Path("a.png") + R"("})";
    SDKMgr::Instance();
    auto& proxies = Capture();
    for (int i = 0; i < 3; ++i) SDKUtils::ShareToApp(request);
    // The threads below index this vector up to 2, so a missing proxy has to stop the test here.
    ASSERT_EQ(proxies.size(), 3u);
    Listen("OnShareCallback", "last");
    // The later shares answer first, each from a thread of its own, one after another.
    for (int i = 2; i >= 0; --i) {
        std::thread java([&, i] {
            // A native thread must be attached to the Java VM before it makes Java calls, and
            // detached before it ends.
            java::JavaVM::AttachCurrentThread();
            if (i == 1) proxies[static_cast<std::size_t>(i)]->CallWith("onError", std::string("denied"));
            else proxies[static_cast<std::size_t>(i)]->CallWith("onSuccess", std::string("sent ") + std::to_string(i));
            java::JavaVM::DetachCurrentThread();
        });
        // Joining inside the loop fixes the arrival order as 2, 1, 0, the reverse of the order in
        // which the shares started.
        java.join();
    }
    EXPECT_EQ(SDKForAndroid::PendingShareCallbacks(), 3u);
    EXPECT_EQ(Heard(), "");
    Step();
    EXPECT_EQ(SDKForAndroid::PendingShareCallbacks(), 0u);
    const std::string r2 = R"({"stateCode":"0","Method":"OnShareCallback","info":"sent 2","errorCode":"0"})";
    const std::string r1 = R"({"stateCode":"-1","Method":"OnShareCallback","info":"denied","errorCode":"-103"})";
    const std::string r0 = R"({"stateCode":"0","Method":"OnShareCallback","info":"sent 0","errorCode":"0"})";
    // Results come in order of arrival, and one result goes to both handlers before the next is
    // taken: share and last for "sent 2", then for "denied", then for "sent 0".
    EXPECT_EQ(Heard(), "share=" + r2 + "|last=" + r2 + "|share=" + r1 + "|last=" + r1 + "|share=" + r0 + "|last=" + r0);
}

TEST_F(ShareTest, AThrowingHandlerEndsThatFramesDeliveryAndTheRestWaitForTheNext) {
    SDKMgr::Instance();
    auto& proxies = Capture();
    const std::string request = R"({"packageName":"com.whatsapp","imagePath":")" + Path("a.png") + R"("})";
    SDKUtils::ShareToApp(request);
    SDKUtils::ShareToApp(request);
    // The handlers now run as share, boom, after, so the error falls between one that has heard
    // the result and one that has not.
    Listen("OnShareCallback", "boom");
    Listen("OnShareCallback", "after");
    proxies[0]->CallWith("onSuccess", std::string("one"));
    proxies[1]->CallWith("onSuccess", std::string("two"));
    Step();
    // "after" misses "one" for good: the result left the queue before the error and is not
    // delivered again.
    EXPECT_EQ(Heard(), R"(share={"stateCode":"0","Method":"OnShareCallback","info":"one","errorCode":"0"})");
    EXPECT_EQ(SDKForAndroid::PendingShareCallbacks(), 1u) << "the second waits";
    // Without the failing handler the waiting result reaches both others in the next frame.
    SDKMgr::RemoveOperateType("OnShareCallback", "boom");
    Step();
    EXPECT_EQ(Heard(), R"(share={"stateCode":"0","Method":"OnShareCallback","info":"two","errorCode":"0"}|after={"stateCode":"0","Method":"OnShareCallback","info":"two","errorCode":"0"})");
}

TEST_F(ShareTest, ManyJavaThreadsAppendWhileFramesDrain) {
    const std::string request = R"({"packageName":"com.whatsapp","imagePath":")" + Path("a.png") + R"("})";
    SDKMgr::Instance();
    auto& proxies = Capture();
    constexpr int kShares = 40;
    for (int i = 0; i < kShares; ++i) SDKUtils::ShareToApp(request);
    // All proxies are captured before a thread starts, so the vector no longer grows while the
    // threads read from it.
    ASSERT_EQ(proxies.size(), static_cast<std::size_t>(kShares));
    std::vector<std::thread> threads;
    for (int i = 0; i < kShares; ++i) {
        // The index is captured by value because the loop moves on while the thread runs.
        threads.emplace_back([&, i] { proxies[static_cast<std::size_t>(i)]->CallWith("onSuccess", std::to_string(i)); });
    }
    // These frames drain the queue while threads may still be adding to it; how many results each
    // one takes depends on scheduling.
    for (int i = 0; i < 5; ++i) Step();
    for (auto& t : threads) t.join();
    // After the joins nothing more can be added, so this frame collects whatever the five before
    // it missed.
    Step();
    const std::string heard = Heard();
    int delivered = 0;
    // Counts the handler's prefix and leaves the order unchecked, since the threads finish in no
    // fixed order. A lost result would give fewer than 40, one delivered twice more.
    for (std::size_t at = heard.find("share="); at != std::string::npos; at = heard.find("share=", at + 1)) ++delivered;
    EXPECT_EQ(delivered, kShares);
}

}  // namespace
