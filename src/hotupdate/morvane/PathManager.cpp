/*
 * Builds the paths and URLs of built-in and temporary files, and names the platform. Built-in
 * files live under the streaming assets folder and temporary ones under the cache folder; names
 * that JoinInside rejects throw FileError. The platform name can be overridden, and a mutex guards
 * that override.
 */
#include "hotupdate/morvane/PathManager.h"

#include <filesystem>
#include <mutex>

#include "engine/Application.h"
#include "hotupdate/morvane/Files.h"

namespace morvane {

namespace {
std::mutex g_mutex;
std::optional<std::string> g_platformName;
}  // namespace

std::string PathManager::PlatformName() {
    {
        std::lock_guard lock(g_mutex);
        if (g_platformName) return *g_platformName;
    }
    // The lock is released by now, since only the override needs it. Platforms without a case,
    // OSXPlayer among them, give "Nonsupport".
    switch (engine::Application::platform()) {
        case engine::RuntimePlatform::IPhonePlayer: return "iOS";
        case engine::RuntimePlatform::Android: return "Android";
        case engine::RuntimePlatform::WindowsPlayer: return "Windows";
        default: return "Nonsupport";
    }
}

// Passing no value removes the override, so PlatformName follows the engine again.
void PathManager::SetPlatformName(std::optional<std::string> name) {
    std::lock_guard lock(g_mutex);
    g_platformName = std::move(name);
}

std::string PathManager::PlayerDataPath() { return engine::Application::streamingAssetsPath() + "/Bundles"; }

std::string PathManager::GetPlayerDataPath(std::string_view file) {
    auto path = JoinInside(PlayerDataPath(), file);
    if (!path) throw FileError("unsafe file name \"" + std::string(file) + "\"");
    return *path;
}

// Follows the engine's platform, not the name set by SetPlatformName.
std::string PathManager::LocalProtocol() {
    switch (engine::Application::platform()) {
        case engine::RuntimePlatform::OSXPlayer:
        case engine::RuntimePlatform::IPhonePlayer: return "file://";
        case engine::RuntimePlatform::WindowsPlayer: return "file:///";
        default: return "";
    }
}

std::string PathManager::GetPlayerDataURL(std::string_view file) { return LocalProtocol() + GetPlayerDataPath(file); }

std::string PathManager::GetTemporaryPath(std::string_view file) {
    auto folder = engine::Application::temporaryCachePath();
    auto path = JoinInside(folder, file);
    if (!path) throw FileError("unsafe file name \"" + std::string(file) + "\"");
    // The error code overload keeps a failed folder creation from throwing here. Only the cache
    // folder itself is created, not subfolders within the file name.
    std::error_code ec;
    std::filesystem::create_directories(folder, ec);
    return *path;
}

}  // namespace morvane
