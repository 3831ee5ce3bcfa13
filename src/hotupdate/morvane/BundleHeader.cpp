/*
 * Converts between the packed header bytes and a BundleHeader, in memory and from a file. The
 * encoding side writes a variable-length prefix, the hash text and two little-endian integers
 * built by shifts, so the result doesn't depend on the machine's byte order. ParseBundleHeader is
 * the one place that judges whether a header is valid. ReadBundleHeader only collects as many
 * bytes as the header needs and passes them on, even when they are too few, so that the parser
 * words the error.
 */
#include "hotupdate/morvane/BundleHeader.h"

#include <fstream>

namespace morvane {

namespace {
// A hash text is 32 characters; headers with absurdly long texts are refused.
constexpr std::uint32_t kMaxHashText = 1u << 16;
}

// Emits seven bits per byte, lowest first. 300 (0x12C) gives 0xAC, which is 0x2C with the high bit
// set, then 0x02. Values below 128 take one byte and zero gives a single zero byte.
std::string Encode7BitLength(std::uint32_t value) {
    std::string out;
    while (value >= 0x80) {
        out += static_cast<char>((value & 0x7F) | 0x80);
        value >>= 7;
    }
    out += static_cast<char>(value);
    return out;
}

// The 8 and 4 are the size and reserved fields. A 32-character hash gives 1 + 32 + 12 = 45 bytes.
std::uint64_t BundleHeaderLength(std::size_t hashLength) {
    return Encode7BitLength(static_cast<std::uint32_t>(hashLength)).size() + hashLength + 8 + 4;
}

std::string EncodeBundleHeader(std::string_view hash, std::int64_t size, std::int32_t reserved) {
    std::string out = Encode7BitLength(static_cast<std::uint32_t>(hash.size()));
    out.append(hash);
    auto usize = static_cast<std::uint64_t>(size);
    for (int i = 0; i < 8; ++i) out += static_cast<char>((usize >> (8 * i)) & 0xFF);
    auto ureserved = static_cast<std::uint32_t>(reserved);
    for (int i = 0; i < 4; ++i) out += static_cast<char>((ureserved >> (8 * i)) & 0xFF);
    return out;
}

std::optional<BundleHeader> ParseBundleHeader(std::string_view bytes, std::string* error) {
    auto fail = [&](const char* message) -> std::optional<BundleHeader> {
        if (error) *error = message;
        return std::nullopt;
    };
    std::size_t pos = 0;
    std::uint32_t length = 0;
    int shift = 0;
    for (;;) {
        if (pos >= bytes.size()) return fail("bundle header truncated in the hash length");
        if (shift > 28) return fail("bundle header hash length is malformed");
        auto b = static_cast<unsigned char>(bytes[pos++]);
        // The fifth byte supplies bits 28 to 31, so just its low four bits fit into 32. Higher
        // ones would be lost in the shift and a wrong length accepted.
        if (shift == 28 && (b & 0x70) != 0) return fail("bundle header hash length is malformed");
        length |= static_cast<std::uint32_t>(b & 0x7F) << shift;
        if ((b & 0x80) == 0) break;
        shift += 7;
    }
    if (length > kMaxHashText) return fail("bundle header hash is too long");
    // pos never exceeds bytes.size() here, so the subtraction can't wrap.
    if (bytes.size() - pos < static_cast<std::size_t>(length) + 12) return fail("bundle header truncated");
    BundleHeader header;
    header.hash.assign(bytes.substr(pos, length));
    pos += length;
    std::uint64_t size = 0;
    for (int i = 0; i < 8; ++i) size |= static_cast<std::uint64_t>(static_cast<unsigned char>(bytes[pos + i])) << (8 * i);
    pos += 8;
    std::uint32_t reserved = 0;
    for (int i = 0; i < 4; ++i) reserved |= static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[pos + i])) << (8 * i);
    pos += 4;
    header.size = static_cast<std::int64_t>(size);
    header.reserved = static_cast<std::int32_t>(reserved);
    if (header.size < 0) return fail("bundle header size is negative");
    header.length = pos;
    return header;
}

std::optional<BundleHeader> ReadBundleHeader(const std::string& path, std::string* error) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        if (error) *error = "cannot open " + path;
        return std::nullopt;
    }
    // Read the length prefix first, then exactly the rest of the header.
    std::string bytes;
    char c = 0;
    while (bytes.size() < 5 && in.get(c)) {
        bytes += c;
        if ((static_cast<unsigned char>(c) & 0x80) == 0) break;
    }
    std::uint32_t length = 0;
    for (std::size_t i = 0; i < bytes.size(); ++i) length |= static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[i]) & 0x7F) << (7 * i);
    // With an unfinished or oversized prefix nothing more is read. This also bounds the buffer
    // before a length from the file is used to allocate it.
    if (!bytes.empty() && (static_cast<unsigned char>(bytes.back()) & 0x80) == 0 && length <= kMaxHashText) {
        std::string rest(static_cast<std::size_t>(length) + 12, '\0');
        in.read(rest.data(), static_cast<std::streamsize>(rest.size()));
        // A short file leaves fewer bytes than asked for. Trimming to the count really read lets
        // the parser see the truncation instead of zero padding.
        rest.resize(static_cast<std::size_t>(in.gcount()));
        bytes += rest;
    }
    return ParseBundleHeader(bytes, error);
}

}  // namespace morvane
