#pragma once
// Device information. Defaults come from this machine where it has the value (processor,
// memory, operating system); the rest has fixed stand-in values. Tests set what they need.
// Main thread only; reset to the defaults by Engine::Start / Engine::Shutdown.

#include <string>
#include <vector>

#include "engine/TextureFormat.h"

namespace engine {

enum class BatteryStatus { Unknown, Charging, Discharging, NotCharging, Full };
enum class ThermalState { Unknown, Nominal, Fair, Serious, Critical };

struct DeviceInfo {
    std::string deviceModel;
    std::string deviceName;
    int systemMemorySize = 0;  // megabytes
    std::string processorType;
    int processorCount = 0;
    int processorFrequency = 0;  // MHz, 0 when unknown
    std::string graphicsDeviceName;
    std::string graphicsDeviceVendor;
    std::string graphicsDeviceVersion;
    int graphicsMemorySize = 0;  // megabytes
    float batteryLevel = -1.0f;  // 0 to 1, -1 when unknown
    BatteryStatus batteryStatus = BatteryStatus::Unknown;
    ThermalState thermalState = ThermalState::Unknown;
    std::string operatingSystem;
    // What the graphics device samples; this machine's headless device only plain RGBA32.
    std::vector<TextureFormat> supportedTextureFormats{TextureFormat::RGBA32};
    // Graphics capabilities; this machine's headless device has none of them.
    bool supportsComputeShaders = false;
    bool supportsInstancing = false;
    bool supports2DArrayTextures = false;
};

class SystemInfo {
public:
    static const DeviceInfo& info();
    static void SetInfo(DeviceInfo info);
    // The values of this machine (what Engine::Start installs).
    static DeviceInfo MachineDefaults();

    static const std::string& deviceModel() { return info().deviceModel; }
    static const std::string& deviceName() { return info().deviceName; }
    static int systemMemorySize() { return info().systemMemorySize; }
    static const std::string& processorType() { return info().processorType; }
    static int processorCount() { return info().processorCount; }
    static int processorFrequency() { return info().processorFrequency; }
    static const std::string& graphicsDeviceName() { return info().graphicsDeviceName; }
    static const std::string& graphicsDeviceVendor() { return info().graphicsDeviceVendor; }
    static const std::string& graphicsDeviceVersion() { return info().graphicsDeviceVersion; }
    static int graphicsMemorySize() { return info().graphicsMemorySize; }
    static float batteryLevel() { return info().batteryLevel; }
    static BatteryStatus batteryStatus() { return info().batteryStatus; }
    static ThermalState thermalState() { return info().thermalState; }
    static const std::string& operatingSystem() { return info().operatingSystem; }
    static bool supportsComputeShaders() { return info().supportsComputeShaders; }
    static bool supportsInstancing() { return info().supportsInstancing; }
    static bool supports2DArrayTextures() { return info().supports2DArrayTextures; }
    // Whether the graphics device supports the texture format (supportedTextureFormats).
    static bool SupportsTextureFormat(TextureFormat format);
    // Same as Application::deviceUniqueIdentifier().
    static const std::string& deviceUniqueIdentifier();
};

// Garbage collections by generation. The engine has no managed heap, so nothing is ever
// collected: every count is 0.
class GC {
public:
    static int CollectionCount(int generation) {
        static_cast<void>(generation);
        return 0;
    }
};

}  // namespace engine
