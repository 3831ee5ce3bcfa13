#pragma once
// Runs the update's bundle download and the plain HTTP download of an app package, with the
// progress line and speed text of the loading view. Routines run on CoroutineManager, on the
// main thread; the bundle transfers run on their own threads and are only polled here.

#include <any>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "engine/Coroutine.h"

namespace engine {
class WebRequest;
}
namespace morvane {
class GetDownloadSize;
class DownloadFiles;
}  // namespace morvane

class LoadManager {
public:
    using LoadArgs = std::map<std::string, std::any>;
    using Action = std::function<void()>;
    using ArgsAction = std::function<void(const LoadArgs&)>;
    using RequestAction = std::function<void(const std::shared_ptr<engine::WebRequest>&, const LoadArgs&)>;

    // How a download routine ended, for a caller that waits for it: set once the routine (or the
    // retry it waits for) has ended.
    struct Outcome {
        bool done = false;
        bool success = false;
        bool quit = false;  // the player chose to quit instead of retrying
    };

    static LoadManager& getInstance();
    // Drops the instance; the next getInstance() makes a fresh one.
    static void OnRelease();

    float curdownloadedTotalSize = 0.0f;  // megabytes downloaded so far in the current download
    float passTime = 0.0f;                // seconds towards the next speed sample
    float hasLoadSize = 0.0f;             // megabytes since the last speed sample
    std::string curNetSpeed;

    // Downloads the bundles of the size query (or, with isRetry, restarts the failed files of
    // downloadFiles). totalSize in megabytes, -1 for no progress line. Without network it asks
    // to retry or quit and waits for the retried download; a failure runs errorEvent, or, without
    // one, asks to retry (and waits for that download to succeed) or quit. outcome, when given,
    // tells the caller how it ended.
    engine::Routine MorvaneReLoadRes(std::string url, std::shared_ptr<morvane::GetDownloadSize> downloadSize,
                                     std::optional<LoadArgs> args, ArgsAction finishEvent, Action errorEvent,
                                     float totalSize, bool isRetry,
                                     std::shared_ptr<morvane::DownloadFiles> downloadFiles,
                                     std::shared_ptr<Outcome> outcome = nullptr);

    // One plain HTTP GET of url; curSize and totalSize in megabytes (totalSize -1: no progress
    // line). Without network it asks to retry or quit; a failure runs errorEvent, or, without
    // one, asks to retry or quit.
    engine::Routine ReLoadRes(std::string url, std::optional<LoadArgs> args, RequestAction finishEvent,
                              Action errorEvent, float curSize, float totalSize, bool isRetry);

    // "{0}MB/{1}MB" (both "0.00") and the speed to the loading view under the update state's
    // name, with the download flag set.
    static void UpdateDownloadProgress(float totalProgress, float totalSize, const std::string& netSpeed);

    // The speed text of distance megabytes in time seconds, rounded to the nearest (ties to
    // even): above 1 MB/s with one decimal as "{0}MB/s", else above 0.001 MB/s in whole KB as
    // "{0}KB/s", else in whole bytes as "{0}B/s". A distance that is negative or not a number,
    // or a time that is not above 0, counts as no speed ("0B/s").
    static std::string TransformNetSpeedStr(float distance, float time);

private:
    LoadManager() = default;
    friend struct std::default_delete<LoadManager>;
};
