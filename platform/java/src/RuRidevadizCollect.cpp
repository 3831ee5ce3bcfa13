#include "java/RuRidevadizCollect.h"

#include <sys/utsname.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <functional>
#include <map>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include "JavaClasses.h"
#include "java/JavaClassDef.h"
#include "engine/Application.h"
#include "engine/DeviceFacts.h"
#include "engine/Engine.h"

namespace java {
namespace {

// "Key:   1234 kB" lines of a /proc file, in kB.
std::map<std::string, double> KbFields(const char* path) {
    std::map<std::string, double> out;
    std::ifstream in(path);
    std::string line;
    while (std::getline(in, line)) {
        const auto colon = line.find(':');
        if (colon == std::string::npos) continue;
        std::istringstream value(line.substr(colon + 1));
        double kb = 0.0;
        if (value >> kb) out[line.substr(0, colon)] = kb;
    }
    return out;
}

struct Memory {
    double usedMb = -1.0, totalMb = -1.0, availablePercent = -1.0, usedPercent = -1.0;
};

Memory ReadMemory() {
    const auto info = KbFields("/proc/meminfo");
    Memory m;
    const auto available = info.find("MemAvailable");
    // The total is the device's memory fact; what is free is read from the machine.
    const double totalKb = engine::Device::Facts().memoryMb * 1024.0;
    if (available == info.end() || totalKb <= 0.0) return m;
    const double availableKb = std::min(available->second, totalKb);
    m.totalMb = totalKb / 1024.0;
    m.usedMb = (totalKb - availableKb) / 1024.0;
    m.availablePercent = availableKb * 100.0 / totalKb;
    m.usedPercent = 100.0 - m.availablePercent;
    return m;
}

// The device's storage (engine::Device::Space of the persistent folder, or "/").
engine::VolumeSpace Storage() {
    std::string folder = "/";
    if (engine::Engine::IsStarted() && !engine::Application::persistentDataPath().empty()) {
        folder = engine::Application::persistentDataPath();
    }
    const auto space = engine::Device::Space(folder);
    if (!space) throw JavaException("java.io.IOException", "statfs failed: " + folder);
    return *space;
}

std::int64_t FreeBytes() { return Storage().freeBytes; }

// An array result lives in the calling thread's buffer of that method.
JavaValue Doubles(std::vector<double> values, std::vector<double>& buffer) {
    buffer = std::move(values);
    return std::span<double>(buffer);
}

std::string Escaped(const std::string& text) {
    std::string out;
    for (char c : text) {
        if (c == '"' || c == '\\') out += '\\';
        if (static_cast<unsigned char>(c) >= 0x20) out += c;
    }
    return out;
}

struct CollectState {
    std::mutex mutex;
    std::string renderer;  // handed over by enrichEmulatorGlRenderer
};

std::shared_ptr<JavaClassDef> MakeCollect() {
    using T = JavaType;
    using Args = JavaClassDef::Args;
    auto c = std::make_shared<JavaClassDef>(RuRidevadizCollect::kClassName);
    auto state = std::make_shared<CollectState>();
    const auto text = [&](const char* name, std::function<std::string()> fn) {
        c->Static(name, {}, T::String, [fn](Args) -> JavaValue { return fn(); });
    };
    text("getModelName", [] { return engine::Device::Facts().model; });
    text("getBrand", [] { return engine::Device::Facts().brand; });
    text("getManufacturer", [] { return engine::Device::Facts().manufacturer; });
    text("getDevice", [] {
        utsname uts{};
        return uname(&uts) == 0 ? std::string(uts.machine) : std::string();
    });
    text("getBatteryTemperatureString", [] { return std::string(); });  // no battery here
    text("getThermalStatusString", [] { return std::string("None"); });
    text("getEmulatorEvidence", [] { return std::string("none"); });
    c->Static("getRiskSnapshotJson", {}, T::String, [state](Args) -> JavaValue {
        std::lock_guard lock(state->mutex);
        return std::string(R"({"rooted":false,"emulatorTier":0,"evidence":"none","sensorProbe":"idle","renderer":")") +
               Escaped(state->renderer) + "\"}";
    });
    c->Static("enrichEmulatorGlRenderer", {T::String}, T::Void, [state](Args a) -> JavaValue {
        std::lock_guard lock(state->mutex);
        state->renderer = JavaClassDef::Arg<std::string>(a, 0);
        return {};
    });
    c->Static("warmUpRiskSnapshot", {}, T::Void, [](Args) -> JavaValue { return {}; });
    c->Static("getHardwareCpuCoreCount", {}, T::Int,
              [](Args) -> JavaValue { return static_cast<std::int32_t>(::sysconf(_SC_NPROCESSORS_CONF)); });
    c->Static("getMemoryStats", {}, T::DoubleArray, [](Args) -> JavaValue {
        thread_local std::vector<double> buffer;
        const Memory m = ReadMemory();
        return Doubles({m.usedMb, m.totalMb, m.availablePercent, m.usedPercent}, buffer);
    });
    c->Static("getProcessPssMB", {}, T::DoubleArray, [](Args) -> JavaValue {
        thread_local std::vector<double> buffer;
        const auto rollup = KbFields("/proc/self/smaps_rollup");
        const auto anon = rollup.find("Pss_Anon");
        const auto pss = rollup.find("Pss");
        if (pss == rollup.end()) return Doubles({-1.0, -1.0}, buffer);
        return Doubles({(anon != rollup.end() ? anon->second : pss->second) / 1024.0, pss->second / 1024.0}, buffer);
    });
    c->Static("getRSSMemoryMBProc", {}, T::Int, [](Args) -> JavaValue {
        const auto status = KbFields("/proc/self/status");
        const auto rss = status.find("VmRSS");
        return static_cast<std::int32_t>(rss == status.end() ? -1.0 : rss->second / 1024.0);
    });
    c->Static("getAvailableMemoryPercent", {}, T::Double, [](Args) -> JavaValue { return ReadMemory().availablePercent; });
    c->Static("getUsedMemoryPercent", {}, T::Double, [](Args) -> JavaValue { return ReadMemory().usedPercent; });
    c->Static("getAvailableStorageMB", {}, T::Long, [](Args) -> JavaValue { return FreeBytes() / (1024 * 1024); });
    c->Static("getAvailableStorageKB", {}, T::Long, [](Args) -> JavaValue { return FreeBytes() / 1024; });
    c->Static("getTotalStorageMB", {}, T::Long, [](Args) -> JavaValue { return Storage().totalBytes / (1024 * 1024); });
    for (const char* name : {"isRooted", "isEmulator", "isSensorProbeRunning", "hasEnoughSensorBehaviorSessions"}) {
        c->Static(name, {}, T::Boolean, [](Args) -> JavaValue { return false; });
    }
    // No motion sensors here: the probe stays idle.
    c->Static("startSensorProbe", {T::Int}, T::Boolean, [](Args) -> JavaValue { return false; });
    for (const char* name : {"getEmulatorScore", "getEmulatorTier", "getSensorProbeSessionCount", "getSensorFrozenCount",
                             "getSensorLowVarianceCount", "getSensorComputerGeneratedCount", "getSensorLowEntropyCount",
                             "getSensorDynamicRiskScore", "getSensorProbeDurationMs", "getSensorAccelSampleCount",
                             "getSensorMagSampleCount", "getSensorGyroSampleCount"}) {
        c->Static(name, {}, T::Int, [](Args) -> JavaValue { return std::int32_t{0}; });
    }
    for (const char* name : {"getSensorProbeElapsedMs", "getSensorAccelElapsedMs", "getSensorMagElapsedMs",
                             "getSensorGyroElapsedMs"}) {
        c->Static(name, {}, T::Long, [](Args) -> JavaValue { return std::int64_t{0}; });
    }
    for (const char* name : {"getSensorAccelVariance", "getSensorMagVariance", "getSensorGyroVariance", "getSensorAccelEntropy",
                             "getSensorMagEntropy", "getSensorGyroEntropy", "getSensorAccelMean", "getSensorMagMean",
                             "getSensorGyroMean"}) {
        c->Static(name, {}, T::Float, [](Args) -> JavaValue { return 0.0f; });
    }
    return c;
}

}  // namespace

std::shared_ptr<JavaClass> MakeRuRidevadizCollect() { return MakeCollect(); }

void RuRidevadizCollect::Restore() { JavaRuntime::RegisterClass(kClassName, MakeRuRidevadizCollect()); }

}  // namespace java
