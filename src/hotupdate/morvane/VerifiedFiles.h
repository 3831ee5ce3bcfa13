#pragma once
// Bundles verified on disk. When a downloaded bundle's content has been checked against its
// manifest hash (at the end of its download, or again at a later start), its size, modification
// time and file id at that moment are recorded in "verified.json" in the download data folder,
// beside the download-status file. A later check of a file that still shows the same size, time
// and id takes it as verified without reading it; any change (a flipped byte rewrites the time,
// a replaced file has another id) makes the check read the file again. The record is only a
// shortcut: when it is missing or unreadable every file is read once more.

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
