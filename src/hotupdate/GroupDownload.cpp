// Group download items, the download-status queries and the clearing of groups.

#include <algorithm>
#include <filesystem>
#include <set>

#include "core/Logger.h"
#include "hotupdate/BundleMap.h"
#include "hotupdate/DownloadQueue.h"
#include "hotupdate/VersionManager.h"
#include "hotupdate/morvane/Manifest.h"
#include "hotupdate/morvane/VerifiedFiles.h"
#include "hotupdate/morvane/Versions.h"

using morvane::OperationStatus;
using morvane::Versions;

namespace {

// StartDownload compares a failed batch's error with this exact text; a match means no retry and
// no failure mark on the group.
constexpr const char* kUserCancel = "User Cancel.";

// Replaces just the first "{0}"; a text without it comes back unchanged.
std::string Format1(std::string text, const std::string& a) {
    auto at = text.find("{0}");
    if (at != std::string::npos) text.replace(at, 3, a);
    return text;
}

bool InGroupMap(const std::string& key) { return VersionManager::HasGroup(key); }

// Collects the unknown names instead of stopping at the first, so callers can log each one before
// they give up.
std::vector<std::string> UnknownGroups(const std::vector<std::string>& groups) {
    std::vector<std::string> unknown;
    for (auto& g : groups) {
        if (!VersionManager::HasGroup(g)) unknown.push_back(g);
    }
    return unknown;
}

// Files of the download folder the resource manager owns (its bundle map, its engine bundles)
// or that are not bundle files of a group: never deleted when groups are cleared.
bool IsProtectedFile(const std::string& file) {
    // Compared with the whole name, so an entry here protects that one file and not others that
    // begin with the same text.
    static const std::set<std::string> fixed = {"AssetBundle", "Info_Local.assetbundle", VersionManager::kDownloadStatusFile,
                                                Versions::kVersionsFile, Versions::kSlotsVersionsFile, Versions::kBinaryFile,
                                                morvane::VerifiedFiles::kFileName};
    if (fixed.count(file)) return true;
    const std::string ext = ".assetbundle";
    if (file.size() > ext.size() && file.compare(file.size() - ext.size(), ext.size(), ext) == 0) return true;
    if (file.rfind(VersionManager::kBackupFolder, 0) == 0) return true;
    if (Corlanix::YarrowhallAssetbundleConfig::IsKnownBundle(file)) return true;
    // Manifest file names are looked up in the loaded list, which may hold null entries.
    for (auto& m : Versions::Manifests) {
        if (m && m->file == file) return true;
    }
    return false;
}

// Takes the pointer by value so the coroutine keeps the operation alive while it waits; a null
// operation finishes at once.
engine::Routine AwaitOperation(std::shared_ptr<morvane::Operation> op) {
    if (op) co_await std::static_pointer_cast<engine::AsyncOperation>(op);
}

}  // namespace

// ============================================================== item

std::shared_ptr<VersionManager::DownloadItem> VersionManager::DownloadItem::Create(const std::string& key,
                                                                                  std::function<void(DownloadItem&)> completedAction) {
    // The size query starts here, before the queue starts the item, so the size may be known by
    // the time StartDownload needs it. A missing or negative status becomes 0, so a group that
    // failed with -1 starts over, while one that stood at 0.4 keeps that value and StartDownload
    // continues from it.
    auto item = std::make_shared<DownloadItem>();
    item->Key = key;
    if (auto* vm = VersionManager::Instance()) {
        vm->StartCoroutine(item->QuerySize());
        auto& map = vm->downloadGroup;
        auto it = map.find(key);
        if (it == map.end() || it->second < 0.0f) map[key] = 0.0f;
    } else {
        Logger::Error("DownloadItem " + key + ": no version manager");
    }
    if (completedAction) item->completed.push_back(std::move(completedAction));
    return item;
}

// DownloadSize stays null until the query has ended, and StartDownload polls for that. A key that
// is no group is queried as an asset path. `self` keeps the item alive while the routine is
// suspended.
engine::Routine VersionManager::DownloadItem::QuerySize() {
    auto self = shared_from_this();
    DownloadSize = nullptr;
    std::shared_ptr<morvane::GetDownloadSize> query =
        InGroupMap(Key) ? Versions::GetDwonloadSizeWithGroup({Key}) : Versions::GetDownloadSizeAsync({Key});
    if (query) co_await std::static_pointer_cast<engine::AsyncOperation>(query);
    self->DownloadSize = query;
}

// Setting the same state again is ignored, so listeners hear real changes only. The new state is
// stored before anyone is told, because finish actions read State(). `self` keeps the item alive
// if a listener drops the last other reference, and the actions are copied so that one of them may
// add to `completed`.
void VersionManager::DownloadItem::SetState(DownloadStatus state) {
    if (state == state_) return;
    state_ = state;
    auto self = shared_from_this();
    OnDownloadStateChange(Key);
    if (state == DownloadStatus::Done) {
        auto actions = completed;
        for (auto& a : actions) {
            if (a) a(*this);
        }
    }
}

// Share from 0 to 1 of the item's total size. With a total of 100, 40 still to fetch and 20
// fetched by the current batch, it is 0.6 + 0.2 = 0.8. Without a positive total it is 1 when the
// change list is known to be empty, otherwise 0.
float VersionManager::DownloadItem::Progress() const {
    if (!DownloadSize || DownloadSize->totalSize <= 0) return DownloadSize && DownloadSize->changes.empty() ? 1.0f : 0.0f;
    const float total = static_cast<float>(DownloadSize->totalSize);
    float p = 1.0f - static_cast<float>(DownloadSize->downloadSize) / total;
    if (DownloadFiles) p += static_cast<float>(DownloadFiles->downloadedBytes) / total;
    return p;
}

std::int64_t VersionManager::DownloadItem::Bandwidth() const { return DownloadFiles ? DownloadFiles->bandwidth : 0; }

void VersionManager::DownloadItem::OnBatchProgress(morvane::DownloadFiles& batch) {
    if (!DownloadSize) return;
    auto* vm = VersionManager::Instance();
    if (!vm) return;
    // Nothing left to fetch while files are listed (they are all partly on disk already):
    // the whole rest of the way is done when the batch is.
    float share = totalSize_ > 0 ? static_cast<float>(batch.downloadedBytes + allDownloadedBytes_) / static_cast<float>(totalSize_)
                                 : (batch.status == OperationStatus::Success ? 1.0f : 0.0f);
    // Scales the batch share into what was left when the download started: from 0.4, a share of
    // 0.5 gives 0.4 + 0.6 * 0.5 = 0.7. The clamp keeps running values within 0 to 1, far from the
    // 100 that marks a downloaded group.
    float value = lastPors_ + (1.0f - lastPors_) * share;
    vm->downloadGroup[Key] = std::clamp(value, 0.0f, 1.0f);
}

// Runs one download from start to end: waits for the size, fetches the changes batch by batch with
// retries, then records the result in downloadGroup. `self` is needed because StopDownload can
// remove the item from each queue while this routine still runs.
engine::Routine VersionManager::DownloadItem::StartDownload() {
    auto self = shared_from_this();
    stopped_ = false;
    SetState(DownloadStatus::Progressing);
    while (!DownloadSize) {
        // A stop before the size arrived ends the routine without touching the status entry.
        if (stopped_) {
            SetState(DownloadStatus::Done);
            co_return;
        }
        co_await engine::WaitForNextFrame{};
    }
    auto* vm = VersionManager::Instance();
    allDownloadedBytes_ = 0;
    // Starts below zero by the bytes already on disk, while totalSize_ holds only what is left.
    // With 30 bytes present, a batch that reports 30 gives a share of 0.
    for (auto& c : DownloadSize->changes) allDownloadedBytes_ -= c.downloadedSize();
    totalSize_ = DownloadSize->downloadSize;
    lastPors_ = 0.0f;
    if (vm) {
        auto it = vm->downloadGroup.find(Key);
        if (it != vm->downloadGroup.end()) lastPors_ = it->second;
    }
    // A reference into DownloadSize, so QuerySize must not run again during the loop: it would
    // reset the pointer that holds this list.
    const auto& changes = DownloadSize->changes;
    const std::size_t count = changes.size();
    bool cancelled = false;
    bool lastSucceeded = true;
    bool allStarted = count == 0;
    // Steps by MaxDownloads files: 7 changes at 3 per batch run as 0-2, 3-5 and 6. The lower bound
    // of 1 keeps the loop moving when the setting is 0 or less.
    for (std::size_t i = 0; i < count; i += static_cast<std::size_t>(std::max(1, MaxDownloads))) {
        while (IsPause && !stopped_) co_await engine::WaitForNextFrame{};
        if (stopped_) {
            cancelled = true;
            break;
        }
        const std::size_t end = std::min(count, i + static_cast<std::size_t>(std::max(1, MaxDownloads)));
        std::vector<morvane::DownloadInfo> batch(changes.begin() + static_cast<std::ptrdiff_t>(i), changes.begin() + static_cast<std::ptrdiff_t>(end));
        auto op = Versions::DownloadAsync(batch);
        DownloadFiles = op;
        // The item holds the batch and the batch holds this callback, so a shared pointer here
        // would make a cycle that keeps both alive.
        std::weak_ptr<DownloadItem> weak = self;
        op->updated.push_back([weak](morvane::DownloadFiles& files) {
            if (auto item = weak.lock()) item->OnBatchProgress(files);
        });
        if (IsPause) op->Pause();
        // Becomes true only once the batch with the last change has started, which tells a full
        // run from one that broke off early.
        allStarted = end == count;
        bool failed = false;
        // This loop looks at the batch's status and not at stopped_, so a stop is noticed here
        // through a failure with kUserCancel, or before the next batch.
        while (op->status != OperationStatus::Success) {
            if (op->status == OperationStatus::Failed) {
                if (op->error == kUserCancel || retryTimes >= maxRetryTimes) {
                    failed = true;
                    break;
                }
                // The counter is not reset between batches, so maxRetryTimes covers the whole
                // item: with a limit of 3, two retries in the first batch leave one for the rest.
                ++retryTimes;
                Logger::Warning(Key + " downloadAsync Retry");
                op->Retry();
            }
            co_await engine::WaitForNextFrame{};
        }
        if (failed) {
            lastSucceeded = false;
            cancelled = op->error == kUserCancel;
            break;
        }
        allDownloadedBytes_ += op->totalSize;
    }
    // A cancelled download leaves the status at its last progress value. The manager is fetched
    // again because it may have changed while the routine was suspended.
    if (!cancelled && VersionManager::Instance()) {
        vm = VersionManager::Instance();
        if (count == 0 || (allStarted && lastSucceeded)) {
            vm->downloadGroup[Key] = 100.0f;
            Logger::Warning(Format1("Group DOWNLOAD completed. {0}", Key));
        } else {
            // StopDownload comes first: it takes the item out of the queues, so a later request
            // makes a new one. The -1 is written before the final state change, so listeners to
            // Done can read the failure.
            VersionManager::StopDownload(Key);
            vm->downloadGroup[Key] = -1.0f;
            Logger::Warning(Format1("Group Download Error. group={0}", Key));
        }
    }
    // Done means that the routine has ended, also after a failure or a stop. Finish actions that
    // need the outcome must read the group's status.
    SetState(DownloadStatus::Done);
}

// Before the first batch exists only the flag is set, and StartDownload checks it before each
// batch.
void VersionManager::DownloadItem::Pause() {
    if (IsPause) return;
    IsPause = true;
    if (DownloadFiles) DownloadFiles->Pause();
}

void VersionManager::DownloadItem::UnPause() {
    if (!IsPause) return;
    IsPause = false;
    if (DownloadFiles) DownloadFiles->UnPause();
}

// Used by the queue for items outside the running window. It pauses the item as well, so Play must
// undo both.
void VersionManager::DownloadItem::Wait() {
    if (state_ == DownloadStatus::Wait) return;
    SetState(DownloadStatus::Wait);
    Pause();
}

// An item that was paused while Progressing stays paused, because the queue's per-frame Play
// returns here. One that is in Wait is resumed when its turn comes, even if it was also paused by
// hand.
void VersionManager::DownloadItem::Play() {
    if (state_ == DownloadStatus::Progressing) return;
    SetState(DownloadStatus::Progressing);
    UnPause();
}

// The flag is set first so that StartDownload ends at its next check. The progress callbacks are
// cleared before the batch is stopped, so stopping it cannot change the group's status. A routine
// still running later moves the item from NoStart to Done; an item that never started stays in
// NoStart.
void VersionManager::DownloadItem::Stop() {
    stopped_ = true;
    if (DownloadFiles) {
        DownloadFiles->updated.clear();
        DownloadFiles->Stop();
    }
    SetState(DownloadStatus::NoStart);
}

// ============================================================== status queries

void VersionManager::AddDownloadStateChangeDelete(std::function<void(const std::string&)> action) {
    if (action) OnDownloadStateChange.Add(std::move(action));
}

// Only a status of 100 or more counts; a running value of 1.0 does not. Simulation mode answers
// true for any name, even without a manager.
bool VersionManager::IsDownloaded(const std::string& group) {
    if (Versions::SimulationMode) return true;
    auto* vm = Instance();
    if (!vm) return false;
    auto it = vm->downloadGroup.find(group);
    return it != vm->downloadGroup.end() && it->second >= 100.0f;
}

// An empty list counts as downloaded, whereas GetDownloadProgress gives -1 for it.
bool VersionManager::IsDownloaded(const std::vector<std::string>& groups) {
    return std::all_of(groups.begin(), groups.end(), [](const std::string& g) { return IsDownloaded(g); });
}

// The second argument selects this overload: with it the text is an asset path, without it a group
// name looked up in downloadGroup.
bool VersionManager::IsDownloaded(const std::string& assetPath, bool checkStreamingAssets) {
    if (Versions::SimulationMode) return true;
    return Versions::IsDownloaded(assetPath, checkStreamingAssets);
}

// Gives -1 both for a group without an entry and for one whose download failed.
float VersionManager::GetDownloadProgress(const std::string& group) {
    auto* vm = Instance();
    if (!vm) return -1.0f;
    auto it = vm->downloadGroup.find(group);
    return it == vm->downloadGroup.end() ? -1.0f : it->second;
}

// Averages over all the names, with a finished group counted as 1 and one without an entry as 0:
// 100 and 0.5 give 0.75, while 0.5 and a missing one give 0.25. When every group is finished the
// result is 100, not 1. One failed group, or no entry for any name, makes it -1.
float VersionManager::GetDownloadProgress(const std::vector<std::string>& groups) {
    auto* vm = Instance();
    if (groups.empty() || !vm) return -1.0f;
    float sum = 0.0f;
    int missing = 0;
    int done = 0;
    for (auto& g : groups) {
        auto it = vm->downloadGroup.find(g);
        if (it == vm->downloadGroup.end()) {
            ++missing;
            continue;
        }
        if (it->second >= 100.0f) {
            ++done;
            sum += 1.0f;
        } else if (it->second >= 0.0f) {
            sum += it->second;
        } else {
            return -1.0f;
        }
    }
    const int n = static_cast<int>(groups.size());
    if (missing == n) return -1.0f;
    if (done == n) return 100.0f;
    return sum / static_cast<float>(n);
}

// One unknown group ends the call without the handler being called. The names and the handler are
// passed as parameters, not captured, because the coroutine outlives the lambda object but keeps
// its own copies of parameters.
void VersionManager::GetRealDownloadProgress(const std::vector<std::string>& groups, DownloadHandler handler) {
    auto unknown = UnknownGroups(groups);
    if (!unknown.empty()) {
        for (auto& g : unknown) Logger::Error(Format1("read GroupInfoConfig.asset error. not found group = {0}", g));
        return;
    }
    StartCoroutine([](std::vector<std::string> names, DownloadHandler h) -> engine::Routine {
        co_await engine::WaitUntil{[] { return !VersionManager::isChecking; }};
        auto query = Versions::GetDwonloadSizeWithGroup(names);
        co_await AwaitOperation(query);
        if (!h) co_return;
        // A failed group, or an empty list, reports -1 whatever the sizes say. Otherwise 50 bytes
        // left of 200 give 0.75, and a complete set gives 1, not the 100 used in downloadGroup.
        if (GetDownloadProgress(names) < 0.0f) {
            h(-1.0f);
        } else if (query->totalSize <= 0) {
            // Nothing left to fetch: the whole share is on the device.
            h(1.0f);
        } else {
            h(1.0f - static_cast<float>(query->downloadSize) / static_cast<float>(query->totalSize));
        }
    }(groups, std::move(handler)));
}

void VersionManager::GetDownloadSize(const std::vector<std::string>& groups, DownloadHandler handler) {
    auto unknown = UnknownGroups(groups);
    if (!unknown.empty()) {
        for (auto& g : unknown) Logger::Error(Format1("read GroupInfoConfig.asset error. not found group = {0}", g));
        return;
    }
    StartCoroutine([](std::vector<std::string> names, DownloadHandler h) -> engine::Routine {
        auto query = Versions::GetDwonloadSizeWithGroup(names);
        co_await AwaitOperation(query);
        // The byte count is passed as a float, so it is exact up to 16,777,216 and rounded beyond
        // that: 16,777,217 arrives as 16,777,216.
        if (h) h(static_cast<float>(query->downloadSize));
    }(groups, std::move(handler)));
}

// Paths are not checked against the group map, so unknown ones go into the query without an error
// logged here.
void VersionManager::GetAssetDownloadSize(const std::vector<std::string>& assetPaths, DownloadHandler handler) {
    StartCoroutine([](std::vector<std::string> paths, DownloadHandler h) -> engine::Routine {
        auto query = Versions::GetDownloadSizeAsync(paths);
        co_await AwaitOperation(query);
        if (h) h(static_cast<float>(query->downloadSize));
    }(assetPaths, std::move(handler)));
}

// Lists the changes of items still in a queue's cache whose size query has ended; other groups add
// nothing. A change without a bundle name uses the file name of its save path.
std::string VersionManager::GetDownloadBundleNames(const std::vector<std::string>& groups) {
    if (groups.empty()) return {};
    std::vector<std::string> names;
    std::set<std::string> seen;
    for (auto& g : groups) {
        for (auto& [queueName, queue] : downloadQueues()) {
            auto item = queue->Find(g);
            if (!item || !item->DownloadSize) continue;
            for (auto& c : item->DownloadSize->changes) {
                std::string name = c.bundle.empty() ? std::filesystem::path(c.savePath).filename().string() : c.bundle;
                // A bundle shared by several groups or queues is listed once, at its first place.
                if (name.empty() || !seen.insert(name).second) continue;
                names.push_back(name);
            }
        }
    }
    std::string out;
    for (std::size_t i = 0; i < names.size(); ++i) {
        if (i) out += "\n";
        out += names[i];
    }
    return out;
}

// The returned coroutine lets the caller wait until the clearing has ended.
std::shared_ptr<engine::Coroutine> VersionManager::ClearResByGroupNames(const std::vector<std::string>& groupNames) {
    return StartCoroutine(ClearGroupsRoutine(groupNames));
}

engine::Routine VersionManager::ClearGroupsRoutine(std::vector<std::string> groupNames) {
    auto op = Versions::ClearFilesAsyncByGroupNames(groupNames);
    if (op) {
        // The download folder is shared with the resource manager: its files, the version
        // files, manifests and status texts are never part of a group's clearing.
        op->files.erase(std::remove_if(op->files.begin(), op->files.end(), IsProtectedFile), op->files.end());
        co_await std::static_pointer_cast<engine::AsyncOperation>(op);
    }
    // Runs after the wait, so the status is not refreshed while the operation is still deleting
    // files, and also when there was no operation.
    RefreshDownloadStatus(groupNames);
    DownloadInitFinishCallBackToLua();
}
