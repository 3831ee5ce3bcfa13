// The collector's report: whether it may send, the cycle's timings, the tracking-event queue,
// the collect form (every key in order) and the post with its tries and the failure rule.

#include <fmt/format.h>

#include <ctime>
#include <memory>

#include "core/DateUtils.h"
#include "engine/Application.h"
#include "engine/Coroutine.h"
#include "engine/Debug.h"
#include "engine/Time.h"
#include "engine/WebRequest.h"
#include "telemetry/RuRidevadizMgr.h"
#include "telemetry/RuRidevadizNetwork.h"
#include "telemetry/RuRidevadizQuickDebug.h"
#include "telemetry/RuRidevadizState.h"
#include "telemetry/ZtDeviceTier.h"
#include "telemetry/ZtFormText.h"

namespace Zt {
namespace {

// Builds the collector's form and posts it from a coroutine, one report at a time. ReportStep
// passes the gates, stores the cycle's timings, takes the queued tracking events and starts
// ReportRoutine, which probes latency, builds the form and posts it with retries. The bulky
// device-profile block is included when it is due and marked as sent after a successful post.
// Repeated failures on the regular channel switch reporting off, after which CheckCanLog lets a
// report through once a waiting time has passed. The event queue has its own lock; the collector
// state is used without one here.
constexpr int kRetryMaxCount = 3;
// Counts whole reports, not tries: with three tries each, reporting goes off after 15 failed posts
// in a row.
constexpr int kFailDisableCount = 5;
constexpr int kFailCheckInterval = 60;
constexpr std::size_t kMaxPendingTrackingEvents = 200;
constexpr std::size_t kMaxTrackingEventsPayload = 524288;  // UTF-16 code units
constexpr float kDeviceProfileResendSec = 1800.0f;
constexpr int kPostTimeoutSeconds = 10;

int UnscaledSeconds() { return static_cast<int>(engine::Time::unscaledTime()); }

// Gathers key and value pairs in call order into one URL-encoded text. Both sides are escaped, so
// an '&' or '=' inside a value cannot split a pair. The typed helpers format their value and end
// in Add.
class Form {
public:
    Form() { text_.reserve(2048); }
    void Add(std::string_view key, std::string_view value) {
        // The separator goes in front of a pair, so the text has no trailing '&': "a=1", then
        // "a=1&b=2". Testing for empty text is enough because the first pair leaves at least its
        // '='.
        if (!text_.empty()) text_ += '&';
        FormText::AppendEscaped(text_, key);
        text_ += '=';
        FormText::AppendEscaped(text_, value);
    }
    void Int(std::string_view key, std::int64_t value) { Add(key, std::to_string(value)); }
    void Flag(std::string_view key, bool value) { Add(key, value ? "1" : "0"); }
    void Fixed(std::string_view key, float value, int decimals) { Add(key, FormText::Fixed(value, decimals)); }
    // Nine significant digits are enough to tell any two float values apart, so the receiver can
    // restore the exact figure.
    void G9(std::string_view key, float value) { Add(key, FormText::General(static_cast<double>(value), 9)); }
    void General(std::string_view key, float value) { Add(key, FormText::General(value)); }
    // Returned as a mutable reference so that BuildForm can move the text out; the form is not
    // used after that.
    std::string& text() { return text_; }

private:
    std::string text_;
};

std::string LocalTimeText() { return DateUtils::LocalText(engine::Time::Now(), "%Y-%m-%d %H:%M:%S"); }

// Writes the keys in a fixed order. Most values come from info, but the app id, scene, hardware
// labels and battery texts are read from the collector state, so both must be current when this
// runs.
void WriteMainBody(Form& form, const CollectInfo& info, bool block, bool quickDebug) {
    const CollectorState& s = Collector();
    form.Int("appId", s.appId);
    form.Add("clientReportAt", LocalTimeText());
    form.Add("uid", info.Uid);
    form.Add("isEditor", engine::Application::isEditor() ? "Yes" : "No");
    form.Add("sys", info.OperatingSystem);
    form.Add("osVersion", info.OsVersion);
    form.Add("model", info.ModelSku);
    form.Add("kelvoDeviceModel", info.KelvoDeviceModelRaw);
    form.Add("androidBrand", info.AndroidBrand);
    form.Add("androidManufacturer", info.AndroidManufacturer);
    form.Add("androidDeviceCodename", info.AndroidDeviceCodename);
    form.Add("deviceName", info.DeviceName);
    form.Flag("isEmulator", info.IsEmulator);
    form.Int("emulatorTier", info.EmulatorTier);
    form.Int("emulatorScore", info.EmulatorScore);
    // The verdict's flag, tier and score above go out with each form; the evidence, sensor figures
    // and risk snapshot wait until the block is due, which keeps the ordinary form small.
    if (block) {
        form.Add("emulatorEvidence", info.EmulatorEvidence);
        form.Add("emulatorReport", info.EmulatorReport);
        form.Add("emulatorName", info.EmulatorName);
        form.Flag("isRooted", info.IsRooted);
        form.Int("sensorProbeSessionCount", info.SensorProbeSessionCount);
        form.Int("sensorFrozenCount", info.SensorFrozenCount);
        form.Int("sensorLowVarianceCount", info.SensorLowVarianceCount);
        form.Int("sensorComputerGeneratedCount", info.SensorComputerGeneratedCount);
        form.Int("sensorLowEntropyCount", info.SensorLowEntropyCount);
        form.Int("sensorDynamicRiskScore", info.SensorDynamicRiskScore);
        form.Fixed("sensorProbeElapsedMs", info.SensorProbeElapsedMs, 2);
        form.Int("sensorProbeDurationMs", info.SensorProbeDurationMs);
        form.Fixed("sensorAccelElapsedMs", info.SensorAccelElapsedMs, 2);
        form.Fixed("sensorMagElapsedMs", info.SensorMagElapsedMs, 2);
        form.Fixed("sensorGyroElapsedMs", info.SensorGyroElapsedMs, 2);
        // Variances can be very small. With two fixed decimals 0.00001 would turn into 0.00, so
        // these figures are sent by significant digits instead.
        form.G9("sensorAccelVariance", info.SensorAccelVariance);
        form.G9("sensorMagVariance", info.SensorMagVariance);
        form.G9("sensorGyroVariance", info.SensorGyroVariance);
        form.G9("sensorAccelEntropy", info.SensorAccelEntropy);
        form.G9("sensorMagEntropy", info.SensorMagEntropy);
        form.G9("sensorGyroEntropy", info.SensorGyroEntropy);
        form.Int("sensorAccelSampleCount", info.SensorAccelSampleCount);
        form.Int("sensorMagSampleCount", info.SensorMagSampleCount);
        form.Int("sensorGyroSampleCount", info.SensorGyroSampleCount);
        form.G9("sensorAccelMean", info.SensorAccelMean);
        form.G9("sensorMagMean", info.SensorMagMean);
        form.G9("sensorGyroMean", info.SensorGyroMean);
        form.Add("riskSnapshot", info.RiskSnapshot);
    }
    form.Add("networkType", info.NetworkType);
    form.Int("networkLatencyMs", info.NetworkLatencyMs);
    form.Add("device", info.Device);
    form.Int("cpuCoreCount", info.CPUCoreCount);
    form.Int("hardwareCpuCoreCount", info.HardwareCpuCoreCount);
    form.Int("gpuMemorySizeMB", info.GPUMemorySizeMB);
    form.Int("currentFPS", info.CurrentFPS);
    form.Int("targetFPS", info.TargetFPS);
    form.Fixed("avgFrameTimeMS", info.AverageFrameTimeMS, 2);
    form.Fixed("p99FrameTimeMS", info.P99FrameTimeMS, 2);
    form.Int("lagFrameCount", info.LagFrameCount);
    form.Fixed("lagFrameRatio", info.LagFrameRatio, 4);
    form.Int("totalFramesInPeriod", info.TotalFramesInPeriod);
    form.Int("jankCount", info.JankCount);
    form.Int("bigJankCount", info.BigJankCount);
    form.Int("fpsJitterCount", info.FpsJitterCount);
    form.Fixed("fpsJitterMs", info.FpsJitterMs, 3);
    form.Fixed("periodSeconds", info.PeriodSeconds, 1);
    form.Fixed("nativePssMB", info.NativePssMB, 2);
    form.Fixed("peakNativePssMB", info.PeakNativePssMB, 2);
    form.Fixed("totalPssMB", info.TotalPssMB, 2);
    form.Add("ver", info.Version);
    form.Add("hotfixVersion", info.HotfixVersion);
    // An empty version falls back to the constant built into the collector, so the key carries
    // that value instead of an empty one.
    form.Add("orvessaSdkVersion", info.OrvessaSdkVersion.empty() ? RuRidevadizSdk::Version : info.OrvessaSdkVersion);
    form.Add("scene", s.SceneID);
    form.Int("luaMemoryMB", info.LuaMemoryMB);
    form.Int("totalMemoryMB", info.TotalMemoryMB);
    form.Int("usedMemoryMB", info.UsedMemoryMB);
    form.General("availableMemoryPercent", info.AvailableMemoryPercent);
    form.General("usedMemoryPercent", info.UsedMemoryPercent);
    form.Flag("supports2DArrayTextures", info.Supports2DArrayTextures);
    form.Flag("supportsAstc", info.SupportsAstc);
    form.Int("appRunTimeSeconds", info.AppRunTimeSeconds);
    form.Int("score", ZtDeviceTier::CurrentScore());
    form.Add("deviceTier", ZtDeviceTier::TierLabel());
    // Has to run before the next two lines, which read the labels from the state.
    FillHardwareLabels();
    form.Add("graphicsDeviceName", s.reportGraphicsDeviceName);
    form.Add("processorType", s.reportProcessorType);
    form.Int("batteryLevel", s.cachedBatteryLevelInt);
    form.Add("batteryTemperature", s.cachedBatteryTemperatureStr);
    form.Add("batteryState", s.cachedBatteryStateStr);
    form.Add("thermalStatusString", info.ThermalStatusString);
    form.Add("customData", info.CustomData);
    if (quickDebug) {
        // The extras are appended after the regular keys, whose order is thus the same on both
        // channels. The returned vector is kept alive for the whole loop.
        for (const auto& [key, value] : QuickDebugFormExtras()) form.Add(key, value);
    }
}

// These figures were stored by ReportStep before the routine started, so they describe the
// collection cycle that launched the report and not the building of this form.
void WriteTimings(Form& form, const CollectInfo& info) {
    form.Fixed("collectTimingMemoryMs", info.CollectTimingMemoryMs, 3);
    form.Fixed("collectTimingLuaMs", info.CollectTimingLuaMs, 3);
    form.Fixed("collectTimingThermalMs", info.CollectTimingThermalMs, 3);
    form.Fixed("collectTimingFormMs", info.CollectTimingFormMs, 3);
    form.Fixed("batterySampleAgeSec", info.BatterySampleAgeSec, 1);
    form.Add("collectTimingDetail", info.CollectTimingDetail);
    form.Fixed("collectTimingTotalMs", info.CollectTimingTotalMs, 3);
}

// One of four reasons is enough: the dirty mark, a non-empty snapshot that differs from the last
// one uploaded, no upload so far (a negative time), or 1800 seconds since the last upload. A block
// sent at 100 is due again at 1900 even if nothing changed.
bool DeviceProfileDue(const CollectInfo& info) {
    const CollectorState& s = Collector();
    return s.deviceProfileDirty || (!info.RiskSnapshot.empty() && info.RiskSnapshot != s.lastUploadedRiskSnapshot) ||
           s.lastDeviceProfileUploadRealtime < 0.0f || Now() - s.lastDeviceProfileUploadRealtime >= kDeviceProfileResendSec;
}

// The address and form are taken by value because a coroutine keeps its parameters in its own
// frame; references to a caller's locals could dangle once this suspends.
engine::Routine PostForm(std::string address, BuiltForm form, bool quickDebug) {
    CollectorState& s = Collector();
    // A new request is made for each try. The first and second failures loop straight back and the
    // third falls through, so there are at most three posts, with no pause between them.
    for (int tries = 0;;) {
        auto request = engine::WebRequest::Post(address, form.text, "application/x-www-form-urlencoded");
        request->SetRequestHeader("User-Agent", "ruridevadiz");
        request->SetTimeout(kPostTimeoutSeconds);
        co_await request->SendWebRequest();
        if (request->result() == engine::WebRequestResult::Success) {
            // A success on either channel turns reporting back on and clears the count, which is
            // why only failures in a row can reach the limit.
            s.enable = true;
            s.failCount = 0;
            CommitDeviceProfile(form);  // either channel: the block went out
            engine::Debug::Log(fmt::format("[RuRidevadiz] 上报成功 quick={} code={} body={}", quickDebug ? "True" : "False",
                                           request->responseCode(), request->text()));
            request->Dispose();
            co_return;
        }
        request->Dispose();
        if (++tries < kRetryMaxCount) continue;
        // Failed quick-debug posts are not counted, so an unreachable debug address cannot switch
        // the regular reports off.
        if (!quickDebug) {
            ++s.failCount;
            // Starts the waiting time anew. Once the limit is reached the count stays there until
            // something clears it, so one more failed report is enough to wait again.
            s.lastFailTime = UnscaledSeconds();
            if (s.failCount >= kFailDisableCount) s.enable = false;
        }
        co_return;
    }
}

// underWay lives in the routine's frame, which goes when the routine ends or is stopped.
engine::Routine ReportRoutine([[maybe_unused]] std::shared_ptr<void> underWay, std::string address, bool quickDebug,
                              std::string payload) {
    // The probe is awaited before the form is built, so a latency it stores can go out in this
    // same report. The two frame waits put the probe, the form and the post on different frames
    // instead of loading one with all of them.
    co_await LatencyProbe();
    co_await engine::WaitForNextFrame{};
    RefreshNetworkType();
    BuiltForm form = BuildForm(quickDebug, payload);
    co_await engine::WaitForNextFrame{};
    co_await PostForm(std::move(address), std::move(form), quickDebug);
}

}  // namespace

// A pause overrides everything else. While enable is false, a report may pass once 60 seconds have
// gone by since the last failure; this does not set enable itself, which PostForm does on success.
bool CheckCanLog() {
    const CollectorState& s = Collector();
    if (s.collectPausedByDeepProfiler || s.collectPaused) return false;
    if (s.enable) return true;
    return UnscaledSeconds() - s.lastFailTime >= kFailCheckInterval;
}

// Brings the labels up to date and then writes the form. The refresh steps must precede
// DeviceProfileDue, since they can set deviceProfileDirty or replace the snapshot it compares.
// Without collectInfo the result is an empty form that carries no block.
BuiltForm BuildForm(bool includeQuickDebugExtras, const std::string& trackingEventsPayload) {
    CollectorState& s = Collector();
    BuiltForm built;
    if (!s.collectInfo) return built;
    RefreshEmulatorDetection();
    ApplyKelvoEmulatorFallbackHeuristics();
    // The two calls above rebuild the text when they change the verdict, so this fills it in only
    // when it is still empty.
    if (s.collectInfo->EmulatorReport.empty()) RebuildEmulatorReport();
    RefreshNetworkType();
    RiskSnapshotHeavyCatchUp();
    const CollectInfo& info = *s.collectInfo;
    built.carriesDeviceProfile = DeviceProfileDue(info);
    // The snapshot is copied along with the form because the collector's own may change while the
    // post is under way; CommitDeviceProfile then records the text that was really sent.
    built.riskSnapshot = info.RiskSnapshot;
    Form form;
    WriteMainBody(form, info, built.carriesDeviceProfile, includeQuickDebugExtras);
    if (!trackingEventsPayload.empty()) form.Add("trackingEvents", trackingEventsPayload);
    WriteTimings(form, info);
    built.text = std::move(form.text());
    return built;
}

// The device-profile marks move only once a form that carried the block has been accepted, so a
// failed report leaves the block due for the next one.
void CommitDeviceProfile(const BuiltForm& form) {
    // A form without the block must not move the marks, or the block would count as uploaded and
    // be held back.
    if (!form.carriesDeviceProfile) return;
    CollectorState& s = Collector();
    s.lastUploadedRiskSnapshot = form.riskSnapshot;
    s.deviceProfileDirty = false;
    s.lastDeviceProfileUploadRealtime = Now();
}

// Builds two forms and discards them. Nothing is committed, so the block stays due for the first
// real report, but the refresh steps inside BuildForm do take effect.
void WarmUpFormEncoder() {
    if (!Collector().collectInfo) return;
    for (int i = 0; i < 2; ++i) static_cast<void>(BuildForm(false, ""));
}

// Hands out the text alone, so the information CommitDeviceProfile needs is dropped and building a
// form this way does not mark the block as uploaded.
std::string RuRidevadizMgr::BuildReportFormData(bool includeQuickDebugExtras, const std::string& trackingEventsPayload) {
    return BuildForm(includeQuickDebugExtras, trackingEventsPayload).text;
}

// Runs the gates from the cheapest on and starts at most one routine. Every early return comes
// before the tracking events are taken, so a skipped step leaves them queued.
void RuRidevadizMgr::ReportStep(double memoryMs, double luaMs, double thermalMs, float now) {
    CollectorState& s = Collector();
    if (!CheckCanLog()) return;
    // One report at a time: the one still under way carries the data (the tracking events wait).
    if (!s.reportUnderWay.expired()) return;
    if (!s.collectInfo || s.collectInfo->Device.empty()) {
        engine::Debug::LogWarning("[RuRidevadiz] 设备 ID 为空，跳过上报");
        return;
    }
    // Read once, so the address, the form extras and the failure rule agree even if quick debug is
    // switched while the routine runs.
    const bool quickDebug = s.quickDebug;
    const std::string address = quickDebug ? QuickDebug().reportPath : s.reportPath.value_or("");
    if (address.empty()) {
        engine::Debug::LogWarning(quickDebug ? "[RuRidevadiz] 快速调试地址未设置，跳过上报" : "[RuRidevadiz] 上报地址未设置，跳过上报");
        return;
    }
    CollectInfo& info = *s.collectInfo;
    if (info.TargetFPS <= 0) {
        engine::Debug::LogWarning("[RuRidevadiz] TargetFPS<=0，跳过上报");
        return;
    }
    info.CollectTimingMemoryMs = static_cast<float>(memoryMs);
    info.CollectTimingLuaMs = static_cast<float>(luaMs);
    info.CollectTimingThermalMs = static_cast<float>(thermalMs);
    info.CollectTimingFormMs = 0.0f;
    const double total = memoryMs + luaMs + thermalMs;
    info.CollectTimingTotalMs = static_cast<float>(total);
    // An age of -1 says that no battery sample exists yet. Otherwise it is plain elapsed time: a
    // sample at 88 seen at 100 gives 12.
    info.BatterySampleAgeSec = s.lastBatterySampleRealtime < 0.0f ? -1.0f : now - s.lastBatterySampleRealtime;
    // Repeats the timings as one readable text. For 1.5 ms of memory, 0.25 ms of Lua and no
    // thermal time it begins "memoryNative=1.500;lua=0.250;thermal=0.000" and ends "total=1.750".
    info.CollectTimingDetail = "memoryNative=" + FormText::Fixed(memoryMs, 3) + ";lua=" + FormText::Fixed(luaMs, 3) +
                               ";thermal=" + FormText::Fixed(thermalMs, 3) +
                               ";batteryAgeSec=" + FormText::Fixed(info.BatterySampleAgeSec, 1) +
                               ";batteryIntervalSec=" + FormText::General(kBatterySampleInterval) +
                               ";total=" + FormText::Fixed(total, 3);
    // The number itself has no meaning; what counts is who owns it. The state merely observes the
    // pointer and the routine receives it by move, so the gate in ReportStep opens by itself when
    // the routine's frame goes.
    auto underWay = std::make_shared<int>(0);
    s.reportUnderWay = underWay;
    // Taking the payload empties the queue, so it is done here, where the report is sure to be
    // started.
    StartCoroutine(ReportRoutine(std::move(underWay), address, quickDebug, TakeTrackingEventsPayload()));
}

// ---- tracking events ----

void RuRidevadizMgr::AppendTrackingEventJson(const std::string& eventJson) {
    // The text is stored without being parsed. It has to be one complete JSON value, because the
    // payload joins the texts with commas into an array.
    if (eventJson.empty()) return;
    TrackingQueue& q = TrackingEvents();
    std::lock_guard lock(q.lock);
    // At 200 waiting events the oldest one makes room for the new one, so the queue keeps the
    // latest events and stays within the limit.
    if (q.texts.size() >= kMaxPendingTrackingEvents) q.texts.pop_front();
    q.texts.push_back(eventJson);
}

std::size_t RuRidevadizMgr::PendingTrackingEventCount() {
    TrackingQueue& q = TrackingEvents();
    std::lock_guard lock(q.lock);
    return q.texts.size();
}

// Empties the queue and returns its events as one JSON array, or empty text when there is nothing
// to send. The swap is done under the lock and the joining outside it, so threads that append wait
// just for the swap.
std::string RuRidevadizMgr::TakeTrackingEventsPayload() {
    std::deque<std::string> texts;
    {
        TrackingQueue& q = TrackingEvents();
        std::lock_guard lock(q.lock);
        if (q.texts.empty()) return "";
        texts.swap(q.texts);
    }
    std::string payload;
    // A first guess of 256 bytes per event, capped at 4096: three events reserve 768 and twenty
    // reserve 4096. Longer text still grows as needed.
    payload.reserve(std::min<std::size_t>(4096, 256 * texts.size()));
    payload += '[';
    std::size_t length = 1;
    int written = 0;
    for (const std::string& text : texts) {
        if (text.empty()) continue;
        // The limit counts UTF-16 units although the text is held in bytes, so size() would
        // overcount non-ASCII events. The comma is charged to each event after the first.
        const std::size_t add = FormText::Utf16Length(text) + (written > 0 ? 1 : 0);
        // The extra 1 keeps room for the closing bracket. Starting from 1 for the opening one, two
        // events of 10 units bring the length to 11 and then 22, or 23 when closed. The first
        // event that does not fit ends the loop; it and those after it are not sent.
        if (length + add + 1 > kMaxTrackingEventsPayload) break;
        if (written > 0) payload += ',';
        payload += text;
        length += add;
        ++written;
    }
    // Gives empty text instead of a lone bracket, and BuildForm then leaves the trackingEvents key
    // out.
    if (written == 0) return "";
    payload += ']';
    return payload;
}

}  // namespace Zt
