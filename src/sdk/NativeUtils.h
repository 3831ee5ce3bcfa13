#pragma once
// Events to the scripts: a map whose "Method" entry names the event, handed as JSON text to
// the native module, which calls "LuaAPI.Native.OnNotify" for every handler id registered
// under that name.
// Completed by the SDK bridges work: only the members used so far.

#include <cstdint>
#include <functional>
#include <string>

#include <nlohmann/json.hpp>

class NativeUtils {
public:
    NativeUtils() = delete;

    // A map without "Method" is dropped with a warning.
    static void CallBackToLua(const nlohmann::json& data);

    // Where event texts go instead of the native module (tests); empty: the native module.
    using Sink = std::function<void(const std::string& json)>;
    static void SetSink(Sink sink);

    // The device's settings: the system's own page, and the app's details page. No system
    // settings here: each call is left in the start-up record.
    static void OpenSysSetting();
    // Free bytes on the device's storage, from the device-toolkit Java class's static
    // "GetFreeDiskSpace"; an error of the Java call is passed on (java::JavaException).
    static std::int64_t GetFreeDiskSpace();
    static void OpenAppDetailsSetting();
};
