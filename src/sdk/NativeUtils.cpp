/*
 * Sends JSON events to the scripts' side and answers device questions. An event passes a check for
 * its method key, is written to text, and goes to the sink if one is set, otherwise to SDKMgr;
 * both CallBackToLua overloads end in that same delivery step. Most device calls test the platform
 * first and then make one static Java call through NativeUtilsForAndroid, giving an empty, false
 * or fixed answer elsewhere. The clipboard, notification settings and remaining features sit on
 * separate Java classes, each looked up by name at the call.
 */
#include "sdk/NativeUtils.h"

#include <algorithm>

#include "engine/Application.h"
#include "engine/Debug.h"
#include "engine/Device.h"
#include "engine/SystemInfo.h"
#include "java/Java.h"
#include "sdk/AdjustToolKit.h"
#include "sdk/NativeEventConst.h"
#include "sdk/SDKMgr.h"

namespace {

// While this holds a callable, events go there and SDKMgr is not touched.
NativeUtils::Sink g_sink;

bool OnAndroid() { return engine::Application::platform() == engine::RuntimePlatform::Android; }

using Android = NativeUtilsForAndroid;

// Turns an absent Java string into an empty one, so callers cannot tell null from "".
std::string Text(const java::JavaText& t) { return t.value_or(std::string()); }

}  // namespace

// Replaces the previous sink; passing an empty one sends events to SDKMgr again.
void NativeUtils::SetSink(Sink sink) { g_sink = std::move(sink); }

namespace {

// The written text to the test sink or to SDKMgr. A "Method" that is a non-empty text goes along
// with it, so that the native module need not read the name back out of the text (what it would
// read is that same text); any other name goes the text's way.
void Deliver(const std::string& json, const nlohmann::ordered_json& data) {
    if (g_sink) {
        g_sink(json);
        return;
    }
    // Fetched only after the sink test, so a run with a sink never asks for the SDKMgr instance.
    SDKMgr* hub = SDKMgr::Instance();
    const auto method = data.find(NativeEventConst::EVENT_ID_KEY);
    // The type test must come before get_ref, which throws when the value is not a string. A
    // method of 5 or "" therefore takes the AndroidNotifyHandle path, while "OnPay" is passed as
    // the name together with the full text.
    if (method != data.end() && method->is_string() && !method->get_ref<const std::string&>().empty()) {
        hub->AndroidNotifyNamed(method->get_ref<const std::string&>(), json);
    } else {
        hub->AndroidNotifyHandle(json);
    }
}

// Only the key's presence counts here; its value may be of any type. Null, arrays and plain values
// fail, which also guarantees that Deliver searches an object.
bool HasMethod(const nlohmann::ordered_json& data) {
    return data.is_object() && data.contains(NativeEventConst::EVENT_ID_KEY);
}

// Shared by both overloads, so a missing key gives the same warning whether or not the event was
// prepared.
constexpr const char* kNoMethod = "当前回调参数中找不到NativeEventConst.EVENT_ID_KEY， 回调失败！";

}  // namespace

// Checks, writes and delivers in one go. Nothing is thrown to the caller: a failure in writing, in
// the sink or in SDKMgr ends as a warning.
void NativeUtils::CallBackToLua(const nlohmann::ordered_json& data) {
    try {
        if (!HasMethod(data)) {
            engine::Debug::LogWarning(kNoMethod);
            return;
        }
        Deliver(data.dump(), data);
    } catch (const std::exception& e) {
        engine::Debug::LogWarning(e.what());
    } catch (...) {
        engine::Debug::LogWarning("NativeUtils.CallBackToLua: unknown exception");
    }
}

// Does the check and the writing ahead of delivery, and logs nothing itself. The outcome is kept
// in the fields for CallBackToLua to act on, so data_ must not change afterwards: the name would
// come from the new data and the text from the old.
void NativeUtils::PreparedEvent::Prepare() {
    hasMethod_ = HasMethod(data_);
    if (!hasMethod_) return;
    try {
        // dump throws on strings that are not valid UTF-8. The flag is set after it, so a throw
        // leaves only error_ to report.
        text_ = data_.dump();
        written_ = true;
    } catch (const std::exception& e) {
        error_ = e.what();
    } catch (...) {
        error_ = "NativeUtils.CallBackToLua: unknown exception";
    }
}

// Needs Prepare to have run, since it relies on the stored flags and text and does not write the
// JSON again. A stored writing error is logged here in place of delivery.
void NativeUtils::CallBackToLua(const PreparedEvent& event) {
    try {
        if (!event.hasMethod_) {
            engine::Debug::LogWarning(kNoMethod);
            return;
        }
        if (!event.written_) {
            engine::Debug::LogWarning(event.error_);
            return;
        }
        Deliver(event.text_, event.data_);
    } catch (const std::exception& e) {
        engine::Debug::LogWarning(e.what());
    } catch (...) {
        engine::Debug::LogWarning("NativeUtils.CallBackToLua: unknown exception");
    }
}

void NativeUtils::InitBattery() {
    if (OnAndroid()) Android::InitBattery();
}

// The Java call's result is not read; the return value is 100 on every platform.
float NativeUtils::GetBattleVal() {
    if (OnAndroid()) Android::GetBattleVal();
    return 100.0f;
}

void NativeUtils::InitWifi() {
    if (OnAndroid()) Android::InitWifi();
}

void NativeUtils::GetWifiVal() {
    if (OnAndroid()) Android::GetWifiVal();
}

std::string NativeUtils::GetContact() { return OnAndroid() ? Android::GetContact() : std::string(); }

void NativeUtils::OpenPhoneMessage(const std::string& number, const std::string& content) {
    if (OnAndroid()) Android::OpenPhoneMessage(number, content);
}

void NativeUtils::Vibrate() { engine::Handheld::Vibrate(); }

// Joins model and system with a hyphen, then removes every space: "Pixel 7" and "Android OS 13"
// give "Pixel7-AndroidOS13". Other whitespace stays, and a hyphen inside the model is not escaped.
std::string NativeUtils::GetSystemInfo() {
    std::string info = engine::SystemInfo::deviceModel() + "-" + engine::SystemInfo::operatingSystem();
    info.erase(std::remove(info.begin(), info.end(), ' '), info.end());
    return info;
}

void NativeUtils::CopyToClipboard(const std::string& text) {
    if (OnAndroid()) Android::CopyToClipboard(text);
}

std::string NativeUtils::GetTextFromClipboard() { return OnAndroid() ? Android::GetTextFromClipboard() : std::string(); }

// The && stops the Java call from being made off Android, where the answer is false.
bool NativeUtils::IsNotifyEnabled() { return OnAndroid() && Android::IsNotifyEnabled(); }

void NativeUtils::Jump2Notification() {
    if (OnAndroid()) Android::Jump2Notification();
}

void NativeUtils::GetLocation() {
    if (OnAndroid()) Android::GetLocation();
}

void NativeUtils::GetSysLocation() {
    if (OnAndroid()) Android::GetSysLocation();
}

bool NativeUtils::IsGpsEnable() { return OnAndroid() && Android::IsGpsEnable(); }

void NativeUtils::OpenGPS() {
    if (OnAndroid()) Android::OpenGPS();
}

// Unlike OpenGPS or OpenAppDetailsSetting, this catches a failed Java call and logs it as an
// error, so the caller gets no sign that the page did not open.
void NativeUtils::OpenSysSetting() {
    if (!OnAndroid()) return;
    try {
        Android::OpenSysSetting();
    } catch (const std::exception& e) {
        engine::Debug::LogError(e.what());
    } catch (...) {
        engine::Debug::LogError("OpenSysSetting: unknown exception");
    }
}

void NativeUtils::OpenAppDetailsSetting() {
    if (OnAndroid()) Android::OpenAppDetailsSetting();
}

std::string NativeUtils::GetIDFA() { return OnAndroid() ? Android::GetIDFA() : std::string(); }

// The same value as GetIDFA, so it is empty off Android.
std::string NativeUtils::GetUUID() { return GetIDFA(); }

// Has no platform test; the value comes from AdjustToolKit wherever this runs.
std::string NativeUtils::GetGAID() { return AdjustToolKit::Instance()->GoogleAdId(); }

// Asked on every platform: the decompression step checks the space wherever it runs, and our Java
// side measures it on this machine.
std::int64_t NativeUtils::GetFreeDiskSpace() { return Android::GetFreeDiskSpace(); }

bool NativeUtils::GetOpenNotification() { return OnAndroid() && Android::GetOpenNotification(); }

void NativeUtils::GotoSetting() {
    if (OnAndroid()) Android::GotoSetting();
}

// The key is ignored and the result is always empty, so callers must treat it as no stored value.
std::string NativeUtils::LoadFromKeychain(const std::string& /*key*/) {
    engine::Debug::LogWarning("LoadFromKeychain is not implemented for this platform.");
    return {};
}

// Returns false because nothing is stored.
bool NativeUtils::SaveToKeychain(const std::string& /*key*/, const std::string& /*value*/) {
    engine::Debug::LogWarning("SaveToKeychain is not implemented for this platform.");
    return false;
}

void NativeUtils::DeleteFromKeychain(const std::string& /*key*/) {
    engine::Debug::LogWarning("DeleteFromKeychain is not implemented for this platform.");
}

// ---- Android ----

void NativeUtilsForAndroid::InitBattery() { java::AndroidJavaClass(kToolkit).CallStatic("initBattery"); }
void NativeUtilsForAndroid::GetBattleVal() { java::AndroidJavaClass(kToolkit).CallStatic("getBattery"); }
void NativeUtilsForAndroid::InitWifi() { java::AndroidJavaClass(kToolkit).CallStatic("initWifi"); }
void NativeUtilsForAndroid::GetWifiVal() { java::AndroidJavaClass(kToolkit).CallStatic("getWifiState"); }

std::string NativeUtilsForAndroid::GetContact() { return Text(java::AndroidJavaClass(kToolkit).CallStatic<java::JavaText>("getContact")); }

// The Java method takes one text, so both values are packed as JSON. Writing through the library
// escapes quotes and line breaks: number 123 with content a "b" becomes
// {"number":"123","content":"a \"b\""}.
void NativeUtilsForAndroid::OpenPhoneMessage(const std::string& number, const std::string& content) {
    nlohmann::ordered_json message;
    message["number"] = number;
    message["content"] = content;
    java::AndroidJavaClass(kToolkit).CallStatic("openPhoneMessage", message.dump());
}

void NativeUtilsForAndroid::CopyToClipboard(const std::string& text) {
    java::AndroidJavaClass(kClipboard).CallStatic("copyTextToClipboard", text);
}

std::string NativeUtilsForAndroid::GetTextFromClipboard() {
    return Text(java::AndroidJavaClass(kClipboard).CallStatic<java::JavaText>("getTextFromClipboard"));
}

bool NativeUtilsForAndroid::IsNotifyEnabled() { return java::AndroidJavaClass(kToolkit).CallStatic<bool>("isNotifyEnabled"); }
void NativeUtilsForAndroid::Jump2Notification() { java::AndroidJavaClass(kToolkit).CallStatic("jump2Notification"); }
void NativeUtilsForAndroid::GetLocation() { java::AndroidJavaClass(kToolkit).CallStatic("GetLocation"); }
void NativeUtilsForAndroid::GetSysLocation() { java::AndroidJavaClass(kToolkit).CallStatic("getSysLocation"); }
bool NativeUtilsForAndroid::IsGpsEnable() { return java::AndroidJavaClass(kToolkit).CallStatic<bool>("isGpsEnable"); }
void NativeUtilsForAndroid::OpenGPS() { java::AndroidJavaClass(kToolkit).CallStatic("openGPS"); }

// Sends {"settings":"android.settings.SETTINGS"}; the value is Android's action name for the main
// settings screen.
void NativeUtilsForAndroid::OpenSysSetting() {
    nlohmann::ordered_json page;
    page["settings"] = "android.settings.SETTINGS";
    java::AndroidJavaClass(kToolkit).CallStatic("openSystemUI", page.dump());
}

void NativeUtilsForAndroid::OpenAppDetailsSetting() { java::AndroidJavaClass(kToolkit).CallStatic("openAppDetailsSetting"); }

std::string NativeUtilsForAndroid::GetIDFA() { return Text(java::AndroidJavaClass(kToolkit).CallStatic<java::JavaText>("getAndroidID")); }

// Keep the 64-bit type along the whole path: a 32-bit int cannot hold values above 2147483647.
std::int64_t NativeUtilsForAndroid::GetFreeDiskSpace() {
    return java::AndroidJavaClass(kToolkit).CallStatic<std::int64_t>("GetFreeDiskSpace");
}

bool NativeUtilsForAndroid::GetOpenNotification() {
    return java::AndroidJavaClass(kNotification).CallStatic<bool>("OpenNotificationSetting");
}

// The method is found by this exact text at run time, so its spelling must match the Java side;
// the compiler cannot check it.
void NativeUtilsForAndroid::GotoSetting() { java::AndroidJavaClass(kNotification).CallStatic("Gotosettting"); }
