#pragma once
// "com.wexo.collect.RuRidevadiz", the telemetry SDK's Android collector class, as our Java side
// provides it: static methods answered from this machine, so the collector reports real figures.
//
//   getModelName, getBrand, getManufacturer, getDevice -> String   the device's model fact
//        (engine/DeviceFacts.h), the machine's DMI vendor names ("" when absent) and its
//        architecture as the code name
//   getHardwareCpuCoreCount -> int                    configured processors
//   getMemoryStats -> double[4]                       used MB, total MB, available %, used %
//                                                     (the device's memory fact, /proc/meminfo
//                                                     MemAvailable)
//   getProcessPssMB -> double[2]                      the process's anonymous PSS and whole PSS
//                                                     in MB (/proc/self/smaps_rollup)
//   getRSSMemoryMBProc -> int                         resident MB (/proc/self/status VmRSS)
//   getAvailableMemoryPercent, getUsedMemoryPercent -> double
//   getAvailableStorageMB, getAvailableStorageKB, getTotalStorageMB -> long
//                                                     engine::Device::Space of the engine's
//                                                     persistent folder (or "/"); a folder that
//                                                     cannot be measured throws java.io.IOException
//   getBatteryTemperatureString -> String             "" (no battery)
//   getThermalStatusString -> String                  "None"
//   isRooted -> boolean false; warmUpRiskSnapshot(); getRiskSnapshotJson -> String
//   enrichEmulatorGlRenderer(String); isEmulator -> false, getEmulatorScore -> 0,
//        getEmulatorEvidence -> "none", getEmulatorTier -> 0
//   sensor probe: idle (isSensorProbeRunning false, startSensorProbe(int) false, no sessions,
//        every figure 0)
//
// Array results stay valid until the calling thread's next call of the same method. A call
// with another name or arity throws java.lang.NoSuchMethodError. Tests register a class of
// their own under kClassName (or none) and put this one back with Restore().

namespace java {

class RuRidevadizCollect {
public:
    RuRidevadizCollect() = delete;
    static constexpr const char* kClassName = "com.wexo.collect.RuRidevadiz";
    // Registers this machine's class again.
    static void Restore();
};

}  // namespace java
