/*
 * Brings manifests and bundles up to date in steps spread over frames. InitializeVersions queues
 * the manifests found on disk and loads them; CheckUpdate fetches a version file, compares its
 * entries with what is present and loaded, and hands absent manifests to a DownloadFiles whose
 * success applies the change. GetDownloadSize lists the bundles still to fetch, and ClearFiles
 * deletes files from the download folder. They share the state held in Versions, and the long
 * loops give up the frame when Updater::busy() says so. Exceptions caught in a step become the
 * operation's error text through Finish.
 */
#include "hotupdate/morvane/Operations.h"

#include <algorithm>
#include <unordered_map>
#include <unordered_set>

#include "engine/Application.h"
#include "hotupdate/morvane/Downloader.h"
#include "hotupdate/morvane/Files.h"
#include "hotupdate/morvane/Log.h"
#include "hotupdate/morvane/PathManager.h"
#include "hotupdate/morvane/Updater.h"
#include "hotupdate/morvane/Versions.h"

namespace morvane {

namespace {

// Copies a built-in file (its built-in address) to `target`; false when the built-in file is
// absent, in which case an old copy at `target` is removed.
bool CopyBuiltIn(const std::string& file, const std::string& target) {
    auto url = PathManager::GetPlayerDataURL(file);
    auto protocol = PathManager::LocalProtocol();
    // GetPlayerDataURL puts the protocol in front of the path, so cutting off its length leaves
    // the plain path the file functions need.
    auto source = url.substr(protocol.size());
    if (!FileExists(source)) {
        DeleteFile(target);
        return false;
    }
    CopyFileReplace(source, target);
    return true;
}

// PathManager's own platform switch never yields "WebGL", so this is true only after
// SetPlatformName has set that name.
bool IsWebGL() { return PathManager::PlatformName() == "WebGL"; }

}  // namespace

// ---------------------------------------------------------------- InitializeVersions

void InitializeVersions::OnStart() {
    // The order of queueing decides which source wins for a name: slots entries first, then a
    // newer downloaded version file, then the built-in one. The main entries are checked against
    // the names already queued, so a later source only fills the gaps.
    try {
        Versions::SimulationMode = false;
        queue_.clear();
        std::unordered_set<std::string> queued;
        auto enqueue = [&](const BuildVersion& v) {
            queue_.push_back(v);
            queued.insert(v.name);
        };
        // 1. The built-in version file into the temporary folder.
        const auto tempPath = PathManager::GetTemporaryPath(Versions::kVersionsFile);
        const bool hasLocal = CopyBuiltIn(Versions::kVersionsFile, tempPath);
        // 2. The local version file, its manifests, and the downloaded slots stream.
        auto local = BuildVersions::Load(tempPath);
        Versions::ApplyFlags(local);
        auto copyMissing = [&](const BuildVersion& v) {
            // Entries already present are left alone, so a built-in manifest is copied only where
            // the download folder lacks a usable one.
            if (Versions::IsPresent(v)) return;
            auto target = JoinInside(Downloader::DownloadDataPath(), v.file);
            if (!target) return;
            if (!CopyBuiltIn(v.file, *target)) Log::Warning("InitializeVersions: built-in manifest " + v.file + " not found");
        };
        for (auto& v : local.data) copyMissing(v);
        for (auto& v : local.childData) copyMissing(v);
        if (hasLocal) Versions::MergeSplitManifests(local, tempPath);
        const auto slotsPath = Downloader::GetDownloadDataPath(Versions::kSlotsVersionsFile);
        if (FileExists(slotsPath)) {
            auto slots = BuildVersions::Load(slotsPath);
            Versions::SlotsTimestamp = slots.timestamp;
            auto take = [&](const BuildVersion& v) {
                // Slots entries that are not present are only logged; the rest of the
                // initialisation goes on without them.
                if (Versions::IsPresent(v)) {
                    enqueue(v);
                } else {
                    auto path = JoinInside(Downloader::DownloadDataPath(), v.file).value_or(v.file);
                    Log::Warning("LoadLocalSlotsVersions:" + v.name + " file " + path + " not exist or hash mismatch.");
                }
            };
            for (auto& v : slots.data) take(v);
            for (auto& v : slots.childData) take(v);
        }
        // 3. The downloaded main version file when it is newer.
        const auto downloadedPath = Downloader::GetDownloadDataPath(Versions::kVersionsFile);
        auto downloaded = BuildVersions::Load(downloadedPath);
        // The comparison is strict: with a local timestamp of 100, a downloaded 100 is ignored and
        // 101 is used. Without a built-in version file, a downloaded one is used whatever its
        // timestamp.
        if (FileExists(downloadedPath) && (!hasLocal || downloaded.timestamp > local.timestamp)) {
            Versions::MergeSplitManifests(downloaded, downloadedPath);
            for (auto& v : downloaded.data) {
                // An absent entry is passed over without being marked as queued, so the built-in
                // entry of the same name can still take its place below.
                if (!Versions::IsPresent(v)) continue;
                if (queued.count(v.name)) {
                    Log::Info("version exist:" + v.name);
                    continue;
                }
                enqueue(v);
            }
        }
        for (auto& v : local.data) {
            if (!queued.count(v.name)) enqueue(v);
        }
        Versions::ApplyFlags(local);
        // With an empty queue the operation fails here; otherwise it stays in Processing and
        // OnUpdate does the loading.
        if (queue_.empty()) Finish("找不到版本文件");
    } catch (const std::exception& e) {
        Finish(e.what());
    }
}

void InitializeVersions::OnUpdate() {
    // 4. One manifest per step while the frame's slice lasts.
    do {
        // The test comes after the body, so at least one manifest is loaded per update even when
        // the frame is already busy. Initialized is set before Finish, so completed callbacks
        // already see it as true.
        if (queue_.empty()) {
            Versions::Initialized = true;
            Finish();
            return;
        }
        auto v = queue_.front();
        queue_.pop_front();
        Versions::LoadVersion(v);
        SetProgressValue(0.5f);
    } while (!Updater::busy());
}

// ---------------------------------------------------------------- DownloadFiles

int DownloadFiles::attemptCount() const {
    // The count of the most often tried transfer, not a sum: attempts of 1, 3 and 2 give 3, and no
    // transfers give 0.
    int most = 0;
    for (auto& t : transfers_) most = std::max(most, t->attempts());
    return most;
}

void DownloadFiles::OnStart() {
    stopped_ = false;
    if (!transfers_.empty()) return;  // a retry: the failed transfers were restarted
    // The whole list is checked before any transfer starts, so a refused list leaves transfers_
    // empty. The same URL with the same save path is allowed and is transferred once by the loop
    // below.
    std::unordered_map<std::string, std::string> pathByUrl;
    totalSize = 0;
    for (auto& f : files) {
        auto [it, inserted] = pathByUrl.emplace(f.url, f.savePath);
        if (!inserted && it->second != f.savePath) {
            Finish("Download failed: same URL has different save paths, url=" + f.url + ", first=" + it->second + ", second=" + f.savePath);
            return;
        }
    }
    std::unordered_set<std::string> started;
    for (auto& f : files) {
        if (f.fileLength() > 0) totalSize += f.fileLength();
        if (!started.insert(f.url).second) continue;
        transfers_.push_back(Download::DownloadAsync(f));
    }
}

// Sums up the transfers, reports, and ends the operation once all of them have ended. An empty
// list counts as ended, so it succeeds at the first update.
void DownloadFiles::OnUpdate() {
    std::int64_t bytes = 0;
    std::int64_t rate = 0;
    bool allEnded = true;
    for (auto& t : transfers_) {
        bytes += t->downloadedBytes();
        rate += t->bandwidth();
        if (!t->ended()) allEnded = false;
    }
    downloadedBytes = bytes;
    bandwidth = rate;
    // The result is clamped to 1 and stays 0 when no size is known: 300 of 1200 bytes give 0.25,
    // and a zero total never becomes a divisor.
    SetProgressValue(totalSize > 0 ? std::min(1.0f, static_cast<float>(static_cast<double>(bytes) / static_cast<double>(totalSize))) : 0.0f);
    // Reports go out before the end is tested, so listeners also get the final byte count. The
    // list is copied so that a callback may change it.
    auto callbacks = updated;
    for (auto& c : callbacks) {
        if (c) c(*this);
    }
    if (!allEnded) return;
    // A stop is reported as a cancellation even if some transfers had succeeded by then.
    if (stopped_) {
        Finish("User Cancel.");
        return;
    }
    // Any end other than Success counts as failed, but the message describes only the first: of
    // five transfers with the second and fourth failed, it gives count=2 and the second one's
    // details.
    int failed = 0;
    std::shared_ptr<Download> first;
    for (auto& t : transfers_) {
        if (t->status() != DownloadStatus::Success) {
            ++failed;
            if (!first) first = t;
        }
    }
    if (failed == 0) {
        Finish();
        return;
    }
    Finish("Download failed: count=" + std::to_string(failed) + ", bundle=" + first->info.bundle + ", " + "url=" + first->info.url +
           ", error=" + first->error());
}

// Restarts only the failed or cancelled transfers and keeps the successful ones. Start then puts
// the operation back in the running list, where OnStart returns early because transfers_ is
// filled. The completed callbacks run again at the next end, so an update waiting on this download
// is applied after a successful retry.
void DownloadFiles::Retry() {
    for (auto& t : transfers_) {
        if (t->status() == DownloadStatus::Failed || t->status() == DownloadStatus::Canceled) t->Retry();
    }
    if (transfers_.empty()) return;  // never started (refused): nothing to retry
    Start();
}

void DownloadFiles::Pause() {
    paused = true;
    for (auto& t : transfers_) t->Pause();
}

void DownloadFiles::UnPause() {
    paused = false;
    for (auto& t : transfers_) t->UnPause();
}

// Only asks the transfers to cancel; the operation itself ends in OnUpdate once each of them has
// ended.
void DownloadFiles::Stop() {
    stopped_ = true;
    for (auto& t : transfers_) t->Cancel();
}

// ---------------------------------------------------------------- CheckUpdate

void CheckUpdate::OnStart() {
    // Ends as a success with both download sizes at 0, so callers see no update rather than an
    // error.
    if (Versions::OfflineMode || IsWebGL()) {
        Finish();
        return;
    }
    try {
        const char* file = slots_ ? Versions::kSlotsVersionsFile : Versions::kVersionsFile;
        auto temp = PathManager::GetTemporaryPath(file);
        // A file from an earlier check is removed first, so it cannot be taken for the result of
        // this one.
        DeleteFile(temp);
        DownloadInfo info;
        info.url = !url_.empty() ? url_ : (slots_ ? Downloader::GetSlotsDownloadURL(file) : Downloader::GetDownloadURL(file));
        info.savePath = temp;
        info.size = -1;
        info.hash = hash_;
        transfer_ = Download::DownloadAsync(info);
    } catch (const std::exception& e) {
        Finish(e.what());
    }
}

void CheckUpdate::OnUpdate() {
    if (!transfer_ || !transfer_->ended()) return;
    if (transfer_->status() != DownloadStatus::Success) {
        auto message = transfer_->error();
        Finish(message.empty() ? "Failed to update version information." : message);
        return;
    }
    try {
        if (slots_) EvaluateSlots();
        else EvaluateMain();
        Finish();
    } catch (const std::exception& e) {
        Finish(e.what());
    }
}

// Lists the slots entries to apply and sums the size of the absent ones. When the timestamps
// differ, present entries are listed too, even unchanged ones: with three entries and one of 500
// bytes absent, all three are listed and slotsDownloadSize is 500.
void CheckUpdate::EvaluateSlots() {
    newVersions_ = BuildVersions::Load(PathManager::GetTemporaryPath(Versions::kSlotsVersionsFile));
    std::vector<BuildVersion> entries(newVersions_.data.begin(), newVersions_.data.end());
    for (auto& c : newVersions_.childData) entries.push_back(c);
    bool changed = newVersions_.timestamp != Versions::SlotsTimestamp;
    for (auto& v : entries) {
        if (!Versions::IsPresent(v) || Versions::DiffersFromLoaded(v)) changed = true;
    }
    if (!changed) return;
    const bool stampsDiffer = newVersions_.timestamp != Versions::SlotsTimestamp;
    for (auto& v : entries) {
        if (Versions::IsPresent(v)) {
            if (stampsDiffer || Versions::DiffersFromLoaded(v)) slotsChanges_.push_back(v);
        } else {
            slotsChanges_.push_back(v);
            slotsDownloadSize += v.size;
        }
    }
    // With nothing to download the new version file is applied at once, which also stores its
    // timestamp for the next check.
    if (slotsDownloadSize == 0) ApplySlotsChanges();
}

void CheckUpdate::EvaluateMain() {
    newVersions_ = BuildVersions::Load(PathManager::GetTemporaryPath(Versions::kVersionsFile));
    // An equal timestamp ends the check without looking at the entries.
    if (newVersions_.timestamp == Versions::Timestamp) return;
    std::vector<BuildVersion> entries;
    if (Versions::SplitManifestEnabled) {
        for (auto& c : newVersions_.childData) entries.push_back(c);
    } else {
        entries = newVersions_.data;
    }
    for (auto& v : entries) {
        if (Versions::IsPresent(v)) {
            if (Versions::DiffersFromLoaded(v)) reloads_.push_back(v);
        } else {
            changes_.push_back(v);
            downloadSize += v.size;
        }
    }
    // Reloads are applied at once only when nothing has to be downloaded. Otherwise they wait for
    // ApplyChanges after DownloadAsync, so both kinds take effect together.
    if (!reloads_.empty() && changes_.empty()) ApplyChanges();
}

std::shared_ptr<DownloadFiles> CheckUpdate::DownloadAsync() {
    std::vector<DownloadInfo> infos;
    for (auto& v : changes_) infos.push_back(VersionFileDownload(v, Downloader::GetDownloadURL(v.file)));
    return StartDownloads(std::move(infos), &CheckUpdate::ApplyChanges);
}

std::shared_ptr<DownloadFiles> CheckUpdate::DownloadSlotsAsync() {
    std::vector<DownloadInfo> infos;
    for (auto& v : slotsChanges_) {
        // slotsChanges_ also holds present entries that only need loading, so they are filtered
        // out here. If none remain, the empty download succeeds and the changes are still applied.
        if (!Versions::IsPresent(v)) infos.push_back(VersionFileDownload(v, Downloader::GetSlotsDownloadURL(v.file)));
    }
    return StartDownloads(std::move(infos), &CheckUpdate::ApplySlotsChanges);
}

DownloadInfo CheckUpdate::VersionFileDownload(const BuildVersion& v, std::string url) {
    DownloadInfo info;
    info.url = std::move(url);
    info.savePath = Downloader::GetDownloadDataPath(v.file);
    info.hash = v.hash;
    info.size = v.size;
    return info;
}

std::shared_ptr<DownloadFiles> CheckUpdate::StartDownloads(std::vector<DownloadInfo> infos, void (CheckUpdate::*apply)()) {
    auto op = std::make_shared<DownloadFiles>(std::move(infos));
    auto self = std::static_pointer_cast<CheckUpdate>(shared_from_this());
    // The callback holds a shared pointer to this CheckUpdate, keeping it alive while the download
    // may still succeed. On failure nothing is applied and the change lists stay as they are.
    op->completed.push_back([self, apply](Operation& done) {
        if (done.status == OperationStatus::Success) ((*self).*apply)();
    });
    op->Start();
    return op;
}

// Copies the fetched version file into the download folder, then loads the manifests that changed.
// The copy waits until the needed manifests have arrived, so a failed download leaves the stored
// version file as it was.
void CheckUpdate::ApplyChanges() {
    const auto target = Downloader::GetDownloadDataPath(Versions::kVersionsFile);
    CopyFileReplace(PathManager::GetTemporaryPath(Versions::kVersionsFile), target);
    auto versions = BuildVersions::Load(target);
    Versions::MergeSplitManifests(versions, target);
    std::vector<std::string> names;
    auto addName = [&](const std::string& n) {
        if (std::find(names.begin(), names.end(), n) == names.end()) names.push_back(n);
    };
    for (auto* list : {&changes_, &reloads_}) {
        for (auto& v : *list) {
            if (Versions::SplitManifestEnabled) {
                // With split manifests the changed entries are children, while loading goes by the
                // build they belong to. Each child is matched by name and file and replaced by its
                // build name; two changed children of one build give a single load.
                for (auto& c : versions.childData) {
                    if (c.name == v.name && c.file == v.file) addName(c.build);
                }
            } else {
                addName(v.name);
            }
        }
    }
    for (auto& n : names) {
        auto* entry = versions.Get(n);
        if (entry && Versions::DiffersFromLoaded(*entry) && Versions::IsPresent(*entry)) Versions::LoadVersion(*entry);
    }
    changes_.clear();
    reloads_.clear();
}

void CheckUpdate::ApplySlotsChanges() {
    const auto target = Downloader::GetDownloadDataPath(Versions::kSlotsVersionsFile);
    CopyFileReplace(PathManager::GetTemporaryPath(Versions::kSlotsVersionsFile), target);
    auto versions = BuildVersions::Load(target);
    Versions::SlotsTimestamp = versions.timestamp;
    for (auto& v : slotsChanges_) {
        // The list may contain entries identical to the loaded ones when only the timestamp
        // changed, so each is tested again before loading.
        if (Versions::IsPresent(v) && Versions::DiffersFromLoaded(v)) Versions::LoadVersion(v);
    }
    slotsChanges_.clear();
}

// ---------------------------------------------------------------- GetDownloadSize

void GetDownloadSize::OnStart() {
    next_ = 0;
    downloadSize = 0;
    totalSize = 0;
    changes.clear();
    // Offline, the operation succeeds with no changes and both sizes at 0.
    if (Versions::OfflineMode) Finish();
}

void GetDownloadSize::OnUpdate() {
    try {
        while (next_ < bundles.size()) {
            auto& b = *bundles[next_++];
            DownloadInfo info;
            info.url = Versions::GetBundleURL(b);
            info.savePath = Downloader::GetDownloadDataPath(b.file);
            info.hash = Versions::VerifyMode == VerifyMode::Hash ? b.hash : std::string();
            info.size = b.size;
            info.encryption = Versions::EncryptionEnabled && !b.isRaw;
            info.bundle = b.name;
            // The total covers each bundle in the list, downloaded or not, while downloadSize
            // below counts only what is still to be fetched.
            totalSize += info.fileLength();
            if (!Versions::IsDownloaded(b, true)) {
                // Bundles that share a save path are listed once, so their remaining bytes are not
                // counted twice.
                bool listed = std::any_of(changes.begin(), changes.end(), [&](const DownloadInfo& c) { return c.savePath == info.savePath; });
                if (!listed) {
                    // Bytes already fetched are taken off: a length of 1000 with 400 downloaded
                    // adds 600. This has to come before info is moved into the list.
                    downloadSize += info.fileLength() - info.downloadedSize();
                    changes.push_back(std::move(info));
                }
            }
            SetProgressValue(static_cast<float>(next_) / static_cast<float>(bundles.size()));
            // Yields only if bundles remain, so the last one finishes the operation in the same
            // update; next_ keeps the place between updates.
            if (next_ < bundles.size() && Updater::busy()) return;
        }
        Finish();
    } catch (const std::exception& e) {
        Finish(e.what());
    }
}

std::shared_ptr<DownloadFiles> GetDownloadSize::DownloadAsync() { return Versions::DownloadAsync(changes); }

// ---------------------------------------------------------------- ClearFiles

void ClearFiles::OnUpdate() {
    while (next_ < files.size()) {
        // A name that gives no path inside the download folder is skipped but still counts towards
        // progress.
        auto path = JoinInside(Downloader::DownloadDataPath(), files[next_++]);
        if (path) {
            DeleteFile(*path);
            DeleteFile(*path + ".part");
        }
        SetProgressValue(static_cast<float>(next_) / static_cast<float>(files.size()));
        if (next_ < files.size() && Updater::busy()) return;
    }
    Finish();
}

}  // namespace morvane
