#pragma once
// Small persistent values (integers, floats, texts) kept by key in the engine's preference
// store, which survives restarts. Every key is put behind the prefix Version() (empty unless
// set, so keys are stored as given).
//
// The saved password is the one exception: the value under the key named by passwordKey()
// lives only in the platform's protected storage (engine::SecureStorage), never in the plain
// preference store, whatever name the scripts give that key.
//
// Main thread only.

#include <cstdint>
#include <string>

class PersistentDataMgr {
public:
    PersistentDataMgr() = delete;

    // The key prefix; empty unless set.
    static const std::string& Version();
    static void SetVersion(std::string prefix);

    // Key names of the scripts' login data; the scripts may read and replace them.
    static const std::string& autoTypeKey();  // "LoginType"
    static void set_autoTypeKey(std::string key);
    static const std::string& accountKey();  // "Account"
    static void set_accountKey(std::string key);
    static const std::string& passwordKey();  // "Password"
    static void set_passwordKey(std::string key);

    static std::int32_t GetInt(const std::string& key, std::int32_t defaultValue = 0);
    static float GetFloat(const std::string& key, float defaultValue = 0.0f);
    static std::string GetString(const std::string& key, const std::string& defaultValue = "");
    static void SetInt(const std::string& key, std::int32_t value);
    static void SetFloat(const std::string& key, float value);
    static void SetString(const std::string& key, const std::string& value);
    static bool HasKey(const std::string& key);
    static void DeleteKey(const std::string& key);
    // Removes every key of the store, whatever its prefix, and the saved password.
    static void DeleteAll();
    // Writes the store to disk now.
    static void Save();

    // Back to the built-in key names and an empty prefix (for a fresh start in tests).
    static void ResetKeyNames();
};
