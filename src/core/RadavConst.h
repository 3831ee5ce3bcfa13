#pragma once
// The app's fixed texts (file names, preference keys, template paths, the default
// version-information address) and three derived values: the server region code, the client
// version label and the texture-format check.
//
// The texts are set on the first use of RadavConst, and SetServerConfig() runs right after.
// The deployment addresses (the API host, the error-report host, the content-delivery address)
// come from the built-in settings data object "Data/AppSettings". The scripts may overwrite every
// text except UpdateTextPath, InGameConsolePrefabPath, ZtReporterID and ZtReporterUrl.
//
// A use of RadavConst from inside its own first-use set-up (the start-up abort path reads it
// again) sees the texts already set and does not run the set-up a second time.

#include <functional>
#include <string>
#include <string_view>
#include <vector>

// Texts the scripts may overwrite, in the order they are set.
#define RADAV_CONST_WRITABLE_TEXTS(X) \
    X(SvnVersionKey)                   \
    X(NewUpdateInfoFile)               \
    X(LuaInfoFileName)                 \
    X(LuaVersionFileName)              \
    X(ServerInfoBundleName)            \
    X(LocalInfoBundleName)             \
    X(LocalFileVersionName)            \
    X(LanguageBundleName)              \
    X(CSLanguageZipName)               \
    X(SupportLanguage)                 \
    X(SupportLanguageFileName)         \
    X(CSLanguageVersionFileName)       \
    X(SupportLanguageBundleName)       \
    X(PrefabLabelLanguage)             \
    X(PrefabLabelLanguageBundleName)   \
    X(DeviceTimeStampKey)              \
    X(RunningKey)                      \
    X(LoadingViewPath)                 \
    X(TipsViewPath)                    \
    X(NetDetectionViewPath)            \
    X(CSLanguageVersionKey)            \
    X(NewUpdateURLProtocolKey)         \
    X(NewUpdateURLHostKey)             \
    X(NewUpdateURLPathKey)             \
    X(NewUpdateURLValidCount)          \
    X(LocalNewUpdateVersionKey)        \
    X(NewUpdateURLProtocol)            \
    X(NewUpdateURLHost)                \
    X(NewUpdateURLPath)                \
    X(CDNNewUpdateURL)

// Texts fixed for the run.
#define RADAV_CONST_READONLY_TEXTS(X) \
    X(UpdateTextPath)                  \
    X(InGameConsolePrefabPath)         \
    X(ZtReporterID)                    \
    X(ZtReporterUrl)

class RadavConst {
public:
    RadavConst() = delete;

#define RADAV_CONST_DECLARE_GET(name) static std::string name();
#define RADAV_CONST_DECLARE_SET(name) static void Set##name(std::string value);
    RADAV_CONST_WRITABLE_TEXTS(RADAV_CONST_DECLARE_GET)
    RADAV_CONST_WRITABLE_TEXTS(RADAV_CONST_DECLARE_SET)
    RADAV_CONST_READONLY_TEXTS(RADAV_CONST_DECLARE_GET)
#undef RADAV_CONST_DECLARE_GET
#undef RADAV_CONST_DECLARE_SET

    // By name, for the script bindings. Get throws std::invalid_argument for an unknown name;
    // Set also for a read-only one.
    static std::string Get(std::string_view name);
    static void Set(std::string_view name, std::string value);
    static bool IsReadOnly(std::string_view name);
    static const std::vector<std::string_view>& Names();

    // The server region code: "pt" or "es", or a text stored under "ServerCode" by the scripts.
    static std::string GetServerCode();
    // Stores GetServerCode() under "ServerCode" ("es" when it is "es", else "pt"). Runs once on
    // the first use of RadavConst.
    static void SetServerConfig();
    // "V{version}_{branch}_{number}_{code}_{edition}" and its debug / empty-code /
    // local-hot-update variants; empty without a channel record.
    static std::string GetClientVersionLabel();
    // Whether the device supports the ASTC 6x6 texture format, as the engine's device
    // information answers it (engine::SystemInfo::SupportsTextureFormat).
    static bool IsSupportASTC();

    // The device's language code, as the localisation gives it ("fil" as "ph", "in" as "id").
    // Until the localisation is linked here it is the empty text.
    using LanguageSource = std::function<std::string()>;
    static void SetSystemLanguageSource(LanguageSource source);
    // The developer local-hot-update switch (LocalHotfix::isLocalHotfix).
    static bool IsLocalHotfix();

    // Forgets the texts so the next use sets them again and reruns SetServerConfig (tests).
    static void Reset();

    static constexpr const char* kSettingsPath = "Data/AppSettings";
    static constexpr const char* kServerCodeKey = "ServerCode";
};
