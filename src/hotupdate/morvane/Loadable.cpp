/*
 * Loads bundles and the assets in them as shared, reference-counted handles. An asset resolves its
 * path, finds the manifest and asks for its bundle; the bundle loads its dependencies, picks a
 * local file or a download, and opens it. Advance moves a handle on by whatever steps are ready:
 * UpdateAll calls it for asynchronous loads, while synchronous ones loop until done. Release only
 * lowers the count, and UpdateAll later unloads finished handles without references. The handle
 * and source tables have no lock, so these calls belong on one thread.
 */
#include "hotupdate/morvane/Loadable.h"

#include <algorithm>
#include <chrono>
#include <thread>
#include <unordered_map>

#include "engine/Assets.h"
#include "hotupdate/morvane/BundleHeader.h"
#include "hotupdate/morvane/Download.h"
#include "hotupdate/morvane/Downloader.h"
#include "hotupdate/morvane/Files.h"
#include "hotupdate/morvane/Log.h"
#include "hotupdate/morvane/Manifest.h"
#include "hotupdate/morvane/PathManager.h"
#include "hotupdate/morvane/Versions.h"
#include "hotupdate/morvane/VerifiedFiles.h"

namespace morvane {

namespace {

// Assets are keyed by resolved path and bundles by file name. The maps keep handles alive until
// UpdateAll or ClearAll drops them; `loading` lists the ones UpdateAll still has to advance.
struct Handles {
    std::unordered_map<std::string, std::shared_ptr<Asset>> assets;
    std::unordered_map<std::string, std::shared_ptr<Bundle>> bundles;
    std::vector<std::shared_ptr<Loadable>> loading;

    static Handles& Get() {
        static Handles h;
        return h;
    }
};

// Sources are worked out once per bundle file name.
struct SourceCache {
    // Either path or url is filled: a local file to open at offset, or an address to fetch it
    // from.
    std::string path;
    std::uint64_t offset = 0;
    std::string url;
};
std::unordered_map<std::string, SourceCache>& Sources() {
    static std::unordered_map<std::string, SourceCache> map;
    return map;
}

bool IsRemote(const std::string& s) {
    // Searching backwards from position 0 can match only at the start, so this is a prefix test.
    return s.rfind("http://", 0) == 0 || s.rfind("https://", 0) == 0 || s.rfind("ftp://", 0) == 0;
}

// A synchronous load that has to wait for a transfer or an asynchronous open drives them here.
template <class Pred>
void Drive(Pred done) {
    // Transfers start and finish only inside Download::UpdateAll, so waiting here without calling
    // it would never end. The short sleep keeps the loop from using a full core.
    while (!done()) {
        Download::UpdateAll();
        engine::AssetBundle::PumpAsyncLoads();
        if (done()) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

}  // namespace

void Loadable::Release() {
    // A surplus Release is logged and ignored, so the count does not drop below zero.
    if (references_ <= 0) {
        Log::Warning("Release " + pathOrURL + " with no reference left.");
        return;
    }
    // Nothing is unloaded here. Until the next UpdateAll, another load of the same path or file
    // can pick the handle up again.
    --references_;
    Log::Info("Release " + pathOrURL + " " + std::to_string(references_) + ".");
}

void Loadable::Fail(std::string message) {
    error = std::move(message);
    status = LoadableStatus::FailedToLoad;
}

void Loadable::RunCompleted() {
    // The list is moved out first, so a callback may register another one without disturbing this
    // loop, and none runs twice.
    auto callbacks = std::move(completed_);
    completed_.clear();
    for (auto& c : callbacks) {
        if (c) c(*this);
    }
}

void Loadable::UpdateAll() {
    auto& h = Handles::Get();
    // Works on a copy, because callbacks may start loads that change the real list. Loads added
    // during this pass are advanced from the next call on.
    auto loading = h.loading;
    for (auto& l : loading) {
        if (!l->isDone()) l->Advance();
        if (l->isDone()) {
            // Taken off the list before the callbacks run, so that a callback already sees this
            // load as finished.
            h.loading.erase(std::remove(h.loading.begin(), h.loading.end(), l), h.loading.end());
            l->RunCompleted();
        }
    }
    // Unused handles: assets first, so the bundles they release go in the same pass.
    for (auto it = h.assets.begin(); it != h.assets.end();) {
        // This second owner keeps the handle alive after the erase, so Unload can still run on it.
        auto a = it->second;
        if (a->references_ <= 0 && a->isDone()) {
            it = h.assets.erase(it);
            a->Unload();
        } else {
            ++it;
        }
    }
    bool unloaded = true;
    // Unloading a bundle releases its dependencies, and one of them may sit earlier in the map,
    // already passed. If A is the last user of B, unloading A brings B to 0, and a further pass
    // catches B if this one missed it.
    while (unloaded) {
        unloaded = false;
        for (auto it = h.bundles.begin(); it != h.bundles.end();) {
            auto b = it->second;
            if (b->references_ <= 0 && b->isDone()) {
                it = h.bundles.erase(it);
                b->Unload();
                unloaded = true;
            } else {
                ++it;
            }
        }
    }
}

// Unloads everything whatever the reference counts are. Callbacks of loads still in progress are
// dropped without being run. The source table goes too, so the next load works its source out
// anew.
void Loadable::ClearAll() {
    auto& h = Handles::Get();
    for (auto& [path, a] : h.assets) a->Unload();
    for (auto& [file, b] : h.bundles) b->Unload();
    h.assets.clear();
    h.bundles.clear();
    h.loading.clear();
    Sources().clear();
}

// ---------------------------------------------------------------- Bundle

std::shared_ptr<Bundle> Bundle::Load(const std::shared_ptr<ManifestBundle>& bundle, bool async) {
    std::vector<std::string> chain;
    return LoadInternal(bundle, async, chain);
}

std::shared_ptr<Bundle> Bundle::LoadInternal(const std::shared_ptr<ManifestBundle>& info, bool async, std::vector<std::string>& chain) {
    auto& h = Handles::Get();
    // Must come before the map lookup: a bundle whose dependencies are being loaded is already in
    // the map and would be handed back as its own dependency. With a needing b and b needing a,
    // the error reads "Dependency cycle: a -> b -> a", and the failed handle makes b fail in
    // Advance, then a.
    if (std::find(chain.begin(), chain.end(), info->file) != chain.end()) {
        std::string path;
        for (auto& c : chain) path += c + " -> ";
        auto failed = std::make_shared<Bundle>();
        failed->info = info;
        failed->pathOrURL = info->file;
        failed->Fail("Dependency cycle: " + path + info->file);
        Log::Error(failed->error);
        return failed;
    }
    if (auto it = h.bundles.find(info->file); it != h.bundles.end()) {
        auto existing = it->second;
        // A failed or unloaded handle is not reused; the code below replaces it in the map, which
        // makes a new attempt possible.
        if (existing->status != LoadableStatus::FailedToLoad && existing->status != LoadableStatus::Unloaded) {
            existing->Retain();
            // A synchronous caller may meet a load begun asynchronously and has to drive it to its
            // end before returning.
            if (!async && !existing->isDone()) {
                Drive([&] {
                    existing->Advance();
                    return existing->isDone();
                });
            }
            return existing;
        }
    }
    auto b = std::make_shared<Bundle>();
    b->info = info;
    b->pathOrURL = info->file;
    b->async_ = async;
    b->status = LoadableStatus::Loading;
    b->Retain();
    h.bundles[info->file] = b;
    chain.push_back(info->file);
    if (auto manifest = Versions::GetVersion(info->manifest)) {
        // Each dependency load takes a reference that Unload gives back. If no manifest is found,
        // the bundle goes on without dependencies.
        for (auto& dep : manifest->GetDependencies(*info)) b->dependencies_.push_back(LoadInternal(dep, async, chain));
    }
    // The chain holds only the bundles above the current one, so two bundles sharing a dependency
    // are not mistaken for a cycle.
    chain.pop_back();
    b->StartOpen(async);
    if (async) {
        h.loading.push_back(b);
    } else {
        Drive([&] {
            b->Advance();
            return b->isDone();
        });
    }
    return b;
}

// Tries the remembered result, then the files shipped with the player, then the download folder,
// and last the bundle's address.
Bundle::Source Bundle::ResolveSource() {
    auto& cache = Sources();
    if (auto it = cache.find(info->file); it != cache.end()) return Source{it->second.path, it->second.offset, it->second.url};
    Source s;
    // Raw bundles are stored without the protective header, so no offset is worked out for them.
    const bool headered = Versions::EncryptionEnabled && !info->isRaw;
    auto listed = Versions::StreamingAssets.find(info->file);
    // Offline mode takes this branch even for unlisted bundles, so no address is ever chosen
    // there.
    if (listed != Versions::StreamingAssets.end() || Versions::OfflineMode) {
        // With UseBinary the bundles share one file, and the listed offset tells where to open it.
        if (headered && Versions::UseBinary) {
            s.path = PathManager::GetPlayerDataPath(Versions::kBinaryFile);
        } else {
            s.path = PathManager::GetPlayerDataPath(info->file);
        }
        if (headered) {
            if (listed != Versions::StreamingAssets.end()) {
                s.offset = listed->second.offset;
            } else if (auto header = ReadBundleHeader(s.path)) {
                s.offset = header->length;
            }
            Log::Info("Read " + info->file + "," + std::to_string(info->size) + "," + info->hash);
        }
    } else if (Versions::IsDownloaded(*info, true)) {
        s.path = Downloader::GetDownloadDataPath(info->file);
        if (headered) {
            if (auto header = ReadBundleHeader(s.path)) {
                s.offset = header->length;
                Log::Info("Read " + info->file + "," + std::to_string(header->size) + "," + header->hash);
            }
        }
    } else {
        s.url = Versions::GetBundleURL(*info);
    }
    // An address is remembered as well, so Advance must replace this entry once the file has
    // arrived.
    cache[info->file] = SourceCache{s.path, s.offset, s.url};
    return s;
}

void Bundle::StartOpen(bool async) {
    try {
        source_ = ResolveSource();
    } catch (const std::exception& e) {
        // An exception, such as FileError for an unsafe name, becomes a failed handle instead of
        // leaving the load call.
        Fail(e.what());
        return;
    }
    if (!source_.url.empty()) {
        // A missing bundle is fetched only if its address is remote and automatic updating is on;
        // otherwise the load fails at once.
        if (!IsRemote(source_.url) || !Versions::BundleAutoUpdate) {
            Fail("未开启自动更新，找不到文件:" + source_.url);
            Log::Error(error);
            return;
        }
        DownloadInfo d;
        d.url = source_.url;
        d.bundle = info->name;
        d.size = info->size;
        // Outside Hash mode the hash stays empty, which turns off the transfer's MD5 check.
        d.hash = Versions::VerifyMode == VerifyMode::Hash ? info->hash : std::string();
        d.encryption = Versions::EncryptionEnabled && !info->isRaw;
        d.savePath = Downloader::GetDownloadDataPath(info->file);
        // A transfer of the same URL that is already prepared or running is joined. Advance polls
        // it and opens the file afterwards.
        transfer_ = Download::DownloadAsync(d);
        return;
    }
    OpenSource(async);
}

void Bundle::OpenSource(bool async) {
    if (!async) {
        Open(source_);
        return;
    }
    // A raw bundle is not opened as an asset bundle. Only its path is kept, and TakeAsset reads
    // the file later.
    if (info->isRaw) {
        rawPath = source_.path;
        opened_ = true;
    } else {
        request_ = engine::AssetBundle::LoadFromFileAsync(source_.path, source_.offset);
    }
}

void Bundle::Open(const Source& source) {
    // Set even if opening fails; Advance tests for failure before it looks at this flag.
    opened_ = true;
    if (info->isRaw) {
        rawPath = source.path;
        return;
    }
    std::string err;
    assetBundle = engine::AssetBundle::LoadFromFile(source.path, source.offset, &err);
    if (!assetBundle) Fail(Damaged(err));
}

// Builds the failure text and, if the file came from the download folder, also discards it and
// requests a new copy. The current load still fails; the new copy serves a later one. Shipped
// files are only reported, never deleted.
std::string Bundle::Damaged(const std::string& why) {
    // Stays empty if the path cannot be built, and then the comparison below treats the file as
    // not downloaded.
    std::string downloaded;
    try {
        downloaded = Downloader::GetDownloadDataPath(info->file);
    } catch (const std::exception&) {
    }
    if (source_.path.empty() || source_.path != downloaded) return "Failed to load AssetBundle from path: " + source_.path + " (" + why + ")";
    const std::string message = "Bundle damaged: " + source_.path + " (" + why + ")";
    Log::Error(message + "; it is downloaded again");
    VerifiedFiles::Forget(source_.path);
    DeleteFile(source_.path);
    // Without this the next load would take the remembered path of the file just deleted.
    Sources().erase(info->file);
    const auto url = Versions::GetBundleURL(*info);
    if (IsRemote(url)) {
        DownloadInfo d;
        d.url = url;
        d.bundle = info->name;
        d.size = info->size;
        d.hash = Versions::VerifyMode == VerifyMode::Hash ? info->hash : std::string();
        d.encryption = Versions::EncryptionEnabled && !info->isRaw;
        d.savePath = downloaded;
        Download::DownloadAsync(d);
    }
    return message;
}

// Goes through transfer, opening and dependencies in that order and returns at the first
// unfinished stage, so it can be called repeatedly until the bundle is done.
void Bundle::Advance() {
    if (status == LoadableStatus::FailedToLoad) return;
    if (transfer_) {
        if (!transfer_->ended()) return;
        // Held locally because the member is cleared now, so this stage runs once, while the
        // transfer's result is still needed.
        auto t = transfer_;
        transfer_.reset();
        if (t->status() != DownloadStatus::Success) {
            Fail(t->error().empty() ? "Download failed: " + t->info.url : t->error());
            return;
        }
        source_.path = t->info.savePath;
        source_.url.clear();
        // The data starts at 0 unless a header precedes it, in which case its length is skipped.
        source_.offset = 0;
        if (Versions::EncryptionEnabled && !info->isRaw) {
            if (auto header = ReadBundleHeader(source_.path)) source_.offset = header->length;
        }
        // Replaces the remembered address with the local file, so later loads open it directly.
        Sources()[info->file] = SourceCache{source_.path, source_.offset, {}};
        OpenSource(async_);
        // A synchronous open may have failed just now; going on could mark the bundle as loaded.
        if (status == LoadableStatus::FailedToLoad) return;
    }
    if (request_) {
        if (!request_->isDone()) return;
        assetBundle = request_->assetBundle();
        auto err = request_->error();
        request_.reset();
        opened_ = true;
        if (!assetBundle) {
            Fail(Damaged(err));
            return;
        }
    }
    if (!opened_) return;
    for (auto& d : dependencies_) {
        // The dependency's error becomes part of this one, so the message names the whole path
        // down to the cause.
        if (d->status == LoadableStatus::FailedToLoad) {
            Fail("Dependency " + d->pathOrURL + " failed: " + d->error);
            return;
        }
        if (!d->isDone()) {
            // Advancing dependencies from here lets a synchronous load finish them without waiting
            // for UpdateAll.
            d->Advance();
            if (!d->isDone()) return;
        }
    }
    // Reached only when the bundle itself is open and its dependencies are loaded.
    status = LoadableStatus::Loaded;
    progress = 1.0f;
}

void Bundle::Unload() {
    // Makes a second call harmless; otherwise the dependencies' counts could be lowered twice.
    if (status == LoadableStatus::Unloaded) return;
    if (assetBundle) assetBundle->Unload(true);
    assetBundle.reset();
    for (auto& d : dependencies_) d->Release();
    dependencies_.clear();
    status = LoadableStatus::Unloaded;
}

// ---------------------------------------------------------------- Asset

std::shared_ptr<Asset> Asset::Load(const std::string& path, engine::AssetType type) { return LoadInternal(path, type, false, {}); }

std::shared_ptr<Asset> Asset::LoadAsync(const std::string& path, engine::AssetType type, std::function<void(Asset&)> completed) {
    return LoadInternal(path, type, true, std::move(completed));
}

std::shared_ptr<Asset> Asset::LoadInternal(const std::string& path, engine::AssetType type, bool async,
                                           std::function<void(Asset&)> completed) {
    auto& h = Handles::Get();
    auto resolved = Versions::ResolvePath(path);
    // Adapts the typed callback to the list kept by Loadable. The cast holds because wrap is given
    // only Asset handles.
    auto wrap = [completed](Loadable& l) {
        if (completed) completed(static_cast<Asset&>(l));
    };
    if (auto it = h.assets.find(resolved); it != h.assets.end()) {
        auto existing = it->second;
        if (existing->status != LoadableStatus::FailedToLoad && existing->status != LoadableStatus::Unloaded) {
            existing->Retain();
            if (!async && !existing->isDone()) {
                Drive([&] {
                    existing->Advance();
                    return existing->isDone();
                });
            }
            // A finished asset calls back before this function returns; an unfinished one calls
            // back from UpdateAll.
            if (existing->isDone()) wrap(*existing);
            else existing->completed_.push_back(wrap);
            return existing;
        }
    }
    auto a = std::make_shared<Asset>();
    a->pathOrURL = resolved;
    a->assetPath_ = resolved;
    a->type = type;
    a->async_ = async;
    a->status = LoadableStatus::Loading;
    a->Retain();
    h.assets[resolved] = a;
    auto manifest = Versions::GetManifestOf(resolved);
    if (!manifest) {
        // The failed handle stays registered and is returned with its reference, so the caller
        // checks its status instead of catching an exception.
        a->Fail("FileNotFoundException " + path);
        Log::Error(a->error);
    } else {
        a->bundle_ = Bundle::Load(manifest->GetBundle(resolved), async);
        // A synchronous Bundle::Load returns only a finished bundle, so one step is enough to take
        // the asset or fail.
        if (!async) a->Advance();
    }
    if (a->isDone()) {
        wrap(*a);
    } else {
        a->completed_.push_back(wrap);
        // A newly loaded bundle joined the list before its asset, so one UpdateAll pass advances
        // the bundle first and can then finish the asset.
        h.loading.push_back(a);
    }
    return a;
}

void Asset::Advance() {
    if (isDone()) return;
    if (!bundle_) return;
    if (!bundle_->isDone()) {
        bundle_->Advance();
        if (!bundle_->isDone()) return;
    }
    if (bundle_->status != LoadableStatus::Loaded) {
        // The bundle's message is passed on unchanged, so the caller sees the original cause.
        Fail(bundle_->error);
        return;
    }
    TakeAsset();
}

void Asset::TakeAsset() {
    // Only raw bundles have rawPath set; the whole file becomes the content of a TextAsset.
    if (!bundle_->rawPath.empty()) {
        auto bytes = ReadFile(bundle_->rawPath);
        if (!bytes) {
            Fail("Failed to read " + bundle_->rawPath);
            return;
        }
        asset = std::make_shared<engine::TextAsset>(engine::AssetNameFromPath(assetPath_), std::move(*bytes));
    } else {
        try {
            asset = bundle_->assetBundle ? bundle_->assetBundle->LoadAsset(assetPath_, type) : nullptr;
        } catch (const engine::AssetBundleError& e) {
            // The file no longer gives the asset's bytes: damaged since it was opened.
            const std::string what = e.what();
            // Just these two message beginnings count as file damage and may lead Damaged to
            // delete and refetch the bundle. Other errors leave the file alone.
            Fail(what.rfind("asset bundle damaged", 0) == 0 || what.rfind("cannot read", 0) == 0 ? bundle_->Damaged(what) : what);
            return;
        } catch (const std::exception& e) {
            Fail(e.what());
            return;
        }
        // Covers both an asset the bundle does not contain and a bundle handle without an open
        // asset bundle.
        if (!asset) {
            Fail("Asset " + assetPath_ + " not found in bundle " + bundle_->pathOrURL);
            return;
        }
    }
    status = LoadableStatus::Loaded;
    progress = 1.0f;
}

void Asset::Unload() {
    if (status == LoadableStatus::Unloaded) return;
    asset.reset();
    // Gives back the reference taken by Bundle::Load. UpdateAll handles assets before bundles, so
    // the bundle can be unloaded in the same pass.
    if (bundle_) bundle_->Release();
    bundle_.reset();
    status = LoadableStatus::Unloaded;
}

}  // namespace morvane
