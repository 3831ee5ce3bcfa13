#pragma once
// Textures fetched into the texture cache "CacheFile/" under the temporary root, each under a
// name flattened from the last three pieces of its address; addresses asked for in the
// foreground go ahead of the others in the queue (never ahead of the transfer running).

#include <set>
#include <string>

#include "hotupdate/BaseDownloadManager.h"

class TextureDownloadManager : public BaseDownloadManager {
public:
    static TextureDownloadManager* Instance();

    // Cache folder = DownloadPath, created when missing.
    void Initialize();
    // None ("") when the address or the cache folder is empty. Otherwise the last three pieces
    // after the scheme joined (both of two; the whole address for one), every one of
    // % / : * ? " < > | removed, an MD5 (upper-case, CommonUtils::CreateMD5Hash) in place of a
    // name longer than 120 characters, joined to the cache folder. ".../icons/2024/gold.png?v=3"
    // gives "icons2024gold.pngv=3".
    std::string GetCacheFilePath(const std::string& url) override;
    // Forgets a foreground mark of the address unless it is current or queued, then the base.
    void StartDownload(const std::string& url) override;
    // The base StartDownload; an address that is then queued goes ahead of every ordinary one
    // and behind the foreground addresses asked for before it.
    void StartForegroundDownload(const std::string& url);
    void PromoteForegroundDownloads();
    void TriggerDownloadComplete(const std::string& url, bool success) override;

    // Set at creation to the texture cache folder (ScriptFramework::Util::CacheFilePath()).
    std::string DownloadPath;
    const std::set<std::string>& foregroundDownloadUrls() const { return _foregroundDownloadUrls; }
    // The queued addresses in order (the current one not among them).
    std::vector<std::string> QueuedUrls() const { return {_downloadQueue.begin(), _downloadQueue.end()}; }

    static constexpr std::size_t kMaxNameLength = 120;

protected:
    void ResetState() override;

private:
    TextureDownloadManager() = default;
    bool IsQueued(const std::string& url) const;
    void ForgetIdleForeground();

    std::set<std::string> _foregroundDownloadUrls;
    bool defaultsRead_ = false;
};
