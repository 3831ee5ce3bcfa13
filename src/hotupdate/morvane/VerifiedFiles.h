#pragma once
// Bundles verified on disk. When a downloaded bundle's content has been checked against its
// manifest hash (at the end of its download, or again at a later start), its size, modification
// time, change time and file id at that moment are recorded in "verified.json" in the download
// data folder, beside the download-status file. A later check of a file that still shows the
// same size, times and id takes it as verified without reading it; any change makes the check
// read the file again: a write moves both times, and the change time moves even when the
// modification time is put back afterwards (`touch -r`), as it does for a copy over the file or a
// time change; a replaced file has another id. A record written without a change time (by an
// earlier version) counts as unverified once. The record is only a shortcut: when it is missing
// or unreadable every file is read once more.

#include <cstdint>
#include <string>

namespace morvane {

class VerifiedFiles {
public:
    static constexpr const char* kFileName = "verified.json";

    // Whether the file at `path` holds the data whose MD5 is `hash` (bytes from `offset` on).
    // A file of the download data folder whose record is still valid is not read; otherwise it
    // is read and its record kept (right) or dropped (wrong). Any thread.
    static bool Check(const std::string& path, const std::string& hash, std::uint64_t offset = 0);
    // Records a file verified elsewhere (a finished download) as holding `hash`.
    static void Record(const std::string& path, const std::string& hash);
    // Drops the record of a file (damaged, deleted).
    static void Forget(const std::string& path);
    // Files read by Check since the last reset (tests and benchmarks see what a start reads).
    static int FilesRead();
    // Forgets what is held in memory; the next use reads the record file again.
    static void Reset();
};

}  // namespace morvane
