#pragma once
// The version file ("versions.json", "slotsversions.json"): one entry per manifest file,
// optional child manifests and the built-in bundle locations.

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include <nlohmann/json.hpp>

namespace morvane {

struct BuildVersion {
    std::string name;
    std::string file;
    std::int64_t size = 0;
    std::string hash;

    bool operator==(const BuildVersion&) const = default;
};

struct ChildBuildVersion : BuildVersion {
    std::string build;
    std::string groupName;

    bool operator==(const ChildBuildVersion&) const = default;
};

struct AssetLocation {
    std::string name;
    std::uint64_t offset = 0;

    bool operator==(const AssetLocation&) const = default;
};

void ReadBuildVersion(const nlohmann::json& j, BuildVersion& out);
nlohmann::ordered_json WriteBuildVersion(const BuildVersion& v);

class BuildVersions {
public:
    std::int64_t timestamp = 0;
    bool encryptionEnabled = false;
    bool manifestPackToBundleEnabled = false;
    bool splitManifestEnabled = false;
    bool binaryEnabled = false;
    bool offlineMode = false;
    bool autoUpdate = false;
    bool logEnabled = false;
    bool bundleAutoUpdate = false;
    std::vector<AssetLocation> streamingAssets;
    std::vector<BuildVersion> data;
    std::vector<ChildBuildVersion> childData;

    // Loads a version file. A missing file gives an empty one; a path not ending in ".json"
    // logs its error and gives an empty one; unreadable or malformed contents (or an unsafe
    // file name) log an error and give an empty one.
    static BuildVersions Load(const std::string& path);
    // Parses the JSON text; throws json::JsonFormatError or FileError (unsafe name).
    static BuildVersions FromJson(const std::string& text);

    std::string ToJson() const;
    // Written to a temporary file and renamed into place.
    void Save(const std::string& path) const;

    // Rebuilds the lookups; called by Load/FromJson, call again after editing the lists.
    void OnLoad();

    // Entry by name (the last of equal names), or nothing.
    const BuildVersion* Get(std::string_view name) const;
    // The build names that have child entries, in order of first appearance.
    const std::vector<std::string>& GetBuilds() const { return builds_; }
    std::vector<ChildBuildVersion> GetChildBuildVersions(std::string_view build) const;
    // Replaces the (last) entry of that name, or appends one.
    void Set(const BuildVersion& entry);

    bool empty() const { return data.empty() && childData.empty(); }

private:
    std::unordered_map<std::string, std::size_t> byName_;
    std::vector<std::string> builds_;
    std::map<std::string, std::vector<std::size_t>, std::less<>> childrenByBuild_;
};

}  // namespace morvane
