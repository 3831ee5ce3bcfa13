#pragma once
// The preference store: small int, float and text values by key that survive restarts, kept in
// one JSON file under the persistent-data root and replaced atomically on save (a crash while
// saving leaves the previous file readable). Safe from any thread.
//
// The engine attaches the store at start (SetStorePath) and saves and detaches it at quit and at
// shutdown (Close). Until a store file is attached, values live in memory only.

#include <filesystem>
#include <string>
#include <string_view>

namespace engine {

class Preferences {
public:
    // File name of the store under the persistent-data root.
    static constexpr const char* kFileName = "Preferences.json";

    // Getters return the default when the key is absent or holds a value of another type.
    static void SetInt(std::string_view key, int value);
    static int GetInt(std::string_view key, int defaultValue = 0);
    static void SetFloat(std::string_view key, float value);
    static float GetFloat(std::string_view key, float defaultValue = 0.0f);
    static void SetString(std::string_view key, std::string_view value);
    static std::string GetString(std::string_view key, std::string_view defaultValue = {});
    static bool HasKey(std::string_view key);
    static void DeleteKey(std::string_view key);
    static void DeleteAll();
    // Writes the store now when it changed. False when no file is attached or the write failed
    // (logged; the changes stay in memory and the next save tries again).
    static bool Save();

    // Engine wiring. SetStorePath drops the values in memory and reads the store from `file`
    // (an absent file is an empty store; an unreadable one is logged and moved aside to
    // "<file>.corrupt"). Load re-reads the attached file, dropping unsaved changes. Close saves,
    // then forgets the values and the file.
    static void SetStorePath(std::filesystem::path file);
    static std::filesystem::path StorePath();
    static void Load();
    static void Close();
};

}  // namespace engine
