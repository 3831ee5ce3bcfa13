#pragma once
// The performance collector's process-wide state and its calls into the Java collector class,
// shared by the collector's sources. Main thread, except where a field says otherwise.

#include <atomic>
#include <climits>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "java/Java.h"
#include "telemetry/CollectInfo.h"

namespace engine {
class GameObject;
}

namespace Zt {

// Seconds between two battery readings of the collector (also named in the report).
inline constexpr float kBatterySampleInterval = 60.0f;

class RuRidevadizMgr;

struct SnapshotFigures {
    // Running figures of the samples added since the start (constant memory).
    int samples = 0;
    float firstTimestamp = 0.0f;
    float lastTimestamp = 0.0f;
    int firstFrame = 0;
    int lastFrame = 0;
    int positiveFrames = 0;
    float positiveSum = 0.0f;
    float positiveMax = 0.0f;
    int stutters = 0;  // frame time above 0.1 s
};

struct CollectorState {
    // Settings and flags.
    float ReportInterval = 30.0f;
    float normalReportInterval = 30.0f;
    float MemorySampleInterval = 300.0f;
    int appId = 0;
    std::optional<std::string> reportPath;
    std::string SceneID;
    bool inited = false;
    bool enable = true;
    bool isShutDown = false;
    bool collectPaused = false;
    bool collectPausedByDeepProfiler = false;
    std::optional<std::string> pendingUid;
    float startTime = 0.0f;
    bool requestImmediateReport = false;
    // Alive while the last report's routine lives (posting, trying again, or held by a host that
    // has not run it yet): a period ending meanwhile is skipped and a report asked for waits, so
    // that a network that swallows requests never piles them up, one per period, each holding
    // its connection.
    std::weak_ptr<void> reportUnderWay;
    std::unique_ptr<CollectInfo> collectInfo;
    engine::GameObject* hidden = nullptr;
    RuRidevadizMgr* component = nullptr;

    // Frame statistics.
    float lagThresholdOverride = -1.0f;
    int cachedResolvedTargetFps = 0;
    int cachedTargetFrameRate = INT_MIN;
    int cachedVSyncCount = INT_MIN;
    float cachedRefreshReadAt = -10.0f;

    // Probes.
    std::string reportGraphicsDeviceName;
    std::string reportProcessorType;
    float peakNativePssMB = 0.0f;
    float lastMemoryNativeSampleRealtime = -1.0f;
    float lastBatterySampleRealtime = -1.0f;
    int cachedBatteryLevelInt = -1;
    std::string cachedBatteryStateStr;
    std::string cachedBatteryTemperatureStr;

    // Network.
    std::string customPingUrl;
    int stableNetworkLatencyMs = 0;
    std::vector<std::string> defaultPingUrls;
    bool defaultPingUrlsSet = false;

    // Risk labels.
    bool kelvoFallbackDone = false;
    bool emulatorGlEnriched = false;
    bool emulatorJavaSynced = false;
    bool sensorStatsSynced = false;
    float sensorProbeResultReadyAt = -1.0f;
    float lastSensorProbeRealtime = -1.0f;
    float lastRiskSnapshotRealtime = -1.0f;
    bool riskSnapshotHeavyCatchUpDone = false;

    // Report.
    int failCount = 0;
    int lastFailTime = 0;
    bool deviceProfileDirty = true;
    std::string lastUploadedRiskSnapshot;
    float lastDeviceProfileUploadRealtime = -1.0f;

    // Quick-debug mode (its other settings: RuRidevadizQuickDebug.h).
    bool quickDebug = false;
};

CollectorState& Collector();

// Any thread: the tracking-event queue and the snapshot, each under its own lock.
struct TrackingQueue {
    std::mutex lock;
    std::deque<std::string> texts;
};
TrackingQueue& TrackingEvents();

struct SnapshotState {
    std::mutex lock;
    bool active = false;
    // Mirrors `active` (written under the lock): the per-frame path reads it without locking.
    std::atomic<bool> running{false};
    std::string label;
    SnapshotFigures figures;
    int gc0 = 0, gc1 = 0, gc2 = 0;
};
SnapshotState& Snapshot();

// Real time since start-up, as the collector keeps it (single precision).
float Now();

// ---- the Java collector class ----
// A static call; a missing class or a Java failure throws java::JavaException.
java::JavaValue CallCollector(std::string_view method, std::span<const java::JavaValue> args = {});
std::string JavaTextOf(const java::JavaValue& value);         // String or null ("")
std::optional<std::string> JavaNullableText(const java::JavaValue& value);
double JavaNumberOf(const java::JavaValue& value);            // int, long, float or double
bool JavaBoolOf(const java::JavaValue& value);
std::vector<double> JavaDoublesOf(const java::JavaValue& value);  // double[] or null (empty)

// ---- steps the schedule calls (one source each) ----
// Probes.
void ReadStaticDeviceIdentity(CollectInfo& info);
int HardwareCpuCoreCount();
void FillHardwareLabels();
double FullMemorySample(CollectInfo& info, double& luaMs);
double UpdateLuaMemoryAndRunTime(CollectInfo& info);
void RefreshBatteryCache(float now);
std::string ReadThermalStatus();
void WarmUpThermal();

// Network.
std::string ResolveNetworkType();
void RefreshNetworkType();

// Risk labels.
void RefreshEmulatorDetection();
void ApplyKelvoEmulatorFallbackHeuristics();
void RebuildEmulatorReport();
void CheckRooted();
void TryStartSensorProbe(float now);
void WarmUpRiskSnapshot();
void RefreshRiskSnapshot();
void RiskSnapshotHeavyCatchUp();

// Report.
bool CheckCanLog();
void WarmUpFormEncoder();
struct BuiltForm {
    std::string text;
    bool carriesDeviceProfile = false;
    std::string riskSnapshot;  // the snapshot the block carried
};
BuiltForm BuildForm(bool includeQuickDebugExtras, const std::string& trackingEventsPayload);
void CommitDeviceProfile(const BuiltForm& form);

}  // namespace Zt
