/*
 * Refuses segment requests at once and carries the machinery around a recorded profiler file:
 * finding it, uploading it, deleting it and stamping its load events. EnqueueUpload puts a job in
 * a locked queue and EnsureUploadWorker lets one worker coroutine at a time take jobs from it; the
 * worker reads the file off the main thread, posts it as a multipart form and has the session's
 * files deleted whether the post succeeded or not. The coroutines started here live on a hidden
 * runner component, whose destruction cancels its token. One process-wide RawState holds the
 * runner, the session names, the queue and its counters, and the orphan purge holds back while
 * those counters show pending uploads.
 */
#include "telemetry/ZtProfilerRawCapture.h"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <cstdlib>
#include <deque>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <mutex>
#include <sstream>
#include <system_error>

#include "engine/Application.h"
#include "engine/Engine.h"
#include "engine/GameObject.h"
#include "engine/Scene.h"
#include "engine/SystemInfo.h"
#include "engine/Time.h"
#include "telemetry/RuRidevadizMgr.h"
#include "telemetry/ZtHiddenRunner.h"
#include "telemetry/ZtFormText.h"

namespace Zt {

namespace fs = std::filesystem;

namespace {

constexpr const char* kRefusedNotDevelopment = "需要 Development Build 或 Editor";
constexpr const char* kRefusedNotCompiled = "未定义 ZT_DEEP_PROFILE，深度分析未编入";

// queueMutex guards the queue alone; the three counters are atomics and are read without it, and
// the other fields have no lock. A job counts in uploadQueueDepth while it waits and in
// pendingUploadCount until its upload is over, so one job uploading and two waiting give a depth
// of 2 and a pending count of 3.
struct RawState {
    ZtProfilerRawCaptureRunner* runner = nullptr;
    bool recording = false;
    std::string logBasePath;
    std::string sessionId;
    std::string lastRunId;

    std::mutex queueMutex;
    std::deque<PendingUpload> queue;
    std::atomic<std::int32_t> uploadWorkerRunning{0};
    std::atomic<std::int32_t> uploadQueueDepth{0};
    std::atomic<std::int32_t> pendingUploadCount{0};
};

RawState& RawCapture() {
    static RawState state;
    return state;
}

// Tests and pops under one lock, so the front cannot vanish in between. An empty result is the
// worker's signal to stop.
std::optional<PendingUpload> TryDequeue() {
    RawState& s = RawCapture();
    std::lock_guard lock(s.queueMutex);
    if (s.queue.empty()) return std::nullopt;
    PendingUpload job = std::move(s.queue.front());
    s.queue.pop_front();
    return job;
}

bool QueueEmpty() {
    RawState& s = RawCapture();
    std::lock_guard lock(s.queueMutex);
    return s.queue.empty();
}

// Changes only ASCII letters, whatever the locale; the bytes of UTF-8 characters pass through
// untouched. Both sides of a file name comparison must go through it.
std::string Lower(std::string_view text) {
    std::string out(text);
    for (char& c : out) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return out;
}

std::string FileNameOf(const std::string& path) { return fs::path(path).filename().string(); }

// "*" any run of characters, "?" one character; everything else literally.
bool WildcardMatch(std::string_view pattern, std::string_view name) {
    // Keeps one point to fall back to: star is the last "*" seen and mark is where its run
    // currently ends in the name. On a mismatch the run grows by one character and matching
    // resumes after the star. For "*.raw" against "a.b.raw", mark moves from 0 to 1, 2 and then 3,
    // where ".raw" fits to the end.
    std::size_t p = 0;
    std::size_t n = 0;
    std::size_t star = std::string_view::npos;
    std::size_t mark = 0;
    while (n < name.size()) {
        if (p < pattern.size() && (pattern[p] == '?' || pattern[p] == name[n])) {
            ++p;
            ++n;
        } else if (p < pattern.size() && pattern[p] == '*') {
            star = p++;
            mark = n;
        } else if (star != std::string_view::npos) {
            p = star + 1;
            n = ++mark;
        } else {
            return false;
        }
    }
    while (p < pattern.size() && pattern[p] == '*') ++p;
    // The name is used up, so the pattern must be too: "a*" accepts "a", but "a?" does not,
    // because its "?" still wants a character.
    return p == pattern.size();
}

}  // namespace

// A file service deletion, awaited. (Routines are built as named objects before they are
// awaited: temporaries inside a co_await expression are not safe with this compiler.)
engine::Routine ZtProfilerRawCapture::DeleteAndWait(std::string path) {
    // The wait ends when the callback comes, whatever result it carries, so a deletion that fails
    // does not stop a caller working through several paths.
    engine::Routine wait = WaitStorage([path](StorageCallback done) { VoDuvorAvodora::DeleteFileAbsolute(path, std::move(done)); });
    co_await std::move(wait);
}

// ---------------------------------------------------------------------------------------------
// The runner

ZtProfilerRawCaptureRunner::ZtProfilerRawCaptureRunner() : destroyCts_(std::make_unique<CancellationTokenSource>()) {}

// Once OnDestroy has dropped the source this returns a default token, so a caller that must notice
// the destruction has to take its token beforehand.
CancellationToken ZtProfilerRawCaptureRunner::DestroyToken() const {
    return destroyCts_ ? destroyCts_->Token() : CancellationToken();
}

// The runner is unregistered before its token is cancelled, so code reacting to the cancellation
// no longer finds this component in the shared state. Cancel must come before reset, or holders of
// the token would not be told.
void ZtProfilerRawCaptureRunner::OnDestroy() {
    ZtProfilerRawCapture::OnRunnerDestroyed(this);
    if (destroyCts_) destroyCts_->Cancel();
    destroyCts_.reset();
}

void ZtProfilerRawCapture::OnRunnerDestroyed(ZtProfilerRawCaptureRunner* runner) {
    // The comparison keeps the late destruction of an older runner from clearing a newer one that
    // has already taken its place.
    if (RawCapture().runner == runner) RawCapture().runner = nullptr;
}

// The result can be null, so the callers in this file test it before they start a coroutine.
ZtProfilerRawCaptureRunner* ZtProfilerRawCapture::EnsureRunner() { return EnsureHiddenRunner(RawCapture().runner, kRunnerName); }

// ---------------------------------------------------------------------------------------------
// Properties

bool ZtProfilerRawCapture::IsRecording() { return RawCapture().recording; }
std::string ZtProfilerRawCapture::LastSessionId() { return RawCapture().sessionId; }
std::string ZtProfilerRawCapture::LastRunId() { return RawCapture().lastRunId; }
int ZtProfilerRawCapture::UploadQueueDepth() { return RawCapture().uploadQueueDepth.load(std::memory_order_acquire); }
int ZtProfilerRawCapture::PendingUploadCount() { return RawCapture().pendingUploadCount.load(std::memory_order_acquire); }

// ---------------------------------------------------------------------------------------------
// Segments

void ZtProfilerRawCapture::RecordOneSegment([[maybe_unused]] const std::string& uploadUrl, [[maybe_unused]] int appId,
                                            [[maybe_unused]] const std::string& uid, [[maybe_unused]] const std::string& runId,
                                            [[maybe_unused]] int segmentIndex, [[maybe_unused]] int segmentCount,
                                            [[maybe_unused]] const ZtProfilerSegmentRequest& request, SegmentDone done,
                                            [[maybe_unused]] CancellationToken stopToken) {
    // With deep capture on, the segment routine would start on the runner here (refused with
    // "正在录制中" while one records); no engine profiler of this build writes a raw log.
    if (done) done(false, kRefusedNotDevelopment);
}

// Takes its strings and request by value because a coroutine's frame can outlive the caller's
// arguments. It records the run and session names, so LastRunId and LastSessionId change even
// though the segment is refused.
engine::Routine ZtProfilerRawCapture::RecordOneSegmentCo([[maybe_unused]] std::string uploadUrl, [[maybe_unused]] int appId,
                                                         [[maybe_unused]] std::string uid, std::string runId, int segmentIndex,
                                                         [[maybe_unused]] int segmentCount,
                                                         [[maybe_unused]] ZtProfilerSegmentRequest request, SegmentDone done,
                                                         [[maybe_unused]] CancellationToken stopToken) {
    RawState& s = RawCapture();
    // Whatever happens below, the collector's deep-capture engine hook is switched off (it does
    // nothing in this build) and the recording mark goes.
    struct EndRecording {
        ~EndRecording() {
            RuRidevadizMgr::StopKelvoApiHookForDeepCapture();
            RawCapture().recording = false;
        }
    } endRecording;
    s.recording = true;
    s.lastRunId = runId;
    s.sessionId = SegmentId(runId, segmentIndex);
    s.logBasePath = LogBasePathFor(s.sessionId);
    // A recording would collect its load events into this array, and end when the stop token or
    // the runner's destroy token is cancelled.
    [[maybe_unused]] const std::string loadEvents = "[";
    [[maybe_unused]] const CancellationToken destroyToken =
        s.runner != nullptr ? s.runner->DestroyToken() : CancellationToken();
    // endRecording is still alive at this point, so IsRecording reads true inside the completion.
    // The mark falls when the locals are destroyed, which also happens if the completion throws.
    if (done) done(false, kRefusedNotCompiled);
    co_return;
}

void ZtProfilerRawCapture::EnsureProfilerIdle() {}

// ---------------------------------------------------------------------------------------------
// Names

std::string ZtProfilerRawCapture::SegmentIndexText(int segmentIndex) {
    // The sign is added outside the padding because {:03d} counts it in the width: -5 gives "-005"
    // here, not "-05". Widening to 64 bits first lets the smallest int be negated without
    // overflow. An index of 1000 or more simply grows longer.
    if (segmentIndex < 0) return "-" + fmt::format("{:03d}", -static_cast<std::int64_t>(segmentIndex));
    return fmt::format("{:03d}", segmentIndex);
}

// Run "run7" with segment 3 gives "run7-seg-003". LogBasePathFor builds the file name from this
// text and PurgeSessionFolderCo searches for it, so a changed format must suit both.
std::string ZtProfilerRawCapture::SegmentId(const std::string& runId, int segmentIndex) {
    return runId + "-seg-" + SegmentIndexText(segmentIndex);
}

std::string ZtProfilerRawCapture::LogBasePathFor(const std::string& sessionId) {
    const std::string root = VoDuvorAvodora::GetRoot(StorageRoot::TemporaryCache);
    // Without a cache root the result is empty instead of a path relative to the working
    // directory. The "_profiler" suffix below lets IsProfilerArtifact recognise the file even
    // without an extension.
    if (root.empty()) return {};
    return (fs::path(root) / (sessionId + "_profiler")).string();
}

// Judges by name alone, ignoring case, and any ".data" file passes. That is why the purges also
// require the session id or the "prof-" prefix before they delete.
bool ZtProfilerRawCapture::IsProfilerArtifact(std::string_view fileName) {
    const std::string name = Lower(fileName);
    return name.ends_with(".raw") || name.ends_with(".data") || name.find("_profiler") != std::string::npos;
}

std::int64_t ZtProfilerRawCapture::ResolveRingBufferBytes(int systemMemoryMb) {
    // A memory size of zero or less counts as unknown and gets the normal buffer, as does a size
    // exactly at the threshold.
    if (systemMemoryMb > 0 && systemMemoryMb < LowMemThresholdMb) return LowMemRingBufferBytes;
    return ProfilerRingBufferBytes;
}

std::int64_t ZtProfilerRawCapture::ResolveRingBufferBytes() {
    return ResolveRingBufferBytes(engine::SystemInfo::systemMemorySize());
}

// ---------------------------------------------------------------------------------------------
// Upload queue and worker

void ZtProfilerRawCapture::EnqueueUpload(std::optional<PendingUpload> job) {
    if (!job) return;
    RawState& s = RawCapture();
    {
        // The block ends the lock before EnsureUploadWorker is called, because a worker takes the
        // same mutex in TryDequeue and std::mutex cannot be locked twice by one thread.
        std::lock_guard lock(s.queueMutex);
        s.queue.push_back(std::move(*job));
    }
    // Pending first, so that a reader never sees more queued than pending.
    s.pendingUploadCount.fetch_add(1, std::memory_order_acq_rel);
    s.uploadQueueDepth.fetch_add(1, std::memory_order_acq_rel);
    EnsureUploadWorker();
}

void ZtProfilerRawCapture::EnsureUploadWorker() {
    RawState& s = RawCapture();
    std::int32_t expected = 0;
    // Only the caller that turns 0 into 1 goes on to start a worker. The others can return at
    // once, since a running worker keeps taking jobs until the queue is empty and so reaches
    // theirs.
    if (!s.uploadWorkerRunning.compare_exchange_strong(expected, 1, std::memory_order_acq_rel)) return;
    ZtProfilerRawCaptureRunner* runner = EnsureRunner();
    if (runner == nullptr) {
        // Gives the claim back, so a later EnqueueUpload can try again. The job stays queued and
        // goes on counting as pending until then.
        s.uploadWorkerRunning.exchange(0, std::memory_order_acq_rel);
        engine::Debug::LogWarning("[ZtProfilerRaw] upload worker: no engine running");
        return;
    }
    try {
        runner->StartCoroutine(RunUploadWorkerCo());
    } catch (const std::exception& e) {
        engine::Debug::LogWarning(std::string("[ZtProfilerRaw] upload worker: ") + e.what());
    }
}

engine::Routine ZtProfilerRawCapture::RunUploadWorkerCo() {
    // Runs when the worker stops for any reason: it ends normally, fails, or its runner goes.
    // Only a worker that found the queue empty starts another for a job queued meanwhile; a
    // runner being destroyed takes no new worker (its jobs wait for the next one queued).
    struct Stopping {
        bool emptied = false;
        ~Stopping() {
            // The flag must fall before the queue is looked at. A job queued after the last
            // TryDequeue but before this line saw the flag at 1 and started no worker; the check
            // that follows finds it. In the opposite order such a job could be left waiting.
            RawCapture().uploadWorkerRunning.exchange(0, std::memory_order_acq_rel);
            if (emptied && !QueueEmpty()) EnsureUploadWorker();
        }
    } stopping;
    RawState& s = RawCapture();
    for (;;) {
        std::optional<PendingUpload> job = TryDequeue();
        if (!job) {
            stopping.emptied = true;
            break;
        }
        // The job leaves the queue depth as soon as it is taken, but stays in the pending count
        // until its upload has ended.
        s.uploadQueueDepth.fetch_sub(1, std::memory_order_acq_rel);
        ZtProfilerRawCaptureRunner* runner = s.runner;
        // The job in hand is given up: its files are deleted and the pending count is lowered by
        // hand, because the guard further down does not exist yet. emptied stays false, so the
        // jobs still queued do not start another worker from here.
        if (runner != nullptr && runner->DestroyToken().IsCancellationRequested()) {
            CleanupSessionProfilerFilesFireAndForget(job->ProfilerDir, job->SessionId, job->LogBasePath);
            s.pendingUploadCount.fetch_sub(1, std::memory_order_acq_rel);
            break;
        }
        {
            // A guard instead of a plain decrement, so the count also falls when the upload throws
            // or when the coroutine is destroyed while suspended. A count left too high would keep
            // the orphan purge switched off.
            struct Pending {
                ~Pending() { RawCapture().pendingUploadCount.fetch_sub(1, std::memory_order_acq_rel); }
            } pending;
            // An exception costs only the job it came from; after the warning the loop takes the
            // next one.
            try {
                engine::Routine upload = UploadPendingJobCo(std::move(*job));
                co_await std::move(upload);
            } catch (const std::exception& e) {
                engine::Debug::LogWarning(std::string("[ZtProfilerRaw] upload: ") + e.what());
            }
        }
    }
}

// Each way of returning, be it a missing address, an unreadable file, a failed post or a success,
// first starts the deletion of the session's files. A failed upload is therefore not tried again,
// and its recording is gone.
engine::Routine ZtProfilerRawCapture::UploadPendingJobCo(PendingUpload job) {
    if (job.UploadUrl.empty()) {
        engine::Debug::LogWarning(fmt::format("[ZtProfilerRaw] uploadUrl 为空 seg={}", job.SegmentIndex));
        CleanupSessionProfilerFilesFireAndForget(job.ProfilerDir, job.SessionId, job.LogBasePath);
        co_return;
    }
    // The slot is shared between this frame and the off-thread read, so it does not depend on the
    // coroutine frame alone to stay alive.
    auto read = std::make_shared<OffThread<std::optional<std::string>>>();
    engine::Routine reading =
        RunOffThread<std::optional<std::string>>([path = job.RawPath] { return IoReadAllBytes(path); }, read);
    co_await std::move(reading);
    // An empty value means the file was missing or could not be read; an empty string means it
    // held no bytes. Neither is worth posting.
    if (!read->Value || read->Value->empty()) {
        engine::Debug::LogWarning("[ZtProfilerRaw] 读 profiler 失败: " + job.RawPath);
        CleanupSessionProfilerFilesFireAndForget(job.ProfilerDir, job.SessionId, job.LogBasePath);
        co_return;
    }
    // Taken before the bytes are moved into the form, since the log line after the upload can no
    // longer ask the moved-from string.
    const std::size_t byteCount = read->Value->size();
    auto request = engine::WebRequest::Post(job.UploadUrl, BuildUploadForm(job, std::move(*read->Value)));
    read->Value.reset();
    // Released when the routine ends, however it ends.
    struct Release {
        std::shared_ptr<engine::WebRequest> request;
        ~Release() {
            if (request) request->Dispose();
        }
    } release{request};
    request->SetTimeout(120);
    co_await request->SendWebRequest();
    if (request->result() == engine::WebRequestResult::Success) {
        // This job is still in the pending count, because the worker's guard goes only after this
        // routine ends. One is therefore subtracted: with 3 pending, the line reports 2.
        engine::Debug::Log(fmt::format("[ZtProfilerRaw] 上传成功 runId={} seg={} tag={} bytes={} pending={}", job.RunId,
                                       job.SegmentIndex, job.SegmentTag, byteCount, std::max(0, PendingUploadCount() - 1)));
    } else {
        engine::Debug::LogError(
            fmt::format("[ZtProfilerRaw] 上传失败 seg={}: {} {}", job.SegmentIndex, request->error(), request->text()));
    }
    CleanupSessionProfilerFilesFireAndForget(job.ProfilerDir, job.SessionId, job.LogBasePath);
}

std::vector<engine::MultipartSection> ZtProfilerRawCapture::BuildUploadForm(const PendingUpload& job,
                                                                            std::string fileBytes) {
    using engine::MultipartSection;
    std::vector<MultipartSection> form;
    // Sixteen fields are written each time; the optional loadEvents and the file bring the form to
    // 18.
    form.reserve(18);
    form.push_back(MultipartSection::Field("sessionId", job.SessionId));
    form.push_back(MultipartSection::Field("runId", job.RunId));
    form.push_back(MultipartSection::Field("segmentIndex", std::to_string(job.SegmentIndex)));
    form.push_back(MultipartSection::Field("segmentCount", std::to_string(job.SegmentCount)));
    form.push_back(MultipartSection::Field("segmentTag", job.SegmentTag));
    form.push_back(MultipartSection::Field("appId", std::to_string(job.AppId)));
    form.push_back(MultipartSection::Field("uid", job.Uid));
    form.push_back(MultipartSection::Field("kelvoVersion", engine::Application::engineVersion()));
    form.push_back(MultipartSection::Field("device", engine::SystemInfo::deviceModel()));
    form.push_back(MultipartSection::Field("ver", engine::Application::version()));
    form.push_back(MultipartSection::Field("scene", RuRidevadizMgr::SceneIdOrEmpty()));
    // The invariant format: a server parses "2.5", never "2,5".
    form.push_back(MultipartSection::Field("durationSec", FormText::Fixed(job.DurationSec, 1)));
    form.push_back(MultipartSection::Field("captureFps", std::to_string(engine::Application::targetFrameRate())));
    form.push_back(MultipartSection::Field("profilerAreas", "CPU,Rendering"));
    // Worked out again from the memory of the device that is uploading, not read from the job. The
    // integer division cuts to whole mebibytes: 67108864 bytes would give "64".
    form.push_back(MultipartSection::Field("ringBufferMb", std::to_string(ResolveRingBufferBytes() / 1048576)));
    form.push_back(MultipartSection::Field("note", job.Note));
    // A job without events sends no field at all, whether its text is empty or an empty array.
    if (!job.LoadEventsJson.empty() && job.LoadEventsJson != "[]") {
        form.push_back(MultipartSection::Field("loadEvents", job.LoadEventsJson));
    }
    // Only the last part of RawPath is sent as the file name, so the device's directory layout
    // stays out of the form.
    form.push_back(MultipartSection::File("file", std::move(fileBytes), FileNameOf(job.RawPath), "application/octet-stream"));
    return form;
}

// ---------------------------------------------------------------------------------------------
// Waiting for and finding the profiler file

engine::Routine ZtProfilerRawCapture::WaitForProfilerFileReadyCo(std::string dir, std::string sessionPrefix,
                                                                 std::string logBasePath, CancellationToken ct,
                                                                 std::shared_ptr<OffThread<std::optional<std::string>>> slot) {
    if (!slot) co_return;
    // Clears any earlier result, so an empty slot after a cancelled wait really means that nothing
    // was found.
    slot->Value.reset();
    auto search = [dir, sessionPrefix, logBasePath] { return FindProfilerFile(dir, sessionPrefix, logBasePath); };
    for (int attempts = 0;;) {
        // Cancellation is looked at once per attempt. One that arrives during a search or a pause
        // takes effect at the start of the next round, unless the attempts run out or a file is
        // accepted first.
        if (ct.IsCancellationRequested()) co_return;
        auto found = std::make_shared<OffThread<std::optional<std::string>>>();
        engine::Routine searching = RunOffThread<std::optional<std::string>>(search, found);
        co_await std::move(searching);
        if (!found->Value) {
            engine::Routine pause = WaitRealtime(FileReadyPollMs / 1000.0f);
            co_await std::move(pause);
        } else {
            const std::string path = *found->Value;
            const std::function<std::int64_t()> probe = [path] { return IoGetFileLength(path); };
            auto length = std::make_shared<OffThread<std::int64_t>>();
            engine::Routine probing = RunOffThread<std::int64_t>(probe, length);
            co_await std::move(probing);
            // Copied out because the second probe writes into the same slot. A file counts as
            // finished when two sizes taken one poll interval apart are equal and above zero: 4096
            // then 8192 leads to another attempt, 8192 twice is accepted. A first size of 0 skips
            // the second probe.
            const std::int64_t first = length->Value;
            engine::Routine pause = WaitRealtime(FileReadyPollMs / 1000.0f);
            co_await std::move(pause);
            if (first > 0) {
                engine::Routine again = RunOffThread<std::int64_t>(probe, length);
                co_await std::move(again);
                if (length->Value == first) {
                    slot->Value = path;
                    co_return;
                }
            }
        }
        // With the attempts used up, one last search decides. Its result is taken without a size
        // check, so the caller may receive a file that is still growing, or nothing.
        if (++attempts >= FileReadyMaxAttempts) {
            auto last = std::make_shared<OffThread<std::optional<std::string>>>();
            engine::Routine lastSearch = RunOffThread<std::optional<std::string>>(search, last);
            co_await std::move(lastSearch);
            slot->Value = last->Value;
            co_return;
        }
    }
}

// Scans the folder first and falls back to the names built from logBasePath. It runs on another
// thread during the wait, so it works only on its arguments and the file system.
std::optional<std::string> ZtProfilerRawCapture::FindProfilerFile(const std::string& dir, const std::string& sessionPrefix,
                                                                  const std::string& logBasePath) {
    std::vector<fs::path> candidates;
    try {
        const std::string prefix = Lower(sessionPrefix);
        for (const auto& entry : fs::directory_iterator(dir)) {
            std::error_code ec;
            if (!entry.is_regular_file(ec)) continue;
            const std::string name = Lower(entry.path().filename().string());
            // The session text may stand anywhere in the name, not just at the start, and case is
            // ignored.
            if (name.find(prefix) == std::string::npos) continue;
            if (name.ends_with(".raw") || name.ends_with(".data") || name.find("profiler") != std::string::npos) {
                candidates.push_back(entry.path());
            }
        }
    } catch (const std::exception& e) {
        engine::Debug::LogWarning(std::string("[ZtProfilerRaw] scan: ") + e.what());
        // A missing folder or an error halfway through the scan drops the partial list, so the
        // fixed names below get their turn instead of a choice made from incomplete results.
        candidates.clear();
    }
    if (candidates.empty() && !logBasePath.empty()) {
        // The base path is tried as it is and with both extensions, as the file may carry either
        // or none.
        for (const std::string& p : {logBasePath, logBasePath + ".raw", logBasePath + ".data"}) {
            std::error_code ec;
            if (fs::is_regular_file(p, ec)) candidates.emplace_back(p);
        }
    }
    if (candidates.empty()) return std::nullopt;
    // Newest first; a file whose time cannot be read counts as oldest.
    std::vector<std::pair<fs::file_time_type, fs::path>> timed;
    for (auto& c : candidates) {
        std::error_code ec;
        auto t = fs::last_write_time(c, ec);
        timed.emplace_back(ec ? fs::file_time_type::min() : t, std::move(c));
    }
    // The stable sort keeps files of equal time in the order they were found.
    std::stable_sort(timed.begin(), timed.end(), [](const auto& a, const auto& b) { return a.first > b.first; });
    return timed.front().second.string();
}

// ---------------------------------------------------------------------------------------------
// Clean-up

void ZtProfilerRawCapture::DeleteStaleChain(std::vector<std::string> paths, std::size_t next, std::function<void()> then) {
    // Deletes one path after the other without a coroutine: each completion calls this method
    // again with next + 1, whatever the result was. Three paths give calls with next 0, 1 and 2,
    // and the call with 3 runs then.
    if (next >= paths.size()) {
        if (then) then();
        return;
    }
    // Copied first because the call below also moves paths into its callback, and the order in
    // which arguments are evaluated is not fixed.
    const std::string path = paths[next];
    VoDuvorAvodora::DeleteFileAbsolute(path, [paths = std::move(paths), next, then = std::move(then)](const StorageIoResult&) mutable {
        DeleteStaleChain(std::move(paths), next + 1, std::move(then));
    });
}

void ZtProfilerRawCapture::CleanupSessionProfilerFilesFireAndForget(const std::string& profilerDir,
                                                                   const std::string& sessionId,
                                                                   const std::string& logBasePath) {
    // The three known names go first; only then is the folder searched for other files of the
    // session. The lambda holds its own copies of the strings, since the job they came from may be
    // gone by the time the last deletion reports back.
    DeleteStaleChain({logBasePath, logBasePath + ".raw", logBasePath + ".data"}, 0, [profilerDir, sessionId] {
        // An empty session id must stop here: empty text is found in every name, so the purge
        // would delete the artifacts of all sessions in the folder.
        if (profilerDir.empty() || sessionId.empty()) return;
        ZtProfilerRawCaptureRunner* runner = EnsureRunner();
        if (runner == nullptr) return;
        try {
            runner->StartCoroutine(PurgeSessionFolderCo(profilerDir, sessionId));
        } catch (const std::exception& e) {
            engine::Debug::LogWarning(std::string("[ZtProfilerRaw] purge: ") + e.what());
        }
    });
}

// Covers the same three names as CleanupSessionProfilerFilesFireAndForget, but the caller can
// await it and knows that each deletion has reported back before going on.
engine::Routine ZtProfilerRawCapture::DeleteStaleProfilerFilesCo(std::string logBasePath) {
    const std::vector<std::string> paths{logBasePath, logBasePath + ".raw", logBasePath + ".data"};
    for (const std::string& path : paths) {
        engine::Routine deletion = DeleteAndWait(path);
        co_await std::move(deletion);
    }
}

engine::Routine ZtProfilerRawCapture::PurgeSessionFolderCo(std::string dir, std::string sessionId) {
    auto files = std::make_shared<OffThread<std::vector<std::string>>>();
    engine::Routine listing = RunOffThread<std::vector<std::string>>([dir] { return IoGetFiles(dir, "*"); }, files);
    co_await std::move(listing);
    const std::string session = Lower(sessionId);
    for (const std::string& path : files->Value) {
        const std::string name = FileNameOf(path);
        // Both tests are needed: the id keeps other sessions' files, and the artifact test keeps
        // files of this session that are not profiler output. For "run7-seg-003",
        // "run7-seg-004_profiler.raw" stays. The deletions are started without waiting for them.
        if (Lower(name).find(session) != std::string::npos && IsProfilerArtifact(name)) {
            VoDuvorAvodora::DeleteFileAbsolute(path);
        }
    }
}

void ZtProfilerRawCapture::PurgeOrphanProfilerArtifactsFireAndForget() {
    const int pending = PendingUploadCount();
    // A queued job's file is read from disk only when its turn comes, and the purge goes by name
    // without knowing the queue, so it could delete a file still to be uploaded. The purge is
    // skipped, not postponed; someone has to call it again.
    if (pending > 0) {
        engine::Debug::LogWarning(fmt::format("[ZtProfilerRaw] skip orphan purge: pendingUploads={}", pending));
        return;
    }
    ZtProfilerRawCaptureRunner* runner = EnsureRunner();
    if (runner == nullptr) return;
    try {
        runner->StartCoroutine(PurgeOrphanProfilerArtifactsCo());
    } catch (const std::exception& e) {
        engine::Debug::LogWarning(std::string("[ZtProfilerRaw] orphan purge: ") + e.what());
    }
}

engine::Routine ZtProfilerRawCapture::PurgeOrphanProfilerArtifactsCo() {
    const std::string root = VoDuvorAvodora::GetRoot(StorageRoot::TemporaryCache);
    auto files = std::make_shared<OffThread<std::vector<std::string>>>();
    engine::Routine listing = RunOffThread<std::vector<std::string>>([root] { return IoGetFiles(root, "*"); }, files);
    co_await std::move(listing);
    for (const std::string& path : files->Value) {
        const std::string name = FileNameOf(path);
        // The "prof-" prefix marks the candidates, since the cache root may also hold unrelated
        // files with matching extensions. Unlike the session purge, this one waits for each
        // deletion before starting the next.
        if (!Lower(name).starts_with("prof-") || !IsProfilerArtifact(name)) continue;
        engine::Routine deletion = DeleteAndWait(path);
        co_await std::move(deletion);
    }
}

// ---------------------------------------------------------------------------------------------
// Load events

namespace {

// One stamped object: "localFrame" first, then the object's own members (text between its braces).
void AppendStamped(std::string_view members, int localFrame, std::string* dest, bool& first) {
    // Members made only of white space get no comma after the frame number, which would break the
    // JSON. With frame 12, "{ }" becomes {"localFrame":12} and {"a":1} becomes
    // {"localFrame":12,"a":1}. The caller keeps first across calls, so the commas stay right when
    // several batches go into one array.
    const bool empty = members.find_first_not_of(" \t\r\n") == std::string_view::npos;
    if (!first) dest->push_back(',');
    first = false;
    dest->append("{\"localFrame\":");
    dest->append(std::to_string(localFrame));
    if (!empty) {
        dest->push_back(',');
        dest->append(members);
    }
    dest->push_back('}');
}

// Text that is not JSON: each object found by its braces (braces inside strings are text), what
// lies between objects dropped, an object left open at the end dropped.
void StampScannedObjects(std::string_view nativeJson, int localFrame, std::string* dest, bool& first) {
    const std::size_t n = nativeJson.size();
    std::size_t at = 0;
    while (at < n) {
        // To the next object, stepping over strings between objects.
        std::size_t start = std::string_view::npos;
        for (std::size_t i = at; i < n; ++i) {
            const char c = nativeJson[i];
            if (c == '{') {
                start = i;
                break;
            }
            if (c == '"') {
                // A backslash skips the character after it, so an escaped quote does not end the
                // string. A string that is never closed runs to the end of the text, and the scan
                // finds no further object.
                for (++i; i < n && nativeJson[i] != '"'; ++i) {
                    if (nativeJson[i] == '\\') ++i;
                }
            }
        }
        if (start == std::string_view::npos) return;
        // Its matching brace; braces inside strings are text.
        std::size_t end = std::string_view::npos;
        // Only the outermost object is cut out. In {"a":{"b":1}} the depth goes 1, 2, 1, 0, so the
        // last brace ends it and the inner object stays part of its members.
        int depth = 0;
        bool inString = false;
        for (std::size_t i = start; i < n; ++i) {
            const char c = nativeJson[i];
            if (inString) {
                if (c == '\\') {
                    ++i;
                } else if (c == '"') {
                    inString = false;
                }
            } else if (c == '"') {
                inString = true;
            } else if (c == '{') {
                ++depth;
            } else if (c == '}' && --depth == 0) {
                end = i;
                break;
            }
        }
        if (end == std::string_view::npos) return;  // left open: dropped
        // Passes on the text between the braces: for {"a":1} start is 0 and end is 6, which leaves
        // the 5 characters "a":1.
        AppendStamped(nativeJson.substr(start + 1, end - start - 1), localFrame, dest, first);
        at = end + 1;
    }
}


}  // namespace

void ZtProfilerRawCapture::AppendStampedLoadEvents(std::string_view nativeJson, int localFrame, std::string* dest,
                                                   bool& first) {
    if (dest == nullptr || nativeJson.empty() || nativeJson == "[]") return;
    // JSON text is split by the JSON reader, so the events are the ones any reader of the
    // upload sees (escaped quotes, bytes after the value): each object of the value, arrays
    // walked in order without recursion.
    const auto doc = nlohmann::ordered_json::parse(nativeJson, nullptr, false);
    // Parsing runs with exceptions off, so bad text comes back as a discarded value and goes to
    // the brace scanner. The ordered type keeps the members in the order they were written.
    if (doc.is_discarded()) {
        StampScannedObjects(nativeJson, localFrame, dest, first);
        return;
    }
    // Each entry is an array and the index of its next element, used as a stack in place of
    // recursion. [{a},[{b}],{c}] is stamped in the order a, b, c, because the inner array is
    // finished before the outer one continues. The pointers refer into doc, which must outlive the
    // loop.
    std::vector<std::pair<const nlohmann::ordered_json*, std::size_t>> arrays;
    const auto visit = [&](const nlohmann::ordered_json& value) {
        if (value.is_object()) {
            const std::string text = value.dump();
            // dump() writes compact text that starts and ends with a brace, so cutting one
            // character from each side leaves the members. Objects nested inside stay there and
            // get no stamp of their own; plain values outside objects are dropped.
            AppendStamped(std::string_view(text).substr(1, text.size() - 2), localFrame, dest, first);
        } else if (value.is_array()) {
            arrays.emplace_back(&value, 0);
        }
    };
    visit(doc);
    while (!arrays.empty()) {
        auto& [array, next] = arrays.back();
        if (next >= array->size()) {
            arrays.pop_back();
            continue;
        }
        // The index is advanced before visit runs, and the references must not be used afterwards:
        // visit may push another array, and the vector can then move its entries.
        visit((*array)[next++]);
    }
}

// ---------------------------------------------------------------------------------------------
// Guarded file utilities

std::optional<std::string> ZtProfilerRawCapture::IoReadAllBytes(const std::string& path) {
    if (path.empty()) return std::nullopt;
    try {
        std::error_code ec;
        // A missing file gives an empty result without a warning; failing to open or read an
        // existing one is logged.
        if (!fs::is_regular_file(path, ec)) return std::nullopt;
        std::ifstream in(path, std::ios::binary);
        if (!in) throw std::runtime_error("cannot open " + path);
        std::ostringstream whole;
        // Inserting an empty file's buffer sets the fail bit on whole, not on in. Only in is
        // tested below, so an empty file comes back as an empty string and not as an error.
        whole << in.rdbuf();
        std::string bytes = std::move(whole).str();
        if (in.bad()) throw std::runtime_error("cannot read " + path);
        return bytes;
    } catch (const std::exception& e) {
        engine::Debug::LogWarning(std::string("[ZtProfilerRaw] ReadAllBytes: ") + e.what());
        return std::nullopt;
    }
}

std::int64_t ZtProfilerRawCapture::IoGetFileLength(const std::string& path) {
    if (path.empty()) return 0;
    std::error_code ec;
    const auto size = fs::file_size(path, ec);
    // file_size reports an error as a huge unsigned value, so that case is turned into 0. The wait
    // for the file then treats missing, unreadable and empty alike as not ready.
    return ec ? 0 : static_cast<std::int64_t>(size);
}

std::vector<std::string> ZtProfilerRawCapture::IoGetFiles(const std::string& dir, const std::string& pattern) {
    std::vector<std::string> out;
    if (dir.empty()) return out;
    const std::string wanted = pattern.empty() ? "*" : pattern;
    try {
        std::error_code ec;
        if (!fs::is_directory(dir, ec)) return out;
        for (const auto& entry : fs::directory_iterator(dir)) {
            std::error_code fileEc;
            if (!entry.is_regular_file(fileEc)) continue;
            if (WildcardMatch(wanted, entry.path().filename().string())) out.push_back(entry.path().string());
        }
    } catch (...) {
        // An error halfway through empties the list, so callers get either the whole listing or
        // nothing, and no exception from the scan reaches them.
        out.clear();
    }
    return out;
}

// ---------------------------------------------------------------------------------------------
// Waits

engine::Routine ZtProfilerRawCapture::WaitStorage(std::function<void(StorageCallback)> invoke) {
    if (!invoke) co_return;
    // The callback may come after this routine has been destroyed, so the flag is shared with it.
    // The release store and acquire load let it come from another thread. It may also come before
    // invoke returns, since the flag is tested before the first frame is awaited.
    auto done = std::make_shared<std::atomic<bool>>(false);
    invoke([done](const StorageIoResult&) { done->store(true, std::memory_order_release); });
    while (!done->load(std::memory_order_acquire)) co_await engine::WaitForNextFrame{};
}

engine::Routine ZtProfilerRawCapture::WaitRealtime(float seconds) {
    // A negative length counts as 0 and returns without waiting a frame. The time is checked once
    // per frame, so a wait can run over by up to a frame.
    const double until = engine::Time::realtimeSinceStartup() + std::max(0.0f, seconds);
    while (engine::Time::realtimeSinceStartup() < until) co_await engine::WaitForNextFrame{};
}

// ---------------------------------------------------------------------------------------------
// Test aid

void ZtProfilerRawCapture::ResetForTests() {
    RawState& s = RawCapture();
    DestroyHiddenRunner(s.runner);
    s.recording = false;
    s.logBasePath.clear();
    s.sessionId.clear();
    s.lastRunId.clear();
    {
        std::lock_guard lock(s.queueMutex);
        s.queue.clear();
    }
    // The counters must be cleared together with the queue: a pending count left without its job
    // would block the orphan purge, and a running flag left at 1 would keep new workers from
    // starting.
    s.uploadWorkerRunning.store(0);
    s.uploadQueueDepth.store(0);
    s.pendingUploadCount.store(0);
}

}  // namespace Zt
