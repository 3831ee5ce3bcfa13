/*
 * Turns a pack description into the files of a hot-update release: bundles, manifests and a
 * versions file for each stream. LoadPackDescription reads the JSON into PackOptions. Pack then
 * runs Prepare on each stream, which works the group configuration into a copy of it, and
 * BuildStream, which builds every bundle and manifest in memory. Pack writes to the built-in and
 * server folders only after all streams are built, so a description rejected on the way leaves
 * both trees untouched. A bundle's position in its stream serves as its id, and the dependencies,
 * the assets and the parallel lists of file bytes rely on that.
 */
#include "pack/Packer.h"

#include <algorithm>
#include <filesystem>
#include <functional>
#include <set>
#include <unordered_map>

#include <nlohmann/json.hpp>

#include "engine/AssetBundle.h"
#include "hotupdate/VersionManager.h"
#include "hotupdate/morvane/BundleHeader.h"
#include "hotupdate/morvane/Files.h"
#include "hotupdate/morvane/GroupInfo.h"
#include "hotupdate/morvane/Manifest.h"

namespace radav::pack {

namespace fs = std::filesystem;
using morvane::BuildVersion;
using morvane::BuildVersions;
using morvane::ChildBuildVersion;
using morvane::Manifest;

// The pointer leads into this result's own bundles, so it lasts only as long as they do unchanged;
// null when the name is unknown. Pack lists the main stream's bundles first, so a name used in
// both streams finds the main one.
const PackedBundle* PackResult::Find(const std::string& name) const {
    for (auto& b : bundles) {
        if (b.name == name) return &b;
    }
    return nullptr;
}

namespace {

bool EndsWith(const std::string& s, const std::string& suffix) {
    // The size test must come first: for a shorter s the unsigned subtraction would wrap around
    // and compare would throw.
    return s.size() >= suffix.size() && s.compare(s.size() - suffix.size(), suffix.size(), suffix) == 0;
}

std::string ReadSource(const PackOptions& o, const std::string& asset) {
    // Checked before the name is joined to the source folder, so a refused name never reaches the
    // file system.
    if (!morvane::IsSafeName(asset)) throw PackError("unsafe asset path: " + asset);
    auto path = o.sourceDir + "/" + asset;
    auto bytes = morvane::ReadFile(path);
    if (!bytes) throw PackError("cannot read " + path);
    return *bytes;
}

// Turns a failed write into a PackError, the type that the other failures in packing use.
void Write(const std::string& path, const std::string& bytes) {
    try {
        morvane::WriteFileAtomic(path, bytes);
    } catch (const std::exception& e) {
        throw PackError(e.what());
    }
}

struct BuiltStream {
    std::string streamName;
    std::vector<PackedBundle> bundles;
    // Runs parallel to bundles: entry i holds the bytes of bundles[i], header included, and Pack
    // reads both by the same index.
    std::vector<std::string> fileBytes;                  // per bundle: the stored file
    std::vector<std::pair<std::string, std::string>> manifests;  // file name, bytes
    BuildVersions versions;
};

// Returns the manifest's bytes and sets fileName, which carries the MD5 of exactly those bytes, so
// changed content gets a new name.
std::string ManifestFileBytes(const PackOptions& o, const Manifest& m, const std::string& stem, std::string& fileName) {
    auto json = m.ToJson();
    if (!o.packManifest) {
        fileName = stem + "_" + morvane::Md5Hex(json) + ".json";
        return json;
    }
    engine::AssetBundleWriter writer;
    // The asset's name is part of the bundle's bytes, and the final file name needs the hash of
    // those bytes. A placeholder of the same shape, such as "Main_x.bundle", therefore stands in
    // when the asset name is derived.
    auto provisional = stem + "_x.bundle";
    writer.Add(morvane::PackedManifestAssetName(provisional, o.split), engine::AssetType::Text, json);
    auto bytes = writer.Build();
    fileName = stem + "_" + morvane::Md5Hex(bytes) + ".bundle";
    return bytes;
}

// A stream with its group configuration applied: the configuration's bundle added (or the
// configuration's assets added to the bundle named for it), the generated data objects by asset
// path, and the group names the configuration lists.
struct PreparedStream {
    PackStream stream;
    // Each key is also listed among the assets of a bundle in stream; BuildStream looks here
    // before it reads a source file.
    std::map<std::string, std::string> generated;
    // Stays empty for a stream without a group configuration, so Pack's check for shared names
    // passes such a stream over.
    std::vector<std::string> groupNames;
};

bool IsAssetOrFolder(const PackStream& s, const std::string& path) {
    if (path.empty()) return false;
    for (auto& b : s.bundles) {
        for (auto& a : b.assets) {
            if (a == path) return true;
            // The character after the prefix must be a slash: "ui/shop" matches "ui/shop/a.tex"
            // but not "ui/shopping/a.tex". A path given with a trailing slash therefore matches no
            // folder.
            if (a.size() > path.size() && a.compare(0, path.size(), path) == 0 && a[path.size()] == '/') return true;
        }
    }
    return false;
}

// Puts "$type" ahead of the fields; ordered_json keeps the insertion order, so the same input
// gives the same text and thus the same bundle hash.
std::string DataObjectJson(const char* type, nlohmann::ordered_json fields) {
    nlohmann::ordered_json doc;
    doc["$type"] = type;
    for (auto& [key, value] : fields.items()) doc[key] = value;
    return doc.dump(1);
}

// Works on a copy, so the caller's stream stays as it was. Without a group configuration the copy
// is returned unchanged, with nothing generated. The order matters: the carrier bundle is settled
// first, since the group list and the asset checks must see it.
PreparedStream Prepare(const PackStream& s, bool slots) {
    PreparedStream out;
    out.stream = s;
    if (!s.groupConfig) return out;
    const auto& c = *s.groupConfig;
    const std::string what = std::string(slots ? "slots" : "main") + " stream group configuration: ";
    const std::string configPath = slots ? VersionManager::SlotsGroupConfigPath : VersionManager::GroupConfigPath;
    std::vector<std::string> generatedPaths = {configPath};
    if (c.backDownload) {
        if (slots) throw PackError(what + "the background-download list belongs to the main stream");
        generatedPaths.push_back(VersionManager::BackDownloadConfigPath);
    }
    // BuildStream prefers generated content to a source file of the same path, so a listed source
    // file would silently be ignored; it is refused here instead.
    for (auto& b : s.bundles) {
        for (auto& a : b.assets) {
            if (std::find(generatedPaths.begin(), generatedPaths.end(), a) != generatedPaths.end()) {
                throw PackError(what + "bundle " + b.name + " lists " + a + " as a source file, but the packer writes it");
            }
        }
    }

    // The bundle that carries the configuration.
    const std::string bundleName = c.bundle.empty() ? (slots ? "config/slotsgroupinfo.ab" : "config/groupinfo.ab") : c.bundle;
    auto& bundles = out.stream.bundles;
    auto carrier = std::find_if(bundles.begin(), bundles.end(), [&](const PackBundle& b) { return b.name == bundleName; });
    if (carrier != bundles.end()) {
        // A raw bundle is one file stored as it is, so there is no room in it for further assets.
        if (carrier->raw) throw PackError(what + "bundle " + bundleName + " is raw and cannot carry the configuration");
        // An empty group in the configuration accepts whatever group the existing bundle has; only
        // a different, explicit one is an error.
        if (!c.group.empty() && c.group != carrier->group) {
            throw PackError(what + "bundle " + bundleName + " belongs to the group " + carrier->group + ", not " + c.group);
        }
        for (auto& p : generatedPaths) carrier->assets.push_back(p);
    } else {
        PackBundle b;
        b.name = bundleName;
        b.group = c.group.empty() ? (slots ? "SlotsGroupConfig" : "GroupConfig") : c.group;
        b.assets = generatedPaths;
        // May move the vector's elements and so invalidates carrier, which is not used after this
        // point.
        bundles.push_back(std::move(b));
    }

    // The groups: those named, in order, then every other group of the bundles.
    std::vector<std::string> bundleGroups;
    // Runs after the carrier is in place, so its group counts too and can be named in the
    // configuration. Groups are kept in the order of their first bundle.
    for (auto& b : bundles) {
        if (std::find(bundleGroups.begin(), bundleGroups.end(), b.group) == bundleGroups.end()) bundleGroups.push_back(b.group);
    }
    morvane::Scripts::GroupInfo info;
    for (auto& g : c.groups) {
        if (g.name.empty()) throw PackError(what + "a group without a name");
        if (std::find(out.groupNames.begin(), out.groupNames.end(), g.name) != out.groupNames.end()) {
            throw PackError(what + "the group " + g.name + " is listed twice");
        }
        if (std::find(bundleGroups.begin(), bundleGroups.end(), g.name) == bundleGroups.end()) {
            throw PackError(what + "no bundle belongs to the group " + g.name);
        }
        out.groupNames.push_back(g.name);
        info.allGroup.push_back(std::make_shared<morvane::Scripts::GroupAssetConfig>(morvane::Scripts::GroupAssetConfig{g.name, g.autoDownload}));
        if (g.preload) info.preloadGroup.push_back(g.name);
    }
    // Groups the configuration leaves out are still listed, without automatic download or preload.
    // With bundle groups A, B and GroupConfig and only B named, the order becomes B, A,
    // GroupConfig.
    for (auto& name : bundleGroups) {
        if (std::find(out.groupNames.begin(), out.groupNames.end(), name) != out.groupNames.end()) continue;
        out.groupNames.push_back(name);
        info.allGroup.push_back(std::make_shared<morvane::Scripts::GroupAssetConfig>(morvane::Scripts::GroupAssetConfig{name, false}));
    }
    // Checked against the prepared stream, so a generated configuration file counts as an asset as
    // well.
    for (auto& path : c.preloadAssets) {
        if (!IsAssetOrFolder(out.stream, path)) throw PackError(what + "the preload asset " + path + " is in no bundle of the stream");
    }
    info.preloadAsset = c.preloadAssets;
    info.isCompletePkg = c.completePackage;
    out.generated[configPath] = DataObjectJson("GroupInfo", info.ToJson());
    // A list that is present but empty still writes the file, with no paths in it; only an absent
    // list leaves it out.
    if (c.backDownload) {
        for (auto& path : *c.backDownload) {
            if (!IsAssetOrFolder(out.stream, path)) throw PackError(what + "the background-download asset " + path + " is in no bundle of the stream");
        }
        morvane::Scripts::BackDownloadInfo back;
        back.assetPaths = *c.backDownload;
        out.generated[VersionManager::BackDownloadConfigPath] = DataObjectJson("BackDownloadInfo", back.ToJson());
    }
    return out;
}

// Builds one stream wholly in memory. A first pass fills the name index, a second packs each
// bundle and records it in one full manifest, and the last part serializes that manifest whole or,
// with split, cuts it into one child per group.
BuiltStream BuildStream(const PackOptions& o, const PreparedStream& prepared, const std::string& streamName) {
    const PackStream& s = prepared.stream;
    // The underscore separates the parts of the manifest file names made below, as in
    // "Main_<group>_<hash>", so the first part may not contain one.
    if (s.manifest.empty() || s.manifest.find('_') != std::string::npos) throw PackError("manifest name must be non-empty without '_': " + s.manifest);
    BuiltStream out;
    out.streamName = streamName;
    // Filled before any bundle is packed, so a bundle may depend on one that comes later in the
    // list.
    std::unordered_map<std::string, std::size_t> index;
    for (std::size_t i = 0; i < s.bundles.size(); ++i) {
        if (!index.emplace(s.bundles[i].name, i).second) throw PackError("duplicate bundle " + s.bundles[i].name);
    }
    auto manifest = std::make_shared<Manifest>();
    manifest->groupName = s.manifest;
    manifest->bundleExtension = o.bundleExtension;
    manifest->version = o.version;
    std::map<std::string, std::int32_t> dirIndex;
    std::map<std::string, std::vector<std::int32_t>> groupAssets;
    std::vector<std::string> groupOrder;
    // Asset ids start at 1 and run on across all bundles of the stream; child manifests keep the
    // same ids.
    std::int32_t nextId = 1;
    for (std::size_t i = 0; i < s.bundles.size(); ++i) {
        auto& pb = s.bundles[i];
        std::string data;
        if (pb.raw) {
            if (pb.assets.size() != 1) throw PackError("raw bundle " + pb.name + " needs exactly one file");
            data = ReadSource(o, pb.assets[0]);
        } else {
            engine::AssetBundleWriter writer;
            for (auto& a : pb.assets) {
                auto generated = prepared.generated.find(a);
                if (generated != prepared.generated.end()) writer.Add(a, engine::AssetType::DataObject, generated->second);
                else writer.Add(a, static_cast<engine::AssetType>(AssetTypeOf(a)), ReadSource(o, a));
            }
            data = writer.Build();
        }
        PackedBundle packed;
        packed.stream = streamName;
        packed.name = pb.name;
        // Size and hash describe the data without the header, while fileLength below counts the
        // stored file. With 1000 bytes of data and a header of, say, 40 bytes, size is 1000,
        // offset 40 and fileLength 1040.
        packed.size = static_cast<std::int64_t>(data.size());
        packed.hash = morvane::Md5Hex(data);
        packed.file = morvane::BundleFileName(pb.name, packed.hash, o.bundleExtension);
        packed.raw = pb.raw;
        packed.builtIn = pb.builtIn && streamName == "main";
        if (!morvane::IsSafeName(packed.file)) throw PackError("unsafe bundle file name " + packed.file);
        std::string file = data;
        if (o.encryption && !pb.raw) {
            auto header = morvane::EncodeBundleHeader(packed.hash, packed.size);
            packed.offset = header.size();
            file = header + data;
        }
        packed.fileLength = static_cast<std::int64_t>(file.size());
        out.bundles.push_back(packed);
        out.fileBytes.push_back(std::move(file));

        auto mb = std::make_shared<morvane::ManifestBundle>();
        // The id equals the index in manifest->bundles, and the split code below uses it as such.
        mb->id = static_cast<std::int32_t>(i);
        mb->name = pb.name;
        mb->size = packed.size;
        mb->hash = packed.hash;
        mb->isRaw = pb.raw;
        mb->groupName = pb.group;
        for (auto& d : pb.deps) {
            auto it = index.find(d);
            if (it == index.end()) throw PackError("bundle " + pb.name + " depends on unknown bundle " + d);
            mb->deps.push_back(static_cast<std::int32_t>(it->second));
        }
        manifest->bundles.push_back(mb);
        // groupAssets sorts by name, so groupOrder keeps the order of first appearance. The test
        // must precede the lookup on the next line, which creates the entry.
        if (!groupAssets.count(pb.group)) groupOrder.push_back(pb.group);
        auto& ids = groupAssets[pb.group];
        for (auto& a : pb.assets) {
            // "ui/shop/a.tex" splits into the folder "ui/shop" and the name "a.tex"; without a
            // slash the folder is empty.
            auto slash = a.find_last_of('/');
            std::string dir = slash == std::string::npos ? std::string() : a.substr(0, slash);
            std::string name = slash == std::string::npos ? a : a.substr(slash + 1);
            // The candidate index is the next free slot in dirs, and it takes effect only for a
            // new folder; a known one keeps its index, so each folder is stored once.
            auto [it, inserted] = dirIndex.emplace(dir, static_cast<std::int32_t>(manifest->dirs.size()));
            if (inserted) manifest->dirs.push_back(dir);
            auto asset = std::make_shared<morvane::ManifestAsset>();
            asset->id = nextId++;
            asset->dir = it->second;
            asset->name = name;
            asset->bundle = static_cast<std::int32_t>(i);
            manifest->assets.push_back(asset);
            ids.push_back(asset->id);
        }
    }
    for (auto& g : groupOrder) manifest->groups.push_back(morvane::ManifestGroup{g, groupAssets[g]});
    // Loading the manifest here makes one that OnLoad rejects fail the pack before any file is
    // written.
    try {
        manifest->OnLoad();
    } catch (const std::exception& e) {
        throw PackError(std::string("manifest ") + s.manifest + ": " + e.what());
    }

    auto& v = out.versions;
    v.timestamp = streamName == "main" ? o.timestamp : o.slotsTimestamp;
    v.encryptionEnabled = o.encryption;
    v.manifestPackToBundleEnabled = o.packManifest;
    v.splitManifestEnabled = o.split;
    v.binaryEnabled = o.binary;
    v.offlineMode = o.offline;
    v.logEnabled = o.logEnabled;
    v.bundleAutoUpdate = o.bundleAutoUpdate;
    if (!o.split) {
        std::string fileName;
        auto bytes = ManifestFileBytes(o, *manifest, s.manifest, fileName);
        // Size and hash are taken before the bytes are moved into out.manifests on the next line.
        v.data.push_back(BuildVersion{s.manifest, fileName, static_cast<std::int64_t>(bytes.size()), morvane::Md5Hex(bytes)});
        out.manifests.emplace_back(fileName, std::move(bytes));
    } else {
        // One child manifest per group: its bundles, what they depend on, and their assets.
        for (auto& g : groupOrder) {
            auto child = std::make_shared<Manifest>();
            child->groupName = g;
            child->bundleExtension = o.bundleExtension;
            child->version = o.version;
            std::vector<std::int32_t> picked;
            std::set<std::int32_t> seen;
            // Follows dependencies depth first. The seen set stops cycles and keeps a shared
            // dependency from being picked twice. Dependencies may lie in other groups, so one
            // bundle can appear in several child manifests.
            std::function<void(std::int32_t)> pick = [&](std::int32_t b) {
                if (!seen.insert(b).second) return;
                picked.push_back(b);
                for (auto d : manifest->bundles[b]->deps) pick(d);
            };
            for (std::size_t i = 0; i < manifest->bundles.size(); ++i) {
                if (manifest->bundles[i]->groupName == g) pick(static_cast<std::int32_t>(i));
            }
            std::map<std::int32_t, std::int32_t> remap;
            // The right side is evaluated first, so size() does not yet count the new entry:
            // picked bundles 4, 0, 2 become 0, 1, 2 in the child.
            for (auto b : picked) remap[b] = static_cast<std::int32_t>(remap.size());
            std::map<std::int32_t, std::int32_t> dirRemap;
            for (auto b : picked) {
                // A real copy, because the full manifest is still read for the remaining groups
                // and must keep its own indexes. Each dependency is in remap, since pick followed
                // them all.
                auto copy = std::make_shared<morvane::ManifestBundle>(*manifest->bundles[b]);
                for (auto& d : copy->deps) d = remap[d];
                child->bundles.push_back(copy);
            }
            std::vector<std::int32_t> ids;
            for (auto& a : manifest->assets) {
                if (!remap.count(a->bundle)) continue;
                // Only folders used by the child's assets are carried over, numbered from 0 in
                // order of first use.
                if (!dirRemap.count(a->dir)) {
                    dirRemap[a->dir] = static_cast<std::int32_t>(child->dirs.size());
                    child->dirs.push_back(manifest->dirs[a->dir]);
                }
                auto copy = std::make_shared<morvane::ManifestAsset>(*a);
                copy->dir = dirRemap[a->dir];
                copy->bundle = remap[a->bundle];
                child->assets.push_back(copy);
                // Assets of dependencies from other groups are in the child, but its group lists
                // only the assets of its own.
                if (manifest->bundles[a->bundle]->groupName == g) ids.push_back(a->id);
            }
            child->groups.push_back(morvane::ManifestGroup{g, ids});
            std::string fileName;
            auto bytes = ManifestFileBytes(o, *child, s.manifest + "_" + g, fileName);
            ChildBuildVersion c;
            // The entry's name lacks the hash that the file name ends with; build names the
            // manifest the child was cut from.
            c.name = s.manifest + "_" + g;
            c.file = fileName;
            c.size = static_cast<std::int64_t>(bytes.size());
            c.hash = morvane::Md5Hex(bytes);
            c.build = s.manifest;
            c.groupName = g;
            v.childData.push_back(c);
            out.manifests.emplace_back(fileName, std::move(bytes));
        }
    }
    return out;
}

}  // namespace

// The comparison is case-sensitive, and whatever matches no suffix is Text: "hero.prefab.json" is
// a Template, while a plain "hero.json" is Text.
std::uint8_t AssetTypeOf(const std::string& file) {
    if (EndsWith(file, ".prefab.json") || EndsWith(file, ".prefab")) return static_cast<std::uint8_t>(engine::AssetType::Template);
    if (EndsWith(file, ".video")) return static_cast<std::uint8_t>(engine::AssetType::VideoClip);
    if (EndsWith(file, ".asset.json")) return static_cast<std::uint8_t>(engine::AssetType::DataObject);
    if (EndsWith(file, ".anim.json")) return static_cast<std::uint8_t>(engine::AssetType::AnimationClip);
    if (EndsWith(file, ".tex")) return static_cast<std::uint8_t>(engine::AssetType::Texture);
    if (EndsWith(file, ".wav")) return static_cast<std::uint8_t>(engine::AssetType::Audio);
    if (EndsWith(file, ".bytes")) return static_cast<std::uint8_t>(engine::AssetType::Bytes);
    return static_cast<std::uint8_t>(engine::AssetType::Text);
}

// Runs the full preparation, so it throws the same errors as Pack would; the map is empty without
// a group configuration.
std::map<std::string, std::string> GroupConfigAssets(const PackStream& stream, bool slots) { return Prepare(stream, slots).generated; }

PackResult Pack(const PackOptions& o) {
    PackResult result;
    auto preparedMain = Prepare(o.main, false);
    std::optional<PreparedStream> preparedSlots;
    if (o.slots) {
        preparedSlots = Prepare(*o.slots, true);
        // The built-in tree is filled from the main stream alone, so the flag, which descriptions
        // set by default, is cleared for slots.
        for (auto& b : preparedSlots->stream.bundles) b.builtIn = false;
        // The version manager keeps both configurations' groups in one map by name.
        for (auto& name : preparedSlots->groupNames) {
            if (std::find(preparedMain.groupNames.begin(), preparedMain.groupNames.end(), name) != preparedMain.groupNames.end()) {
                throw PackError("the group " + name + " is in both the main and the slots group configuration");
            }
        }
    }
    auto main = BuildStream(o, preparedMain, "main");
    std::optional<BuiltStream> slots;
    if (preparedSlots) slots = BuildStream(o, *preparedSlots, "slots");
    // Built-in tree: the main stream's built-in bundles, or "data.bin" for the non-raw ones.
    if (!o.builtInDir.empty()) {
        const auto folder = o.builtInDir + "/Bundles";
        std::string dataBin;
        for (std::size_t i = 0; i < main.bundles.size(); ++i) {
            // A reference, because the offset changed below must reach the result, which copies
            // main.bundles at the end.
            auto& b = main.bundles[i];
            if (!b.builtIn) continue;
            if (o.encryption && o.binary && !b.raw) {
                // The bundle's offset moves from its own file to data.bin. If two bundles each
                // have a 40-byte header and the first file is 1040 bytes long, the offsets become
                // 40 and 1080. Start must be read before the bytes are appended.
                auto start = dataBin.size();
                dataBin += main.fileBytes[i];
                b.offset = start + b.offset;
            } else {
                Write(folder + "/" + b.file, main.fileBytes[i]);
            }
            // Recorded once the offset is final, and before the versions file is written below.
            main.versions.streamingAssets.push_back(morvane::AssetLocation{b.file, b.offset});
        }
        if (o.encryption && o.binary) Write(folder + "/data.bin", dataBin);
        for (auto& [file, bytes] : main.manifests) Write(folder + "/" + file, bytes);
        Write(folder + "/versions.json", main.versions.ToJson());
    }
    if (!o.serverDir.empty()) {
        // The server tree receives every bundle of the stream, built-in ones too, each as a file
        // of its own. The versions file goes last, so the bundles and manifests are in place
        // before it.
        auto write = [&](const BuiltStream& s, const std::string& versionsFile) {
            const auto folder = o.serverDir + "/" + s.streamName + "/" + o.platform;
            for (std::size_t i = 0; i < s.bundles.size(); ++i) Write(folder + "/" + s.bundles[i].file, s.fileBytes[i]);
            for (auto& [file, bytes] : s.manifests) Write(folder + "/" + file, bytes);
            Write(folder + "/" + versionsFile, s.versions.ToJson());
        };
        write(main, "versions.json");
        if (slots) write(*slots, "slotsversions.json");
    }
    // Runs after the files are written, so whatever it changes in the object shows only in the
    // result.
    main.versions.OnLoad();
    result.mainVersions = main.versions;
    for (auto& b : main.bundles) result.bundles.push_back(b);
    // Main manifests can be looked up by their file name as well as by the manifest name added
    // below.
    for (auto& [file, bytes] : main.manifests) result.manifestFiles[file] = file;
    // BuildStream fills data for a whole manifest and childData for a split one.
    for (auto& c : main.versions.data) result.manifestFiles[c.name] = c.file;
    for (auto& c : main.versions.childData) result.manifestFiles[c.name] = c.file;
    if (slots) {
        slots->versions.OnLoad();
        result.slotsVersions = slots->versions;
        for (auto& b : slots->bundles) result.bundles.push_back(b);
        for (auto& c : slots->versions.data) result.manifestFiles[c.name] = c.file;
        for (auto& c : slots->versions.childData) result.manifestFiles[c.name] = c.file;
    }
    return result;
}

// Keys that are missing keep the defaults; one with the wrong type throws inside the JSON library
// and comes out as a PackError naming the description. The output folders are not read here, so
// the caller has to set them.
PackOptions LoadPackDescription(const std::string& path) {
    auto text = morvane::ReadFile(path);
    if (!text) throw PackError("cannot read " + path);
    PackOptions o;
    try {
        auto j = nlohmann::json::parse(*text);
        o.sourceDir = j.value("source", fs::path(path).parent_path().string());
        o.platform = j.value("platform", o.platform);
        o.timestamp = j.value("timestamp", o.timestamp);
        o.slotsTimestamp = j.value("slotsTimestamp", o.slotsTimestamp);
        o.version = j.value("version", o.version);
        o.bundleExtension = j.value("bundleExtension", o.bundleExtension);
        o.encryption = j.value("encryption", false);
        o.binary = j.value("binary", false);
        o.packManifest = j.value("packManifest", false);
        o.split = j.value("split", false);
        o.offline = j.value("offline", false);
        o.bundleAutoUpdate = j.value("bundleAutoUpdate", false);
        o.logEnabled = j.value("logEnabled", false);
        auto stream = [&path](const nlohmann::json& s, const std::string& defaultName) {
            PackStream out;
            out.manifest = s.value("manifest", defaultName);
            // The bundle list and each bundle's name are required; a missing one throws. The other
            // keys are optional, and BuildStream later checks what a raw bundle needs.
            for (auto& b : s.at("bundles")) {
                PackBundle pb;
                pb.name = b.at("name").get<std::string>();
                pb.group = b.value("group", pb.group);
                pb.assets = b.value("assets", std::vector<std::string>{});
                pb.deps = b.value("deps", std::vector<std::string>{});
                pb.raw = b.value("raw", false);
                pb.builtIn = b.value("builtIn", true);
                out.bundles.push_back(std::move(pb));
            }
            // The key's presence alone turns the configuration on: even an empty object makes
            // Prepare add the default bundle and list every group. A null is refused, as it is no
            // object.
            if (s.contains("groupConfig")) {
                const auto& g = s.at("groupConfig");
                if (!g.is_object()) throw PackError(path + ": groupConfig must be an object");
                PackGroupConfig c;
                for (auto& e : g.value("groups", nlohmann::json::array())) {
                    PackGroup group;
                    group.name = e.at("name").get<std::string>();
                    group.autoDownload = e.value("autoDownload", false);
                    group.preload = e.value("preload", false);
                    c.groups.push_back(std::move(group));
                }
                c.preloadAssets = g.value("preloadAssets", std::vector<std::string>{});
                c.completePackage = g.value("completePackage", false);
                // Set only when the key is there, which keeps an empty list apart from none at
                // all.
                if (g.contains("backDownload")) c.backDownload = g.at("backDownload").get<std::vector<std::string>>();
                c.bundle = g.value("bundle", std::string());
                c.group = g.value("group", std::string());
                out.groupConfig = std::move(c);
            }
            return out;
        };
        // The main stream is required, the slots stream optional; the second argument is the
        // manifest name used when the description gives none.
        o.main = stream(j.at("main"), "Main");
        if (j.contains("slots")) o.slots = stream(j["slots"], "SlotsBuild");
    } catch (const nlohmann::json::exception& e) {
        throw PackError(path + ": " + e.what());
    }
    return o;
}

}  // namespace radav::pack
