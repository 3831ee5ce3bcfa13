/*
 * Gives static typed access to one process-wide key-value store, built on first use with the label
 * PlayerPrefs and file mode 0644. Setters change the values in memory and Save writes them out.
 * SetStorePath comes first: attaching a file replaces whatever was set before with the file's
 * content, and without a file Save returns false.
 */
#include "engine/PlayerPrefs.h"

#include "PlayerPrefsStore.h"

namespace engine {
namespace {

detail::KeyValueStore& Store() {
    static detail::KeyValueStore store("PlayerPrefs", 0644);
    return store;
}

}  // namespace

void PlayerPrefs::SetInt(std::string_view key, int value) { Store().Set(key, value); }

int PlayerPrefs::GetInt(std::string_view key, int defaultValue) {
    auto v = Store().Get(key);
    // A missing key and a value of another type both give the default: after SetFloat("a", 2),
    // GetInt("a", 7) returns 7.
    if (const int* i = v ? std::get_if<int>(&*v) : nullptr) return *i;
    return defaultValue;
}

void PlayerPrefs::SetFloat(std::string_view key, float value) { Store().Set(key, value); }

float PlayerPrefs::GetFloat(std::string_view key, float defaultValue) {
    auto v = Store().Get(key);
    if (const float* f = v ? std::get_if<float>(&*v) : nullptr) return *f;
    return defaultValue;
}

void PlayerPrefs::SetString(std::string_view key, std::string_view value) { Store().Set(key, std::string(value)); }

std::string PlayerPrefs::GetString(std::string_view key, std::string_view defaultValue) {
    auto v = Store().Get(key);
    // v is a local copy, so moving the text out leaves the stored value alone.
    if (std::string* s = v ? std::get_if<std::string>(&*v) : nullptr) return std::move(*s);
    return std::string(defaultValue);
}

bool PlayerPrefs::HasKey(std::string_view key) { return Store().Has(key); }
void PlayerPrefs::DeleteKey(std::string_view key) { Store().Delete(key); }
void PlayerPrefs::DeleteAll() { Store().DeleteAll(); }
bool PlayerPrefs::Save() { return Store().Save(); }

void PlayerPrefs::SetStorePath(std::filesystem::path file) { Store().Attach(std::move(file)); }
std::filesystem::path PlayerPrefs::StorePath() { return Store().file(); }
void PlayerPrefs::Load() { Store().Reload(); }
void PlayerPrefs::Close() { Store().Detach(); }

}  // namespace engine
