/*
 * Reads, writes and looks up a JSON version file listing bundles, child bundles and streaming
 * asset locations. Load checks the path and reads the text, FromJson fills the lists, and OnLoad
 * then builds the lookup tables that Get, Set and GetChildBuildVersions use. The tables hold
 * positions in the lists, so code that changes data or childData directly must call OnLoad again,
 * while Set keeps its table current itself.
 */
#include "hotupdate/morvane/BuildVersions.h"

#include "hotupdate/morvane/Files.h"
#include "hotupdate/morvane/Json.h"
#include "hotupdate/morvane/Log.h"

namespace morvane {

void ReadBuildVersion(const nlohmann::json& j, BuildVersion& out) {
    json::Read(j, "name", out.name);
    json::Read(j, "file", out.file);
    json::Read(j, "size", out.size);
    json::Read(j, "hash", out.hash);
}

// The ordered JSON type keeps keys in the order they are added, so the same content gives the same
// text.
nlohmann::ordered_json WriteBuildVersion(const BuildVersion& v) {
    nlohmann::ordered_json j;
    j["name"] = v.name;
    j["file"] = v.file;
    j["size"] = v.size;
    j["hash"] = v.hash;
    return j;
}

namespace {
void CheckFileName(const std::string& file) {
    // An empty name is let through, so an entry may lack one. An unsafe name throws, which
    // abandons the whole parse and not just that entry.
    if (!file.empty() && !IsSafeName(file)) throw FileError("unsafe file name \"" + file + "\"");
}
}  // namespace

BuildVersions BuildVersions::FromJson(const std::string& text) {
    auto j = json::ParseObject(text);
    BuildVersions v;
    json::Read(j, "timestamp", v.timestamp);
    json::Read(j, "encryptionEnabled", v.encryptionEnabled);
    json::Read(j, "manifestPackToBundleEnabled", v.manifestPackToBundleEnabled);
    json::Read(j, "splitManifestEnabled", v.splitManifestEnabled);
    json::Read(j, "binaryEnabled", v.binaryEnabled);
    json::Read(j, "offlineMode", v.offlineMode);
    json::Read(j, "autoUpdate", v.autoUpdate);
    json::Read(j, "logEnabled", v.logEnabled);
    json::Read(j, "bundleAutoUpdate", v.bundleAutoUpdate);
    for (auto* e : json::Objects(j, "streamingAssets")) {
        AssetLocation loc;
        json::Read(*e, "name", loc.name);
        json::Read(*e, "offset", loc.offset);
        CheckFileName(loc.name);
        v.streamingAssets.push_back(std::move(loc));
    }
    for (auto* e : json::Objects(j, "data")) {
        BuildVersion b;
        ReadBuildVersion(*e, b);
        CheckFileName(b.file);
        v.data.push_back(std::move(b));
    }
    for (auto* e : json::Objects(j, "childData")) {
        ChildBuildVersion c;
        ReadBuildVersion(*e, c);
        json::Read(*e, "build", c.build);
        json::Read(*e, "groupName", c.groupName);
        CheckFileName(c.file);
        v.childData.push_back(std::move(c));
    }
    // Must follow the loops above, because the tables are built from the finished lists.
    v.OnLoad();
    return v;
}

BuildVersions BuildVersions::Load(const std::string& path) {
    // The length test comes first because size() - 5 would wrap around on a shorter path. The
    // comparison is case-sensitive, so "a.JSON" is refused.
    if (path.size() < 5 || path.compare(path.size() - 5, 5, ".json") != 0) {
        Log::Error("LoadScriptableObjectWithJson error: " + path + " is not json file, please check it.");
        return {};
    }
    // A missing file gives an empty result without a log entry; a file that exists but cannot be
    // read is logged.
    if (!FileExists(path)) return {};
    auto text = ReadFile(path);
    if (!text) {
        Log::Error("Failed to read version file " + path);
        return {};
    }
    try {
        return FromJson(*text);
    } catch (const std::exception& e) {
        Log::Error("Failed to load version file " + path + ": " + e.what());
        return {};
    }
}

// Uses the same keys that FromJson reads, so saved text can be loaded again. The lookup tables are
// not written, since OnLoad rebuilds them.
std::string BuildVersions::ToJson() const {
    nlohmann::ordered_json j;
    j["timestamp"] = timestamp;
    j["encryptionEnabled"] = encryptionEnabled;
    j["manifestPackToBundleEnabled"] = manifestPackToBundleEnabled;
    j["splitManifestEnabled"] = splitManifestEnabled;
    j["binaryEnabled"] = binaryEnabled;
    j["offlineMode"] = offlineMode;
    j["autoUpdate"] = autoUpdate;
    j["logEnabled"] = logEnabled;
    j["bundleAutoUpdate"] = bundleAutoUpdate;
    auto locations = nlohmann::ordered_json::array();
    for (auto& l : streamingAssets) {
        nlohmann::ordered_json e;
        e["name"] = l.name;
        e["offset"] = l.offset;
        locations.push_back(std::move(e));
    }
    j["streamingAssets"] = std::move(locations);
    auto entries = nlohmann::ordered_json::array();
    for (auto& b : data) entries.push_back(WriteBuildVersion(b));
    j["data"] = std::move(entries);
    auto children = nlohmann::ordered_json::array();
    for (auto& c : childData) {
        auto e = WriteBuildVersion(c);
        e["build"] = c.build;
        e["groupName"] = c.groupName;
        children.push_back(std::move(e));
    }
    j["childData"] = std::move(children);
    return j.dump();
}

void BuildVersions::Save(const std::string& path) const { WriteFileAtomic(path, ToJson()); }

void BuildVersions::OnLoad() {
    byName_.clear();
    builds_.clear();
    childrenByBuild_.clear();
    // When a name occurs twice, both entries stay in data but lookups find the later one.
    for (std::size_t i = 0; i < data.size(); ++i) byName_[data[i].name] = i;
    for (std::size_t i = 0; i < childData.size(); ++i) {
        auto& list = childrenByBuild_[childData[i].build];
        // An empty list means the build is new, so builds_ keeps the order of first appearance:
        // children of "a", "b", "a" give builds_ "a", "b" with positions 0 and 2 under "a" and 1
        // under "b".
        if (list.empty()) builds_.push_back(childData[i].build);
        list.push_back(i);
    }
}

// The pointer leads into data, so it must not be kept across a Set that appends, which can move
// the entries.
const BuildVersion* BuildVersions::Get(std::string_view name) const {
    auto it = byName_.find(std::string(name));
    return it == byName_.end() ? nullptr : &data[it->second];
}

// Returns copies in file order, or an empty list for an unknown build.
std::vector<ChildBuildVersion> BuildVersions::GetChildBuildVersions(std::string_view build) const {
    std::vector<ChildBuildVersion> out;
    auto it = childrenByBuild_.find(build);
    if (it == childrenByBuild_.end()) return out;
    for (auto i : it->second) out.push_back(childData[i]);
    return out;
}

void BuildVersions::Set(const BuildVersion& entry) {
    auto it = byName_.find(entry.name);
    if (it != byName_.end()) {
        // Replacing in place keeps the entry's position, so the table needs no change. A new name
        // added to three entries gets position 3.
        data[it->second] = entry;
    } else {
        data.push_back(entry);
        byName_[entry.name] = data.size() - 1;
    }
}

}  // namespace morvane
