/*
 * Points the queued downloader at a folder for asset bundles and keeps a counted table of the
 * bundles loaded from disk. Initialize sets the folder and must come before a download, since
 * GetCacheFilePath gives no path without it. Loading is a separate step: AddBundle and
 * RemoveBundle take file paths, not addresses, and have to be paired to keep the counts right.
 */
#include "hotupdate/BundleDownloadManager.h"

#include <fmt/format.h>

#include "core/Logger.h"
#include "engine/Application.h"
#include "engine/AssetBundle.h"
#include "hotupdate/DownloadFiles.h"

std::map<std::string, std::shared_ptr<engine::AssetBundle>> BundleDownloadManager::loadedBundles;
std::map<std::string, std::int32_t> BundleDownloadManager::loadedBundlesCount;

BundleDownloadManager::BundleDownloadManager() = default;

BundleDownloadManager* BundleDownloadManager::Instance() {
    static BundleDownloadManager _mInstance;
    // The default comes from the built-in settings of the running engine.
    if (!_mInstance.defaultsRead_) {
        // Read once, then again after a shutdown, because ResetState clears both the flag and the
        // path.
        _mInstance.defaultsRead_ = true;
        _mInstance.DownloadPath = download_files::AppSetting(kDownloadPathSetting);
    }
    return &_mInstance;
}

void BundleDownloadManager::ResetState() {
    BaseDownloadManager::ResetState();
    for (auto& [path, bundle] : loadedBundles) {
        if (bundle && !bundle->isUnloaded()) bundle->Unload(false);
    }
    loadedBundles.clear();
    loadedBundlesCount.clear();
    DownloadPath.clear();
    defaultsRead_ = false;
}

void BundleDownloadManager::Initialize(const std::string& url) {
    SetCacheDirectory(engine::Application::persistentDataPath() + "/" + kFolder);
    DownloadPath = url;
}

std::string BundleDownloadManager::GetCacheFilePath(const std::string& url) {
    if (url.empty() || _cacheDirectory.empty()) return {};
    // An address whose last piece is gold.hd.bundle gives gold.bundle in the cache folder.
    const std::string name = GetFileName(url);
    if (!IsSafeCacheName(name)) return {};
    return _cacheDirectory + "/" + name + ".bundle";
}

std::shared_ptr<engine::AssetBundle> BundleDownloadManager::AddBundle(const std::string& path) {
    auto it = loadedBundles.find(path);
    // A bundle unloaded through a path without count is loaded again, never handed out.
    if (it == loadedBundles.end() || !it->second || it->second->isUnloaded()) {
        std::string error;
        std::shared_ptr<engine::AssetBundle> bundle = engine::AssetBundle::LoadFromFile(path, 0, &error);
        if (!bundle) {
            Logger::Error(fmt::format("BundleDownloadManager.AddBundle: {} does not load: {}", path, error));
            return nullptr;
        }
        it = loadedBundles.insert_or_assign(path, std::move(bundle)).first;
    }
    // A path without a count starts from 0, so its first load makes 1.
    ++loadedBundlesCount[path];
    return it->second;
}

void BundleDownloadManager::RemoveBundle(const std::string& path) {
    if (path.empty()) return;
    auto it = loadedBundles.find(path);
    if (it == loadedBundles.end()) return;
    auto count = loadedBundlesCount.find(path);
    if (count == loadedBundlesCount.end()) {
        if (it->second && !it->second->isUnloaded()) it->second->Unload(false);
        return;
    }
    // Two AddBundle calls need two RemoveBundle calls: the count goes 2, 1, 0, and only the last
    // step unloads. The bundle entry then goes, while the count entry stays at 0 for the next
    // AddBundle to raise.
    if (--count->second <= 0) {
        if (it->second && !it->second->isUnloaded()) it->second->Unload(false);
        count->second = 0;
        loadedBundles.erase(it);
    }
}
