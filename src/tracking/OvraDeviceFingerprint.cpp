/*
 * Builds the device's identity by reading Android facts over the Java bridge, joining them into
 * one text and hashing that with MD5. The stable id made this way is cached and then feeds the
 * temporary user id, which callers can combine with a salt to get an anonymous id. Failures on the
 * way are caught, logged as warnings and replaced by a weaker source, down to engine information
 * or random numbers. One mutex guards the stable id and another the activity flag and public
 * fields; the two are not held together, so their order cannot deadlock.
 */
#include "tracking/OvraDeviceFingerprint.h"

#include <openssl/evp.h>

#include <array>
#include <cctype>
#include <chrono>
#include <cstring>
#include <random>
#include <stdexcept>

#include "engine/SystemInfo.h"
#include "engine/Time.h"
#include "java/AndroidPlatform.h"
#include "tracking/OvraSdkLog.h"

namespace Wexo_SDK {
namespace {

// Returns the 16 raw digest bytes. It throws when OpenSSL refuses the digest, so callers need a
// catch or must let the error pass on.
std::array<unsigned char, 16> Md5(std::string_view text) {
    std::array<unsigned char, 16> digest{};
    unsigned int len = 0;
    if (EVP_Digest(text.data(), text.size(), digest.data(), &len, EVP_md5(), nullptr) != 1 || len != 16) {
        throw std::runtime_error("MD5 failed");
    }
    return digest;
}

// Reads exactly eight bytes with p[0] as the lowest, whatever the host's byte order: 01 02
// followed by six zero bytes gives 0x0201, which is 513.
std::uint64_t LittleEndian64(const unsigned char* p) {
    std::uint64_t v = 0;
    for (int i = 7; i >= 0; --i) v = (v << 8) | p[i];
    return v;
}

// Changes ASCII letters alone, independent of the locale, so the bytes of multi-byte UTF-8
// characters pass through unchanged.
std::string Lower(std::string s) {
    for (char& c : s) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return s;
}

// A null Java string becomes "", which lets callers test for empty and cover both cases.
std::string TextOr(const java::JavaText& t) { return t ? *t : std::string(); }

// Bridge exceptions pass through here; the callers catch them and choose their own fallback.
std::string BuildField(const char* field) { return TextOr(java::AndroidPlatform::GetStaticStringField(java::AndroidBuildClassName, field)); }

}  // namespace

std::uint64_t TrackingRandom64() {
    // Each thread seeds its own generator from two random_device draws, one for each half of the
    // seed, so no lock is needed.
    thread_local std::mt19937_64 rng{(static_cast<std::uint64_t>(std::random_device{}()) << 32) ^ std::random_device{}()};
    return rng();
}

std::string NewTrackingGuid() {
    static const char* hex = "0123456789abcdef";
    std::uint64_t a = TrackingRandom64(), b = TrackingRandom64();
    // Clears bits 12 to 15 and puts 4 there, which makes the third group start with "4".
    a = (a & 0xFFFFFFFFFFFF0FFFULL) | 0x0000000000004000ULL;  // version 4
    // Forces the top two bits to 10, so the fourth group starts with 8, 9, a or b.
    b = (b & 0x3FFFFFFFFFFFFFFFULL) | 0x8000000000000000ULL;  // variant 1
    std::string out;
    out.reserve(36);
    // Walks from the highest byte to the lowest: i 15 to 8 takes the bytes of a, and 7 to 0 those
    // of b.
    for (int i = 15; i >= 0; --i) {
        const std::uint64_t v = i >= 8 ? a : b;
        const int shift = (i % 8) * 8;
        const unsigned byte = static_cast<unsigned>((v >> shift) & 0xFF);
        out += hex[byte >> 4];
        out += hex[byte & 0xF];
        const std::size_t n = out.size();
        // The length already includes earlier hyphens: 8 digits, then 8+1+4 = 13, 18 and 23.
        if (n == 8 || n == 13 || n == 18 || n == 23) out += '-';
    }
    return out;
}

std::int64_t UtcTicksSinceYearOne() {
    // Ticks from year one to 1970-01-01. One second after that date gives 621355968010000000,
    // since a second is 10,000,000 ticks.
    constexpr std::int64_t kUnixEpochTicks = 621'355'968'000'000'000LL;
    const auto since = std::chrono::duration_cast<std::chrono::nanoseconds>(engine::Time::Now().time_since_epoch()).count();
    return kUnixEpochTicks + since / 100;
}

// Decodes the UTF-8 by hand so that the result equals Java's String.hashCode() for the same text.
// "ab" gives 97 * 31 + 98 = 3105. The sum is kept unsigned because signed overflow is undefined in
// C++, and it becomes signed at the end.
std::int32_t OvraDeviceFingerprint::JavaStringHashCode(std::string_view utf8) {
    // h = h * 31 + c over the UTF-16 code units, wrapping.
    std::uint32_t h = 0;
    auto unit = [&h](std::uint32_t c) { h = h * 31u + c; };
    for (std::size_t i = 0; i < utf8.size();) {
        const unsigned char c0 = static_cast<unsigned char>(utf8[i]);
        std::uint32_t cp = c0;
        std::size_t len = 1;
        // The lead byte decides the sequence length and how many of its low bits belong to the
        // code point.
        if (c0 >= 0xF0) {
            len = 4;
            cp = c0 & 0x07;
        } else if (c0 >= 0xE0) {
            len = 3;
            cp = c0 & 0x0F;
        } else if (c0 >= 0xC0) {
            len = 2;
            cp = c0 & 0x1F;
        }
        // A sequence cut off by the end of the text counts as one replacement character and uses
        // up the rest, which ends the loop without reading past the end.
        if (i + len > utf8.size()) {
            cp = 0xFFFD;
            len = utf8.size() - i;
        } else {
            for (std::size_t k = 1; k < len; ++k) cp = (cp << 6) | (static_cast<unsigned char>(utf8[i + k]) & 0x3F);
        }
        // A continuation byte with no lead byte also becomes one replacement character.
        if (c0 >= 0x80 && c0 < 0xC0) cp = 0xFFFD;
        // Java holds characters above U+FFFF as two units, so both are hashed: U+1F600 leaves
        // 0xF600 and yields D83D, then DE00.
        if (cp >= 0x10000) {
            cp -= 0x10000;
            unit(0xD800 + (cp >> 10));
            unit(0xDC00 + (cp & 0x3FF));
        } else {
            unit(cp);
        }
        i += len;
    }
    return static_cast<std::int32_t>(h);
}

// Writes the lowest digits * 4 bits in hex, padded with zeros, and drops higher bits:
// Digits(0x12345, 4) is "2345" and Digits(-1, 4) is "ffff".
std::string OvraDeviceFingerprint::Digits(std::int64_t value, int digits) {
    static const char* hex = "0123456789abcdef";
    std::string out(static_cast<std::size_t>(digits), '0');
    // Unsigned, so the right shifts bring in zeros and not copies of the sign bit.
    std::uint64_t v = static_cast<std::uint64_t>(value);
    for (int i = digits - 1; i >= 0; --i) {
        out[static_cast<std::size_t>(i)] = hex[v & 0xF];
        v >>= 4;
    }
    return out;
}

// Relies on Digits to cut each group out of the shifted value. For most 1 and least 2 the result
// is "00000000-0000-0001-0000-000000000002".
std::string OvraDeviceFingerprint::JavaUuidToString(std::int64_t most, std::int64_t least) {
    return Digits(most >> 32, 8) + "-" + Digits(most >> 16, 4) + "-" + Digits(most, 4) + "-" + Digits(least >> 48, 4) + "-" +
           Digits(least, 12);
}

std::string OvraDeviceFingerprint::Md5HexLowerUtf8(std::string_view text) {
    static const char* hex = "0123456789abcdef";
    const auto d = Md5(text);
    std::string out;
    out.reserve(32);
    for (unsigned char b : d) {
        out += hex[b >> 4];
        out += hex[b & 0xF];
    }
    return out;
}

// Keeps the first answer, even when it is false; ClearCache does not reset it.
bool OvraDeviceFingerprint::GetKelvoActivity() {
    std::lock_guard lock(s_androidInitLock);
    if (!s_cachedActivity) s_cachedActivity = java::AndroidPlatform::HasCurrentActivity();
    return *s_cachedActivity;
}

// Without an activity the bridge is not asked and the part is simply empty, as it is after a
// failure.
std::string OvraDeviceFingerprint::AndroidGetSecureAndroidId(bool hasActivity) {
    if (!hasActivity) return {};
    try {
        return TextOr(java::AndroidPlatform::SecureGetString("android_id"));
    } catch (const std::exception& e) {
        OvraSdkLog::Warn(std::string("[OvraDeviceFingerprint] android_id: ") + e.what());
        return {};
    }
}

std::string OvraDeviceFingerprint::AndroidGetSerial() {
    try {
        return BuildField("SERIAL");
    } catch (const std::exception& e) {
        OvraSdkLog::Warn(std::string("[OvraDeviceFingerprint] Build.SERIAL: ") + e.what());
        return {};
    }
}

// Makes an id from build facts alone: "35" plus one length digit for each of seven fields is
// hashed into the upper half, and the serial into the lower. The field order and the constants are
// part of the id, so changing them changes the result on existing devices.
std::string OvraDeviceFingerprint::AndroidUniquePseudoId() {
    try {
        std::string shortText = "35";
        for (const char* f : {"BOARD", "BRAND", "CPU_ABI", "DEVICE", "MANUFACTURER", "MODEL", "PRODUCT"}) {
            // A length counts UTF-16 units, as Java's String.length() does.
            const std::string v = BuildField(f);
            std::size_t units = 0;
            for (std::size_t i = 0; i < v.size(); ++i) {
                const unsigned char c = static_cast<unsigned char>(v[i]);
                // Continuation bytes add nothing and four-byte characters add two units.
                if ((c & 0xC0) != 0x80) units += c >= 0xF0 ? 2 : 1;
            }
            // Keeps the last digit of the length, so a 12-character model adds "2".
            shortText += static_cast<char>('0' + units % 10);
        }
        std::string serial;
        // Has its own catch so that an unreadable serial falls back to the word "serial" and does
        // not discard the whole id.
        try {
            serial = BuildField("SERIAL");
        } catch (const std::exception&) {
            serial.clear();
        }
        if (serial.empty()) serial = "serial";
        // The 32-bit hashes are sign-extended, so a negative one fills the upper 32 bits of its
        // half with ones.
        const std::int64_t most = JavaStringHashCode(shortText);
        const std::int64_t least = JavaStringHashCode(serial);
        return JavaUuidToString(most, least);
    } catch (const std::exception& e) {
        OvraSdkLog::Warn(std::string("[OvraDeviceFingerprint] AndroidUniquePseudoId: ") + e.what());
        return {};
    }
}

// Joins the parts without separators and in a fixed order; a missing part just drops out. The
// result is empty when all three are, which tells BuildStableDeviceId to use the engine's id.
std::string OvraDeviceFingerprint::AndroidComputeOnlyIdMd5(bool hasActivity) {
    const std::string joined = AndroidGetSecureAndroidId(hasActivity) + AndroidGetSerial() + AndroidUniquePseudoId();
    return joined.empty() ? std::string() : Md5HexLowerUtf8(joined);
}

std::string OvraDeviceFingerprint::EngineFallbackId() {
    return "Android_" + engine::SystemInfo::deviceModel() + "_" + engine::SystemInfo::deviceUniqueIdentifier();
}

// The normal result is "Android_" plus 32 hex digits. An empty digest and an exception both lead
// to the engine fallback.
std::string OvraDeviceFingerprint::BuildStableDeviceId() {
    try {
        const bool activity = GetKelvoActivity();
        const std::string digest = AndroidComputeOnlyIdMd5(activity);
        if (!digest.empty()) return "Android_" + digest;
    } catch (const std::exception& e) {
        OvraSdkLog::Warn(std::string("[OvraDeviceFingerprint] Android stable id failed: ") + e.what());
    }
    return EngineFallbackId();
}

std::string OvraDeviceFingerprint::GetStableDeviceId() {
    {
        std::lock_guard lock(s_stableLock);
        if (_cachedStableId) return *_cachedStableId;
    }
    // Built with the lock released, so two threads may both get here. The first to store its id
    // wins and the other returns that one too, keeping the answer the same for all callers.
    std::string id = BuildStableDeviceId();
    std::lock_guard lock(s_stableLock);
    if (!_cachedStableId) _cachedStableId = id;
    return *_cachedStableId;
}

// A model from Java is put in lower case, while the engine's replacement is kept as it comes. The
// replacement is cached too, so Java is not asked again until ClearCache.
std::string OvraDeviceFingerprint::GetDeviceModelForPublic() {
    std::lock_guard lock(s_androidInitLock);
    if (!_cachedAndroidModel) {
        try {
            const std::string model = BuildField("MODEL");
            _cachedAndroidModel = model.empty() ? engine::SystemInfo::deviceModel() : Lower(model);
        } catch (const std::exception& e) {
            OvraSdkLog::Warn(std::string("[OvraDeviceFingerprint] Build.MODEL: ") + e.what());
            _cachedAndroidModel = engine::SystemInfo::deviceModel();
        }
    }
    return *_cachedAndroidModel;
}

std::string OvraDeviceFingerprint::GetOsVersionForPublic() {
    std::lock_guard lock(s_androidInitLock);
    if (!_cachedAndroidOs) {
        try {
            const std::string release = TextOr(java::AndroidPlatform::GetStaticStringField(java::AndroidBuildVersionClassName, "RELEASE"));
            _cachedAndroidOs = release.empty() ? engine::SystemInfo::operatingSystem() : Lower(release);
        } catch (const std::exception& e) {
            OvraSdkLog::Warn(std::string("[OvraDeviceFingerprint] VERSION.RELEASE: ") + e.what());
            _cachedAndroidOs = engine::SystemInfo::operatingSystem();
        }
    }
    return *_cachedAndroidOs;
}

// A null country or a failure becomes "Unknown"; an empty one stays empty. Unlike the model and
// the version, its case is not changed.
std::string OvraDeviceFingerprint::GetCountryForPublic() {
    std::lock_guard lock(s_androidInitLock);
    if (!_cachedAndroidCountry) {
        try {
            const java::JavaText country = java::AndroidPlatform::DefaultLocaleCountry();
            _cachedAndroidCountry = country ? *country : std::string("Unknown");
        } catch (const std::exception& e) {
            OvraSdkLog::Warn(std::string("[OvraDeviceFingerprint] Locale.getCountry: ") + e.what());
            _cachedAndroidCountry = "Unknown";
        }
    }
    return *_cachedAndroidCountry;
}

// The same stable id gives the same number: eight digest bytes are read as an integer and the sign
// is removed, so all bits set (-1) becomes 1. The suffix keeps this hash apart from others made
// from the same id.
std::int64_t OvraDeviceFingerprint::DeriveTempUidNumericFromDeviceFingerprint() {
    try {
        const auto d = Md5(GetStableDeviceId() + "|ovra_temp_uid");
        std::uint64_t v = LittleEndian64(d.data());
        // Zero stands for "no id" in this SDK, so the second half of the digest is tried.
        if (v == 0) v = LittleEndian64(d.data() + 8);
        const std::int64_t s = static_cast<std::int64_t>(v);
        const std::uint64_t a = s < 0 ? (0 - v) : v;  // wrapping absolute value
        if (a != 0) return static_cast<std::int64_t>(a);
    } catch (const std::exception& e) {
        OvraSdkLog::Warn(std::string("[OvraDeviceFingerprint] DeriveTempUid: ") + e.what());
    }
    // Reached when hashing fails or yields nothing usable; this number differs from call to call.
    const std::uint64_t r = TrackingRandom64();
    const std::uint64_t ar = static_cast<std::int64_t>(r) < 0 ? (0 - r) : r;
    return static_cast<std::int64_t>(ar ^ static_cast<std::uint64_t>(UtcTicksSinceYearOne()));
}

// The remainder plus the minimum lies between 1000000000000 and 9999999999999, which is always 13
// digits. Equal draws would XOR to zero and are drawn again, up to 16 times, before the minimum
// itself is returned.
std::int64_t OvraDeviceFingerprint::AllocateRandomAnonymousNumericId() {
    for (int i = 0; i < 16; ++i) {
        const std::uint64_t a = TrackingRandom64(), b = TrackingRandom64();
        if (a != b) return static_cast<std::int64_t>((a ^ b) % AnonymousNumericIdSpanUlong + AnonymousNumericIdMin);
    }
    return static_cast<std::int64_t>(AnonymousNumericIdMin);
}

// Repeatable for the same pair: id 42 and salt "ab" hash the text "42|ab|ovra_anonymous_id". A
// failure also returns 0, which cannot be mistaken for an id because real ones start at the
// minimum.
std::int64_t OvraDeviceFingerprint::DeriveAnonymousIdNumeric(std::int64_t tempUidNumeric, std::string_view uidSalt) {
    if (tempUidNumeric == 0 || uidSalt.empty()) return 0;
    try {
        std::string text = std::to_string(tempUidNumeric);
        text += '|';
        text += uidSalt;
        text += "|ovra_anonymous_id";
        const auto d = Md5(text);
        const std::uint64_t c = LittleEndian64(d.data()), e = LittleEndian64(d.data() + 8);
        // Equal halves would cancel to zero, so one half with its lowest bit set is used in their
        // place.
        const std::uint64_t x = c == e ? (c | 1) : (c ^ e);
        return static_cast<std::int64_t>(x % AnonymousNumericIdSpanUlong + AnonymousNumericIdMin);
    } catch (const std::exception& ex) {
        OvraSdkLog::Warn(std::string("[OvraDeviceFingerprint] DeriveAnonymousId: ") + ex.what());
        return 0;
    }
}

// Takes the two locks one after the other, not nested.
void OvraDeviceFingerprint::ClearCache() {
    {
        std::lock_guard lock(s_stableLock);
        _cachedStableId.reset();
    }
    std::lock_guard lock(s_androidInitLock);
    _cachedAndroidModel.reset();
    _cachedAndroidOs.reset();
    _cachedAndroidCountry.reset();
}

}  // namespace Wexo_SDK
