/*
 * Builds the app's Java classes as tables of lambdas and answers their calls from one process-wide
 * state. MakeAppClasses hands the tables out by name; a typical call records its text in the
 * action list, reads a snapshot of the installed AndroidAppState and, where the Java side answers
 * later, posts a message for a scene object to the Java UI thread. AndroidApp and QuorvenixUtil
 * are the way in from outside: they install or change the state and read back what was recorded.
 * Device facts, permissions and the clipboard come from the engine instead.
 */
#include <algorithm>
#include <condition_variable>
#include <deque>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <optional>
#include <thread>

#include <nlohmann/json.hpp>

#include "JavaClasses.h"
#include "engine/Application.h"
#include "engine/Clipboard.h"
#include "engine/DeviceFacts.h"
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

// The state behind the classes below, guarded by `mutex`. The mutex is not recursive: Snapshot and
// RecordAction take it themselves, so a method calls them before it locks, or it would block on
// itself.
struct AppSide {
    std::mutex mutex;
    AndroidAppState state;
    std::deque<std::string> actions;
    std::vector<ScheduledNotification> notifications;
    // Kept apart from `actions`: neither AndroidApp::ClearActions nor Install empties it, only
    // QuorvenixUtil::ClearCalls.
    std::vector<std::string> recordCalls;  // com.quorvenix.util.Util.RequestRecordPermission
    // Google Play billing: the products of the last initIAP (nullopt: not initialised), the
    // purchases not consumed yet, and the order counter of the receipts.
    std::optional<std::set<std::string>> billingProducts;
    std::vector<nlohmann::ordered_json> unconsumed;
    // Install does not reset this, so a purchase token is not handed out twice in one process,
    // even across installs.
    int purchaseCount = 0;
    // The share plugin's threads are detached; each counts itself off when it ends.
    int runningShares = 0;
    std::condition_variable sharesDone;

    // The wait gives up the mutex while it sleeps, which lets the share threads lock it to count
    // themselves off. Returns at once when none is running; must not be called with the mutex
    // held.
    void WaitForShares() {
        std::unique_lock lock(mutex);
        sharesDone.wait(lock, [this] { return runningShares == 0; });
    }
    // The detached threads lock this object's mutex at their end, so it has to outlive them;
    // destruction blocks until the last one has counted off.
    ~AppSide() { WaitForShares(); }
};

// Built on first use, which the language makes safe against several threads arriving at once.
AppSide& Side() {
    static AppSide side;
    return side;
}

// Returns a copy, so a method can go on using it after the lock is released and while
// AndroidApp::Update changes the original. Two snapshots taken in one call may therefore differ.
AndroidAppState Snapshot() {
    std::lock_guard lock(Side().mutex);
    return Side().state;
}

void RecordAction(std::string what) {
    std::lock_guard lock(Side().mutex);
    // Keeps the latest 512 actions: the 513th pushes out the first.
    if (Side().actions.size() >= 512) Side().actions.pop_front();
    Side().actions.push_back(std::move(what));
}

std::string TextArg(Args a, std::size_t i) { return JavaClassDef::Arg<std::string>(a, i); }

// A later answer of the Java side to the device toolkit's scene object, sent from the UI thread.
void AnswerLater(std::string method, std::string text, std::string object = "NativeToolkit") {
    // The task owns its three strings, since the caller's own may be gone by the time the UI
    // thread runs it.
    JavaUiThread::Post([object = std::move(object), method = std::move(method), text = std::move(text)] {
        engine::GameObject::SendMessageTo(object, method, text);
    });
}

// A billing result to the facade's scene object, as the app's Java side sends its events.
void BillingAnswer(const nlohmann::ordered_json& event) { AnswerLater("AndroidNotifyHandle", event.dump(), "SDKMgr"); }

// A text that may be a JSON object: its text entry `key` when it is one ("" when it lacks it),
// else the whole text.
std::string EntryOrText(const std::string& text, const char* key) {
    // With exceptions turned off, text that does not parse gives a discarded value, which is not
    // an object, so it comes back whole. For key "productId", the text gem_1 gives gem_1,
    // {"productId":"gem_1"} gives gem_1 too, and {"orderId":"7"} gives "". An entry that is not a
    // string also gives "".
    const auto json = nlohmann::json::parse(text, nullptr, false);
    if (!json.is_object()) return text;
    const auto it = json.find(key);
    return it != json.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// GetFreeDiskSpace: the device's free space on the app's storage (the persistent folder, "/"
// without a running engine).
std::int64_t FreeDiskSpace() {
    std::string folder = "/";
    // The path is asked for only once the engine is known to run; an empty path falls back to "/"
    // as well.
    if (engine::Engine::IsStarted() && !engine::Application::persistentDataPath().empty()) {
        folder = engine::Application::persistentDataPath();
    }
    const auto space = engine::Device::Space(folder);
    if (!space) throw JavaException("java.io.IOException", "statfs failed: " + folder);
    return space->freeBytes;
}

// Locale.getLanguage() of Java: the legacy codes for Indonesian, Hebrew and Yiddish.
std::string JavaLanguageCode(const std::string& iso) {
    if (iso == "id") return "in";
    if (iso == "he") return "iw";
    if (iso == "yi") return "ji";
    return iso;
}

// Makes a method body that records its name and its text arguments, the first after a space and
// later ones after "|". Arguments of other types are left out: scheduleLocalNotification called
// with A, B, 5, 60, C, true, D, E is recorded as "scheduleLocalNotification A|B|C|D|E". Methods
// that do more than record call the returned function directly with their own arguments.
std::function<JavaValue(Args)> Record(std::string method) {
    return [method](Args a) -> JavaValue {
        std::string what = method;
        for (std::size_t i = 0; i < a.size(); ++i) {
            if (const auto* s = std::get_if<std::string>(&a[i])) what += (i ? "|" : " ") + *s;
        }
        RecordAction(std::move(what));
        return {};
    };
}

std::shared_ptr<JavaClassDef> Simple(const std::string& name) { return std::make_shared<JavaClassDef>(name); }

// A static field holding one object of the class for the process, made on first read.
JavaClassDef::FieldFn OneObject(std::shared_ptr<JavaClassDef> cls) {
    // The slot is shared because std::function copies its lambda; every copy of the field must
    // still see the same object. The lock is held across MakeObject so that two threads reading
    // first cannot each make one.
    auto slot = std::make_shared<std::pair<std::mutex, JavaObjectPtr>>();
    return [cls, slot]() -> JavaValue {
        std::lock_guard lock(slot->first);
        if (!slot->second) slot->second = cls->MakeObject();
        return slot->second;
    };
}

std::shared_ptr<JavaClassDef> MainActivity() {
    auto sdkObject = std::make_shared<JavaClassDef>("com.lumbrook.nativetoolkit.SDKObject");
    // Marks calls made on the Java UI thread with " [ui]", so the action list also shows which
    // thread a call arrived on.
    auto callOnObject = [](std::string method) {
        return [method](JavaObject&, Args a) -> JavaValue {
            RecordAction("sdk " + method + " " + TextArg(a, 0) + (JavaUiThread::IsCurrent() ? " [ui]" : ""));
            return {};
        };
    };
    sdkObject->Method("Init", {T::String}, T::Int, [](JavaObject&, Args a) -> JavaValue {
        RecordAction("sdk Init " + TextArg(a, 0) + (JavaUiThread::IsCurrent() ? " [ui]" : ""));
        return std::int32_t{Snapshot().initResult};
    });
    for (const char* m : {"Login", "Logout", "Pay", "SubmitExtendData", "CreateFloatButton", "DestoryFloatButton", "ExitGame",
                          "getProductDetail", "initiatePurchaseFlow", "consumeProduct", "vivoPurchases"})
        sdkObject->Method(m, {T::String}, T::Void, callOnObject(m));
    for (const char* m : {"googleLogin", "googleLogout", "queryPurchases", "refreshLocalPurchases"})
        sdkObject->Method(m, {}, T::Void, [m = std::string(m)](JavaObject&, Args) -> JavaValue {
            RecordAction("sdk " + m);
            return {};
        });
    sdkObject->Method("initIAP", {T::String, T::String}, T::Void, [](JavaObject&, Args a) -> JavaValue {
        RecordAction("sdk initIAP " + TextArg(a, 0) + "|" + TextArg(a, 1));
        return {};
    });
    sdkObject->Method("runOnUiThread", {T::Proxy}, T::Void, [](JavaObject&, Args a) -> JavaValue {
        auto task = JavaClassDef::Arg<JavaProxyPtr>(a, 0);
        // Tested here and not in the posted task, so the exception reaches the caller instead of
        // the UI thread.
        if (!task) throw JavaException("java.lang.NullPointerException", "runOnUiThread(null)");
        // The task holds its own pointer to the proxy, which keeps it alive until "run" has been
        // called.
        JavaUiThread::Post([task] { task->Call("run"); });
        return {};
    });
    // One SDK object for the process, as the activity keeps it.
    auto activity = std::make_shared<JavaClassDef>("com.lumbrook.nativetoolkit.MainActivity");
    activity->Static("getSDkObj", {}, T::Object, [single = OneObject(sdkObject)](Args) -> JavaValue {
        // Asked on each call, so switching hasSdkObject off makes the method answer null, and
        // switching it on again brings back the same object as before.
        if (!Snapshot().hasSdkObject) return {};
        return single();
    });
    return activity;
}

std::shared_ptr<JavaClassDef> ToolKit() {
    auto c = std::make_shared<JavaClassDef>(NativeToolKitCtr::kClassName);
    // These take no arguments and only record their name; clearAllLocalNotifications also empties
    // the scheduled list. RecordAction comes before the lock there because it takes the same
    // mutex.
    for (const char* m : {"initBattery", "getBattery", "initWifi", "getWifiState", "jump2Notification", "GetLocation", "getSysLocation",
                          "openGPS", "openAppDetailsSetting", "clearAllLocalNotifications"})
        c->Static(m, {}, T::Void, [m = std::string(m)](Args) -> JavaValue {
            RecordAction(m);
            if (m == "clearAllLocalNotifications") {
                std::lock_guard lock(Side().mutex);
                Side().notifications.clear();
            }
            return {};
        });
    // The getters read the state at the time of the call, so a change made through
    // AndroidApp::Update shows in the next one.
    c->Static("getContact", {}, T::String, [](Args) -> JavaValue { return Snapshot().contact; });
    c->Static("openPhoneMessage", {T::String}, T::Void, Record("openPhoneMessage"));
    c->Static("openSystemUI", {T::String}, T::Void, Record("openSystemUI"));
    c->Static("isNotifyEnabled", {}, T::Boolean, [](Args) -> JavaValue { return Snapshot().notifyEnabled; });
    c->Static("isGpsEnable", {}, T::Boolean, [](Args) -> JavaValue { return Snapshot().gpsEnabled; });
    c->Static("wasLaunchedFromNotification", {}, T::Boolean, [](Args) -> JavaValue { return Snapshot().launchedFromNotification; });
    // This one and the locale getters read the engine's device facts, not AndroidAppState, so that
    // Java and engine callers get the same values.
    c->Static("getAndroidID", {}, T::String, [](Args) -> JavaValue { return engine::Device::Facts().androidId; });
    c->Static("getLocale", {}, T::String, [](Args) -> JavaValue { return engine::Device::Facts().country; });
    c->Static("getLanuageCode", {}, T::String,
              [](Args) -> JavaValue { return JavaLanguageCode(engine::Device::Facts().language); });
    c->Static("getAPILevel", {}, T::Int, [](Args) -> JavaValue { return std::int32_t{Snapshot().apiLevel}; });
    c->Static("GetFreeDiskSpace", {}, T::Long, [](Args) -> JavaValue { return FreeDiskSpace(); });
    c->Static("pickImageFromGallery", {T::String}, T::Void, [](Args a) -> JavaValue {
        Record("pickImageFromGallery")(a);
        // The path is read now, not when the message is delivered: a state change made in between
        // does not alter an answer already posted.
        AnswerLater("OnPickImage", Snapshot().pickedImagePath);
        return {};
    });
    c->Static("takeCameraShot", {T::String}, T::Void, [](Args a) -> JavaValue {
        Record("takeCameraShot")(a);
        AnswerLater("OnCameraFinished", Snapshot().cameraImagePath);
        return {};
    });
    c->Static("pickContact", {}, T::Void, [](Args) -> JavaValue {
        RecordAction("pickContact");
        AnswerLater("OnPickContactFinished", Snapshot().pickedContactJson);
        return {};
    });
    // Six text parameters. The table matches on the number of arguments, so a call with five
    // throws NoSuchMethodError.
    c->Static("sendEmail", std::vector<T>(6, T::String), T::Void, Record("sendEmail"));
    c->Static("showConfirm", std::vector<T>(4, T::String), T::Void, [](Args a) -> JavaValue {
        Record("showConfirm")(a);
        const std::string button = Snapshot().dialogButton;
        // Only "positive" answers the fixed text "Yes"; any other dialogButton answers with the
        // call's fourth argument.
        AnswerLater("OnDialogPress", button == "positive" ? std::string("Yes") : TextArg(a, 3));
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
        // Answers with one of the call's own texts: "positive" picks argument 2, "neutral"
        // argument 3, anything else argument 4. Called with (A, B, C, D, E) and "neutral" set, the
        // message carries D.
        AnswerLater("OnRatePress", TextArg(a, button == "positive" ? 2 : button == "neutral" ? 3 : 4));
        return {};
    });
    c->Static("scheduleLocalNotification", {T::String, T::String, T::Int, T::Int, T::String, T::Boolean, T::String, T::String}, T::Void,
              [](Args a) -> JavaValue {
                  Record("scheduleLocalNotification")(a);
                  ScheduledNotification n{std::get<std::int32_t>(a[2]), TextArg(a, 0), TextArg(a, 1), std::get<std::int32_t>(a[3])};
                  // Locked only after Record has run, since Record takes the same mutex.
                  std::lock_guard lock(Side().mutex);
                  auto& list = Side().notifications;
                  // A notification with an id already in the list replaces the old one and goes to
                  // the end: scheduling ids 1, 2 and then 1 again leaves 2, 1.
                  list.erase(std::remove_if(list.begin(), list.end(), [&](const auto& e) { return e.id == n.id; }), list.end());
                  list.push_back(std::move(n));
                  return {};
              });
    c->Static("clearLocalNotification", {T::Int}, T::Void, [](Args a) -> JavaValue {
        const int id = std::get<std::int32_t>(a[0]);
        RecordAction("clearLocalNotification " + std::to_string(id));
        std::lock_guard lock(Side().mutex);
        auto& list = Side().notifications;
        // An id that is not scheduled leaves the list as it was; the call is recorded either way.
        list.erase(std::remove_if(list.begin(), list.end(), [&](const auto& e) { return e.id == id; }), list.end());
        return {};
    });
    c->Static("downloadApp", {T::String, T::String}, T::Void, [](Args a) -> JavaValue {
        Record("downloadApp")(a);
        std::string source = TextArg(a, 0);
        const std::string target = TextArg(a, 1);
        if (source.rfind("file://", 0) == 0) source = source.substr(7);
        JavaUiThread::Post([source, target] {
            // The error_code overloads report failures without throwing on the UI thread. The
            // result of create_directories is not looked at; a folder that could not be made shows
            // up as a failed copy.
            std::error_code ec;
            if (!target.empty()) std::filesystem::create_directories(std::filesystem::path(target).parent_path(), ec);
            const bool ok = !source.empty() && std::filesystem::is_regular_file(source, ec) &&
                            std::filesystem::copy_file(source, target, std::filesystem::copy_options::overwrite_existing, ec);
            // A single message ends the download, "100" for a finished copy or "-1"; no progress
            // values come before it.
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
        RecordAction("LineLogout");
        return {};
    });
    auto c = Simple("com.corlanix.sdk.LineSDK");
    // The client creates this object itself, and without a declared constructor New would throw
    // NoSuchMethodError "<init>".
    c->Constructor();
    c->Method("LineLogin", {}, T::Void, [](JavaObject&, Args) -> JavaValue {
        RecordAction("LineLogin");
        return {};
    });
    c->Field("currentActivity", OneObject(activity));
    return c;
}

std::shared_ptr<JavaClassDef> Player() {
    auto activity = Simple("android.app.Activity");
    activity->Method("checkCallingOrSelfPermission", {T::String}, T::Int, [](JavaObject&, Args a) -> JavaValue {
        // 0 and -1 are Android's PERMISSION_GRANTED and PERMISSION_DENIED.
        return std::int32_t{engine::Permission::HasUserAuthorizedPermission(TextArg(a, 0)) ? 0 : -1};
    });
    auto c = Simple("com.kelvo.player.KelvoPlayer");
    c->Field("currentActivity", OneObject(activity));
    return c;
}

std::shared_ptr<JavaClassDef> SharePlugin() {
    auto c = Simple("com.wexo.shareplugin.SharePlugin");
    c->Static("share", {T::Object, T::String, T::String, T::ByteArray, T::Proxy}, T::Void, [](Args a) -> JavaValue {
        auto callback = JavaClassDef::Arg<JavaProxyPtr>(a, 4);
        // Refused on the caller's thread, before the share is recorded or counted.
        if (!callback) throw JavaException("java.lang.NullPointerException", "share: no callback");
        const auto& png = std::get<JavaBytes>(a[3]);
        // Only the size of the image is recorded, not its bytes.
        RecordAction("share " + TextArg(a, 1) + "|" + TextArg(a, 2) + "|" + std::to_string(png.size()));
        const AndroidAppState state = Snapshot();
        {
            std::lock_guard lock(Side().mutex);
            // Counted before the thread starts. Were the thread to count itself in, WaitForShares
            // could see 0 and return while a share was about to begin.
            ++Side().runningShares;
        }
        // The thread carries its own copies of the outcome and message, so a later Install or
        // Update does not change the answer of a share already under way.
        std::thread([callback, ok = state.shareSucceeds, message = state.shareMessage]() mutable {
            // The callback is a call into the Java layer, so it is made between attaching and
            // detaching the thread.
            JavaVM::AttachCurrentThread();
            try {
                callback->CallWith(ok ? "onSuccess" : "onError", message);
            } catch (...) {
                // The plugin's thread ends with its callback, whatever it does.
            }
            callback.reset();  // nothing of the call outlives the count below
            JavaVM::DetachCurrentThread();
            // The lock is held through notify_all: a waiter in ~AppSide cannot go on, and destroy
            // the condition variable, until this thread is done with it.
            std::lock_guard lock(Side().mutex);
            --Side().runningShares;
            Side().sharesDone.notify_all();
        }).detach();
        return {};
    });
    return c;
}

// A small model of the billing service. initIAP sets which products can be bought,
// initiatePurchaseFlow adds a receipt to `unconsumed`, the two query methods send those receipts
// again, and consumeProduct takes one out. Results travel as JSON events through BillingAnswer,
// not as return values.
std::shared_ptr<JavaClassDef> GooglePlayBilling() {
    auto c = Simple("com.google.pay.util.GoogleIAPUtils");
    c->Static("initIAP", {T::String, T::String}, T::Void, [](Args a) -> JavaValue {
        RecordAction("gp initIAP " + TextArg(a, 0) + "|" + TextArg(a, 1));
        const auto ids = nlohmann::json::parse(TextArg(a, 0), nullptr, false);
        nlohmann::ordered_json event = {{"Method", "ProductList"}};
        std::set<std::string> products;
        // One entry that is not a string rejects the whole list. An empty array passes this test
        // but is refused below, with the same answer as a malformed one.
        const bool valid = ids.is_array() && std::all_of(ids.begin(), ids.end(), [](const auto& id) { return id.is_string(); });
        if (valid) {
            for (const auto& id : ids) products.insert(id.get<std::string>());
        }
        if (!valid || products.empty()) {
            event["stateCode"] = "-1";
            event["result"] = "NoProductsAvailable";
        } else {
            event["stateCode"] = "0";
            event["dataList"] = nlohmann::ordered_json::array();
            // Filled from the list as given, not from the set, so order and repeats survive:
            // ["b","a","b"] answers three entries while two products are known.
            for (const auto& id : ids) event["dataList"].push_back({{"id", id.get<std::string>()}});
        }
        {
            std::lock_guard lock(Side().mutex);
            // A refused list leaves the products of an earlier successful initIAP in force.
            if (valid && !products.empty()) Side().billingProducts = std::move(products);
        }
        BillingAnswer(event);
        return {};
    });
    c->Static("initiatePurchaseFlow", {T::String}, T::Void, [](Args a) -> JavaValue {
        RecordAction("gp initiatePurchaseFlow " + TextArg(a, 0));
        // The purchase info: {"productId": ..., "orderId": ...}, or the product id alone.
        const std::string info = TextArg(a, 0);
        const std::string product = EntryOrText(info, "productId");
        // When the product equals the whole text, the call gave a bare product id and there is no
        // order. Without this test EntryOrText would return that id as the order: "gem_1" would be
        // both.
        const std::string order = product == info ? std::string() : EntryOrText(info, "orderId");
        const AndroidAppState state = Snapshot();
        nlohmann::ordered_json event = {{"Method", "IAP"}};
        // Taken after the snapshot, which needs the same mutex, and held to the end so that the
        // product check, the token and the receipt form one step.
        std::lock_guard lock(Side().mutex);
        const auto& known = Side().billingProducts;
        // Comes before the scripted answer, so a product that is unknown, or any product before
        // initIAP, answers ProductUnavailable even when the state says Silent.
        if (!known || !known->count(product)) {
            event["stateCode"] = "-1";
            event["result"] = "ProductUnavailable";
        } else if (state.billingAnswer == GoogleBillingAnswer::Silent) {
            return {};
        } else if (state.billingAnswer == GoogleBillingAnswer::Cancelled) {
            event["stateCode"] = "1";
            event["result"] = "User Purchase Cancel.";
        } else if (state.billingAnswer == GoogleBillingAnswer::Failed) {
            event["stateCode"] = "-1";
            event["result"] = state.billingFailure;
        } else {
            // Incremented first, so the first token is "gp-token-1".
            const std::string token = "gp-token-" + std::to_string(++Side().purchaseCount);
            const nlohmann::ordered_json receipt = {{"productId", product}, {"purchaseToken", token}, {"orderId", order}};
            Side().unconsumed.push_back(receipt);
            event["stateCode"] = "0";
            // The receipt travels as a string of JSON inside the event, so the receiver parses it
            // a second time.
            event["purchase"] = receipt.dump();
            event["productId"] = product;
        }
        // Set for failed and cancelled purchases as well as paid ones; "" when the call named no
        // order.
        event["orderId"] = order;
        BillingAnswer(event);
        return {};
    });
    c->Static("consumeProduct", {T::String}, T::Void, [](Args a) -> JavaValue {
        RecordAction("gp consumeProduct " + TextArg(a, 0));
        const std::string token = EntryOrText(TextArg(a, 0), "purchaseToken");
        std::lock_guard lock(Side().mutex);
        // Each receipt is built with a purchaseToken, which the const operator[] needs to be
        // present. A token that matches none removes nothing, and no event is sent in either case.
        std::erase_if(Side().unconsumed, [&](const auto& r) { return r["purchaseToken"] == token; });
        return {};
    });
    // Both answer every purchase not consumed yet, as the purchase's own answer.
    for (const char* m : {"queryPurchases", "refreshLocalPurchases"}) {
        c->Static(m, {}, T::Void, [m = std::string(m)](Args) -> JavaValue {
            RecordAction("gp " + m);
            std::lock_guard lock(Side().mutex);
            // Sends one event for each receipt, oldest purchase first, and nothing when all are
            // consumed. Receipts stay in the list, so a second query sends them again.
            for (const auto& receipt : Side().unconsumed) {
                BillingAnswer({{"Method", "IAP"},
                               {"stateCode", "0"},
                               {"purchase", receipt.dump()},
                               {"productId", receipt["productId"]},
                               {"orderId", receipt["orderId"]}});
            }
            return {};
        });
    }
    return c;
}

}  // namespace

// Makes fresh class objects on each call, but their methods all work on the one Side(), so two
// sets of tables would share actions, notifications and purchases.
std::vector<std::pair<std::string, std::shared_ptr<JavaClass>>> MakeAppClasses() {
    std::vector<std::pair<std::string, std::shared_ptr<JavaClass>>> out;
    auto add = [&](std::shared_ptr<JavaClassDef> c) { out.emplace_back(c->name(), std::move(c)); };
    add(MainActivity());
    add(ToolKit());
    add(LineSdk());
    add(Player());
    add(SharePlugin());

    auto fix = Simple("com.lumbrook.nativetoolkit.FixAndroidOCrash");
    // The argument is checked for type by the table but has no effect on the answer.
    fix->Static("TryFix", {T::Boolean}, T::Boolean, [](Args) -> JavaValue { return Snapshot().tryFixResult; });
    add(fix);

    auto share = Simple("com.quorvenix.social.Share");
    share->Static("ShareBySystem", {T::String}, T::Void, Record("ShareBySystem"));
    share->Static("ShareToApp", {T::String}, T::Void, Record("ShareToApp"));
    // The comparison turns the number of matches into the Boolean the table declares.
    share->Static("IsInstalled", {T::String}, T::Boolean, [](Args a) -> JavaValue { return Snapshot().installedPackages.count(TextArg(a, 0)) > 0; });
    share->Static("InitFacebookShare", {}, T::Boolean, [](Args) -> JavaValue {
        RecordAction("InitFacebookShare");
        return true;
    });
    share->Static("facebookImageShareUrl", {T::String}, T::Void, Record("facebookImageShareUrl"));
    share->Static("facebookImageShareLocal", {T::String}, T::Void, Record("facebookImageShareLocal"));
    share->Static("fecebookVideoShare", {T::String}, T::Void, Record("fecebookVideoShare"));
    share->Static("facebookTextShare", {T::String, T::String}, T::Void, Record("facebookTextShare"));
    add(share);

    add(GooglePlayBilling());

    auto chat = Simple("com.quorvenix.social.LiveChatWindowActivity");
    chat->Static("openLivechat", {T::String}, T::Void, Record("openLivechat"));
    add(chat);

    auto util = Simple(QuorvenixUtil::kClassName);
    util->Static("getSystemLanguage", {}, T::String,
                 [](Args) -> JavaValue { return JavaLanguageCode(engine::Device::Facts().language); });
    util->Static("getSystemCountry", {}, T::String, [](Args) -> JavaValue { return engine::Device::Facts().country; });
    // Asks the same engine::Permission as the activity's checkCallingOrSelfPermission, so the two
    // agree: true here is 0 there.
    util->Static("checkPermission", {T::String}, T::Boolean,
                 [](Args a) -> JavaValue { return engine::Permission::HasUserAuthorizedPermission(TextArg(a, 0)); });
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
    // The device's one clipboard.
    clipboard->Static("copyTextToClipboard", {T::String}, T::Void, [](Args a) -> JavaValue {
        engine::Clipboard::SetText(TextArg(a, 0));
        return {};
    });
    clipboard->Static("getTextFromClipboard", {}, T::String, [](Args) -> JavaValue { return engine::Clipboard::text(); });
    add(clipboard);

    auto notify = Simple("com.quorvenix.util.NotifiCationUtil");
    notify->Static("OpenNotificationSetting", {}, T::Boolean, [](Args) -> JavaValue {
        RecordAction("OpenNotificationSetting");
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

void NativeToolKitCtr::SetFreeDiskSpace(std::optional<std::int64_t> bytes) {
    engine::Device::Update([bytes](engine::DeviceFacts& f) { f.fixedFreeBytes = bytes; });
}

std::vector<std::string> QuorvenixUtil::calls() {
    std::lock_guard lock(Side().mutex);
    return Side().recordCalls;
}

int QuorvenixUtil::CallCount(const std::string& method) {
    std::lock_guard lock(Side().mutex);
    // Counts within the 256 entries kept, so the result stops rising at 256.
    return static_cast<int>(std::count(Side().recordCalls.begin(), Side().recordCalls.end(), method));
}

void QuorvenixUtil::ClearCalls() {
    std::lock_guard lock(Side().mutex);
    Side().recordCalls.clear();
}

// Starts a new app state and forgets actions, notifications and purchases; initIAP has to be
// called again before anything can be bought. Messages already posted to the UI thread and shares
// under way are not called back.
void AndroidApp::Install(AndroidAppState state) {
    std::lock_guard lock(Side().mutex);
    Side().state = std::move(state);
    Side().actions.clear();
    Side().notifications.clear();
    Side().billingProducts.reset();
    Side().unconsumed.clear();
    engine::Clipboard::Reset();
}

AndroidAppState AndroidApp::State() { return Snapshot(); }

void AndroidApp::Update(const std::function<void(AndroidAppState&)>& change) {
    // `change` runs on the live state with the lock held. It must not call back into AndroidApp,
    // QuorvenixUtil or a Java method that records or reads state, as those would wait for this
    // same lock.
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

void AndroidApp::WaitForShareThreads() { Side().WaitForShares(); }

}  // namespace java
