// The collector's device labels: the emulator verdict of the Java detector with the engine-side
// evidence added, the sensor-probe figures and their behaviour score, the root verdict, the
// readable verdict text and the Java layer's risk snapshot. Telemetry only: nothing acts on them.

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <cctype>

#include "engine/Application.h"
#include "engine/SystemInfo.h"
#include "telemetry/RuRidevadizMgr.h"
#include "telemetry/RuRidevadizState.h"
#include "telemetry/ZtEmulatorTier.h"
#include "telemetry/ZtFormText.h"

namespace Zt {
namespace {

// Gathers the device labels from Java calls and engine strings and keeps score, evidence, tier and
// readable text in agreement. On each form RefreshEmulatorDetection reads the Java verdict and any
// sensor results that are due, and the engine-side checks then add their points once.
// TryStartSensorProbe starts the probes whose results are picked up later. Markers inside the
// evidence text keep a finding from being scored twice. A changed verdict, sensor reading or
// snapshot sets deviceProfileDirty, which puts the large block into the next form.
constexpr int kSensorProbeDurationMs = 1000;
constexpr float kSensorResultDelaySec = 2.0f;
constexpr float kRiskSnapshotHeavyCatchUpSec = 90.0f;

// Turns a std::exception into false, so that one failed Java call does not break the report. Other
// exception types still pass through. Whatever the call wrote before throwing stays written, which
// is why callers read into locals and store them afterwards.
template <class F>
bool Try(F&& call) {
    try {
        call();
        return true;
    } catch (const std::exception&) {
        return false;
    }
}

// Changes ASCII letters alone and does not depend on the locale. The bytes of UTF-8 text such as
// 雷电 stay intact, so those keywords can still be found.
std::string Lower(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(), [](char c) {
        return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
    });
    return text;
}

bool Contains(const std::string& haystack, std::string_view needle) { return haystack.find(needle) != std::string::npos; }

// The word "none" counts as no evidence, just like empty text.
bool NoEvidence(const std::string& evidence) { return evidence.empty() || evidence == "none"; }

std::string Mean(float value) { return FormText::General(static_cast<double>(value), 4); }

// This helper and the next catch nothing themselves, so they are called inside Try.
int JavaInt(const char* method) { return static_cast<int>(JavaNumberOf(CallCollector(method))); }
float JavaFloat(const char* method) { return static_cast<float>(JavaNumberOf(CallCollector(method))); }

// Score, evidence, tier and flag must agree, so this follows each engine-side change of score or
// evidence. The flag is true for the Emulator tier alone; a merely suspected device keeps it
// false.
void SyncTier(CollectInfo& info) {
    info.EmulatorTier = ZtEmulatorTier::Compute(info.EmulatorScore, info.EmulatorEvidence);
    info.IsEmulator = info.EmulatorTier == ZtEmulatorTier::Emulator;
}

// Adding "b" to "none" gives "b", and adding it to "a" gives "a;b". Without the first case the
// word "none" would stand in front of real findings.
void AppendEvidence(CollectInfo& info, const std::string& items) {
    if (NoEvidence(info.EmulatorEvidence)) {
        info.EmulatorEvidence = items;
    } else {
        info.EmulatorEvidence += ";" + items;
    }
}

// The 23 sensor values, read together; nothing is stored when one call fails.
void SyncSensors() {
    CollectorState& s = Collector();
    if (!s.collectInfo) return;
    CollectInfo& info = *s.collectInfo;
    // The copy starts from the current info so that its other fields survive when it is assigned
    // back as a whole.
    CollectInfo read = info;
    const bool ok = Try([&] {
        read.SensorProbeSessionCount = JavaInt("getSensorProbeSessionCount");
        read.SensorFrozenCount = JavaInt("getSensorFrozenCount");
        read.SensorLowVarianceCount = JavaInt("getSensorLowVarianceCount");
        read.SensorComputerGeneratedCount = JavaInt("getSensorComputerGeneratedCount");
        read.SensorLowEntropyCount = JavaInt("getSensorLowEntropyCount");
        read.SensorDynamicRiskScore = JavaInt("getSensorDynamicRiskScore");
        read.SensorProbeElapsedMs = JavaFloat("getSensorProbeElapsedMs");
        read.SensorProbeDurationMs = JavaInt("getSensorProbeDurationMs");
        read.SensorAccelElapsedMs = JavaFloat("getSensorAccelElapsedMs");
        read.SensorMagElapsedMs = JavaFloat("getSensorMagElapsedMs");
        read.SensorGyroElapsedMs = JavaFloat("getSensorGyroElapsedMs");
        read.SensorAccelVariance = JavaFloat("getSensorAccelVariance");
        read.SensorMagVariance = JavaFloat("getSensorMagVariance");
        read.SensorGyroVariance = JavaFloat("getSensorGyroVariance");
        read.SensorAccelEntropy = JavaFloat("getSensorAccelEntropy");
        read.SensorMagEntropy = JavaFloat("getSensorMagEntropy");
        read.SensorGyroEntropy = JavaFloat("getSensorGyroEntropy");
        read.SensorAccelSampleCount = JavaInt("getSensorAccelSampleCount");
        read.SensorMagSampleCount = JavaInt("getSensorMagSampleCount");
        read.SensorGyroSampleCount = JavaInt("getSensorGyroSampleCount");
        read.SensorAccelMean = JavaFloat("getSensorAccelMean");
        read.SensorMagMean = JavaFloat("getSensorMagMean");
        read.SensorGyroMean = JavaFloat("getSensorGyroMean");
    });
    if (!ok) return;
    // An unchanged reading must not set the dirty mark, or the large block would go out without
    // need. A new sensor field has to be added to the reads above and to this comparison.
    const auto same = [&] {
        return read.SensorProbeSessionCount == info.SensorProbeSessionCount && read.SensorFrozenCount == info.SensorFrozenCount &&
               read.SensorLowVarianceCount == info.SensorLowVarianceCount &&
               read.SensorComputerGeneratedCount == info.SensorComputerGeneratedCount &&
               read.SensorLowEntropyCount == info.SensorLowEntropyCount &&
               read.SensorDynamicRiskScore == info.SensorDynamicRiskScore &&
               read.SensorProbeElapsedMs == info.SensorProbeElapsedMs && read.SensorProbeDurationMs == info.SensorProbeDurationMs &&
               read.SensorAccelElapsedMs == info.SensorAccelElapsedMs && read.SensorMagElapsedMs == info.SensorMagElapsedMs &&
               read.SensorGyroElapsedMs == info.SensorGyroElapsedMs && read.SensorAccelVariance == info.SensorAccelVariance &&
               read.SensorMagVariance == info.SensorMagVariance && read.SensorGyroVariance == info.SensorGyroVariance &&
               read.SensorAccelEntropy == info.SensorAccelEntropy && read.SensorMagEntropy == info.SensorMagEntropy &&
               read.SensorGyroEntropy == info.SensorGyroEntropy && read.SensorAccelSampleCount == info.SensorAccelSampleCount &&
               read.SensorMagSampleCount == info.SensorMagSampleCount && read.SensorGyroSampleCount == info.SensorGyroSampleCount &&
               read.SensorAccelMean == info.SensorAccelMean && read.SensorMagMean == info.SensorMagMean &&
               read.SensorGyroMean == info.SensorGyroMean;
    };
    if (same()) return;
    info = read;
    s.deviceProfileDirty = true;
}

// Folds the sensor behaviour score into the verdict once.
void MergeBehaviour() {
    CollectorState& s = Collector();
    if (!s.collectInfo) return;
    CollectInfo& info = *s.collectInfo;
    bool enough = false;
    // A failed call counts as too few sessions, so the score stays as it is and a later reading
    // can try again.
    if (!Try([&] { enough = JavaBoolOf(CallCollector("hasEnoughSensorBehaviorSessions")); }) || !enough) return;
    int r = info.SensorDynamicRiskScore;
    // When the evidence already lists sensor_virtual=, three points come off: 5 becomes 2, while 2
    // becomes 0 and nothing is merged.
    if (Contains(info.EmulatorEvidence, "sensor_virtual=")) r = std::max(0, r - 3);
    // The sensor_behavior= marker shows that the score was added before. When a new Java verdict
    // replaces the evidence it replaces the score too, so marker and points go together.
    if (r <= 0 || Contains(info.EmulatorEvidence, "sensor_behavior=")) return;
    info.EmulatorScore += r;
    const std::string item = fmt::format(
        "sensor_behavior={}(+{})[冻结={},低方差={},过于精确={},低熵={},accel(n={},mean={}),mag(n={},mean={}),gyro(n={},mean={})]", r, r,
        info.SensorFrozenCount, info.SensorLowVarianceCount, info.SensorComputerGeneratedCount, info.SensorLowEntropyCount,
        info.SensorAccelSampleCount, Mean(info.SensorAccelMean), info.SensorMagSampleCount, Mean(info.SensorMagMean),
        info.SensorGyroSampleCount, Mean(info.SensorGyroMean));
    // The order matters: the tier is computed from the evidence as well as the score, and the
    // report prints the tier.
    AppendEvidence(info, item);
    SyncTier(info);
    RebuildEmulatorReport();
    s.deviceProfileDirty = true;
}

// The sensor values are read first because MergeBehaviour uses the risk score among them. The
// synced mark is set even if the reading failed, so the next attempt waits for a probe's ready
// time instead of recurring on each form.
void ReadSensorResults(bool clearReachedReadyTime) {
    CollectorState& s = Collector();
    SyncSensors();
    MergeBehaviour();
    s.sensorStatsSynced = true;
    // -1 means that no result is awaited. When the reading came before the ready time, the time is
    // kept so that the probe's own results are still fetched.
    if (clearReachedReadyTime) s.sensorProbeResultReadyAt = -1.0f;
}

// True for the first reading and again once a started probe's ready time is reached. For a probe
// started at 50 that is 52, so with an earlier reading done, 51 gives false and 52 gives true.
bool SensorResultsDue(float now) {
    const CollectorState& s = Collector();
    return !s.sensorStatsSynced || (s.sensorProbeResultReadyAt >= 0.0f && now >= s.sensorProbeResultReadyAt);
}

// A label and the texts that point to it. The keywords are in lower case because the text they are
// searched in is lowered first.
struct NameGroup {
    const char* label;
    std::vector<std::string_view> keywords;
};

// Empty text means that the device is not in the Emulator tier; "Other" means that it is, but no
// keyword matched.
std::string EmulatorName(const CollectInfo& info) {
    if (info.EmulatorTier != ZtEmulatorTier::Emulator) return "";
    const CollectorState& s = Collector();
    // The spaces between the fields keep the end of one and the start of the next from forming a
    // keyword together.
    const std::string joined =
        Lower(info.EmulatorEvidence + " " + info.KelvoDeviceModelRaw + " " + info.ModelSku + " " + info.DeviceName + " " +
              info.AndroidBrand + " " + info.AndroidManufacturer + " " + info.AndroidDeviceCodename + " " +
              s.reportGraphicsDeviceName + " " + info.OsVersion);
    // The order is part of the result: text that matches two groups gets the label of the earlier
    // one.
    static const std::array<NameGroup, 8> kGroups = {{
        {"BlueStacks", {"bluestacks", "bst_gps", "bstsvc", "bstsvcmanager", "ro.bst.", "com.bluestacks"}},
        {"LDPlayer", {"ldplayer", "ldmnq", "ldinit", "ldmountsf", "libldutils", "ldutils", "雷电"}},
        {"Memu", {"memu", "microvirt", "逍遥"}},
        {"MuMu", {"mumu", "nemu", "netease.mumu", "nemux"}},
        {"Nox", {"nox_signal", "noxd", "nox-prop", "fstab.nox", "init.nox", "bignox", "com.vphone", "夜神"}},
        {"GameLoop", {"gameloop", "flysilkworm", "com.tencent.tinput", "tencent.tinput"}},
        {"Genymotion", {"genymotion"}},
        {"VMOS", {"vmos", "vphone_space"}},
    }};
    for (const NameGroup& group : kGroups) {
        if (ZtEmulatorTier::ContainsAny(joined, group.keywords)) return group.label;
    }
    return "Other";
}

}  // namespace

// Works in three steps: hand the GPU name to the Java detector once, read its verdict, then read
// sensor results that are due. The verdict is read until that succeeds, and once more after the
// GPU name was handed over.
void RefreshEmulatorDetection() {
    CollectorState& s = Collector();
    if (!s.collectInfo) return;
    CollectInfo& info = *s.collectInfo;
    bool handedOverNow = false;
    if (!s.emulatorGlEnriched) {
        const std::string renderer = engine::SystemInfo::graphicsDeviceName();
        // An empty name leaves the mark unset, so the next form tries again. With a name present
        // the mark is set even if the Java call fails, and the handover is not repeated.
        if (!renderer.empty()) {
            const java::JavaValue args[] = {renderer};
            if (Try([&] { CallCollector("enrichEmulatorGlRenderer", args); })) handedOverNow = true;
            s.emulatorGlEnriched = true;
        }
    }
    if (!s.emulatorJavaSynced || handedOverNow) {
        // The three values are read into locals first, so a failure halfway leaves the previous
        // verdict whole.
        bool isEmulator = false;
        int score = 0;
        std::string evidence;
        if (Try([&] {
                isEmulator = JavaBoolOf(CallCollector("isEmulator"));
                score = JavaInt("getEmulatorScore");
                evidence = JavaTextOf(CallCollector("getEmulatorEvidence"));
            })) {
            info.IsEmulator = isEmulator;
            info.EmulatorScore = score;
            info.EmulatorEvidence = evidence;
            int tier = 0;
            // The tier has its own Try: if that call fails, it is computed from the score and
            // evidence stored just above, so these must be in place first.
            if (Try([&] { tier = JavaInt("getEmulatorTier"); })) {
                info.EmulatorTier = tier;
            } else {
                SyncTier(info);
            }
            // Set only after a successful read, so a failed one is tried again on the next form.
            s.emulatorJavaSynced = true;
            s.deviceProfileDirty = true;
        }
    }
    // Sensor results come after the verdict because MergeBehaviour adds to the score and evidence
    // that the read above replaces.
    const float now = Now();
    if (SensorResultsDue(now)) {
        ReadSensorResults(s.sensorProbeResultReadyAt >= 0.0f && now >= s.sensorProbeResultReadyAt);
        RebuildEmulatorReport();
    }
}

// Adds engine-side findings to the verdict a single time. It runs after RefreshEmulatorDetection,
// so it can see what the Java evidence already holds and skip findings of the same kind.
void ApplyKelvoEmulatorFallbackHeuristics() {
    CollectorState& s = Collector();
    if (s.kelvoFallbackDone || !s.collectInfo) return;
    FillHardwareLabels();
    // Returns before the done mark is set, so the check is put off to a later form until the GPU
    // label is known.
    if (s.reportGraphicsDeviceName.empty()) return;
    s.kelvoFallbackDone = true;
    CollectInfo& info = *s.collectInfo;
    const std::string& evidence = info.EmulatorEvidence;
    const std::string renderer = Lower(s.reportGraphicsDeviceName);
    const std::string model = Lower(engine::SystemInfo::deviceModel());
    const std::string deviceName = Lower(engine::SystemInfo::deviceName());
    const std::string os = Lower(engine::SystemInfo::operatingSystem());
    std::vector<std::string> items;
    int points = 0;
    // Evidence that already has a "gl=" entry covers the renderer, so the GPU does not score again
    // here.
    if (!Contains(evidence, "kelvo_gpu") && !Contains(evidence, "gl=") && ZtEmulatorTier::IsSuspiciousGpuRenderer(renderer)) {
        items.emplace_back("kelvo_gpu(+4)");
        points += 4;
    }
    // The three sources share one finding: a match in both model and system text still adds 6
    // points, not 12.
    if (!Contains(evidence, "kelvo_name") &&
        (ZtEmulatorTier::ContainsAny(model, {"mumu", "nemu", "nox", "bluestacks", "memu", "ldplayer", "genymotion", "emulator"}) ||
         ZtEmulatorTier::ContainsAny(deviceName, {"mumu", "nemu", "nox", "bluestacks", "memu", "雷电", "夜神", "逍遥"}) ||
         ZtEmulatorTier::ContainsAny(os, {"mumu", "nemu"}))) {
        items.emplace_back("kelvo_name(+6)");
        points += 6;
    }
    const std::string processor = Lower(s.reportProcessorType);
    // Intel and AMD processors are ordinary on desktop systems, including the editor's, so they
    // count as a sign on Android alone.
    if (!Contains(evidence, "kelvo_x86") && ZtEmulatorTier::ContainsAny(processor, {"x86", "intel", "amd"}) &&
        engine::Application::platform() == engine::RuntimePlatform::Android) {
        items.emplace_back("kelvo_x86(+6)");
        points += 6;
    }
    if (items.empty()) return;
    // With the GPU and name findings together, a score of 3 becomes 13 and the evidence gains
    // "kelvo_gpu(+4);kelvo_name(+6)".
    info.EmulatorScore += points;
    std::string joined;
    for (const std::string& item : items) joined += (joined.empty() ? "" : ";") + item;
    AppendEvidence(info, joined);
    SyncTier(info);
    RebuildEmulatorReport();
    s.deviceProfileDirty = true;
}

// Writes the whole text anew from the stored fields, so it has to follow each change of score,
// evidence, tier or sensor figures. It changes the name and the text but does not set the dirty
// mark.
void RebuildEmulatorReport() {
    CollectorState& s = Collector();
    if (!s.collectInfo) return;
    CollectInfo& info = *s.collectInfo;
    // The name depends on the tier and is printed below, so it is settled first.
    info.EmulatorName = EmulatorName(info);
    std::string report = std::string("判定为") + ZtEmulatorTier::TierLabel(info.EmulatorTier) + "。";
    if (!info.EmulatorName.empty()) report += "品牌=" + info.EmulatorName + "。";
    report += fmt::format("档位={}（0真机/1疑似/2模拟器）。得分={}（疑似≥{}，模拟器≥{}且含强指纹）。", info.EmulatorTier, info.EmulatorScore,
                          ZtEmulatorTier::SuspectScoreThreshold, ZtEmulatorTier::EmulatorScoreThreshold);
    // The wording depends on both evidence and tier. Tier 0 with evidence still lists the
    // findings, labelled as being below the line, so a near miss stays visible in the report.
    if (NoEvidence(info.EmulatorEvidence)) {
        report += info.EmulatorTier > 0 ? "理由：达到疑似/模拟器档位，但证据摘要为空。"
                                        : "理由：静态与行为证据均未达疑似线；若仅有不足两次的行为采样，行为项不参与定性。";
    } else {
        report += std::string(info.EmulatorTier > 0 ? "理由：" : "未过线证据（供参考）：") + info.EmulatorEvidence + "。";
    }
    report += fmt::format("行为采样会话数={}（需≥2次才计入行为）。", info.SensorProbeSessionCount);
    // With no session the figures would describe nothing, so the sentence is left out.
    if (info.SensorProbeSessionCount > 0) {
        report += fmt::format(
            "最近会话：冻结={} 低方差={} 过于精确={} 低熵={} 动态分={}；加速度计 n={} mean={}；磁力计 n={} mean={}；陀螺仪 n={} mean={}。",
            info.SensorFrozenCount, info.SensorLowVarianceCount, info.SensorComputerGeneratedCount, info.SensorLowEntropyCount,
            info.SensorDynamicRiskScore, info.SensorAccelSampleCount, Mean(info.SensorAccelMean), info.SensorMagSampleCount,
            Mean(info.SensorMagMean), info.SensorGyroSampleCount, Mean(info.SensorGyroMean));
    }
    info.EmulatorReport = std::move(report);
}

// The flag is cleared before the call, so a failed check reads as not rooted and does not keep an
// earlier answer.
void CheckRooted() {
    CollectorState& s = Collector();
    if (!s.collectInfo) return;
    s.collectInfo->IsRooted = false;
    bool rooted = false;
    if (Try([&] { rooted = JavaBoolOf(CallCollector("isRooted")); })) s.collectInfo->IsRooted = rooted;
}

// Starts a probe if MemorySampleInterval seconds have passed since the last one; a negative time
// means none was started. With an interval of 60 and a start at 100, a call at 150 does nothing.
void TryStartSensorProbe(float now) {
    CollectorState& s = Collector();
    if (s.lastSensorProbeRealtime >= 0.0f && now - s.lastSensorProbeRealtime < s.MemorySampleInterval) return;
    Try([&] {
        // This return leaves the lambda alone. While a probe runs, results are not read and no
        // second one is started.
        if (JavaBoolOf(CallCollector("isSensorProbeRunning"))) return;
        // Results that are due are fetched before a new probe starts, since starting one moves the
        // ready time and would put off their reading.
        if (SensorResultsDue(now)) ReadSensorResults(s.sensorProbeResultReadyAt >= 0.0f && now >= s.sensorProbeResultReadyAt);
        const java::JavaValue args[] = {std::int32_t{kSensorProbeDurationMs}};
        // The times are stored only when Java confirms the start, so a refused one can be tried
        // again on the next call. The probe is asked to run for 1000 ms and read after 2 seconds,
        // which leaves a second to spare.
        if (JavaBoolOf(CallCollector("startSensorProbe", args))) {
            s.lastSensorProbeRealtime = now;
            s.sensorProbeResultReadyAt = now + kSensorResultDelaySec;
        }
    });
}

void WarmUpRiskSnapshot() {
    Try([] { CallCollector("warmUpRiskSnapshot"); });
}

// A failed call keeps the old snapshot and its time. A successful one replaces them even with
// empty text, unlike RiskSnapshotHeavyCatchUp below.
void RefreshRiskSnapshot() {
    CollectorState& s = Collector();
    if (!s.collectInfo) return;
    std::string snapshot;
    if (!Try([&] { snapshot = JavaTextOf(CallCollector("getRiskSnapshotJson")); })) return;
    s.collectInfo->RiskSnapshot = snapshot;
    s.lastRiskSnapshotRealtime = Now();
    s.deviceProfileDirty = true;
}

// Reads the snapshot once more when the last one is at least 90 seconds old: after one at 10, a
// form at 99 changes nothing and one at 100 reads it. BuildForm calls this for each form, so the
// plain checks come first.
void RiskSnapshotHeavyCatchUp() {
    CollectorState& s = Collector();
    if (s.riskSnapshotHeavyCatchUpDone || !s.collectInfo || s.lastRiskSnapshotRealtime < 0.0f) return;
    if (Now() - s.lastRiskSnapshotRealtime < kRiskSnapshotHeavyCatchUpSec) return;
    // Set before the call, so a failed or empty answer is not asked for again; the earlier
    // snapshot then stays in use.
    s.riskSnapshotHeavyCatchUpDone = true;
    std::string snapshot;
    if (!Try([&] { snapshot = JavaTextOf(CallCollector("getRiskSnapshotJson")); }) || snapshot.empty()) return;
    s.collectInfo->RiskSnapshot = snapshot;
    s.lastRiskSnapshotRealtime = Now();
    s.deviceProfileDirty = true;
}

// Returns the stored text without calling Java, and empty text while there is no collect info.
std::string RuRidevadizMgr::GetRiskSnapshotJson() {
    const CollectInfo* info = collectInfo();
    return info != nullptr ? info->RiskSnapshot : "";
}

// If the refresh fails, the result is the snapshot stored before, so a non-empty answer does not
// prove that it is new.
std::string RuRidevadizMgr::ForceRefreshRiskSnapshot() {
    RefreshRiskSnapshot();
    return GetRiskSnapshotJson();
}

}  // namespace Zt
