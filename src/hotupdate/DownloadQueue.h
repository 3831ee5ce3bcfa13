#pragma once
// A named queue of the version manager's download items. Items wait in `Prepared` in the order
// they were added and move to `Progressing` when they start; the last `MaxDownloads` entries of
// `Progressing` form the running window, the entries before them wait (item state Wait). The
// cache keeps every item the queue was given, by key, until it is stopped; finished items stay
// in it. The version manager's component advances the queue once per frame
// (VersionManager::UpdateDonwnloadQueue). Main thread only.

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "hotupdate/VersionManager.h"

class VersionManager::DownloadQueue {
public:
    using Item = VersionManager::DownloadItem;

    explicit DownloadQueue(std::string name) : Name(std::move(name)) {}

    std::string Name;
    std::vector<std::shared_ptr<Item>> Prepared;
    std::vector<std::shared_ptr<Item>> Progressing;
    std::map<std::string, std::shared_ptr<Item>> Cache;
    // Items running at once (not the item class's files per batch of the same name).
    int MaxDownloads = 1;
    bool IsPause = false;

    // The cached item of the key, or none.
    std::shared_ptr<Item> Find(const std::string& key) const;

    // Pauses every started item; prepared items are not started while the queue is paused.
    void Pause();
    // Resumes the paused items of the running window and lets the queue start items again.
    void UnPause();

    // Stops the key's item and forgets it (lists and cache).
    void StopDownload(const std::string& key);
    void PauseDownload(const std::string& key);
    void ResumeDownload(const std::string& key);
    // Bytes per second of the key's started items.
    std::int64_t GetDownloadSpeed(const std::string& key) const;
};
