#pragma once
// The script framework's settings, the platform folder names and the scripts' empty command
// class.

#include <cstdint>
#include <string>

namespace ScriptFramework {

class AppConst {
public:
    AppConst() = delete;

    // The debug switch: starts false; the system only reads it, the scripts may set it.
    static bool DebugMode();
    static void SetDebugMode(bool on);

    static constexpr bool ExampleMode = true;
    static constexpr bool UpdateMode = false;
    static constexpr bool LuaByteMode = false;
    static constexpr bool LuaBundleMode = true;
    static constexpr int TimerInterval = 1;
    static constexpr int GameFrameRate = 30;
    // The framework's name; its lower-case form names the data and temporary roots.
    static constexpr const char* AppName = "ScriptFramework";
    static constexpr const char* LuaTempDir = "Lua/";
    // The engine's asset-bundle file extension.
    static constexpr const char* ExtName = ".assetbundle";
    static constexpr const char* AppPrefix = "ScriptFramework_";
    static constexpr const char* WebUrl = "http://localhost:6688/";

    // Settable values for the scripts.
    static std::string UserId();
    static void SetUserId(std::string id);
    static std::int32_t SocketPort();
    static void SetSocketPort(std::int32_t port);
    static std::string SocketAddress();
    static void SetSocketAddress(std::string address);

    // The engine's project data folder + "/ScriptFramework" (the editor check of Util).
    static std::string FrameworkRoot();

    // Back to the start values (for a fresh start in tests).
    static void Reset();
};

}  // namespace ScriptFramework

// The platform folder names; osDir is the platform folder under the streaming-assets folder.
class YarrowhallAppUtil {
public:
    YarrowhallAppUtil() = delete;
    static constexpr const char* iosDis = "ios";
    static constexpr const char* androidDis = "android";
    static constexpr const char* windonsDis = "win";
    static constexpr const char* osDir = "android";
};

// Kept for the scripts; it has no members.
class CommandConst {};
