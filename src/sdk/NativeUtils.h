#pragma once
// Small device functions for the scripts and a few components (battery and Wi-Fi probes,
// contacts and text messages, clipboard, notification and system settings, location switches,
// device identifiers, free disk space, vibration, a device description), and the event entry
// CallBackToLua. On Android each Java-calling function forwards to NativeUtilsForAndroid, one
// static call on one of the app's Java classes; elsewhere it does nothing and gives the neutral
// answer ("", false, 0). A Java exception reaches the caller, except in OpenSysSetting, which
// logs it. Main thread only.

#include <concepts>
#include <cstdint>
#include <functional>
#include <string>

#include <nlohmann/json.hpp>

class NativeUtils {
public:
    NativeUtils() = delete;

    // Raises an event: a map whose "Method" entry names it, written as compact JSON in the
    // map's own order and handed to SDKMgr.Instance.AndroidNotifyHandle (with the name beside
    // it, AndroidNotifyNamed, when "Method" is a non-empty text), so the handlers run before the
    // call returns. A map without "Method" is dropped with the warning
    // "当前回调参数中找不到NativeEventConst.EVENT_ID_KEY， 回调失败！"; every exception on the way
    // (a script handler's among them) is caught and logged as a warning with its text.
    static void CallBackToLua(const nlohmann::ordered_json& data);

    // An event map written as JSON text once, for a sender that raises the same map again and
    // again (the scratch cards' cue): raising it writes nothing. It is raised exactly as the map
    // would be (the same text, the same warnings for a map without "Method" or one that cannot
    // be written, at each raise). Made from an ordered map value, never from a braced list, so
    // that a braced map argument keeps meaning the map entry above.
    class PreparedEvent {
    public:
        template <class Map>
            requires std::same_as<Map, nlohmann::ordered_json>
        explicit PreparedEvent(const Map& data) : data_(data) {
            Prepare();
        }
        const nlohmann::ordered_json& data() const { return data_; }
        // The map's text; empty when it has no "Method" or could not be written.
        const std::string& text() const { return text_; }

    private:
        friend class NativeUtils;
        void Prepare();

        nlohmann::ordered_json data_;
        std::string text_;
        std::string error_;  // the writer's error text, logged at each raise
        bool hasMethod_ = false;
        bool written_ = false;
    };
    static void CallBackToLua(const PreparedEvent& event);

    // Test aid: where event texts go instead of SDKMgr; empty (the default): SDKMgr.
    using Sink = std::function<void(const std::string& json)>;
    static void SetSink(Sink sink);

    static void InitBattery();
    // Makes the "getBattery" call; always 100 (the Java answer has no type to read).
    static float GetBattleVal();
    static void InitWifi();
    // Makes the "getWifiState" call; no answer.
    static void GetWifiVal();
    static std::string GetContact();
    static void OpenPhoneMessage(const std::string& number, const std::string& content);
    static void TakePhoto() {}
    static void LocalPhoto() {}
    // The engine's handheld vibration.
    static void Vibrate();
    // The device model, "-" and the operating system, every blank removed.
    static std::string GetSystemInfo();
    static void CopyToClipboard(const std::string& text);
    static std::string GetTextFromClipboard();
    static bool IsNotifyEnabled();
    static void Jump2Notification();
    static void GetLocation();
    static void GetSysLocation();
    static bool IsGpsEnable();
    static void OpenGPS();
    // The system settings page; every failure is logged as an error, never passed on.
    static void OpenSysSetting();
    static void OpenAppDetailsSetting();
    static std::string GetIDFA();
    static std::string GetUUID();
    // The attribution bridge's Google advertising id; "" until it has arrived.
    static std::string GetGAID();
    // Free bytes on the device's storage (the device-toolkit class's "GetFreeDiskSpace").
    static std::int64_t GetFreeDiskSpace();
    static bool GetOpenNotification();
    static void GotoSetting();
    // Not on Android: a warning each (and false from SaveToKeychain).
    static std::string LoadFromKeychain(const std::string& key);
    static bool SaveToKeychain(const std::string& key, const std::string& value);
    static void DeleteFromKeychain(const std::string& key);
};

// The Java calls of NativeUtils on Android: each makes a handle of its class, calls one static
// method and releases the handle when the call returns, also when it fails.
class NativeUtilsForAndroid {
public:
    NativeUtilsForAndroid() = delete;
    static constexpr const char* kToolkit = "com.lumbrook.nativetoolkit.NativeToolKitCtr";
    static constexpr const char* kClipboard = "com.quorvenix.util.ClipboardTools";
    static constexpr const char* kNotification = "com.quorvenix.util.NotifiCationUtil";

    static void InitBattery();
    static void GetBattleVal();
    static void InitWifi();
    static void GetWifiVal();
    static std::string GetContact();
    static void OpenPhoneMessage(const std::string& number, const std::string& content);
    static void CopyToClipboard(const std::string& text);
    static std::string GetTextFromClipboard();
    static bool IsNotifyEnabled();
    static void Jump2Notification();
    static void GetLocation();
    static void GetSysLocation();
    static bool IsGpsEnable();
    static void OpenGPS();
    static void OpenSysSetting();
    static void OpenAppDetailsSetting();
    static std::string GetIDFA();
    static std::int64_t GetFreeDiskSpace();
    static bool GetOpenNotification();
    static void GotoSetting();
};
