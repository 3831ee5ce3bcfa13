/*
 * Keeps small values under prefixed keys, divided over two stores. The text accessors, HasKey and
 * DeleteKey compare the caller's key with the current password key name and take the protected
 * path on a match; other keys go to the engine's preferences. Prefix and key names sit in one
 * shared static, so replacing one changes where later calls look, while values already stored stay
 * under their old key.
 */
#include "core/PersistentDataMgr.h"

#include <optional>
#include <utility>

#include "engine/Preferences.h"
#include "engine/SecureStorage.h"

namespace {

// These initial values are also what ResetKeyNames restores; version has none and so starts as the
// empty prefix.
struct KeyNames {
    std::string version;
    std::string autoType = "LoginType";
    std::string account = "Account";
    std::string password = "Password";
};

KeyNames& Names() {
    static KeyNames names;
    return names;
}

// Joins without a separator, so the prefix has to bring its own: "v2_" and "Account" give
// "v2_Account".
std::string Prefixed(const std::string& key) { return Names().version + key; }

// Expects the key as the caller gave it; with a prefix set, a prefixed key would not match.
bool IsPasswordKey(const std::string& key) { return key == Names().password; }

// A password left in the plain store (written there before it was kept in the protected
// storage) is moved over on first access, so it is neither lost nor kept in clear.
void MovePlainPassword(const std::string& storeKey) {
    if (engine::Preferences::HasKey(storeKey)) {
        // A value already in the protected storage wins and the plain one is discarded. The copy
        // is made before the delete, so a stop in between leaves the password in the plain store
        // for the next access to move. Save then puts the deletion on disk at once.
        if (!engine::SecureStorage::Has(storeKey)) {
            engine::SecureStorage::Set(storeKey, engine::Preferences::GetString(storeKey));
        }
        engine::Preferences::DeleteKey(storeKey);
        engine::Preferences::Save();
    }
}

}  // namespace

// The getters return references into the shared names, so a caller that holds on to one sees later
// changes and should copy the text to keep it.
const std::string& PersistentDataMgr::Version() { return Names().version; }
void PersistentDataMgr::SetVersion(std::string prefix) { Names().version = std::move(prefix); }

const std::string& PersistentDataMgr::autoTypeKey() { return Names().autoType; }
void PersistentDataMgr::set_autoTypeKey(std::string key) { Names().autoType = std::move(key); }
const std::string& PersistentDataMgr::accountKey() { return Names().account; }
void PersistentDataMgr::set_accountKey(std::string key) { Names().account = std::move(key); }
const std::string& PersistentDataMgr::passwordKey() { return Names().password; }
void PersistentDataMgr::set_passwordKey(std::string key) { Names().password = std::move(key); }

std::int32_t PersistentDataMgr::GetInt(const std::string& key, std::int32_t defaultValue) {
    return engine::Preferences::GetInt(Prefixed(key), defaultValue);
}

float PersistentDataMgr::GetFloat(const std::string& key, float defaultValue) {
    return engine::Preferences::GetFloat(Prefixed(key), defaultValue);
}

std::string PersistentDataMgr::GetString(const std::string& key, const std::string& defaultValue) {
    const std::string storeKey = Prefixed(key);
    if (IsPasswordKey(key)) {
        // Has to run before the read; otherwise a password that exists only in the plain store
        // would be answered with the default.
        MovePlainPassword(storeKey);
        return engine::SecureStorage::Get(storeKey).value_or(defaultValue);
    }
    return engine::Preferences::GetString(storeKey, defaultValue);
}

void PersistentDataMgr::SetInt(const std::string& key, std::int32_t value) {
    engine::Preferences::SetInt(Prefixed(key), value);
}

void PersistentDataMgr::SetFloat(const std::string& key, float value) {
    engine::Preferences::SetFloat(Prefixed(key), value);
}

void PersistentDataMgr::SetString(const std::string& key, const std::string& value) {
    const std::string storeKey = Prefixed(key);
    if (IsPasswordKey(key)) {
        engine::SecureStorage::Set(storeKey, value);
        // The new value replaces whatever was there, so an old plain copy is simply removed, not
        // moved. The store is saved only when there was something to delete.
        if (engine::Preferences::HasKey(storeKey)) {
            engine::Preferences::DeleteKey(storeKey);
            engine::Preferences::Save();
        }
        return;
    }
    engine::Preferences::SetString(storeKey, value);
}

bool PersistentDataMgr::HasKey(const std::string& key) {
    const std::string storeKey = Prefixed(key);
    if (IsPasswordKey(key)) {
        MovePlainPassword(storeKey);
        return engine::SecureStorage::Has(storeKey);
    }
    return engine::Preferences::HasKey(storeKey);
}

void PersistentDataMgr::DeleteKey(const std::string& key) {
    const std::string storeKey = Prefixed(key);
    if (IsPasswordKey(key)) {
        // For the password both stores are cleared, since a plain copy left behind would be moved
        // back by the next GetString or HasKey.
        engine::SecureStorage::Delete(storeKey);
    }
    engine::Preferences::DeleteKey(storeKey);
}

void PersistentDataMgr::DeleteAll() {
    engine::Preferences::DeleteAll();
    // The protected storage holds only what this store keeps there (the saved password, also
    // under a key name the scripts have since replaced).
    engine::SecureStorage::DeleteAll();
}

void PersistentDataMgr::Save() { engine::Preferences::Save(); }

void PersistentDataMgr::ResetKeyNames() { Names() = KeyNames{}; }
