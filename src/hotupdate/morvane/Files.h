#pragma once
// File helpers of the versioning module: safe names, atomic writes and MD5 sums.

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

namespace morvane {

class FileError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// A file name taken from downloaded content (bundle or manifest file name) may name a
// sub-folder ("ui/main.ab_H") but never leaves its folder: it is refused when empty, when it
// starts with "/", contains "..", "\\", ":" or a NUL character.
bool IsSafeName(std::string_view name);

// folder + "/" + name when the name is safe, otherwise nothing.
std::optional<std::string> JoinInside(std::string_view folder, std::string_view name);

// Length of a regular file in bytes, or -1 when it does not exist.
std::int64_t FileLength(const std::string& path);
bool FileExists(const std::string& path);

// Whole file, or nothing when it cannot be read.
std::optional<std::string> ReadFile(const std::string& path);

// Writes to a temporary file beside the target and renames it into place, so a reader sees
// either the old or the new contents. Creates missing parent folders. Throws FileError.
// Without `sync` the data is not forced to the disk before the rename (caches that can be
// fetched again): a crash may then leave an empty or partial file, never a mixed one of two
// writes.
void WriteFileAtomic(const std::string& path, std::string_view data, bool sync = true);

// Moves a file over another (rename; copy + atomic replace across file systems). Throws FileError.
void MoveFileReplace(const std::string& from, const std::string& to);

// Copies a file over another atomically. Throws FileError.
void CopyFileReplace(const std::string& from, const std::string& to);

// Deletes a file if present; true when it is gone afterwards.
bool DeleteFile(const std::string& path);

void CreateParentFolder(const std::string& path);

// Lower-case hexadecimal MD5 (32 characters).
std::string Md5Hex(std::string_view data);
// MD5 of a file's bytes from `offset` to its end; nothing when the file cannot be read.
std::optional<std::string> Md5File(const std::string& path, std::uint64_t offset = 0);

}  // namespace morvane
