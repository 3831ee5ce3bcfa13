/*
 * Describes the machine the engine runs on, from system calls and /proc/cpuinfo, and lets a caller
 * replace that description. One shared record holds it, but model and memory size are copied in
 * from the device facts on each read, so those two must be changed there as well.
 */
#include "engine/SystemInfo.h"

#include <sys/utsname.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <string>
#include <thread>

#include "EngineInternal.h"
#include "engine/Application.h"
#include "engine/DeviceFacts.h"

namespace engine {
namespace {

std::string Trim(std::string s) {
    const auto begin = s.find_first_not_of(" \t\r\n");
    if (begin == std::string::npos) return {};
    const auto end = s.find_last_not_of(" \t\r\n");
    return s.substr(begin, end - begin + 1);
}

// The value of the first "key : value" line of /proc/cpuinfo with this key.
std::string CpuInfo(const std::string& key) {
    std::ifstream in("/proc/cpuinfo");
    std::string line;
    while (std::getline(in, line)) {
        const auto colon = line.find(':');
        if (colon == std::string::npos) continue;
        // Both sides are trimmed because the file pads its keys: "cpu MHz\t\t: 2400.5" matches the
        // key "cpu MHz" and gives "2400.5".
        if (Trim(line.substr(0, colon)) == key) return Trim(line.substr(colon + 1));
    }
    return {};
}

DeviceInfo& Stored() {
    static DeviceInfo info = SystemInfo::MachineDefaults();
    return info;
}

// The model and the memory are device facts: read from there on every look.
DeviceInfo& Current() {
    DeviceInfo& info = Stored();
    const DeviceFacts facts = Device::Facts();
    info.deviceModel = facts.model;
    info.systemMemorySize = facts.memoryMb;
    return info;
}

}  // namespace

DeviceInfo SystemInfo::MachineDefaults() {
    DeviceInfo d;
    const DeviceFacts facts = Device::FromMachine();
    d.deviceModel = facts.model;
    d.systemMemorySize = facts.memoryMb;
    char host[256] = {};
    // The zeroed buffer and the length reduced by one leave a terminating zero even when the name
    // fills the rest.
    if (gethostname(host, sizeof host - 1) == 0) d.deviceName = host;
    d.processorType = CpuInfo("model name");
    if (d.processorType.empty()) d.processorType = "Unknown";
    d.processorCount = static_cast<int>(std::thread::hardware_concurrency());
    const std::string mhz = CpuInfo("cpu MHz");
    if (!mhz.empty()) {
        try {
            // The fraction is cut off, so "2400.5" becomes 2400; text that is no number throws and
            // gives 0.
            d.processorFrequency = static_cast<int>(std::stod(mhz));
        } catch (...) {
            d.processorFrequency = 0;
        }
    }
    d.graphicsDeviceName = "Headless";
    d.graphicsDeviceVendor = "None";
    d.graphicsDeviceVersion = "None";
    d.graphicsMemorySize = 0;
    utsname uts{};
    if (uname(&uts) == 0) {
        d.operatingSystem = std::string(uts.sysname) + " " + uts.release + " " + uts.machine;
    } else {
        d.operatingSystem = "Unknown";
    }
    return d;
}

const DeviceInfo& SystemInfo::info() { return Current(); }
void SystemInfo::SetInfo(DeviceInfo info) {
    // Without this update the next info() would overwrite the given model and memory size with the
    // old facts. It must precede the move, which empties info.
    Device::Update([&info](DeviceFacts& f) {
        f.model = info.deviceModel;
        f.memoryMb = info.systemMemorySize;
    });
    Stored() = std::move(info);
}
const std::string& SystemInfo::deviceUniqueIdentifier() { return Application::deviceUniqueIdentifier(); }
bool SystemInfo::SupportsTextureFormat(TextureFormat format) {
    const auto& formats = info().supportedTextureFormats;
    return std::find(formats.begin(), formats.end(), format) != formats.end();
}

namespace detail {
void ResetSystemInfo() {
    // Measured once, at the first reset, and reused by later ones. The device facts are not reset
    // here.
    static const DeviceInfo machine = SystemInfo::MachineDefaults();
    Stored() = machine;
}
}  // namespace detail

}  // namespace engine
