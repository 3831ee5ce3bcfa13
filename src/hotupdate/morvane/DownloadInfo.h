#pragma once
// One file to fetch.

#include <cstdint>
#include <string>

namespace morvane {

struct DownloadInfo {
    std::string bundle;       // bundle name, set for bundle downloads
    bool encryption = false;  // the file carries the protective header
    std::string hash;         // expected MD5; empty: not checked
    std::string savePath;
    std::int64_t size = 0;    // expected data bytes; -1: unknown (version files)
    std::string url;

    // Bytes the finished file has: `size`, plus the protective header when encrypted.
    std::int64_t fileLength() const;
    // Length of the finished file or else of its ".part" (0 when absent or too long).
    std::int64_t downloadedSize() const;
    std::int64_t downloadSize() const { return size; }
};

}  // namespace morvane
