#pragma once
// Web requests: HTTP, HTTPS and local file transfers.
//
// A request is built on the main thread, sent with SendWebRequest() and then runs on the
// engine's transfer thread, so the frame never waits for the network. Its result is handed
// back on the main thread, during the engine frame, by WebRequest::PumpCompleted(): only then
// does isDone() turn true and the operation returned by SendWebRequest() complete, so routines
// can `co_await request->SendWebRequest();`.
//
// HTTPS always verifies the server certificate and host name; there is no switch to turn that
// off. WebRequest::SetCABundle(path) replaces the system's trusted authorities with the ones in
// a PEM file (tests use it to trust an authority they made themselves).
//
// A redirect never leads from https to plain http (it ends as ConnectionError "Redirect from
// https to http refused"), unless SetInsecureRedirectsAllowed(true) allows it for the
// development modes that use plain http at all. A body kept in memory has a size limit per
// request (SetBodyLimit).
//
// Local files are read with "file://" URLs (and plain absolute paths); on Android the
// streaming-assets folder is read that way.

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "engine/AsyncOperation.h"

namespace engine {

class WebRequest;
class WebRequestManager;

enum class WebRequestResult {
    InProgress,           // not sent yet, or still running
    Success,              // a response arrived (any status below 400), or the file was read
    ConnectionError,      // no answer: no connection, time-out, refused certificate, aborted...
    ProtocolError,        // the server answered with an HTTP status of 400 or above
    DataProcessingError,  // the answer arrived but could not be stored (download file not writable)
};

const char* ToString(WebRequestResult result);

// Starts with "http://" or "https://" (letter case counts): an address for the network, not a
// local file.
bool IsWebAddress(std::string_view url);

// One section of a multipart form.
struct MultipartSection {
    std::string name;         // form field name; empty for an unnamed section
    std::string data;         // the section's bytes
    std::string fileName;     // set for a file section (adds filename="..." to the section)
    std::string contentType;  // empty: no Content-Type line for the section

    // A text field: name and value.
    static MultipartSection Field(std::string name, std::string value);
    // A data section without a file name.
    static MultipartSection Data(std::string name, std::string bytes, std::string contentType = "application/octet-stream");
    // A file section: field name, the file's bytes, the file name the server sees.
    static MultipartSection File(std::string name, std::string bytes, std::string fileName,
                                 std::string contentType = "application/octet-stream");
};

// Completes (on the main thread) when its request has finished, successfully or not.
class WebRequestAsyncOperation : public AsyncOperation {
public:
    explicit WebRequestAsyncOperation(std::shared_ptr<WebRequest> request) : request_(std::move(request)) {}
    const std::shared_ptr<WebRequest>& webRequest() const { return request_; }

private:
    friend class WebRequest;
    friend class WebRequestManager;
    void Finish() { Complete(); }
    void UpdateProgress(float value) { SetProgress(value); }

    std::shared_ptr<WebRequest> request_;
};

struct WebTransfer;

class WebRequest : public std::enable_shared_from_this<WebRequest> {
public:
    static constexpr int kDefaultRedirectLimit = 32;
    // Bytes of a body kept in memory at most, unless the request sets its own limit.
    static constexpr std::uint64_t kDefaultBodyLimit = 64ull << 20;

    static std::shared_ptr<WebRequest> Get(std::string url);
    // A raw body. An empty content type sends no Content-Type header.
    static std::shared_ptr<WebRequest> Post(std::string url, std::string body, std::string contentType);
    // A multipart form ("multipart/form-data" with a fresh boundary).
    static std::shared_ptr<WebRequest> Post(std::string url, const std::vector<MultipartSection>& sections);
    static std::shared_ptr<WebRequest> Put(std::string url, std::string body,
                                           std::string contentType = "application/octet-stream");
    static std::shared_ptr<WebRequest> Head(std::string url);
    // A DELETE without a body.
    static std::shared_ptr<WebRequest> Delete(std::string url);

    // "GET", "POST", "PUT", "HEAD" or "DELETE" (others: std::invalid_argument). Requests are shared
    // objects: make them with the factories above or std::make_shared.
    WebRequest(std::string method, std::string url);
    ~WebRequest();
    WebRequest(const WebRequest&) = delete;
    WebRequest& operator=(const WebRequest&) = delete;

    const std::string& method() const { return method_; }
    const std::string& url() const { return url_; }

    // ---- settings (before sending; a sent request refuses changes with std::logic_error) ----

    // Adds or replaces a request header (names match in any letter case). Names and values
    // holding CR or LF, and names that are empty or hold ':' or blanks, are refused with
    // std::invalid_argument. An empty value sends no header of that name at all.
    void SetRequestHeader(std::string name, std::string value);
    std::string GetRequestHeader(std::string_view name) const;

    // Seconds the whole transfer may take; 0 (the default) means no limit.
    void SetTimeout(int seconds);
    int timeout() const { return timeout_; }

    // Redirects followed at most; 0 means a redirect answer is the result. Default 32.
    // Following more than the limit ends in ConnectionError "Redirect limit exceeded".
    void SetRedirectLimit(int limit);
    int redirectLimit() const { return redirectLimit_; }

    // Bytes of the body kept in memory at most (kDefaultBodyLimit unless set; 0: no limit). An
    // answer whose Content-Length declares more is refused before its body is read, and one that
    // sends more (a chunked body without end) is cut off at the limit: both end as
    // ConnectionError "Response body exceeds the limit of N bytes", with no body kept. A body
    // streamed to a file (SetDownloadToFile) has no limit; its non-2xx answers stay in memory
    // and have this one.
    void SetBodyLimit(std::uint64_t bytes);
    std::uint64_t bodyLimit() const { return bodyLimit_; }

    // Streams a successful (2xx) body to `path` instead of memory. The file appears only when
    // the request succeeds (written beside it first, then renamed over it), so a failed
    // download never spoils an older file. With `append`, the body goes straight into `path`
    // to resume a partial download: a 206 answer is appended, any other 2xx answer replaces
    // the file. A non-2xx body stays in memory (text()/data()).
    void SetDownloadToFile(std::string path, bool append = false);
    const std::string& downloadToFile() const { return downloadPath_; }

    // The body to upload (set by Post/Put).
    const std::string& uploadData() const;

    // ---- sending ----

    // Starts the transfer; never blocks. Sending twice throws std::logic_error.
    std::shared_ptr<WebRequestAsyncOperation> SendWebRequest();

    // Runs the transfer on the calling thread and returns when it has ended. No operation and
    // no completion: the results are simply there afterwards. Any thread may use it for a
    // request that only that thread touches.
    WebRequestResult SendBlocking();

    // Stops the request. A request not yet finished ends at once as ConnectionError
    // "Request aborted" (its operation completes at the next PumpCompleted()); from the moment
    // Abort returns, its download file is no longer written. A finished request keeps its result.
    void Abort();

    // Aborts when running and releases the body and headers.
    void Dispose();

    // ---- results (main thread) ----

    bool isDone() const { return done_; }
    WebRequestResult result() const { return result_; }
    // The HTTP status of the last response, 0 when there was none (also for file URLs).
    long responseCode() const { return responseCode_; }
    // The reason phrase of the last status line (e.g. "Not Found"), empty when none was sent.
    const std::string& statusText() const { return statusText_; }
    // Empty on success; otherwise why the request failed.
    const std::string& error() const { return error_; }

    // The body kept in memory (empty when it went to a file).
    std::string text() const { return std::string(received_.begin(), received_.end()); }
    const std::vector<std::uint8_t>& data() const { return received_; }

    // Headers of the last response (after redirects, the final one). Names match in any
    // letter case; a header sent several times reads as its values joined with ", ".
    std::string GetResponseHeader(std::string_view name) const;
    bool HasResponseHeader(std::string_view name) const;
    const std::vector<std::pair<std::string, std::string>>& GetResponseHeaders() const { return responseHeaders_; }

    // 0..1; 0 while the total is unknown, 1 once the request has succeeded.
    float downloadProgress() const;
    // 0..1; 1 when there is nothing to upload or all of it has been sent.
    float uploadProgress() const;
    std::uint64_t downloadedBytes() const;

    // ---- engine hooks and settings ----

    // PEM file of the authorities HTTPS trusts instead of the system's; empty restores them.
    // Applies to requests sent afterwards.
    static void SetCABundle(std::string path);
    static std::string CABundle();
    // Process-wide: whether an https request may follow a redirect to plain http (off by
    // default; the development modes that fetch over plain http turn it on). Applies to
    // requests sent afterwards.
    static void SetInsecureRedirectsAllowed(bool allowed);
    static bool InsecureRedirectsAllowed();
    // Process-wide limit of simultaneous connections to one host (0, the default: no limit);
    // transfers beyond it wait for a connection. Negative throws std::invalid_argument.
    static void SetConnectionLimitPerHost(int limit);
    static int ConnectionLimitPerHost();

    // Delivers the results of finished transfers (in the order they finished) and updates the
    // progress of running ones. The engine calls it once per frame, on the main thread, at the
    // start of its routine-resume phase.
    static void PumpCompleted();

    // Aborts every running transfer and stops the transfer thread; undelivered results are
    // dropped and their operations never complete. The engine calls it when it shuts down.
    static void Shutdown();

    // Requests sent and not yet delivered.
    static std::size_t PendingCount();

private:
    friend class WebRequestManager;
    friend struct WebTransfer;

    void RequireNotSent() const;
    std::shared_ptr<WebTransfer> MakeTransfer() const;
    void TakeResults(WebTransfer& transfer);
    void FinishAborted();

    std::string method_;
    std::string url_;
    std::vector<std::pair<std::string, std::string>> requestHeaders_;
    // Shared with the transfer once sent: a large body is never copied for sending.
    std::shared_ptr<const std::string> body_;
    bool hasBody_ = false;
    int timeout_ = 0;
    int redirectLimit_ = kDefaultRedirectLimit;
    std::uint64_t bodyLimit_ = kDefaultBodyLimit;
    std::string downloadPath_;
    bool appendToFile_ = false;

    bool sent_ = false;
    bool done_ = false;
    bool aborted_ = false;
    std::shared_ptr<WebTransfer> transfer_;  // while running

    WebRequestResult result_ = WebRequestResult::InProgress;
    long responseCode_ = 0;
    std::string statusText_;
    std::string error_;
    std::vector<std::uint8_t> received_;
    std::vector<std::pair<std::string, std::string>> responseHeaders_;
    float finalDownloadProgress_ = 0.0f;
    float finalUploadProgress_ = 0.0f;
    std::uint64_t finalDownloadedBytes_ = 0;
};

}  // namespace engine
