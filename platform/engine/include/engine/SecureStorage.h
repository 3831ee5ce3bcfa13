#pragma once
// Protected storage for secrets (saved passwords, tokens): a store of texts kept apart from the
// preference store, in its own file that only the owning user can read or write (mode 0600),
// replaced atomically on every change. Safe from any thread.
//
// The engine attaches it at start (SetStorePath) and detaches it at shutdown (Close). Until a file
// is attached, secrets live in memory only.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace engine {

class SecureStorage {
public:
    // File name of the storage under the persistent-data root.
    static constexpr const char* kFileName = "SecureStorage.json";

    // Set and Delete write the file at once; false when no file is attached or the write failed
    // (logged; the value stays in memory and the next change writes it again).
    static bool Set(std::string_view key, std::string_view value);
    static std::optional<std::string> Get(std::string_view key);
    static bool Has(std::string_view key);
    static bool Delete(std::string_view key);
    static bool DeleteAll();

    // Engine wiring, as for Preferences. A file found with a wider mode is narrowed to 0600.
    static void SetStorePath(std::filesystem::path file);
    static std::filesystem::path StorePath();
    static void Close();
};

}  // namespace engine
