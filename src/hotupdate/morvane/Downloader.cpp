/*
 * Works out where downloaded files are stored and which addresses they are fetched from, and
 * drives the transfers from a scene component. A save path is the download folder joined with a
 * checked file name. An address is a base, the platform name and the file name, unless a custom
 * function supplies its own. The component hands its transfer limit over when it wakes and then
 * advances the transfers once per frame.
 */
#include "hotupdate/morvane/Downloader.h"

#include <filesystem>
#include <mutex>

#include "engine/Application.h"
#include "engine/GameObject.h"
#include "engine/Scene.h"
#include "hotupdate/morvane/Download.h"
#include "hotupdate/morvane/Files.h"

namespace morvane {

std::function<std::string(const std::string&)> Downloader::CustomDownloader;
std::string Downloader::DownloadURL;
std::string Downloader::DownloadSlotsURL;

namespace {
// Guards the folder override, which DownloadDataPath reads and SetDownloadDataPath replaces.
std::mutex g_pathMutex;
std::optional<std::string> g_downloadDataPath;
}  // namespace

void Downloader::Awake() { Download::MaxDownloads = maxDownloads; }

void Downloader::Update() { Download::UpdateAll(); }

std::string Downloader::DownloadDataPath() {
    std::lock_guard lock(g_pathMutex);
    if (g_downloadDataPath) return *g_downloadDataPath;
    return engine::Application::persistentDataPath() + "/Bundles";
}

void Downloader::SetDownloadDataPath(std::optional<std::string> path) {
    std::lock_guard lock(g_pathMutex);
    g_downloadDataPath = std::move(path);
}

std::string Downloader::GetDownloadDataPath(std::string_view file) {
    auto folder = DownloadDataPath();
    auto path = JoinInside(folder, file);
    if (!path) throw FileError("unsafe file name \"" + std::string(file) + "\"");
    std::error_code ec;
    // The error code keeps a failed creation from throwing, so the path is returned even if the
    // folder could not be made.
    std::filesystem::create_directories(folder, ec);
    return *path;
}

std::string Downloader::GetDownloadURL(std::string_view file) {
    std::string name(file);
    if (CustomDownloader) {
        auto custom = CustomDownloader(name);
        // An empty answer falls through to the standard address, so the custom function may handle
        // just some files.
        if (!custom.empty()) return custom;
    }
    return DownloadURL + PathManager::PlatformName() + "/" + name;
}

std::string Downloader::GetSlotsDownloadURL(std::string_view file) {
    return DownloadSlotsURL + PathManager::PlatformName() + "/" + std::string(file);
}

Downloader* Downloader::Ensure() {
    if (auto* existing = engine::FindObjectOfType<Downloader>()) return existing;
    auto object = engine::GameObject::Create("Downloader");
    auto component = object->AddComponent<Downloader>();
    engine::DontDestroyOnLoad(object.get());
    return component.get();
}

}  // namespace morvane
