/*
 * Turns JSON manifests into tables that tell which bundle holds an asset, what a bundle depends on
 * and what a folder or group contains. A plain or bundle-packed file goes through ManifestFromText
 * and FromJson into OnLoad, which checks indexes, derives paths and file names and rebuilds the
 * tables. Assets refer to folders and bundles, and bundles to each other, by position in the
 * manifest's lists, so reordering a list breaks the links. Path, folder and group queries read the
 * tables, so OnLoad has to follow a change to the lists, as in TakeOver and Merge.
 */
#include "hotupdate/morvane/Manifest.h"

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <set>
#include <unordered_set>

#include "engine/AssetBundle.h"
#include "hotupdate/morvane/Files.h"
#include "hotupdate/morvane/Json.h"
#include "hotupdate/morvane/Log.h"
#include "hotupdate/morvane/Versions.h"

namespace morvane {

// OnLoad calls this with each asset's path and files a non-empty result as its alias, so setting
// it later changes nothing in a manifest until OnLoad runs again.
std::function<std::string(const std::string&)> Manifest::customAlias;

namespace {

std::string_view FileNamePart(std::string_view path) {
    auto slash = path.find_last_of('/');
    return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

std::string_view StemOf(std::string_view fileName) {
    auto dot = fileName.find_last_of('.');
    return dot == std::string_view::npos || dot == 0 ? fileName : fileName.substr(0, dot);
}

std::string StemOfPath(const std::string& path) { return std::string(StemOf(FileNamePart(path))); }

}  // namespace

// Without an extension the whole name is kept, folders included; with one, only the stem of its
// last part. Name "ui/main.ab" and hash "12" give "ui/main.ab_12" in the first case and
// "main_12.bundle" for extension ".bundle".
std::string BundleFileName(std::string_view name, std::string_view hash, std::string_view extension) {
    std::string out;
    if (extension.empty()) {
        out.append(name);
    } else {
        out.append(StemOf(FileNamePart(name)));
    }
    out += '_';
    out.append(hash);
    out.append(extension);
    return out;
}

// Splits the file's stem at underscores to find the JSON asset inside. "Main_UI_77.bundle" has the
// parts Main, UI and 77, giving "Assets/Main_ui.json" with split manifests and "Assets/Main.json"
// without. Fewer than three parts give the short form in both cases.
std::string PackedManifestAssetName(std::string_view fileName, bool splitManifests) {
    std::string stem(StemOf(FileNamePart(fileName)));
    std::vector<std::string> parts;
    std::size_t start = 0;
    for (;;) {
        auto pos = stem.find('_', start);
        parts.push_back(stem.substr(start, pos == std::string::npos ? std::string::npos : pos - start));
        if (pos == std::string::npos) break;
        start = pos + 1;
    }
    if (splitManifests && parts.size() >= 3) {
        std::string second = parts[1];
        std::transform(second.begin(), second.end(), second.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
        return "Assets/" + parts[0] + "_" + second + ".json";
    }
    return "Assets/" + parts[0] + ".json";
}

// Calls OnLoad last, since it needs the name, the extension and the complete lists. Format errors
// leave as exceptions, also from OnLoad's index checks, and the half-built manifest is dropped
// with them.
std::shared_ptr<Manifest> Manifest::FromJson(const std::string& text, std::string name) {
    auto j = json::ParseObject(text);
    auto m = std::make_shared<Manifest>();
    m->name = std::move(name);
    json::Read(j, "groupName", m->groupName);
    json::Read(j, "bundleExtension", m->bundleExtension);
    json::Read(j, "version", m->version);
    if (auto* bv = json::Member(j, "binaryVersion")) {
        if (!bv->is_object()) throw json::JsonFormatError("member \"binaryVersion\" must be an object");
        ReadBuildVersion(*bv, m->binaryVersion);
    }
    json::Read(j, "dirs", m->dirs);
    for (auto* e : json::Objects(j, "assets")) {
        auto a = std::make_shared<ManifestAsset>();
        json::Read(*e, "id", a->id);
        json::Read(*e, "dir", a->dir);
        json::Read(*e, "name", a->name);
        json::Read(*e, "deps", a->deps);
        json::Read(*e, "bundle", a->bundle);
        m->assets.push_back(std::move(a));
    }
    for (auto* e : json::Objects(j, "bundles")) {
        auto b = std::make_shared<ManifestBundle>();
        json::Read(*e, "id", b->id);
        json::Read(*e, "name", b->name);
        json::Read(*e, "size", b->size);
        json::Read(*e, "hash", b->hash);
        json::Read(*e, "deps", b->deps);
        json::Read(*e, "isRaw", b->isRaw);
        json::Read(*e, "groupName", b->groupName);
        m->bundles.push_back(std::move(b));
    }
    for (auto* e : json::Objects(j, "groups")) {
        ManifestGroup g;
        json::Read(*e, "groupName", g.groupName);
        json::Read(*e, "resId", g.resId);
        m->groups.push_back(std::move(g));
    }
    m->OnLoad();
    return m;
}

// Leaves out what OnLoad derives again, such as paths and file names, and the manifest's name,
// which FromJson takes from its caller. The ordered type keeps members in the order set here.
std::string Manifest::ToJson() const {
    nlohmann::ordered_json j;
    j["groupName"] = groupName;
    j["bundleExtension"] = bundleExtension;
    j["version"] = version;
    j["binaryVersion"] = WriteBuildVersion(binaryVersion);
    j["dirs"] = dirs;
    auto as = nlohmann::ordered_json::array();
    for (auto& a : assets) {
        nlohmann::ordered_json e;
        e["id"] = a->id;
        e["dir"] = a->dir;
        e["name"] = a->name;
        e["deps"] = a->deps;
        e["bundle"] = a->bundle;
        as.push_back(std::move(e));
    }
    j["assets"] = std::move(as);
    auto bs = nlohmann::ordered_json::array();
    for (auto& b : bundles) {
        nlohmann::ordered_json e;
        e["id"] = b->id;
        e["name"] = b->name;
        e["size"] = b->size;
        e["hash"] = b->hash;
        e["deps"] = b->deps;
        e["isRaw"] = b->isRaw;
        e["groupName"] = b->groupName;
        bs.push_back(std::move(e));
    }
    j["bundles"] = std::move(bs);
    auto gs = nlohmann::ordered_json::array();
    for (auto& g : groups) {
        nlohmann::ordered_json e;
        e["groupName"] = g.groupName;
        e["resId"] = g.resId;
        gs.push_back(std::move(e));
    }
    j["groups"] = std::move(gs);
    return j.dump();
}

// Clears and rebuilds the derived state from the lists, so it can run repeatedly. Bundles go first
// because assets are checked against them and linked to them. A throw midway leaves the tables
// partly filled.
void Manifest::OnLoad() {
    bundleLookup_.clear();
    assetByPath_.clear();
    assetById_.clear();
    directories_.clear();
    aliases_.clear();
    groupAssets_.clear();
    groupBundles_.clear();
    bundleLookup_.reserve(bundles.size() + assets.size());
    assetByPath_.reserve(assets.size());
    assetById_.reserve(assets.size());

    const auto bundleCount = static_cast<std::int64_t>(bundles.size());
    for (auto& b : bundles) {
        b->file = BundleFileName(b->name, b->hash, bundleExtension);
        b->manifest = name;
        if (!IsSafeName(b->file)) throw FileError("unsafe bundle file name \"" + b->file + "\"");
        for (auto d : b->deps) {
            if (d < 0 || d >= bundleCount) throw json::JsonFormatError("bundle \"" + b->name + "\" depends on index " + std::to_string(d) + " out of range");
        }
        bundleLookup_[b->name] = b;
    }
    std::set<std::string> listedDirs;
    for (auto& a : assets) {
        if (a->dir < 0 || static_cast<std::size_t>(a->dir) >= dirs.size()) {
            throw json::JsonFormatError("asset \"" + a->name + "\" has folder index " + std::to_string(a->dir) + " out of range");
        }
        if (a->bundle < 0 || a->bundle >= bundleCount) {
            throw json::JsonFormatError("asset \"" + a->name + "\" has bundle index " + std::to_string(a->bundle) + " out of range");
        }
        a->path = dirs[a->dir] + "/" + a->name;
        assetByPath_[a->path] = a;
        assetById_[a->id] = a;
        // Asset paths share this table with bundle names, so GetBundle answers for either; on an
        // equal key the later entry wins.
        bundleLookup_[a->path] = bundles[a->bundle];
        // The asset's folder and each of its parents list it.
        std::string folder = dirs[a->dir];
        for (;;) {
            directories_[folder].push_back(a->path);
            auto slash = folder.find_last_of('/');
            // For folder "Assets/UI/Icons" the path is listed there, then under "Assets/UI" and
            // "Assets". A slash in first place ends the walk too, so no parent with an empty name
            // is added.
            if (slash == std::string::npos || slash == 0) break;
            folder.resize(slash);
        }
        if (customAlias) {
            auto alias = customAlias(a->path);
            if (!alias.empty()) {
                // The first asset to claim an alias keeps it; a later one is logged and gets none.
                auto [it, inserted] = aliases_.emplace(alias, a->path);
                if (!inserted) Log::Warning(a->path + " already exist " + it->second);
            }
        }
    }
    // Adds folders that hold no asset, so IsDirectory knows them; try_emplace leaves the lists
    // filled above untouched.
    for (auto& d : dirs) directories_.try_emplace(d);
    for (auto& g : groups) {
        auto& groupAssets = groupAssets_[g.groupName];
        auto& groupBundles = groupBundles_[g.groupName];
        // One walk per group: a bundle seen before had its dependencies taken with it.
        std::unordered_set<const ManifestBundle*> seen;
        for (auto& b : groupBundles) seen.insert(b.get());
        for (auto id : g.resId) {
            auto it = assetById_.find(id);
            if (it == assetById_.end()) {
                Log::Warning("Manifest " + name + ": group " + g.groupName + " names unknown asset id " + std::to_string(id));
                continue;
            }
            groupAssets.push_back(it->second);
            auto& first = bundles[it->second->bundle];
            // The asset is listed by now; only its bundle is skipped. With bundle 0 depending on 1
            // and 1 on 2, an asset in 0 brings in 0, 1 and 2, and a later asset in 1 adds no
            // bundle.
            if (!seen.insert(first.get()).second) continue;
            auto start = groupBundles.size();
            groupBundles.push_back(first);
            // The list is its own queue, walked from the bundle just added until nothing new is
            // appended. It goes by index because push_back may move the elements; the deps being
            // iterated belong to the bundle object, which stays in place.
            for (auto i = start; i < groupBundles.size(); ++i) {
                for (auto d : groupBundles[i]->deps) {
                    auto& dep = bundles[static_cast<std::size_t>(d)];
                    if (seen.insert(dep.get()).second) groupBundles.push_back(dep);
                }
            }
        }
    }
}

// Text without an alias comes back unchanged, so callers can pass an alias, a path or a bundle
// name. The result is not looked up again, so aliases do not chain.
std::string Manifest::ResolvePath(std::string_view path) const {
    auto it = aliases_.find(std::string(path));
    return it == aliases_.end() ? std::string(path) : it->second;
}

std::shared_ptr<ManifestBundle> Manifest::GetBundle(std::string_view nameOrPath) const {
    auto it = bundleLookup_.find(ResolvePath(nameOrPath));
    return it == bundleLookup_.end() ? nullptr : it->second;
}

std::shared_ptr<ManifestAsset> Manifest::GetAsset(std::string_view path) const {
    auto it = assetByPath_.find(ResolvePath(path));
    return it == assetByPath_.end() ? nullptr : it->second;
}

std::shared_ptr<ManifestAsset> Manifest::GetAssetById(std::int32_t id) const {
    auto it = assetById_.find(id);
    return it == assetById_.end() ? nullptr : it->second;
}

// Gives direct dependencies only. The indexes are read against this manifest's list, so the bundle
// must belong to it. Out of range indexes are passed over here, while OnLoad throws on them.
std::vector<std::shared_ptr<ManifestBundle>> Manifest::GetDependencies(const ManifestBundle& bundle) const {
    std::vector<std::shared_ptr<ManifestBundle>> out;
    for (auto d : bundle.deps) {
        if (d >= 0 && static_cast<std::size_t>(d) < bundles.size()) out.push_back(bundles[d]);
    }
    return out;
}

// The bundle itself comes first, then nearer dependencies before farther ones, each once: A and B
// depending on each other give A, B. A null bundle gives an empty list.
std::vector<std::shared_ptr<ManifestBundle>> Manifest::GetBundleWithDependencies(const std::shared_ptr<ManifestBundle>& bundle) const {
    std::vector<std::shared_ptr<ManifestBundle>> out;
    if (!bundle) return out;
    std::unordered_set<const ManifestBundle*> seen{bundle.get()};
    out.push_back(bundle);
    // Breadth over the dependency graph; the seen set ends cycles.
    for (std::size_t i = 0; i < out.size(); ++i) {
        for (auto& d : GetDependencies(*out[i])) {
            if (seen.insert(d.get()).second) out.push_back(d);
        }
    }
    return out;
}

bool Manifest::Contains(std::string_view path) const { return assetByPath_.count(ResolvePath(path)) > 0; }

bool Manifest::IsDirectory(std::string_view path) const { return directories_.count(std::string(path)) > 0; }

// Includes assets in subfolders, since OnLoad files each path under the parents too. The folder is
// matched as written, without aliases, and an unknown one gives an empty list.
std::vector<std::string> Manifest::GetAssetsWithDirectory(std::string_view path) const {
    auto it = directories_.find(std::string(path));
    return it == directories_.end() ? std::vector<std::string>{} : it->second;
}

std::vector<std::shared_ptr<ManifestBundle>> Manifest::GetBundlesByGroup(std::string_view group) const {
    auto it = groupBundles_.find(std::string(group));
    return it == groupBundles_.end() ? std::vector<std::shared_ptr<ManifestBundle>>{} : it->second;
}

std::vector<std::shared_ptr<ManifestAsset>> Manifest::GetAssetsByGroup(std::string_view group) const {
    auto it = groupAssets_.find(std::string(group));
    return it == groupAssets_.end() ? std::vector<std::shared_ptr<ManifestAsset>>{} : it->second;
}

// Name and file are saved because the assignment would replace them. It copies pointers, so both
// manifests then hold the same asset and bundle records, and OnLoad writes this manifest's name
// into those bundles.
void Manifest::TakeOver(const Manifest& other) {
    auto keepName = name;
    auto keepFile = file;
    *this = other;
    name = keepName;
    file = keepFile;
    OnLoad();
}

// Joins the children under new index numbers. Order matters: a bundle name or asset path already
// taken from an earlier child is not added again. The highest version is kept, and a carrier
// overrides only the binary version and extension. Children must have been through OnLoad, because
// assets are compared by the path it derives.
std::shared_ptr<Manifest> Manifest::Merge(const std::vector<std::shared_ptr<Manifest>>& children,
                                          const std::shared_ptr<Manifest>& carrier) {
    auto merged = std::make_shared<Manifest>();
    bool first = true;
    std::unordered_map<std::string, std::int32_t> dirIndex;
    std::unordered_map<std::string, std::int32_t> bundleIndex;
    std::unordered_set<std::string> assetPaths;
    std::unordered_map<std::string, std::size_t> groupIndex;
    for (auto& child : children) {
        if (!child) continue;
        if (first) {
            merged->binaryVersion = child->binaryVersion;
            merged->bundleExtension = child->bundleExtension;
            merged->groupName = child->groupName;
            merged->version = child->version;
            first = false;
        }
        merged->version = std::max(merged->version, child->version);
        std::vector<std::int32_t> dirMap;
        for (auto& d : child->dirs) {
            auto [it, inserted] = dirIndex.emplace(d, static_cast<std::int32_t>(merged->dirs.size()));
            if (inserted) merged->dirs.push_back(d);
            dirMap.push_back(it->second);
        }
        std::vector<std::int32_t> bundleMap;
        std::vector<bool> added;
        for (auto& b : child->bundles) {
            auto [it, inserted] = bundleIndex.emplace(b->name, static_cast<std::int32_t>(merged->bundles.size()));
            if (inserted) merged->bundles.push_back(std::make_shared<ManifestBundle>(*b));
            bundleMap.push_back(it->second);
            added.push_back(inserted);
        }
        // Waits for the full map, as a dependency may point to a later bundle. Bundles from
        // earlier children already hold merged indexes, and mapping them again would point them
        // elsewhere. With A, B merged and a child listing B, C where C depends on 0, the map is 1,
        // 2 and C's dependency becomes 1.
        for (std::size_t i = 0; i < child->bundles.size(); ++i) {
            if (!added[i]) continue;
            auto& deps = merged->bundles[bundleMap[i]]->deps;
            for (auto& d : deps) d = bundleMap.at(static_cast<std::size_t>(d));
        }
        for (auto& a : child->assets) {
            if (!assetPaths.insert(a->path).second) continue;
            auto copy = std::make_shared<ManifestAsset>(*a);
            copy->dir = dirMap.at(static_cast<std::size_t>(a->dir));
            // If an earlier child supplied the bundle of this name, the asset is tied to that
            // record, with its hash and dependencies.
            copy->bundle = bundleMap.at(static_cast<std::size_t>(a->bundle));
            merged->assets.push_back(std::move(copy));
        }
        for (auto& g : child->groups) {
            auto [it, inserted] = groupIndex.emplace(g.groupName, merged->groups.size());
            if (inserted) {
                merged->groups.push_back(ManifestGroup{g.groupName, {}});
            }
            auto& ids = merged->groups[it->second].resId;
            // Asset ids are not renumbered, unlike folder and bundle indexes; lists 1, 2 and 2, 3
            // join to 1, 2, 3.
            for (auto id : g.resId) {
                if (std::find(ids.begin(), ids.end(), id) == ids.end()) ids.push_back(id);
            }
        }
    }
    if (carrier) {
        // The extension must be settled before OnLoad, which builds the bundle file names from it.
        merged->binaryVersion = carrier->binaryVersion;
        merged->bundleExtension = carrier->bundleExtension;
    }
    merged->OnLoad();
    return merged;
}

namespace {

// A manifest from its JSON text (none, logged, when it does not parse); an absent file gives an
// empty manifest. Either way a manifest without a name is named after its file.
std::shared_ptr<Manifest> ManifestFromText(const std::string* text, const std::string& path) {
    std::shared_ptr<Manifest> m;
    if (text == nullptr) {
        m = std::make_shared<Manifest>();
    } else {
        try {
            m = Manifest::FromJson(*text, StemOfPath(path));
        } catch (const std::exception& e) {
            Log::Error("Failed to load manifest " + path + ": " + e.what());
            return nullptr;
        }
    }
    if (m->name.empty()) {
        // OnLoad has to run after the name is set, because it stamps that name on the bundles.
        m->name = StemOfPath(path);
        m->OnLoad();
    }
    return m;
}

}  // namespace

// An absent file gives an empty manifest, but an unreadable or malformed one gives null, so
// callers have to tell the two apart.
std::shared_ptr<Manifest> Manifest::LoadFromJsonFile(const std::string& path) {
    if (!FileExists(path)) return ManifestFromText(nullptr, path);
    auto text = ReadFile(path);
    if (!text) {
        Log::Error("Failed to read manifest " + path);
        return nullptr;
    }
    return ManifestFromText(&*text, path);
}

std::shared_ptr<Manifest> Manifest::LoadFromFile(const std::string& path, bool packedInBundle, bool splitManifests) {
    if (!packedInBundle) return LoadFromJsonFile(path);
    if (!FileExists(path)) return ManifestFromText(nullptr, path);
    std::string error;
    auto bundle = engine::AssetBundle::LoadFromFile(path, 0, &error);
    if (!bundle) {
        Log::Error("Failed to load AssetBundle from path: " + path);
        return nullptr;
    }
    auto assetName = PackedManifestAssetName(FileNamePart(path), splitManifests);
    auto text = bundle->ReadAssetBytes(assetName);
    // Unloading comes before the text is checked, so the bundle is released whether or not the
    // asset was found.
    bundle->Unload(true);
    if (!text) {
        Log::Error("Failed to load JSON file from AssetBundle: " + assetName);
        return nullptr;
    }
    return ManifestFromText(&*text, path);
}

// Reads both switches at each call, so a change applies from the next load on.
std::shared_ptr<Manifest> Manifest::LoadFromFile(const std::string& path) {
    return LoadFromFile(path, Versions::ManifestPackToBundleEnabled, Versions::SplitManifestEnabled);
}

}  // namespace morvane
