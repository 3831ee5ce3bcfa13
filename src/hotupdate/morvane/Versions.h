#pragma once
// The module's version state: loaded manifests, built-in bundles, flags, and the entry points
// of its operations.

#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "hotupdate/morvane/BuildVersions.h"
#include "hotupdate/morvane/DownloadInfo.h"
#include "hotupdate/morvane/Manifest.h"

namespace morvane {

enum class VerifyMode { Size = 0, Hash = 1 };

class InitializeVersions;
class CheckUpdate;
class GetDownloadSize;
class DownloadFiles;
class ClearFiles;

class Versions {
public:
    static constexpr const char* kVersionsFile = "versions.json";
    static constexpr const char* kSlotsVersionsFile = "slotsversions.json";
    static constexpr const char* kSlotsBuild = "SlotsBuild";
    static constexpr const char* kBinaryFile = "data.bin";

    static std::vector<std::shared_ptr<Manifest>> Manifests;
    static std::unordered_map<std::string, AssetLocation> StreamingAssets;
    static ::morvane::VerifyMode VerifyMode;
    static bool OfflineMode;
    static bool EncryptionEnabled;
    static bool ManifestPackToBundleEnabled;
    static bool SplitManifestEnabled;
    static bool BundleAutoUpdate;
    static bool UseBinary;
    static std::int64_t Timestamp;
    static std::int64_t SlotsTimestamp;
    static bool SimulationMode;
    static bool Initialized;

    static std::shared_ptr<InitializeVersions> InitializeAsync();
    static std::shared_ptr<CheckUpdate> CheckMainUpdateAsync(const std::string& url = {}, const std::string& hash = {});
    static std::shared_ptr<CheckUpdate> CheckSlotsUpdateAsync(const std::string& url = {});
    static std::shared_ptr<GetDownloadSize> GetDownloadSizeAsync(const std::vector<std::string>& assetPaths);
    static std::shared_ptr<GetDownloadSize> GetDwonloadSizeWithGroup(const std::vector<std::string>& groupNames);
    static std::shared_ptr<DownloadFiles> DownloadAsync(const std::vector<DownloadInfo>& files);
    static std::shared_ptr<ClearFiles> ClearFilesAsyncByGroupNames(const std::vector<std::string>& groupNames);

    static bool IsDownloaded(const ManifestBundle& bundle, bool checkStreamingAssets = false);
    static bool IsDownloaded(const std::string& assetPath, bool checkStreamingAssets = false);
    static std::shared_ptr<ManifestBundle> GetBundle(const std::string& assetPath);
    static bool Contains(const std::string& assetPath);
    // The manifest that holds the asset path (after alias resolution), or nothing.
    static std::shared_ptr<Manifest> GetManifestOf(const std::string& assetPath);
    static std::string ResolvePath(const std::string& path);

    static std::shared_ptr<Manifest> GetVersion(const std::string& name);
    static std::shared_ptr<Manifest> GetVersion(int index);
    static int GetVersionCount();
    static std::vector<std::string> GetGroupAssets(const std::vector<std::string>& groups);
    static std::vector<std::shared_ptr<ManifestBundle>> GetGroupBundles(const std::vector<std::string>& groups);

    // Loads the entry's manifest from the download folder and registers it.
    static bool LoadVersion(const BuildVersion& version);
    // Registers a manifest: one of the same name takes over its contents in place.
    static void LoadVersion(const std::shared_ptr<Manifest>& manifest);
    static void ReloadPlayerSlotsVersions(const BuildVersions& versions);

    // ---- helpers shared by the operations ----
    // The entry's file is in the download folder with its size (and, in Hash mode, its MD5).
    static bool IsPresent(const BuildVersion& version);
    // Merges the child manifests of every build into one manifest per build, records them in
    // `versions` and writes `versions` back to `versionsPath`.
    static void MergeSplitManifests(BuildVersions& versions, const std::string& versionsPath);
    // The loaded manifest differs from the entry (other file, or none loaded).
    static bool DiffersFromLoaded(const BuildVersion& version);
    static void ApplyFlags(const BuildVersions& versions);
    static bool IsBuiltIn(const std::string& bundleFile);
    // Remote address of a bundle file for the manifest that holds it.
    static std::string GetBundleURL(const ManifestBundle& bundle);

    // Forgets every manifest and resets the flags (tests, restarts).
    static void Reset();
};

}  // namespace morvane
