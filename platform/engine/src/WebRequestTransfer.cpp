// Transfers of web requests over libcurl: one transfer thread drives every running request
// through a curl multi handle; blocking sends run the same transfer with the easy interface on
// the caller's thread.

#include <curl/curl.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <limits>

#include "WebRequestTransfer.h"

namespace engine {

namespace {

static_assert(sizeof(WebTransfer::errorBuffer) >= CURL_ERROR_SIZE, "curl error buffer too small");

void InitCurlOnce() {
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

CURL* Easy(WebTransfer& t) { return static_cast<CURL*>(t.easy); }

bool SameName(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i]))) return false;
    }
    return true;
}

std::string Trim(std::string_view text) {
    std::size_t begin = 0;
    std::size_t end = text.size();
    while (begin < end && (text[begin] == ' ' || text[begin] == '\t')) ++begin;
    while (end > begin && (text[end - 1] == ' ' || text[end - 1] == '\t' || text[end - 1] == '\r' || text[end - 1] == '\n')) --end;
    return std::string(text.substr(begin, end - begin));
}

bool StartsWithNoCase(std::string_view text, std::string_view prefix) {
    return text.size() >= prefix.size() && SameName(text.substr(0, prefix.size()), prefix);
}

// A plain absolute path becomes a file URL; blanks in file URLs are escaped (a blank is never
// part of a URL, so nothing else could have been meant).
std::string EffectiveUrl(const std::string& url, bool& isFile) {
    isFile = false;
    std::string out;
    if (!url.empty() && url[0] == '/') {
        isFile = true;
        static const char kHex[] = "0123456789ABCDEF";
        out = "file://";
        for (unsigned char c : url) {
            if (std::isalnum(c) || c == '/' || c == '-' || c == '_' || c == '.' || c == '~') {
                out += static_cast<char>(c);
            } else {
                out += '%';
                out += kHex[c >> 4];
                out += kHex[c & 15];
            }
        }
        return out;
    }
    if (StartsWithNoCase(url, "file:")) {
        isFile = true;
        for (char c : url) {
            if (c == ' ') out += "%20";
            else out += c;
        }
        return out;
    }
    return url;
}

std::string ReasonFor(long code) {
    switch (code) {
        case 200: return "OK";
        case 201: return "Created";
        case 204: return "No Content";
        case 206: return "Partial Content";
        case 301: return "Moved Permanently";
        case 302: return "Found";
        case 304: return "Not Modified";
        case 307: return "Temporary Redirect";
        case 308: return "Permanent Redirect";
        case 400: return "Bad Request";
        case 401: return "Unauthorized";
        case 403: return "Forbidden";
        case 404: return "Not Found";
        case 405: return "Method Not Allowed";
        case 408: return "Request Timeout";
        case 413: return "Payload Too Large";
        case 416: return "Range Not Satisfiable";
        case 429: return "Too Many Requests";
        case 500: return "Internal Server Error";
        case 502: return "Bad Gateway";
        case 503: return "Service Unavailable";
        case 504: return "Gateway Timeout";
        default: return {};
    }
}

bool BodyGoesToFile(const WebTransfer& t) {
    if (t.downloadPath.empty()) return false;
    if (t.isFileUrl) return true;
    return t.currentStatus >= 200 && t.currentStatus < 300;
}

// Opens the download file on the first byte of a successful body (or at the end of an empty
// one). Called under stateMutex.
bool OpenDownloadFile(WebTransfer& t) {
    if (t.file) return true;
    namespace fs = std::filesystem;
    const char* mode = "wb";
    if (t.append) {
        t.writingPath = t.downloadPath;
        if (t.currentStatus == 206) mode = "ab";
    } else {
        static std::atomic<unsigned> counter{0};
        t.writingPath = t.downloadPath + ".download-" + std::to_string(counter.fetch_add(1)) + ".tmp";
    }
    t.file = std::fopen(t.writingPath.c_str(), mode);
    if (!t.file) {
        t.fileFailed = true;
        t.fileError = "Cannot write file " + t.downloadPath + ": " + std::strerror(errno);
        if (!t.append) t.writingPath.clear();
        return false;
    }
    return true;
}

// Whether `more` bytes of body still fit the limit of the body kept in memory. On the first
// bytes of a response, a longer Content-Length is refused before anything is kept; a body that
// runs past the limit ends there (curl stops when the write callback takes nothing).
bool FitsBodyLimit(WebTransfer& t, size_t more) {
    if (t.bodyLimit == 0) return true;
    std::uint64_t declared = 0;
    if (t.received.empty()) {
        for (const auto& [name, value] : t.responseHeaders) {
            if (!SameName(name, "Content-Length")) continue;
            char* end = nullptr;
            errno = 0;
            const unsigned long long length = std::strtoull(value.c_str(), &end, 10);
            declared = errno == ERANGE ? std::numeric_limits<std::uint64_t>::max() : length;
        }
    }
    if (declared <= t.bodyLimit && t.received.size() + more <= t.bodyLimit) return true;
    t.overLimit = true;
    t.received.clear();
    t.received.shrink_to_fit();
    return false;
}

size_t OnBody(char* data, size_t size, size_t count, void* user) {
    auto& t = *static_cast<WebTransfer*>(user);
    const size_t length = size * count;
    if (!BodyGoesToFile(t)) {
        if (!FitsBodyLimit(t, length)) return 0;
        t.received.insert(t.received.end(), reinterpret_cast<const std::uint8_t*>(data),
                          reinterpret_cast<const std::uint8_t*>(data) + length);
        return length;
    }
    std::lock_guard lock(t.stateMutex);
    if (t.aborted || t.fileFailed) return 0;
    if (!OpenDownloadFile(t)) return 0;
    if (std::fwrite(data, 1, length, t.file) != length) {
        t.fileFailed = true;
        t.fileError = "Cannot write file " + t.downloadPath + ": " + std::strerror(errno);
        return 0;
    }
    return length;
}

size_t OnHeader(char* data, size_t size, size_t count, void* user) {
    const size_t length = size * count;
    ParseHeaderLine(*static_cast<WebTransfer*>(user), std::string_view(data, length));
    return length;
}

int OnProgress(void* user, curl_off_t downloadTotal, curl_off_t downloadNow, curl_off_t uploadTotal, curl_off_t uploadNow) {
    auto& t = *static_cast<WebTransfer*>(user);
    t.downloadTotal.store(downloadTotal);
    t.downloadNow.store(downloadNow);
    t.uploadTotal.store(uploadTotal);
    t.uploadNow.store(uploadNow);
    return t.abortRequested.load() ? 1 : 0;
}

// Loopback never goes through a proxy; the user's own exceptions are kept. Built again only
// when the environment's list changes.
const std::string& NoProxyList() {
    thread_local std::string environment;
    thread_local std::string list;
    const char* value = nullptr;
    for (const char* name : {"no_proxy", "NO_PROXY"}) {
        value = std::getenv(name);
        if (value && *value) break;
        value = nullptr;
    }
    const std::string_view now = value ? std::string_view(value) : std::string_view();
    if (list.empty() || now != environment) {
        environment.assign(now);
        list = "127.0.0.1,localhost,::1";
        if (!now.empty()) list = environment + "," + list;
    }
    return list;
}

// The options every transfer has alike: set once on a new easy handle, and again after a used
// handle is reset for the next transfer.
void SetFixedOptions(CURL* easy) {
    curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, &OnBody);
    curl_easy_setopt(easy, CURLOPT_HEADERFUNCTION, &OnHeader);
    curl_easy_setopt(easy, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(easy, CURLOPT_XFERINFOFUNCTION, &OnProgress);
    curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "http,https,file");
    // A server's redirect may never lead to a local file.
    curl_easy_setopt(easy, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    // HTTPS: always verify the peer and the host name.
    curl_easy_setopt(easy, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(easy, CURLOPT_SSL_VERIFYHOST, 2L);
}

CURL* NewEasy() {
    InitCurlOnce();
    CURL* easy = curl_easy_init();
    if (easy) SetFixedOptions(easy);
    return easy;
}

// Prepares an easy handle that holds the fixed options (new, or reset after an earlier
// transfer) for this transfer, which owns it from here on. False when there is no handle.
bool Setup(WebTransfer& t, CURL* easy) {
    if (!easy) return false;
    t.easy = easy;
    const std::string url = EffectiveUrl(t.url, t.isFileUrl);
    curl_easy_setopt(easy, CURLOPT_URL, url.c_str());
    curl_easy_setopt(easy, CURLOPT_PRIVATE, &t);
    curl_easy_setopt(easy, CURLOPT_ERRORBUFFER, t.errorBuffer);
    curl_easy_setopt(easy, CURLOPT_WRITEDATA, &t);
    curl_easy_setopt(easy, CURLOPT_HEADERDATA, &t);
    curl_easy_setopt(easy, CURLOPT_XFERINFODATA, &t);
    curl_easy_setopt(easy, CURLOPT_NOPROXY, NoProxyList().c_str());
    // An https request is redirected to https only: a redirect may not take it to plain http.
    t.httpsOnlyRedirects = !t.insecureRedirects && StartsWithNoCase(url, "https:");
    curl_easy_setopt(easy, CURLOPT_REDIR_PROTOCOLS_STR, t.httpsOnlyRedirects ? "https" : "http,https");
    if (!t.caBundle.empty()) {
        curl_easy_setopt(easy, CURLOPT_CAINFO, t.caBundle.c_str());
        curl_easy_setopt(easy, CURLOPT_CAPATH, nullptr);
    }

    if (t.method == "HEAD") {
        curl_easy_setopt(easy, CURLOPT_NOBODY, 1L);
    } else if (t.method == "DELETE") {
        curl_easy_setopt(easy, CURLOPT_CUSTOMREQUEST, "DELETE");
    } else if (t.method == "POST" || t.method == "PUT") {
        if (t.method == "PUT") curl_easy_setopt(easy, CURLOPT_CUSTOMREQUEST, "PUT");
        else curl_easy_setopt(easy, CURLOPT_POST, 1L);
        curl_easy_setopt(easy, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(t.body.size()));
        curl_easy_setopt(easy, CURLOPT_POSTFIELDS, t.body.data());
    } else {
        curl_easy_setopt(easy, CURLOPT_HTTPGET, 1L);
    }

    // No "Expect: 100-continue" round trip before bodies. curl only reads the list, so a
    // request without headers of its own shares one that holds just that line.
    static char expectNothing[] = "Expect:";
    static curl_slist onlyExpect{expectNothing, nullptr};
    if (t.headers.empty()) {
        curl_easy_setopt(easy, CURLOPT_HTTPHEADER, &onlyExpect);
    } else {
        curl_slist* list = nullptr;
        for (const auto& [name, value] : t.headers) {
            // An empty value ("Name:") keeps curl from sending a header of its own under that name.
            std::string line = value.empty() ? name + ":" : name + ": " + value;
            list = curl_slist_append(list, line.c_str());
        }
        list = curl_slist_append(list, "Expect:");
        t.requestHeaders = list;
        curl_easy_setopt(easy, CURLOPT_HTTPHEADER, list);
    }

    if (t.redirectLimit > 0) {
        curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION, 1L);
        curl_easy_setopt(easy, CURLOPT_MAXREDIRS, static_cast<long>(t.redirectLimit));
    } else {
        curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION, 0L);
    }
    if (t.timeoutSeconds > 0) curl_easy_setopt(easy, CURLOPT_TIMEOUT_MS, static_cast<long>(t.timeoutSeconds) * 1000L);
    return true;
}

void Cleanup(WebTransfer& t) {
    if (t.easy) curl_easy_cleanup(Easy(t));
    t.easy = nullptr;
    if (t.requestHeaders) curl_slist_free_all(static_cast<curl_slist*>(t.requestHeaders));
    t.requestHeaders = nullptr;
}

std::string ConnectionErrorText(WebTransfer& t, CURLcode code) {
    switch (code) {
        case CURLE_OPERATION_TIMEDOUT: return "Request timeout";
        case CURLE_TOO_MANY_REDIRECTS: return "Redirect limit exceeded";
        case CURLE_COULDNT_RESOLVE_HOST: return "Cannot resolve destination host";
        case CURLE_COULDNT_CONNECT: return "Cannot connect to destination host";
        default: break;
    }
    std::string text = t.errorBuffer[0] ? std::string(t.errorBuffer) : std::string(curl_easy_strerror(code));
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
    return text;
}

// Turns the end of a transfer into its result and puts the download file in place.
void Finalize(WebTransfer& t, CURLcode code) {
    std::lock_guard lock(t.stateMutex);
    t.finished = true;
    long status = 0;
    if (t.easy) curl_easy_getinfo(Easy(t), CURLINFO_RESPONSE_CODE, &status);
    t.responseCode = t.isFileUrl ? 0 : status;
    if (t.responseCode != 0 && t.responseCode != t.currentStatus) t.currentStatus = t.responseCode;

    bool fileOk = true;
    if (t.file) {
        fileOk = std::fflush(t.file) == 0;
        if (std::fclose(t.file) != 0) fileOk = false;
        t.file = nullptr;
        if (!fileOk && !t.fileFailed) {
            t.fileFailed = true;
            t.fileError = "Cannot write file " + t.downloadPath + ": " + std::strerror(errno);
        }
    }

    if (t.aborted) {
        t.result = WebRequestResult::ConnectionError;
        t.error = "Request aborted";
    } else if (t.fileFailed) {
        t.result = WebRequestResult::DataProcessingError;
        t.error = t.fileError;
    } else if (t.overLimit) {
        t.result = WebRequestResult::ConnectionError;
        t.error = "Response body exceeds the limit of " + std::to_string(t.bodyLimit) + " bytes";
    } else if (code == CURLE_UNSUPPORTED_PROTOCOL && t.httpsOnlyRedirects && t.responseCode >= 300 && t.responseCode < 400) {
        t.result = WebRequestResult::ConnectionError;
        t.error = "Redirect from https to http refused";
    } else if (code != CURLE_OK) {
        t.result = WebRequestResult::ConnectionError;
        t.error = ConnectionErrorText(t, code);
    } else if (t.responseCode >= 400) {
        t.result = WebRequestResult::ProtocolError;
        if (t.statusText.empty()) t.statusText = ReasonFor(t.responseCode);
        t.error = "HTTP/" + (t.statusVersion.empty() ? std::string("1.1") : t.statusVersion) + " " +
                  std::to_string(t.responseCode) + (t.statusText.empty() ? "" : " " + t.statusText);
    } else {
        t.result = WebRequestResult::Success;
        if (t.statusText.empty() && !t.isFileUrl) t.statusText = ReasonFor(t.responseCode);
        if (BodyGoesToFile(t) && t.writingPath.empty() && !OpenDownloadFile(t)) {
            t.result = WebRequestResult::DataProcessingError;
            t.error = t.fileError;
        } else if (t.file) {
            // An empty body: the file was just created.
            std::fclose(t.file);
            t.file = nullptr;
        }
        if (t.result == WebRequestResult::Success && !t.downloadPath.empty() && !t.append && !t.writingPath.empty()) {
            std::error_code ec;
            std::filesystem::rename(t.writingPath, t.downloadPath, ec);
            if (ec) {
                t.result = WebRequestResult::DataProcessingError;
                t.error = "Cannot write file " + t.downloadPath + ": " + ec.message();
            } else {
                t.writingPath.clear();
            }
        }
    }
    if (!t.append && !t.writingPath.empty()) {
        std::error_code ec;
        std::filesystem::remove(t.writingPath, ec);
        t.writingPath.clear();
    }
}

void FinishWithoutCurl(WebTransfer& t, const char* why) {
    std::lock_guard lock(t.stateMutex);
    t.finished = true;
    t.result = WebRequestResult::ConnectionError;
    t.error = why;
}

}  // namespace

// One line of a response's header block, as the server sent it (CRLF included or not).
void ParseHeaderLine(WebTransfer& t, std::string_view line) {
    if (StartsWithNoCase(line, "HTTP/")) {
        // A new response (after a redirect or an interim answer): its headers replace the old.
        t.responseHeaders.clear();
        t.statusText.clear();
        t.statusVersion.clear();
        t.currentStatus = 0;
        const std::string status = Trim(line);
        const std::size_t space = status.find(' ');
        t.statusVersion = status.substr(5, space == std::string::npos ? std::string::npos : space - 5);
        if (space != std::string::npos) {
            t.currentStatus = std::strtol(status.c_str() + space + 1, nullptr, 10);
            const std::size_t second = status.find(' ', space + 1);
            if (second != std::string::npos) t.statusText = Trim(std::string_view(status).substr(second + 1));
        }
        return;
    }
    if (!line.empty() && (line[0] == ' ' || line[0] == '\t')) {
        // A folded continuation of the header before.
        if (!t.responseHeaders.empty()) {
            std::string& value = t.responseHeaders.back().second;
            value += ' ';
            value += Trim(line);
        }
        return;
    }
    const std::size_t colon = line.find(':');
    if (colon == std::string_view::npos) return;  // the blank line ending the block
    std::string name = Trim(line.substr(0, colon));
    std::string value = Trim(line.substr(colon + 1));
    if (name.empty()) return;
    for (auto& header : t.responseHeaders) {
        if (SameName(header.first, name)) {
            header.second += ", " + value;
            return;
        }
    }
    t.responseHeaders.emplace_back(std::move(name), std::move(value));
}

// ---------------------------------------------------------------------------------------------
// WebTransfer

WebTransfer::WebTransfer() = default;

WebTransfer::~WebTransfer() {
    if (file) std::fclose(file);
    Cleanup(*this);
}

float WebTransfer::DownloadFraction() const {
    const auto total = downloadTotal.load();
    if (total <= 0) return 0.0f;
    return std::clamp(static_cast<float>(static_cast<double>(downloadNow.load()) / static_cast<double>(total)), 0.0f, 1.0f);
}

float WebTransfer::UploadFraction() const {
    if (!hasBody || body.empty()) return 1.0f;
    const auto total = uploadTotal.load();
    if (total <= 0) return 0.0f;
    return std::clamp(static_cast<float>(static_cast<double>(uploadNow.load()) / static_cast<double>(total)), 0.0f, 1.0f);
}

bool WebTransfer::RequestAbort() {
    {
        std::lock_guard lock(stateMutex);
        if (finished) return false;
        aborted = true;
    }
    abortRequested.store(true);
    return true;
}

void RunTransferBlocking(WebTransfer& transfer) {
    if (!Setup(transfer, NewEasy())) {
        FinishWithoutCurl(transfer, "Cannot start the transfer");
        return;
    }
    CURLcode code = curl_easy_perform(Easy(transfer));
    Finalize(transfer, code);
    Cleanup(transfer);
}

// ---------------------------------------------------------------------------------------------
// WebRequestManager: the transfer thread

WebRequestManager& WebRequestManager::Instance() {
    static WebRequestManager manager;
    return manager;
}

WebRequestManager::WebRequestManager() { InitCurlOnce(); }

WebRequestManager::~WebRequestManager() { StopWorker(); }

void WebRequestManager::SetCABundle(std::string path) {
    std::lock_guard lock(mutex_);
    caBundle_ = std::move(path);
}

std::string WebRequestManager::CABundle() const {
    std::lock_guard lock(mutex_);
    return caBundle_;
}

void WebRequestManager::SetConnectionLimitPerHost(int limit) {
    std::lock_guard lock(mutex_);
    hostLimit_ = limit;
    hostLimitChanged_ = true;
}

int WebRequestManager::ConnectionLimitPerHost() const {
    std::lock_guard lock(mutex_);
    return hostLimit_;
}

void WebRequestManager::StartTransfer(const std::shared_ptr<WebTransfer>& transfer) {
    CURLM* wake = nullptr;
    bool notify = false;
    {
        std::lock_guard lock(mutex_);
        // The transfer thread takes the whole list at once: when earlier transfers still wait
        // in it, their wake-up has not been answered yet and serves this one too.
        if (submitted_.empty()) {
            if (idle_) notify = true;
            else wake = static_cast<CURLM*>(multi_);
        }
        submitted_.push_back(transfer);
        if (!worker_.joinable()) {
            stopping_ = false;
            multi_ = curl_multi_init();
            worker_ = std::thread([this] { WorkerLoop(); });
            wake = nullptr;  // a new thread looks at the list first
            notify = false;
        }
    }
    // Woken after the lock is let go: a transfer thread woken under it would at once wait on
    // it, and sleep a second time. The handle lives until StopWorker, which runs on this thread.
    if (notify) workToDo_.Set();
    if (wake != nullptr) curl_multi_wakeup(wake);
}

void WebRequestManager::Wake() {
    CURLM* multi = nullptr;
    {
        std::lock_guard lock(mutex_);
        // An idle transfer thread runs no transfer that could need its attention.
        if (!idle_) multi = static_cast<CURLM*>(multi_);
    }
    if (multi != nullptr) curl_multi_wakeup(multi);  // after the lock, as in StartTransfer
}

std::vector<std::shared_ptr<WebTransfer>> WebRequestManager::TakeFinished() {
    std::vector<std::shared_ptr<WebTransfer>> out;
    if (finishedCount_.load(std::memory_order_acquire) == 0) return out;
    std::lock_guard lock(mutex_);
    out.swap(finished_);
    finishedCount_.store(0, std::memory_order_relaxed);
    return out;
}

void WebRequestManager::StopWorker() {
    {
        std::lock_guard lock(mutex_);
        if (!worker_.joinable()) return;
        stopping_ = true;
        curl_multi_wakeup(static_cast<CURLM*>(multi_));
    }
    workToDo_.Set();
    worker_.join();
    std::lock_guard lock(mutex_);
    curl_multi_cleanup(static_cast<CURLM*>(multi_));
    multi_ = nullptr;
    hostLimitChanged_ = true;  // a new handle takes the limit again
    submitted_.clear();
    finished_.clear();
    finishedCount_.store(0);
    stopping_ = false;
    idle_ = false;
}

void WebRequestManager::WorkerLoop() {
    auto* multi = static_cast<CURLM*>(multi_);
    std::vector<std::shared_ptr<WebTransfer>> active;
    std::vector<std::shared_ptr<WebTransfer>> done;  // handed over once per pass, under one lock
    // Easy handles of finished transfers, reset for the next ones once the results are handed
    // over (so the reset never delays a result), and a few reset ones kept at hand.
    std::vector<std::pair<CURL*, curl_slist*>> spent;
    std::vector<CURL*> spare;
    constexpr std::size_t kSpareHandles = 8;
    auto takeEasy = [&]() -> CURL* {
        if (spare.empty()) return NewEasy();
        CURL* easy = spare.back();
        spare.pop_back();
        return easy;
    };
    auto finish = [&](const std::shared_ptr<WebTransfer>& t) {
        // The handle and its header list leave the transfer before the main thread sees it.
        spent.emplace_back(Easy(*t), static_cast<curl_slist*>(t->requestHeaders));
        t->easy = nullptr;
        t->requestHeaders = nullptr;
        done.push_back(t);
    };
    auto handOver = [&] {
        if (!done.empty()) {
            std::lock_guard lock(mutex_);
            for (auto& t : done) finished_.push_back(std::move(t));
            finishedCount_.store(finished_.size(), std::memory_order_release);
            done.clear();
        }
        for (auto [easy, list] : spent) {
            if (easy != nullptr && spare.size() < kSpareHandles) {
                curl_easy_reset(easy);
                SetFixedOptions(easy);
                spare.push_back(easy);
            } else if (easy != nullptr) {
                curl_easy_cleanup(easy);
            }
            if (list != nullptr) curl_slist_free_all(list);
        }
        spent.clear();
    };
    for (;;) {
        std::vector<std::shared_ptr<WebTransfer>> incoming;
        long hostLimit = -1;
        {
            std::unique_lock lock(mutex_);
            if (active.empty()) {
                // Nothing running, so no socket to watch: sleep until there is work. The event is
                // reset under the lock after the look, so a transfer submitted after the look
                // sets it again.
                idle_ = true;
                while (!stopping_ && submitted_.empty()) {
                    workToDo_.Reset();
                    lock.unlock();
                    workToDo_.Wait();
                    lock.lock();
                }
                idle_ = false;
            }
            if (stopping_) break;
            incoming.swap(submitted_);
            if (hostLimitChanged_) {
                hostLimit = hostLimit_;
                hostLimitChanged_ = false;
            }
        }
        if (hostLimit >= 0) curl_multi_setopt(multi, CURLMOPT_MAX_HOST_CONNECTIONS, hostLimit);
        for (auto& t : incoming) {
            if (t->abortRequested.load()) continue;  // already delivered as aborted
            if (!Setup(*t, takeEasy())) {
                FinishWithoutCurl(*t, "Cannot start the transfer");
                finish(t);
                continue;
            }
            curl_multi_add_handle(multi, Easy(*t));
            active.push_back(t);
        }
        // Aborted transfers leave at once; their requests have been told already.
        for (auto it = active.begin(); it != active.end();) {
            if ((*it)->abortRequested.load()) {
                curl_multi_remove_handle(multi, Easy(**it));
                Finalize(**it, CURLE_ABORTED_BY_CALLBACK);
                Cleanup(**it);
                it = active.erase(it);
            } else {
                ++it;
            }
        }
        int running = 0;
        curl_multi_perform(multi, &running);
        int left = 0;
        while (CURLMsg* message = curl_multi_info_read(multi, &left)) {
            if (message->msg != CURLMSG_DONE) continue;
            CURL* easy = message->easy_handle;
            CURLcode code = message->data.result;
            auto it = std::find_if(active.begin(), active.end(), [&](const auto& t) { return t->easy == easy; });
            curl_multi_remove_handle(multi, easy);
            if (it == active.end()) continue;
            std::shared_ptr<WebTransfer> t = *it;
            active.erase(it);
            Finalize(*t, code);
            finish(t);
        }
        handOver();
        if (!active.empty()) curl_multi_poll(multi, nullptr, 0, 1000, nullptr);
    }
    for (auto& t : active) {
        curl_multi_remove_handle(multi, Easy(*t));
        t->RequestAbort();
        Finalize(*t, CURLE_ABORTED_BY_CALLBACK);
        Cleanup(*t);
    }
    for (CURL* easy : spare) curl_easy_cleanup(easy);
}

}  // namespace engine
