/*
 * Guards Java calls with Ready(), which builds the shared handles on the first use on Android.
 * Account, payment and floating-button operations go through CallSdkObject, which either calls the
 * SDK object at once or posts the call to Java's UI thread. A direct image share leaves through
 * TryShareLocalImageToApp and comes back on a Java thread into ShareCallback, which only queues a
 * text. DeliverPendingShareCallbacks later drains that queue on the main thread. ShareState is the
 * one thing both threads touch, and it is read and written only under its lock.
 */
#include "sdk/SDKForAndroid.h"

#include <algorithm>
#include <cctype>
#include <deque>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <mutex>
#include <sstream>

#include <nlohmann/json.hpp>

#include "core/Logger.h"
#include "core/NativeModule.h"
#include "core/RootServices.h"
#include "engine/Application.h"
#include "engine/Assets.h"
#include "engine/Debug.h"
#include "engine/Object.h"
#include "engine/Scene.h"
#include "sdk/NativeEventConst.h"
#include "sdk/SDKMgr.h"
#include "sdk/SdkTexts.h"

namespace {

bool OnAndroid() { return engine::Application::platform() == engine::RuntimePlatform::Android; }

// ---- the share queue ----

class ShareCallback;

// Results of several shares can wait in pending, while current holds just the newest share's
// callback. A callback that was replaced still queues its result.
struct ShareState {
    std::mutex lock;  // the queue and the stored callback
    std::deque<std::string> pending;
    std::shared_ptr<ShareCallback> current;  // sAndroidShareCallback
};

// A function-local static is initialised thread-safely, so the first use may come from either
// thread.
ShareState& Shares() {
    static ShareState s;
    return s;
}

// com.wexo.shareplugin.ShareResultCallback: "onSuccess" / "onError" with one text, on a Java thread.
class ShareCallback final : public java::JavaProxy, public std::enable_shared_from_this<ShareCallback> {
public:
    ShareCallback() : JavaProxy(SDKForAndroid::kShareCallbackInterface) {}

protected:
    // Takes exactly one text argument for the two known methods and answers anything else with
    // NoSuchMethodError. It runs off the main thread, so it must not call SDKMgr or the handlers
    // itself.
    java::JavaValue Invoke(std::string_view method, std::span<const java::JavaValue> args) override {
        const bool success = method == "onSuccess";
        if ((!success && method != "onError") || args.size() != 1 || !java::Fits(args[0], java::JavaType::String))
            throw java::JavaException("java.lang.NoSuchMethodError", std::string(interfaceName()) + "." + std::string(method));
        const auto* text = std::get_if<std::string>(&args[0]);
        const std::string message = text ? *text : std::string();
        ShareState& s = Shares();
        // Declared outside the try so that it stays empty when dump() throws, which it does for
        // text that is not valid UTF-8. Nothing is queued then, but the callback is still cleared
        // below.
        std::string json;
        try {
            nlohmann::ordered_json event;
            event["stateCode"] = success ? "0" : "-1";
            event[std::string(NativeEventConst::EVENT_ID_KEY)] = "OnShareCallback";
            // An empty message gets a default: onError with "" gives stateCode "-1", info "Error"
            // and errorCode "-103"; onSuccess with "" gives "0", "OK" and "0".
            event["info"] = message.empty() ? (success ? "OK" : "Error") : message;
            event["errorCode"] = success ? "0" : "-103";
            json = event.dump();
        } catch (...) {
            // A message that is not valid text cannot be written; the share still ends here.
        }
        // Locked only once the text is written, so the main thread never waits for the JSON work.
        std::lock_guard guard(s.lock);
        if (!json.empty()) s.pending.push_back(std::move(json));
        // Only this share's own callback is cleared: a later share may have replaced it.
        if (s.current.get() == this) s.current.reset();
        return {};
    }
};

bool StartsWithNoCase(const std::string& text, std::string_view prefix) {
    if (text.size() < prefix.size()) return false;
    return std::equal(prefix.begin(), prefix.end(), text.begin(),
                      [](char a, char b) { return std::tolower(static_cast<unsigned char>(a)) == std::tolower(static_cast<unsigned char>(b)); });
}

// The file as PNG bytes; empty when it does not decode. The texture is released in every case.
std::vector<std::uint8_t> ToPng(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    // An unreadable file throws and so gets logged by TryShareLocalImageToApp, whereas an
    // undecodable one returns empty and falls back without a log line.
    if (!in) throw std::runtime_error("cannot read " + path);
    std::ostringstream whole;
    whole << in.rdbuf();
    const std::string bytes = std::move(whole).str();
    auto texture = std::make_shared<engine::Texture2D>(2, 2, engine::TextureFormat::RGBA32, false);
    // The destructor also runs when LoadImage or EncodeToPNG throws. On the normal path the
    // returned bytes are complete before the texture is destroyed.
    struct Release {
        std::shared_ptr<engine::Texture2D> t;
        ~Release() { engine::DestroyImmediate(t.get()); }
    } release{texture};
    if (!texture->LoadImage(bytes)) return {};
    return texture->EncodeToPNG();
}

}  // namespace

// The result is ignored on purpose: off Android the handles stay empty, and each later operation
// asks Ready() again.
SDKForAndroid::SDKForAndroid() { Ready(); }

// True means the handles were built, not that javaObj_ is set: getSDkObj may have answered null,
// and it is not asked again. Callers that need the SDK object must test it themselves.
bool SDKForAndroid::Ready() {
    if (!OnAndroid()) return false;
    if (!built_) {
        javaClass_.emplace(kMainActivity);
        if (auto sdkObject = javaClass_->CallStatic<std::optional<java::AndroidJavaObject>>("getSDkObj")) javaObj_.emplace(*sdkObject);
        if (!QzSDK) QzSDK.emplace(kGoogleScore);
        // Set last, so an exception from one of the Java calls above leaves the bridge unbuilt and
        // the next operation tries again.
        built_ = true;
    }
    return true;
}

// Returns -1 without an SDK object, Java's own number for a direct call with hasResult, and 0
// otherwise.
int SDKForAndroid::CallSdkObject(const char* warningName, const char* method, const std::string& json, bool hasResult) {
    if (!javaObj_) {
        Logger::Warning(std::string("[SDKForAndroid.") + warningName + "]javaObj is null!");
        return -1;
    }
    const auto map = SdkTexts::ReadFlatTextMap(json);
    if (map) {
        auto it = map->find("_runOnUiThread");
        // The value may be null, hence the test before the comparison. "True" or "1" does not
        // match and takes the direct call.
        if (it != map->end() && it->second && *it->second == "true") {
            // The task can run after this method has returned, so it captures copies of the
            // handle, the method name and the text, never this or a reference.
            java::AndroidJavaObject target(*javaObj_);
            auto task = std::make_shared<java::JavaRunnable>([target, m = std::string(method), json, hasResult] {
                // The number is dropped, but the int form is still requested because a JNI method
                // signature includes the return type.
                if (hasResult) target.Call<std::int32_t>(m, json);
                else target.Call(m, json);
            });
            javaObj_->Call("runOnUiThread", java::JavaProxyPtr(task));
            // Says only that the task was posted; a posted Init has not necessarily run yet, and
            // its number never reaches the caller.
            return 0;
        }
    }
    if (hasResult) return javaObj_->Call<std::int32_t>(method, json);
    javaObj_->Call(method, json);
    return 0;
}

int SDKForAndroid::InitSDK(const std::string& json) {
    if (!Ready()) return SDKBase::InitSDK(json);
    return CallSdkObject("Init", "Init", json, true);
}

void SDKForAndroid::Login(const std::string& json) {
    if (Ready()) CallSdkObject("Login", "Login", json, false);
}

void SDKForAndroid::Logout(const std::string& json) {
    // The warning label and the Java method differ in case. Java names are case-sensitive, so the
    // second spelling is the one that matters.
    if (Ready()) CallSdkObject("LogOut", "Logout", json, false);
}

void SDKForAndroid::Pay(const std::string& json) {
    if (Ready()) CallSdkObject("Pay", "Pay", json, false);
}

void SDKForAndroid::SubmitExtendData(const std::string& json) {
    if (Ready()) CallSdkObject("SubmitExtendData", "SubmitExtendData", json, false);
}

void SDKForAndroid::CreateFloatButton(const std::string& json) {
    if (Ready()) CallSdkObject("CreateFloatButton", "CreateFloatButton", json, false);
}

void SDKForAndroid::DestoryFloatButton(const std::string& json) {
    if (Ready()) CallSdkObject("DestoryFloatButton", "DestoryFloatButton", json, false);
}

void SDKForAndroid::ExitGame(const std::string& json) {
    if (Ready()) CallSdkObject("ExitGame", "ExitGame", json, false);
}

// Bypasses CallSdkObject: the text is not parsed, "_runOnUiThread" has no meaning here, and a
// missing SDK object is passed over without a warning.
void SDKForAndroid::GetProductDetail(const std::string& productNumbers) {
    if (!Ready() || !javaObj_) return;
    javaObj_->Call("getProductDetail", productNumbers);
}

void SDKForAndroid::ShareBySystem(const std::string& json) {
    if (Ready()) java::AndroidJavaClass("com.quorvenix.social.Share").CallStatic("ShareBySystem", json);
}

void SDKForAndroid::ShareToApp(const std::string& json) {
    if (!Ready()) return;
    if (TryShareLocalImageToApp(json)) return;
    java::AndroidJavaClass("com.quorvenix.social.Share").CallStatic("ShareToApp", json);
}

bool SDKForAndroid::IsInstalled(const std::string& packageName) {
    if (!Ready()) return SDKBase::IsInstalled(packageName);
    return java::AndroidJavaClass("com.quorvenix.social.Share").CallStatic<bool>("IsInstalled", packageName);
}

void SDKForAndroid::Contact(const std::string& json) {
    if (Ready()) java::AndroidJavaClass("com.quorvenix.social.LiveChatWindowActivity").CallStatic("openLivechat", json);
}

std::string SDKForAndroid::GetSystemLanguage() {
    if (!Ready()) return {};
    // JavaText can be empty for a Java null, which becomes "" here.
    return java::AndroidJavaClass("com.quorvenix.util.Util").CallStatic<java::JavaText>("getSystemLanguage").value_or("");
}

std::string SDKForAndroid::GetSystemCountry() {
    if (!Ready()) return {};
    return java::AndroidJavaClass("com.quorvenix.util.Util").CallStatic<java::JavaText>("getSystemCountry").value_or("");
}

bool SDKForAndroid::CheckPermission(const std::string& permission) {
    if (!Ready()) return false;
    return java::AndroidJavaClass("com.quorvenix.util.Util").CallStatic<bool>("checkPermission", permission);
}

void SDKForAndroid::GetLocation() {
    if (Ready()) java::AndroidJavaClass("com.quorvenix.util.HalcyraLocationUtils").CallStatic("getLocation");
}

// Only the exact answer "false" raises the event; a null or any other answer ends here. The event
// goes straight to the native module, not through SDKMgr, so without that module it is dropped
// without a warning.
void SDKForAndroid::GotoScorePage(const std::string& /*appId*/) {
    if (!Ready()) return;
    const java::JavaText answer = QzSDK->CallStatic<java::JavaText>("GoScorePage", engine::Application::identifier());
    if (!answer || *answer != "false") return;
    nlohmann::ordered_json event;
    event[std::string(NativeEventConst::EVENT_ID_KEY)] = NativeEventConst::GOOGLESCORE_REPLY;
    if (auto native = RootServices::FindModule<NativeModule>("NativeModule")) native->NotifyHandle(event.dump());
}

// Each false sends ShareToApp on to the older Java share. The checks run from cheap to costly, and
// no callback exists until the image has been converted.
bool SDKForAndroid::TryShareLocalImageToApp(const std::string& json) {
    std::shared_ptr<ShareCallback> callback;
    try {
        const auto request = SdkTexts::ReadShareRequest(json);
        if (!request) return false;
        if (request->packageName != "com.whatsapp" && request->packageName != "com.instagram.android") return false;
        const std::string& path = request->imagePath;
        if (path.empty()) return false;
        if (StartsWithNoCase(path, "http://") || StartsWithNoCase(path, "https://")) return false;
        // The error_code overload does not throw, so a path that cannot be examined counts as
        // missing.
        std::error_code ec;
        if (!std::filesystem::exists(path, ec)) return false;
        const std::vector<std::uint8_t> png = ToPng(path);
        if (png.empty()) return false;
        const auto activity = java::AndroidJavaClass("com.kelvo.player.KelvoPlayer").GetStatic<std::optional<java::AndroidJavaObject>>("currentActivity");
        const java::AndroidJavaClass plugin("com.wexo.shareplugin.SharePlugin");
        callback = std::make_shared<ShareCallback>();
        {
            // Stored before the plugin is called, because the result may arrive on another thread
            // before share returns; storing it afterwards would keep a finished callback.
            std::lock_guard guard(Shares().lock);
            Shares().current = callback;
        }
        plugin.CallStatic("share", activity ? activity->object() : java::JavaObjectPtr(), request->packageName, request->content,
                          java::JavaBytes(png), java::JavaProxyPtr(callback));
        return true;
    } catch (const std::exception& e) {
        engine::Debug::LogWarning(std::string("[SDKForAndroid.TryShareLocalImageToApp] fallback to old ShareToApp. ") + e.what());
        // The callback is still empty if the failure came before it was made. The comparison
        // leaves another share's callback in place.
        std::lock_guard guard(Shares().lock);
        if (callback && Shares().current == callback) Shares().current.reset();
        return false;
    }
}

// The lock covers only the removal, so a handler may start a new share without deadlock. Results
// queued meanwhile go out in the same call. If a handler's exception gets out, its text is already
// gone and the rest wait for the next call.
void SDKForAndroid::DeliverPendingShareCallbacks() {
    ShareState& s = Shares();
    for (;;) {
        std::string text;
        {
            std::lock_guard guard(s.lock);
            if (s.pending.empty()) return;
            text = std::move(s.pending.front());
            s.pending.pop_front();
        }
        SDKMgr::Instance()->AndroidNotifyHandle(text);
    }
}

std::size_t SDKForAndroid::PendingShareCallbacks() {
    std::lock_guard guard(Shares().lock);
    return Shares().pending.size();
}
