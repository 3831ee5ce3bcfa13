// The facade, the Android bridge, the device utilities and the toolkit's direct Java calls: one
// table of every Java-calling function (class, method, typed arguments, result), with every
// handle released also when Java throws, and off Android neutral answers without a call.

#include "sdk_test_support.h"

#include "engine/Device.h"
#include "engine/Permission.h"
#include "engine/SystemInfo.h"
#include "sdk/AdjustToolKit.h"
#include "engine/DeviceFacts.h"
#include "sdk/FBToolKit.h"
#include "sdk/FirebaseUtils.h"
#include "sdk/NativeToolkit.h"
#include "sdk/SDKForAndroid.h"
#include "sdk/SDKForIOS.h"
#include "sdk/SDKUtils.h"
#include "sdk/TrtcUtil.h"

namespace {

using namespace sdktest;
using Args = std::vector<std::string>;

// One row drives three tests: the normal call expects result, a scripted Java exception uses
// target and method, and the run off Android expects neutral. A new Java-calling function
// therefore needs a single row here to be covered in all three situations.
struct JavaCase {
    const char* name;
    // Different return types are compared as one text, so a row has to use the exact formatting of
    // its lambda. B gives true or false, and std::to_string turns the battery's 100 into
    // 100.000000.
    std::function<std::string()> call;  // the result as text ("" for none)
    // The tests replace the short form sdk with the full class name before they compare or script
    // anything, so other rows must spell out the class in full.
    std::string target;  // class, or "sdk" for the SDK object
    const char* method;
    // Each entry holds the Java type and the value, such as int 3, boolean true or a String with
    // its text in quotes. A wrong overload or a changed argument order therefore shows up as a
    // mismatch.
    Args args;
    std::string result;
    std::string neutral;  // the answer off Android
};

std::string B(bool b) { return b ? "true" : "false"; }

// Builds the table afresh on each call. Arguments are listed in the order Java receives them,
// which can differ from the C++ order: SendEmail takes subject, body, path, to, cc, bcc, but Java
// gets to, cc, bcc, subject, body, path. Arguments that stay on the C++ side are left out, such as
// the callback name of ShowConfirm, or the store and callback of RateApp.
std::vector<JavaCase> Cases() {
    const std::string tk = "com.lumbrook.nativetoolkit.NativeToolKitCtr";
    // Adapts a function without a result to the table: it runs the function and returns an empty
    // text, so an empty expectation means no more than that the call came back. The inner lambda
    // copies f because the row outlives this function.
    auto none = [](std::function<void()> f) { return [f] { f(); return std::string(); }; };
    // The expected values rely on the state set up by the fixture, so change both together.
    // IsInstalled is the row whose neutral answer is true, and GetBattleVal reports 100 on either
    // platform. GotoScorePage ignores its own argument and sends the application's identifier
    // instead.
    return {
        {"InitSDK", [] { return std::to_string(SDKUtils::InitSDK(R"({"a":"1"})")); }, "sdk", "Init", {R"(String "{"a":"1"}")"}, "0", "-1"},
        {"Login", none([] { SDKUtils::Login("{}"); }), "sdk", "Login", {R"(String "{}")"}, "", ""},
        {"Logout", none([] { SDKUtils::Logout("{}"); }), "sdk", "Logout", {R"(String "{}")"}, "", ""},
        {"Pay", none([] { SDKUtils::Pay(R"({"id":7})"); }), "sdk", "Pay", {R"(String "{"id":7}")"}, "", ""},
        {"SubmitExtendData", none([] { SDKUtils::SubmitExtendData("{}"); }), "sdk", "SubmitExtendData", {R"(String "{}")"}, "", ""},
        {"CreateFloatButton", none([] { SDKUtils::CreateFloatButton(""); }), "sdk", "CreateFloatButton", {R"(String "")"}, "", ""},
        {"DestoryFloatButton", none([] { SDKUtils::DestoryFloatButton(""); }), "sdk", "DestoryFloatButton", {R"(String "")"}, "", ""},
        {"ExitGame", none([] { SDKUtils::ExitGame("{}"); }), "sdk", "ExitGame", {R"(String "{}")"}, "", ""},
        {"GetProductDetail", none([] { SDKUtils::GetProductDetail("1,2"); }), "sdk", "getProductDetail", {R"(String "1,2")"}, "", ""},
        {"ShareBySystem", none([] { SDKUtils::ShareBySystem("{}"); }), "com.quorvenix.social.Share", "ShareBySystem", {R"(String "{}")"}, "", ""},
        {"ShareToApp", none([] { SDKUtils::ShareToApp(R"({"packageName":"com.facebook.katana"})"); }), "com.quorvenix.social.Share",
         "ShareToApp", {R"(String "{"packageName":"com.facebook.katana"}")"}, "", ""},
        {"IsInstalled", [] { return B(SDKUtils::IsInstalled("com.whatsapp")); }, "com.quorvenix.social.Share", "IsInstalled",
         {R"(String "com.whatsapp")"}, "true", "true"},
        {"Contact", none([] { SDKUtils::Contact("{}"); }), "com.quorvenix.social.LiveChatWindowActivity", "openLivechat", {R"(String "{}")"}, "", ""},
        {"GetSystemLanguage", [] { return SDKUtils::GetSystemLanguage(); }, "com.quorvenix.util.Util", "getSystemLanguage", {}, "en", ""},
        {"GetSystemCountry", [] { return SDKUtils::GetSystemCountry(); }, "com.quorvenix.util.Util", "getSystemCountry", {}, "US", ""},
        {"CheckPermission", [] { return B(SDKUtils::CheckPermission("android.permission.CAMERA")); }, "com.quorvenix.util.Util",
         "checkPermission", {R"(String "android.permission.CAMERA")"}, "true", "false"},
        {"GetGPSData", none([] { SDKUtils::GetGPSData(); }), "com.quorvenix.util.HalcyraLocationUtils", "getLocation", {}, "", ""},
        {"GotoScorePage", none([] { SDKUtils::GotoScorePage("ignored"); }), "com.peloriagame.play.sdk.GoogleScore", "GoScorePage",
         {"String \"" + engine::Application::identifier() + "\""}, "", ""},
        {"InitBattery", none([] { NativeUtils::InitBattery(); }), tk, "initBattery", {}, "", ""},
        {"GetBattleVal", [] { return std::to_string(NativeUtils::GetBattleVal()); }, tk, "getBattery", {}, "100.000000", "100.000000"},
        {"InitWifi", none([] { NativeUtils::InitWifi(); }), tk, "initWifi", {}, "", ""},
        {"GetWifiVal", none([] { NativeUtils::GetWifiVal(); }), tk, "getWifiState", {}, "", ""},
        {"GetContact", [] { return NativeUtils::GetContact(); }, tk, "getContact", {}, "Ann 555", ""},
        {"OpenPhoneMessage", none([] { NativeUtils::OpenPhoneMessage("555", "hi"); }), tk, "openPhoneMessage",
         {R"(String "{"number":"555","content":"hi"}")"}, "", ""},
        {"CopyToClipboard", none([] { NativeUtils::CopyToClipboard("copied"); }), "com.quorvenix.util.ClipboardTools", "copyTextToClipboard",
         {R"(String "copied")"}, "", ""},
        {"GetTextFromClipboard", [] { return NativeUtils::GetTextFromClipboard(); }, "com.quorvenix.util.ClipboardTools",
         "getTextFromClipboard", {}, "copied", ""},
        {"IsNotifyEnabled", [] { return B(NativeUtils::IsNotifyEnabled()); }, tk, "isNotifyEnabled", {}, "true", "false"},
        {"Jump2Notification", none([] { NativeUtils::Jump2Notification(); }), tk, "jump2Notification", {}, "", ""},
        {"GetLocation", none([] { NativeUtils::GetLocation(); }), tk, "GetLocation", {}, "", ""},
        {"GetSysLocation", none([] { NativeUtils::GetSysLocation(); }), tk, "getSysLocation", {}, "", ""},
        {"IsGpsEnable", [] { return B(NativeUtils::IsGpsEnable()); }, tk, "isGpsEnable", {}, "true", "false"},
        {"OpenGPS", none([] { NativeUtils::OpenGPS(); }), tk, "openGPS", {}, "", ""},
        {"OpenSysSetting", none([] { NativeUtils::OpenSysSetting(); }), tk, "openSystemUI",
         {R"(String "{"settings":"android.settings.SETTINGS"}")"}, "", ""},
        {"OpenAppDetailsSetting", none([] { NativeUtils::OpenAppDetailsSetting(); }), tk, "openAppDetailsSetting", {}, "", ""},
        {"GetIDFA", [] { return NativeUtils::GetIDFA(); }, tk, "getAndroidID", {}, "id-42", ""},
        {"GetUUID", [] { return NativeUtils::GetUUID(); }, tk, "getAndroidID", {}, "id-42", ""},
        {"GetOpenNotification", [] { return B(NativeUtils::GetOpenNotification()); }, "com.quorvenix.util.NotifiCationUtil",
         "OpenNotificationSetting", {}, "true", "false"},
        {"GotoSetting", none([] { NativeUtils::GotoSetting(); }), "com.quorvenix.util.NotifiCationUtil", "Gotosettting", {}, "", ""},
        {"PickImage", none([] { NativeToolkit::PickImage("{}"); }), tk, "pickImageFromGallery", {R"(String "{}")"}, "", ""},
        {"TakeCameraShot", none([] { NativeToolkit::TakeCameraShot("{}"); }), tk, "takeCameraShot", {R"(String "{}")"}, "", ""},
        {"PickContact", none([] { NativeToolkit::PickContact(); }), tk, "pickContact", {}, "", ""},
        {"SendEmail", none([] { NativeToolkit::SendEmail("subject", "body", "/a.png", "to@x", "cc@x", "bcc@x"); }), tk, "sendEmail",
         {R"(String "to@x")", R"(String "cc@x")", R"(String "bcc@x")", R"(String "subject")", R"(String "body")", R"(String "/a.png")"}, "", ""},
        {"ShowConfirm", none([] { NativeToolkit::ShowConfirm("t", "m", "cb", "Yes", "No"); }), tk, "showConfirm",
         {R"(String "t")", R"(String "m")", R"(String "Yes")", R"(String "No")"}, "", ""},
        {"ShowAlert", none([] { NativeToolkit::ShowAlert("t", "m", "cb", "OK"); }), tk, "showAlert",
         {R"(String "t")", R"(String "m")", R"(String "OK")"}, "", ""},
        {"RateApp", none([] { NativeToolkit::RateApp("t", "m", "Rate", "Later", "Never", "store", "cb"); }), tk, "rateThisApp",
         {R"(String "t")", R"(String "m")", R"(String "Rate")", R"(String "Later")", R"(String "Never")"}, "", ""},
        {"GetCountryCode", [] { return NativeToolkit::GetCountryCode(); }, tk, "getLocale", {}, "US", ""},
        {"GetLanguageCode", [] { return NativeToolkit::GetLanguageCode(); }, tk, "getLanuageCode", {}, "en", ""},
        {"ScheduleLocalNotification", none([] { NativeToolkit::ScheduleLocalNotification("t", "m", 3, 15, "s", true, "si", "li"); }),
         tk, "scheduleLocalNotification",
         {R"(String "t")", R"(String "m")", "int 3", "int 15", R"(String "s")", "boolean true", R"(String "si")", R"(String "li")"}, "", ""},
        {"ClearLocalNotification", none([] { NativeToolkit::ClearLocalNotification(3); }), tk, "clearLocalNotification", {"int 3"}, "", ""},
        {"ClearAllLocalNotifications", none([] { NativeToolkit::ClearAllLocalNotifications(); }), tk, "clearAllLocalNotifications", {}, "", ""},
        {"WasLaunchedFromNotification", [] { return B(NativeToolkit::WasLaunchedFromNotification()); }, tk,
         "wasLaunchedFromNotification", {}, "true", "false"},
        {"DownloadApp", none([] { NativeToolkit::Instance()->DownloadApp("file:///nowhere.apk", "/tmp/radav-none.apk"); }), tk,
         "downloadApp", {R"(String "file:///nowhere.apk")", R"(String "/tmp/radav-none.apk")"}, "", ""},
        {"GetAPILevel", [] { return std::to_string(NativeToolkit::Instance()->GetAPILevel()); }, tk, "getAPILevel", {}, "30", "0"},
        {"FixAndroidOCrash", [] { return B(NativeToolkit::FixAndroidOCrash()); }, "com.lumbrook.nativetoolkit.FixAndroidOCrash", "TryFix",
         {"boolean true"}, "true", "false"},
        {"LineLogin", none([] { NativeToolkit::Instance()->LineLogin(); }), "com.corlanix.sdk.LineSDK", "LineLogin", {}, "", ""},
        {"LineLogout", none([] { NativeToolkit::Instance()->LineLogout(); }), "com.corlanix.sdk.LineSDK$Activity", "LineLogout", {}, "", ""},
    };
}

// Gives the device known facts and measures the handle count once the long-lived bridge objects
// exist, so that the tests can demand zero extra handles after a call.
class BridgeTest : public SdkTest {
protected:
    void SetUp() override {
        SdkTest::SetUp();
        // These three values come back in the rows GetContact, GetAPILevel and
        // WasLaunchedFromNotification. The level 30 and the value true differ from the neutral 0
        // and false, so a skipped Java call can't pass for a real one.
        java::AndroidApp::Update([](java::AndroidAppState& s) {
            s.contact = "Ann 555";
            s.apiLevel = 30;
            s.launchedFromNotification = true;
        });
        // The language and country are each read by two rows, one through SDKUtils and one through
        // NativeToolkit. The id is the answer of both GetIDFA and GetUUID, which call the same
        // Java method.
        engine::Device::Update([](engine::DeviceFacts& f) {
            f.language = "en";
            f.country = "US";
            f.androidId = "id-42";
        });
        // Without this grant the CheckPermission row could not expect true.
        engine::Permission::Grant("android.permission.CAMERA");
        // The facade's bridge and the toolkit keep their handles for the process.
        SDKUtils::Bridge();
        // Called for its side effect: an instance first created inside a row would add its lasting
        // handles to that row's count.
        NativeToolkit::Instance();
        // The log is emptied and the baseline taken last, after everything above has made its
        // calls and handles.
        java::JavaCallLog::Clear();
        baseHandles_ = java::JavaRuntime::LiveHandleCount();
    }
    // Cuts a recorded target at the first @, so that a call on an object compares by class: Foo@12
    // becomes Foo. A target without the sign is returned whole.
    static std::string Target(const java::JavaCall& call) {
        const auto at = call.target.find('@');
        return at == std::string::npos ? call.target : call.target.substr(0, at);
    }
};

// Walks the table with Android answering normally and checks the result, the single call with its
// typed arguments, and the handle count after each row.
TEST_F(BridgeTest, EveryJavaCallingFunctionMakesItsOneCallAndReleasesItsHandles) {
    for (const auto& c : Cases()) {
        SCOPED_TRACE(c.name);
        // Cleared for each row, otherwise the count of one below would include the calls of the
        // rows before it.
        java::JavaCallLog::Clear();
        EXPECT_EQ(c.call(), c.result);
        // Work posted to the UI thread has to finish before the log and the handles are read, or
        // the row could see a call too few or a handle too many.
        java::JavaUiThread::WaitIdle();
        std::vector<java::JavaCall> calls;
        // Field reads and constructors are steps on the way to a method, so they are left out of
        // the count. An added helper method call would be counted and break the row.
        for (const auto& call : java::JavaCallLog::Calls())
            if (call.kind != java::JavaCall::Kind::Field && call.kind != java::JavaCall::Kind::Constructor) calls.push_back(call);
        // This must be an assertion that stops the test, because calls[0] is read right after it.
        // The message checks for an empty list itself, since it is built exactly when the count is
        // wrong.
        ASSERT_EQ(calls.size(), 1u) << calls.size() << " calls, the first " << (calls.empty() ? "" : calls[0].method);
        const std::string target = std::string(c.target) == "sdk" ? "com.lumbrook.nativetoolkit.SDKObject" : c.target;
        EXPECT_EQ(Target(calls[0]), target);
        EXPECT_EQ(calls[0].method, c.method);
        EXPECT_EQ(calls[0].args, c.args);
        EXPECT_EQ(HandlesNow(), 0) << "handles made for the call are released";
    }
    // Sharing rows may leave threads at work, so they are waited for before the fixture is taken
    // down under them.
    java::AndroidApp::WaitForShareThreads();
}

// Makes Java throw for each row in turn and checks that the exception passes through the C++
// function without leaving a handle behind.
TEST_F(BridgeTest, AJavaExceptionReachesTheCallerAfterTheHandleIsReleased) {
    for (const auto& c : Cases()) {
        // This function catches the exception itself, so it can't meet the expectation in the loop
        // and is tested separately below.
        if (std::string(c.name) == "OpenSysSetting") continue;
        SCOPED_TRACE(c.name);
        const std::string target = std::string(c.target) == "sdk" ? "com.lumbrook.nativetoolkit.SDKObject" : c.target;
        // The throw is bound to one class and method, the same pair the row expects to call. A row
        // with a wrong name would therefore not throw and would fail here too.
        java::JavaScripts::Set(target, c.method, java::JavaScripts::Throw("java.lang.RuntimeException", "scripted"));
        EXPECT_THROW(c.call(), java::JavaException);
        EXPECT_EQ(HandlesNow(), 0);
        // Removes the script so that the next row meets just its own failure.
        java::JavaScripts::Clear();
    }
    // OpenSysSetting logs the failure once and returns normally.
    java::JavaScripts::Set("com.lumbrook.nativetoolkit.NativeToolKitCtr", "openSystemUI",
                           java::JavaScripts::Throw("java.lang.RuntimeException", "no settings app"));
    EXPECT_NO_THROW(NativeUtils::OpenSysSetting());
    EXPECT_EQ(Count("Error: no settings app"), 1) << ::testing::PrintToString(log);
}

// Runs the same table on another platform and expects the neutral column.
TEST_F(BridgeTest, OffAndroidEveryFunctionIsNeutralAndCallsNothing) {
    // The switch comes after SetUp has already made the bridge and the toolkit, so the answers
    // have to follow the platform at the moment of the call, not the one at creation.
    engine::Application::SetPlatform(engine::RuntimePlatform::WindowsPlayer);
    for (const auto& c : Cases()) {
        SCOPED_TRACE(c.name);
        java::JavaCallLog::Clear();
        EXPECT_EQ(c.call(), c.neutral);
        // Here the log is checked unfiltered: even a field read or a constructor off Android would
        // fail the row.
        EXPECT_TRUE(java::JavaCallLog::Calls().empty());
    }
    // InitSDK answers -1 both here and when the SDK object is missing. The absent warning shows
    // that the platform check answered and the missing object path was not taken.
    EXPECT_EQ(Count("javaObj is null"), 0);
}

// Checks the entry _runOnUiThread in the JSON text, which decides whether the call runs at once or
// is posted to Java's UI thread.
TEST_F(BridgeTest, UiThreadPostsKeepTheEntryAndAnswerZeroAtOnce) {
    struct Case {
        const char* flag;
        bool posted;
    };
    // Java's own answer is set to 9 so that it can be told from the 0 that a posted call returns
    // before Java has run.
    java::AndroidApp::Update([](java::AndroidAppState& s) { s.initResult = 9; });
    // The match is exact and case-sensitive: true posts the call, while True and 1 leave it
    // direct.
    for (const Case c : {Case{"true", true}, Case{"True", false}, Case{"1", false}}) {
        SCOPED_TRACE(c.flag);
        java::AndroidApp::ClearActions();
        const std::string json = std::string(R"({"_runOnUiThread":")") + c.flag + R"(","k":"v"})";
        // A posted call can't wait for Java, so its caller sees 0 even though Java later answers
        // 9. A direct call returns the 9.
        EXPECT_EQ(SDKUtils::InitSDK(json), c.posted ? 0 : 9);
        // Must come before the two checks below: until the UI thread is idle, the posted action
        // may be unrecorded and its handle still held.
        ASSERT_TRUE(java::JavaUiThread::WaitIdle());
        // The text reaches Java unchanged, with the control entry still in it. The suffix [ui] in
        // the record marks the run on the UI thread.
        EXPECT_EQ(java::AndroidApp::Actions(), (std::vector<std::string>{"sdk Init " + json + (c.posted ? " [ui]" : "")}));
        EXPECT_EQ(HandlesNow(), 0) << "the posted task released its handle once it ran";
    }
    // A text that is not a flat map of texts fails before Java; an empty one goes straight to Java.
    java::AndroidApp::ClearActions();
    // The value of order is an object instead of a text, so parsing fails even though the JSON
    // itself is valid.
    EXPECT_THROW(SDKUtils::Pay(R"({"order":{"id":1}})"), std::exception);
    EXPECT_THROW(SDKUtils::Pay("not json"), std::exception);
    EXPECT_TRUE(java::AndroidApp::Actions().empty());
    // An empty text skips the parsing that would reject it, so a caller with nothing to pass does
    // not get an exception.
    SDKUtils::Pay("");
    EXPECT_EQ(java::AndroidApp::Actions(), (std::vector<std::string>{"sdk Pay "}));
}

// Covers the state in which the platform is Android but the Java side offers no SDK object.
TEST_F(BridgeTest, WithoutTheSdkObjectEachOperationWarnsAndTheProductQueryIsSilent) {
    java::AndroidApp::Update([](java::AndroidAppState& s) { s.hasSdkObject = false; });
    // A local bridge is made after the object has been taken away, because the facade's own bridge
    // was created in SetUp while the object still existed.
    SDKForAndroid bridge;
    EXPECT_EQ(bridge.InitSDK("{}"), -1);
    bridge.Login("{}");
    bridge.Logout("{}");
    bridge.Pay("{}");
    bridge.SubmitExtendData("{}");
    bridge.CreateFloatButton("{}");
    bridge.DestoryFloatButton("{}");
    bridge.ExitGame("{}");
    bridge.GetProductDetail("1");
    // These are the names as they appear in the log, which differ from the methods in two places:
    // InitSDK warns as Init, and Logout warns as LogOut.
    for (const char* name : {"Init", "Login", "LogOut", "Pay", "SubmitExtendData", "CreateFloatButton", "DestoryFloatButton", "ExitGame"}) {
        EXPECT_EQ(Count(std::string("[SDKForAndroid.") + name + "]javaObj is null!"), 1) << name;
    }
    // Eight warnings for nine calls: the total proves that the product query added none under
    // another name.
    EXPECT_EQ(Count("javaObj is null"), 8) << "GetProductDetail is silent";
}

// Java's answer is a text, and of the four tried here just the lower-case false sends the event.
// The capitalised False and the empty text count as no reply.
TEST_F(BridgeTest, TheRatingPageRepliesOnlyWhenJavaAnswersFalse) {
    Listen("GoogleScoreReply", "rate");
    for (const char* answer : {"true", "False", "", "false"}) {
        java::AndroidApp::Update([&](java::AndroidAppState& s) { s.scorePageAnswer = answer; });
        SDKUtils::GotoScorePage("any id");
    }
    // One entry for four calls shows that the first three sent nothing.
    EXPECT_EQ(Heard(), R"(rate={"Method":"GoogleScoreReply"})");
}

// Calls both bridge classes directly, whatever the platform, to fix the answers that do not come
// from Java.
TEST_F(BridgeTest, FixedAnswersOfBothBridges) {
    SDKForAndroid android;
    SDKForIOS ios;
    EXPECT_EQ(android.GetDeviceUUID(), "");
    EXPECT_EQ(ios.GetDeviceUUID(), "");
    EXPECT_FALSE(android.CheckIsEmulator());
    EXPECT_FALSE(ios.CheckIsEmulator());
    EXPECT_TRUE(ios.IsInstalled("any.package"));
    // The creation of the bridges may itself be logged, so the log is emptied before the calls
    // that must leave it empty.
    java::JavaCallLog::Clear();
    SDKUtils::CustomShare("x");
    android.CustomShare("x");
    ios.CustomShare("x");
    SDKUtils::SetDebugLevel(3);
    EXPECT_TRUE(java::JavaCallLog::Calls().empty());
    EXPECT_EQ(SDKUtils::GetDeviceUUID(), "");
}

TEST_F(BridgeTest, DeviceUtilitiesWithoutJava) {
    EXPECT_EQ(NativeUtils::GetGAID(), "");
    // The counter may already have moved, so the test checks the difference and not an absolute
    // count.
    const int before = engine::Handheld::vibrationCount();
    NativeUtils::Vibrate();
    EXPECT_EQ(engine::Handheld::vibrationCount(), before + 1);
    // The current info is copied, changed in two fields and written back, which leaves the other
    // fields as they were.
    engine::DeviceInfo info = engine::SystemInfo::info();
    info.deviceModel = "Pixel 7 Pro";
    info.operatingSystem = "Android OS 14 / API-34";
    engine::SystemInfo::SetInfo(info);
    // Model and system are joined with a hyphen after their spaces are removed: Pixel 7 Pro
    // becomes Pixel7Pro, while the slash and the hyphen inside API-34 stay.
    EXPECT_EQ(NativeUtils::GetSystemInfo(), "Pixel7Pro-AndroidOS14/API-34");
    java::JavaCallLog::Clear();
    NativeUtils::TakePhoto();
    NativeUtils::LocalPhoto();
    EXPECT_TRUE(java::JavaCallLog::Calls().empty());
    EXPECT_FALSE(NativeUtils::SaveToKeychain("k", "v"));
    EXPECT_EQ(Count("SaveToKeychain is not implemented for this platform."), 1);
}

}  // namespace

namespace {

// Needs no fixture, since it looks at the instances and their defaults without calling Java.
TEST(SdkBehaviourTest, OneInstancePerBridgeClassWithOrderZeroAndQuietDefaults) {
    EXPECT_EQ(AdjustToolKit::Instance(), AdjustToolKit::Instance());
    // The two pointers have unrelated types, so they are compared as plain addresses. Different
    // addresses show that each class keeps its own instance and does not share one slot.
    EXPECT_NE(static_cast<void*>(AdjustToolKit::Instance().get()), static_cast<void*>(FBToolKit::Instance().get()));
    EXPECT_EQ(AdjustToolKit::Instance()->callbackOrder(), 0);
    EXPECT_EQ(FirebaseUtils::Instance()->callbackOrder(), 0);
    // Read through the interface, so the test also fails to compile if the class stops
    // implementing it.
    const Halcyra::SDK::IOrderCallback& order = *TrtcUtil::Instance();
    EXPECT_EQ(order.callbackOrder(), 0);
}

}  // namespace
