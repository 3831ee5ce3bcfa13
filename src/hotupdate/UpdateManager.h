#pragma once
// The hot-update handler that the update state runs: the version-information request and the
// app-update decision (with its prompts, the package download and the hand-over to the
// installer), then the content check, the download of the bundles start-up needs, and the
// roll-back of what could not be completed. Everything runs as routines on CoroutineManager, on
// the main thread.
//
// Two seams: the prompts go through a tip sink (by default the tips queue), and the content
// operations through an UpdateContent (by default the version manager).

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "engine/Coroutine.h"
#include "hotupdate/LoadManager.h"
#include "hotupdate/morvane/Operation.h"
#include "core/Delegate.h"

namespace engine {
class WebRequest;
}
namespace morvane {
class GetDownloadSize;
}

enum class AppVersionState : std::int32_t {
    MustUpdateAPP = 0,
    HaveNewerApp = 1,
    MustNewUpdateData = 2,
    HaveNewerData = 3,
    NotNewUpdate = 4,
};

// One prompt of the update flow, as it goes to the tips queue.
struct UpdateTip {
    std::string id;
    std::string content;
    std::function<void()> confirmEvent;
    std::function<void()> cancelEvent;
    std::string confirmBtnText;
    std::string cancelBtnText;
    std::string errorTipsText;
    bool waitCancelEventFinish = false;
    bool showCancelBtn = true;
};

// The content operations the update flow needs of the version manager.
class UpdateContent {
public:
    using StatusCallback = std::function<void(morvane::OperationStatus)>;
    virtual ~UpdateContent() = default;

    // The base addresses of the main and slots bundle streams.
    virtual void SetDownloadURL(const std::string& url) = 0;
    virtual void SetSlotsDownloadURL(const std::string& url) = 0;
    virtual std::string GetDownloadURL() = 0;

    // Back-up, roll-back and clearing of the back-ups of a version file by name.
    virtual void BackupHotUpdate(const std::string& fileName) = 0;
    virtual void RollbackHotUpdate(const std::string& fileName) = 0;
    virtual void ClearHotUpdateBackups() = 0;
    // Rolls back every backed-up stream that a bundle of the preload query still misses.
    virtual void RollbackFailedDownloads() = 0;

    // The four checks against the content servers; each ends by calling its callback once.
    virtual engine::Routine CheckUpdateVersionWithProgress(StatusCallback callback) = 0;
    virtual engine::Routine CheckUpdateSlotsVersionWithProgress(StatusCallback callback) = 0;
    virtual engine::Routine CheckUpdateGroupConfig(StatusCallback callback) = 0;
    virtual engine::Routine CheckUpdateSlotsGroupConfig(StatusCallback callback) = 0;
    virtual void InitDownloadStatusAndCallBack() = 0;

    // The size query of the start-up bundles; afterwards preloadResDownloadSize() holds it (or
    // nothing) and preloadUpdateAssets() the asset paths that need updating (or nothing).
    virtual engine::Routine GetPreloadResDownloadSize() = 0;
    virtual std::shared_ptr<morvane::GetDownloadSize> preloadResDownloadSize() = 0;
    virtual std::optional<std::vector<std::string>> preloadUpdateAssets() = 0;

    // Set once the main stream was rolled back in this launch.
    virtual bool SkipMainHotUpdateThisLaunch() = 0;
    // Attempts of the last slots group-configuration download.
    virtual int slotsGroupConfigAttemptCount() = 0;
};

class UpdateManager {
public:
    using Action = std::function<void()>;
    using TipSink = std::function<void(UpdateTip)>;

    static UpdateManager& getInstance();

    // ---- state ----
    morvane::OperationStatus updateManifetStatus = morvane::OperationStatus::Success;
    morvane::OperationStatus updateGroupInfoStatus = morvane::OperationStatus::Success;
    morvane::OperationStatus updateSlotsManifetStatus = morvane::OperationStatus::Success;
    // The slots group configuration's check: a failure counts like the other three.
    morvane::OperationStatus updateSlotsGroupInfoStatus = morvane::OperationStatus::Success;
    float downloadTotalSize = 0.0f;  // megabytes
    Action updateFinish;
    bool mustUpdate = false;

    static inline std::vector<std::string> HotUpdateLines;
    static inline bool IsHotUpdateDownloadFinished = false;
    static inline bool StayAfterHotUpdate = false;
    static inline Corlanix::Delegate<> OnHotUpdatePanelOpen;
    static inline Corlanix::Delegate<> OnHotUpdateReadyForConfirm;
    static inline bool isRequestingVersion = false;

    // Debug or local-hot-update mode with hot-update lines to confirm.
    static bool NeedConfirmHotUpdate();

    // ---- version information and app update ----

    // One version-information request; retryCount is used only in log lines.
    static engine::Routine RequestVersionInfo(bool showProgress, int retryCount);
    // The whole handler; finishFunc is called by every path that ends the update.
    engine::Routine NewUpdateHandle(Action finishFunc);
    void SkipNewUpdate();
    AppVersionState CheckGameVersion();
    static AppVersionState CheckDataVersion();
    void AppVersionStateHandle(AppVersionState state);
    void AskDownloadNewApp(bool mustUpdate, Action cancelEvent);
    void DownloadApk();
    void DownloadApp(const std::string& url);
    void OnFinishApk(const std::shared_ptr<engine::WebRequest>& request, const LoadManager::LoadArgs& args);

    // ---- resource update ----

    engine::Routine AskNewUpdate(bool mustUpdate);
    engine::Routine CheckResInfo();
    void CheckDownload();
    engine::Routine NewUpdateDownLoad();
    engine::Routine DownLoadRes(bool isRetry);
    void UpdateRecord();
    void UpdateManifestCallback(morvane::OperationStatus status);
    void UpdateSlotsManifestCallback(morvane::OperationStatus status);
    void UpdateGroupInfoCallback(morvane::OperationStatus status);
    void UpdateSlotsGroupInfoCallback(morvane::OperationStatus status);
    // The loading view's developer confirmation after a held download.
    void ContinueAfterHotUpdateConfirm();

    // ---- seams ----

    // Where the prompts go; nullptr restores the tips queue.
    static void SetTipSink(TipSink sink);
    // The tips queue: the UI's TipsManager, which the root object installs at start-up (an
    // empty function removes it; Reset keeps it). A prompt with neither a sink nor a queue is
    // logged as an error and not shown.
    static void SetTipsQueue(TipSink queue);
    static void PushTip(UpdateTip tip);
    // The content operations; nullptr restores the version manager.
    static void SetContent(std::shared_ptr<UpdateContent> content);
    static std::shared_ptr<UpdateContent> Content();
    // Blocking size probe before an app download: the Content-Length of url in bytes (throws
    // std::runtime_error when the server does not answer with one). Tests may replace it.
    using SizeProbe = std::function<long long(const std::string& url)>;
    static void SetSizeProbe(SizeProbe probe);

    // Fresh state (tests): statuses, flags, lines, events, seams (the tips queue stays).
    static void Reset();

private:
    UpdateManager() = default;
    void CallFinish();
    void ShowVersionStep(int step) const;
    void PushLoadError(const std::string& text, Action retry);
    void BuildHotUpdateLines(const morvane::GetDownloadSize& query);
};
