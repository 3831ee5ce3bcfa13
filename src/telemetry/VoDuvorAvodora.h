#pragma once
// VoDuvorAvodora: the telemetry SDK's file service. A process-wide static service (no
// instances) through which the SDK writes, deletes and prepares its files and asks how much
// space a storage root has.
//
// Threads. Every file operation is one job on the single IO thread "VoDuvorAvodora-IO" (Linux
// keeps the first 15 characters), run in submission order at below-normal priority; the thread
// blocks while the queue is empty. Results come back on the engine's main thread: the scene
// object "VoDuvorAvodora" (kept across scene loads) drains the main-thread queue once a frame
// within MainThreadCallbackBudgetMs (at least one callable a frame; a budget of 0 or less
// drains everything) and stops the IO thread when the application quits (waits at most 500 ms;
// jobs still queued are dropped without their callbacks).
//
// Start-up. WarmupPaths must run on the main thread before anything else: it records the main
// thread, reads the two roots, starts the dispatcher and the IO thread, queues the clean-up of
// leftover "*.zt.tmp" files (once per process) and flushes the writes held back until then.
// Until warm-up, writes are held in memory (at most 64 writes and 64 MiB), other jobs are
// refused with "worker unavailable", and GetRoot answers "".
//
// Results. Every file operation reports a StorageIoResult to its callback (which may be
// empty): argument errors at once on the calling thread, everything else on the main thread
// after the work. Nothing here throws to its callers.
//
// Crash safety. A write goes to "<target>.zt.tmp", which is flushed to the device, renamed over
// the target (the target is never deleted first) and followed by a flush of the folder; only
// then does the job succeed. A process killed at any moment leaves the old or the new content
// whole under the target's name, never a short file; a failed write removes only its temporary
// file, and the clean-up at the next warm-up deletes leftovers only.
//
// Free space. Before writing, the volume must keep a reserve free after the write (the larger of
// MinFreeBytesAbsolute and MinFreeRatioBeforeWrite of its size); below the warning threshold a
// write goes ahead with a warning. Space is measured through the app's Java space class
// "com.zt.localstorage.VoDuvorAvodoraSpace" (see VoDuvorAvodoraSpaceClass.h) and cached for
// 250 ms; when it cannot be measured the write is admitted with a warning. Subscribers of the
// space alerts are called on the main thread.
//
// Settings are read at the moment of use; any thread may change them.

#include <atomic>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <type_traits>
#include <utility>
#include <vector>

namespace Zt {

enum class StorageRoot : std::int32_t { Persistent = 0, TemporaryCache = 1 };
// "Persistent" or "TemporaryCache".
const char* ToString(StorageRoot root);

// The outcome of a file operation. Message is never absent.
struct StorageIoResult {
    bool Success = false;
    std::string Message;

    static StorageIoResult Succeeded(std::string message = {});
    // An empty message becomes "unknown error".
    static StorageIoResult Failed(std::string message = {});
};

using StorageCallback = std::function<void(const StorageIoResult&)>;

// Free and total bytes of a volume; -1 means not known.
struct SpaceProbeResult {
    std::int64_t Available = -1;
    std::int64_t Total = -1;
};

// The answer of QuerySpace.
struct StorageSpaceSnapshot {
    StorageRoot Root = StorageRoot::Persistent;
    std::string RootPath;
    std::int64_t AvailableBytes = -1;
    std::int64_t TotalBytes = -1;
    float AvailableRatio = -1.0f;
    std::int64_t EffectiveWriteReserveBytes = 0;
    std::int64_t EffectiveWarnThresholdBytes = 0;
    bool CanWriteSafely = false;
    bool IsBelowWarnThreshold = false;
    std::string Message;
};

// The answer of EvaluateWriteSpace and the basis of a write's admission.
struct WriteSpaceEvaluation {
    std::int64_t PayloadBytes = 0;
    std::int64_t AvailableBytes = 0;
    std::int64_t TotalBytes = 0;
    float AvailableRatio = 0.0f;
    std::int64_t ReserveBytes = 0;
    std::int64_t RequiredBytes = 0;
    std::int64_t WarnThresholdBytes = 0;
    bool Allowed = false;
    bool IsWarning = false;
    bool IsCritical = false;
    std::string Message;
};

enum class SpaceAlertLevel : std::int32_t { Warning = 0, Critical = 1 };

// Handed to the space-alert handlers, on the main thread.
struct SpaceAlert {
    SpaceAlertLevel Level = SpaceAlertLevel::Warning;
    std::string Reason;  // "LowSpace", "ProbeFailed" or "InsufficientSpace"
    std::int64_t AvailableBytes = 0;
    std::int64_t TotalBytes = 0;
    std::int64_t PayloadBytes = 0;
    std::int64_t ReserveBytes = 0;
    std::int64_t WarnThresholdBytes = 0;
    std::int64_t RequiredBytes = 0;
    std::string Path;
    std::string Message;
};

using SpaceAlertHandler = std::function<void(const SpaceAlert&)>;

// Running statistics of the IO jobs (a copy).
struct StorageIoMetricsSnapshot {
    std::int64_t TotalOperations = 0;
    std::int64_t FailedOperations = 0;
    std::int64_t SlowOperations = 0;
    std::int64_t SevereOperations = 0;
    std::int64_t WorkerThreadOperations = 0;
    double LastQueueWaitMs = 0;
    double MaxQueueWaitMs = 0;
    double LastWorkerMs = 0;
    double MaxWorkerMs = 0;
    double LastThroughputMbPerSecond = 0;
    double MinThroughputMbPerSecond = 0;
    std::int32_t PendingQueueDepth = 0;  // set in copies only
    std::int64_t TotalBytesWritten = 0;
    std::optional<std::string> LastOperationName;
};

// The classification of one job by its throughput.
struct IoPerformance {
    bool Slow = false;
    bool Severe = false;
    double ThroughputMbPerSecond = 0;
    std::string Reason;
};

// How a refused write's worker action ends; its message is the refusal's message.
class StorageRejectedException : public std::runtime_error {
public:
    explicit StorageRejectedException(StorageIoResult result)
        : std::runtime_error(result.Message), Result(std::move(result)) {}
    StorageIoResult Result;
};

class VoDuvorAvodora {
public:
    VoDuvorAvodora() = delete;

    // ---- settings (read at use; any thread may change them) ----
    static inline std::atomic<std::int64_t> MinFreeBytesAbsolute{8388608};
    static inline std::atomic<float> MinFreeRatioBeforeWrite{0.01f};
    static inline std::atomic<std::int64_t> WarnFreeBytesAbsolute{33554432};
    static inline std::atomic<float> WarnFreeRatio{0.03f};
    static inline std::atomic<bool> DebugMode{false};
    static inline std::atomic<bool> EnableThroughputMeasurement{true};
    static inline std::atomic<bool> EnableSlowIoDetection{true};
    static inline std::atomic<std::int64_t> SlowIoThroughputMinBytes{262144};
    static inline std::atomic<double> SlowIoMinThroughputMbPerSecond{2.0};
    static inline std::atomic<double> SevereIoMinThroughputMbPerSecond{0.5};
    static inline std::atomic<std::int32_t> QueueDepthWarnThreshold{8};
    static inline std::atomic<double> MainThreadCallbackBudgetMs{4.0};
    static inline std::atomic<bool> VerboseIoLogging{false};
    static inline std::atomic<StorageRoot> DefaultRoot{StorageRoot::Persistent};

    // Fixed values.
    static constexpr int WriteBufferSize = 65536;
    static constexpr const char* WriteTempSuffix = ".zt.tmp";
    static constexpr int MaxPendingWrites = 64;
    static constexpr std::int64_t MaxPendingBytes = 67108864;
    static constexpr int SpaceProbeCacheMs = 250;
    static constexpr int SpaceWarnAlertCooldownMs = 3000;
    static constexpr int ShutdownWaitMs = 500;

    // ---- start-up, roots and paths ----
    // Main thread; may be called again (roots re-read, a stopped IO thread started again).
    static void WarmupPaths();
    // The folder of a root; "" (and an error in the log) when warm-up has not happened and
    // cannot happen on this thread.
    static std::string GetRoot(StorageRoot root);
    // The root joined with each segment that is not absent or empty (a rooted segment replaces
    // what came before).
    static std::string Combine(StorageRoot root, const std::vector<std::optional<std::string>>& segments);
    static std::string Combine(const std::vector<std::optional<std::string>>& segments);

    static bool WritesEnabled();
    static void SetWritesEnabled(bool enabled);
    static void PauseWrites();
    static void ResumeWrites();

    // ---- file operations ----
    // The bytes are taken by move: no copy is made and no caller can change them under the IO
    // thread. std::nullopt stands for absent bytes ("bytes null").
    static void Write(const std::string& relativePath, std::optional<std::vector<std::uint8_t>> bytes,
                      StorageCallback onComplete = {});
    static void Write(const std::string& relativePath, std::string text, StorageCallback onComplete = {});
    static void WriteAbsolute(const std::string& absolutePath, std::optional<std::vector<std::uint8_t>> bytes,
                              StorageCallback onComplete = {});
    static void WriteAbsolute(const std::string& absolutePath, std::string text, StorageCallback onComplete = {});
    static void EnsureDirectory(const std::string& relativeDirectory, StorageCallback onComplete = {});
    static void EnsureDirectoryAbsolute(const std::string& absoluteDirectory, StorageCallback onComplete = {});
    static void DeleteFile(const std::string& relativePath, StorageCallback onComplete = {});
    static void DeleteFileAbsolute(const std::string& absolutePath, StorageCallback onComplete = {});
    static void DeleteDirectory(const std::string& relativeDirectory, StorageCallback onComplete = {});
    static void DeleteDirectoryAbsolute(const std::string& absoluteDirectory, StorageCallback onComplete = {});

    // ---- free space ----
    static void QuerySpace(StorageRoot root, std::function<void(const StorageSpaceSnapshot&)> onComplete);
    static void EvaluateWriteSpace(const std::string& path, std::int64_t payloadBytes,
                                   std::function<void(const WriteSpaceEvaluation&)> onComplete);
    static std::int64_t ComputeWriteReserveBytes(std::int64_t totalBytes);
    static std::int64_t ComputeWarnThresholdBytes(std::int64_t totalBytes);
    // The space-alert event: handlers run on the main thread. Adding and removing are safe from
    // any thread, also while handlers run (they see the list of the moment of the alert). Add
    // answers a token for Remove.
    static int AddSpaceAlertHandler(SpaceAlertHandler handler);
    static void RemoveSpaceAlertHandler(int token);

    // ---- metrics and log ----
    static StorageIoMetricsSnapshot GetMetricsSnapshot();
    static void ResetMetrics();
    static std::string FormatMetricsLog();
    static std::string GetDebugLogFilePath();
    static std::string FormatBytes(std::int64_t bytes);
    // The exception's short type name, ": " and its message ("null" without one).
    static std::string FormatException(const std::exception& e);
    static std::string FormatException(const std::exception_ptr& e);

    // ---- the service's own parts (internal) ----
    static void EnqueueIo(std::string operationName, std::int64_t bytesHint, std::function<void()> workerAction,
                          std::function<void()> mainThreadCallback);
    static void EnqueueIo(std::function<void()> workerAction, std::function<void()> mainThreadCallback);
    // Runs work on the IO thread and hands its value to onComplete on the main thread; the
    // all-zero T when work is absent, throws, or the job is refused.
    template <class T>
    static void RunIo(std::function<T()> work, std::function<void(const T&)> onComplete);
    static void RunIo(std::function<void()> work, std::function<void()> onComplete);

    static void PostToMainThread(std::function<void()> action);
    static void InvokeMainThreadCallback(std::function<void()> callback);
    static void PostOrInvokeCallback(StorageCallback callback, StorageIoResult result);
    static bool IsMainThread();
    static bool TryWarmupOnCurrentThread();
    // "" for an empty path, and for a path that is still relative after resolution (no folder).
    static std::string ResolvePath(const std::string& relativePath);
    static void EnsureInfrastructure();
    static void DrainMainThreadQueue();
    static void ShutdownWorker();

    static StorageIoResult CheckSpaceBeforeWrite(const std::string& absolutePath, std::int64_t bytesToWrite);
    static void RejectWriteIfInsufficientSpace(const std::string& absolutePath, std::int64_t bytesToWrite);
    static void InvalidateSpaceCache();
    static void EnsureAndroidContextPaths();
    static SpaceProbeResult QuerySpaceBytes(const std::string& path);
    static StorageSpaceSnapshot BuildSpaceSnapshot(StorageRoot root, const std::string& rootPath);
    static WriteSpaceEvaluation BuildWriteSpaceEvaluation(const std::string& absolutePath, std::int64_t payloadBytes);
    // The same from a measurement already taken (0 free of 0 total counts as not known).
    static StorageSpaceSnapshot BuildSpaceSnapshot(StorageRoot root, const std::string& rootPath, SpaceProbeResult probe);
    static WriteSpaceEvaluation BuildWriteSpaceEvaluation(std::int64_t payloadBytes, SpaceProbeResult probe);
    static std::string FormatSpaceLog(const std::string& tag, const StorageSpaceSnapshot& snapshot);
    static std::string FormatWriteSpaceLog(const std::string& tag, const WriteSpaceEvaluation& evaluation);

    static void RecordIoMetrics(const std::string& operationName, double queueWaitMs, double workerMs, bool success,
                                std::int64_t bytesHint);
    static IoPerformance EvaluateIoPerformance(std::int64_t bytesHint, double workerMs);
    // High-resolution monotonic timestamp (nanoseconds) and the milliseconds since one.
    static std::int64_t NowTicks();
    static double ElapsedMsSince(std::int64_t ticks);
    static void LogDebug(const std::string& message);
    static void LogWarn(const std::string& message);
    static void LogError(const std::string& message);
    static void LogWarmupSummary();
};

template <class T>
void VoDuvorAvodora::RunIo(std::function<T()> work, std::function<void(const T&)> onComplete) {
    static_assert(std::is_default_constructible_v<T>, "RunIo needs a default-constructible result");
    if (!work) {
        if (onComplete) onComplete(T{});
        return;
    }
    auto holder = std::make_shared<T>();
    EnqueueIo([holder, work = std::move(work)] { *holder = work(); },
              [holder, onComplete = std::move(onComplete)] {
                  if (onComplete) onComplete(*holder);
              });
}

}  // namespace Zt
