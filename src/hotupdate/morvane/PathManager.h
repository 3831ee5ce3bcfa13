#pragma once
// Folders and addresses of the versioning module.

#include <optional>
#include <string>
#include <string_view>

namespace morvane {

class PathManager {
public:
    // "iOS", "Android", "WebGL", "Windows", otherwise "Nonsupport" (from the engine's platform).
    static std::string PlatformName();
    // Tests (and tools) may fix the platform name; nothing restores the engine's rule.
    static void SetPlatformName(std::optional<std::string> name);

    // The engine's streaming-assets folder + "/Bundles".
    static std::string PlayerDataPath();
    static std::string GetPlayerDataPath(std::string_view file);
    // Local protocol + built-in folder + "/" + file.
    static std::string GetPlayerDataURL(std::string_view file);
    static std::string LocalProtocol();
    // The engine's temporary-cache folder + "/" + file (folder created on demand).
    static std::string GetTemporaryPath(std::string_view file);
};

}  // namespace morvane
