/*
 * Keeps the module's version state in statics: the loaded manifests in load order, an index of
 * them by name, the built-in bundles and the flags. LoadVersion fills the first two, while
 * ApplyFlags copies flags and the built-in list from a versions record. Lookups by asset path walk
 * the manifests and stop at the first match, so load order decides between manifests that share a
 * path. The asynchronous entry points gather their input from this state, start an operation
 * object and return it. IsDownloaded and IsPresent compare the disk with what a manifest or an
 * entry names. No lock guards the state.
 */
#include "hotupdate/morvane/Versions.h"

#include <algorithm>
#include <unordered_set>

#include "engine/Engine.h"
#include "hotupdate/morvane/BundleHeader.h"
#include "hotupdate/morvane/Downloader.h"
#include "hotupdate/morvane/Files.h"
#include "hotupdate/morvane/Log.h"
#include "hotupdate/morvane/Operations.h"
#include "hotupdate/morvane/PathManager.h"
#include "hotupdate/morvane/Updater.h"
#include "hotupdate/morvane/VerifiedFiles.h"

namespace morvane {

std::vector<std::shared_ptr<Manifest>> Versions::Manifests;
std::unordered_map<std::string, AssetLocation> Versions::StreamingAssets;
::morvane::VerifyMode Versions::VerifyMode = ::morvane::VerifyMode::Size;
bool Versions::OfflineMode = false;
bool Versions::EncryptionEnabled = false;
bool Versions::ManifestPackToBundleEnabled = false;
bool Versions::SplitManifestEnabled = false;
bool Versions::BundleAutoUpdate = false;
bool Versions::UseBinary = false;
std::int64_t Versions::Timestamp = 0;
std::int64_t Versions::SlotsTimestamp = 0;
bool Versions::SimulationMode = false;
bool Versions::Initialized = false;

namespace {
// Index beside Manifests, built on first use so that it does not depend on the order of static
// initialisation. Both must change together: LoadVersion adds to both and Reset clears both.
std::unordered_map<std::string, std::shared_ptr<Manifest>>& NameToManifest() {
    static std::unordered_map<std::string, std::shared_ptr<Manifest>> map;
    return map;
}
}  // namespace

void Versions::Reset() {
    Manifests.clear();
    NameToManifest().clear();
    StreamingAssets.clear();
    // Before `::` the compiler looks up only types and namespaces, so the right side is the enum
    // although the static member on the left has the same name.
    VerifyMode = VerifyMode::Size;
    OfflineMode = EncryptionEnabled = ManifestPackToBundleEnabled = SplitManifestEnabled = false;
    BundleAutoUpdate = UseBinary = SimulationMode = Initialized = false;
    Timestamp = SlotsTimestamp = 0;
    // Drops only the records held in memory; verified.json stays on disk and is read again at the
    // next use.
    VerifiedFiles::Reset();
}

std::shared_ptr<InitializeVersions> Versions::InitializeAsync() {
    // The module's per-frame drivers live on scene objects of their own.
    if (engine::Engine::IsStarted()) {
        Updater::Ensure();
        Downloader::Ensure();
    }
    auto op = std::make_shared<InitializeVersions>();
    op->Start();
    return op;
}

std::shared_ptr<CheckUpdate> Versions::CheckMainUpdateAsync(const std::string& url, const std::string& hash) {
    // The first argument separates the two kinds of check: false here for the main versions, true
    // below for the slots.
    auto op = std::make_shared<CheckUpdate>(false, url, hash);
    op->Start();
    return op;
}

std::shared_ptr<CheckUpdate> Versions::CheckSlotsUpdateAsync(const std::string& url) {
    auto op = std::make_shared<CheckUpdate>(true, url, std::string());
    op->Start();
    return op;
}

namespace {
// Skips null and repeated bundles while keeping the order of first sight. Identity is the object,
// not the file name, so two manifests that each hold a bundle of the same file both contribute
// theirs.
void AddOnce(std::vector<std::shared_ptr<ManifestBundle>>& list, std::unordered_set<const ManifestBundle*>& seen,
             const std::shared_ptr<ManifestBundle>& b) {
    if (b && seen.insert(b.get()).second) list.push_back(b);
}
}  // namespace

// An empty list asks for every bundle of every manifest. Otherwise each path is tried in all
// manifests, not just the first that holds it, and a path none of them knows adds nothing. The
// bundle list is filled before Start, so the operation begins with its full input.
std::shared_ptr<GetDownloadSize> Versions::GetDownloadSizeAsync(const std::vector<std::string>& assetPaths) {
    auto op = std::make_shared<GetDownloadSize>();
    std::unordered_set<const ManifestBundle*> seen;
    if (assetPaths.empty()) {
        for (auto& m : Manifests) {
            for (auto& b : m->bundles) AddOnce(op->bundles, seen, b);
        }
    } else {
        for (auto& given : assetPaths) {
            for (auto& m : Manifests) {
                auto path = m->ResolvePath(given);
                std::vector<std::string> paths;
                // A directory stands for all the assets the manifest lists under it; a plain asset
                // path stands for itself.
                if (m->IsDirectory(path)) paths = m->GetAssetsWithDirectory(path);
                else if (m->Contains(path)) paths.push_back(path);
                for (auto& p : paths) {
                    for (auto& b : m->GetBundleWithDependencies(m->GetBundle(p))) AddOnce(op->bundles, seen, b);
                }
            }
        }
    }
    op->Start();
    return op;
}

// Unlike the lookup by path, this takes what GetBundlesByGroup returns and does not ask for the
// dependencies of those bundles.
std::shared_ptr<GetDownloadSize> Versions::GetDwonloadSizeWithGroup(const std::vector<std::string>& groupNames) {
    auto op = std::make_shared<GetDownloadSize>();
    std::unordered_set<const ManifestBundle*> seen;
    for (auto& group : groupNames) {
        for (auto& m : Manifests) {
            for (auto& b : m->GetBundlesByGroup(group)) AddOnce(op->bundles, seen, b);
        }
    }
    op->Start();
    return op;
}

std::shared_ptr<DownloadFiles> Versions::DownloadAsync(const std::vector<DownloadInfo>& files) {
    auto op = std::make_shared<DownloadFiles>(files);
    op->Start();
    return op;
}

std::shared_ptr<ClearFiles> Versions::ClearFilesAsyncByGroupNames(const std::vector<std::string>& groupNames) {
    auto op = std::make_shared<ClearFiles>();
    std::unordered_set<std::string> groups(groupNames.begin(), groupNames.end());
    // Files of the named groups' bundles, minus those a bundle outside the groups needs.
    std::vector<std::string> candidates;
    // The set only filters repeats; the vector keeps the files in the order they were found.
    std::unordered_set<std::string> candidateSet;
    std::unordered_set<std::string> keep;
    for (auto& m : Manifests) {
        // Group membership is judged per manifest and by object, while candidates and kept files
        // are compared by file name across all manifests. A file that an outside bundle of another
        // manifest needs is therefore kept too.
        std::unordered_set<const ManifestBundle*> inGroups;
        for (auto& g : groupNames) {
            for (auto& b : m->GetBundlesByGroup(g)) {
                inGroups.insert(b.get());
                if (candidateSet.insert(b->file).second) candidates.push_back(b->file);
            }
        }
        for (auto& b : m->bundles) {
            if (inGroups.count(b.get())) continue;
            // Example: group G holds bundles A and S, and B outside G depends on S. A and S become
            // candidates, B puts S into the kept set, and only A's file is handed to the
            // operation.
            for (auto& d : m->GetBundleWithDependencies(b)) keep.insert(d->file);
        }
    }
    for (auto& file : candidates) {
        if (!keep.count(file)) op->files.push_back(file);
    }
    op->Start();
    return op;
}

bool Versions::IsBuiltIn(const std::string& bundleFile) { return StreamingAssets.count(bundleFile) > 0; }

namespace {

// A bundle file in the download folder that is not what its manifest names (its length or its
// hash is wrong) is damaged: it is removed, so that it counts as not downloaded (nothing of it
// is taken as already held) and the next download fetches it whole.
bool DropDamaged(const std::string& path, const std::string& why) {
    Log::Error("Bundle damaged: " + path + " (" + why + "); it is downloaded again");
    VerifiedFiles::Forget(path);
    DeleteFile(path);
    // The constant false lets IsDownloaded use this call as the last term of its result.
    return false;
}

}  // namespace

// In Size mode this only looks at the disk. In Hash mode it also has a side effect: a file found
// damaged is deleted and its record dropped before false is returned.
bool Versions::IsDownloaded(const ManifestBundle& bundle, bool checkStreamingAssets) {
    // In both modes every bundle counts as present and the disk is not touched.
    if (OfflineMode || SimulationMode) return true;
    if (checkStreamingAssets && IsBuiltIn(bundle.file)) return true;
    std::string path;
    try {
        path = Downloader::GetDownloadDataPath(bundle.file);
    } catch (const std::exception&) {
        // A file name for which no download path can be formed counts as not downloaded; the
        // exception does not reach the caller.
        return false;
    }
    auto length = FileLength(path);
    const bool headered = EncryptionEnabled && !bundle.isRaw;
    // The manifest's size covers the content alone, so an encrypted, non-raw bundle is expected to
    // be longer by its header. The header's length depends on the length of the hash it stores;
    // with no hash in the manifest, 32 is assumed, the length of an MD5 in hex.
    const std::int64_t expected = headered ? bundle.size + static_cast<std::int64_t>(BundleHeaderLength(bundle.hash.empty() ? 32 : bundle.hash.size()))
                                           : bundle.size;
    // This must come before the length comparison in Hash mode, or a file that was never
    // downloaded would be reported and deleted as damaged.
    if (length < 0) return false;
    if (VerifyMode == VerifyMode::Size) return length == expected;
    // By hash: a file is only ever put in place whole and verified, so one of another length
    // or content was damaged on disk. Its record spares reading it while it is unchanged.
    if (length != expected) {
        return DropDamaged(path, std::to_string(length) + " bytes, its manifest names " + std::to_string(expected));
    }
    if (!headered) return VerifiedFiles::Check(path, bundle.hash) || DropDamaged(path, "its content does not match its hash " + bundle.hash);
    // Under encryption: the header must record the bundle's size and hash, and the data after
    // it must match that hash.
    auto header = ReadBundleHeader(path);
    if (!header || header->size != bundle.size || header->hash != bundle.hash) return DropDamaged(path, "its header does not name its content");
    // The content must be shorter than the file, which leaves room for the header. Through the
    // unsigned casts a negative size becomes a huge one and is refused here as well.
    if (static_cast<std::uint64_t>(header->size) >= static_cast<std::uint64_t>(length)) return DropDamaged(path, "its header is too long");
    // The hash covers the content only, so reading starts behind the header.
    return VerifiedFiles::Check(path, header->hash, header->length) ||
           DropDamaged(path, "its content does not match its hash " + header->hash);
}

// An asset counts as downloaded only when each bundle in its dependency list is. The loop stops at
// the first that is not, so in Hash mode later bundles are not checked in that call.
bool Versions::IsDownloaded(const std::string& assetPath, bool checkStreamingAssets) {
    if (OfflineMode || SimulationMode) return true;
    auto manifest = GetManifestOf(assetPath);
    if (!manifest) return false;
    for (auto& b : manifest->GetBundleWithDependencies(manifest->GetBundle(assetPath))) {
        if (!IsDownloaded(*b, checkStreamingAssets)) return false;
    }
    return true;
}

std::shared_ptr<Manifest> Versions::GetManifestOf(const std::string& assetPath) {
    for (auto& m : Manifests) {
        if (m->Contains(assetPath)) return m;
    }
    return nullptr;
}

std::string Versions::ResolvePath(const std::string& path) {
    for (auto& m : Manifests) {
        auto resolved = m->ResolvePath(path);
        // A manifest that returns the path unchanged is taken as having no alias for it, and the
        // next one is asked. If none changes it, the caller gets the input back.
        if (resolved != path) return resolved;
    }
    return path;
}

std::shared_ptr<ManifestBundle> Versions::GetBundle(const std::string& assetPath) {
    for (auto& m : Manifests) {
        if (auto b = m->GetBundle(assetPath)) return b;
    }
    return nullptr;
}

bool Versions::Contains(const std::string& assetPath) { return GetManifestOf(assetPath) != nullptr; }

std::shared_ptr<Manifest> Versions::GetVersion(const std::string& name) {
    auto it = NameToManifest().find(name);
    return it == NameToManifest().end() ? nullptr : it->second;
}

// The index is the position in load order. It stays valid when a manifest is updated, because
// LoadVersion replaces the contents in place; an index out of range gives null.
std::shared_ptr<Manifest> Versions::GetVersion(int index) {
    if (index < 0 || static_cast<std::size_t>(index) >= Manifests.size()) return nullptr;
    return Manifests[static_cast<std::size_t>(index)];
}

int Versions::GetVersionCount() { return static_cast<int>(Manifests.size()); }

std::vector<std::string> Versions::GetGroupAssets(const std::vector<std::string>& groups) {
    std::vector<std::string> out;
    std::unordered_set<std::string> seen;
    for (auto& g : groups) {
        for (auto& m : Manifests) {
            for (auto& a : m->GetAssetsByGroup(g)) {
                // A path found in several groups or manifests is listed once, where it was first
                // seen.
                if (seen.insert(a->path).second) out.push_back(a->path);
            }
        }
    }
    return out;
}

std::vector<std::shared_ptr<ManifestBundle>> Versions::GetGroupBundles(const std::vector<std::string>& groups) {
    std::vector<std::shared_ptr<ManifestBundle>> out;
    std::unordered_set<const ManifestBundle*> seen;
    for (auto& g : groups) {
        for (auto& m : Manifests) {
            for (auto& b : m->GetBundlesByGroup(g)) AddOnce(out, seen, b);
        }
    }
    return out;
}

bool Versions::LoadVersion(const BuildVersion& version) {
    std::string path;
    try {
        path = Downloader::GetDownloadDataPath(version.file);
    } catch (const std::exception& e) {
        Log::Error(std::string("LoadVersion: ") + e.what());
        return false;
    }
    // With split manifests the entry names the merged JSON that MergeSplitManifests wrote, which
    // has a loader of its own.
    auto manifest = SplitManifestEnabled ? Manifest::LoadFromJsonFile(path) : Manifest::LoadFromFile(path);
    if (!manifest) return false;
    // The name must be set before registration, which uses it as the key.
    manifest->name = version.name;
    manifest->file = version.file;
    manifest->OnLoad();
    Log::Info("LoadVersion:" + version.name + " with file " + version.file + ".");
    LoadVersion(manifest);
    return true;
}

// Updating the registered object instead of swapping the pointer lets everyone who already holds
// that manifest see the new contents. Registering the same object twice changes nothing, and null
// is ignored.
void Versions::LoadVersion(const std::shared_ptr<Manifest>& manifest) {
    if (!manifest) return;
    auto& map = NameToManifest();
    auto it = map.find(manifest->name);
    if (it != map.end()) {
        if (it->second != manifest) {
            // Copied first, so that the file name survives whatever TakeOver does to its source.
            auto file = manifest->file;
            it->second->TakeOver(*manifest);
            it->second->file = file;
        }
        return;
    }
    Manifests.push_back(manifest);
    map[manifest->name] = manifest;
}

// Entries whose file is absent or does not match are skipped, which leaves a manifest already
// loaded under that name in use.
void Versions::ReloadPlayerSlotsVersions(const BuildVersions& versions) {
    SlotsTimestamp = versions.timestamp;
    for (auto& v : versions.data) {
        if (IsPresent(v)) LoadVersion(v);
    }
    for (auto& v : versions.childData) {
        if (IsPresent(v)) LoadVersion(v);
    }
}

bool Versions::IsPresent(const BuildVersion& version) {
    // No path results for a name that does not stay inside the download folder, and such an entry
    // counts as absent.
    auto path = JoinInside(Downloader::DownloadDataPath(), version.file);
    if (!path) return false;
    if (FileLength(*path) != version.size) return false;
    // The manifest file is hashed on every call; no record in VerifiedFiles spares the reading, as
    // it does for bundles.
    if (VerifyMode == VerifyMode::Hash) return Md5File(*path).value_or("") == version.hash;
    return true;
}

bool Versions::DiffersFromLoaded(const BuildVersion& version) {
    auto loaded = GetVersion(version.name);
    // Only file names are compared, so new contents are noticed only under a new name. Merged
    // manifests meet this by carrying their hash in the name.
    return !loaded || loaded->file != version.file;
}

// VerifyMode, SimulationMode and SlotsTimestamp are left as they are. The built-in list is
// replaced, not extended, and for a repeated name the last entry wins.
void Versions::ApplyFlags(const BuildVersions& v) {
    OfflineMode = v.offlineMode;
    EncryptionEnabled = v.encryptionEnabled;
    ManifestPackToBundleEnabled = v.manifestPackToBundleEnabled;
    SplitManifestEnabled = v.splitManifestEnabled;
    BundleAutoUpdate = v.bundleAutoUpdate;
    UseBinary = v.binaryEnabled;
    Timestamp = v.timestamp;
    Log::SetEnabled(v.logEnabled);
    StreamingAssets.clear();
    for (auto& l : v.streamingAssets) StreamingAssets[l.name] = l;
}

void Versions::MergeSplitManifests(BuildVersions& versions, const std::string& versionsPath) {
    if (!versions.splitManifestEnabled) return;
    bool changed = false;
    for (auto& build : versions.GetBuilds()) {
        const auto children = versions.GetChildBuildVersions(build);
        // The "Auto" child is merged first; the child listed first gives the merged manifest its
        // binaryVersion and bundleExtension.
        std::vector<std::size_t> order(children.size());
        for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
        // Example: children A, Auto, B give the order 1, 0, 2. The partition is stable, so A and B
        // keep their places relative to each other.
        std::stable_partition(order.begin(), order.end(), [&](std::size_t i) { return children[i].groupName == "Auto"; });
        std::vector<std::shared_ptr<Manifest>> loaded;
        std::shared_ptr<Manifest> listedFirst;
        std::size_t listedFirstAt = children.size();
        for (std::size_t at : order) {
            const ChildBuildVersion& child = children[at];
            auto path = JoinInside(Downloader::DownloadDataPath(), child.file);
            // A missing child is only warned about, and the build is merged from the children that
            // could be loaded.
            if (!path || !FileExists(*path)) {
                Log::Warning("GetBigManifest:" + child.name + " with file " + child.file + " not exist.");
                continue;
            }
            auto m = Manifest::LoadFromFile(*path, versions.manifestPackToBundleEnabled, true);
            if (!m) continue;
            loaded.push_back(m);
            // Finds the loaded child with the lowest listed position although loading runs in
            // merge order. With A, Auto, B, Auto (1) is taken first and then replaced by A (0); if
            // A cannot be loaded, Auto stays.
            if (at < listedFirstAt) {
                listedFirstAt = at;
                listedFirst = m;
            }
        }
        // With nothing to merge, the build's existing entry is left alone.
        if (loaded.empty()) continue;
        auto merged = Manifest::Merge(loaded, listedFirst);
        merged->name = build;
        auto json = merged->ToJson();
        auto hash = Md5Hex(json);
        // The same contents give the same name, and changed contents a new one, which
        // DiffersFromLoaded then detects. Build "Main" at version 7 becomes "Main_v7_", the MD5
        // and ".json".
        auto fileName = build + "_v" + std::to_string(merged->version) + "_" + hash + ".json";
        auto target = JoinInside(Downloader::DownloadDataPath(), fileName);
        if (!target) {
            Log::Error("MergeVersionsManifest: unsafe build name " + build);
            continue;
        }
        // The manifest is written before the versions record that names it is saved at the end.
        WriteFileAtomic(*target, json);
        BuildVersion entry;
        entry.name = build;
        entry.file = fileName;
        // Size and hash come from the very text written above, so IsPresent accepts the file in
        // either mode.
        entry.size = static_cast<std::int64_t>(json.size());
        entry.hash = hash;
        versions.Set(entry);
        changed = true;
        Log::Info("MergeVersionsManifest:" + build + " to file " + fileName + ".");
    }
    if (changed) versions.Save(versionsPath);
}

std::string Versions::GetBundleURL(const ManifestBundle& bundle) {
    // The bundle's manifest name selects the server address: slots bundles have their own, and all
    // others share the main one.
    return bundle.manifest == kSlotsBuild ? Downloader::GetSlotsDownloadURL(bundle.file) : Downloader::GetDownloadURL(bundle.file);
}

}  // namespace morvane
