#include "hotupdate/morvane/DownloadInfo.h"

#include "hotupdate/morvane/BundleHeader.h"
#include "hotupdate/morvane/Files.h"

namespace morvane {

std::int64_t DownloadInfo::fileLength() const {
    if (size < 0 || !encryption) return size;
    // The header's hash is the MD5 text (32 characters) that the manifest records.
    return size + static_cast<std::int64_t>(BundleHeaderLength(hash.empty() ? 32 : hash.size()));
}

std::int64_t DownloadInfo::downloadedSize() const {
    auto length = FileLength(savePath);
    if (length < 0) length = FileLength(savePath + ".part");
    if (length < 0) return 0;
    auto expected = fileLength();
    if (expected >= 0 && length > expected) return 0;
    return length;
}

}  // namespace morvane
