/*
 * Drives downloads as coroutines that poll a transfer once per frame, publish progress and speed,
 * and end in a finish action, an error action or a retry-or-quit prompt. The bundle routine stays
 * in one loop across retries, so its caller can wait on a single Outcome; the plain request
 * routine ends at a prompt, and confirming starts a new one. Both keep their running figures in
 * the one LoadManager instance. Sizes are in megabytes, and a total of -1 switches the progress
 * line off.
 */
#include "hotupdate/LoadManager.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

#include <fmt/format.h>

#include "core/CoroutineManager.h"
#include "core/Localizable.h"
#include "core/Logger.h"
#include "core/RootServices.h"
#include "engine/Application.h"
#include "engine/Time.h"
#include "engine/WebRequest.h"
#include "hotupdate/UpdateManager.h"
#include "hotupdate/morvane/Download.h"
#include "hotupdate/morvane/Operations.h"

namespace {

constexpr float kMegabyte = 1024.0f * 1024.0f;

// Owns the one instance, so that OnRelease can empty the slot and getInstance can refill it. The
// slot is tested and filled without a lock, so calls belong on the main thread.
std::unique_ptr<LoadManager>& Slot() {
    static std::unique_ptr<LoadManager> instance;
    return instance;
}

bool NoNetwork() {
    return engine::Application::internetReachability() == engine::NetworkReachability::NotReachable;
}

// Answer of a retry-or-quit prompt: 0 open, 1 retry, 2 quit.
using Answer = std::shared_ptr<int>;

// The answer is shared by both button actions and the waiting routine, so it stays valid whichever
// of them goes away first. The caller polls it until it is no longer 0.
Answer AskRetryOrQuit(const std::string& id, const std::string& content) {
    auto answer = std::make_shared<int>(0);
    UpdateTip tip;
    tip.id = id;
    tip.content = content;
    tip.confirmEvent = [answer] { *answer = 1; };
    tip.cancelEvent = [answer] {
        *answer = 2;
        RootServices::QuitApplication();
    };
    tip.confirmBtnText = Localizable::Retry();
    UpdateManager::PushTip(std::move(tip));
    return answer;
}

// A null outcome means that nobody waits. The three flags are set with no suspension between them,
// so a main-thread poller that sees done also sees the other two.
void Finish(const std::shared_ptr<LoadManager::Outcome>& outcome, bool success, bool quit = false) {
    if (!outcome) return;
    outcome->done = true;
    outcome->success = success;
    outcome->quit = quit;
}

}  // namespace

LoadManager& LoadManager::getInstance() {
    auto& slot = Slot();
    if (!slot) slot.reset(new LoadManager());
    return *slot;
}

void LoadManager::OnRelease() { Slot().reset(); }

// Although this is a member, the body does not use the instance it was called on. It can therefore
// outlive a release; the next lookup then makes a new instance with its figures back at 0.
engine::Routine LoadManager::MorvaneReLoadRes(std::string url, std::shared_ptr<morvane::GetDownloadSize> downloadSize,
                                              std::optional<LoadArgs> args, ArgsAction finishEvent, Action errorEvent,
                                              float totalSize, bool isRetry,
                                              std::shared_ptr<morvane::DownloadFiles> downloadFiles,
                                              std::shared_ptr<Outcome> outcome) {
    while (true) {
        Logger::Log("MorvaneReLoadRes = " + url);
        float progress = 0.0f;
        std::shared_ptr<morvane::DownloadFiles> download = downloadFiles;

        if (NoNetwork()) {
            // No network is a failure, never a finished download: the caller waits until the
            // player has retried (the download then starts afresh) or quit.
            Answer answer = AskRetryOrQuit("DownLoadRes", Localizable::NetWorkError());
            engine::WaitUntil answered{[answer] { return *answer != 0; }};
            co_await std::move(answered);
            if (*answer == 2) {
                Finish(outcome, false, true);
                co_return;
            }
            // With the retry state cleared, the next pass takes a new transfer from downloadSize.
            // Without a downloadSize that pass ends as nothing to download.
            isRetry = false;
            downloadFiles = nullptr;
            continue;
        }

        // Bytes of the download's files already on the device when it starts. A first download's
        // total is what is still to fetch, so what it fetches is counted without them; a retry's
        // total is the whole download, counted with everything on the device.
        std::int64_t heldAtStart = 0;
        if (isRetry && download) {
            const float mb = static_cast<float>(download->totalSize) / kMegabyte;
            // A retried download of half a megabyte or less gets -1 and so shows no progress line:
            // 524288 bytes give 0.5 and are hidden, 1048576 bytes give 1 and are shown.
            totalSize = mb <= 0.5f ? -1.0f : mb;
            download->Retry();
        } else if (downloadSize) {
            download = downloadSize->DownloadAsync();
            if (download) {
                for (const auto& file : download->files) heldAtStart += file.downloadedSize();
            }
        }
        // heldAtStart is copied here, so the lambda has to come after the sum above. With 10 MB
        // held at the start and downloadedBytes at 25 MB it gives 15; a counter still below the
        // held amount gives 0 instead of a negative figure.
        const auto fetchedMegabytes = [&download, heldAtStart] {
            return static_cast<float>(std::max<std::int64_t>(0, download->downloadedBytes - heldAtStart)) / kMegabyte;
        };
        // Reached when there is no size query or when it yields no download. This counts as a
        // failure, not as an empty success, and no prompt follows even without an error action.
        if (!download) {
            Logger::Error("MorvaneReLoadRes. Download Error. url = " + url + " ,error = nothing to download ");
            if (errorEvent) errorEvent();
            Finish(outcome, false);
            co_return;
        }

        while (!download->isDone()) {
            if (totalSize != -1.0f) {
                // Looked up per frame: the instance may be released while the routine waits.
                LoadManager& self = getInstance();
                self.curdownloadedTotalSize = fetchedMegabytes();
                const std::string speed =
                    TransformNetSpeedStr(static_cast<float>(morvane::Download::TotalBandwidth()) / kMegabyte, 1.0f);
                self.curNetSpeed = speed;
                // Uses the download's own progress while nothing is counted yet or the total is
                // not above 0, which also avoids a division by zero.
                progress = self.curdownloadedTotalSize > 0.0f && totalSize > 0.0f
                               ? self.curdownloadedTotalSize / totalSize
                               : download->progress();
                UpdateDownloadProgress(progress, totalSize, speed);
            }
            co_await engine::WaitForNextFrame{};
        }
        // Bytes may arrive after the last poll, so the figure is taken once more. A final 99 of
        // 100 MB is within 0.02 of full, so the line goes to 1 with an empty speed; 97 of 100
        // leaves the line as it was.
        if (totalSize != -1.0f) {
            LoadManager& self = getInstance();
            self.curdownloadedTotalSize = fetchedMegabytes();
            if (self.curdownloadedTotalSize > 0.0f && totalSize > 0.0f) progress = self.curdownloadedTotalSize / totalSize;
            if (1.0f - progress < 0.02f) UpdateDownloadProgress(1.0f, totalSize, "");
        }

        const bool success = download->status == morvane::OperationStatus::Success;
        if (!success) {
            // Logs each file still short of its size. The error text belongs to the whole
            // download, so it is the same for each of them.
            for (const auto& file : download->files) {
                if (file.downloadedSize() < file.size) {
                    Logger::Error(fmt::format("MorvaneReLoadRes. Download Error. url = {0} ,error = {1} ", file.url,
                                                 download->error));
                }
            }
        }

        if (success) {
            // The action needs args to be set, though an empty map will do. It runs before the
            // outcome is marked done, so a waiting caller finds its work finished.
            if (finishEvent && args) finishEvent(*args);
            Finish(outcome, true);
            co_return;
        }
        // An error action takes over the failure: it runs first, then the outcome is marked, and
        // the player is not asked.
        if (errorEvent) {
            errorEvent();
            Finish(outcome, false);
            co_return;
        }
        // Without an error action: retry the failed files (in place) or quit.
        Answer answer = AskRetryOrQuit("loadError", Localizable::UpgradeError());
        engine::WaitUntil answered{[answer] { return *answer != 0; }};
        co_await std::move(answered);
        if (*answer == 2) {
            Finish(outcome, false, true);
            co_return;
        }
        // The same handle goes round again, so the next pass calls Retry on it and takes the whole
        // download as its total. If the network has gone by then, the prompt at the top of the
        // loop drops the handle.
        isRetry = true;
        downloadFiles = download;
    }
}

// This routine does not wait for the player. A prompt ends it, and confirming queues a new
// coroutine built from copies of the arguments, so the finish action may run from a later routine
// than the one first started.
engine::Routine LoadManager::ReLoadRes(std::string url, std::optional<LoadArgs> args, RequestAction finishEvent,
                                       Action errorEvent, float curSize, float totalSize, bool isRetry) {
    Logger::Log("ReloadRes = " + url);
    float progress = 0.0f;
    float loaded = 0.0f;

    if (NoNetwork()) {
        UpdateTip tip;
        tip.id = "DownLoadRes";
        tip.content = Localizable::NetWorkError();
        tip.confirmBtnText = Localizable::Retry();
        tip.confirmEvent = [url, args, finishEvent, errorEvent, curSize, totalSize] {
            Corlanix::CoroutineManager::AddCoroutine(
                getInstance().ReLoadRes(url, args, finishEvent, errorEvent, curSize, totalSize, false));
        };
        tip.cancelEvent = [] { RootServices::QuitApplication(); };
        UpdateManager::PushTip(std::move(tip));
        co_return;
    }

    // A retry takes curSize back off the running total, stopping at 0, before the file is counted
    // again: 30 with a curSize of 12 becomes 18. A first attempt leaves the total alone, so
    // several files in a row add up against one totalSize.
    if (isRetry) {
        LoadManager& self = getInstance();
        self.curdownloadedTotalSize = std::max(0.0f, self.curdownloadedTotalSize - curSize);
    }
    auto request = engine::WebRequest::Get(url);
    auto operation = request->SendWebRequest();

    while (!request->isDone()) {
        if (totalSize != -1.0f) {
            // Looked up per frame: the instance may be released while the routine waits.
            LoadManager& self = getInstance();
            // loaded is what this request has already added, so only the difference goes in: with
            // a curSize of 10, progress moving from 0.3 to 0.5 adds 2.
            const float delta = curSize * request->downloadProgress() - loaded;
            loaded = curSize * request->downloadProgress();
            self.curdownloadedTotalSize = std::min(self.curdownloadedTotalSize + delta, totalSize);
            self.hasLoadSize += delta;
            self.passTime += engine::Time::deltaTime();
            // Samples the speed about every half second. Subtracting keeps the excess for the next
            // sample, so 0.52 leaves 0.02. With 1.5 MB gathered the text becomes 3MB/s.
            if (self.passTime > 0.5f) {
                self.passTime -= 0.5f;
                self.curNetSpeed = TransformNetSpeedStr(self.hasLoadSize, 0.5f);
                self.hasLoadSize = 0.0f;
            }
            progress = totalSize > 0.0f ? self.curdownloadedTotalSize / totalSize : request->downloadProgress();
            UpdateDownloadProgress(progress, totalSize, self.curNetSpeed);
        }
        co_await engine::WaitForNextFrame{};
    }
    bool success = false;
    if (request->result() == engine::WebRequestResult::Success) {
        if (totalSize != -1.0f) {
            LoadManager& self = getInstance();
            // Adds the part of curSize that the polls did not see, so a finished file counts in
            // full even when the request ended before the first poll.
            const float delta = curSize - loaded;
            self.curdownloadedTotalSize = std::min(self.curdownloadedTotalSize + delta, totalSize);
            progress = totalSize > 0.0f ? self.curdownloadedTotalSize / totalSize : 1.0f;
        }
        success = true;
    } else {
        Logger::Log(fmt::format("ReLoadRes. Download Error. url = {0} ,error = {1} ", url, request->error()));
    }
    if (totalSize != -1.0f && 1.0f - progress < 0.02f) UpdateDownloadProgress(1.0f, totalSize, "");

    if (success) {
        // The request is disposed as soon as the action returns, so finishEvent must take what it
        // needs before that. Unset args arrive as an empty map here, whereas the bundle routine
        // skips its action.
        if (finishEvent) finishEvent(request, args.value_or(LoadArgs{}));
        request->Dispose();
        co_return;
    }
    if (errorEvent) {
        errorEvent();
        co_return;
    }
    UpdateTip tip;
    tip.id = "loadError";
    tip.content = Localizable::UpgradeError();
    tip.confirmBtnText = Localizable::Retry();
    tip.confirmEvent = [url, args, finishEvent, errorEvent, curSize, totalSize] {
        Corlanix::CoroutineManager::AddCoroutine(
            getInstance().ReLoadRes(url, args, finishEvent, errorEvent, curSize, totalSize, true));
    };
    tip.cancelEvent = [] { RootServices::QuitApplication(); };
    UpdateManager::PushTip(std::move(tip));
}

// The downloaded figure is worked out from the share, so 0.25 of 40 reads 10.00MB/40.00MB.
void LoadManager::UpdateDownloadProgress(float totalProgress, float totalSize, const std::string& netSpeed) {
    const std::string sizeText =
        fmt::format("{:.2f}MB/{:.2f}MB", static_cast<double>(totalSize * totalProgress), static_cast<double>(totalSize));
    RootServices::UpdateProgress(Localizable::GetGameStateStr(GameStateType::AppUpdate), totalProgress, true, sizeText,
                                netSpeed);
}

std::string LoadManager::TransformNetSpeedStr(float distance, float time) {
    double rate = 0.0;
    // Without this test a NaN would fail both comparisons below and reach the integer cast, whose
    // result is undefined for it.
    if (std::isfinite(distance) && std::isfinite(time) && distance > 0.0f && time > 0.0f) {
        rate = static_cast<double>(distance) / static_cast<double>(time);
    }
    if (rate > 1.0) {
        // One decimal, to the nearest tenth (fmt rounds the exact binary value, ties to even).
        std::string text = fmt::format("{:.1f}", rate);
        // Drops a zero decimal: 2.04 is written as 2.0 and ends as 2MB/s, while 2.06 ends as
        // 2.1MB/s.
        if (text.size() > 2 && text.compare(text.size() - 2, 2, ".0") == 0) text.resize(text.size() - 2);
        return text + "MB/s";
    }
    // Both limits are exclusive, so a rate of exactly 1 reads 1024KB/s. A rate of 0.5 reads
    // 512KB/s, and 0.0005 falls through to 524B/s.
    if (rate > 0.001) {
        return fmt::format("{}KB/s", static_cast<std::int64_t>(std::nearbyint(rate * 1024.0)));
    }
    return fmt::format("{}B/s", static_cast<std::int64_t>(std::nearbyint(rate * 1024.0 * 1024.0)));
}
