// The named download queues: the queue's own operations, the version manager's class-wide
// queue operations and the per-frame step.

#include "hotupdate/DownloadQueue.h"

#include <algorithm>
#include <utility>

#include "core/Logger.h"
#include "hotupdate/LoadManager.h"
#include "hotupdate/morvane/AssetManager.h"
#include "hotupdate/morvane/Download.h"

namespace {

using Item = VersionManager::DownloadItem;
using Status = VersionManager::DownloadStatus;

void Remove(std::vector<std::shared_ptr<Item>>& list, const std::shared_ptr<Item>& item) {
    list.erase(std::remove(list.begin(), list.end(), item), list.end());
}

bool Holds(const std::vector<std::shared_ptr<Item>>& list, const std::shared_ptr<Item>& item) {
    return std::find(list.begin(), list.end(), item) != list.end();
}

// The finish action of one Download call over the items it made. An item that has left every
// queue since (stopped or failed) counts by the last state it reported here.
struct CallFinish {
    struct Entry {
        std::weak_ptr<Item> item;
        bool done = false;
    };
    std::vector<Entry> items;
    std::function<void()> onFinish;

    void ItemDone(Item& item) {
        bool all = true;
        for (auto& e : items) {
            auto live = e.item.lock();
            if (live.get() == &item) e.done = true;
            if (live) e.done = live->State() == Status::Done;
            all = all && e.done;
        }
        if (all && onFinish) onFinish();
    }
};

}  // namespace

// ============================================================== queue

std::shared_ptr<Item> VersionManager::DownloadQueue::Find(const std::string& key) const {
    auto it = Cache.find(key);
    return it == Cache.end() ? nullptr : it->second;
}

void VersionManager::DownloadQueue::Pause() {
    if (IsPause) return;
    IsPause = true;
    auto items = Progressing;
    for (auto& item : items) {
        if (!item->IsPause) item->Pause();
    }
}

void VersionManager::DownloadQueue::UnPause() {
    if (!IsPause) return;
    auto items = Progressing;
    const int count = static_cast<int>(items.size());
    for (int k = 1; k <= MaxDownloads && count - k >= 0; ++k) {
        auto& item = items[static_cast<std::size_t>(count - k)];
        if (item->IsPause) item->UnPause();
    }
    IsPause = false;
}

void VersionManager::DownloadQueue::StopDownload(const std::string& key) {
    auto item = Find(key);
    if (!item) return;
    item->Stop();
    Remove(Prepared, item);
    Remove(Progressing, item);
    Cache.erase(key);
}

void VersionManager::DownloadQueue::PauseDownload(const std::string& key) {
    if (auto item = Find(key)) item->Pause();
}

void VersionManager::DownloadQueue::ResumeDownload(const std::string& key) {
    if (auto item = Find(key)) item->UnPause();
}

std::int64_t VersionManager::DownloadQueue::GetDownloadSpeed(const std::string& key) const {
    std::int64_t sum = 0;
    for (auto& item : Progressing) {
        if (item->Key == key) sum += item->Bandwidth();
    }
    return sum;
}

// ============================================================== queue map

std::vector<std::pair<std::string, std::shared_ptr<VersionManager::DownloadQueue>>>& VersionManager::downloadQueues() {
    static std::vector<std::pair<std::string, std::shared_ptr<DownloadQueue>>> queues;
    return queues;
}

std::shared_ptr<VersionManager::DownloadQueue> VersionManager::FindQueue(const std::string& queueName) {
    for (auto& [name, queue] : downloadQueues()) {
        if (name == queueName) return queue;
    }
    return nullptr;
}

std::shared_ptr<VersionManager::DownloadQueue> VersionManager::GetOrCreateQueue(const std::string& queueName) {
    if (auto queue = FindQueue(queueName)) return queue;
    auto queue = std::make_shared<DownloadQueue>(queueName);
    downloadQueues().emplace_back(queueName, queue);
    return queue;
}

// ============================================================== adding

void VersionManager::StartItem(const std::shared_ptr<DownloadItem>& item) {
    VersionManager* vm = Instance();
    if (!vm) {
        Logger::Error("DownloadItem " + item->Key + ": no version manager to run the download");
        return;
    }
    vm->StartCoroutine(item->StartDownload());
}

std::size_t VersionManager::AddToQueue(const std::vector<std::string>& groups, const std::string& queueName, bool isTop,
                                       std::function<void()> onFinish) {
    auto queue = GetOrCreateQueue(queueName);
    auto finish = std::make_shared<CallFinish>();
    finish->onFinish = std::move(onFinish);
    std::size_t made = 0;
    // Items of the queue this call found for its groups instead of making them.
    std::vector<std::shared_ptr<DownloadItem>> found;
    for (const auto& group : groups) {
        Logger::Warning(queueName + " 增加下载 " + group);
        if (auto* vm = Instance()) {
            auto entry = vm->downloadGroup.find(group);
            if (entry != vm->downloadGroup.end() && entry->second >= 100.0f) continue;
        }
        auto item = queue->Find(group);
        if (item && item->State() == DownloadStatus::Done) {
            // Finished once, yet the group is not downloaded now (cleared since): a new item
            // downloads it again.
            Remove(queue->Prepared, item);
            Remove(queue->Progressing, item);
            queue->Cache.erase(group);
            item = nullptr;
        }
        if (item) {
            found.push_back(item);
        } else {
            item = DownloadItem::Create(group, [finish](DownloadItem& done) { finish->ItemDone(done); });
            finish->items.push_back({item, false});
            ++made;
            queue->Prepared.push_back(item);
            queue->Cache[group] = item;
        }
        if (isTop) {
            Remove(queue->Prepared, item);
            if (Holds(queue->Progressing, item)) {
                Remove(queue->Progressing, item);  // its download goes on
                queue->Progressing.push_back(item);
            } else {
                queue->Progressing.push_back(item);
                StartItem(item);
            }
        }
    }
    // Everything before the running window waits, from the one just before it down to the
    // first. An item that has already finished is left as it is: put back into Wait it would
    // never reach Done again and would hold its place in the window for good.
    if (made == 0 && finish->onFinish) {
        if (found.empty()) {
            // Every group is downloaded already: nothing to wait for.
            auto run = finish->onFinish;
            run();
        } else {
            // Nothing new, but the call still finishes once the items it found are done.
            for (auto& item : found) {
                finish->items.push_back({item, false});
                item->completed.push_back([finish](DownloadItem& done) { finish->ItemDone(done); });
            }
        }
    }
    auto items = queue->Progressing;
    const int window = std::max(queue->MaxDownloads, 0);
    for (int i = static_cast<int>(items.size()) - window - 1; i >= 0; --i) {
        auto& item = items[static_cast<std::size_t>(i)];
        if (item->State() != DownloadStatus::Done) item->Wait();
    }
    return made;
}

void VersionManager::Download(const std::vector<std::string>& groups, const std::string& queueName, bool isTop,
                              std::function<void()> onFinish) {
    AddToQueue(groups, queueName, isTop, std::move(onFinish));
}

void VersionManager::Download(const std::string& group, int /*queueIndex*/, bool /*isTop*/) {
    AddToQueue({group}, kDefaultQueue, false, {});
}

void VersionManager::TempDownload(const std::vector<std::string>& groups, bool pauseAll) {
    auto others = [](bool pause) {
        auto queues = downloadQueues();
        for (auto& [name, queue] : queues) {
            if (name == kTempQueue) continue;
            if (pause) queue->Pause();
            else queue->UnPause();
        }
    };
    if (pauseAll) others(true);
    std::function<void()> finish;
    if (pauseAll) finish = [others] { others(false); };
    // With nothing new to make, the finish action still runs (at once, or when the items the
    // queue "Temp" already holds are done), so the other queues are never left paused.
    AddToQueue(groups, kTempQueue, true, finish);
}

void VersionManager::SetQueueMaxDownloads(const std::string& queueName, int maxDownloads) {
    auto queue = GetOrCreateQueue(queueName);
    if (maxDownloads > 0) queue->MaxDownloads = maxDownloads;
}

// ============================================================== per group

void VersionManager::StopDownload(const std::string& group) {
    auto queues = downloadQueues();
    for (auto& [name, queue] : queues) queue->StopDownload(group);
}

void VersionManager::StopDownload(const std::vector<std::string>& groups) {
    for (const auto& g : groups) StopDownload(g);
}

void VersionManager::PauseDownload(const std::string& group) {
    auto queues = downloadQueues();
    for (auto& [name, queue] : queues) queue->PauseDownload(group);
}

void VersionManager::PauseDownload(const std::vector<std::string>& groups) {
    for (const auto& g : groups) PauseDownload(g);
}

void VersionManager::ResumeDownload(const std::string& group) {
    auto queues = downloadQueues();
    for (auto& [name, queue] : queues) queue->ResumeDownload(group);
}

void VersionManager::ResumeDownload(const std::vector<std::string>& groups) {
    for (const auto& g : groups) ResumeDownload(g);
}

bool VersionManager::IsDownloading(const std::string& group) {
    for (auto& [name, queue] : downloadQueues()) {
        auto item = queue->Find(group);
        if (item && (item->State() == DownloadStatus::Progressing || item->State() == DownloadStatus::Wait)) return true;
    }
    return false;
}

bool VersionManager::IsDownloading(const std::vector<std::string>& groups) {
    bool any = false;
    for (const auto& g : groups) {
        const bool downloading = IsDownloading(g);
        if (!downloading && !IsDownloaded(g)) return false;
        any = any || downloading;
    }
    return any;
}

bool VersionManager::IsWaitDownload(const std::string& group) {
    for (auto& [name, queue] : downloadQueues()) {
        auto item = queue->Find(group);
        if (item && item->State() == DownloadStatus::Wait) return true;
    }
    return false;
}

bool VersionManager::IsWaitDownload(const std::vector<std::string>& groups) {
    return std::all_of(groups.begin(), groups.end(), [](const std::string& g) { return IsWaitDownload(g); });
}

std::string VersionManager::GetDownloadSpeed(const std::vector<std::string>& /*groups*/) {
    const float megabytes = static_cast<float>(morvane::Download::TotalBandwidth()) / 1024.0f / 1024.0f;
    return LoadManager::TransformNetSpeedStr(megabytes, 1.0f);
}

void VersionManager::HandleAutoDownload() {
    std::vector<std::string> groups;
    for (auto& [name, config] : groupMap()) {
        if (config && config->IsAutoDownload && !IsDownloaded(name)) groups.push_back(name);
    }
    for (const auto& g : groups) Download(g, 0, false);
}

// ============================================================== per frame

void VersionManager::Update() {
    // One component advances the class-wide queues, even when a second one exists.
    if (Instance() != this) return;
    auto queues = downloadQueues();
    for (auto& [name, queue] : queues) UpdateDonwnloadQueue(*queue);
    morvane::Scripts::AssetManager::Instance().Update();
}

void VersionManager::UpdateDonwnloadQueue(DownloadQueue& queue) {
    if (queue.IsPause) return;
    // Start: prepared items from the front while the window has room; paused ones stay.
    std::size_t i = 0;
    while (i < queue.Prepared.size() && static_cast<int>(queue.Progressing.size()) < queue.MaxDownloads) {
        auto item = queue.Prepared[i];
        if (item->IsPause) {
            ++i;
            continue;
        }
        queue.Prepared.erase(queue.Prepared.begin() + static_cast<std::ptrdiff_t>(i));
        queue.Progressing.push_back(item);
        StartCoroutine(item->StartDownload());
    }
    // Sweep the window from its end, with the count as it is at each position.
    for (int k = 1; k <= queue.MaxDownloads; ++k) {
        const int at = static_cast<int>(queue.Progressing.size()) - k;
        if (at < 0) break;
        auto item = queue.Progressing[static_cast<std::size_t>(at)];
        if (item->State() == DownloadStatus::Wait) item->Play();
        if (item->State() == DownloadStatus::Done) Remove(queue.Progressing, item);
    }
}
