#include "java/RuRidevadizCollect.h"

#include <sys/statvfs.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <map>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include "JavaClasses.h"
#include "engine/Application.h"
#include "engine/Engine.h"

namespace java {
namespace {

std::string FirstLine(const char* path) {
    std::ifstream in(path);
    std::string line;
    std::getline(in, line);
    while (!line.empty() && (line.back() == ' ' || line.back() == '\n' || line.back() == '\r')) line.pop_back();
    return line;
}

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
    const auto total = info.find("MemTotal");
    const auto available = info.find("MemAvailable");
    if (total == info.end() || available == info.end() || total->second <= 0.0) return m;
    m.totalMb = total->second / 1024.0;
    m.usedMb = (total->second - available->second) / 1024.0;
    m.availablePercent = available->second * 100.0 / total->second;
    m.usedPercent = 100.0 - m.availablePercent;
    return m;
}

struct statvfs Storage() {
    std::string folder = "/";
    if (engine::Engine::IsStarted() && !engine::Application::persistentDataPath().empty()) {
        folder = engine::Application::persistentDataPath();
    }
    struct statvfs st {};
    if (::statvfs(folder.c_str(), &st) != 0) {
        throw JavaException("java.io.IOException", std::string("statfs failed: ") + std::strerror(errno));
    }
    return st;
}

std::int64_t FreeBytes() {
    const auto st = Storage();
    return static_cast<std::int64_t>(st.f_bavail) * static_cast<std::int64_t>(st.f_frsize);
}

class Collect final : public JavaClass {
public:
    JavaValue CallStatic(std::string_view method, std::span<const JavaValue> args) override {
        if (method == "enrichEmulatorGlRenderer") {
            if (args.size() != 1 || !std::holds_alternative<std::string>(args[0])) NoSuchMethod(method);
            std::lock_guard lock(mutex_);
            renderer_ = std::get<std::string>(args[0]);
            return {};
        }
        if (method == "startSensorProbe") {
            if (args.size() != 1 || !std::holds_alternative<std::int32_t>(args[0])) NoSuchMethod(method);
            return false;  // no motion sensors here: the probe stays idle
        }
        if (!args.empty()) NoSuchMethod(method);
        if (method == "getModelName") {
            const std::string product = FirstLine("/sys/devices/virtual/dmi/id/product_name");
            return product.empty() ? std::string("PC") : product;
        }
        if (method == "getBrand") return FirstLine("/sys/devices/virtual/dmi/id/board_vendor");
        if (method == "getManufacturer") return FirstLine("/sys/devices/virtual/dmi/id/sys_vendor");
        if (method == "getDevice") {
            utsname uts{};
            return uname(&uts) == 0 ? std::string(uts.machine) : std::string();
        }
        if (method == "getHardwareCpuCoreCount") return static_cast<std::int32_t>(::sysconf(_SC_NPROCESSORS_CONF));
        if (method == "getMemoryStats") {
            const Memory m = ReadMemory();
            return Array({m.usedMb, m.totalMb, m.availablePercent, m.usedPercent}, memoryStats_);
        }
        if (method == "getProcessPssMB") {
            const auto rollup = KbFields("/proc/self/smaps_rollup");
            const auto anon = rollup.find("Pss_Anon");
            const auto pss = rollup.find("Pss");
            if (pss == rollup.end()) return Array({-1.0, -1.0}, pss_);
            return Array({(anon != rollup.end() ? anon->second : pss->second) / 1024.0, pss->second / 1024.0}, pss_);
        }
        if (method == "getRSSMemoryMBProc") {
            const auto status = KbFields("/proc/self/status");
            const auto rss = status.find("VmRSS");
            return static_cast<std::int32_t>(rss == status.end() ? -1.0 : rss->second / 1024.0);
        }
        if (method == "getAvailableMemoryPercent") return ReadMemory().availablePercent;
        if (method == "getUsedMemoryPercent") return ReadMemory().usedPercent;
        if (method == "getAvailableStorageMB") return FreeBytes() / (1024 * 1024);
        if (method == "getAvailableStorageKB") return FreeBytes() / 1024;
        if (method == "getTotalStorageMB") {
            const auto st = Storage();
            return static_cast<std::int64_t>(st.f_blocks) * static_cast<std::int64_t>(st.f_frsize) / (1024 * 1024);
        }
        if (method == "getBatteryTemperatureString") return std::string();
        if (method == "getThermalStatusString") return std::string("None");
        if (method == "isRooted" || method == "isEmulator" || method == "isSensorProbeRunning" ||
            method == "hasEnoughSensorBehaviorSessions") {
            return false;
        }
        if (method == "warmUpRiskSnapshot") return {};
        if (method == "getRiskSnapshotJson") {
            std::lock_guard lock(mutex_);
            return std::string(R"({"rooted":false,"emulatorTier":0,"evidence":"none","sensorProbe":"idle","renderer":")") +
                   Escaped(renderer_) + "\"}";
        }
        if (method == "getEmulatorEvidence") return std::string("none");
        if (method == "getEmulatorScore" || method == "getEmulatorTier") return std::int32_t{0};
        static const char* const kIntSensorFigures[] = {
            "getSensorProbeSessionCount", "getSensorFrozenCount",      "getSensorLowVarianceCount",
            "getSensorComputerGeneratedCount", "getSensorLowEntropyCount", "getSensorDynamicRiskScore",
            "getSensorProbeDurationMs",   "getSensorAccelSampleCount", "getSensorMagSampleCount",
            "getSensorGyroSampleCount"};
        for (const char* name : kIntSensorFigures) {
            if (method == name) return std::int32_t{0};
        }
        static const char* const kLongSensorFigures[] = {"getSensorProbeElapsedMs", "getSensorAccelElapsedMs",
                                                         "getSensorMagElapsedMs", "getSensorGyroElapsedMs"};
        for (const char* name : kLongSensorFigures) {
            if (method == name) return std::int64_t{0};
        }
        static const char* const kFloatSensorFigures[] = {
            "getSensorAccelVariance", "getSensorMagVariance", "getSensorGyroVariance", "getSensorAccelEntropy",
            "getSensorMagEntropy",    "getSensorGyroEntropy", "getSensorAccelMean",    "getSensorMagMean",
            "getSensorGyroMean"};
        for (const char* name : kFloatSensorFigures) {
            if (method == name) return 0.0;
        }
        NoSuchMethod(method);
    }

private:
    [[noreturn]] static void NoSuchMethod(std::string_view method) {
        throw JavaException("java.lang.NoSuchMethodError", std::string(RuRidevadizCollect::kClassName) + "." + std::string(method));
    }
    // An array result lives in the calling thread's buffer for that method.
    static JavaValue Array(std::vector<double> values, std::vector<double>& (*buffer)()) {
        std::vector<double>& b = buffer();
        b = std::move(values);
        return std::span<double>(b);
    }
    static std::vector<double>& memoryStats_() {
        thread_local std::vector<double> b;
        return b;
    }
    static std::vector<double>& pss_() {
        thread_local std::vector<double> b;
        return b;
    }
    static std::string Escaped(const std::string& text) {
        std::string out;
        for (char c : text) {
            if (c == '"' || c == '\\') out += '\\';
            if (static_cast<unsigned char>(c) >= 0x20) out += c;
        }
        return out;
    }

    std::mutex mutex_;
    std::string renderer_;
};

}  // namespace

std::shared_ptr<JavaClass> MakeRuRidevadizCollect() { return std::make_shared<Collect>(); }

void RuRidevadizCollect::Restore() { JavaRuntime::RegisterClass(kClassName, MakeRuRidevadizCollect()); }

}  // namespace java
