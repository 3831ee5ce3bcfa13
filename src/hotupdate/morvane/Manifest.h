#pragma once
// A manifest: asset folders, assets, bundles and download groups of one build, with the
// lookups built when it is loaded.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "hotupdate/morvane/BuildVersions.h"

namespace morvane {

struct ManifestAsset {
    std::int32_t id = 0;
    std::int32_t dir = 0;
    std::string name;
    std::vector<std::int32_t> deps;
    std::int32_t bundle = 0;

    // Derived: dirs[dir] + "/" + name.
    std::string path;
};

struct ManifestBundle {
    std::int32_t id = 0;
    std::string name;
    std::int64_t size = 0;
    std::string hash;
    std::vector<std::int32_t> deps;
    bool isRaw = false;
    std::string groupName;

    // Derived: the file name the bundle is stored, downloaded and verified under.
    std::string file;
    // Derived: the name of the manifest that holds it.
    std::string manifest;
};

struct ManifestGroup {
    std::string groupName;
    std::vector<std::int32_t> resId;
};

// name + "_" + hash without an extension; otherwise the name's file name without its
// extension + "_" + hash + extension ("ui/main.ab", ".ab" -> "main_H.ab").
std::string BundleFileName(std::string_view name, std::string_view hash, std::string_view extension);

// The text asset that holds a manifest packed in a bundle file.
std::string PackedManifestAssetName(std::string_view fileName, bool splitManifests);

class Manifest {
public:
    std::string groupName;
    std::string bundleExtension;
    std::int32_t version = 0;
    BuildVersion binaryVersion;
    std::vector<std::string> dirs;
    std::vector<std::shared_ptr<ManifestAsset>> assets;
    std::vector<std::shared_ptr<ManifestBundle>> bundles;
    std::vector<ManifestGroup> groups;

    // The manifest's name (its entry's name) and the file it was loaded from.
    std::string name;
    std::string file;

    // Optional alias function: asset path -> alias (empty: none). The system installs none.
    static std::function<std::string(const std::string& path)> customAlias;

    // Parses JSON and runs OnLoad; throws json::JsonFormatError / FileError on bad contents.
    static std::shared_ptr<Manifest> FromJson(const std::string& text, std::string name = {});
    std::string ToJson() const;

    // JSON file: a missing file gives an empty manifest, bad contents log an error and give
    // nothing. Named after the file name without extension.
    static std::shared_ptr<Manifest> LoadFromJsonFile(const std::string& path);
    // As LoadFromJsonFile, or from a bundle file holding the JSON text when packed.
    static std::shared_ptr<Manifest> LoadFromFile(const std::string& path, bool packedInBundle, bool splitManifests);
    // Takes the packing flags of the module's current state.
    static std::shared_ptr<Manifest> LoadFromFile(const std::string& path);

    // Validates the indices and names and builds the lookups; throws on bad contents.
    void OnLoad();

    // Bundle by bundle name or by asset path (an alias resolves to its path).
    std::shared_ptr<ManifestBundle> GetBundle(std::string_view nameOrPath) const;
    std::shared_ptr<ManifestAsset> GetAsset(std::string_view path) const;
    std::shared_ptr<ManifestAsset> GetAssetById(std::int32_t id) const;
    // Direct dependencies, bundles[deps[i]] in order.
    std::vector<std::shared_ptr<ManifestBundle>> GetDependencies(const ManifestBundle& bundle) const;
    // The bundle and everything it depends on, directly or not, each once, the bundle first.
    std::vector<std::shared_ptr<ManifestBundle>> GetBundleWithDependencies(const std::shared_ptr<ManifestBundle>& bundle) const;
    // True for an asset path or alias this manifest holds.
    bool Contains(std::string_view path) const;
    bool IsDirectory(std::string_view path) const;
    std::vector<std::string> GetAssetsWithDirectory(std::string_view path) const;
    // Resolves an alias to its asset path; other paths come back unchanged.
    std::string ResolvePath(std::string_view path) const;
    std::vector<std::shared_ptr<ManifestBundle>> GetBundlesByGroup(std::string_view group) const;
    std::vector<std::shared_ptr<ManifestAsset>> GetAssetsByGroup(std::string_view group) const;

    // Takes over another manifest's contents (in place, so holders keep this object).
    void TakeOver(const Manifest& other);

    // Merges child manifests in the given order: lists joined, each entry once, indices
    // remapped; version = largest child version; binaryVersion and bundleExtension those of
    // `carrier` (the child listed first in the version file, which the merge order may move
    // back), or of the first child when it is not given.
    static std::shared_ptr<Manifest> Merge(const std::vector<std::shared_ptr<Manifest>>& children,
                                           const std::shared_ptr<Manifest>& carrier = nullptr);

private:
    std::unordered_map<std::string, std::shared_ptr<ManifestBundle>> bundleLookup_;
    std::unordered_map<std::string, std::shared_ptr<ManifestAsset>> assetByPath_;
    std::unordered_map<std::int32_t, std::shared_ptr<ManifestAsset>> assetById_;
    std::unordered_map<std::string, std::vector<std::string>> directories_;
    std::unordered_map<std::string, std::string> aliases_;
    std::unordered_map<std::string, std::vector<std::shared_ptr<ManifestAsset>>> groupAssets_;
    std::unordered_map<std::string, std::vector<std::shared_ptr<ManifestBundle>>> groupBundles_;
};

}  // namespace morvane
