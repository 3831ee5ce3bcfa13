#pragma once
// Moving voice messages to and from a storage server, and the cache of downloaded ones.
//
// Cache: "voice_cache" under the persistent-data folder; one file per download address, named
// by the 32 lower-case hex digits of the MD5 of the address. A write goes to a temporary file
// beside it and is renamed over the old one, so a kill never leaves a short message.
//
// Transfers go through the app's HTTP client: a download queues the body as bytes under the
// request id, an upload (PUT, "Content-Type: application/octet-stream") the body as text;
// failures come back under "error:" + the id. Empty arguments start nothing and never give a
// result. Main thread only; the file operations block the caller.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace Brindlecove::VoIP {

class VoiceHttpDownloader {
public:
    static constexpr const char* CacheFolderName = "voice_cache";

    // The cache file's path for the address; creates the cache folder when missing.
    static std::string GetCachePath(const std::string& url);
    // The cached bytes, or none (no address, no file, or a read error, logged as a warning).
    static std::optional<std::vector<std::uint8_t>> ReadCache(const std::string& url);
    // Replaces the cache file; nothing for no address or no data. Errors are logged as warnings.
    static void WriteCache(const std::string& url, const std::vector<std::uint8_t>* data);
    // None for no data or blank text; the decoded bytes when the trimmed text is standard
    // Base64 (A-Z a-z 0-9 + /, padded to a multiple of 4); otherwise the input unchanged.
    static std::optional<std::vector<std::uint8_t>> DecodeBase64Content(const std::vector<std::uint8_t>* data);
    // Starts a GET of the address; the body comes as bytes under requestId.
    static void GetBytes(const std::string& requestId, const std::string& url);
};

class VoiceHttpUploader {
public:
    // Starts a PUT of fileData to the address; the answer comes as text under requestId.
    static void UploadFile(const std::string& requestId, const std::string& url, const std::vector<std::uint8_t>* fileData);
};

}  // namespace Brindlecove::VoIP
