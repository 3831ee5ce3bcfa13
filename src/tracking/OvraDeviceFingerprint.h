#pragma once
// The tracking SDK's device identity: a stable device id from the device's own identifiers
// (the same on every start), the public device fields every event carries, a temporary user id
// derived from the stable id, and 13-digit anonymous ids from a temporary id and a salt.
// Android facts come through the Java bridge (java/AndroidPlatform.h); every failure falls back
// to the engine's own device information with a warning. The stable id and the public fields
// are read once per process. Any thread (main and the database worker).

#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace Wexo_SDK {

class OvraDeviceFingerprint {
public:
    static constexpr std::uint64_t AnonymousNumericIdMin = 1'000'000'000'000ULL;
    static constexpr std::uint64_t AnonymousNumericIdSpanUlong = 9'000'000'000'000ULL;

    static std::string GetStableDeviceId();
    static std::string GetDeviceModelForPublic();
    static std::string GetOsVersionForPublic();
    static std::string GetCountryForPublic();
    static std::int64_t DeriveTempUidNumericFromDeviceFingerprint();
    static std::int64_t AllocateRandomAnonymousNumericId();
    // 0 when the temporary id is 0 or the salt is empty.
    static std::int64_t DeriveAnonymousIdNumeric(std::int64_t tempUidNumeric, std::string_view uidSalt);
    // Forgets the stable id and the three public fields.
    static void ClearCache();

    // The algorithms' pieces, public for their checks.
    static std::int32_t JavaStringHashCode(std::string_view utf8);
    static std::string JavaUuidToString(std::int64_t most, std::int64_t least);
    static std::string Digits(std::int64_t value, int digits);
    static std::string Md5HexLowerUtf8(std::string_view text);
    static std::string AndroidUniquePseudoId();
    static std::string BuildStableDeviceId();

private:
    static bool GetKelvoActivity();
    static std::string AndroidGetSecureAndroidId(bool hasActivity);
    static std::string AndroidGetSerial();
    static std::string AndroidComputeOnlyIdMd5(bool hasActivity);
    static std::string EngineFallbackId();

    static inline std::recursive_mutex s_androidInitLock;
    static inline std::mutex s_stableLock;
    static inline std::optional<bool> s_cachedActivity;
    static inline std::optional<std::string> _cachedStableId;
    static inline std::optional<std::string> _cachedAndroidModel;
    static inline std::optional<std::string> _cachedAndroidOs;
    static inline std::optional<std::string> _cachedAndroidCountry;
};

// Random 64-bit values for identities and GUIDs.
std::uint64_t TrackingRandom64();
// A new random GUID, 36 lower-case characters with hyphens.
std::string NewTrackingGuid();
// Now (device clock) as 100-nanosecond ticks since 0001-01-01 00:00:00 UTC.
std::int64_t UtcTicksSinceYearOne();

}  // namespace Wexo_SDK
