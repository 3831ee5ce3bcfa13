#pragma once
// ZtExtremeBenchSession: the overview benchmark. While a session is open, named tag windows add
// up, frame by frame, how long each frame took and how the engine's profiler markers split it
// into modules (scripts, rendering, physics, waiting, animation, UI, loading, particles and the
// native remainder). Each window that ends becomes one line of the session's overview file,
//   <temporary-cache root>/ztextreme/<runId>/overview.jsonl
// in JSON Lines form (UTF-8, every line ending in "\n", no white space, members in a fixed
// order: see ZtExtremeBenchSession.cpp). Ending the session appends a closing line and uploads
// the file as a multipart form to the collector's "/api/ztextreme/session/upload"; the session
// folder is deleted only after the server accepted it.
//
// Files. The writer keeps every line in memory and hands the whole text to the file service
// (VoDuvorAvodora::WriteAbsolute) at each flush: at the session's start, at every tag end and at
// its close. Flush failures before the close reach nobody; a failed close reaches the caller of
// EndSessionAndUpload.
//
// Texts in the file are JSON strings: backslash and double quote escaped, line feed and tab as
// \n and \t, other control characters as \u00XX; everything else is written as it is.
//
// Upload: one try, 120 s, no user-agent header, no failure count. The upload carries the run id,
// app id, user id and collect address the session had when EndSessionAndUpload was called, even
// when a new session has been opened before the file was closed.
//
// Static; main thread only. Nothing throws to callers except StartSession's argument check.

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/Component.h"
#include "engine/Coroutine.h"
#include "engine/ProfilerRecorder.h"
#include "telemetry/VoDuvorAvodora.h"

namespace Zt {

struct ModuleSample {
    float ScriptMs = 0, RenderMs = 0, PhysicsMs = 0, WaitMs = 0, PlayerLoopMs = 0, AnimMs = 0, UiMs = 0, LoadingMs = 0,
          ParticleMs = 0;
};

struct FrameTimingSample {
    float CpuMs = 0, MainMs = 0, RenderMs = 0, GpuMs = 0, PresentMs = 0;
};

// The running sums of the open window, for the collector's quick-debug reports.
struct OverviewSnapshot {
    std::string TagName;
    float ScriptMs = 0, RenderMs = 0, PhysicsMs = 0, AnimMs = 0, UiMs = 0, LoadingMs = 0, ParticleMs = 0, WaitMs = 0,
          NativeMs = 0, FtMainMs = 0, FtRenderMs = 0, FtGpuMs = 0, FtPresentMs = 0;
};

// The overview file's JSON value texts.
namespace BenchJson {
// A quoted JSON string (see the header comment).
void AppendText(std::string& out, std::string_view text);
// Invariant "0.###": at most three decimals, trailing zeros and point dropped.
std::string Float(float value);
}  // namespace BenchJson

// The lines of one session, written whole at each flush.
class JsonlAppendWriter {
public:
    explicit JsonlAppendWriter(std::string absolutePath) : absolutePath_(std::move(absolutePath)) {}
    // Ignored when closed, when the line is empty or when the path is empty.
    void AppendLine(std::string line);
    // Writes the file; closed or without a path: onComplete gets a failure
    // "writer disposed or path empty".
    void Flush(StorageCallback onComplete = {});
    // Closes and writes the file; already closed or without a path: onComplete gets a success
    // "already closed".
    void Close(StorageCallback onComplete = {});
    const std::vector<std::string>& lines() const { return lines_; }
    bool closed() const { return closed_; }
    const std::string& path() const { return absolutePath_; }

private:
    void Persist(StorageCallback onComplete);
    std::string absolutePath_;
    std::vector<std::string> lines_;
    bool closed_ = false;
};

// The 17 profiler counters of a session.
class ZtModuleRecorders {
public:
    static constexpr int kSlotCount = 17;
    struct Slot {
        std::string Key;
        engine::ProfilerCategory Cat = engine::ProfilerCategory::Scripts;
        std::string Marker;
        engine::ProfilerRecorder Rec;  // invalid when creating it failed
    };
    // Fills the slots in their fixed order and starts a recorder for each.
    void Start();
    void SampleFrame(ModuleSample& module, FrameTimingSample& timing);
    // The first valid slot of the key: its last value in ms; none: 0.
    float ReadMs(std::string_view key) const;
    void Dispose();
    const std::vector<Slot>& slots() const { return slots_; }

private:
    friend struct TagWindow;
    void ReadFrame(ModuleSample& module, FrameTimingSample& timing);
    // Where each slot's value lives (a zero for a slot without a recorder), resolved again when
    // the engine's markers are reset or while a recorder's marker is not known yet.
    void ResolveSources();
    std::vector<Slot> slots_;
    std::array<const std::int64_t*, kSlotCount> sources_{};
    std::uint64_t sourcesGeneration_ = 0;  // never a marker generation: resolve at the next read
};

struct TagWindow {
    bool Active = false;
    std::string Name;
    std::int64_t StartTs = 0;
    int Frames = 0;
    float DurationMs = 0, MaxFrameMs = 0;
    int Jank = 0, BigJank = 0;
    float FtCpuMs = 0, FtMainMs = 0, FtRenderMs = 0, FtGpuMs = 0, FtPresentMs = 0;
    float ScriptMs = 0, RenderMs = 0, PhysicsMs = 0, WaitMs = 0, PlayerLoopMs = 0, AnimMs = 0, UiMs = 0, LoadingMs = 0,
          ParticleMs = 0;

    void Open(std::string name);
    // One frame of unscaled time (seconds); the recorders' figures are added when given.
    void OnFrame(float unscaledDeltaTime, ZtModuleRecorders* recorders);
    // The player loop less the modules and the wait, never below 0.
    float NativeMs() const;
    std::string ToTagEndJson() const;
    OverviewSnapshot ToOverviewSnapshot() const;
    void Close(ZtModuleRecorders* recorders);
};

// Engine-version-dependent frame-timing reads.
class ZtEngineCompat {
public:
    ZtEngineCompat() = delete;
    static float CpuMainThreadFrameTimeMs(const engine::FrameTiming& timing);
    static float CpuRenderThreadFrameTimeMs(const engine::FrameTiming& timing);      // 0
    static float CpuMainThreadPresentWaitTimeMs(const engine::FrameTiming& timing);  // 0
    static float GetScreenRefreshRateHz();
    static int GetGlobalTextureMipmapLimit();
};

// Ticks the open window once a frame; on the scene-surviving object "ZtExtremeBenchSession".
class ZtExtremeBenchHost : public engine::GameBehaviour {
public:
    std::string TypeName() const override { return "Zt.ZtExtremeBenchHost"; }
    void Update() override;

protected:
    void OnDestroy() override;
};

class ZtExtremeBenchSession {
public:
    ZtExtremeBenchSession() = delete;
    using UploadCallback = std::function<void(bool ok, const std::string& message)>;

    // An empty run id throws std::invalid_argument("runId 不能为空") before anything changes.
    static void StartSession(const std::string& runId, int appId, const std::string& uid, const std::string& collectUrl);
    static bool IsActive();
    static void BeginTag(const std::optional<std::string>& tagName);
    static void EndTag();
    static void EndSessionAndUpload(UploadCallback callback);
    static bool TryGetActiveOverviewSnapshot(OverviewSnapshot& snapshot);
    static void TickFrame(float unscaledDeltaTime);
    static std::int64_t NowMs();
    static std::string NormalizeCollectUrl(const std::string& collectUrl);
    // The upload address of a normalised collect address.
    static std::string UploadUrlFor(const std::string& normalizedCollectUrl);
    static constexpr const char* kDefaultCollectUrl = "http://127.0.0.1:83/collect";

    // What the upload carries (taken when the session ends).
    struct Identity {
        std::string runId;
        int appId = 0;
        std::string uid;
        std::string collectUrl;
    };
    static engine::Routine CoUploadSession(std::string jsonlPath, std::string sessionDir, Identity identity,
                                           UploadCallback callback);
    static ZtExtremeBenchHost* EnsureHost();

    // The session state as it is now (run id and paths stay after the end).
    static const std::string& RunId();
    static const std::string& JsonlPath();
    static const std::string& SessionDir();
    static const JsonlAppendWriter* Writer();
    static const TagWindow* Tag();

    // Test aid: the state of a fresh process.
    static void ResetForTests();
};

}  // namespace Zt
