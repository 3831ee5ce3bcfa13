#pragma once
// The app's folders and addresses, and MD5 digests.
//
// Folder texts end in "/". They are computed from the engine's folders on every read, so they
// follow the engine that is running.

#include <functional>
#include <string>
#include <string_view>

namespace engine {
class GameObject;
}

namespace ScriptFramework {

class Util {
public:
    Util() = delete;

    // Data root: the persistent-data folder + "/scriptframework/"; on the Windows player the
    // fixed folder "C:/ProgramData/Yarrowhall/".
    static std::string DataPath();
    static std::string AssetDirectory();     // DataPath()
    static std::string LanguageDirectory();  // DataPath() + "CSLanguage/"
    static std::string BundleDirectory();    // persistent-data folder + "/Bundles/"
    // Built-in platform content: the streaming-assets folder + "/android/"; with isCommon the
    // streaming-assets folder + "/".
    static std::string AppContentPath(bool isCommon = false);
    static std::string StreamingBundleDirectory();  // AppContentPath() + "zip/ab/"
    // Temporary root: the temporary-cache folder + "/scriptframework/".
    static std::string TempCachePath();
    // TempCachePath() + "CacheFile/", computed once and then kept.
    static std::string CacheFilePath();

    // Bundle paths of a name. The name may hold sub-folders; "..", absolute paths and
    // back-slashes are refused with std::invalid_argument.
    static std::string GetBundleLocalPathByName(std::string_view name);  // BundleDirectory() + name + ".assetbundle"
    static std::string GetEngineBundleLocalPath(std::string_view name);  // BundleDirectory() + name
    static std::string GetEngineBundleStreamingPath(std::string_view name);  // StreamingBundleDirectory() + name

    // MD5 of the UTF-8 bytes of a text, 32 lower-case hexadecimal digits.
    static std::string md5(std::string_view source);
    // MD5 of a file's bytes, 32 lower-case hexadecimal digits; any failure throws
    // std::runtime_error "md5file() fail, error:" + the cause.
    static std::string md5file(const std::string& file);

    // Destroys the scene objects of all children of `go`, last child first; nothing for none.
    static void ClearChild(engine::GameObject* go);
    // Unloads unused assets, then, when "LuaModule" is registered with the root object, runs
    // the Lua host's garbage collection (LuaModule::LuaGC; the script bindings install that
    // collector, so the core library needs no Lua).
    static void ClearMemory();
    using Collector = std::function<void()>;
    static void SetLuaCollector(Collector collector);

    // The version-information address. Uses the stored replacement scheme, host and path while
    // "NewUpdateURLValidCount" is above 0 (and counts it down), else the built-in ones; the
    // query is "channel=" + channel id [+ "_" + branch]. Logged as "hotUpdateInfoUrl = " + address.
    static std::string NewUpdateInfoUrl();
    // The developer local-hot-update server's own version address, used instead while the
    // local-hot-update switch (RadavConst::IsLocalHotfix) is on; linked by the hot-update side.
    using AddressSource = std::function<std::string()>;
    static void SetLocalHotfixInfoUrlSource(AddressSource source);
    // Whether content may come from `url`: an "https://" address, or one whose host is on the
    // loopback interface (127.0.0.0/8, ::1, "localhost"), where the development server runs.
    // Plain HTTP to any other host is refused by the update flow outside local-hot-update and
    // debug modes, since the MD5 sums that check the content come from the same host.
    static bool IsTrustedContentAddress(std::string_view url);

    // 0 outside the editor. In the editor: -1 when the streaming-assets folder is missing,
    // empty or without "files.txt"; -2 when the folder of generated script wrappers
    // (AppConst::FrameworkRoot() + "/Generate") is missing or empty; else 0.
    static int CheckRuntimeFile();
    static bool CheckEnvironment() { return true; }

    // Guards a file name built from outside input so that it stays inside its folder: refuses
    // an empty name, absolute paths, ".." parts, back-slashes and NUL bytes, and, unless
    // allowSubfolders, any "/". Throws std::invalid_argument with a clear message.
    static void CheckFileName(std::string_view name, bool allowSubfolders);

    // Forgets the kept CacheFilePath() (for a fresh start in tests).
    static void ResetCachedPaths();
};

}  // namespace ScriptFramework
