#pragma once
// Small JSON key-value files under the data root, version comparison, download speed texts and
// a few lookups for the scripts.
//
// File names are relative to FileRootPath() and may hold sub-folders; "..", absolute paths and
// back-slashes are refused with std::invalid_argument. File and JSON errors are thrown to the
// caller (std::runtime_error); a file holding malformed JSON is never repaired.
//
// A simple file is one JSON object of text members; a player file is one JSON object whose
// members are objects of text members, keyed first by a player id and then by a key.

#include <cstdint>
#include <string>
#include <string_view>

class CommonUtils {
public:
    CommonUtils() = delete;

    static std::string FileRootPath();  // ScriptFramework::Util::DataPath()

    // The file's text; creates its folder and an empty file first when missing.
    static std::string GetFileContent(const std::string& fileName);
    // Replaces the file's text (through a temporary file, so a failed write loses nothing).
    static void SaveFileContent(const std::string& fileName, const std::string& content);
    // Sets key to val in the file's object (a new object when the file is empty).
    static void SaveToFile(const std::string& fileName, const std::string& key, const std::string& val);
    // Replaces the whole file by an object holding only key.
    static void SaveKeyFile(const std::string& fileName, const std::string& key, const std::string& val);
    // The value of key, or delVal when the file is empty or lacks the key.
    static std::string GetByFile(const std::string& fileName, const std::string& key, const std::string& delVal);
    // Removes key and writes the object back ("{}" when the file was empty).
    static void DelByFile(const std::string& fileName, const std::string& key);
    // The value under id and key of a player file, or delVal when any level is missing.
    static std::string GetPlayerInfo(const std::string& fileName, const std::string& id, const std::string& key,
                                     const std::string& delVal);
    // Sets the value under id and key, creating the object of id when missing.
    static void SavePlayerInfo(const std::string& fileName, const std::string& id, const std::string& key,
                               const std::string& value);

    // 1 when versionA is higher, -1 when lower, 0 when equal. Dotted parts compared left to
    // right as decimal integers, a missing part counting as 0; a part that is not a decimal
    // integer throws std::invalid_argument.
    static std::int32_t CompareVersion(const std::string& versionA, const std::string& versionB);

    // The download speed text of `distance` megabytes in `time` seconds: "{0}MB/s" (cut to one
    // decimal) above 1 MB/s, "{0}KB/s" above 0.001 MB/s, else "{0}B/s"; numbers are culture
    // invariant. A time of 0 or less, or a negative distance, throws std::invalid_argument.
    static std::string TransformNetSpeedStr(double distance, double time);

    // The text escaped for use in an address ("+" for a blank, "%XX" for every byte that is
    // not a letter, digit or one of "-_.*" ).
    static std::string EscapeURL(std::string_view url);

    // MD5 of the ASCII bytes of input (every non-ASCII character counts as "?"), 32 upper-case
    // hexadecimal digits.
    static std::string CreateMD5Hash(std::string_view input);

    // Whether the engine reports the network as reachable through a local area network.
    static bool IsWifiConnect();

    // The number of an engine key code by its key name (as engine::Input names keys): the
    // character code for the letters "a".."z", the digits "0".."9" and "backspace" 8, "tab" 9,
    // "return" 13, "escape" 27, "space" 32, "delete" 127. Names are matched without regard to
    // case; an unknown name throws std::invalid_argument.
    static std::int32_t GetKeyCodeNum(const std::string& key);

    // The number of the engine's value for the device language (engine::SystemLanguage).
    static std::int32_t GetLangASEngineLanguageCode();

    // An empty hook (the network-detection view calls it).
    static void ReportException(const std::string& name, const std::string& message, const std::string& stackTrace);
};
