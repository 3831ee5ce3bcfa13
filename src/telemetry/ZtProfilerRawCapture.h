#pragma once
// ZtProfilerRawCapture: deep-profiler segments, their upload and the clean-up of their files.
// A process-wide static service driven by the capture loop (ZtProfilerLifecycleCapture).
//
// Deep capture is off in this build. IsSupported is a build constant, false: the engine has no
// profiler that writes a raw binary log, so no build can record a segment. RecordOneSegment
// therefore refuses at once ("需要 Development Build 或 Editor") and the segment routine answers
// "未定义 ZT_DEEP_PROFILE，深度分析未编入"; no profiler file is ever recorded, queued or uploaded
// by the shipped app. Everything a recording would use afterwards is here and works as it
// would with the feature on:
//
//   Upload queue. EnqueueUpload puts a segment at the end of a first-in-first-out queue; one
//   worker routine at a time (on the runner, below) takes the jobs in order and posts each as an
//   18-section multipart form (120 s, no retry); success or not, the segment's files are then
//   deleted through the file service (VoDuvorAvodora). UploadQueueDepth counts the jobs not yet
//   taken, PendingUploadCount those queued or being uploaded; both change only atomically, and
//   PendingUploadCount >= UploadQueueDepth >= 0 between operations. A worker stops when the queue
//   is empty; a job queued while it stops makes it start a new one.
//
//   File wait and search. WaitForProfilerFileReadyCo polls (every 0.1 s of real time, at most
//   80 times) for the newest profiler file of a session whose length holds still between two
//   probes 0.1 s apart.
//
//   Clean-up. A job's log base path, with ".raw" and ".data", is deleted one file after the other;
//   then every profiler artifact of the session in its folder. The orphan purge deletes every
//   profiler artifact whose name begins with "prof-" in the temporary-cache root, unless uploads
//   are pending.
//
// Directory listings, length probes and file reads run on the engine's thread pool
// (RunOffThread); the routine that waits polls a done flag once a frame. Every routine runs on
// the engine's main thread, on the hidden runner object "ZtProfilerRawCapture" (kept across
// scene loads, created on first need). The counters may be read from any thread. Nothing here
// throws to its callers; failures are logged under "[ZtProfilerRaw]".

#include <atomic>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "engine/Component.h"
#include "engine/Coroutine.h"
#include "engine/Debug.h"
#include "engine/ThreadPool.h"
#include "engine/WebRequest.h"
#include "telemetry/VoDuvorAvodora.h"
#include "telemetry/ZtCancellation.h"

namespace Zt {

// One segment waiting for upload.
struct PendingUpload {
    std::string UploadUrl;
    std::int32_t AppId = 0;
    std::string Uid;
    std::string RunId;
    std::string SessionId;
    std::int32_t SegmentIndex = 0;
    std::int32_t SegmentCount = 0;
    std::string SegmentTag;
    float DurationSec = 0.0f;
    std::string Note;
    std::string ProfilerDir;
    std::string RawPath;
    std::string LogBasePath;
    std::string LoadEventsJson;  // a JSON array of stamped load events, or empty
};

// What the capture loop asks for one segment.
struct ZtProfilerSegmentRequest {
    std::string Tag;
    float DurationSec = 0.0f;
    std::string Note;
};

// The result slot of a pooled read. The worker stores Value, then publishes Done (release); a
// reader that sees Done (acquire) sees Value.
template <class T>
struct OffThread {
    std::atomic<bool> Done{false};
    T Value{};
};

// The outcome of a segment request: ok and a message.
using SegmentDone = std::function<void(bool ok, const std::string& message)>;

// The host of every routine of the raw capture.
class ZtProfilerRawCaptureRunner : public engine::GameBehaviour {
public:
    ZtProfilerRawCaptureRunner();
    std::string TypeName() const override { return "Zt.ZtProfilerRawCaptureRunner"; }
    // Cancelled when the component is destroyed.
    CancellationToken DestroyToken() const;

protected:
    void OnDestroy() override;

private:
    std::unique_ptr<CancellationTokenSource> destroyCts_;
};

class ZtProfilerRawCapture {
public:
    ZtProfilerRawCapture() = delete;

    // ---- constants ----
    static constexpr float DefaultDurationSec = 10.0f;
    static constexpr float DefaultSegmentDurationSec = 5.0f;
    static constexpr int ProfilerSyncFrameCount = 3;
    static constexpr int FileReadyPollMs = 100;
    static constexpr int FileReadyMaxAttempts = 80;
    static constexpr std::int64_t ProfilerRingBufferBytes = 1073741824;
    static constexpr std::int64_t LowMemRingBufferBytes = 536870912;
    static constexpr int LowMemThresholdMb = 6144;
    static constexpr const char* kRunnerName = "ZtProfilerRawCapture";

    // ---- properties ----
    static constexpr bool IsSupported = false;
    static bool IsRecording();
    static std::string LastSessionId();
    static std::string LastRunId();
    static int UploadQueueDepth();
    static int PendingUploadCount();

    // ---- segments ----
    // Deep capture off: calls done (when given) with false and "需要 Development Build 或 Editor"
    // before returning, and does nothing else.
    static void RecordOneSegment(const std::string& uploadUrl, int appId, const std::string& uid, const std::string& runId,
                                 int segmentIndex, int segmentCount, const ZtProfilerSegmentRequest& request,
                                 SegmentDone done, CancellationToken stopToken);
    // The segment routine. Deep capture off, in one step: marks the recording, keeps the run id,
    // the segment id and the log base path, answers false and "未定义 ZT_DEEP_PROFILE，深度分析未编入",
    // and (also when an exception passes) clears the recording mark.
    static engine::Routine RecordOneSegmentCo(std::string uploadUrl, int appId, std::string uid, std::string runId,
                                              int segmentIndex, int segmentCount, ZtProfilerSegmentRequest request,
                                              SegmentDone done, CancellationToken stopToken);
    // Stops a running profiler; nothing runs while deep capture is off.
    static void EnsureProfilerIdle();

    // ---- names ----
    // A segment index with at least three digits (7 -> "007", 1234 -> "1234", -5 -> "-005").
    static std::string SegmentIndexText(int segmentIndex);
    // runId + "-seg-" + the index with at least three digits (7 -> "007", 1234 -> "1234").
    static std::string SegmentId(const std::string& runId, int segmentIndex);
    // The segment id + "_profiler" under the temporary-cache root ("" before the file service's
    // warm-up).
    static std::string LogBasePathFor(const std::string& sessionId);
    // A file name (lower-cased) ending ".raw" or ".data", or holding "_profiler".
    static bool IsProfilerArtifact(std::string_view fileName);
    // The profiler buffer for a device memory size in MB: 512 MiB from 1 to 6143 MB, 1 GiB from
    // 6144 MB on and for a size of 0 or less.
    static std::int64_t ResolveRingBufferBytes(int systemMemoryMb);
    static std::int64_t ResolveRingBufferBytes();

    // ---- upload ----
    // Main thread. Ignores an absent job (nullopt).
    static void EnqueueUpload(std::optional<PendingUpload> job);
    static void EnsureUploadWorker();
    static engine::Routine RunUploadWorkerCo();
    static engine::Routine UploadPendingJobCo(PendingUpload job);
    // The 18 sections of a segment upload, in order ("loadEvents" left out when empty or "[]").
    static std::vector<engine::MultipartSection> BuildUploadForm(const PendingUpload& job, std::string fileBytes);

    // ---- files ----
    // Leaves the path of the finished profiler file in slot->Value, or none.
    static engine::Routine WaitForProfilerFileReadyCo(std::string dir, std::string sessionPrefix, std::string logBasePath,
                                                      CancellationToken ct,
                                                      std::shared_ptr<OffThread<std::optional<std::string>>> slot);
    // The newest candidate file of a session (any thread).
    static std::optional<std::string> FindProfilerFile(const std::string& dir, const std::string& sessionPrefix,
                                                       const std::string& logBasePath);
    static void CleanupSessionProfilerFilesFireAndForget(const std::string& profilerDir, const std::string& sessionId,
                                                         const std::string& logBasePath);
    // The three deletions of a log base path as a routine, each awaited.
    static engine::Routine DeleteStaleProfilerFilesCo(std::string logBasePath);
    static void PurgeOrphanProfilerArtifactsFireAndForget();
    static engine::Routine PurgeOrphanProfilerArtifactsCo();

    // ---- load events ----
    // Appends to dest every object of nativeJson (an array of load-event objects) with a leading
    // "localFrame" member, separated by commas (one before the first when first is false); {}
    // gives {"localFrame":N}. JSON text is split by the JSON reader (the objects of the value,
    // arrays walked in order), so the count always agrees with what a reader of the upload sees.
    // Other text is scanned for objects: braces inside strings do not count, an object left open
    // at the end is dropped.
    static void AppendStampedLoadEvents(std::string_view nativeJson, int localFrame, std::string* dest, bool& first);

    // ---- pooled work ----
    template <class T>
    static engine::Routine RunOffThread(std::function<T()> work, std::shared_ptr<OffThread<T>> slot);
    // The whole file; none for an empty path, a missing file or a failure (logged).
    static std::optional<std::string> IoReadAllBytes(const std::string& path);
    // 0 for an empty path and on any failure.
    static std::int64_t IoGetFileLength(const std::string& path);
    // The files directly in dir matching pattern ("*" when empty; "*" and "?" wildcards); empty
    // for an empty or missing folder and on any failure.
    static std::vector<std::string> IoGetFiles(const std::string& dir, const std::string& pattern);

    // ---- waits ----
    // Calls invoke with a completion and yields once a frame until the completion has run.
    static engine::Routine WaitStorage(std::function<void(StorageCallback)> invoke);
    // Ends at the first frame at which the real time is no longer below start + seconds.
    static engine::Routine WaitRealtime(float seconds);

    // The runner (created when absent or destroyed); nullptr without a running engine.
    static ZtProfilerRawCaptureRunner* EnsureRunner();

    // Test aid: the state of a fresh process (the runner object is destroyed, the queue emptied).
    static void ResetForTests();

private:
    friend class ZtProfilerRawCaptureRunner;
    static void OnRunnerDestroyed(ZtProfilerRawCaptureRunner* runner);
    static void DeleteStaleChain(std::vector<std::string> paths, std::size_t next, std::function<void()> then);
    static engine::Routine PurgeSessionFolderCo(std::string dir, std::string sessionId);
    static engine::Routine DeleteAndWait(std::string path);
};

template <class T>
engine::Routine ZtProfilerRawCapture::RunOffThread(std::function<T()> work, std::shared_ptr<OffThread<T>> slot) {
    if (!slot) co_return;
    slot->Done.store(false, std::memory_order_relaxed);
    // The slot is shared: a routine stopped while the work runs leaves the worker a live slot.
    engine::ThreadPool::QueueUserWorkItem([work = std::move(work), slot] {
        try {
            if (work) slot->Value = work();
        } catch (const std::exception& e) {
            engine::Debug::LogWarning(std::string("[ZtProfilerRaw] off-thread: ") + e.what());
        } catch (...) {
            engine::Debug::LogWarning("[ZtProfilerRaw] off-thread: unknown error");
        }
        slot->Done.store(true, std::memory_order_release);
    });
    while (!slot->Done.load(std::memory_order_acquire)) co_await engine::WaitForNextFrame{};
}

}  // namespace Zt
