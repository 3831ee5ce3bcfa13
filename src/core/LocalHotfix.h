#pragma once
// The developer local-hot-update switch: while it is on, the version information and the main
// bundles come from a development server on the local network, the slots bundles from a second
// one. The settings are class-wide; the component itself is never placed in a scene by the app.
//
// Build-time settings (compile definitions, all optional):
//   RADAV_LOCAL_HOTFIX            1 turns the switch on (default off)
//   RADAV_LOCAL_HOTFIX_HOST       "address:port" of the development server (default "127.0.0.1:8080")
//   RADAV_LOCAL_HOTFIX_SLOTS_HOST address of the slots development server, port 8080 (default "127.0.0.1")
//   RADAV_LOCAL_HOTFIX_APP_NAME   the product's display name (default "Radav")

#include <string>
#include <string_view>

#include "engine/Component.h"

#ifndef RADAV_LOCAL_HOTFIX
#define RADAV_LOCAL_HOTFIX 0
#endif
#ifndef RADAV_LOCAL_HOTFIX_HOST
#define RADAV_LOCAL_HOTFIX_HOST "127.0.0.1:8080"
#endif
#ifndef RADAV_LOCAL_HOTFIX_SLOTS_HOST
#define RADAV_LOCAL_HOTFIX_SLOTS_HOST "127.0.0.1"
#endif
#ifndef RADAV_LOCAL_HOTFIX_APP_NAME
#define RADAV_LOCAL_HOTFIX_APP_NAME "Radav"
#endif

class LocalHotfix : public engine::GameBehaviour {
public:
    static constexpr std::string_view kTypeName = "LocalHotfix";
    std::string TypeName() const override { return std::string(kTypeName); }

    static inline std::string NewUpdateURLProtocol = "http";
    static inline std::string NewUpdateURLHost = RADAV_LOCAL_HOTFIX_HOST;
    static inline std::string NewUpdateURLPath = "hotupdate";
    static inline std::string CDNNewUpdateURL;  // carried, not used
    // The developer local-hot-update switch.
    static inline bool isLocalHotfix = RADAV_LOCAL_HOTFIX != 0;
    static inline std::string AppName = RADAV_LOCAL_HOTFIX_APP_NAME;
    // Host of the second development server, which serves the slots bundles over plain HTTP on
    // port 8080.
    static inline std::string SlotsServerHost = RADAV_LOCAL_HOTFIX_SLOTS_HOST;

    // The engine's data folder with "/Assets" removed, then the text after its last "/";
    // computed on the first use and kept.
    static std::string ProjectName();

    // "{0}://{1}/{2}/{3}": scheme, host, path and RadavConst::NewUpdateInfoFile().
    static std::string NewUpdateInfoUrl();
    // "{0}://{1}/{2}/{3}/Bundles/{4}/": scheme, host, path, ProjectName() and AppName.
    static std::string NewUpdateUrl();
    // The slots folder of the second development server: "SlotsBundle/" for the channels
    // "2011" and "2006", else "SlotsBundleGoogle/".
    static std::string SlotsUrl(const std::string& channelId);

    // Forgets the kept ProjectName() (tests).
    static void ResetProjectName();
};
