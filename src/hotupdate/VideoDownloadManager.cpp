/*
 * Downloads videos by web address into a cache folder, one at a time, and reports progress and
 * results to native listeners and to the scripts. StartVideoDownload answers at once for an
 * invalid address, a cached file or a missing network; otherwise it queues the address for
 * ProcessDownloadQueue, which awaits one DownloadVideoInQueue after another. The routines and the
 * static functions share a single VideoState, and cancelling works by removing entries from it
 * that the running download checks on each pass. Initialize has to run first, since without a
 * cache folder no path can be formed.
 */
#include "hotupdate/VideoDownloadManager.h"

#include <algorithm>
#include <exception>
#include <filesystem>
#include <system_error>

#include <fmt/format.h>

#include "core/CoroutineManager.h"
#include "core/Logger.h"
#include "core/Util.h"
#include "engine/Application.h"
#include "engine/Engine.h"
#include "engine/WebRequest.h"
#include "hotupdate/DownloadFiles.h"
#include "hotupdate/morvane/Files.h"
#include "sdk/NativeUtils.h"

namespace fs = std::filesystem;

VideoDownloadManager::ProgressDelegate VideoDownloadManager::OnDownloadProgress;
VideoDownloadManager::CompleteDelegate VideoDownloadManager::OnDownloadComplete;

namespace {

// Shared by the routines and the static functions. In downloadProgress a missing entry means
// unknown or failed, 0 to 1 means waiting or running, and kFinished means saved; the comparisons
// here need kFinished to lie above 1.
struct VideoState {
    std::string cacheDirectory;  // empty: not initialised
    std::deque<std::string> downloadQueue;
    std::map<std::string, float> downloadProgress;
    bool isProcessingQueue = false;
    std::string currentDownloadingUrl;
    bool isPaused = false;
    std::map<std::string, std::shared_ptr<engine::WebRequest>> activeDownloads;
    // Addresses queued since the queue last ran empty, against the files saved in that time;
    // together they give the overall percentage.
    std::int32_t maxdownloadQueueCount = 0;
    std::int32_t currentdownloadIndex = 0;
};

// The state is created on first use, and the shutdown listener is registered once along with it.
VideoState& VideoDownloads() {
    static VideoState state;
    static const bool registered = [] {
        // The routines end with the engine; so does what they were doing.
        engine::Engine::AddShutdownListener([] {
            // Assigning over the object, not replacing it, keeps references to it valid. The two
            // delegates are static members outside VideoState, so they need clearing separately.
            VideoDownloads() = VideoState{};
            VideoDownloadManager::OnDownloadProgress.Clear();
            VideoDownloadManager::OnDownloadComplete.Clear();
        });
        return true;
    }();
    (void)registered;
    return state;
}

bool InProgress(float value) { return value >= 0.0f && value <= 1.0f; }

bool IsQueued(const std::string& url) {
    const auto& q = VideoDownloads().downloadQueue;
    return std::find(q.begin(), q.end(), url) != q.end();
}

}  // namespace

void VideoDownloadManager::Initialize() {
    VideoState& s = VideoDownloads();
    // The path is set even if the folder cannot be created; that failure is only logged, and shows
    // again when a file is saved.
    s.cacheDirectory = engine::Application::persistentDataPath() + "/" + kFolder;
    std::error_code ec;
    fs::create_directories(s.cacheDirectory, ec);
    if (ec) Logger::Error(fmt::format("[VIDEO] cannot create {}: {}", s.cacheDirectory, ec.message()));
}

// Builds the file name from the hash of the whole address plus the extension of its path:
// "media/clip.webm?t=1" gives the hash followed by ".webm". The query counts in the hash, so
// addresses that differ only there get separate files.
std::string VideoDownloadManager::CacheFileName(const std::string& url) {
    std::string_view path = url;
    path = path.substr(0, path.find('?'));
    // Cutting at the last slash first keeps dots in the host or folders from passing as an
    // extension: "a.b/v" leaves "v", which has no dot and gets ".mp4".
    const std::size_t slash = path.rfind('/');
    std::string_view last = slash == std::string_view::npos ? path : path.substr(slash + 1);
    const std::size_t dot = last.rfind('.');
    const std::string extension = dot == std::string_view::npos ? ".mp4" : std::string(last.substr(dot));
    std::string name = ScriptFramework::Util::md5(url) + extension;
    // The extension comes from the address: it must not make the name leave the folder.
    if (extension.find('\0') != std::string::npos || extension.find('\\') != std::string::npos) name = ScriptFramework::Util::md5(url) + ".mp4";
    return name;
}

// An empty result means that no path exists, either for an empty address or before Initialize;
// callers test for it.
std::string VideoDownloadManager::GetCacheFilePath(const std::string& url) {
    const VideoState& s = VideoDownloads();
    if (url.empty() || s.cacheDirectory.empty()) return {};
    return s.cacheDirectory + "/" + CacheFileName(url);
}

bool VideoDownloadManager::IsCachedLocally(const std::string& url) {
    const std::string path = GetCacheFilePath(url);
    return !path.empty() && morvane::FileExists(path);
}

bool VideoDownloadManager::HasVideoCache(const std::string& url) { return !url.empty() && IsCachedLocally(url); }

// The completion may be sent before this returns, so a caller must record what it expects from it
// beforehand.
void VideoDownloadManager::StartVideoDownload(const std::string& url) {
    VideoState& s = VideoDownloads();
    if (!engine::IsWebAddress(url)) {
        TriggerDownloadComplete(url, false, "Invalid URL");
        return;
    }
    if (IsCachedLocally(url)) {
        s.downloadProgress[url] = kFinished;
        TriggerDownloadComplete(url, true, GetCacheFilePath(url));
        return;
    }
    // An address already waiting or running is not queued twice; the completion of that download
    // serves this request too.
    if (auto it = s.downloadProgress.find(url); it != s.downloadProgress.end()) {
        if (InProgress(it->second)) return;
        s.downloadProgress.erase(it);  // finished, but its file has gone since: fetch it again
    }
    // Tested after the cache, so that a saved video still succeeds without a network.
    if (engine::Application::internetReachability() == engine::NetworkReachability::NotReachable) {
        TriggerDownloadComplete(url, false, "No internet connection");
        return;
    }
    s.downloadQueue.push_back(url);
    s.downloadProgress[url] = 0.0f;
    ++s.maxdownloadQueueCount;
    Logger::Log(fmt::format("[VIDEO] Added to download queue: {} (Queue size: {})", url, s.downloadQueue.size()));
    // A running queue routine picks up the new address in its own loop, so a second one is not
    // started.
    if (!s.isProcessingQueue) Corlanix::CoroutineManager::AddCoroutine(ProcessDownloadQueue());
}

engine::Routine VideoDownloadManager::ProcessDownloadQueue() {
    VideoState& s = VideoDownloads();
    s.isProcessingQueue = true;
    // Emptiness is tested again after each download, so addresses added during the wait are
    // handled in the same run.
    while (!s.downloadQueue.empty()) {
        std::string url = s.downloadQueue.front();
        s.downloadQueue.pop_front();
        s.currentDownloadingUrl = url;
        // The file may have appeared while the address was waiting, so the cache is checked once
        // more before fetching.
        if (IsCachedLocally(url)) {
            s.downloadProgress[url] = kFinished;
            TriggerDownloadComplete(url, true, GetCacheFilePath(url));
            continue;
        }
        std::string path = GetCacheFilePath(url);
        if (path.empty()) {
            s.downloadProgress.erase(url);
            TriggerDownloadComplete(url, false, "Failed to generate cache path");
            continue;
        }
        // Waiting here is what limits the work to one download at a time.
        co_await Corlanix::CoroutineManager::AddCoroutine(DownloadVideoInQueue(url, std::move(path)));
    }
    // Resetting the counts lets the next batch start again from 0 percent.
    s.isProcessingQueue = false;
    s.maxdownloadQueueCount = 0;
    s.currentdownloadIndex = 0;
    s.currentDownloadingUrl.clear();
}

// Both strings are taken by value because the routine outlives the call that started it and uses
// them after each suspension.
engine::Routine VideoDownloadManager::DownloadVideoInQueue(std::string url, std::string localPath) {
    VideoState& s = VideoDownloads();
    if (url.empty() || localPath.empty()) {
        s.downloadProgress.erase(url);
        TriggerDownloadComplete(url, false, url.empty() ? "URL is null or empty" : "Local path is null or empty");
        co_return;
    }
    auto request = engine::WebRequest::Get(url);
    request->SetTimeout(kTimeoutSeconds);
    s.activeDownloads[url] = request;
    request->SendWebRequest();
    for (;;) {
        // While paused, the loop only polls every 0.1 seconds: it reports no progress, saves
        // nothing and notices a cancel only after resuming. The request itself is not told of the
        // pause.
        if (s.isPaused) {
            co_await engine::WaitForSeconds{0.1f};
            continue;
        }
        // Cancelled or cleared: the cancel has answered already.
        auto active = s.activeDownloads.find(url);
        // Comparing the request as well as the address keeps this routine from taking a later
        // request for the same address as its own.
        const bool ours = active != s.activeDownloads.end() && active->second == request;
        // This comes before the isDone test, since an aborted request that counts as done would
        // otherwise send a second completion. A missing progress entry alone also ends the
        // download, which is how ClearDownloadQueue stops it.
        if (!ours || !s.downloadProgress.contains(url)) {
            request->Abort();
            if (ours) s.activeDownloads.erase(active);
            request->Dispose();
            co_return;
        }
        if (request->isDone()) {
            s.activeDownloads.erase(active);
            break;
        }
        const float fraction = request->downloadProgress();
        s.downloadProgress[url] = fraction;
        if (OnDownloadProgress.HasSubscribers()) OnDownloadProgress(url, fraction);
        NativeUtils::CallBackToLua({{"Method", kProgressEvent}, {"url", url}, {"progress", fraction}});
        co_await engine::WaitForNextFrame{};
    }
    if (request->result() == engine::WebRequestResult::Success) {
        std::string error;
        // A successful answer without content counts as a failure, so no empty file enters the
        // cache.
        if (request->data().empty()) {
            error = "Downloaded data is empty";
        } else if (download_files::WriteWhole(localPath, request->data(), error)) {
            // Set before the completion goes out, so a listener that asks for the progress already
            // sees the finished value.
            s.downloadProgress[url] = kFinished;
            s.currentdownloadIndex = std::min(s.currentdownloadIndex + 1, s.maxdownloadQueueCount);
            request->Dispose();
            TriggerDownloadComplete(url, true, localPath);
            co_return;
        }
        Logger::Error("[VIDEO] Failed to save file: " + error + ". URL: " + url + ", LocalPath: " + localPath);
        // Dropped before the completion is sent: a leftover value between 0 and 1 would make
        // StartVideoDownload ignore a retry, even one made by a listener right away.
        s.downloadProgress.erase(url);
        request->Dispose();
        TriggerDownloadComplete(url, false, error);
        co_return;
    }
    // Copied before Dispose, as the text is still needed for the completion afterwards.
    const std::string error = request->error();
    Logger::Error("[VIDEO] Queue download failed: " + error + ". URL: " + url);
    s.downloadProgress.erase(url);
    request->Dispose();
    TriggerDownloadComplete(url, false, error);
}

// Returns -1 for an unknown address, 0 to 1 while waiting or running, and kFinished once saved.
// The disk is asked first, so a file from an earlier session counts as finished and gets its entry
// here.
float VideoDownloadManager::GetDownloadProgress(const std::string& url) {
    if (url.empty()) return -1.0f;
    VideoState& s = VideoDownloads();
    if (IsCachedLocally(url)) {
        s.downloadProgress[url] = kFinished;
        return kFinished;
    }
    auto it = s.downloadProgress.find(url);
    return it == s.downloadProgress.end() ? -1.0f : it->second;
}

bool VideoDownloadManager::HasActiveDownloads() {
    const VideoState& s = VideoDownloads();
    if (s.isProcessingQueue && !s.currentDownloadingUrl.empty()) return true;
    return std::any_of(s.downloadProgress.begin(), s.downloadProgress.end(), [](const auto& e) { return InProgress(e.second); });
}

// Counts whole saved files, not the part of the current one: 1 saved of 4 queued gives 25. An idle
// queue gives 100.
float VideoDownloadManager::GetAllDownloadProgress() {
    const VideoState& s = VideoDownloads();
    if (s.isProcessingQueue && !s.currentDownloadingUrl.empty() && s.maxdownloadQueueCount != 0) {
        return static_cast<float>(s.currentdownloadIndex) / static_cast<float>(s.maxdownloadQueueCount) * 100.0f;
    }
    return 100.0f;
}

int VideoDownloadManager::GetDownloadQueueCount() { return static_cast<int>(VideoDownloads().downloadQueue.size()); }

std::string VideoDownloadManager::GetCurrentDownloadingUrl() { return VideoDownloads().currentDownloadingUrl; }

bool VideoDownloadManager::IsInDownloadQueue(const std::string& url) {
    if (url.empty()) return false;
    return url == VideoDownloads().currentDownloadingUrl || IsQueued(url);
}

// Sends no completions. A running download finds its progress entry gone on its next unpaused pass
// and aborts itself.
void VideoDownloadManager::ClearDownloadQueue() {
    VideoState& s = VideoDownloads();
    s.downloadQueue.clear();
    s.downloadProgress.clear();
}

void VideoDownloadManager::DropFinishedWithoutFile() {
    std::erase_if(VideoDownloads().downloadProgress, [](const auto& e) { return e.second == kFinished && !IsCachedLocally(e.first); });
}

void VideoDownloadManager::ClearCache(const std::string& url) {
    if (!engine::IsWebAddress(url)) return;
    const std::string path = GetCacheFilePath(url);
    if (path.empty()) return;
    std::error_code ec;
    if (fs::exists(path, ec)) fs::remove(path, ec);
    // While the file could not be removed its finished entry stays, so state and disk still agree.
    if (ec) {
        Logger::Error("[VIDEO] Failed to clear cache for " + url + ": " + ec.message());
        return;
    }
    auto it = VideoDownloads().downloadProgress.find(url);
    // Only a finished entry goes; removing one in progress would abort the running download.
    if (it != VideoDownloads().downloadProgress.end() && it->second == kFinished) VideoDownloads().downloadProgress.erase(it);
}

void VideoDownloadManager::ClearAllCache() {
    const std::string& folder = VideoDownloads().cacheDirectory;
    std::error_code ec;
    if (folder.empty() || !fs::is_directory(folder, ec)) return;
    // Looks only at regular files directly in the folder and stops at the first one that cannot be
    // removed.
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        if (!it->is_regular_file(ec)) continue;
        fs::remove(it->path(), ec);
        if (ec) break;
    }
    if (ec) Logger::Error("[VIDEO] Failed to clear cache: " + ec.message());
    // Runs after a failure too, because some files may be gone by then; entries whose file is
    // still there are kept.
    DropFinishedWithoutFile();
}

std::int64_t VideoDownloadManager::GetCacheSize() {
    const std::string& folder = VideoDownloads().cacheDirectory;
    std::error_code ec;
    if (folder.empty() || !fs::is_directory(folder, ec)) return 0;
    std::int64_t total = 0;
    // A failed increment turns the iterator into the end iterator, so the loop stops and the last
    // line returns 0 instead of a partial sum.
    for (fs::directory_iterator it(folder, ec), end; it != end; it.increment(ec)) {
        if (ec) return 0;
        if (!it->is_regular_file(ec)) continue;
        const auto size = it->file_size(ec);
        if (ec) return 0;
        total += static_cast<std::int64_t>(size);
    }
    return ec ? 0 : total;
}

// Whole-number division drops the remainder, so 1536 bytes read "1 KB". GB is the last unit: 5 *
// 1024^4 bytes read "5120 GB".
std::string VideoDownloadManager::SizeString(std::int64_t bytes) {
    static constexpr const char* kUnits[] = {"B", "KB", "MB", "GB"};
    int unit = 0;
    while (bytes >= 1024 && unit < 3) {
        bytes /= 1024;
        ++unit;
    }
    return fmt::format("{} {}", bytes, kUnits[unit]);
}

std::string VideoDownloadManager::GetCacheSizeString() { return SizeString(GetCacheSize()); }

void VideoDownloadManager::PauseDownloads() { VideoDownloads().isPaused = true; }
void VideoDownloadManager::ResumeDownloads() { VideoDownloads().isPaused = false; }
bool VideoDownloadManager::IsDownloadsPaused() { return VideoDownloads().isPaused; }

// Returns whether the address was known in some form. Its request, queue place and progress entry
// are removed before the completion is sent, so a listener may start the same address again at
// once.
bool VideoDownloadManager::CancelDownload(const std::string& url) {
    if (url.empty()) return false;
    VideoState& s = VideoDownloads();
    bool applied = false;
    if (url == s.currentDownloadingUrl) {
        if (auto it = s.activeDownloads.find(url); it != s.activeDownloads.end()) {
            it->second->Abort();
            s.activeDownloads.erase(it);
            applied = true;
        }
    }
    if (auto it = std::find(s.downloadQueue.begin(), s.downloadQueue.end(), url); it != s.downloadQueue.end()) {
        s.downloadQueue.erase(it);
        applied = true;
    }
    if (s.downloadProgress.erase(url) > 0) applied = true;
    if (!applied) return false;
    TriggerDownloadComplete(url, false, kCancelled);
    return true;
}

void VideoDownloadManager::CancelAllDownloads() {
    VideoState& s = VideoDownloads();
    for (auto& [url, request] : s.activeDownloads) request->Abort();
    s.activeDownloads.clear();
    std::vector<std::string> cancelled;
    // The addresses are collected first because ClearDownloadQueue empties this map, and they are
    // answered last because a listener may start new downloads and change it. Waiting addresses
    // are included, as their progress is 0.
    for (const auto& [url, progress] : s.downloadProgress) {
        if (progress < kFinished) cancelled.push_back(url);
    }
    ClearDownloadQueue();
    for (const auto& url : cancelled) TriggerDownloadComplete(url, false, kCancelled);
}

// Native listeners are called before the scripts. On failure localPath carries the reason, such as
// "Invalid URL", so it is a path only when success is true.
void VideoDownloadManager::TriggerDownloadComplete(const std::string& url, bool success, const std::string& localPath) {
    if (OnDownloadComplete.HasSubscribers()) OnDownloadComplete(url, success, localPath);
    NativeUtils::CallBackToLua({{"Method", kCompleteEvent}, {"url", url}, {"success", success}, {"localPath", localPath}});
}
