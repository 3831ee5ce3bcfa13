#pragma once
// File transfers: each running transfer has its own thread with its own libcurl handle, writes
// a ".part" file next to the target, resumes it with a range request, verifies size and MD5
// and renames it into place. Start, retry and completion happen on the main thread in
// UpdateAll(), at most MaxDownloads transfers at once.

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "hotupdate/morvane/DownloadInfo.h"

namespace morvane {

enum class DownloadStatus { Success = 0, Progressing = 1, Wait = 2, Failed = 3, Canceled = 4 };

class Download : public std::enable_shared_from_this<Download> {
public:
    static int MaxDownloads;          // transfers at once (10; the Downloader component sets 20)
    static int MaxRetryTimes;         // attempts in all (at least 1)
    static int ReadBufferSize;        // bytes per write block
    static std::int64_t MaxBandwidth; // bytes per second per transfer; 0: no limit
    static std::string FtpUserName;
    static std::string FtpPassword;

    // Trusted authorities for HTTPS (PEM file); empty: the system's.
    static void SetCABundle(std::string path);
    // Whether an https transfer may follow a redirect to plain http (off by default: it fails
    // with "Download error: Redirect from https to http refused"); the development modes that
    // fetch over plain http turn it on. A redirect never leads to a local file.
    static void SetInsecureRedirectsAllowed(bool allowed);
    static bool InsecureRedirectsAllowed();
    // Millisecond clock for retry times and random source for the retry jitter (inclusive
    // bounds), injectable for tests.
    static void SetClock(std::function<std::int64_t()> nowMs);
    static void SetRandom(std::function<int(int low, int high)> random);
    static std::int64_t NowMs();

    // Joins a prepared or running transfer of the same URL, else caches and prepares a new one.
    static std::shared_ptr<Download> DownloadAsync(const DownloadInfo& info, std::function<void(Download&)> completed = {});
    // Per frame on the main thread: starts, finishes and retries transfers.
    static void UpdateAll();
    // Global pause: running transfers stop (keeping their parts) until UnPauseAll.
    static void PauseAll();
    static void UnPauseAll();
    static bool IsPausedAll();
    // Cancels every transfer, waits for their threads and forgets them (tests, shutdown).
    static void ClearAll();
    static std::int64_t TotalBandwidth();
    static int RunningCount();

    explicit Download(DownloadInfo info);
    ~Download();
    Download(const Download&) = delete;
    Download& operator=(const Download&) = delete;

    DownloadInfo info;
    std::vector<std::function<void(Download&)>> completed;
    std::vector<std::function<void(Download&)>> updated;

    DownloadStatus status() const { return status_; }
    std::string error() const;
    std::int64_t downloadedBytes() const { return downloadedBytes_; }
    std::int64_t bandwidth() const { return bandwidth_; }
    int attempts() const { return attempts_; }
    bool paused() const { return paused_; }
    // Ended for good: Success, Failed (no retry left) or Canceled.
    bool ended() const;

    void Pause();
    void UnPause();
    void Cancel();
    // Starts a failed or canceled transfer again with a fresh attempt count.
    void Retry();

private:
    enum class Stop { None, Cancel, Pause };
    struct Result {
        DownloadStatus status = DownloadStatus::Failed;
        std::string error;
    };

    void StartThread();
    void Run();
    void Transfer(std::int64_t offset);
    void Verify();
    void HandleEnd();
    void RunCompleted();

    static std::size_t OnWrite(char* data, std::size_t size, std::size_t count, void* self);
    static std::size_t OnHeader(char* data, std::size_t size, std::size_t count, void* self);
    static int OnProgress(void* self, long long, long long, long long, long long);

    // Main-thread state.
    DownloadStatus status_ = DownloadStatus::Wait;
    int attempts_ = 0;
    bool countNextStart_ = true;
    bool paused_ = false;
    std::int64_t retryAt_ = 0;
    std::string error_;
    std::thread thread_;

    // Shared with the transfer thread.
    mutable std::mutex mutex_;  // the transfer's lock: its files and counters
    std::atomic<bool> threadDone_{false};
    std::atomic<int> stop_{0};
    std::atomic<std::int64_t> downloadedBytes_{0};
    std::atomic<std::int64_t> bandwidth_{0};
    Result result_;

    // Transfer-thread state (settings copied at start).
    int bufferSize_ = 4096;
    std::int64_t maxBandwidth_ = 0;
    std::string ftpUser_;
    std::string ftpPassword_;
    std::FILE* file_ = nullptr;
    std::string partPath_;
    std::int64_t offset_ = 0;
    void* curl_ = nullptr;
    bool overflow_ = false;
    bool checkedResponse_ = false;
    bool refused_ = false;
    std::string refusal_;
    std::int64_t rangeStart_ = -1;
    std::int64_t written_ = 0;
    std::int64_t sampleStartMs_ = 0;
    std::int64_t sampleBytes_ = 0;
    std::int64_t throttleStartMs_ = 0;
    std::int64_t throttleBytes_ = 0;
    std::string buffer_;

    friend struct DownloadRegistry;
};

}  // namespace morvane
