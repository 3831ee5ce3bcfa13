/*
 * Adds two things to the base downloader: flat cache file names for texture addresses, and a
 * foreground priority inside the waiting queue. The priority is a set of marked addresses kept
 * beside the inherited queue. StartForegroundDownload marks a waiting address and reorders the
 * queue, and completion removes the mark. DownloadPath must be set before Initialize, which turns
 * it into the cache directory that file names are joined to.
 */
#include "hotupdate/TextureDownloadManager.h"

#include <algorithm>
#include <vector>

#include "core/CommonUtils.h"
#include "core/Util.h"
#include "hotupdate/DownloadFiles.h"

TextureDownloadManager* TextureDownloadManager::Instance() {
    static TextureDownloadManager _mInstance;
    // The default path is read on first use and again after ResetState, which lowers the flag;
    // between those, a path set by a caller is kept.
    if (!_mInstance.defaultsRead_) {
        _mInstance.defaultsRead_ = true;
        _mInstance.DownloadPath = ScriptFramework::Util::CacheFilePath();
    }
    return &_mInstance;
}

void TextureDownloadManager::ResetState() {
    BaseDownloadManager::ResetState();
    _foregroundDownloadUrls.clear();
    DownloadPath.clear();
    defaultsRead_ = false;
}

void TextureDownloadManager::Initialize() { SetCacheDirectory(DownloadPath); }

std::string TextureDownloadManager::GetCacheFilePath(const std::string& url) {
    if (url.empty() || _cacheDirectory.empty()) return {};
    const std::vector<std::string_view> pieces = download_files::Pieces(url);
    std::string joined;
    if (pieces.size() >= 2) {
        // With five pieces the loop starts at index 2 and joins the last three; with two, min()
        // gives 2 and it starts at 0, so the subtraction cannot wrap.
        for (std::size_t i = pieces.size() - std::min<std::size_t>(pieces.size(), 3); i < pieces.size(); ++i) joined += pieces[i];
    } else {
        joined = url;
    }
    std::string name;
    name.reserve(joined.size());
    for (char c : joined) {
        switch (c) {
            case '%': case '/': case ':': case '*': case '?': case '"': case '<': case '>': case '|': break;
            default: name += c;
        }
    }
    // Length is measured after the characters are dropped, so a long address may still keep its
    // readable name.
    if (name.size() > kMaxNameLength) name = CommonUtils::CreateMD5Hash(name);
    if (!IsSafeCacheName(name)) return {};
    const bool slash = _cacheDirectory.back() == '/';
    return _cacheDirectory + (slash ? "" : "/") + name;
}

bool TextureDownloadManager::IsQueued(const std::string& url) const {
    return std::find(_downloadQueue.begin(), _downloadQueue.end(), url) != _downloadQueue.end();
}

void TextureDownloadManager::ForgetIdleForeground() {
    // Drops marks left by addresses that are neither running nor waiting, so they cannot give a
    // later ordinary request priority.
    std::erase_if(_foregroundDownloadUrls, [this](const std::string& u) { return u != _currentDownloadingUrl && !IsQueued(u); });
}

void TextureDownloadManager::StartDownload(const std::string& url) {
    if (url != _currentDownloadingUrl && !IsQueued(url)) _foregroundDownloadUrls.erase(url);
    BaseDownloadManager::StartDownload(url);
}

void TextureDownloadManager::StartForegroundDownload(const std::string& url) {
    ForgetIdleForeground();
    BaseDownloadManager::StartDownload(url);
    // The base call may start the address at once or not queue it; a mark is useful just while it
    // waits.
    if (!url.empty() && url != _currentDownloadingUrl && IsQueued(url)) {
        _foregroundDownloadUrls.insert(url);
        PromoteForegroundDownloads();
    }
}

void TextureDownloadManager::PromoteForegroundDownloads() {
    std::deque<std::string> front;
    std::deque<std::string> rest;
    // A stable split: with b and d marked, a b c d becomes b d a c. Marks not found in the queue
    // are dropped afterwards.
    for (auto& u : _downloadQueue) (_foregroundDownloadUrls.count(u) ? front : rest).push_back(std::move(u));
    std::set<std::string> found(front.begin(), front.end());
    _downloadQueue = std::move(front);
    for (auto& u : rest) _downloadQueue.push_back(std::move(u));
    _foregroundDownloadUrls = std::move(found);
}

void TextureDownloadManager::TriggerDownloadComplete(const std::string& url, bool success) {
    _foregroundDownloadUrls.erase(url);
    BaseDownloadManager::TriggerDownloadComplete(url, success);
}
