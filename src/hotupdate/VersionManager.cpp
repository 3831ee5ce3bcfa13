/*
 * Keeps the bundle versions, the group configuration and the download status in step with the
 * content servers, and undoes an update that did not complete. Init first restores interrupted
 * back-ups from disk, then initialises the versions, loads the group map and derives the download
 * status from it. The version checks share the isChecking flag, so one runs at a time; each
 * reports its result through a callback. Back-ups exist twice: the copy in memory serves a
 * roll-back in the same launch, the copy on disk serves the next start. RollbackFailedDownloads
 * needs both the back-ups and the preload size query to have been made before it.
 */
#include "hotupdate/VersionManager.h"

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <optional>
#include <set>

#include <nlohmann/json.hpp>

#include "core/AppData.h"
#include "core/ChannelData.h"
#include "core/CoroutineManager.h"
#include "core/Localizable.h"
#include "core/Logger.h"
#include "core/RootServices.h"
#include "engine/Assets.h"
#include "engine/Scene.h"
#include "hotupdate/DownloadQueue.h"
#include "hotupdate/UpdateManager.h"
#include "hotupdate/morvane/AssetManager.h"
#include "hotupdate/morvane/BuildVersions.h"
#include "hotupdate/morvane/Downloader.h"
#include "hotupdate/morvane/Files.h"
#include "hotupdate/morvane/Loadable.h"
#include "hotupdate/morvane/Log.h"
#include "hotupdate/morvane/PathManager.h"
#include "hotupdate/morvane/Updater.h"
#include "hotupdate/morvane/Versions.h"
#include "sdk/NativeUtils.h"

using morvane::OperationStatus;
using morvane::Versions;

std::string VersionManager::appName;
// Set by a roll-back of the main versions file; from then on CheckHotUpdateStateInRunTime returns
// at once, so the rolled-back update is not fetched again by the run-time re-check.
bool VersionManager::SkipMainHotUpdateThisLaunch = false;

namespace {

VersionManager* g_instance = nullptr;
// When set, RunTimeCheck awaits this routine in place of the version request; it answers through
// the bool it is handed.
VersionManager::RuntimeDecision g_runtimeDecision;

// Replaces only the first {0}; a text without the placeholder comes back unchanged.
std::string Format1(std::string text, const std::string& a) {
    auto at = text.find("{0}");
    if (at != std::string::npos) text.replace(at, 3, a);
    return text;
}

// {0} is filled before {1} is searched for, so the first value must not itself contain "{1}".
// "retry {0}/{1}" with 2 and 3 gives "retry 2/3".
std::string Format2(std::string text, const std::string& a, const std::string& b) {
    text = Format1(std::move(text), a);
    auto at = text.find("{1}");
    if (at != std::string::npos) text.replace(at, 3, b);
    return text;
}

// Holds isChecking for one version check; a check routine that is stopped (its frame
// destroyed) lets go of it too, so later checks never wait forever.
class CheckLock {
public:
    // Sets the flag without testing it, so the routine must have waited for NotChecking just
    // before, with no suspension in between.
    CheckLock() { VersionManager::isChecking = true; }
    ~CheckLock() { VersionManager::isChecking = false; }
    // Not copyable: the destructor of a copy would clear the flag while the first holder is still
    // checking.
    CheckLock(const CheckLock&) = delete;
    CheckLock& operator=(const CheckLock&) = delete;
};

bool NotChecking() { return !VersionManager::isChecking; }

}  // namespace

// ============================================================== component

VersionManager* VersionManager::Instance() { return g_instance; }

void VersionManager::Awake() { g_instance = this; }

// Clears the pointer only if it still names this component, so destroying an older one does not
// unregister a newer one that has already run Awake.
void VersionManager::OnDestroy() {
    if (g_instance == this) g_instance = nullptr;
}

// A vector rather than a map keeps the groups in configuration order. Look-ups are linear, and
// ReloadConfig keeps the names unique.
std::vector<std::pair<std::string, std::shared_ptr<morvane::Scripts::GroupAssetConfig>>>& VersionManager::groupMap() {
    static std::vector<std::pair<std::string, std::shared_ptr<morvane::Scripts::GroupAssetConfig>>> map;
    return map;
}

// Resets class-level state only: the registered instance, groupInfo, slotsGroupInfo and
// hotUpdateBackups are not touched here.
void VersionManager::ResetClassState() {
    groupMap().clear();
    downloadQueues().clear();
    isChecking = false;
    appName.clear();
    SkipMainHotUpdateThisLaunch = false;
    OnDownloadStateChange.Clear();
    InitCallBack.Clear();
    LoadGroupAssetTotalCountDict.clear();
    LoadedGroupAssetCountDict.clear();
    g_runtimeDecision = nullptr;
}

void VersionManager::SetRuntimeDecision(RuntimeDecision decision) { g_runtimeDecision = std::move(decision); }

// ============================================================== start-up and addresses

engine::Routine VersionManager::Init() {
    if (auto channel = AppData::ChannelData()) {
        std::string name;
        // Drops white space and lower-cases the rest, so "My App" becomes "myapp". The casts to
        // unsigned char are needed because isspace and tolower are undefined for negative char
        // values.
        for (char c : channel->AppName) {
            if (!std::isspace(static_cast<unsigned char>(c))) name.push_back(static_cast<char>(std::tolower(static_cast<unsigned char>(c))));
        }
        appName = name;
    }
    // Engine start of the versioning module.
    morvane::Versions::VerifyMode = morvane::VerifyMode::Hash;
    morvane::Updater::Ensure();
    morvane::Downloader::Ensure();
    // The transfers have no per-host connection limit of their own to raise.
    if (RestoreInterruptedHotUpdate()) {
        Logger::Warning("VersionManager: an interrupted hot update was rolled back");
    }
    // Must come after the restore above, so that initialisation works from the restored version
    // files and not from those of the interrupted update.
    auto init = Versions::InitializeAsync();
    Logger::Log("初始化版本文件，清单文件");
    if (!init) {
        Logger::Log("初始化版本文件失败");
    } else {
        co_await std::static_pointer_cast<engine::AsyncOperation>(init);
    }
    // The group map has to be filled before the next call, which walks it to find the groups whose
    // status it refreshes.
    ReloadGroupInfo();
    InitDownloadStatusAndCallBack();
    downloadStatusFile = GetDownloadDataPath() + "/" + kDownloadStatusFile;
}

// Setting the main address also ends offline mode; setting the slots address does not.
void VersionManager::SetDownloadURL(const std::string& url) {
    Versions::OfflineMode = false;
    morvane::Downloader::DownloadURL = url;
}

void VersionManager::SetSlotsDownloadURL(const std::string& url) { morvane::Downloader::DownloadSlotsURL = url; }
std::string VersionManager::GetDownloadURL() { return morvane::Downloader::DownloadURL; }
std::string VersionManager::GetDownloadDataPath() { return morvane::Downloader::DownloadDataPath(); }
void VersionManager::SetOfflineMode(bool isOffline) { Versions::OfflineMode = isOffline; }

// ============================================================== group map and download status

void VersionManager::ReloadConfig(bool slots) {
    // Every early return below comes before the shared state is changed, so a missing or malformed
    // configuration leaves the previous group info and group map in use.
    const std::string path = slots ? SlotsGroupConfigPath : GroupConfigPath;
    const std::string label = slots ? "SlotsGroupInfoConfig.asset" : "GroupInfoConfig.asset";
    if (!Versions::Contains(path)) {
        Logger::Error(label + " not found");
        return;
    }
    std::shared_ptr<morvane::Asset> handle;
    try {
        handle = morvane::Asset::Load(path, engine::AssetType::Any);
    } catch (const std::exception& e) {
        Logger::Error(label + " load failed: " + e.what());
        return;
    }
    // Null when the asset is not a data object; the text asset form is then tried below.
    auto* data = handle ? dynamic_cast<engine::DataObject*>(handle->asset.get()) : nullptr;
    if (!handle || !handle->asset) {
        Logger::Error(label + " load failed");
        if (handle) handle->Release();
        return;
    }
    std::shared_ptr<morvane::Scripts::GroupInfo> info;
    try {
        if (data) {
            info = morvane::Scripts::GroupInfo::FromJson(data->fields());
        } else if (auto* text = dynamic_cast<engine::TextAsset*>(handle->asset.get())) {
            // A configuration shipped as a JSON text asset.
            auto fields = nlohmann::json::parse(text->text(), nullptr, false);
            // Parsing runs with exceptions off, so malformed text yields a discarded value that is
            // not an object. info then stays null and is reported below.
            if (fields.is_object()) info = morvane::Scripts::GroupInfo::FromJson(fields);
        }
    } catch (const std::exception&) {
        info = nullptr;
    }
    if (!info) {
        Logger::Error(label + " is not a correct text format");
        handle->Release();
        return;
    }
    auto& map = groupMap();
    if (slots) {
        // The kept info is a clone, while the map entries below point at the group objects of the
        // loaded info itself.
        slotsGroupInfo = info->Clone();
    } else {
        groupInfo = info->Clone();
        // Only the main configuration starts from an empty map; the slots configuration is merged
        // into what is there. A main reload therefore also drops the slots groups until
        // ReloadSlotsGroupInfo runs again.
        map.clear();
    }
    for (auto& g : info->allGroup) {
        if (!g) continue;
        // A group whose name is already present keeps its position and gets the new object, so for
        // a duplicate name the last one loaded wins.
        auto it = std::find_if(map.begin(), map.end(), [&](auto& e) { return e.first == g->GroupName; });
        if (it == map.end()) map.emplace_back(g->GroupName, g);
        else it->second = g;
    }
    handle->Release();
}

void VersionManager::ReloadGroupInfo() { ReloadConfig(false); }
void VersionManager::ReloadSlotsGroupInfo() { ReloadConfig(true); }

// A group gets 100 when no bundle of it is missing, which includes a group without bundles.
// Otherwise only a stale 100 is removed: a stored 40 stays 40 as partial progress, while a stored
// 100 is erased.
void VersionManager::RefreshDownloadStatus(const std::vector<std::string>& groups) {
    for (auto& name : groups) {
        bool all = true;
        for (auto& bundle : Versions::GetGroupBundles({name})) {
            if (bundle && !Versions::IsDownloaded(*bundle, true)) {
                all = false;
                break;
            }
        }
        if (all) {
            downloadGroup[name] = 100.0f;
        } else {
            auto it = downloadGroup.find(name);
            if (it != downloadGroup.end() && it->second >= 100.0f) downloadGroup.erase(it);
        }
    }
}

void VersionManager::InitDownloadStatus() {
    std::vector<std::string> names;
    for (auto& [name, config] : groupMap()) names.push_back(name);
    RefreshDownloadStatus(names);
}

// The status is refreshed before Lua is notified, so a script that reacts to the message reads
// current values.
void VersionManager::InitDownloadStatusAndCallBack() {
    InitDownloadStatus();
    DownloadInitFinishCallBackToLua();
}

void VersionManager::DownloadInitFinishCallBackToLua() { NativeUtils::CallBackToLua({{"Method", "DownloadInitFinish"}}); }

bool VersionManager::Contains(const std::string& assetPath) { return Versions::Contains(assetPath); }

// Returns nothing when no bundle is known for the path, which differs from a bundle whose group
// name is empty.
std::optional<std::string> VersionManager::GetGroup(const std::string& path) {
    auto bundle = Versions::GetBundle(path);
    if (!bundle) return std::nullopt;
    return bundle->groupName;
}

bool VersionManager::HasGroup(const std::string& group) {
    auto& map = groupMap();
    return std::any_of(map.begin(), map.end(), [&](auto& e) { return e.first == group; });
}

// True only if every name is known; an empty list also gives true.
bool VersionManager::HasGroup(const std::vector<std::string>& groups) {
    return std::all_of(groups.begin(), groups.end(), [](const std::string& g) { return HasGroup(g); });
}

// An unknown group logs an error and counts as not automatic; a known group with a null
// configuration gives false without a log line.
bool VersionManager::IsAutoDownloadGroup(const std::string& group) {
    for (auto& [name, config] : groupMap()) {
        if (name == group) return config && config->IsAutoDownload;
    }
    Logger::Error(Format1("read GroupInfoConfig.asset error. not found group = {0}", group));
    return false;
}

bool VersionManager::IsPackageInnerGroup(const std::string& groupName) const {
    if (!groupInfo) return false;
    auto& list = groupInfo->preloadGroup;
    return std::find(list.begin(), list.end(), groupName) != list.end();
}

// ============================================================== preload set, files

std::shared_ptr<engine::Coroutine> VersionManager::GetPreloadResDownloadSize() { return StartCoroutine(PreloadResDownloadSizeRoutine()); }

engine::Routine VersionManager::PreloadResDownloadSizeRoutine() {
    // Ending here leaves preloadUpdateAssets and preloadResDownloadSize as an earlier run set
    // them.
    if (!groupInfo) {
        Logger::Error("groupInfo is null,check GroupInfoConfig.asset!");
        co_return;
    }
    std::vector<std::string> assets;
    std::set<std::string> seen;
    // Collects assets in first-seen order without duplicates: the lists a, b and b, c together
    // give a, b, c. An asset that is in both a preload group and preloadAsset is thus queried
    // once.
    auto add = [&](const std::vector<std::string>& list) {
        for (auto& a : list) {
            if (seen.insert(a).second) assets.push_back(a);
        }
    };
    // A complete package holds everything: its preload set is empty and nothing is fetched.
    if (!groupInfo->isCompletePkg) {
        add(Versions::GetGroupAssets(groupInfo->preloadGroup));
        add(groupInfo->preloadAsset);
        if (slotsGroupInfo) add(Versions::GetGroupAssets(slotsGroupInfo->preloadGroup));
    }
    preloadUpdateAssets = assets;
    if (assets.empty()) {
        // An empty request must not be read as "every bundle": an ended query of size 0.
        auto empty = std::make_shared<morvane::GetDownloadSize>();
        empty->status = OperationStatus::Success;
        preloadResDownloadSize = empty;
        co_return;
    }
    auto query = Versions::GetDownloadSizeAsync(assets);
    // Published before it has finished, so a reader has to wait for this routine to end before
    // relying on the size.
    preloadResDownloadSize = query;
    if (query) co_await std::static_pointer_cast<engine::AsyncOperation>(query);
}

// Every failure ends in an empty list plus an error line, so callers need no separate error path;
// simulation mode returns empty without logging.
std::vector<std::string> VersionManager::GetBackDownloadConfig() {
    if (Versions::SimulationMode) return {};
    std::shared_ptr<morvane::Asset> handle;
    try {
        handle = morvane::Asset::Load(BackDownloadConfigPath, engine::AssetType::DataObject);
    } catch (const std::exception&) {
        handle = nullptr;
    }
    if (!handle || !handle->asset) {
        Logger::Error("BackDownloadConfig.asset load failed");
        if (handle) handle->Release();
        return {};
    }
    std::vector<std::string> result;
    auto* data = dynamic_cast<engine::DataObject*>(handle->asset.get());
    try {
        // Thrown only to reach the handler below, so that a wrong asset type is logged like
        // malformed content and the handle is still released afterwards.
        if (!data) throw std::runtime_error("not a data object");
        auto info = morvane::Scripts::BackDownloadInfo::FromJson(data->fields());
        if (!info) throw std::runtime_error("empty");
        result = info->assetPaths;
    } catch (const std::exception&) {
        Logger::Error("BackDownloadConfig.asset is not a correct text format");
    }
    handle->Release();
    return result;
}

// Before Init has set downloadStatusFile the same path is built here. An absent file reads as an
// empty string.
std::string VersionManager::GetDownloadData() const {
    auto path = downloadStatusFile.empty() ? GetDownloadDataPath() + "/" + kDownloadStatusFile : downloadStatusFile;
    return morvane::ReadFile(path).value_or("");
}

// A failed write is logged and not passed on, so callers cannot tell from the call whether the
// data was stored.
void VersionManager::SaveDownloadData(const std::string& data) const {
    if (Versions::SimulationMode) return;
    auto path = downloadStatusFile.empty() ? GetDownloadDataPath() + "/" + kDownloadStatusFile : downloadStatusFile;
    try {
        morvane::WriteFileAtomic(path, data);
    } catch (const std::exception& e) {
        Logger::Error(std::string("SaveDownloadData failed: ") + e.what());
    }
}

// Deletes the main versions file in the download folder, not the status file that SaveDownloadData
// writes. Versions already loaded are not changed here.
void VersionManager::ClearDownloadData() {
    auto path = GetDownloadDataPath() + "/" + Versions::kVersionsFile;
    if (morvane::FileExists(path)) morvane::DeleteFile(path);
}

// ============================================================== version checks

engine::Routine VersionManager::CheckWithRetries(bool slots, UpdateCallback updateCallback) {
    // Waits until no other check holds the flag. The lock is taken directly after the wait, so two
    // waiting checks cannot both go on.
    co_await engine::WaitUntil{NotChecking};
    // Starts as Failed, so the callback reports a failure should the loop make no attempt at all.
    OperationStatus reported = OperationStatus::Failed;
    {
        CheckLock lock;
        for (int i = 0; i < UpdateRetryTimes; ++i) {
            bool retry = false;
            // Each attempt starts with a fresh check, also when only the manifest download of the
            // previous attempt failed.
            auto check = slots ? Versions::CheckSlotsUpdateAsync() : Versions::CheckMainUpdateAsync();
            co_await std::static_pointer_cast<engine::AsyncOperation>(check);
            // Holds the result of the latest step. With nothing to download the check's own status
            // is reported; otherwise the download's status replaces it below.
            reported = check->status;
            const auto tries = std::to_string(UpdateRetryTimes);
            if (check->status == OperationStatus::Failed) {
                Logger::Warning(Format2(slots ? "Failed to update slots version information, retry {0}/{1}."
                                              : "Failed to update version information, retry {0}/{1}.",
                                        std::to_string(i + 1), tries));
                retry = true;
            } else if ((slots ? check->slotsDownloadSize : check->downloadSize) > 0) {
                auto download = slots ? check->DownloadSlotsAsync() : check->DownloadAsync();
                if (!slots && download) {
                    // The manifest download shows the update-check text without a bar.
                    download->updated.push_back([](morvane::DownloadFiles&) { RootServices::UpdateProgress(Localizable::GetUpdateCheckStr(1), -1.0f); });
                }
                co_await std::static_pointer_cast<engine::AsyncOperation>(download);
                reported = download->status;
                if (download->status == OperationStatus::Failed) {
                    Logger::Warning(Format2(slots ? "Failed to download slots version manifest, retry {0}/{1}."
                                                  : "Failed to download version manifest, retry {0}/{1}.",
                                            std::to_string(i + 1), tries));
                    retry = true;
                }
            }
            if (!retry) break;
            // The pause grows with each attempt: with three attempts it is one interval after the
            // first and two after the second. None follows the last, so the final failure is
            // reported at once.
            if (i + 1 < UpdateRetryTimes) co_await engine::WaitForSeconds{UpdateRetryInterval * static_cast<float>(i + 1)};
        }
        // Called once, after the last attempt and still inside the lock's scope, so a check
        // started from the callback waits until this scope is left.
        if (updateCallback) updateCallback(reported);
    }
}

engine::Routine VersionManager::CheckUpdateVersionWithProgress(UpdateCallback updateCallback) {
    co_await CheckWithRetries(false, std::move(updateCallback));
}

engine::Routine VersionManager::CheckUpdateSlotsVersionWithProgress(UpdateCallback updateCallback) {
    co_await CheckWithRetries(true, std::move(updateCallback));
}

// A single attempt without retries: a failed check or download goes straight to the callback.
engine::Routine VersionManager::CheckUpdateVersion(UpdateCallback updateCallback) {
    co_await engine::WaitUntil{NotChecking};
    // Held in an optional so that the failure path can let go of the lock before this routine
    // ends.
    std::optional<CheckLock> lock(std::in_place);
    auto check = Versions::CheckMainUpdateAsync();
    co_await std::static_pointer_cast<engine::AsyncOperation>(check);
    if (check->status == OperationStatus::Failed) {
        Logger::Warning("Failed to update version information, please check the network status and try again.");
        // Released first: a callback that checks again starts at once, and its own hold is
        // not undone when this routine ends.
        lock.reset();
        if (updateCallback) updateCallback(check->status);
        co_return;
    }
    OperationStatus status = check->status;
    if (check->downloadSize > 0) {
        auto download = check->DownloadAsync();
        co_await std::static_pointer_cast<engine::AsyncOperation>(download);
        status = download->status;
    }
    if (updateCallback) updateCallback(status);
}

// Returns the coroutine handle, which lets CheckHotUpdateStateInRunTime stop a check that is still
// running.
std::shared_ptr<engine::Coroutine> VersionManager::UpdateVersionAsync(UpdateCallback updateCallback) {
    return StartCoroutine(CheckUpdateVersion(std::move(updateCallback)));
}

// Reloads the group info before calling back, so the callback already sees the new groups. When
// there is nothing to download it passes on the status of the size query. The isChecking flag is
// not taken here.
engine::Routine VersionManager::CheckUpdateGroupConfig(UpdateCallback updateCallback) {
    auto size = Versions::GetDownloadSizeAsync({GroupConfigPath});
    co_await std::static_pointer_cast<engine::AsyncOperation>(size);
    if (size->downloadSize > 0) {
        auto download = size->DownloadAsync();
        co_await std::static_pointer_cast<engine::AsyncOperation>(download);
        if (download->status == OperationStatus::Failed) {
            Logger::Warning("Failed to update GroupInfoConfig, please check the network status and try again.");
        } else {
            ReloadGroupInfo();
        }
        if (updateCallback) updateCallback(download->status);
    } else if (updateCallback) {
        updateCallback(size->status);
    }
}

engine::Routine VersionManager::CheckUpdateSlotsGroupConfig() {
    // Reset first, so the count stays 0 when this run downloads nothing instead of showing that of
    // an earlier run.
    slotsGroupConfigAttemptCount = 0;
    auto size = Versions::GetDownloadSizeAsync({SlotsGroupConfigPath});
    co_await std::static_pointer_cast<engine::AsyncOperation>(size);
    if (size->downloadSize > 0) {
        auto download = size->DownloadAsync();
        co_await std::static_pointer_cast<engine::AsyncOperation>(download);
        slotsGroupConfigAttemptCount = download->attemptCount();
        if (download->status == OperationStatus::Failed) {
            Logger::Warning("Failed to update GroupInfoConfig, please check the network status and try again.");
        }
    }
    // Runs whether or not anything was downloaded, even after a failed download, so that a
    // configuration already on the device still gets into the group map.
    ReloadSlotsGroupInfo();
}

// ============================================================== back-up and roll-back

std::string VersionManager::VersionFilePath(const std::string& filename) { return morvane::Downloader::GetDownloadDataPath(filename); }

std::string VersionManager::BackupPath(const std::string& filename) {
    return GetDownloadDataPath() + "/" + kBackupFolder + "/" + filename + ".bak";
}

// Keeps the current bytes of a version file under its name; a second back-up of the same name
// replaces the first. The path look-up may refuse a name by throwing, and then nothing is
// recorded.
void VersionManager::BackupHotUpdate(const std::string& filename) {
    std::string path;
    try {
        path = VersionFilePath(filename);
    } catch (const std::exception& e) {
        Logger::Error(std::string("BackupHotUpdate refused ") + filename + ": " + e.what());
        return;
    }
    // Only the main versions file has this fallback: when it is not in the download folder, the
    // bytes come from the temporary path. A roll-back still writes them to the download folder.
    if (filename == Versions::kVersionsFile && !morvane::FileExists(path)) path = morvane::PathManager::GetTemporaryPath(filename);
    std::optional<std::string> bytes = morvane::FileExists(path) ? morvane::ReadFile(path) : std::nullopt;
    // An entry without bytes is kept too: it tells RollbackHotUpdate to delete the file instead of
    // rewriting it.
    hotUpdateBackups[filename] = bytes;
    // On disk: "1" + the bytes, or "0" when the file did not exist. Written atomically, so a
    // back-up is either whole or absent.
    try {
        morvane::WriteFileAtomic(BackupPath(filename), bytes ? "1" + *bytes : std::string("0"));
    } catch (const std::exception& e) {
        // The copy in memory remains, so a roll-back in this launch still works; only the restore
        // at the next start has nothing to use.
        Logger::Error(std::string("BackupHotUpdate could not keep ") + filename + " on disk: " + e.what());
    }
}

void VersionManager::RollbackHotUpdate(const std::string& filename) {
    auto found = hotUpdateBackups.find(filename);
    // Without a back-up nothing happens, so a second roll-back of the same file does nothing once
    // the first has succeeded.
    if (found == hotUpdateBackups.end()) return;
    const std::optional<std::string> backup = found->second;
    std::string path;
    try {
        path = VersionFilePath(filename);
    } catch (const std::exception& e) {
        Logger::Error(std::string("RollbackHotUpdate refused ") + filename + ": " + e.what());
        return;
    }
    // Read before the file is overwritten, because the loop further down needs to know which
    // entries the update had brought in.
    auto current = morvane::BuildVersions::Load(path);
    try {
        if (backup) morvane::WriteFileAtomic(path, *backup);
        else if (morvane::FileExists(path)) morvane::DeleteFile(path);
    } catch (const std::exception& e) {
        Logger::Error(std::string("RollbackHotUpdate could not restore ") + filename + ": " + e.what());
        // Leaves the back-up in memory and on disk, so the roll-back can be tried again now or at
        // the next start.
        return;
    }
    auto restored = morvane::BuildVersions::Load(path);
    for (auto& entry : restored.data) Versions::LoadVersion(entry);
    // Entries the restored file does not know are replaced by an empty manifest of the same name.
    // If the update had "base" and "extra" and the back-up only "base", then "base" is loaded
    // again and "extra" is left without bundles.
    for (auto& entry : current.data) {
        if (restored.Get(entry.name)) continue;
        if (!Versions::GetVersion(entry.name)) continue;
        auto empty = std::make_shared<morvane::Manifest>();
        empty->name = entry.name;
        empty->OnLoad();
        Versions::LoadVersion(empty);
    }
    if (filename == Versions::kVersionsFile) {
        SkipMainHotUpdateThisLaunch = true;
        // The test avoids the error that ReloadConfig logs when the restored versions do not
        // contain the configuration.
        if (Versions::Contains(GroupConfigPath)) ReloadGroupInfo();
    } else {
        Versions::ReloadPlayerSlotsVersions(restored);
        if (Versions::Contains(SlotsGroupConfigPath)) {
            ReloadSlotsGroupInfo();
        } else if (slotsGroupInfo) {
            // The restored versions have no slots configuration, so the groups it had added are
            // taken out of the map by name before the info itself is dropped.
            auto& map = groupMap();
            for (auto& g : slotsGroupInfo->allGroup) {
                if (!g) continue;
                map.erase(std::remove_if(map.begin(), map.end(), [&](auto& e) { return e.first == g->GroupName; }), map.end());
            }
            slotsGroupInfo = nullptr;
        }
    }
    // Dropped only after the restore succeeded. The disk copy goes as well, or the next start
    // would restore this file once more.
    hotUpdateBackups.erase(filename);
    morvane::DeleteFile(BackupPath(filename));
}

void VersionManager::RollbackFailedDownloads() {
    if (!preloadResDownloadSize) return;
    // The names are copied first because RollbackHotUpdate erases from hotUpdateBackups, which
    // would invalidate an iteration over it.
    std::vector<std::string> names;
    for (auto& [name, bytes] : hotUpdateBackups) names.push_back(name);
    for (auto& name : names) {
        std::string path;
        try {
            path = VersionFilePath(name);
        } catch (const std::exception&) {
            // A name whose path is refused is skipped, and the other streams are still examined.
            continue;
        }
        auto versions = morvane::BuildVersions::Load(path);
        bool rollback = false;
        // Each stream is judged by its own manifests: if a changed bundle of the main stream is
        // missing while those of the slots stream are all present, only the main file is rolled
        // back. One missing bundle is enough.
        for (auto& entry : versions.data) {
            auto manifest = Versions::GetVersion(entry.name);
            if (!manifest) continue;
            for (auto& change : preloadResDownloadSize->changes) {
                auto bundle = manifest->GetBundle(change.bundle);
                if (bundle && !Versions::IsDownloaded(*bundle, true)) {
                    rollback = true;
                    break;
                }
            }
            if (rollback) break;
        }
        if (rollback) RollbackHotUpdate(name);
    }
}

void VersionManager::ClearHotUpdateBackups() {
    hotUpdateBackups.clear();
    // Both back-ups go at once: the folder is renamed away (one step) and only then removed, so
    // a start after a kill never finds one stream's back-up without the other's and rolls back
    // only that stream.
    const auto folder = GetDownloadDataPath() + "/" + kBackupFolder;
    const auto dropped = folder + ".dropped";
    std::error_code ec;
    // Removes leftovers of an earlier clearing, because a directory cannot be renamed onto one
    // that is not empty.
    std::filesystem::remove_all(dropped, ec);
    std::filesystem::rename(folder, dropped, ec);
    // If the rename failed, the folder is removed in place instead. When there was no back-up
    // folder at all, this does nothing.
    std::filesystem::remove_all(ec ? folder : dropped, ec);
}

bool VersionManager::RestoreInterruptedHotUpdate() {
    const auto folder = GetDownloadDataPath() + "/" + kBackupFolder;
    std::error_code ec;
    std::filesystem::remove_all(folder + ".dropped", ec);  // cleared back-ups whose removal was cut short
    // No folder is the normal case: the last update either completed and cleared its back-ups, or
    // none was begun.
    if (!std::filesystem::is_directory(folder, ec)) return false;
    bool restored = false;
    for (const char* name : {Versions::kVersionsFile, Versions::kSlotsVersionsFile}) {
        auto backup = folder + "/" + name + ".bak";
        auto bytes = morvane::ReadFile(backup);
        // A stream with no back-up, or with an empty one, is left as it is.
        if (!bytes || bytes->empty()) continue;
        try {
            auto target = morvane::Downloader::GetDownloadDataPath(name);
            // Reads the format written by BackupHotUpdate: "1abc" puts back a file holding "abc",
            // while "0" deletes the target because it did not exist before the update.
            if ((*bytes)[0] == '1') morvane::WriteFileAtomic(target, std::string_view(*bytes).substr(1));
            else morvane::DeleteFile(target);
            // The update flow of this launch checks again from the restored files, so the
            // launch is not marked as skipping its main update.
            restored = true;
        } catch (const std::exception& e) {
            Logger::Error(std::string("VersionManager: restoring ") + name + " failed: " + e.what());
            // Leaves the back-up folder in place so the next start tries again. Repeating a stream
            // that was already restored gives the same file.
            return restored;
        }
    }
    // Reached only when no restore failed, since from here on the back-ups are gone.
    std::filesystem::remove_all(folder, ec);
    return restored;
}

// ============================================================== run-time re-check

void VersionManager::CheckHotUpdateStateInRunTime(bool) {
    if (SkipMainHotUpdateThisLaunch) return;
    // The earlier re-check and the check it started are stopped together; their frames let
    // go of the check lock.
    if (runtimeInnerCheck_) {
        // The inner check is a coroutine of its own, so it has to be stopped separately from the
        // outer one.
        StopCoroutine(runtimeInnerCheck_);
        runtimeInnerCheck_ = nullptr;
    }
    if (runtimeCheck_) {
        StopCoroutine(runtimeCheck_);
        runtimeCheck_ = nullptr;
    }
    runtimeCheck_ = StartCoroutine(RunTimeCheck());
}

void VersionManager::UpdateManifestCallback(OperationStatus status) { runtimeCheckStatus_ = status; }

engine::Routine VersionManager::RunTimeCheck() {
    bool wantsDataUpdate = false;
    if (g_runtimeDecision) {
        // The routine writes its answer into the local variable, which lives in this frame while
        // it is awaited.
        co_await g_runtimeDecision(wantsDataUpdate);
    } else {
        auto request = Corlanix::CoroutineManager::AddCoroutine(UpdateManager::RequestVersionInfo(true, -1));
        if (request) co_await request;
        if (AppData::NewUpdateData()) {
            // CheckDataVersion may throw; the warning is logged and wantsDataUpdate stays false,
            // so no update is started on an unclear answer.
            try {
                auto state = UpdateManager::CheckDataVersion();
                wantsDataUpdate = state == AppVersionState::MustNewUpdateData || state == AppVersionState::HaveNewerData;
            } catch (const std::exception& e) {
                Logger::Warning(std::string("CheckHotUpdateStateInRunTime: ") + e.what());
            }
        }
    }
    if (!wantsDataUpdate) co_return;
    // Kept in a member so that a new re-check can stop it while this routine is suspended.
    runtimeInnerCheck_ = UpdateVersionAsync([this](OperationStatus s) { UpdateManifestCallback(s); });
    auto inner = runtimeInnerCheck_;
    co_await inner;
    // Compared with the local copy, so that only the handle of this run's own check is cleared.
    if (runtimeInnerCheck_ == inner) runtimeInnerCheck_ = nullptr;
    if (runtimeCheckStatus_ == OperationStatus::Success) {
        // The status is brought up to date with the new versions before automatic downloads are
        // handled.
        InitDownloadStatusAndCallBack();
        HandleAutoDownload();
    }
}
