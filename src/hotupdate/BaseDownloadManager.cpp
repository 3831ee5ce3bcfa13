/*
 * Queues download addresses and fetches them one after another into files that a derived manager
 * names. StartDownload answers at once what needs no transfer and queues the rest;
 * ProcessDownloadQueue then awaits one DownloadInQueue per address until the queue is empty. The
 * progress map tells whether an address is new, under way or finished, and two counters give the
 * percentage for the current batch. Results go out through TriggerDownloadComplete, after the
 * progress entry is settled.
 */
#include "hotupdate/BaseDownloadManager.h"

#include <algorithm>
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

BaseDownloadManager::CompleteDelegate BaseDownloadManager::OnDownloadComplete;

BaseDownloadManager::BaseDownloadManager() {
    // ResetState is virtual and runs when the shutdown comes, not during construction, so a
    // derived manager's override is the one called. The listener holds a bare this, so the manager
    // has to live as long as the listener can fire.
    engine::Engine::AddShutdownListener([this] { ResetState(); });
}

void BaseDownloadManager::ResetState() {
    _cacheDirectory.clear();
    _downloadQueue.clear();
    _downloadProgress.clear();
    _activeDownloads.clear();
    _currentDownloadingUrl.clear();
    // Has to drop together with the queue: left true, the next StartDownload would queue its
    // address without starting a routine.
    _isProcessingQueue = false;
    _maxdownloadQueueCount = 0;
    _currentdownloadIndex = 0;
    isNeedDownload = false;
    // The delegate is static, so this also removes handlers registered through the other managers.
    OnDownloadComplete.Clear();
}

void BaseDownloadManager::SetCacheDirectory(std::string folder) {
    _cacheDirectory = std::move(folder);
    std::error_code ec;
    std::filesystem::create_directories(_cacheDirectory, ec);
    if (ec) Logger::Error(fmt::format("cannot create the cache folder {}: {}", _cacheDirectory, ec.message()));
}

std::string BaseDownloadManager::GetFileName(const std::string& url) {
    std::string name = download_files::LastPiece(url);
    const std::size_t dot = name.find('.');
    if (dot != std::string::npos) name.resize(dot);
    return name;
}

std::string BaseDownloadManager::GetFileNameWithExtend(const std::string& url) { return download_files::LastPiece(url); }

std::string BaseDownloadManager::GetCacheFilePath(const std::string&) { return {}; }

bool BaseDownloadManager::IsCachedLocally(const std::string& url) {
    const std::string path = GetCacheFilePath(url);
    return !path.empty() && morvane::FileExists(path);
}

bool BaseDownloadManager::IsSafeCacheName(std::string_view name) {
    return !name.empty() && name != "." && name != ".." && name.find('/') == std::string_view::npos &&
           name.find('\0') == std::string_view::npos;
}

bool BaseDownloadManager::InProgress(const std::string& url) const {
    auto it = _downloadProgress.find(url);
    return it != _downloadProgress.end() && it->second >= 0.0f && it->second <= 1.0f;
}

std::optional<float> BaseDownloadManager::GetProgress(const std::string& url) const {
    auto it = _downloadProgress.find(url);
    if (it == _downloadProgress.end()) return std::nullopt;
    return it->second;
}

void BaseDownloadManager::StartDownload(const std::string& url) {
    if (!engine::IsWebAddress(url)) {
        TriggerDownloadComplete(url, false);
        return;
    }
    // Answers offline too, since the network is asked about further down. With isNeedDownload set,
    // a cached file is passed over here and the address goes on to the progress check.
    if (IsCachedLocally(url) && !isNeedDownload) {
        _downloadProgress[url] = kFinished;
        TriggerDownloadComplete(url, true);
        return;
    }
    if (auto it = _downloadProgress.find(url); it != _downloadProgress.end()) {
        if (InProgress(url)) return;  // the first ask's completion answers this one too
        // Finished earlier in this run: its file answers at once while it is there.
        const std::string path = GetCacheFilePath(url);
        if (!path.empty() && morvane::FileExists(path)) {
            TriggerDownloadComplete(url, true);
            return;
        }
        _downloadProgress.erase(it);
    }
    if (engine::Application::internetReachability() == engine::NetworkReachability::NotReachable) {
        TriggerDownloadComplete(url, false);
        return;
    }
    _downloadQueue.push_back(url);
    // Set before the routine is started, so a second ask for the same address stops at InProgress
    // instead of being queued twice.
    _downloadProgress[url] = 0.0f;
    ++_maxdownloadQueueCount;
    Logger::Log(fmt::format("Added to download queue: {} (Queue size: {})", url, _downloadQueue.size()));
    if (!_isProcessingQueue) Corlanix::CoroutineManager::AddCoroutine(ProcessDownloadQueue());
}

engine::Routine BaseDownloadManager::ProcessDownloadQueue() {
    _isProcessingQueue = true;
    // An address queued by a completion handler is picked up by this loop: _isProcessingQueue is
    // still true then, so StartDownload starts no second routine.
    while (!_downloadQueue.empty()) {
        std::string url = _downloadQueue.front();
        _downloadQueue.pop_front();
        _currentDownloadingUrl = url;
        std::string path = GetCacheFilePath(url);
        co_await Corlanix::CoroutineManager::AddCoroutine(DownloadInQueue(url, std::move(path)));
    }
    _isProcessingQueue = false;
    _maxdownloadQueueCount = 0;
    _currentdownloadIndex = 0;
    _currentDownloadingUrl.clear();
}

engine::Routine BaseDownloadManager::DownloadInQueue(std::string url, std::string localPath) {
    auto request = engine::WebRequest::Get(url);
    request->SetTimeout(kTimeoutSeconds);
    _activeDownloads[url] = request;
    request->SendWebRequest();
    while (!request->isDone()) co_await engine::WaitForNextFrame{};
    _activeDownloads.erase(url);
    if (request->result() == engine::WebRequestResult::Success) {
        std::string error;
        // An empty path, which the base class returns, counts as a failed download even though the
        // transfer succeeded.
        if (!localPath.empty() && download_files::WriteWhole(localPath, request->data(), error)) {
            _downloadProgress[url] = kFinished;
            _currentdownloadIndex = std::min(_currentdownloadIndex + 1, _maxdownloadQueueCount);
            request->Dispose();
            TriggerDownloadComplete(url, true);
            co_return;
        }
        // Erased before the announcement, so a handler may ask for the same address again and have
        // it queued.
        _downloadProgress.erase(url);
        request->Dispose();
        TriggerDownloadComplete(url, false);
        co_return;
    }
    Logger::Warning("Queue download failed: " + request->error() + ". URL: " + url);
    _downloadProgress.erase(url);
    request->Dispose();
    TriggerDownloadComplete(url, false);
}

bool BaseDownloadManager::HasActiveDownloads() {
    // Still true inside the completion handler of the last file, whose entry is already 1.01. The
    // scan below covers addresses queued before the routine has set a current one.
    if (_isProcessingQueue && !_currentDownloadingUrl.empty()) return true;
    return std::any_of(_downloadProgress.begin(), _downloadProgress.end(),
                       [](const auto& e) { return e.second >= 0.0f && e.second <= 1.0f; });
}

float BaseDownloadManager::GetAllDownloadProgress() {
    if (_isProcessingQueue && !_currentDownloadingUrl.empty() && _maxdownloadQueueCount != 0) {
        // With four queued and one stored, 1 / 4 * 100 gives 25. A failed address does not advance
        // the index but still counts in the divisor; the value becomes 100 once the queue routine
        // has ended.
        return static_cast<float>(_currentdownloadIndex) / static_cast<float>(_maxdownloadQueueCount) * 100.0f;
    }
    return 100.0f;
}

std::string BaseDownloadManager::GetCurrentDownloadUrl() { return HasActiveDownloads() ? _currentDownloadingUrl : std::string(); }

void BaseDownloadManager::TriggerDownloadComplete(const std::string& url, bool success) {
    if (OnDownloadComplete.HasSubscribers()) OnDownloadComplete(url, success);
    NativeUtils::CallBackToLua({{"Method", kCompleteEvent}, {"filename", GetFileName(url)}, {"success", success}});
}

std::string BaseDownloadManager::CalculateMD5Hash(const std::string& filePath) { return ScriptFramework::Util::md5file(filePath); }
