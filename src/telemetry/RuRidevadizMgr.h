#pragma once
// RuRidevadizMgr: the telemetry SDK's regular performance collector. A process-wide service
// whose state is static, with one component of the same class on the hidden, scene-surviving
// object "RuRidevadizMgr". Each frame the component samples the frame time into a fixed ring;
// once per report period (ReportInterval, 30 s) it computes the period's frame statistics,
// refreshes the device probes and posts one URL-encoded collect report to the report address
// (3 immediate tries, 10 s each; 5 failed reports switch sending off until 60 s of unscaled time
// have passed since the last failure). One report at a time: a period that ends while the last
// report is still under way is skipped, and a report asked for (ReportNow) waits for its end.
//
// Device facts come from the engine and from the app's Android collector class
// "com.wexo.collect.RuRidevadiz" (java::JavaRuntime); every call into it that the schedule makes
// is guarded, so a missing class leaves fallbacks and the collector goes on. The script-facing
// memory and storage getters pass the Java failure to their caller.
//
// Nothing here throws to its callers except those getters. Everything runs on the engine's main
// thread, except AppendTrackingEventJson and the snapshot calls, which any thread may make.
//
// Quick-debug mode points the reports at a development collector's quick-collect address with a
// short period, runs the overview benchmark (ZtExtremeBenchSession) beside them and adds its
// figures to each report.

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "engine/Component.h"
#include "telemetry/CollectInfo.h"

namespace Zt {

struct RuRidevadizSdk {
    static constexpr const char* Version = "1.0.6";
};

class RuRidevadizMgr : public engine::GameBehaviour {
public:
    static constexpr int SAMPLE_CAPACITY = 4096;
    static constexpr const char* kJavaClass = "com.wexo.collect.RuRidevadiz";

    RuRidevadizMgr();
    ~RuRidevadizMgr() override;
    std::string TypeName() const override { return "Zt.RuRidevadizMgr"; }

    // ---- lifecycle (scripts and the root object) ----
    static void Init(int id, const std::string& path);
    static void ShutDown();
    static void Pause();
    static void Resume();

    // ---- settings ----
    static void SetReportInterval(float seconds);
    static float ReportInterval();
    static void ReportNow();
    // Clamped to 5 .. 86,400 s.
    static void SetMemorySampleInterval(float seconds);
    static float MemorySampleInterval();
    static void SetHotfixVersion(const std::string& version);
    static std::string GetOrvessaSdkVersion() { return RuRidevadizSdk::Version; }
    static void SetCustomData(const std::string& data);
    static void SetSceneID(const std::string& scene);
    static void SetUid(const std::string& uid);

    // ---- frame statistics ----
    // 0 or more: clamped to 0.05 .. 0.5 s and used instead of the automatic threshold; negative
    // or not a number: automatic again.
    static void SetLagThreshold(float seconds);
    // A null label is "Snapshot".
    static void StartSnapshot(const std::optional<std::string>& label);
    static void EndSnapshot();

    // ---- probes ----
    static std::string GetRiskSnapshotJson();
    static std::string ForceRefreshRiskSnapshot();
    static std::string GetDeviceInfo(int key);
    static void SetPingUrl(const std::string& url);
    // These call the Java class each time; its failure (java::JavaException) reaches the caller.
    static int GetUsedMemoryMB();
    static float GetAvailableMemoryPercent();
    static float GetUsedMemoryPercent();
    static std::int64_t GetAvailableStorageMB();
    static std::int64_t GetAvailableStorageKB();
    static std::int64_t GetTotalStorageMB();
    static std::string GetThermalStatusString();

    // ---- report ----
    // Queues a tracking event's JSON to ride along with the next report (at most 200; the oldest
    // goes). Any thread.
    static void AppendTrackingEventJson(const std::string& eventJson);

    // ---- quick-debug mode (RuRidevadizQuickDebug.cpp) ----
    // Reports go to serverBaseUrl (trailing "/" removed) + "/api/quick-collect" every
    // max(3, intervalSeconds) s under projectAppId, carry the overview benchmark's figures and
    // never count as failures. Refused with a warning, in this order, for an empty address, a
    // project id of 0 or less, before Init, and while the deep profiler holds the capture.
    static void EnableQuickDebug(const std::string& serverBaseUrl, int projectAppId, float intervalSeconds = 5.0f,
                                 bool captureScreenshot = false);
    // The same under the current app id, without screenshots. (A C++ call with an int second
    // argument picks the form above.)
    static void EnableQuickDebug(const std::string& serverBaseUrl, float intervalSeconds = 5.0f);
    static void DisableQuickDebug();
    static void SetQuickDebugInterval(float seconds);
    static void SetQuickDebugScreenshot(bool capture);
    static void SetQuickDebugStack(const std::string& op, const std::string& name);
    static void SetQuickDebugPathDepth(const std::string& op, int depth);
    static bool IsQuickDebugEnabled();
    static bool ZtExtremeOverviewEnabled();
    static std::string QuickDebugReportPath();
    // Hooks of the deep capture: the engine has no API-call hook, so they do nothing ("").
    static void StartKelvoApiHookForDeepCapture();
    static void StopKelvoApiHookForDeepCapture();
    static std::string DrainKelvoApiEventsJsonForDeepCapture();

    // ---- read-only properties ----
    static bool IsInited();
    static bool IsPaused();
    static int AppId();
    static std::string ReportPath();
    static std::string PingUrl();
    static std::string Uid();

    // ---- SDK-internal ----
    static bool IsCollectPausedByDeepProfiler();
    static std::string SceneIdOrEmpty();
    static void OnDeepProfilerPreempt();
    static void OnDeepProfilerReleased();
    // The record (nullptr before the first Init).
    static const CollectInfo* collectInfo();
    // The component on the hidden object (nullptr when there is none).
    static RuRidevadizMgr* instance();
    static bool SendingEnabled();
    static int FailCount();
    // The form text of a report of the regular channel (or the quick-debug one) from the record
    // as it is now; writing the device-profile block updates its send marks.
    static std::string BuildReportFormData(bool includeQuickDebugExtras, const std::string& trackingEventsPayload);
    // Copies and empties the tracking-event queue into the payload JSON array ("" when nothing).
    static std::string TakeTrackingEventsPayload();
    static std::size_t PendingTrackingEventCount();
    // The three public connectivity-check addresses tried when no ping address is set.
    static const std::vector<std::string>& DefaultPingUrls();
    static void SetDefaultPingUrls(std::vector<std::string> urls);

    // ---- the component ----
    void Update() override;
    void ResetReportClock();
    // Stores one sample into the ring (and into a running snapshot).
    void EnqueueSample(float timestamp, int frameNumber, float deltaTime);
    // The window of the last report period: true when the record got new figures.
    bool CalculateTrueFPS();
    static int ResolveTargetFPS();
    // The same, with the caller's reading of the real time.
    static int ResolveTargetFPSAt(float now);
    static float GetLagThresholdSeconds(int targetFps);
    int sampleCount() const { return sampleCount_; }
    int sampleWriteIndex() const { return sampleWriteIndex_; }
    int windowStartIdx() const { return windowStartIdx_; }
    float lastReportTime() const { return lastReportTime_; }
    void set_lastReportTime(float t) { lastReportTime_ = t; }
    int frameCount() const { return frameCount_; }

    // Test aid: the state of a fresh process (destroys the hidden object).
    static void ResetForTests();

protected:
    void OnApplicationPause(bool paused) override;
    void OnApplicationFocus(bool focused) override;
    void OnDestroy() override;

private:
    friend struct CollectorAccess;
    void EmptyRing();
    // The per-frame path: one slot written, the snapshot only while one runs.
    void StoreSample(const FPSSample& sample) {
        samples_[static_cast<std::size_t>(sampleWriteIndex_)] = sample;
        sampleWriteIndex_ = (sampleWriteIndex_ + 1) & (SAMPLE_CAPACITY - 1);
        if (sampleCount_ < SAMPLE_CAPACITY) ++sampleCount_;
        ++samplesWritten_;
        if (snapshotRunning_->load(std::memory_order_acquire)) AddToSnapshot(sample);
    }
    void AddToSnapshot(const FPSSample& sample);
    void RestartSampling();
    void AnalyzeWindow(int start, int end);
    void ReportStep(double memoryMs, double luaMs, double thermalMs, float now);
    void StartNetworkWarmUp();

    static_assert((SAMPLE_CAPACITY & (SAMPLE_CAPACITY - 1)) == 0, "the ring index wraps by masking");
    std::unique_ptr<FPSSample[]> samples_;
    const std::atomic<bool>* snapshotRunning_;
    int sampleWriteIndex_ = 0;
    int sampleCount_ = 0;
    int windowStartIdx_ = -1;
    // Samples written since the ring was last emptied, and the number of the window's first
    // sample: a window start older than the ring's capacity has been overwritten.
    std::int64_t samplesWritten_ = 0;
    std::int64_t windowStartSerial_ = 0;
    int frameCount_ = 0;
    float lastReportTime_ = 0.0f;
    bool appPaused_ = false;
    bool discardNextSampleAfterResume_ = false;
};

}  // namespace Zt
