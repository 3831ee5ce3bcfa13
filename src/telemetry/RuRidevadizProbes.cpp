// The collector's device probes: the Java collector class, the static device identity, the
// memory sample, the battery cache, the thermal state, the hardware labels, the script-facing
// memory and storage getters and the keyed device-information lookup.

#include <algorithm>
#include <chrono>
#include <cmath>
#include <optional>

#include "core/PlatformLabel.h"
#include "engine/Math.h"
#include "engine/Application.h"
#include "engine/SystemInfo.h"
#include "telemetry/RuRidevadizMgr.h"
#include "telemetry/RuRidevadizState.h"
#include "telemetry/ZtDeviceTier.h"
#include "telemetry/ZtFormText.h"

namespace Zt {
namespace {

// The class handle is made on first use and kept; while the class is missing it is tried again
// at each call.
std::optional<java::AndroidJavaClass>& Handle() {
    static std::optional<java::AndroidJavaClass> handle;
    return handle;
}

double ElapsedMs(std::chrono::steady_clock::time_point since) {
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - since).count();
}

// The conversion of the result runs inside the callable too, so a failed call and a result of the
// wrong type both end as no value. Only exceptions derived from std::exception are caught, and the
// callable must return something, since there is no optional of void.
template <class F>
auto Guarded(F&& call) -> std::optional<decltype(call())> {
    try {
        return call();
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

const char* BatteryStatusName(engine::BatteryStatus status) {
    switch (status) {
        case engine::BatteryStatus::Unknown: return "Unknown";
        case engine::BatteryStatus::Charging: return "Charging";
        case engine::BatteryStatus::Discharging: return "Discharging";
        case engine::BatteryStatus::NotCharging: return "NotCharging";
        case engine::BatteryStatus::Full: return "Full";
    }
    return "Unknown";
}

// Folds the finer thermal scale into fewer words: Light becomes Fair, Moderate and Severe become
// Serious, Emergency and Shutdown become Critical. Blanks are ignored for the comparison only; a
// word that matches none of these goes back exactly as it came.
std::string NormaliseThermal(const std::string& raw) {
    if (raw.empty()) return "Unknown";
    const auto first = raw.find_first_not_of(" \t\r\n\f\v");
    const auto last = raw.find_last_not_of(" \t\r\n\f\v");
    // Text made only of blanks has no first character, and substr at npos would throw, hence the
    // guard.
    const std::string trimmed = first == std::string::npos ? std::string() : raw.substr(first, last - first + 1);
    if (trimmed == "Light") return "Fair";
    if (trimmed == "Moderate" || trimmed == "Severe") return "Serious";
    if (trimmed == "Emergency" || trimmed == "Shutdown") return "Critical";
    return raw;
}

// Without a record, flags and numbers read "0" and texts read empty, so the caller cannot tell
// that state from a real false or zero.
std::string Flag(const CollectInfo* info, bool CollectInfo::*field) { return info != nullptr && info->*field ? "1" : "0"; }
std::string Int(const CollectInfo* info, int CollectInfo::*field) { return info != nullptr ? std::to_string(info->*field) : "0"; }
std::string Text(const CollectInfo* info, std::string CollectInfo::*field) { return info != nullptr ? info->*field : ""; }

}  // namespace

// ---- the Java collector class ----

java::JavaValue CallCollector(std::string_view method, std::span<const java::JavaValue> args) {
    // This is a reference to the shared static, so the emplace below serves later calls as well.
    // If the constructor throws, the optional stays empty, which is what lets the next call try
    // again.
    auto& handle = Handle();
    if (!handle) handle.emplace(RuRidevadizMgr::kJavaClass);
    return handle->CallStaticBoxed(method, args);
}

// A Java null arrives as monostate and becomes no value; any other type that is not a string is an
// error and throws.
std::optional<std::string> JavaNullableText(const java::JavaValue& value) {
    if (const auto* text = std::get_if<std::string>(&value)) return *text;
    if (std::holds_alternative<std::monostate>(value)) return std::nullopt;
    throw java::JavaException("java.lang.ClassCastException", "result is not a java.lang.String");
}

// Null and empty text become the same here, so under Guarded a null result counts as a successful
// call with empty text.
std::string JavaTextOf(const java::JavaValue& value) { return JavaNullableText(value).value_or(""); }

// A double holds whole numbers exactly only up to 2^53; a larger 64-bit result would be rounded. A
// boolean is not taken as a number and throws.
double JavaNumberOf(const java::JavaValue& value) {
    if (const auto* i = std::get_if<std::int32_t>(&value)) return *i;
    if (const auto* l = std::get_if<std::int64_t>(&value)) return static_cast<double>(*l);
    if (const auto* d = std::get_if<double>(&value)) return *d;
    if (const auto* f = std::get_if<float>(&value)) return *f;
    throw java::JavaException("java.lang.ClassCastException", "result is not a number");
}

bool JavaBoolOf(const java::JavaValue& value) {
    if (const auto* b = std::get_if<bool>(&value)) return *b;
    throw java::JavaException("java.lang.ClassCastException", "result is not a boolean");
}

// The elements are copied out, so the vector stays valid after the Java value is gone. Null gives
// an empty vector, which FullMemorySample then turns away by its size checks.
std::vector<double> JavaDoublesOf(const java::JavaValue& value) {
    if (const auto* d = std::get_if<std::span<double>>(&value)) return {d->begin(), d->end()};
    if (std::holds_alternative<std::monostate>(value)) return {};
    throw java::JavaException("java.lang.ClassCastException", "result is not a double[]");
}

// ---- probes ----


void ReadStaticDeviceIdentity(CollectInfo& info) {
    info.KelvoDeviceModelRaw = engine::SystemInfo::deviceModel();
    // The emulator fields are cleared before the detection steps at the end of this function;
    // clearing them afterwards would wipe whatever those steps had written there.
    info.IsEmulator = false;
    info.EmulatorTier = 0;
    info.EmulatorScore = 0;
    info.EmulatorEvidence.clear();
    // The engine's model name steps in only when the call fails. A null from Java is a success
    // with empty text and leaves ModelSku empty.
    if (auto model = Guarded([] { return JavaTextOf(CallCollector("getModelName")); })) {
        info.ModelSku = *model;
    } else {
        info.ModelSku = info.KelvoDeviceModelRaw;
    }
    auto brand = Guarded([] { return JavaTextOf(CallCollector("getBrand")); });
    auto manufacturer = Guarded([] { return JavaTextOf(CallCollector("getManufacturer")); });
    auto device = Guarded([] { return JavaTextOf(CallCollector("getDevice")); });
    // The three texts are kept together or not at all: if only getDevice fails, brand and
    // manufacturer are emptied too, so the record never mixes known and failed parts.
    const bool all = brand && manufacturer && device;
    info.AndroidBrand = all ? *brand : "";
    info.AndroidManufacturer = all ? *manufacturer : "";
    info.AndroidDeviceCodename = all ? *device : "";
    RefreshEmulatorDetection();
    ApplyKelvoEmulatorFallbackHeuristics();
    RebuildEmulatorReport();
    CheckRooted();
}

// A failed call and a count of zero or less both give 0, so 0 means that the number of cores is
// not known.
int HardwareCpuCoreCount() {
    const auto count = Guarded([] { return JavaNumberOf(CallCollector("getHardwareCpuCoreCount")); });
    return count && *count > 0 ? static_cast<int>(*count) : 0;
}

void FillHardwareLabels() {
    CollectorState& s = Collector();
    // A label is asked for only while it is empty, so the first non-empty answer is kept and an
    // empty one is tried again at the next call.
    if (s.reportGraphicsDeviceName.empty()) s.reportGraphicsDeviceName = engine::SystemInfo::graphicsDeviceName();
    if (s.reportProcessorType.empty()) s.reportProcessorType = engine::SystemInfo::processorType();
}

double FullMemorySample(CollectInfo& info, double& luaMs) {
    CollectorState& s = Collector();
    auto started = std::chrono::steady_clock::now();
    // Every call is guarded: without the Java class the total stays the engine's figure and the
    // used memory and the percentages read -1.
    const auto stats = Guarded([] { return JavaDoublesOf(CallCollector("getMemoryStats")); });
    // One call delivers used MB, total MB, available percent and used percent, in that order. The
    // block is accepted only with a positive total; otherwise the single calls below take over,
    // and they leave TotalMemoryMB as it was.
    if (stats && stats->size() >= 4 && (*stats)[0] >= 0.0 && (*stats)[1] > 0.0) {
        info.UsedMemoryMB = engine::RoundHalfEvenToInt((*stats)[0]);
        info.TotalMemoryMB = engine::RoundHalfEvenToInt((*stats)[1]);
        info.AvailableMemoryPercent = (*stats)[2] < 0.0 ? -1.0f : static_cast<float>((*stats)[2]);
        info.UsedMemoryPercent = (*stats)[3] < 0.0 ? -1.0f : static_cast<float>((*stats)[3]);
    } else {
        const auto rss = Guarded([] { return JavaNumberOf(CallCollector("getRSSMemoryMBProc")); });
        const auto available = Guarded([] { return JavaNumberOf(CallCollector("getAvailableMemoryPercent")); });
        const auto used = Guarded([] { return JavaNumberOf(CallCollector("getUsedMemoryPercent")); });
        // This path cuts the fraction off where the combined one rounds: 512.7 becomes 512 here
        // and 513 there.
        info.UsedMemoryMB = rss ? static_cast<int>(*rss) : -1;
        info.AvailableMemoryPercent = available ? static_cast<float>(*available) : -1.0f;
        info.UsedMemoryPercent = used ? static_cast<float>(*used) : -1.0f;
    }
    const auto pss = Guarded([] { return JavaDoublesOf(CallCollector("getProcessPssMB")); });
    // When this call fails or gives a negative first figure, the PSS fields keep their earlier
    // values and the peak is not touched.
    if (pss && pss->size() >= 2 && (*pss)[0] >= 0.0) {
        info.NativePssMB = static_cast<float>((*pss)[0]);
        info.TotalPssMB = static_cast<float>((*pss)[1]);
        // The running peak is held in the collector state and the record only mirrors it: samples
        // of 300, 420 and 380 leave 420.
        s.peakNativePssMB = std::max(s.peakNativePssMB, info.NativePssMB);
        info.PeakNativePssMB = s.peakNativePssMB;
    }
    // The clock is read and restarted here so that the Java calls and the part after them are
    // timed apart; the first time is returned, the second goes out through luaMs.
    const double memoryMs = ElapsedMs(started);
    started = std::chrono::steady_clock::now();
    info.LuaMemoryMB = 0;
    info.AppRunTimeSeconds = static_cast<std::int64_t>(Now() - s.startTime);
    luaMs = ElapsedMs(started);
    // Overrides the percentage taken from Java, so that it agrees with the two MB figures: 1500 of
    // 6000 gives 25. The Java value survives only when the total is not positive or used memory is
    // negative. The cap holds the result at 100 should used exceed the total.
    if (info.TotalMemoryMB > 0 && info.UsedMemoryMB >= 0) {
        info.UsedMemoryPercent =
            std::min(static_cast<float>(info.UsedMemoryMB) * 100.0f / static_cast<float>(info.TotalMemoryMB), 100.0f);
    }
    return memoryMs;
}

// Makes the same two writes as the second timed part of FullMemorySample, without any Java call,
// so the memory figures in the record stay as they were.
double UpdateLuaMemoryAndRunTime(CollectInfo& info) {
    const auto started = std::chrono::steady_clock::now();
    info.LuaMemoryMB = 0;
    info.AppRunTimeSeconds = static_cast<std::int64_t>(Now() - Collector().startTime);
    return ElapsedMs(started);
}

void RefreshBatteryCache(float now) {
    CollectorState& s = Collector();
    // A negative time means that no sample was taken yet, so the first call always goes through.
    if (s.lastBatterySampleRealtime >= 0.0f && now - s.lastBatterySampleRealtime < kBatterySampleInterval) return;
    // The time is stamped before the reads, so a failing temperature call also waits out the full
    // interval before it is tried again.
    s.lastBatterySampleRealtime = now;
    const float level = engine::SystemInfo::batteryLevel();
    // The level is a fraction: 0.876 becomes 88. A negative level means unknown and is kept as -1,
    // and the clamp comes before the narrowing to int.
    s.cachedBatteryLevelInt =
        level < 0.0f ? -1 : static_cast<int>(std::clamp<std::int64_t>(engine::RoundHalfEven(level * 100.0f), 0, 100));
    s.cachedBatteryStateStr = BatteryStatusName(engine::SystemInfo::batteryStatus());
    s.cachedBatteryTemperatureStr =
        Guarded([] { return JavaTextOf(CallCollector("getBatteryTemperatureString")); }).value_or("");
}

// A failed call and a null both turn into empty text, which NormaliseThermal reports as "Unknown".
std::string ReadThermalStatus() {
    return NormaliseThermal(Guarded([] { return JavaTextOf(CallCollector("getThermalStatusString")); }).value_or(""));
}

// The result is dropped; what remains is that the Java class handle has been made, if that
// succeeded, and the thermal call has run once.
void WarmUpThermal() { static_cast<void>(ReadThermalStatus()); }

// ---- script-facing getters (the Java failure reaches the caller) ----

int RuRidevadizMgr::GetUsedMemoryMB() { return static_cast<int>(JavaNumberOf(CallCollector("getRSSMemoryMBProc"))); }
float RuRidevadizMgr::GetAvailableMemoryPercent() {
    return static_cast<float>(JavaNumberOf(CallCollector("getAvailableMemoryPercent")));
}
// This is Java's own percentage, not the one FullMemorySample works out from used and total MB, so
// the two need not match.
float RuRidevadizMgr::GetUsedMemoryPercent() { return static_cast<float>(JavaNumberOf(CallCollector("getUsedMemoryPercent"))); }
std::int64_t RuRidevadizMgr::GetAvailableStorageMB() {
    return static_cast<std::int64_t>(JavaNumberOf(CallCollector("getAvailableStorageMB")));
}
std::int64_t RuRidevadizMgr::GetAvailableStorageKB() {
    return static_cast<std::int64_t>(JavaNumberOf(CallCollector("getAvailableStorageKB")));
}
std::int64_t RuRidevadizMgr::GetTotalStorageMB() {
    return static_cast<std::int64_t>(JavaNumberOf(CallCollector("getTotalStorageMB")));
}
// Unlike the memory and storage getters above, this one goes through Guarded, so a script sees
// "Unknown" where those would throw.
std::string RuRidevadizMgr::GetThermalStatusString() { return ReadThermalStatus(); }

std::string RuRidevadizMgr::GetDeviceInfo(int key) {
    const CollectInfo* info = collectInfo();
    using K = ZtDeviceInfo;
    // The key comes from a script as a plain int; one that matches no case leaves the switch and
    // gives empty text.
    switch (static_cast<K>(key)) {
        case K::SdkVersion: return RuRidevadizSdk::Version;
        case K::IsEmulator: return Flag(info, &CollectInfo::IsEmulator);
        case K::IsRooted: return Flag(info, &CollectInfo::IsRooted);
        case K::SupportsAstc: return Flag(info, &CollectInfo::SupportsAstc);
        case K::Supports2DArrayTextures: return Flag(info, &CollectInfo::Supports2DArrayTextures);
        case K::EmulatorTier: return Int(info, &CollectInfo::EmulatorTier);
        case K::EmulatorScore: return Int(info, &CollectInfo::EmulatorScore);
        case K::TotalMemoryMB: return Int(info, &CollectInfo::TotalMemoryMB);
        case K::CpuCoreCount: return Int(info, &CollectInfo::CPUCoreCount);
        case K::HardwareCpuCoreCount: return Int(info, &CollectInfo::HardwareCpuCoreCount);
        case K::GpuMemoryMB: return Int(info, &CollectInfo::GPUMemorySizeMB);
        case K::EmulatorName: return Text(info, &CollectInfo::EmulatorName);
        case K::EmulatorEvidence: return Text(info, &CollectInfo::EmulatorEvidence);
        case K::EmulatorReport: return Text(info, &CollectInfo::EmulatorReport);
        case K::Model: return Text(info, &CollectInfo::ModelSku);
        case K::KelvoDeviceModel: return Text(info, &CollectInfo::KelvoDeviceModelRaw);
        case K::AndroidDeviceCodename: return Text(info, &CollectInfo::AndroidDeviceCodename);
        case K::AndroidBrand: return Text(info, &CollectInfo::AndroidBrand);
        case K::AndroidManufacturer: return Text(info, &CollectInfo::AndroidManufacturer);
        case K::DeviceName: return Text(info, &CollectInfo::DeviceName);
        case K::DeviceId: return Text(info, &CollectInfo::Device);
        case K::OperatingSystem: return Text(info, &CollectInfo::OperatingSystem);
        case K::OsVersion: return Text(info, &CollectInfo::OsVersion);
        case K::AppVersion: return Text(info, &CollectInfo::Version);
        case K::HotfixVersion: return Text(info, &CollectInfo::HotfixVersion);
        // Before there is a record, a uid that is still pending is returned, so a script can read
        // it back early.
        case K::Uid: return info != nullptr ? info->Uid : Collector().pendingUid.value_or("");
        // Score and tier, like the SDK version, do not come from the record and are answered even
        // when there is none.
        case K::DeviceScore: return std::to_string(ZtDeviceTier::CurrentScore());
        case K::DeviceTier: return ZtDeviceTier::TierLabel();
    }
    return "";
}

}  // namespace Zt
