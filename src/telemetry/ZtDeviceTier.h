#pragma once
// ZtDeviceTier: rates the device once, when the performance collector starts, with a score of
// 0..100 (processor, memory and graphics parts weighted by platform, in single precision) and
// sorts it into Low, Medium or High. Thresholds can change and single device models can be
// given a fixed score at run time. Main thread only.

#include <cstdint>
#include <string>

namespace Zt {

class ZtDeviceTier {
public:
    enum class Tier : std::int32_t { Low = 0, Medium = 1, High = 2 };

    ZtDeviceTier() = delete;
    // Rates the device from the engine's device information (special device, hardware limits,
    // or the computed score).
    static void Init();
    // Stores both thresholds; re-sorts a score that exists.
    static void SetThresholds(int low, int medium);
    static Tier CurrentTier();
    // "低端", "中端" or "高端".
    static const char* TierLabel();
    // Ignored for an empty model; applies at once when it is this device's model.
    static void RegisterSpecialDevice(const std::string& deviceModel, int score);
    static int CurrentScore();
    static bool MeetsTier(Tier requiredTier);

    // The score parts, from the engine's device information.
    static float CalculateDeviceScore();
    static float GetCPUBonusScore(const std::string& processorType);
    static float GetGPUBonusScore(const std::string& graphicsDeviceName);

    // Test aid: the state of a fresh process.
    static void ResetForTests();
};

const char* ToString(ZtDeviceTier::Tier tier);

}  // namespace Zt
