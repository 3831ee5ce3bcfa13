#pragma once
// The typed key-value store behind the preference store and the protected storage: the values in
// memory, their JSON file and the atomic write that replaces the file.

#include <sys/types.h>

#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

namespace engine::detail {

using StoreValue = std::variant<int, float, std::string>;
using StoreMap = std::map<std::string, StoreValue, std::less<>>;

// Writes `data` to `file` so that a reader sees either the old content or the new one, never a
// mix: a temporary file beside it ("<file>.tmp", created with `mode`), written and flushed to
// disk, then renamed over `file`, and the folder flushed. Creates missing parent folders.
// Throws std::system_error naming the file when any step fails (the old file is then untouched).
void WriteFileAtomically(const std::filesystem::path& file, std::string_view data, mode_t mode);

// JSON text of a store and back. Parse throws std::runtime_error for a file that is not a store;
// single entries it cannot read are skipped and reported through `skipped` (one line each).
std::string SerializeStore(const StoreMap& values);
StoreMap ParseStore(std::string_view text, std::string* skipped);

// One store: values in memory, kept in one file. Every member is safe from any thread.
class KeyValueStore {
public:
    KeyValueStore(std::string label, mode_t fileMode) : label_(std::move(label)), fileMode_(fileMode) {}

    // Forgets the values in memory and reads them from `file` (nothing there: an empty store).
    void Attach(std::filesystem::path file);
    // Saves and forgets values and file.
    void Detach();
    // Forgets unsaved changes and reads the file again.
    void Reload();
    std::filesystem::path file() const;

    std::optional<StoreValue> Get(std::string_view key) const;
    void Set(std::string_view key, StoreValue value);
    bool Has(std::string_view key) const;
    void Delete(std::string_view key);
    void DeleteAll();
    // Writes the file when something changed since the last write; false when there is no file
    // or the write failed (the failure is logged and the changes stay pending).
    bool Save();

private:
    void ReadLocked();
    bool SaveLocked();

    const std::string label_;
    const mode_t fileMode_;
    mutable std::mutex mutex_;
    std::filesystem::path file_;
    StoreMap values_;
    bool dirty_ = false;
};

}  // namespace engine::detail
