/*
 * Runs the collector's life cycle and its per-frame schedule over one process-wide state. Init
 * creates the hidden object with its component and fills a new record, or revives the running one.
 * Each Update then stores a sample and, when a period ends or a report was asked for, computes the
 * frame figures, refreshes the memory and thermal readings and passes the timings to ReportStep.
 * User pause, deep-profiler hold and shutdown are separate flags in that state, and the enable
 * flag is worked out from them as they change. Settings mostly write straight to the state, but
 * some need the record that Init builds.
 */
#include "telemetry/RuRidevadizMgr.h"

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <cmath>

#include "core/PlatformLabel.h"
#include "engine/Math.h"
#include "engine/Application.h"
#include "engine/Debug.h"
#include "engine/Engine.h"
#include "engine/GameObject.h"
#include "engine/Scene.h"
#include "engine/SystemInfo.h"
#include "engine/Time.h"
#include "telemetry/RuRidevadizQuickDebug.h"
#include "telemetry/RuRidevadizState.h"
#include "telemetry/VoDuvorAvodora.h"
#include "telemetry/ZtDeviceTier.h"
#include "telemetry/ZtExtremeBenchSession.h"
#include "telemetry/ZtFormText.h"
#include "telemetry/ZtPerformanceMode.h"

namespace Zt {

// Built on first use, so callers do not depend on the order in which static objects are
// initialised. The state has no lock here, unlike the tracking queue and the snapshot, which carry
// their own.
CollectorState& Collector() {
    static CollectorState state;
    return state;
}

TrackingQueue& TrackingEvents() {
    static TrackingQueue queue;
    return queue;
}

SnapshotState& Snapshot() {
    static SnapshotState snapshot;
    return snapshot;
}

float Now() { return static_cast<float>(engine::Time::realtimeSinceStartup()); }

namespace {

void Warn(const std::string& text) { engine::Debug::LogWarning(text); }

// Builds the record of a first start (Init steps 5 to 11).
void BuildRecord(CollectorState& s) {
    using engine::SystemInfo;
    // Replaces any earlier record, so a pointer obtained from collectInfo() before this point no
    // longer holds.
    s.collectInfo = std::make_unique<CollectInfo>();
    CollectInfo& info = *s.collectInfo;
    info.OperatingSystem = PlatformLabel();
    info.OsVersion = SystemInfo::operatingSystem();
    info.Version = engine::Application::version();
    info.DeviceName = SystemInfo::deviceName();
    // A uid set before the start was parked in the state; it moves into the record here and is
    // then dropped.
    info.Uid = s.pendingUid.value_or("");
    s.pendingUid.reset();
    info.Device = engine::Application::deviceUniqueIdentifier();

    ReadStaticDeviceIdentity(info);

    info.CurrentFPS = 0;
    info.TargetFPS = 0;
    info.LuaMemoryMB = 0;
    info.CPUCoreCount = SystemInfo::processorCount();
    info.HardwareCpuCoreCount = HardwareCpuCoreCount();
    info.TotalMemoryMB = SystemInfo::systemMemorySize();
    info.GPUMemorySizeMB = SystemInfo::graphicsMemorySize();
    info.Supports2DArrayTextures = SystemInfo::supports2DArrayTextures();
    info.SupportsAstc = SystemInfo::SupportsTextureFormat(engine::TextureFormat::ASTC_4x4);
    info.HotfixVersion = "0";
    info.OrvessaSdkVersion = RuRidevadizSdk::Version;
    info.ThermalStatusString.clear();
    info.CustomData.clear();
    info.RiskSnapshot.clear();

    RefreshNetworkType();
    info.NetworkLatencyMs = 0;
    s.stableNetworkLatencyMs = 0;

    // The send marks are reset with the record, so that a new record does not inherit those of the
    // one before.
    s.deviceProfileDirty = true;
    s.lastDeviceProfileUploadRealtime = -1.0f;
    s.lastUploadedRiskSnapshot.clear();
    s.riskSnapshotHeavyCatchUpDone = false;
    WarmUpRiskSnapshot();
    RefreshRiskSnapshot();

    info.PeriodSeconds = s.ReportInterval;
    s.peakNativePssMB = 0.0f;

    // A missing Java class must not stop the start: the memory sample falls back (see the
    // probes), so this guard only catches what is left.
    try {
        double luaMs = 0.0;
        FullMemorySample(info, luaMs);
    } catch (const std::exception& e) {
        Warn(std::string("[RuRidevadiz] 内存采样失败: ") + e.what());
    }
    // Marked even when the sample failed, so the next full attempt waits for MemorySampleInterval
    // instead of coming with the first report.
    s.lastMemoryNativeSampleRealtime = Now();
    RefreshBatteryCache(Now());
}

}  // namespace

// ---- the component ----

RuRidevadizMgr::RuRidevadizMgr()
    : samples_(std::make_unique<FPSSample[]>(SAMPLE_CAPACITY)), snapshotRunning_(&Snapshot().running) {}

RuRidevadizMgr::~RuRidevadizMgr() {
    CollectorState& s = Collector();
    // Only the registered component clears the pointer; one destroyed late must not unregister its
    // successor.
    if (s.component == this) s.component = nullptr;
}

// The old samples stay in memory, but a count of 0 puts them out of reach. The stored window start
// and its serial number must go too, since they refer to samples no longer counted.
void RuRidevadizMgr::EmptyRing() {
    sampleWriteIndex_ = 0;
    sampleCount_ = 0;
    windowStartIdx_ = -1;
    samplesWritten_ = 0;
    windowStartSerial_ = 0;
}

void RuRidevadizMgr::RestartSampling() {
    EmptyRing();
    // The first delta after a gap would contain the gap itself and show up as a huge frame.
    discardNextSampleAfterResume_ = true;
    lastReportTime_ = Now();
}

void RuRidevadizMgr::ResetReportClock() { lastReportTime_ = Now(); }

// Pause and focus notices both arrive here, often for the same event. appPaused_ lets only the
// first of them act, so the ring is not emptied twice and the report clock is not restarted again.
void RuRidevadizMgr::OnApplicationPause(bool paused) {
    if (paused && !appPaused_) {
        EmptyRing();
        appPaused_ = true;
        // A report asked for before the app went to the background is dropped, not sent on return.
        Collector().requestImmediateReport = false;
    } else if (!paused && appPaused_) {
        EmptyRing();
        appPaused_ = false;
        discardNextSampleAfterResume_ = true;
        lastReportTime_ = Now();
        Collector().requestImmediateReport = false;
    }
}

void RuRidevadizMgr::OnApplicationFocus(bool focused) { OnApplicationPause(!focused); }

void RuRidevadizMgr::OnDestroy() {
    CollectorState& s = Collector();
    // Ignores an object that is no longer the registered one, so its late end cannot shut down a
    // newer collector. The record is kept and stays readable after the collector is gone.
    if (s.hidden == nullptr || gameObject() != s.hidden) return;
    s.hidden = nullptr;
    s.component = nullptr;
    s.inited = false;
    s.isShutDown = true;
    s.collectPaused = false;
}

void RuRidevadizMgr::Update() {
    CollectorState& s = Collector();
    if (s.isShutDown || s.collectPaused) return;
    ++frameCount_;
    // The first five active frames are not sampled; the sixth is the first to go on.
    if (frameCount_ < 6) return;
    if (appPaused_) return;
    const float now = Now();
    const auto frame = static_cast<int>(engine::Time::frameCount());
    const float delta = engine::Time::unscaledDeltaTime();
    if (discardNextSampleAfterResume_) {
        discardNextSampleAfterResume_ = false;
        // Restarting the clock here makes the first period after a resume a full one, measured
        // from the first frame that really ran.
        lastReportTime_ = now;
        return;
    }
    // The target rate from its cache while that holds (the usual frame), else resolved again.
    const int target = s.cachedResolvedTargetFps > 0 && now - s.cachedRefreshReadAt < 1.0f &&
                               engine::Application::targetFrameRate() == s.cachedTargetFrameRate &&
                               engine::QualitySettings::vSyncCount() == s.cachedVSyncCount
                           ? s.cachedResolvedTargetFps
                           : ResolveTargetFPSAt(now);
    // Stored before the period check, so that the window computed below ends with this very frame.
    StoreSample(FPSSample{now, frame, delta, target});
    // A negative time means no battery sample has been taken yet.
    if (s.lastBatterySampleRealtime < 0.0f || now - s.lastBatterySampleRealtime >= kBatterySampleInterval) {
        RefreshBatteryCache(now);
    }
    if (!s.requestImmediateReport && now - lastReportTime_ < s.ReportInterval) return;
    if (!s.reportUnderWay.expired()) {
        // One report at a time: a period that ends while the last report is still under way
        // (a network that keeps the answer) is skipped; a report asked for waits for its end.
        if (!s.requestImmediateReport) lastReportTime_ = now;
        return;
    }
    // The request is used up here, even if the figures turn out not to be ready and nothing is
    // sent.
    s.requestImmediateReport = false;
    // Must come before CalculateTrueFPS, which counts its window back from this time.
    lastReportTime_ = now;

    static constexpr const char* kNotReady = "[RuRidevadiz] 本轮 FPS 未就绪，跳过上报（保留上次 FPS 数值）";
    if (!CalculateTrueFPS()) {
        if (!s.quickDebug || !s.collectInfo) {
            Warn(kNotReady);
            return;
        }
        // Quick debug reports anyway once a target rate is known, estimating the rate from the
        // last frame when there is no earlier one.
        CollectInfo& info = *s.collectInfo;
        info.TargetFPS = ResolveTargetFPSAt(now);
        if (info.CurrentFPS <= 0) {
            // A delta of 0.02 s gives 50. At 0.0001 s or less the quotient would be useless or a
            // division by zero, so the target rate stands in.
            info.CurrentFPS = delta > 0.0001f ? engine::RoundHalfEvenToInt(1.0 / delta) : info.TargetFPS;
        }
        if (info.TargetFPS <= 0) {
            Warn(kNotReady);
            return;
        }
    }
    if (!s.collectInfo || s.collectInfo->TargetFPS <= 0) {
        Warn(kNotReady);
        return;
    }
    CollectInfo& info = *s.collectInfo;
    double memoryMs = 0.0;
    double luaMs = 0.0;
    if (s.lastMemoryNativeSampleRealtime < 0.0f || now - s.lastMemoryNativeSampleRealtime >= s.MemorySampleInterval) {
        // Set before the sample is tried, so a failing probe is repeated only after the interval
        // and not with each report.
        s.lastMemoryNativeSampleRealtime = now;
        try {
            memoryMs = FullMemorySample(info, luaMs);
        } catch (const std::exception& e) {
            Warn(std::string("[RuRidevadiz] 内存采样失败: ") + e.what());
        }
        TryStartSensorProbe(now);
    } else {
        // Between full samples only this cheaper update runs: memoryMs stays 0.
        luaMs = UpdateLuaMemoryAndRunTime(info);
    }
    // Timed with the steady clock, which a change of the system time cannot move; the duration is
    // passed on to ReportStep.
    const auto thermalStart = std::chrono::steady_clock::now();
    info.ThermalStatusString = ReadThermalStatus();
    const double thermalMs =
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - thermalStart).count();
    ReportStep(memoryMs, luaMs, thermalMs, now);
}

// ---- lifecycle ----

void RuRidevadizMgr::Init(int id, const std::string& path) {
    CollectorState& s = Collector();
    // A failed warm-up is logged and does not stop the start.
    try {
        VoDuvorAvodora::WarmupPaths();
    } catch (const std::exception& e) {
        Warn(std::string("[RuRidevadiz] WarmupPaths: ") + e.what());
    }
    // A repeated Init on a live collector keeps the object and the record. The app id is replaced,
    // while an empty path leaves the earlier address in place.
    if (s.inited && s.hidden != nullptr && s.component != nullptr) {
        s.appId = id;
        if (!path.empty()) s.reportPath = path;
        // Read before the flag is cleared: the ring is restarted only if sampling had stopped, so
        // a repeated Init while running does not throw away the current window.
        const bool wasPaused = s.collectPaused;
        s.isShutDown = false;
        s.collectPaused = false;
        // While the deep profiler holds the capture, sending stays off; OnDeepProfilerReleased
        // turns it on again because the pause flag is now clear.
        if (!s.collectPausedByDeepProfiler) {
            s.enable = true;
            if (wasPaused) {
                s.component->RestartSampling();
                if (s.quickDebug) StartQuickDebugExtras();
            }
        }
        if (s.pendingUid && s.collectInfo) {
            s.collectInfo->Uid = *s.pendingUid;
            s.pendingUid.reset();
        }
        engine::Debug::Log(fmt::format("[RuRidevadiz] Init 已就绪（复用） appId={} → {}", s.appId, s.reportPath.value_or("")));
        return;
    }

    ZtDeviceTier::Init();
    s.inited = true;
    s.enable = true;
    s.isShutDown = false;
    s.collectPaused = false;
    s.failCount = 0;
    s.startTime = Now();

    if (s.hidden != nullptr) engine::DestroyImmediate(s.hidden);
    s.hidden = nullptr;
    s.component = nullptr;
    auto object = engine::GameObject::Create("RuRidevadizMgr");
    engine::DontDestroyOnLoad(object.get());
    auto component = object->AddComponent<RuRidevadizMgr>();
    // Without this the clock would start at 0, and the first period could end at once if the
    // process had already run longer than one interval.
    component->lastReportTime_ = Now();
    // The state keeps plain pointers and owns neither object, which is why OnDestroy and the
    // destructor have to clear them.
    s.hidden = object.get();
    s.component = component.get();

    s.appId = id;
    s.reportPath = path;
    s.normalReportInterval = s.ReportInterval;

    // Has to run before the log line below, which reads the device from the record.
    BuildRecord(s);
    WarmUpFormEncoder();
    WarmUpThermal();

    if (!ZtPerformanceMode::TryEnterRegularCollect()) {
        Warn("[RuRidevadiz] Init 时 Deep Profiler 占用中，常规采集未启动");
        s.enable = false;
    }
    engine::Debug::Log(fmt::format("[RuRidevadiz] init appId={} → {} interval={}s device={} mode=regular", s.appId,
                                   s.reportPath.value_or(""), FormText::General(s.ReportInterval), s.collectInfo->Device));
    component->StartNetworkWarmUp();
}

void RuRidevadizMgr::Pause() {
    CollectorState& s = Collector();
    // A second Pause changes nothing. The object, the record and the settings survive, so Resume
    // needs no new Init.
    if (!s.inited || s.isShutDown || s.collectPaused) return;
    s.collectPaused = true;
    s.enable = false;
    s.requestImmediateReport = false;
    if (!s.collectPausedByDeepProfiler) StopQuickDebugExtras();
    engine::Debug::Log("[RuRidevadiz] 性能监控已暂停");
}

void RuRidevadizMgr::Resume() {
    CollectorState& s = Collector();
    if (!s.inited || s.isShutDown || !s.collectPaused) return;
    s.collectPaused = false;
    // During a deep-profiler hold only the user's pause is lifted; sending waits for
    // OnDeepProfilerReleased, which checks that flag.
    if (s.collectPausedByDeepProfiler) {
        engine::Debug::Log("[RuRidevadiz] 性能监控已记下恢复，Deep Profiler 占用中，暂不采样");
        return;
    }
    s.enable = true;
    // Empties the ring so that no window reaches across the pause, which would count as time
    // without frames and lower the rate.
    if (s.component != nullptr) s.component->RestartSampling();
    if (s.quickDebug) StartQuickDebugExtras();
    engine::Debug::Log("[RuRidevadiz] 性能监控已恢复");
}

void RuRidevadizMgr::ShutDown() {
    CollectorState& s = Collector();
    // Stops Update from its next call on, whenever the object itself goes; OnDestroy then clears
    // the pointers and the inited flag.
    s.isShutDown = true;
    s.collectPaused = false;
    s.quickDebug = false;
    s.collectPausedByDeepProfiler = false;
    StopQuickDebugExtras();
    ZtPerformanceMode::ExitRegularCollect();
    if (s.hidden != nullptr) engine::Destroy(s.hidden);
}

void RuRidevadizMgr::OnDeepProfilerPreempt() {
    CollectorState& s = Collector();
    StopQuickDebugOverview();
    // Kept apart from collectPaused, so a pause made by the user outlasts the profiler's hold.
    s.collectPausedByDeepProfiler = true;
    s.enable = false;
    engine::Debug::Log("[RuRidevadiz] 常规采集已暂停（Deep Profiler 占用）");
}

void RuRidevadizMgr::OnDeepProfilerReleased() {
    CollectorState& s = Collector();
    // Has to be tested before the flag is cleared below. After a user pause enable stays false
    // here, and Resume sets it later.
    if (s.collectPausedByDeepProfiler && !s.isShutDown && !s.collectPaused) s.enable = true;
    s.collectPausedByDeepProfiler = false;
    if (s.quickDebug && s.inited && !s.isShutDown) StartQuickDebugExtras();
    engine::Debug::Log(std::string("[RuRidevadiz] Deep Profiler 释放，常规采集恢复 enable=") + (s.enable ? "True" : "False"));
}

// ---- settings and properties ----

void RuRidevadizMgr::SetReportInterval(float seconds) { Collector().ReportInterval = seconds; }
float RuRidevadizMgr::ReportInterval() { return Collector().ReportInterval; }
// Only leaves a request for a coming Update; pausing the collector or the app before then discards
// it.
void RuRidevadizMgr::ReportNow() { Collector().requestImmediateReport = true; }

void RuRidevadizMgr::SetMemorySampleInterval(float seconds) {
    // std::clamp would pass NaN through, because every comparison with it is false; it becomes the
    // minimum of 5 s.
    if (std::isnan(seconds)) seconds = 5.0f;
    Collector().MemorySampleInterval = std::clamp(seconds, 5.0f, 86400.0f);
}
float RuRidevadizMgr::MemorySampleInterval() { return Collector().MemorySampleInterval; }

void RuRidevadizMgr::SetHotfixVersion(const std::string& version) {
    // Without a record the value is dropped, not kept for later, and a new record starts again at
    // "0". Call it after Init.
    if (Collector().collectInfo) Collector().collectInfo->HotfixVersion = version;
}

void RuRidevadizMgr::SetCustomData(const std::string& data) {
    if (Collector().collectInfo) Collector().collectInfo->CustomData = data;
}

// Held in the state and not in the record, so a scene set before Init is kept.
void RuRidevadizMgr::SetSceneID(const std::string& scene) { Collector().SceneID = scene; }

void RuRidevadizMgr::SetUid(const std::string& uid) {
    CollectorState& s = Collector();
    if (s.inited && s.collectInfo) {
        s.collectInfo->Uid = uid;
        s.pendingUid.reset();
    } else {
        // Waits for the next record when there is no running collector, which includes the time
        // after the object was destroyed.
        s.pendingUid = uid;
    }
}

bool RuRidevadizMgr::IsInited() { return Collector().inited; }
bool RuRidevadizMgr::IsPaused() { return Collector().collectPaused; }
int RuRidevadizMgr::AppId() { return Collector().appId; }
std::string RuRidevadizMgr::ReportPath() { return Collector().reportPath.value_or(""); }
std::string RuRidevadizMgr::PingUrl() { return Collector().customPingUrl; }
std::string RuRidevadizMgr::Uid() {
    const CollectorState& s = Collector();
    // A non-empty uid in the record takes precedence over a waiting one.
    if (s.collectInfo && !s.collectInfo->Uid.empty()) return s.collectInfo->Uid;
    return s.pendingUid.value_or("");
}
bool RuRidevadizMgr::IsCollectPausedByDeepProfiler() { return Collector().collectPausedByDeepProfiler; }
std::string RuRidevadizMgr::SceneIdOrEmpty() { return Collector().SceneID; }
const CollectInfo* RuRidevadizMgr::collectInfo() { return Collector().collectInfo.get(); }
RuRidevadizMgr* RuRidevadizMgr::instance() { return Collector().component; }
bool RuRidevadizMgr::SendingEnabled() { return Collector().enable; }
int RuRidevadizMgr::FailCount() { return Collector().failCount; }

void RuRidevadizMgr::ResetForTests() {
    CollectorState& s = Collector();
    // Comes before the state is replaced, because OnDestroy compares its object with the
    // registered one and writes flags that the fresh state then overwrites. If the engine is not
    // running, the pointer is just dropped.
    if (s.hidden != nullptr && engine::Engine::IsStarted()) engine::DestroyImmediate(s.hidden);
    s = CollectorState{};
    {
        // The queue and the snapshot live outside CollectorState and may be in use on other
        // threads, so each is cleared under its own lock.
        std::lock_guard lock(TrackingEvents().lock);
        TrackingEvents().texts.clear();
    }
    {
        SnapshotState& snap = Snapshot();
        std::lock_guard lock(snap.lock);
        snap.active = false;
        snap.running = false;
        snap.label.clear();
        snap.figures = {};
    }
    ZtPerformanceMode::ResetForTests();
    ZtDeviceTier::ResetForTests();
    ResetQuickDebugForTests();
    ZtExtremeBenchSession::ResetForTests();
}

}  // namespace Zt
