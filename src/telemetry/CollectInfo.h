/*
 * Defines plain data types with no behaviour: a wide record of collected values, the numeric keys
 * for asking about single device facts, and one frame's timing. The fields start as zero, false or
 * empty, so a fresh record can be read before anything has been written. No field says whether it
 * was filled, and nothing here keeps related fields consistent, so that is left to the code that
 * writes them.
 */
#pragma once
// CollectInfo: the performance collector's record of every collected value, written by its
// probes and statistics and read by the collect form. Fields in declaration order.

#include <cstdint>
#include <string>

namespace Zt {

struct CollectInfo {
    std::string OperatingSystem;
    std::string OsVersion;
    std::string Version;
    std::string HotfixVersion;
    std::string OrvessaSdkVersion;
    std::string KelvoDeviceModelRaw;
    std::string ModelSku;
    std::string AndroidDeviceCodename;
    std::string AndroidBrand;
    std::string AndroidManufacturer;
    std::string DeviceName;
    // False is also the starting value, so it does not by itself show that a check has run; the
    // same holds for IsRooted.
    bool IsEmulator = false;
    int EmulatorTier = 0;
    int EmulatorScore = 0;
    std::string EmulatorEvidence;
    std::string EmulatorReport;
    std::string EmulatorName;
    bool IsRooted = false;
    int SensorProbeSessionCount = 0;
    int SensorFrozenCount = 0;
    int SensorLowVarianceCount = 0;
    int SensorComputerGeneratedCount = 0;
    int SensorLowEntropyCount = 0;
    int SensorDynamicRiskScore = 0;
    float SensorProbeElapsedMs = 0.0f;
    int SensorProbeDurationMs = 0;
    // The accelerometer, magnetometer and gyroscope values come in matching groups of three, so a
    // new per-sensor figure needs one field for each.
    float SensorAccelElapsedMs = 0.0f;
    float SensorMagElapsedMs = 0.0f;
    float SensorGyroElapsedMs = 0.0f;
    float SensorAccelVariance = 0.0f;
    float SensorMagVariance = 0.0f;
    float SensorGyroVariance = 0.0f;
    float SensorAccelEntropy = 0.0f;
    float SensorMagEntropy = 0.0f;
    float SensorGyroEntropy = 0.0f;
    int SensorAccelSampleCount = 0;
    int SensorMagSampleCount = 0;
    int SensorGyroSampleCount = 0;
    float SensorAccelMean = 0.0f;
    float SensorMagMean = 0.0f;
    float SensorGyroMean = 0.0f;
    std::string NetworkType;
    int NetworkLatencyMs = 0;
    std::string Uid;
    std::string Device;
    int CurrentFPS = 0;
    int TargetFPS = 0;
    // Whole megabytes, so fractions are lost, unlike in the float PSS fields further down.
    int TotalMemoryMB = 0;
    int UsedMemoryMB = 0;
    int CPUCoreCount = 0;
    int HardwareCpuCoreCount = 0;
    int GPUMemorySizeMB = 0;
    int LuaMemoryMB = 0;
    float AvailableMemoryPercent = 0.0f;
    float UsedMemoryPercent = 0.0f;
    bool Supports2DArrayTextures = false;
    bool SupportsAstc = false;
    std::int64_t AppRunTimeSeconds = 0;
    std::string ThermalStatusString;
    std::string CustomData;
    std::string RiskSnapshot;
    // Milliseconds here, but FPSSample::deltaTime is in seconds: a frame at 60 per second is about
    // 0.0167 there and 16.7 here.
    float AverageFrameTimeMS = 0.0f;
    float P99FrameTimeMS = 0.0f;
    int LagFrameCount = 0;
    float LagFrameRatio = 0.0f;
    int TotalFramesInPeriod = 0;
    int JankCount = 0;
    int BigJankCount = 0;
    int FpsJitterCount = 0;
    float FpsJitterMs = 0.0f;
    float PeriodSeconds = 0.0f;
    float NativePssMB = 0.0f;
    float PeakNativePssMB = 0.0f;
    float TotalPssMB = 0.0f;
    // The total is a field of its own and is not computed from the parts that follow.
    float CollectTimingTotalMs = 0.0f;
    float CollectTimingMemoryMs = 0.0f;
    float CollectTimingLuaMs = 0.0f;
    float CollectTimingThermalMs = 0.0f;
    float CollectTimingFormMs = 0.0f;
    std::string CollectTimingDetail;
    float BatterySampleAgeSec = 0.0f;
};

// The keys of RuRidevadizMgr::GetDeviceInfo.
enum class ZtDeviceInfo : std::int32_t {
    // Only the first value is written out and the rest count up from it: EmulatorName is 2, Model
    // 7 and DeviceTier 28. Inserting a key in the middle renumbers all those after it and breaks
    // callers that pass plain numbers, so new keys belong at the end. Zero matches no key. The
    // names do not always match the record's fields: SdkVersion stands beside OrvessaSdkVersion,
    // and DeviceScore and DeviceTier have no field of that name.
    IsEmulator = 1, EmulatorName, EmulatorTier, EmulatorScore, EmulatorEvidence, EmulatorReport, Model,
    KelvoDeviceModel, AndroidDeviceCodename, AndroidBrand, AndroidManufacturer, DeviceName, DeviceId,
    OperatingSystem, OsVersion, AppVersion, HotfixVersion, SdkVersion, IsRooted, Uid, TotalMemoryMB,
    CpuCoreCount, HardwareCpuCoreCount, GpuMemoryMB, SupportsAstc, Supports2DArrayTextures, DeviceScore,
    DeviceTier
};

// One sampled frame.
struct FPSSample {
    float timestamp = 0.0f;  // real time since start-up, seconds
    int frameNumber = 0;     // the engine's frame count
    float deltaTime = 0.0f;  // unscaled frame time, seconds
    // Stored with each sample, so a later change of the target rate does not alter what earlier
    // frames are compared with.
    int targetFps = 0;       // the target rate resolved when sampled
};

}  // namespace Zt
