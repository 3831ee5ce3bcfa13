/*
 * Keeps string values under string keys in one store shared by the whole process. Changes go to
 * the store first and are then saved, so a returned false speaks of the save alone.
 */
#include "engine/SecureStorage.h"

#include "PreferenceFile.h"

namespace engine {
namespace {

detail::KeyValueStore& Store() {
    static detail::KeyValueStore store("SecureStorage", 0600);
    return store;
}

}  // namespace

bool SecureStorage::Set(std::string_view key, std::string_view value) {
    Store().Set(key, std::string(value));
    return Store().Save();
}

std::optional<std::string> SecureStorage::Get(std::string_view key) {
    auto v = Store().Get(key);
    // A value of another type counts as missing. The string is moved out of the local result v.
    if (std::string* s = v ? std::get_if<std::string>(&*v) : nullptr) return std::move(*s);
    return std::nullopt;
}

bool SecureStorage::Has(std::string_view key) { return Store().Has(key); }

bool SecureStorage::Delete(std::string_view key) {
    Store().Delete(key);
    return Store().Save();
}

bool SecureStorage::DeleteAll() {
    Store().DeleteAll();
    return Store().Save();
}

void SecureStorage::SetStorePath(std::filesystem::path file) { Store().Attach(std::move(file)); }
std::filesystem::path SecureStorage::StorePath() { return Store().file(); }
void SecureStorage::Close() { Store().Detach(); }

}  // namespace engine
