#pragma once
// The queued download managers' common part: one transfer at a time, first come first served,
// each address queued once, each fetched file written whole into the manager's cache folder,
// each completion announced through one process-wide delegate and the script event
// "ConfigDownloadManagerComplete" ("filename", "success").
//
// Progress per address: 0 while queued or in transfer, 1.01 once finished (fetched, or found in
// the cache); no entry means never asked for, or failed. Every StartDownload ends in exactly one
// completion, except a repeated ask for an address still queued or in transfer, which joins the
// first one: an invalid address or no network fails at once, a cached file succeeds at once, a
// failed transfer or cache write fails after the transfer. A finished address whose cache file
// has gone since is fetched again.
//
// The routines run on the routine host CoroutineManager; main thread only. The managers are
// process-wide singletons; an engine shutdown empties their queues (the routines end with it).

#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "engine/Coroutine.h"
#include "core/Delegate.h"

namespace engine {
class WebRequest;
}

class BaseDownloadManager {
public:
    using CompleteDelegate = Corlanix::Delegate<const std::string&, bool>;

    static constexpr float kFinished = 1.01f;
    static constexpr int kTimeoutSeconds = 300;
    static constexpr const char* kCompleteEvent = "ConfigDownloadManagerComplete";

    virtual ~BaseDownloadManager() = default;
    BaseDownloadManager(const BaseDownloadManager&) = delete;
    BaseDownloadManager& operator=(const BaseDownloadManager&) = delete;

    // "" for an empty address; otherwise the last "/" piece of the text after the first "//"
    // (up to a second "//"), cut at its first "." (".../gold.hd.bundle" gives "gold").
    virtual std::string GetFileName(const std::string& url);
    // The same last piece, uncut.
    std::string GetFileNameWithExtend(const std::string& url);
    // "" in the base; each manager names its cache file. "" also for a name that would leave
    // the cache folder (empty, ".", ".." or holding a NUL).
    virtual std::string GetCacheFilePath(const std::string& url);
    // A file exists at GetCacheFilePath(url).
    virtual bool IsCachedLocally(const std::string& url);
    virtual void StartDownload(const std::string& url);
    virtual engine::Routine ProcessDownloadQueue();
    virtual engine::Routine DownloadInQueue(std::string url, std::string localPath);
    // The queue routine runs with a current address, or some entry is between 0 and 1.
    virtual bool HasActiveDownloads();
    // While the queue routine runs with a current address: finished / queued since the queue
    // was last empty, in percent; otherwise 100.
    virtual float GetAllDownloadProgress();
    // OnDownloadComplete(url, success), then the script event.
    virtual void TriggerDownloadComplete(const std::string& url, bool success);
    std::string GetCurrentDownloadUrl();

    // MD5 of the file's bytes, 32 lower-case hexadecimal digits; an unreadable file throws
    // std::runtime_error.
    static std::string CalculateMD5Hash(const std::string& filePath);

    // The progress entry of the address, none when it has none.
    std::optional<float> GetProgress(const std::string& url) const;
    const std::string& cacheDirectory() const { return _cacheDirectory; }
    std::size_t QueueLength() const { return _downloadQueue.size(); }

    // One delegate for all three managers: handlers compare the address.
    static CompleteDelegate OnDownloadComplete;

    // A cache name built from an address stays inside its folder.
    static bool IsSafeCacheName(std::string_view name);

protected:
    BaseDownloadManager();
    // Back to the state before the first ask (the engine shut down; its routines are gone).
    virtual void ResetState();
    // Creates the cache folder; an error is logged.
    void SetCacheDirectory(std::string folder);
    bool InProgress(const std::string& url) const;

    std::string _cacheDirectory;
    std::deque<std::string> _downloadQueue;
    std::map<std::string, float> _downloadProgress;
    std::map<std::string, std::shared_ptr<engine::WebRequest>> _activeDownloads;
    std::string _currentDownloadingUrl;
    bool _isProcessingQueue = false;
    std::int32_t _maxdownloadQueueCount = 0;
    std::int32_t _currentdownloadIndex = 0;
    bool isNeedDownload = false;
};
