#pragma once
// Internal to the engine: one transfer of a web request, and the manager that runs transfers
// on the transfer thread and hands them back to the main thread.

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "engine/ManualResetEvent.h"
#include "engine/WebRequest.h"

namespace engine {

// Everything one transfer needs, copied from its request when it is sent (the body, never
// written once set, is shared), so the transfer thread never touches the request itself. The
// results are written by the thread that runs the transfer and read by the main thread only
// after the hand-over (under the manager's lock).
struct WebTransfer {
    WebTransfer();
    ~WebTransfer();
    WebTransfer(const WebTransfer&) = delete;
    WebTransfer& operator=(const WebTransfer&) = delete;

    // Settings.
    std::string method;
    std::string url;
    std::vector<std::pair<std::string, std::string>> headers;
    std::shared_ptr<const std::string> bodyOwner;  // the request's body, shared, not copied
    std::string_view body;                         // bodyOwner's bytes (empty without a body)
    bool hasBody = false;
    int timeoutSeconds = 0;
    int redirectLimit = WebRequest::kDefaultRedirectLimit;
    std::uint64_t bodyLimit = WebRequest::kDefaultBodyLimit;  // of the body kept in memory; 0: none
    bool insecureRedirects = false;                           // https may be redirected to http
    std::string downloadPath;
    bool append = false;
    std::string caBundle;

    // Progress, readable from any thread.
    std::atomic<std::int64_t> downloadNow{0};
    std::atomic<std::int64_t> downloadTotal{0};
    std::atomic<std::int64_t> uploadNow{0};
    std::atomic<std::int64_t> uploadTotal{0};
    std::atomic<bool> abortRequested{false};

    float DownloadFraction() const;
    float UploadFraction() const;
    std::uint64_t DownloadedBytes() const { return static_cast<std::uint64_t>(downloadNow.load()); }

    // Marks the transfer aborted unless it has finished already (then returns false). After it
    // returns true the download file is no longer written.
    bool RequestAbort();

    // Guards `aborted`, `finished` and every write of the download file.
    std::mutex stateMutex;
    bool aborted = false;
    bool finished = false;

    // State of the running transfer (only the thread that runs it).
    void* easy = nullptr;          // CURL*
    void* requestHeaders = nullptr;  // curl_slist*
    char errorBuffer[256] = {};
    std::FILE* file = nullptr;
    std::string writingPath;       // the file being written (a sibling of downloadPath unless appending)
    bool fileFailed = false;
    std::string fileError;
    bool isFileUrl = false;
    bool httpsOnlyRedirects = false;  // an https request: redirects stay on https
    bool overLimit = false;           // the body in memory passed bodyLimit
    long currentStatus = 0;
    std::string statusVersion;

    // Results.
    WebRequestResult result = WebRequestResult::InProgress;
    long responseCode = 0;
    std::string statusText;
    std::string error;
    std::vector<std::uint8_t> received;
    std::vector<std::pair<std::string, std::string>> responseHeaders;
};

// Reads one line of a response's header block into the transfer's status and headers.
void ParseHeaderLine(WebTransfer& transfer, std::string_view line);

// Runs a transfer to its end on the calling thread.
void RunTransferBlocking(WebTransfer& transfer);

class WebRequestManager {
public:
    static WebRequestManager& Instance();
    ~WebRequestManager();

    // Main thread.
    void Submit(const std::shared_ptr<WebTransfer>& transfer, std::shared_ptr<WebRequest> request,
                std::shared_ptr<WebRequestAsyncOperation> operation);
    void DeliverNextPump(std::shared_ptr<WebRequest> request, std::shared_ptr<WebRequestAsyncOperation> operation);
    void Aborted(const std::shared_ptr<WebTransfer>& transfer);
    void Pump();
    void Shutdown();
    std::size_t PendingCount() const;

    // Any thread.
    void SetCABundle(std::string path);
    std::string CABundle() const;
    void SetConnectionLimitPerHost(int limit);
    int ConnectionLimitPerHost() const;

private:
    WebRequestManager();

    struct InFlight {
        std::shared_ptr<WebTransfer> transfer;
        std::shared_ptr<WebRequest> request;
        std::shared_ptr<WebRequestAsyncOperation> operation;
    };

    void StartTransfer(const std::shared_ptr<WebTransfer>& transfer);
    std::vector<std::shared_ptr<WebTransfer>> TakeFinished();
    void Wake();
    void StopWorker();
    void WorkerLoop();

    // Main thread only.
    std::vector<InFlight> inFlight_;
    std::vector<InFlight> ready_;
    bool pumping_ = false;

    // Shared with the transfer thread, under mutex_.
    mutable std::mutex mutex_;
    std::vector<std::shared_ptr<WebTransfer>> submitted_;
    std::vector<std::shared_ptr<WebTransfer>> finished_;
    // How many wait in finished_: the main thread looks at it every frame without the lock, so
    // that it never holds the transfer thread up (and makes it sleep on the lock) for nothing.
    std::atomic<std::size_t> finishedCount_{0};
    bool stopping_ = false;
    // The transfer thread runs no transfer and sleeps on workToDo_ (not in curl's poll, which
    // only watches the sockets of running transfers) until one is submitted or it is stopped.
    bool idle_ = false;
    ManualResetEvent workToDo_;
    std::string caBundle_;
    int hostLimit_ = 0;            // simultaneous connections per host, 0 without limit
    bool hostLimitChanged_ = true;  // to be applied to the multi handle

    void* multi_ = nullptr;  // CURLM*, lives while the worker runs
    std::thread worker_;
};

}  // namespace engine
