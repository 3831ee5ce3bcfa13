#include <sys/statvfs.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <deque>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <thread>

#include "JavaClasses.h"
#include "engine/Application.h"
#include "engine/Engine.h"
#include "engine/GameObject.h"
#include "engine/Permission.h"
#include "java/AndroidApp.h"
#include "java/JavaClassDef.h"
#include "java/NativeToolKitCtr.h"
#include "java/QuorvenixUtil.h"

namespace java {
namespace {

using T = JavaType;
using Args = JavaClassDef::Args;

struct AppSide {
    std::mutex mutex;
    AndroidAppState state;
    std::deque<std::string> actions;
    std::vector<ScheduledNotification> notifications;
    std::string clipboard;
    std::vector<std::string> recordCalls;  // com.quorvenix.util.Util.RequestRecordPermission
    std::vector<std::thread> shareThreads;
    PushState push;

    ~AppSide() {
        for (auto& t : shareThreads)
            if (t.joinable()) t.join();
    }
};

AppSide& Side() {
    static AppSide side;
    return side;
}

AndroidAppState Snapshot() {
    std::lock_guard lock(Side().mutex);
    return Side().state;
}

void Act(std::string what) {
    std::lock_guard lock(Side().mutex);
    if (Side().actions.size() >= 512) Side().actions.pop_front();
    Side().actions.push_back(std::move(what));
}

std::string S(Args a, std::size_t i) { return JavaClassDef::Arg<std::string>(a, i); }

// A later answer of the Java side to the device toolkit's scene object, sent from the UI thread.
void AnswerLater(std::string method, std::string text) {
    JavaUiThread::Post([method = std::move(method), text = std::move(text)] {
        engine::GameObject::SendMessageTo("NativeToolkit", method, text);
    });
}

constexpr std::int64_t kMeasure = -1;
std::atomic<std::int64_t> g_fixedFreeSpace{kMeasure};

std::int64_t MeasureFreeSpace() {
    std::string folder = "/";
    if (engine::Engine::IsStarted()) {
        const std::string persistent = engine::Application::persistentDataPath();
        if (!persistent.empty()) folder = persistent;
    }
    struct statvfs st {};
    if (::statvfs(folder.c_str(), &st) != 0) {
        throw JavaException("java.io.IOException", std::string("statfs failed: ") + std::strerror(errno));
    }
    return static_cast<std::int64_t>(st.f_bavail) * static_cast<std::int64_t>(st.f_frsize);
}

std::function<JavaValue(Args)> Record(std::string method) {
    return [method](Args a) -> JavaValue {
        std::string what = method;
        for (std::size_t i = 0; i < a.size(); ++i) {
            if (const auto* s = std::get_if<std::string>(&a[i])) what += (i ? "|" : " ") + *s;
        }
        Act(std::move(what));
        return {};
    };
}

std::shared_ptr<JavaClassDef> Simple(const std::string& name) { return std::make_shared<JavaClassDef>(name); }

// A static field holding one object of the class for the process, made on first read.
JavaClassDef::FieldFn OneObject(std::shared_ptr<JavaClassDef> cls) {
    auto slot = std::make_shared<std::pair<std::mutex, JavaObjectPtr>>();
    return [cls, slot]() -> JavaValue {
        std::lock_guard lock(slot->first);
        if (!slot->second) slot->second = cls->MakeObject();
        return slot->second;
    };
}

std::shared_ptr<JavaClassDef> MainActivity() {
    auto sdkObject = std::make_shared<JavaClassDef>("com.lumbrook.nativetoolkit.SDKObject");
    auto callOnObject = [](std::string method) {
        return [method](JavaObject&, Args a) -> JavaValue {
            Act("sdk " + method + " " + S(a, 0) + (JavaUiThread::IsCurrent() ? " [ui]" : ""));
            return {};
        };
    };
    sdkObject->Method("Init", {T::String}, T::Int, [](JavaObject&, Args a) -> JavaValue {
        Act("sdk Init " + S(a, 0) + (JavaUiThread::IsCurrent() ? " [ui]" : ""));
        return std::int32_t{Snapshot().initResult};
    });
    for (const char* m : {"Login", "Logout", "Pay", "SubmitExtendData", "CreateFloatButton", "DestoryFloatButton", "ExitGame",
                          "getProductDetail", "initiatePurchaseFlow", "consumeProduct", "vivoPurchases"})
        sdkObject->Method(m, {T::String}, T::Void, callOnObject(m));
    for (const char* m : {"googleLogin", "googleLogout", "queryPurchases", "refreshLocalPurchases"})
        sdkObject->Method(m, {}, T::Void, [m = std::string(m)](JavaObject&, Args) -> JavaValue {
            Act("sdk " + m);
            return {};
        });
    sdkObject->Method("initIAP", {T::String, T::String}, T::Void, [](JavaObject&, Args a) -> JavaValue {
        Act("sdk initIAP " + S(a, 0) + "|" + S(a, 1));
        return {};
    });
    sdkObject->Method("runOnUiThread", {T::Proxy}, T::Void, [](JavaObject&, Args a) -> JavaValue {
        auto task = JavaClassDef::Arg<JavaProxyPtr>(a, 0);
        if (!task) throw JavaException("java.lang.NullPointerException", "runOnUiThread(null)");
        JavaUiThread::Post([task] { task->Call("run"); });
        return {};
    });
    // One SDK object for the process, as the activity keeps it.
    auto activity = std::make_shared<JavaClassDef>("com.lumbrook.nativetoolkit.MainActivity");
    activity->Static("getSDkObj", {}, T::Object, [single = OneObject(sdkObject)](Args) -> JavaValue {
        if (!Snapshot().hasSdkObject) return {};
        return single();
    });
    return activity;
}

std::shared_ptr<JavaClassDef> ToolKit() {
    auto c = std::make_shared<JavaClassDef>(NativeToolKitCtr::kClassName);
    for (const char* m : {"initBattery", "getBattery", "initWifi", "getWifiState", "jump2Notification", "GetLocation", "getSysLocation",
                          "openGPS", "openAppDetailsSetting", "clearAllLocalNotifications"})
        c->Static(m, {}, T::Void, [m = std::string(m)](Args) -> JavaValue {
            Act(m);
            if (m == "clearAllLocalNotifications") {
                std::lock_guard lock(Side().mutex);
                Side().notifications.clear();
            }
            return {};
        });
    c->Static("getContact", {}, T::String, [](Args) -> JavaValue { return Snapshot().contact; });
    c->Static("openPhoneMessage", {T::String}, T::Void, Record("openPhoneMessage"));
    c->Static("openSystemUI", {T::String}, T::Void, Record("openSystemUI"));
    c->Static("isNotifyEnabled", {}, T::Boolean, [](Args) -> JavaValue { return Snapshot().notifyEnabled; });
    c->Static("isGpsEnable", {}, T::Boolean, [](Args) -> JavaValue { return Snapshot().gpsEnabled; });
    c->Static("wasLaunchedFromNotification", {}, T::Boolean, [](Args) -> JavaValue { return Snapshot().launchedFromNotification; });
    c->Static("getAndroidID", {}, T::String, [](Args) -> JavaValue { return Snapshot().androidId; });
    c->Static("getLocale", {}, T::String, [](Args) -> JavaValue { return Snapshot().locale; });
    c->Static("getLanuageCode", {}, T::String, [](Args) -> JavaValue { return Snapshot().languageCode; });
    c->Static("getAPILevel", {}, T::Int, [](Args) -> JavaValue { return std::int32_t{Snapshot().apiLevel}; });
    c->Static("GetFreeDiskSpace", {}, T::Long, [](Args) -> JavaValue {
        const std::int64_t fixed = g_fixedFreeSpace.load();
        return fixed != kMeasure ? fixed : MeasureFreeSpace();
    });
    c->Static("pickImageFromGallery", {T::String}, T::Void, [](Args a) -> JavaValue {
        Record("pickImageFromGallery")(a);
        AnswerLater("OnPickImage", Snapshot().pickedImagePath);
        return {};
    });
    c->Static("takeCameraShot", {T::String}, T::Void, [](Args a) -> JavaValue {
        Record("takeCameraShot")(a);
        AnswerLater("OnCameraFinished", Snapshot().cameraImagePath);
        return {};
    });
    c->Static("pickContact", {}, T::Void, [](Args) -> JavaValue {
        Act("pickContact");
        AnswerLater("OnPickContactFinished", Snapshot().pickedContactJson);
        return {};
    });
    c->Static("sendEmail", std::vector<T>(6, T::String), T::Void, Record("sendEmail"));
    c->Static("showConfirm", std::vector<T>(4, T::String), T::Void, [](Args a) -> JavaValue {
        Record("showConfirm")(a);
        const std::string button = Snapshot().dialogButton;
        AnswerLater("OnDialogPress", button == "positive" ? std::string("Yes") : S(a, 3));
        return {};
    });
    c->Static("showAlert", std::vector<T>(3, T::String), T::Void, [](Args a) -> JavaValue {
        Record("showAlert")(a);
        AnswerLater("OnDialogPress", "Yes");
        return {};
    });
    c->Static("rateThisApp", std::vector<T>(5, T::String), T::Void, [](Args a) -> JavaValue {
        Record("rateThisApp")(a);
        const std::string button = Snapshot().dialogButton;
        AnswerLater("OnRatePress", S(a, button == "positive" ? 2 : button == "neutral" ? 3 : 4));
        return {};
    });
    c->Static("scheduleLocalNotification", {T::String, T::String, T::Int, T::Int, T::String, T::Boolean, T::String, T::String}, T::Void,
              [](Args a) -> JavaValue {
                  Record("scheduleLocalNotification")(a);
                  ScheduledNotification n{std::get<std::int32_t>(a[2]), S(a, 0), S(a, 1), std::get<std::int32_t>(a[3])};
                  std::lock_guard lock(Side().mutex);
                  auto& list = Side().notifications;
                  list.erase(std::remove_if(list.begin(), list.end(), [&](const auto& e) { return e.id == n.id; }), list.end());
                  list.push_back(std::move(n));
                  return {};
              });
    c->Static("clearLocalNotification", {T::Int}, T::Void, [](Args a) -> JavaValue {
        const int id = std::get<std::int32_t>(a[0]);
        Act("clearLocalNotification " + std::to_string(id));
        std::lock_guard lock(Side().mutex);
        auto& list = Side().notifications;
        list.erase(std::remove_if(list.begin(), list.end(), [&](const auto& e) { return e.id == id; }), list.end());
        return {};
    });
    c->Static("downloadApp", {T::String, T::String}, T::Void, [](Args a) -> JavaValue {
        Record("downloadApp")(a);
        std::string source = S(a, 0);
        const std::string target = S(a, 1);
        if (source.rfind("file://", 0) == 0) source = source.substr(7);
        JavaUiThread::Post([source, target] {
            std::error_code ec;
            if (!target.empty()) std::filesystem::create_directories(std::filesystem::path(target).parent_path(), ec);
            const bool ok = !source.empty() && std::filesystem::is_regular_file(source, ec) &&
                            std::filesystem::copy_file(source, target, std::filesystem::copy_options::overwrite_existing, ec);
            engine::GameObject::SendMessageTo("NativeToolkit", "OnDownloadChange", ok ? "100" : "-1");
        });
        return {};
    });
    c->Static("installApk", {T::String}, T::Void, Record("installApk"));
    return c;
}

std::shared_ptr<JavaClassDef> LineSdk() {
    auto activity = Simple("com.corlanix.sdk.LineSDK$Activity");
    activity->Method("LineLogout", {}, T::Void, [](JavaObject&, Args) -> JavaValue {
        Act("LineLogout");
        return {};
    });
    auto c = Simple("com.corlanix.sdk.LineSDK");
    c->Constructor();
    c->Method("LineLogin", {}, T::Void, [](JavaObject&, Args) -> JavaValue {
        Act("LineLogin");
        return {};
    });
    c->Field("currentActivity", OneObject(activity));
    return c;
}

std::shared_ptr<JavaClassDef> Player() {
    auto activity = Simple("android.app.Activity");
    activity->Method("checkCallingOrSelfPermission", {T::String}, T::Int, [](JavaObject&, Args a) -> JavaValue {
        return std::int32_t{engine::Permission::HasUserAuthorizedPermission(S(a, 0)) ? 0 : -1};
    });
    auto c = Simple("com.kelvo.player.KelvoPlayer");
    c->Field("currentActivity", OneObject(activity));
    return c;
}

std::shared_ptr<JavaClassDef> SharePlugin() {
    auto c = Simple("com.wexo.shareplugin.SharePlugin");
    c->Static("share", {T::Object, T::String, T::String, T::ByteArray, T::Proxy}, T::Void, [](Args a) -> JavaValue {
        auto callback = JavaClassDef::Arg<JavaProxyPtr>(a, 4);
        if (!callback) throw JavaException("java.lang.NullPointerException", "share: no callback");
        const auto& png = std::get<JavaBytes>(a[3]);
        Act("share " + S(a, 1) + "|" + S(a, 2) + "|" + std::to_string(png.size()));
        const AndroidAppState state = Snapshot();
        std::lock_guard lock(Side().mutex);
        Side().shareThreads.emplace_back([callback, ok = state.shareSucceeds, message = state.shareMessage] {
            JavaVM::AttachCurrentThread();
            try {
                callback->CallWith(ok ? "onSuccess" : "onError", message);
            } catch (...) {
                // The plugin's thread ends with its callback, whatever it does.
            }
            JavaVM::DetachCurrentThread();
        });
        return {};
    });
    return c;
}

}  // namespace

std::vector<std::pair<std::string, std::shared_ptr<JavaClass>>> MakeAppClasses() {
    std::vector<std::pair<std::string, std::shared_ptr<JavaClass>>> out;
    auto add = [&](std::shared_ptr<JavaClassDef> c) { out.emplace_back(c->name(), std::move(c)); };
    add(MainActivity());
    add(ToolKit());
    add(LineSdk());
    add(Player());
    add(SharePlugin());

    auto fix = Simple("com.lumbrook.nativetoolkit.FixAndroidOCrash");
    fix->Static("TryFix", {T::Boolean}, T::Boolean, [](Args) -> JavaValue { return Snapshot().tryFixResult; });
    add(fix);

    auto share = Simple("com.quorvenix.social.Share");
    share->Static("ShareBySystem", {T::String}, T::Void, Record("ShareBySystem"));
    share->Static("ShareToApp", {T::String}, T::Void, Record("ShareToApp"));
    share->Static("IsInstalled", {T::String}, T::Boolean, [](Args a) -> JavaValue { return Snapshot().installedPackages.count(S(a, 0)) > 0; });
    share->Static("InitFacebookShare", {}, T::Boolean, [](Args) -> JavaValue {
        Act("InitFacebookShare");
        return true;
    });
    share->Static("facebookImageShareUrl", {T::String}, T::Void, Record("facebookImageShareUrl"));
    share->Static("facebookImageShareLocal", {T::String}, T::Void, Record("facebookImageShareLocal"));
    share->Static("fecebookVideoShare", {T::String}, T::Void, Record("fecebookVideoShare"));
    share->Static("facebookTextShare", {T::String, T::String}, T::Void, Record("facebookTextShare"));
    add(share);

    // Google Play billing: the billing library's work stays on the Java side; what it was asked
    // is in the record ("gp <method> <arguments>").
    auto billing = Simple("com.google.pay.util.GoogleIAPUtils");
    billing->Static("initIAP", {T::String, T::String}, T::Void, [](Args a) -> JavaValue {
        Act("gp initIAP " + S(a, 0) + "|" + S(a, 1));
        return {};
    });
    for (const char* m : {"initiatePurchaseFlow", "consumeProduct"})
        billing->Static(m, {T::String}, T::Void, Record(std::string("gp ") + m));
    for (const char* m : {"queryPurchases", "refreshLocalPurchases"})
        billing->Static(m, {}, T::Void, Record(std::string("gp ") + m));
    add(billing);

    // The app's push service: started once, the device's alias and tags kept.
    auto push = Simple("com.lumbrook.nativetoolkit.Main");
    push->Static("StartPushService", {}, T::Void, [](Args) -> JavaValue {
        Act("StartPushService");
        std::lock_guard lock(Side().mutex);
        Side().push.started = true;
        return {};
    });
    push->Static("SetAlias", {T::String}, T::Void, [](Args a) -> JavaValue {
        Record("SetAlias")(a);
        std::lock_guard lock(Side().mutex);
        Side().push.alias = S(a, 0);
        return {};
    });
    push->Static("SetTags", {T::String}, T::Void, [](Args a) -> JavaValue {
        Record("SetTags")(a);
        std::set<std::string> tags;
        const std::string text = S(a, 0);
        std::size_t from = 0;
        while (from <= text.size()) {
            const std::size_t comma = std::min(text.find(',', from), text.size());
            if (comma > from) tags.insert(text.substr(from, comma - from));
            from = comma + 1;
        }
        std::lock_guard lock(Side().mutex);
        Side().push.tags = std::move(tags);
        return {};
    });
    push->Static("DeleteTag", {T::String}, T::Void, [](Args a) -> JavaValue {
        Record("DeleteTag")(a);
        std::lock_guard lock(Side().mutex);
        Side().push.tags.erase(S(a, 0));
        return {};
    });
    add(push);

    auto chat = Simple("com.quorvenix.social.LiveChatWindowActivity");
    chat->Static("openLivechat", {T::String}, T::Void, Record("openLivechat"));
    add(chat);

    auto util = Simple(QuorvenixUtil::kClassName);
    util->Static("getSystemLanguage", {}, T::String, [](Args) -> JavaValue { return Snapshot().systemLanguage; });
    util->Static("getSystemCountry", {}, T::String, [](Args) -> JavaValue { return Snapshot().systemCountry; });
    util->Static("checkPermission", {T::String}, T::Boolean,
                 [](Args a) -> JavaValue { return engine::Permission::HasUserAuthorizedPermission(S(a, 0)); });
    util->Static("RequestRecordPermission", {}, T::Void, [](Args) -> JavaValue {
        std::lock_guard lock(Side().mutex);
        // Bounded: a record of what was asked, not a log that grows with the running time.
        auto& calls = Side().recordCalls;
        if (calls.size() >= 256) calls.erase(calls.begin());
        calls.emplace_back("RequestRecordPermission");
        return {};
    });
    add(util);

    auto location = Simple("com.quorvenix.util.HalcyraLocationUtils");
    location->Static("getLocation", {}, T::Void, Record("getLocation"));
    add(location);

    auto clipboard = Simple("com.quorvenix.util.ClipboardTools");
    clipboard->Static("copyTextToClipboard", {T::String}, T::Void, [](Args a) -> JavaValue {
        std::lock_guard lock(Side().mutex);
        Side().clipboard = S(a, 0);
        return {};
    });
    clipboard->Static("getTextFromClipboard", {}, T::String, [](Args) -> JavaValue {
        std::lock_guard lock(Side().mutex);
        return Side().clipboard;
    });
    add(clipboard);

    auto notify = Simple("com.quorvenix.util.NotifiCationUtil");
    notify->Static("OpenNotificationSetting", {}, T::Boolean, [](Args) -> JavaValue {
        Act("OpenNotificationSetting");
        return Snapshot().notificationSettingOpened;
    });
    notify->Static("Gotosettting", {}, T::Void, Record("Gotosettting"));
    add(notify);

    auto score = Simple("com.peloriagame.play.sdk.GoogleScore");
    score->Static("GoScorePage", {T::String}, T::String, [](Args a) -> JavaValue {
        Record("GoScorePage")(a);
        return Snapshot().scorePageAnswer;
    });
    add(score);
    return out;
}

// ---- the public faces ----

void NativeToolKitCtr::SetFreeDiskSpace(std::optional<std::int64_t> bytes) { g_fixedFreeSpace = bytes.value_or(kMeasure); }

std::vector<std::string> QuorvenixUtil::calls() {
    std::lock_guard lock(Side().mutex);
    return Side().recordCalls;
}

int QuorvenixUtil::CallCount(const std::string& method) {
    std::lock_guard lock(Side().mutex);
    return static_cast<int>(std::count(Side().recordCalls.begin(), Side().recordCalls.end(), method));
}

void QuorvenixUtil::ClearCalls() {
    std::lock_guard lock(Side().mutex);
    Side().recordCalls.clear();
}

void AndroidApp::Install(AndroidAppState state) {
    std::lock_guard lock(Side().mutex);
    Side().state = std::move(state);
    Side().actions.clear();
    Side().notifications.clear();
    Side().clipboard.clear();
    Side().push = PushState{};
}

PushState AndroidApp::Push() {
    std::lock_guard lock(Side().mutex);
    return Side().push;
}

AndroidAppState AndroidApp::State() { return Snapshot(); }

void AndroidApp::Update(const std::function<void(AndroidAppState&)>& change) {
    std::lock_guard lock(Side().mutex);
    change(Side().state);
}

std::vector<std::string> AndroidApp::Actions() {
    std::lock_guard lock(Side().mutex);
    return {Side().actions.begin(), Side().actions.end()};
}

void AndroidApp::ClearActions() {
    std::lock_guard lock(Side().mutex);
    Side().actions.clear();
}

std::vector<ScheduledNotification> AndroidApp::Notifications() {
    std::lock_guard lock(Side().mutex);
    return Side().notifications;
}

std::string AndroidApp::ClipboardText() {
    std::lock_guard lock(Side().mutex);
    return Side().clipboard;
}

void AndroidApp::JoinShareThreads() {
    std::vector<std::thread> threads;
    {
        std::lock_guard lock(Side().mutex);
        threads.swap(Side().shareThreads);
    }
    for (auto& t : threads) t.join();
}

}  // namespace java
