#pragma once
// The file service's process-wide state, shared by its source files (not a public header).

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "telemetry/VoDuvorAvodora.h"
#include "java/Java.h"

namespace Zt::detail {

struct IoJob {
    std::string OperationName;
    std::int64_t BytesHint = 0;
    std::int64_t EnqueuedAtTicks = 0;
    std::function<void()> WorkerAction;
    std::function<void()> MainThreadCallback;
};

// Unbounded first-in-first-out blocking queue with one consumer and "complete adding".
class JobQueue {
public:
    // False (the job left untouched) once adding is complete.
    bool TryAdd(IoJob& job);
    // Blocks while empty; false once adding is complete and the queue is empty.
    bool Take(IoJob& job);
    // Never blocks.
    bool TryTake(IoJob& job);
    void CompleteAdding();
    int Count();

private:
    std::mutex mutex_;
    std::condition_variable ready_;
    std::deque<IoJob> jobs_;
    bool completed_ = false;
};

// Set by an IO thread as it ends, so that a stop can wait for it with a time limit.
struct WorkerExit {
    std::mutex mutex;
    std::condition_variable cv;
    bool done = false;
    void Signal();
    bool WaitFor(int milliseconds);
};

struct PendingWrite {
    std::string Path;
    bool IsRelative = false;
    std::shared_ptr<const std::vector<std::uint8_t>> Bytes;
    StorageCallback OnComplete;
};

struct ServiceState {
    // Roots, read and written under rootsMutex (the IO thread and any caller read them).
    std::mutex rootsMutex;
    std::string persistentRoot;
    std::string temporaryRoot;
    std::atomic<std::thread::id> mainThread{};
    std::atomic<long> mainThreadNumber{0};
    std::atomic<bool> pathsWarmed{false};
    std::atomic<bool> quitting{false};
    std::atomic<bool> writesEnabled{true};
    std::atomic<bool> workerRunning{false};
    std::atomic<bool> cleanupQueued{false};
    std::atomic<bool> androidPlatform{false};
    std::mutex platformMutex;
    std::string platformName;

    // The IO thread and its queue, under infraMutex.
    std::mutex infraMutex;
    std::shared_ptr<JobQueue> queue;
    std::thread ioThread;
    std::shared_ptr<WorkerExit> ioExit;

    // The dispatcher: alive while its component lives (set on the main thread, read anywhere).
    std::atomic<bool> dispatcherAlive{false};
    std::weak_ptr<void> dispatcherObject;  // main thread only

    // The main-thread queue.
    std::mutex mainQueueMutex;
    std::deque<std::function<void()>> mainQueue;
    // The dispatcher's batch being run, and whether a drain is running: main thread only.
    std::deque<std::function<void()>> drainBatch;
    bool draining = false;

    // Held writes.
    std::mutex pendingMutex;
    std::optional<std::vector<PendingWrite>> pending;
    std::int64_t pendingBytes = 0;

    // Space cache and alert timing: IO thread only.
    SpaceProbeResult cached;
    std::string cacheKey;
    std::int64_t cacheTicks = 0;
    std::int64_t lastWarnAlertTicks = 0;

    // Android paths and the Java space class, once found.
    std::mutex androidMutex;
    std::optional<std::string> filesDir;
    std::optional<std::string> dataDir;
    std::optional<java::AndroidJavaClass> spaceClass;

    // Alert handlers: a list replaced whole (copy on write) under handlersMutex, which is held
    // only to swap or copy the pointer; handlers run outside it.
    using HandlerList = std::vector<std::pair<int, SpaceAlertHandler>>;
    std::mutex handlersMutex;
    std::shared_ptr<const HandlerList> handlers = std::make_shared<const HandlerList>();
    std::atomic<int> nextHandlerToken{1};

    // Metrics.
    std::mutex metricsMutex;
    StorageIoMetricsSnapshot metrics;

    // Debug log file.
    std::mutex debugLogMutex;
    std::string debugLogPath;
};

// Never destroyed: a detached IO thread may still use it while the process ends.
ServiceState& FileService();

std::string PersistentRoot();
std::string TemporaryRoot();

// Starts a StorageIoResult job: the holder starts as "worker unavailable".
void EnqueueResultJob(std::string name, std::int64_t hint, std::function<StorageIoResult()> work,
                      StorageCallback onComplete);
// The flags written as True or False.
const char* Flag(bool value);
// Warm-up steps 6 and 7: the start-up clean-up of "*.zt.tmp" leftovers (queued once per
// process) and the flush of the held writes.
void EnqueueStartupTempCleanup();
void FlushPendingWrites();
// Clears the held writes and the clean-up mark (Reset).
void ResetFiles();

}  // namespace Zt::detail
