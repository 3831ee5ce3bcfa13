/*
 * Builds the addresses of the development servers from the class-wide settings. The bundle address
 * also needs the project name, which is derived from the engine's data folder on first use and
 * then kept under a lock.
 */
#include "core/LocalHotfix.h"

#include <mutex>
#include <optional>

#include <fmt/format.h>

#include "core/RadavConst.h"
#include "engine/Application.h"

namespace {

std::mutex g_lock;
std::optional<std::string> g_projectName;

// For "/work/Demo/Assets" the loop leaves "/work/Demo" and the result is "Demo". The search
// restarts from the front after each erase, so every "/Assets" goes, not just the last.
std::string ComputeProjectName() {
    std::string folder = engine::Application::dataPath();
    const std::string assets = "/Assets";
    for (auto at = folder.find(assets); at != std::string::npos; at = folder.find(assets)) {
        folder.erase(at, assets.size());
    }
    const auto slash = folder.find_last_of('/');
    return slash == std::string::npos ? folder : folder.substr(slash + 1);
}

}  // namespace

std::string LocalHotfix::ProjectName() {
    std::lock_guard lock(g_lock);
    // An empty optional means not computed yet, so an empty name is also kept.
    if (!g_projectName) g_projectName = ComputeProjectName();
    return *g_projectName;
}

void LocalHotfix::ResetProjectName() {
    std::lock_guard lock(g_lock);
    g_projectName.reset();
}

std::string LocalHotfix::NewUpdateInfoUrl() {
    return fmt::format("{0}://{1}/{2}/{3}", NewUpdateURLProtocol, NewUpdateURLHost, NewUpdateURLPath,
                       RadavConst::NewUpdateInfoFile());
}

std::string LocalHotfix::NewUpdateUrl() {
    return fmt::format("{0}://{1}/{2}/{3}/Bundles/{4}/", NewUpdateURLProtocol, NewUpdateURLHost, NewUpdateURLPath,
                       ProjectName(), AppName);
}

std::string LocalHotfix::SlotsUrl(const std::string& channelId) {
    const bool own = channelId == "2011" || channelId == "2006";
    return fmt::format("http://{}:8080/{}", SlotsServerHost, own ? "SlotsBundle/" : "SlotsBundleGoogle/");
}
