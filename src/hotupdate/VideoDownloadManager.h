#pragma once
// Videos fetched into "VideoCache" under the persistent-data folder, one transfer at a time,
// with per-frame progress, pause and resume, cancelling, cache queries, size and clearing.
//
// A cache file is named by the MD5 of the whole address (lower-case hexadecimal) followed by the
// extension of the address's last path piece before any "?" (".mp4" when it has none).
//
// Every result goes to the delegates first and then to the scripts as an event:
// "VideoDownloadManagerProgress" ("url", "progress") every frame of a transfer while not paused,
// "VideoDownloadManagerComplete" ("url", "success", "localPath": the path, or the reason of a
// failure) once per ask. A cancelled transfer reports "Cancelled by user" once and its routine
// then ends silently; ClearDownloadQueue drops what waits without a report. A finished address
// whose file was deleted since is fetched again when asked.
//
// Routines on the routine host CoroutineManager; main thread only. An engine shutdown empties
// the manager (its routines end with the engine).

#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <string>
#include <string_view>

#include "engine/Coroutine.h"
#include "core/Delegate.h"

namespace engine {
class WebRequest;
}

class VideoDownloadManager {
public:
    VideoDownloadManager() = delete;

    using ProgressDelegate = Corlanix::Delegate<const std::string&, float>;
    using CompleteDelegate = Corlanix::Delegate<const std::string&, bool, const std::string&>;

    static constexpr float kFinished = 1.01f;
    static constexpr int kTimeoutSeconds = 300;
    static constexpr const char* kFolder = "VideoCache";
    static constexpr const char* kProgressEvent = "VideoDownloadManagerProgress";
    static constexpr const char* kCompleteEvent = "VideoDownloadManagerComplete";
    static constexpr const char* kCancelled = "Cancelled by user";

    // Cache folder "VideoCache", created when missing; repeating it is harmless.
    static void Initialize();
    // "" when the address is empty or the manager is not initialised.
    static std::string GetCacheFilePath(const std::string& url);
    // The cache file's name of an address (no folder).
    static std::string CacheFileName(const std::string& url);
    static bool IsCachedLocally(const std::string& url);
    static bool HasVideoCache(const std::string& url);
    static void StartVideoDownload(const std::string& url);
    // -1 for an empty address or none recorded; 1.01 (recorded) when cached; else the record.
    static float GetDownloadProgress(const std::string& url);
    static bool HasActiveDownloads();
    static float GetAllDownloadProgress();
    static int GetDownloadQueueCount();
    static std::string GetCurrentDownloadingUrl();
    static bool IsInDownloadQueue(const std::string& url);
    // Empties the queue and every progress record; the transfer running ends at its next look,
    // without a report.
    static void ClearDownloadQueue();
    // Deletes the address's cache file (and its finished record); errors are logged.
    static void ClearCache(const std::string& url);
    // Deletes every file directly in the folder (and the finished records); the first failure
    // stops it and is logged.
    static void ClearAllCache();
    // Bytes of the files directly in the folder; 0 when there is none or on any error.
    static std::int64_t GetCacheSize();
    // "<n> <unit>": the size divided by 1024, remainder dropped, while at least 1024 and the unit
    // is below GB ("1023 B", 1,536 bytes "1 KB", 1,572,864 bytes "1 MB").
    static std::string GetCacheSizeString();
    static std::string SizeString(std::int64_t bytes);
    static void PauseDownloads();
    static void ResumeDownloads();
    static bool IsDownloadsPaused();
    // Aborts the address's transfer or drops it from the queue and reports "Cancelled by user";
    // false (nothing reported) for an empty address or one neither running, queued nor recorded.
    static bool CancelDownload(const std::string& url);
    // Aborts every transfer, then reports "Cancelled by user" for each unfinished address in
    // address order, after the queue and the records are emptied.
    static void CancelAllDownloads();
    // The delegate, then the event.
    static void TriggerDownloadComplete(const std::string& url, bool success, const std::string& localPath);

    static ProgressDelegate OnDownloadProgress;
    static CompleteDelegate OnDownloadComplete;

private:
    static engine::Routine ProcessDownloadQueue();
    static engine::Routine DownloadVideoInQueue(std::string url, std::string localPath);
    static void Reset();
    static void DropFinishedWithoutFile();
};
