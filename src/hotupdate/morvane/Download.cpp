/*
 * Queues downloads by URL, runs each active one on its own thread and reports its end on the
 * thread that calls UpdateAll. DownloadAsync places a transfer in the prepared list, UpdateAll
 * moves it to progressing and starts Run, which fills a ".part" file, verifies it and renames it.
 * A later UpdateAll joins the finished thread, and HandleEnd then completes, requeues or retries
 * the transfer. The registry lists have no lock, so the calls that use them belong on one thread.
 * The transfer thread is steered through stop_ and answers through result_ and threadDone_.
 */
#include "hotupdate/morvane/Download.h"

#include <curl/curl.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <random>
#include <string_view>

#include "hotupdate/morvane/BundleHeader.h"
#include "hotupdate/morvane/Files.h"
#include "hotupdate/morvane/VerifiedFiles.h"
#include "hotupdate/morvane/Log.h"

namespace morvane {

// Values below 1 count as 1, so the queue can't be stalled by this setting.
int Download::MaxDownloads = 10;
// Counts the first attempt too: 3 means one try and at most two automatic retries. Values below 1
// count as 1.
int Download::MaxRetryTimes = 3;
int Download::ReadBufferSize = 4096;
// Bytes per second for each single transfer, not for their sum. Zero or less means no limit.
std::int64_t Download::MaxBandwidth = 0;
std::string Download::FtpUserName;
std::string Download::FtpPassword;

namespace {

// Guards the CA path and the redirect flag, which transfer threads read. The clock and random
// hooks below are outside it, as they are used by UpdateAll and HandleEnd on the calling thread.
std::mutex g_settingsMutex;
std::string g_caBundle;
bool g_insecureRedirects = false;
std::function<std::int64_t()> g_clock;
std::function<int(int, int)> g_random;

// Monotonic, so changes of the system time don't disturb delays. Transfers call it directly, which
// keeps a clock set by SetClock out of the bandwidth figures.
std::int64_t SteadyMs() {
    using namespace std::chrono;
    return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

int DefaultRandom(int low, int high) {
    static std::mt19937 engine{std::random_device{}()};
    return std::uniform_int_distribution<int>(low, high)(engine);
}

// Several transfer threads may get here together. call_once makes the others wait until libcurl is
// initialized.
void GlobalInit() {
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

bool StartsWith(const std::string& s, const char* prefix) { return s.rfind(prefix, 0) == 0; }

bool IsHttps(const std::string& url) {
    constexpr std::string_view scheme = "https:";
    if (url.size() < scheme.size()) return false;
    for (std::size_t i = 0; i < scheme.size(); ++i) {
        if (std::tolower(static_cast<unsigned char>(url[i])) != scheme[i]) return false;
    }
    return true;
}

}  // namespace

// Every transfer the module knows: prepared, progressing and globally paused lists plus the
// cache by URL. Its destructor stops and joins the threads still running at exit.
struct DownloadRegistry {
    std::vector<std::shared_ptr<Download>> prepared;
    std::vector<std::shared_ptr<Download>> progressing;
    std::vector<std::shared_ptr<Download>> pausedByGlobal;
    // Finished transfers stay here too, until ClearAll or a new transfer for the same URL replaces
    // them.
    std::vector<std::pair<std::string, std::shared_ptr<Download>>> cache;
    bool globalPause = false;

    static DownloadRegistry& Get() {
        static DownloadRegistry registry;
        return registry;
    }

    std::shared_ptr<Download> Cached(const std::string& url) const {
        for (auto& [u, d] : cache) {
            if (u == url) return d;
        }
        return nullptr;
    }

    void CacheSet(const std::string& url, std::shared_ptr<Download> d) {
        for (auto& entry : cache) {
            if (entry.first == url) {
                entry.second = std::move(d);
                return;
            }
        }
        cache.emplace_back(url, std::move(d));
    }

    // Signals every listed transfer before joining the first, so that they wind down in parallel
    // and the wait is not the sum of their stopping times. The cache is walked as well, to reach
    // transfers that are in none of the lists. The lists themselves are left filled.
    void StopAll() {
        for (auto* list : {&prepared, &progressing, &pausedByGlobal}) {
            for (auto& d : *list) d->stop_ = static_cast<int>(Download::Stop::Cancel);
        }
        for (auto* list : {&prepared, &progressing, &pausedByGlobal}) {
            for (auto& d : *list) {
                if (d->thread_.joinable()) d->thread_.join();
            }
        }
        for (auto& [url, d] : cache) {
            d->stop_ = static_cast<int>(Download::Stop::Cancel);
            if (d->thread_.joinable()) d->thread_.join();
        }
    }

    ~DownloadRegistry() { StopAll(); }
};

void Download::SetInsecureRedirectsAllowed(bool allowed) {
    std::lock_guard lock(g_settingsMutex);
    g_insecureRedirects = allowed;
}

bool Download::InsecureRedirectsAllowed() {
    std::lock_guard lock(g_settingsMutex);
    return g_insecureRedirects;
}

void Download::SetCABundle(std::string path) {
    std::lock_guard lock(g_settingsMutex);
    g_caBundle = std::move(path);
}

// An empty function restores the steady clock, and likewise the default generator in SetRandom.
void Download::SetClock(std::function<std::int64_t()> nowMs) { g_clock = std::move(nowMs); }
void Download::SetRandom(std::function<int(int, int)> random) { g_random = std::move(random); }
std::int64_t Download::NowMs() { return g_clock ? g_clock() : SteadyMs(); }

Download::Download(DownloadInfo i) : info(std::move(i)) {}

// The thread's lambda owns a shared_ptr to this object, so the last reference can be dropped on
// the transfer thread itself. A thread can't join itself, hence the detach in that case.
Download::~Download() {
    stop_ = static_cast<int>(Stop::Cancel);
    if (thread_.joinable()) {
        if (thread_.get_id() == std::this_thread::get_id()) thread_.detach();
        else thread_.join();
    }
}

std::string Download::error() const { return error_; }

// Wait is not an end: it covers queued and paused transfers and those waiting for a retry.
bool Download::ended() const {
    return status_ == DownloadStatus::Success || status_ == DownloadStatus::Failed || status_ == DownloadStatus::Canceled;
}

// Keeps one unfinished transfer per URL. A second request for it adds its callback to the existing
// transfer, which keeps the DownloadInfo of the first call. If the cached one has ended, a new
// transfer takes its place in the cache. Nothing starts before the next UpdateAll.
std::shared_ptr<Download> Download::DownloadAsync(const DownloadInfo& info, std::function<void(Download&)> completedCallback) {
    auto& reg = DownloadRegistry::Get();
    if (auto existing = reg.Cached(info.url);
        existing && (existing->status_ == DownloadStatus::Wait || existing->status_ == DownloadStatus::Progressing)) {
        if (completedCallback) existing->completed.push_back(std::move(completedCallback));
        if (existing->paused_) existing->UnPause();
        Log::Warning("Download url " + info.url + " already exist.");
        return existing;
    }
    auto d = std::make_shared<Download>(info);
    if (completedCallback) d->completed.push_back(std::move(completedCallback));
    reg.CacheSet(info.url, d);
    reg.prepared.push_back(d);
    return d;
}

// Drives the whole module and has to be called regularly: without it no thread is started and no
// end is reported. Callbacks run inside this call.
void Download::UpdateAll() {
    auto& reg = DownloadRegistry::Get();
    // Finished threads first, so their slots can be reused in the same frame.
    auto running = reg.progressing;
    // Works on a copy, because the erase below and the callbacks may change the progressing list.
    for (auto& d : running) {
        if (d->threadDone_) {
            reg.progressing.erase(std::remove(reg.progressing.begin(), reg.progressing.end(), d), reg.progressing.end());
            // Must come before HandleEnd, which may queue the transfer again. StartThread assigns
            // to thread_, and assigning to a std::thread that is still joinable terminates the
            // program.
            if (d->thread_.joinable()) d->thread_.join();
            d->HandleEnd();
        } else {
            auto callbacks = d->updated;
            for (auto& c : callbacks) {
                if (c) c(*d);
            }
        }
    }
    // A global pause holds back new starts only; ended threads have been handled above.
    if (reg.globalPause) return;
    auto now = NowMs();
    // The index advances just for skipped entries. After an erase the next entry has moved into
    // the same position.
    for (std::size_t i = 0; i < reg.prepared.size() && static_cast<int>(reg.progressing.size()) < std::max(1, MaxDownloads);) {
        auto d = reg.prepared[i];
        // Leaves paused transfers and those whose retry delay is still running in place, so later
        // entries can overtake them.
        if (d->paused_ || d->status_ != DownloadStatus::Wait || now < d->retryAt_ || d->thread_.joinable()) {
            ++i;
            continue;
        }
        reg.prepared.erase(reg.prepared.begin() + static_cast<std::ptrdiff_t>(i));
        reg.progressing.push_back(d);
        d->StartThread();
    }
}

// Blocks until the running threads have stopped. Their results are not read: each transfer goes
// back to Wait, and its next Run works out from the file on disk how much is already there.
void Download::PauseAll() {
    auto& reg = DownloadRegistry::Get();
    if (reg.globalPause) return;
    reg.globalPause = true;
    for (auto& d : reg.progressing) d->stop_ = static_cast<int>(Stop::Pause);
    for (auto& d : reg.progressing) {
        if (d->thread_.joinable()) d->thread_.join();
        d->status_ = DownloadStatus::Wait;
        // Resuming after a pause must not use up one of the allowed attempts.
        d->countNextStart_ = false;
        reg.pausedByGlobal.push_back(d);
    }
    reg.progressing.clear();
}

// Puts the transfers at the end of the prepared list; UpdateAll starts them again as slots allow.
// One paused individually remains paused.
void Download::UnPauseAll() {
    auto& reg = DownloadRegistry::Get();
    reg.globalPause = false;
    for (auto& d : reg.pausedByGlobal) reg.prepared.push_back(d);
    reg.pausedByGlobal.clear();
}

bool Download::IsPausedAll() { return DownloadRegistry::Get().globalPause; }

// Threads are joined before the lists drop their references. Completion callbacks don't run for
// the transfers discarded here.
void Download::ClearAll() {
    auto& reg = DownloadRegistry::Get();
    reg.StopAll();
    reg.prepared.clear();
    reg.progressing.clear();
    reg.pausedByGlobal.clear();
    reg.cache.clear();
    reg.globalPause = false;
}

std::int64_t Download::TotalBandwidth() {
    std::int64_t sum = 0;
    for (auto& d : DownloadRegistry::Get().progressing) sum += d->bandwidth_;
    return sum;
}

int Download::RunningCount() { return static_cast<int>(DownloadRegistry::Get().progressing.size()); }

// A running transfer is asked to stop and comes back through HandleEnd to the prepared list, where
// paused_ keeps UpdateAll from starting it. For a waiting one the flag alone is enough.
void Download::Pause() {
    if (paused_) return;
    paused_ = true;
    if (status_ == DownloadStatus::Progressing) stop_ = static_cast<int>(Stop::Pause);
}

// Starts nothing itself; the next UpdateAll finds the transfer eligible again.
void Download::UnPause() { paused_ = false; }

// A running transfer ends later, through UpdateAll. A waiting one has no thread to report its end,
// so it is removed from both lists and its callbacks run within this call. Ended transfers are
// left alone.
void Download::Cancel() {
    auto& reg = DownloadRegistry::Get();
    if (status_ == DownloadStatus::Progressing) {
        stop_ = static_cast<int>(Stop::Cancel);
        return;  // ends as Canceled when its thread stops
    }
    if (status_ == DownloadStatus::Wait) {
        reg.prepared.erase(std::remove(reg.prepared.begin(), reg.prepared.end(), shared_from_this()), reg.prepared.end());
        reg.pausedByGlobal.erase(std::remove(reg.pausedByGlobal.begin(), reg.pausedByGlobal.end(), shared_from_this()),
                                 reg.pausedByGlobal.end());
        status_ = DownloadStatus::Canceled;
        error_ = "User Cancel.";
        Log::Info("Cancel download " + info.url);
        RunCompleted();
    }
}

// Gives a failed or canceled transfer a fresh set of attempts without a delay. Its callbacks stay
// registered and run again at the next end.
void Download::Retry() {
    if (status_ != DownloadStatus::Failed && status_ != DownloadStatus::Canceled) return;
    auto& reg = DownloadRegistry::Get();
    attempts_ = 0;
    countNextStart_ = true;
    retryAt_ = 0;
    error_.clear();
    status_ = DownloadStatus::Wait;
    // Another transfer may have taken this URL in the cache since, so this one is entered again
    // for DownloadAsync to find.
    reg.CacheSet(info.url, shared_from_this());
    reg.prepared.push_back(shared_from_this());
}

// Needs a thread_ that is not joinable. The flags are reset before the thread exists, so it can't
// see the stop request of an earlier run.
void Download::StartThread() {
    if (countNextStart_) ++attempts_;
    countNextStart_ = true;
    status_ = DownloadStatus::Progressing;
    stop_ = static_cast<int>(Stop::None);
    threadDone_ = false;
    // The thread works with the settings of its start.
    bufferSize_ = std::max(1024, ReadBufferSize);
    maxBandwidth_ = MaxBandwidth;
    ftpUser_ = FtpUserName;
    ftpPassword_ = FtpPassword;
    Log::Info("Start download " + info.url);
    // The captured shared_ptr keeps the object alive while the thread runs, even if the registry
    // lets go of it.
    thread_ = std::thread([self = shared_from_this()] { self->Run(); });
}

// Runs after the join and turns the thread's result into the next state: Wait after a pause, Wait
// with a delay after a failure with attempts left, otherwise a final status with callbacks.
void Download::HandleEnd() {
    Result result;
    {
        std::lock_guard lock(mutex_);
        result = result_;
    }
    bandwidth_ = 0;
    auto& reg = DownloadRegistry::Get();
    if (result.status == DownloadStatus::Wait) {
        // Stopped by a pause: back to the prepared list, the part kept.
        status_ = DownloadStatus::Wait;
        countNextStart_ = false;
        reg.prepared.push_back(shared_from_this());
        return;
    }
    error_ = result.error;
    // attempts_ already includes the run that just failed. With a limit of 3, failures 1 and 2 are
    // retried and failure 3 is final.
    if (result.status == DownloadStatus::Failed && attempts_ < std::max(1, MaxRetryTimes)) {
        // The random part spreads out transfers that failed at the same moment. The first retry
        // comes after 1000 to 1500 ms, the second after 2000 to 2500 ms.
        auto jitter = g_random ? g_random(0, 500) : DefaultRandom(0, 500);
        auto delay = static_cast<std::int64_t>(attempts_) * 1000 + jitter;
        retryAt_ = NowMs() + delay;
        status_ = DownloadStatus::Wait;
        Log::Warning("Retry download " + info.url + ", attempt " + std::to_string(attempts_) + "/" +
                     std::to_string(std::max(1, MaxRetryTimes)) + ", delay " + std::to_string(delay) + "ms, error " + error_);
        reg.prepared.push_back(shared_from_this());
        return;
    }
    status_ = result.status;
    if (status_ == DownloadStatus::Failed) Log::Error("Unable to download " + info.url + " with error " + error_);
    else if (status_ == DownloadStatus::Canceled) Log::Info("Cancel download " + info.url);
    else Log::Info("Success to download " + info.url);
    RunCompleted();
}

void Download::RunCompleted() {
    // A copy, so that a callback may add to the list without invalidating the loop.
    auto callbacks = completed;
    for (auto& c : callbacks) {
        if (c) c(*this);
    }
}

// ---- transfer thread ----

void Download::Run() {
    // Body of the transfer thread. It leaves status_ and error_ to HandleEnd and catches standard
    // exceptions here, since one leaving a thread function would terminate the program.
    Result result;
    partPath_ = info.savePath + ".part";
    const auto expected = info.fileLength();
    try {
        std::lock_guard lock(mutex_);
        // A file already under the final name becomes the part again, so it gets the same length
        // and hash checks. If its length fits, it is verified without a transfer.
        if (FileExists(info.savePath)) MoveFileReplace(info.savePath, partPath_);
        auto held = FileLength(partPath_);
        if (held < 0) held = 0;
        if (expected < 0 && held > 0) {
            // Unknown length: nothing to resume against.
            DeleteFile(partPath_);
            held = 0;
        }
        if (expected >= 0 && held > expected) {
            DeleteFile(partPath_);
            held = 0;
        }
        // Bytes kept from an earlier run count as progress from the start.
        downloadedBytes_ = held;
        // With 1000 bytes expected, a part of 400 resumes at 400, one of 1000 goes straight to
        // Verify, and one of 1200 was deleted above and starts at 0.
        if (expected < 0 || held != expected) Transfer(held);
        // Transfer returns normally when stopped, so this check has to come before Verify; a
        // partial file would otherwise be reported as a length error.
        auto stop = static_cast<Stop>(stop_.load());
        if (stop == Stop::Pause) {
            result.status = DownloadStatus::Wait;
        } else if (stop == Stop::Cancel) {
            result.status = DownloadStatus::Canceled;
            result.error = "User Cancel.";
        } else {
            Verify();
            result.status = DownloadStatus::Success;
        }
    } catch (const std::exception& e) {
        result.status = DownloadStatus::Failed;
        result.error = e.what();
        // A part of full length that failed can't be mended by resuming: the next attempt would
        // skip the transfer and check the same bytes. Shorter parts stay for the retry.
        if (expected >= 0 && FileLength(partPath_) == expected) DeleteFile(partPath_);
    }
    if (file_) {
        std::fclose(file_);
        file_ = nullptr;
    }
    {
        std::lock_guard lock(mutex_);
        result_ = result;
    }
    // Set last, because UpdateAll takes it as the sign that the thread can be joined and its
    // result used.
    threadDone_ = true;
}

namespace {
// Releases the libcurl handle on every way out of Transfer, including the exceptions.
struct CurlHandle {
    CURL* handle = curl_easy_init();
    curl_slist* headers = nullptr;
    ~CurlHandle() {
        if (headers) curl_slist_free_all(headers);
        if (handle) curl_easy_cleanup(handle);
    }
};

class TransferError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};
}  // namespace

// Fetches the file from the given offset into the part file. It returns normally on success, on a
// stop request and on too much data, leaving the decision to Run and Verify; other failures throw.
void Download::Transfer(std::int64_t offset) {
    GlobalInit();
    CurlHandle curl;
    if (!curl.handle) throw TransferError("Download error: cannot create a transfer");
    offset_ = offset;
    curl_ = curl.handle;
    overflow_ = false;
    checkedResponse_ = false;
    refused_ = false;
    refusal_.clear();
    // -1 stands for no usable Content-Range start.
    rangeStart_ = -1;
    written_ = 0;
    sampleStartMs_ = throttleStartMs_ = SteadyMs();
    sampleBytes_ = throttleBytes_ = 0;
    const bool ftp = StartsWith(info.url, "ftp");
    // libcurl keeps only the pointer, so the buffer must live until the transfer is over. The zero
    // fill lets the code below tell whether a message was written.
    char errorBuffer[CURL_ERROR_SIZE] = {0};
    auto* h = curl.handle;
    bool httpsOnly = false;
    curl_easy_setopt(h, CURLOPT_URL, info.url.c_str());
    // Keeps libcurl from using signals for timeouts, which is required when transfers run on
    // several threads.
    curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(h, CURLOPT_MAXREDIRS, 8L);
    curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT, 30L);
    // Together with the next option, aborts a transfer that stays below 1 byte per second for 60
    // seconds, so a dead connection becomes a retry instead of holding a slot.
    curl_easy_setopt(h, CURLOPT_LOW_SPEED_LIMIT, 1L);
    curl_easy_setopt(h, CURLOPT_LOW_SPEED_TIME, 60L);
    curl_easy_setopt(h, CURLOPT_ERRORBUFFER, errorBuffer);
    curl_easy_setopt(h, CURLOPT_BUFFERSIZE, static_cast<long>(bufferSize_));
    curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, &Download::OnWrite);
    curl_easy_setopt(h, CURLOPT_WRITEDATA, this);
    curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, &Download::OnHeader);
    curl_easy_setopt(h, CURLOPT_HEADERDATA, this);
    // Progress reporting is off by default in libcurl; without this OnProgress would not be
    // called.
    curl_easy_setopt(h, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(h, CURLOPT_XFERINFOFUNCTION, &Download::OnProgress);
    curl_easy_setopt(h, CURLOPT_XFERINFODATA, this);
    curl_easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 2L);
    {
        std::lock_guard lock(g_settingsMutex);
        if (!g_caBundle.empty()) curl_easy_setopt(h, CURLOPT_CAINFO, g_caBundle.c_str());
        // Decided once under the lock, so the redirect option and the error text further down
        // agree even if the setting changes meanwhile.
        httpsOnly = !g_insecureRedirects && IsHttps(info.url);
    }
    // A redirect never leads to a local file, nor from https to plain http.
    curl_easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR, httpsOnly ? "https" : "http,https,ftp,ftps");
    std::string range;
    // The prefix matches ftps URLs too.
    if (ftp) {
        curl_easy_setopt(h, CURLOPT_USERNAME, ftpUser_.c_str());
        curl_easy_setopt(h, CURLOPT_PASSWORD, ftpPassword_.c_str());
        if (offset > 0) curl_easy_setopt(h, CURLOPT_RESUME_FROM_LARGE, static_cast<curl_off_t>(offset));
    } else if (offset > 0) {
        // An open-ended range: "400-" asks for everything from byte 400 on.
        range = std::to_string(offset) + "-";
        curl_easy_setopt(h, CURLOPT_RANGE, range.c_str());
    }
    // Blocks until the end of the transfer; the callbacks below run on this thread meanwhile.
    auto code = curl_easy_perform(h);
    long response = 0;
    curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &response);
    // Buffered bytes must reach the file before Verify measures and hashes it.
    if (file_) {
        std::fflush(file_);
        std::fclose(file_);
        file_ = nullptr;
    }
    curl_ = nullptr;
    // The order of these checks matters. A callback that aborts makes libcurl report a general
    // error, so the module's own reasons are looked at first and the libcurl code last.
    if (stop_ != static_cast<int>(Stop::None)) return;
    if (refused_) throw TransferError(refusal_);
    if (overflow_) return;  // verification reports the length
    // The forbidden redirect was not followed, so the response code is still that of the 3xx
    // answer.
    if (code == CURLE_UNSUPPORTED_PROTOCOL && httpsOnly && response >= 300 && response < 400) {
        throw TransferError("Download error: Redirect from https to http refused");
    }
    if (code != CURLE_OK) {
        std::string message = errorBuffer[0] ? errorBuffer : curl_easy_strerror(code);
        throw TransferError("Download error: " + message);
    }
    // OnWrite refuses error answers that have a body; this catches those without one.
    if (!ftp && (response < 200 || response >= 300)) throw TransferError("Download error: HTTP " + std::to_string(response));
    if (!checkedResponse_ && !ftp && offset > 0 && response != 206) {
        // A complete (empty) answer to a range request: the file starts again.
        DeleteFile(partPath_);
        downloadedBytes_ = 0;
    }
}

std::size_t Download::OnHeader(char* data, std::size_t size, std::size_t count, void* self) {
    auto* d = static_cast<Download*>(self);
    std::string_view line(data, size * count);
    if (line.rfind("HTTP/", 0) == 0) d->rangeStart_ = -1;  // a new response (after a redirect)
    constexpr std::string_view key = "content-range:";
    if (line.size() > key.size()) {
        // Header names are case-insensitive, so the name is compared in lower case.
        std::string lower(line.substr(0, key.size()));
        std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
        if (lower == key) {
            auto rest = line.substr(key.size());
            auto pos = rest.find("bytes");
            if (pos != std::string_view::npos) {
                rest = rest.substr(pos + 5);
                while (!rest.empty() && rest.front() == ' ') rest.remove_prefix(1);
                std::int64_t start = 0;
                bool digits = false;
                while (!rest.empty() && rest.front() >= '0' && rest.front() <= '9') {
                    start = start * 10 + (rest.front() - '0');
                    rest.remove_prefix(1);
                    digits = true;
                }
                d->rangeStart_ = digits ? start : -1;
            }
        }
    }
    return size * count;
}

// Writes body data to the part file. Any return value other than the size received makes libcurl
// abort, which is how stops, refusals and overflow end the transfer.
std::size_t Download::OnWrite(char* data, std::size_t size, std::size_t count, void* self) {
    auto* d = static_cast<Download*>(self);
    const std::size_t bytes = size * count;
    if (d->stop_ != static_cast<int>(Stop::None)) return 0;
    // The file is opened at the first body data, not earlier, because only then are the status and
    // range known that decide between appending and starting over.
    if (!d->checkedResponse_) {
        d->checkedResponse_ = true;
        const bool ftp = StartsWith(d->info.url, "ftp");
        long response = 0;
        curl_easy_getinfo(static_cast<CURL*>(d->curl_), CURLINFO_RESPONSE_CODE, &response);
        const char* mode = "ab";
        if (!ftp) {
            if (response < 200 || response >= 300) {
                // Error bodies never reach the part file.
                d->refused_ = true;
                d->refusal_ = "Download error: HTTP " + std::to_string(response);
                return 0;
            }
            if (d->offset_ > 0) {
                if (response == 206) {
                    // Appending an answer that starts elsewhere would corrupt the part: asked for
                    // 400 but given 0, the first 400 bytes would appear twice.
                    if (d->rangeStart_ != d->offset_) {
                        d->refused_ = true;
                        d->refusal_ = "Download error: range answer starts at " + std::to_string(d->rangeStart_) + ", asked " +
                                      std::to_string(d->offset_);
                        return 0;
                    }
                } else {
                    // The server sent the whole file: start the part again.
                    mode = "wb";
                    // The offset returns to zero as well, since the length check and the progress
                    // below add it to the bytes written.
                    d->offset_ = 0;
                    d->downloadedBytes_ = 0;
                }
            }
        }
        try {
            // May throw, and an exception must not pass through libcurl's C code, so it is turned
            // into a refusal that Transfer throws later.
            CreateParentFolder(d->partPath_);
        } catch (const std::exception& e) {
            d->refused_ = true;
            d->refusal_ = e.what();
            return 0;
        }
        d->file_ = std::fopen(d->partPath_.c_str(), mode);
        if (!d->file_) {
            d->refused_ = true;
            d->refusal_ = "Download error: cannot write " + d->partPath_;
            return 0;
        }
    }
    const auto expected = d->info.fileLength();
    // With 1000 expected, offset 400 and 590 written, a block of 50 would reach 1040. The room is
    // 11, so the part ends at 1001 bytes and Verify finds it too long.
    if (expected >= 0 && d->offset_ + d->written_ + static_cast<std::int64_t>(bytes) > expected + 1) {
        // Far more than expected: keep one extra byte so verification reports the length.
        auto room = std::max<std::int64_t>(0, expected + 1 - d->offset_ - d->written_);
        if (room > 0 && std::fwrite(data, 1, static_cast<std::size_t>(room), d->file_) != static_cast<std::size_t>(room)) return 0;
        d->written_ += room;
        d->downloadedBytes_ = d->offset_ + d->written_;
        d->overflow_ = true;
        return 0;
    }
    if (bytes > 0 && std::fwrite(data, 1, bytes, d->file_) != bytes) {
        d->refused_ = true;
        d->refusal_ = "Download error: cannot write " + d->partPath_;
        return 0;
    }
    d->written_ += static_cast<std::int64_t>(bytes);
    d->downloadedBytes_ = d->offset_ + d->written_;
    // Bandwidth over windows of at least a second.
    auto now = SteadyMs();
    d->sampleBytes_ += static_cast<std::int64_t>(bytes);
    // 500000 bytes over 1250 ms give 400000 bytes per second, then a new window begins.
    if (now - d->sampleStartMs_ >= 1000) {
        d->bandwidth_ = d->sampleBytes_ * 1000 / std::max<std::int64_t>(1, now - d->sampleStartMs_);
        d->sampleStartMs_ = now;
        d->sampleBytes_ = 0;
    } else if (d->bandwidth_ == 0 && now > d->sampleStartMs_) {
        d->bandwidth_ = d->sampleBytes_ * 1000 / (now - d->sampleStartMs_);
    }
    if (d->maxBandwidth_ > 0) {
        d->throttleBytes_ += static_cast<std::int64_t>(bytes);
        // The moment at which the bytes so far would have arrived at the allowed rate. At 100000
        // bytes per second, 250000 bytes are due 2500 ms after the start. Sleeping here delays
        // further reading by libcurl.
        auto due = d->throttleStartMs_ + d->throttleBytes_ * 1000 / d->maxBandwidth_;
        while (SteadyMs() < due && d->stop_ == static_cast<int>(Stop::None)) {
            // Sleeps in slices of at most 50 ms so that a pause or cancel is noticed soon.
            std::this_thread::sleep_for(std::chrono::milliseconds(std::min<std::int64_t>(50, due - SteadyMs())));
        }
    }
    return bytes;
}

// A nonzero result aborts the transfer. libcurl calls this even while no data arrives, so a stop
// also works on a silent connection, where OnWrite would not run.
int Download::OnProgress(void* self, long long, long long, long long, long long) {
    auto* d = static_cast<Download*>(self);
    return d->stop_ != static_cast<int>(Stop::None) ? 1 : 0;
}

// Checks the part and moves it to its final name, or throws. Parts that are too long or have the
// wrong contents are deleted; one that is too short is kept, since the next attempt can resume it.
void Download::Verify() {
    const auto expected = info.fileLength();
    auto length = FileLength(partPath_);
    if (length < 0) length = 0;
    if (expected < 0) {
        // Unknown size (version files): complete answer, hash checked when given.
        if (FileLength(partPath_) < 0) WriteFileAtomic(partPath_, "");
        if (!info.hash.empty()) {
            // If the file can't be hashed, the empty text differs from the expected hash and
            // counts as a mismatch.
            auto md5 = Md5File(partPath_).value_or("");
            if (md5 != info.hash) {
                DeleteFile(partPath_);
                throw TransferError("Download hash " + md5 + " mismatch to " + info.hash);
            }
        }
    } else if (length > expected) {
        DeleteFile(partPath_);
        throw TransferError("Download length " + std::to_string(length) + " mismatch to " + std::to_string(expected));
    } else if (length < expected) {
        throw TransferError("Download length " + std::to_string(length) + " mismatch to " + std::to_string(expected));
    } else if (!info.hash.empty()) {
        // An encrypted bundle has to agree three ways: the header's size with the expected size,
        // the data's hash with the header, and the header's hash with the expected one.
        if (info.encryption) {
            std::string headerError;
            auto header = ReadBundleHeader(partPath_, &headerError);
            if (!header) {
                DeleteFile(partPath_);
                throw TransferError("Download header invalid: " + headerError);
            }
            if (header->size != info.size) {
                DeleteFile(partPath_);
                throw TransferError("Download size " + std::to_string(header->size) + " mismatch to " + std::to_string(info.size));
            }
            // The hash covers only the data, so reading starts behind the header.
            auto md5 = Md5File(partPath_, header->length).value_or("");
            if (md5 != header->hash) {
                DeleteFile(partPath_);
                throw TransferError("Download hash " + md5 + " mismatch to " + header->hash);
            }
            // A header can match its own data and still belong to another bundle; this ties it to
            // the one requested.
            if (header->hash != info.hash) {
                DeleteFile(partPath_);
                throw TransferError("Download hash " + header->hash + " mismatch to " + info.hash);
            }
        } else {
            auto md5 = Md5File(partPath_).value_or("");
            if (md5 != info.hash) {
                DeleteFile(partPath_);
                throw TransferError("Download hash " + md5 + " mismatch to " + info.hash);
            }
        }
    }
    // Done after all checks, so a transfer that fails them never puts its data under the final
    // name.
    MoveFileReplace(partPath_, info.savePath);
    // Verified bundles are recorded, so that later starts need not read them again.
    if (expected >= 0 && !info.hash.empty()) VerifiedFiles::Record(info.savePath, info.hash);
    downloadedBytes_ = expected >= 0 ? expected : FileLength(info.savePath);
}

}  // namespace morvane
