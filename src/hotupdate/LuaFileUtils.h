#pragma once
// The script file loader: the process-wide search paths of the built-in scripts, found through
// the loaded version manifests and read through the asset package, and the readers of the
// downloaded script configs in "ConfigCache" under the persistent-data folder.
//
// A downloaded config runs only when its stored (enciphered) bytes have the MD5 that the local
// "Version.txt" lists for it; it is deciphered with the packet cipher (AES-128, ECB, PKCS7)
// under the script-file key, a setting of its own in the built-in data object
// "Data/ScriptFileSettings" (member "ScriptFileKey"), never a value in code.
//
// Main thread only.

#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

class LuaFileUtils {
public:
    using Bytes = std::string;

    static LuaFileUtils& Instance();

    // Adds the pattern folder + "/" + "?.lua": backslashes become "/", a "/" is appended when
    // the folder does not end with one; a pattern already listed is not added twice.
    void AddSearchPath(std::string folder);
    const std::vector<std::string>& SearchPaths() const { return searchPaths_; }

    // The asset path of a script: "" for an empty name; the first pattern, filled with the name
    // (a trailing ".lua" dropped), that a loaded version manifest lists; none otherwise, after
    // logging "Lua Miss!" + name + ">>" + "|" + each filled pattern to the engine's error log.
    std::optional<std::string> FindFile(std::string fileName) const;
    // The same as ReadMorvaneFile.
    std::optional<Bytes> ReadFile(const std::string& fileName) const;
    // The bytes of the script's text asset, loaded synchronously through the asset package and
    // released again; none when it is not found, does not load or is not a text asset.
    std::optional<Bytes> ReadMorvaneFile(const std::string& fileName) const;

    // The whole stored file "ConfigCache/<name>.lua" (a trailing ".lua" of the name dropped).
    // A name that would leave the folder (empty, "..", absolute, any separator, NUL) is refused
    // with std::invalid_argument; a missing or unreadable file throws std::runtime_error.
    static Bytes ReadDownloadFile(std::string fileName);
    // What the Lua host runs for a downloaded config: the stored file, checked against its MD5
    // entry in "ConfigCache/Version.txt" and deciphered under the script-file key. None, with an
    // error logged, when the file does not match its entry (or there is no entry or no readable
    // version file): such a file is not run. The errors of ReadDownloadFile, of a missing key
    // setting and of the cipher (Corlanix::TCP::CipherError) reach the caller.
    static std::optional<Bytes> ReadCheckedDownloadScript(const std::string& fileName);

    // The folder of the downloaded configs: "ConfigCache" under the persistent-data folder.
    static std::string ConfigCachePath();
    // The MD5 entry of a config name in "ConfigCache/Version.txt"; none, with the reason, when
    // the file is missing, unreadable or not a JSON object, or has no non-empty text entry.
    static std::optional<std::string> ConfigVersionEntry(const std::string& name, std::string& why);

    // The script-file key from its setting; std::runtime_error when the setting is missing.
    static std::string ScriptFileKey();

    static constexpr const char* kConfigCacheFolder = "ConfigCache";
    static constexpr const char* kVersionFileName = "Version.txt";
    static constexpr const char* kSettingsPath = "Data/ScriptFileSettings";
    static constexpr const char* kKeySetting = "ScriptFileKey";

    // Forgets the search paths (for a fresh start in tests).
    void Reset() { searchPaths_.clear(); }

private:
    LuaFileUtils() = default;
    std::vector<std::string> searchPaths_;
};

// The developer watcher of changed script files: records the script names of changed files
// (nothing reloads them). Main thread only.
class DirectoryWatcher;

class LuaFileWatcher {
public:
    LuaFileWatcher() = delete;
    using ReloadDelegate = std::function<void()>;

    // The names of the changed scripts ("ui.login" for a change of Scripts_lua/ui/login.lua).
    static std::set<std::string> _changedFiles;

    // The change handler: every ".lua" removed from the full path, the part after the first
    // "Scripts_lua" and the character after it kept, every folder separator turned into a
    // point. A path without "Scripts_lua" records nothing.
    static void LuaFileOnChanged(const std::string& fullPath);
    // Starts the watcher of the folder "Scripts_lua" under the app's data folder with
    // LuaFileOnChanged as its change handler, in place of one started before, and keeps it for
    // the process (it stops with the engine). Returns it; it watches nothing (with a warning in
    // the engine's log) when the folder does not exist. Nothing in the app calls it.
    static std::shared_ptr<DirectoryWatcher> CreateLuaFileWatcher();
    static constexpr const char* kWatchedFolder = "Scripts_lua";
    // Does nothing.
    static void Reload() {}
};
