/*
 * Puts static typed functions in front of a single store with the label Preferences and file mode
 * 0644, created on the first call. Values live in memory: SetStorePath and Load read the file and
 * drop unsaved changes, Save writes, and Close saves, empties the store and forgets the path.
 * SetStorePath belongs before the first read or write, since it replaces the values in memory.
 */
#include "engine/Preferences.h"

#include "PreferenceFile.h"

namespace engine {
namespace {

detail::KeyValueStore& Store() {
    static detail::KeyValueStore store("Preferences", 0644);
    return store;
}

}  // namespace

void Preferences::SetInt(std::string_view key, int value) { Store().Set(key, value); }

int Preferences::GetInt(std::string_view key, int defaultValue) {
    auto v = Store().Get(key);
    if (const int* i = v ? std::get_if<int>(&*v) : nullptr) return *i;
    return defaultValue;
}

void Preferences::SetFloat(std::string_view key, float value) { Store().Set(key, value); }

float Preferences::GetFloat(std::string_view key, float defaultValue) {
    auto v = Store().Get(key);
    // The stored type must match and nothing is converted: after SetInt("n", 3), GetFloat("n",
    // 1.5f) returns 1.5.
    if (const float* f = v ? std::get_if<float>(&*v) : nullptr) return *f;
    return defaultValue;
}

void Preferences::SetString(std::string_view key, std::string_view value) { Store().Set(key, std::string(value)); }

std::string Preferences::GetString(std::string_view key, std::string_view defaultValue) {
    auto v = Store().Get(key);
    if (std::string* s = v ? std::get_if<std::string>(&*v) : nullptr) return std::move(*s);
    return std::string(defaultValue);
}

bool Preferences::HasKey(std::string_view key) { return Store().Has(key); }
void Preferences::DeleteKey(std::string_view key) { Store().Delete(key); }
void Preferences::DeleteAll() { Store().DeleteAll(); }
bool Preferences::Save() { return Store().Save(); }

void Preferences::SetStorePath(std::filesystem::path file) { Store().Attach(std::move(file)); }
std::filesystem::path Preferences::StorePath() { return Store().file(); }
void Preferences::Load() { Store().Reload(); }
void Preferences::Close() { Store().Detach(); }

}  // namespace engine
