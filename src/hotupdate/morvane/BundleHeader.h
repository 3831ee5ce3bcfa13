#pragma once
// The protective header in front of an encrypted bundle's data:
//   hash     string, 7-bit encoded length prefix then UTF-8 bytes (MD5 of the data after the header)
//   size     64-bit signed little-endian, the data length
//   reserved 32-bit signed little-endian, unused
//   data     the bundle bytes

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace morvane {

struct BundleHeader {
    std::string hash;
    std::int64_t size = 0;
    std::int32_t reserved = 0;
    // Bytes taken by the header itself, the offset of the data.
    std::uint64_t length = 0;
};

// Bytes the header takes for a hash text of this length.
std::uint64_t BundleHeaderLength(std::size_t hashLength);

// 7-bit encoded length prefix (low groups first, high bit continues).
std::string Encode7BitLength(std::uint32_t value);

std::string EncodeBundleHeader(std::string_view hash, std::int64_t size, std::int32_t reserved = 0);

// Parses a header from the front of `bytes`; nothing (with `error` set) when the bytes are
// too short, the length prefix is malformed or longer than 5 bytes, or the size is negative.
std::optional<BundleHeader> ParseBundleHeader(std::string_view bytes, std::string* error = nullptr);

// Reads the header at the start of a file; nothing when the file is absent or the header bad.
std::optional<BundleHeader> ReadBundleHeader(const std::string& path, std::string* error = nullptr);

}  // namespace morvane
