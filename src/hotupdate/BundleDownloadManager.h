#pragma once
// Cosmetic asset bundles fetched into "BundleCache" under the persistent-data folder (file
// GetFileName(url) + ".bundle"), and loaded with reference counts for the cosmetic components.

#include <cstdint>
#include <map>
#include <memory>
#include <string>

#include "hotupdate/BaseDownloadManager.h"

namespace engine {
class AssetBundle;
}

class BundleDownloadManager : public BaseDownloadManager {
public:
    static BundleDownloadManager* Instance();

    // Cache folder "BundleCache" (created when missing); DownloadPath = url.
    void Initialize(const std::string& url);
    // None (""), when the address or the cache folder is empty; else folder/name.bundle.
    std::string GetCacheFilePath(const std::string& url) override;

    // The bundle already loaded from that file, or the one loaded from it now; its count becomes
    // 1 for a new path or grows by 1. Nothing (an error logged, no count) when the file does not
    // load.
    static std::shared_ptr<engine::AssetBundle> AddBundle(const std::string& path);
    // Drops one reference; at 0 the bundle is unloaded (objects taken from it stay alive) and
    // forgotten. A loaded path without a count is unloaded and kept.
    static void RemoveBundle(const std::string& path);

    // Base address of the cosmetic bundles; the built-in setting "BundleDownloadPath" until
    // Initialize replaces it.
    std::string DownloadPath;
    static std::map<std::string, std::shared_ptr<engine::AssetBundle>> loadedBundles;
    static std::map<std::string, std::int32_t> loadedBundlesCount;

    static constexpr const char* kFolder = "BundleCache";
    static constexpr const char* kDownloadPathSetting = "BundleDownloadPath";

protected:
    void ResetState() override;

private:
    BundleDownloadManager();
    bool defaultsRead_ = false;
};
