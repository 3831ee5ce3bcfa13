#pragma once
// The version manager: the facade over the versioning module for the update flow and the
// scripts, one component on a scene object for the app's lifetime. It keeps the group map of
// the two bundle-group configurations, the download-status map (per group: 100 downloaded,
// 0..1 while downloading, -1 failed or unknown), the preload set, the version checks of the
// main and slots streams with back-up and roll-back of their version files, the group
// download items and the named download queues that drive them. Main thread only; its
// routines run on this component, which advances the queues once per frame.
//
// The back-ups of the version files are kept on disk (folder "HotUpdateBackup" beside the
// download folder) until the update flow clears them, so a process that ends between applying
// new manifests and receiving their bundles rolls back at its next start.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <type_traits>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "core/YarrowhallDelegates.h"
#include "engine/AssetBundle.h"
#include "engine/Assets.h"
#include "engine/Component.h"
#include "engine/GameObject.h"
#include "engine/Coroutine.h"
#include "hotupdate/morvane/GroupInfo.h"
#include "hotupdate/morvane/Operation.h"
#include "hotupdate/morvane/Operations.h"
#include "core/Delegate.h"
#include "uikit/Widgets.h"

class VersionManager : public engine::GameBehaviour {
public:
    std::string TypeName() const override { return "VersionManager"; }
    void Awake() override;
    void OnDestroy() override;

    // ---- constants ----
    static constexpr const char* GroupConfigPath = "Assets/Arts/Config/Runtime/GroupInfoConfig.asset";
    static constexpr const char* SlotsGroupConfigPath = "Assets/Slots/Config/SlotsGroupInfoConfig.asset";
    static constexpr const char* BackDownloadConfigPath = "Assets/Arts/Config/Runtime/BackDownloadConfig.asset";
    static constexpr int UpdateRetryTimes = 1;
    static constexpr float UpdateRetryInterval = 0.5f;
    static constexpr const char* kDownloadStatusFile = "DownloadStatus.txt";
    static constexpr const char* kBackupFolder = "HotUpdateBackup";

    using DownloadHandler = std::function<void(float)>;
    using UpdateCallback = std::function<void(morvane::OperationStatus)>;

    // ---- download items ----
    enum class DownloadStatus { NoStart = 0, Progressing = 1, Pause = 2, Wait = 3, Done = 4 };

    class DownloadItem : public std::enable_shared_from_this<DownloadItem> {
    public:
        static inline int MaxDownloads = 5;
        static inline int maxRetryTimes = 0;

        // Starts the size query on the version manager's component.
        static std::shared_ptr<DownloadItem> Create(const std::string& key, std::function<void(DownloadItem&)> completed);

        std::string Key;
        std::shared_ptr<morvane::GetDownloadSize> DownloadSize;
        std::shared_ptr<morvane::DownloadFiles> DownloadFiles;
        std::vector<std::function<void(DownloadItem&)>> completed;
        int retryTimes = 0;
        bool IsPause = false;

        DownloadStatus State() const { return state_; }
        void SetState(DownloadStatus state);
        float Progress() const;
        std::int64_t Bandwidth() const;

        // The download routine; the queue starts it on the version manager's component.
        engine::Routine StartDownload();
        void Pause();
        void UnPause();
        void Wait();
        void Play();
        void Stop();

    private:
        engine::Routine QuerySize();
        void OnBatchProgress(morvane::DownloadFiles& batch);

        DownloadStatus state_ = DownloadStatus::NoStart;
        std::int64_t allDownloadedBytes_ = 0;
        std::int64_t totalSize_ = 0;
        float lastPors_ = 0.0f;
        bool stopped_ = false;
    };

    // ---- component and class-wide state ----
    static VersionManager* Instance();

    std::map<std::string, float> downloadGroup;
    std::string downloadStatusFile;
    std::shared_ptr<morvane::Scripts::GroupInfo> groupInfo;
    std::shared_ptr<morvane::Scripts::GroupInfo> slotsGroupInfo;
    std::map<std::string, std::optional<std::string>> hotUpdateBackups;
    std::shared_ptr<morvane::GetDownloadSize> preloadResDownloadSize;
    std::vector<std::string> preloadUpdateAssets;
    int slotsGroupConfigAttemptCount = 0;

    // Group name -> record, main configuration first, each name once (map order: entry order).
    static std::vector<std::pair<std::string, std::shared_ptr<morvane::Scripts::GroupAssetConfig>>>& groupMap();
    static inline bool isChecking = false;
    static std::string appName;
    static bool SkipMainHotUpdateThisLaunch;
    static inline Corlanix::Delegate<const std::string&> OnDownloadStateChange;
    // Raised after every finished load with the path and the result (the Lua host hooks it).
    static inline YarrowhallDelegates::ObjectDelegate InitCallBack;

    // ---- start-up and addresses ----
    engine::Routine Init();
    static void SetDownloadURL(const std::string& url);
    static void SetSlotsDownloadURL(const std::string& url);
    static std::string GetDownloadURL();
    static std::string GetDownloadDataPath();
    static void SetOfflineMode(bool isOffline);

    // ---- group map and download status ----
    void ReloadGroupInfo();
    void ReloadSlotsGroupInfo();
    void InitDownloadStatus();
    void RefreshDownloadStatus(const std::vector<std::string>& groups);
    void InitDownloadStatusAndCallBack();
    static void DownloadInitFinishCallBackToLua();
    // Whether a loaded version manifest lists the asset path.
    static bool Contains(const std::string& assetPath);
    static std::optional<std::string> GetGroup(const std::string& path);
    static bool HasGroup(const std::string& group);
    static bool HasGroup(const std::vector<std::string>& groups);
    static bool IsAutoDownloadGroup(const std::string& group);
    bool IsPackageInnerGroup(const std::string& groupName) const;

    // ---- preload set, background list, status file ----
    std::shared_ptr<engine::Coroutine> GetPreloadResDownloadSize();
    engine::Routine PreloadResDownloadSizeRoutine();
    static std::vector<std::string> GetBackDownloadConfig();
    std::string GetDownloadData() const;
    // Written atomically: a reader (or the next start after a crash) sees the old or new text.
    void SaveDownloadData(const std::string& data) const;
    static void ClearDownloadData();

    // ---- version checks ----
    engine::Routine CheckUpdateVersionWithProgress(UpdateCallback updateCallback);
    engine::Routine CheckUpdateSlotsVersionWithProgress(UpdateCallback updateCallback);
    engine::Routine CheckUpdateVersion(UpdateCallback updateCallback);
    std::shared_ptr<engine::Coroutine> UpdateVersionAsync(UpdateCallback updateCallback);
    engine::Routine CheckUpdateGroupConfig(UpdateCallback updateCallback);
    engine::Routine CheckUpdateSlotsGroupConfig();

    // ---- back-up and roll-back ----
    void BackupHotUpdate(const std::string& filename);
    void RollbackHotUpdate(const std::string& filename);
    void RollbackFailedDownloads();
    void ClearHotUpdateBackups();
    // Restores the version files whose back-ups an earlier process left on disk (it ended
    // before the update flow cleared them); Init runs it before the versions load. True when
    // something was restored.
    static bool RestoreInterruptedHotUpdate();

    // ---- run-time re-check ----
    void CheckHotUpdateStateInRunTime(bool considerSvnCtrl);
    void UpdateManifestCallback(morvane::OperationStatus status);
    morvane::OperationStatus runtimeCheckStatus() const { return runtimeCheckStatus_; }
    const std::shared_ptr<engine::Coroutine>& runtimeCheckRoutine() const { return runtimeCheck_; }
    // The routine the run-time re-check runs (replaceable by tests; by default the
    // version-information request and the data-version decision of the update handler).
    using RuntimeDecision = std::function<engine::Routine(bool& wantsDataUpdate)>;
    static void SetRuntimeDecision(RuntimeDecision decision);

    // ---- download status queries ----
    static void AddDownloadStateChangeDelete(std::function<void(const std::string&)> action);
    static bool IsDownloaded(const std::string& group);
    static bool IsDownloaded(const std::vector<std::string>& groups);
    static bool IsDownloaded(const std::string& assetPath, bool checkStreamingAssets);
    static float GetDownloadProgress(const std::string& group);
    static float GetDownloadProgress(const std::vector<std::string>& groups);
    void GetRealDownloadProgress(const std::vector<std::string>& groups, DownloadHandler handler);
    void GetDownloadSize(const std::vector<std::string>& groups, DownloadHandler handler);
    void GetAssetDownloadSize(const std::vector<std::string>& assetPaths, DownloadHandler handler);
    static std::string GetDownloadBundleNames(const std::vector<std::string>& groups);
    std::shared_ptr<engine::Coroutine> ClearResByGroupNames(const std::vector<std::string>& groupNames);

    // ---- download queues ----
    // A named queue of download items (hotupdate/DownloadQueue.h).
    class DownloadQueue;
    static constexpr const char* kDefaultQueue = "None";
    static constexpr const char* kTempQueue = "Temp";
    static constexpr const char* kVideoQueue = "VideoDownloader";

    // Queue name -> queue, in the order the queues were first used. A queue lives until the
    // app ends; the component advances every queue once per frame.
    static std::vector<std::pair<std::string, std::shared_ptr<DownloadQueue>>>& downloadQueues();
    // The queue of the name, made on first use.
    static std::shared_ptr<DownloadQueue> GetOrCreateQueue(const std::string& queueName);
    // The queue of the name, or none when it has not been used yet.
    static std::shared_ptr<DownloadQueue> FindQueue(const std::string& queueName);

    // Adds the groups (or asset paths) that are not downloaded yet to the queue. A group the
    // queue already holds keeps its item (unless that item is done and the group has been
    // cleared since: then a new item replaces it); isTop starts the groups' items at once in
    // front of the others. onFinish runs each time every item this call made has become Done;
    // a call that makes no item runs it at once when all its groups are downloaded, otherwise
    // once the items it found are Done.
    static void Download(const std::vector<std::string>& groups, const std::string& queueName = kDefaultQueue,
                         bool isTop = false, std::function<void()> onFinish = {});
    // One group on the queue "None", not in front, without finish action (the index and the
    // flag change nothing). The automatic downloads use it.
    static void Download(const std::string& group, int queueIndex, bool isTop);
    // The groups in front of the queue "Temp"; with pauseAll every other queue is paused until
    // they are done.
    static void TempDownload(const std::vector<std::string>& groups, bool pauseAll);
    // Values above 0 become the queue's number of items running at once; others are ignored.
    static void SetQueueMaxDownloads(const std::string& queueName, int maxDownloads);
    // Stops and removes the key's items in every queue.
    static void StopDownload(const std::string& group);
    static void StopDownload(const std::vector<std::string>& groups);
    static void PauseDownload(const std::string& group);
    static void PauseDownload(const std::vector<std::string>& groups);
    static void ResumeDownload(const std::string& group);
    static void ResumeDownload(const std::vector<std::string>& groups);
    // Some queue holds an item for the group in state Progressing or Wait.
    static bool IsDownloading(const std::string& group);
    // False for none, and as soon as a group that is not downloaded is not downloading; else
    // whether at least one group is downloading.
    static bool IsDownloading(const std::vector<std::string>& groups);
    // Some queue holds an item for the group in state Wait.
    static bool IsWaitDownload(const std::string& group);
    static bool IsWaitDownload(const std::vector<std::string>& groups);
    // The speed text of all transfers together (the groups do not narrow it).
    static std::string GetDownloadSpeed(const std::vector<std::string>& groups);
    // Every group of the group map, in map order, that downloads by itself and is not
    // downloaded yet, on the queue "None".
    static void HandleAutoDownload();

    // ---- asset loading (hotupdate/VersionManagerAssets.cpp) ----
    // Synchronous loads go through the asset manager (reference counted: templates once per
    // path until their instances are gone, other assets until ReleaseCachedAssets). A typed
    // load of an asset of another type gives nothing; so does a missing asset, with the asset
    // manager's error logged.

    // Per group: the number of assets its last preload started, and how many of those have
    // finished loading so far.
    static inline std::map<std::string, std::int32_t> LoadGroupAssetTotalCountDict;
    static inline std::map<std::string, std::int32_t> LoadedGroupAssetCountDict;

    // The text of the text asset at the path; none when it is not listed, does not load or is
    // not a text asset.
    static std::optional<std::string> LoadTextAsset(const std::string& path);
    // The stored bytes of the text (or byte) asset at the path.
    static std::optional<std::string> LoadBytes(const std::string& path);
    static std::shared_ptr<engine::AudioClip> LoadAudioClip(const std::string& path);
    // The UI texture widget of the template at the path.
    static std::shared_ptr<uikit::UITexture> LoadUITexture(const std::string& path);
    static std::shared_ptr<engine::Texture2D> LoadTexture(const std::string& path);
    // The atlas of the atlas template at the path.
    static std::shared_ptr<uikit::UIAtlas> LoadUIAtlas(const std::string& path);
    // The asset loaded as T, or nothing when it is of another type: a typed data object
    // (engine::DataObject::As<T>, also when its fields do not read as T, with the error logged),
    // a component type (the component of the template at the path), or any other engine object.
    template <class T>
    static std::shared_ptr<T> LoadScriptableObject(const std::string& path);
    // The loaded object of the asset at the path as the asset manager gives it (type Any: any
    // asset), or nothing.
    static std::shared_ptr<engine::Object> LoadObject(const std::string& path, engine::AssetType type);

    // Asynchronous loads through the versioning module; completions run in a later frame.
    // LoadAsync instantiates the loaded template inactive, gives it the player's language and
    // hands it to ResourceManager::InitCallBack with the path (an asset that is no template is
    // logged and announced as it is). The other three only start their load.
    static void LoadAsync(const std::string& path, engine::AssetType type);
    static void LoadAudioClipAsync(const std::string& path);
    static void LoadUITextureAsync(const std::string& path);
    static void LoadAndInstanceAsync(const std::string& path);

    // An active instance of the template at the path, named as the template (no "(Clone)"),
    // releasing the template when destroyed, in the player's language, announced through
    // InitCallBack. The forms with a parent (local position 0, scale 1) and a name (when not
    // empty) announce it a second time after placing it. Nothing (an error logged) when the
    // template does not load.
    static engine::GameObject* LoadAndInstance(const std::string& path);
    static engine::GameObject* LoadAndInstance(const std::string& path, engine::GameObject* parent);
    static engine::GameObject* LoadAndInstance(const std::string& path, const std::string& name);
    static engine::GameObject* LoadAndInstance(const std::string& path, const std::string& name, engine::GameObject* parent);
    // Gives the object a DestroyBehaviour releasing the asset, unless it has one.
    static void AddDestoyComponet(engine::GameObject* obj, const std::string& assetPath);
    // Plays the animation clip kept under the key on the object's legacy animation (the clip
    // loaded from animationPath once, when the key has none); with ignoreTimeScale the object's
    // RealTimeAnimation restarts at time 0.
    static void PlayAnimation(engine::GameObject* obj, const std::string& animationKey, const std::string& animationPath,
                              bool ignoreTimeScale);
    static void ReleaseCachedAssets();

    // Preloads the group's templates ("prefab"), sounds ("mp3", "wav", "ogg", "aiff") and
    // scripts ("lua"), the extension being the text after the first "." of the path in lower
    // case; paths equal to one of excludePaths are left out and the scan goes on with the rest.
    // Nothing for a group that is not in the group map; a group without assets keeps its
    // counts.
    static void PreLoadGroupAsset(const std::string& group, const std::vector<std::string>& excludePaths);
    // 0 for a group never preloaded.
    static std::int32_t GetGroupAssetTotalCount(const std::string& groupName);
    static std::int32_t GetLoadedGroupAssetCount(const std::string& groupName);

    // In simulation mode with an app name: "dir/name@@appName.ext" when that file exists (the
    // working folder is the project's), else the path; every "\\" as "/". Otherwise the path.
    static std::string GetRealAssetPath(const std::string& path);

    // Forgets the class-wide state (tests and restarts).
    static void ResetClassState();

private:
    // Per frame: every queue's step, in the order of the queue map, then the asset manager's.
    void Update() override;
    // One queue's step: starts prepared items while the running window has room, lets waiting
    // items of the window go on and drops finished ones.
    void UpdateDonwnloadQueue(DownloadQueue& queue);
    // Adds the groups to the queue (see Download); the number of items made.
    static std::size_t AddToQueue(const std::vector<std::string>& groups, const std::string& queueName, bool isTop,
                                  std::function<void()> onFinish);
    // Starts an item's download routine on the component.
    static void StartItem(const std::shared_ptr<DownloadItem>& item);

    engine::Routine CheckWithRetries(bool slots, UpdateCallback updateCallback);
    engine::Routine RunTimeCheck();
    engine::Routine ClearGroupsRoutine(std::vector<std::string> groupNames);
    void ReloadConfig(bool slots);
    static std::string BackupPath(const std::string& filename);
    static std::string VersionFilePath(const std::string& filename);

    static void LogTypedLoadError(const std::string& path, const std::string& what);

    std::shared_ptr<engine::Coroutine> runtimeCheck_;
    std::shared_ptr<engine::Coroutine> runtimeInnerCheck_;
    morvane::OperationStatus runtimeCheckStatus_ = morvane::OperationStatus::Failed;
};

template <class T>
std::shared_ptr<T> VersionManager::LoadScriptableObject(const std::string& path) {
    if constexpr (std::is_base_of_v<engine::DataObject, T>) {
        auto data = std::dynamic_pointer_cast<engine::DataObject>(LoadObject(path, engine::AssetType::DataObject));
        try {
            return engine::DataObject::As<T>(data);
        } catch (const std::exception& e) {
            LogTypedLoadError(path, e.what());
            return nullptr;
        }
    } else if constexpr (std::is_base_of_v<engine::Component, T>) {
        auto templ = std::dynamic_pointer_cast<engine::GameObject>(LoadObject(path, engine::AssetType::Template));
        return templ ? templ->GetComponent<T>() : nullptr;
    } else {
        return std::dynamic_pointer_cast<T>(LoadObject(path, engine::AssetType::Any));
    }
}
