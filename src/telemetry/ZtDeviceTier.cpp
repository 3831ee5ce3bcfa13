/*
 * Condenses the engine's hardware figures into one score and sorts that score into a tier, both
 * kept with the thresholds and the per-model overrides in one process-wide state. Init takes the
 * first rule that applies: an override for this model, then the hardware limits, then the weighted
 * sum of processor, memory and graphics parts. Init, SetThresholds and RegisterSpecialDevice store
 * through UpdateTierByScore, which keeps score and tier in step. The queries read what was stored
 * last and measure nothing, hence Medium and 0 until something has rated the device.
 */
#include "telemetry/ZtDeviceTier.h"

#include <fmt/format.h>

#include <algorithm>
#include <map>
#include <regex>

#include "engine/Application.h"
#include "engine/Debug.h"
#include "engine/SystemInfo.h"

namespace Zt {
namespace {

struct TierState {
    ZtDeviceTier::Tier tier = ZtDeviceTier::Tier::Medium;
    int score = 0;
    std::map<std::string, int> specialDevices;
    int lowThreshold = 60;
    int mediumThreshold = 85;
};

TierState& TierSettings() {
    static TierState s;
    return s;
}

// Both thresholds belong to the lower tier: with 60 and 85, a score of 60 is Low, 61 and 85 are
// Medium, and 86 is High. The low threshold is tested first and therefore wins if the two overlap.
void UpdateTierByScore(int score) {
    TierState& s = TierSettings();
    s.score = score;
    if (score <= s.lowThreshold) {
        s.tier = ZtDeviceTier::Tier::Low;
    } else if (score <= s.mediumThreshold) {
        s.tier = ZtDeviceTier::Tier::Medium;
    } else {
        s.tier = ZtDeviceTier::Tier::High;
    }
}

float Clamp(float x, float c) { return std::min(std::max(x, 0.0f), c); }

// The first capture group of the first match, as a number; nullopt-like -1 when none.
float FirstNumber(const std::string& text, const std::regex& pattern) {
    // -1 can mean "no number" because the captured digits carry no sign, so a real match is 0 or
    // more. Callers test for below 0.
    std::smatch m;
    if (!std::regex_search(text, m, pattern)) return -1.0f;
    try {
        return static_cast<float>(std::stoll(m[1].str()));
    } catch (const std::exception&) {
        return -1.0f;  // more digits than a number holds: no usable match
    }
}

bool Contains(const std::string& text, const char* word) { return text.find(word) != std::string::npos; }

}  // namespace

const char* ToString(ZtDeviceTier::Tier tier) {
    switch (tier) {
        case ZtDeviceTier::Tier::Low: return "Low";
        case ZtDeviceTier::Tier::Medium: return "Medium";
        case ZtDeviceTier::Tier::High: return "High";
    }
    return "Medium";
}

ZtDeviceTier::Tier ZtDeviceTier::CurrentTier() { return TierSettings().tier; }
int ZtDeviceTier::CurrentScore() { return TierSettings().score; }
// Compares the enum's numbers, so the tiers must stay numbered from weakest to strongest.
bool ZtDeviceTier::MeetsTier(Tier requiredTier) { return static_cast<int>(TierSettings().tier) >= static_cast<int>(requiredTier); }

const char* ZtDeviceTier::TierLabel() {
    switch (TierSettings().tier) {
        case Tier::Low: return "低端";
        case Tier::Medium: return "中端";
        case Tier::High: return "高端";
    }
    return "中端";
}

void ZtDeviceTier::SetThresholds(int low, int medium) {
    TierState& s = TierSettings();
    s.lowThreshold = low;
    s.mediumThreshold = medium;
    engine::Debug::Log(fmt::format("Device tier thresholds set to: Low={}, Medium={}", low, medium));
    // A score of 0 counts as not rated yet and keeps its tier. Otherwise the stored score is
    // sorted again without measuring: 70 is Medium under 60 and 85, but Low after
    // SetThresholds(75, 90).
    if (s.score > 0) {
        UpdateTierByScore(s.score);
        engine::Debug::Log(fmt::format("Re-evaluated tier with new thresholds: {}", ToString(s.tier)));
    }
}

void ZtDeviceTier::RegisterSpecialDevice(const std::string& deviceModel, int score) {
    if (deviceModel.empty()) return;
    // A second registration of the same model replaces the first. The entry also stays for a later
    // Init, which looks here before anything else.
    TierSettings().specialDevices[deviceModel] = score;
    if (deviceModel == engine::SystemInfo::deviceModel()) UpdateTierByScore(score);
}

float ZtDeviceTier::GetCPUBonusScore(const std::string& processorType) {
    if (processorType.empty()) return 0.0f;
    if (Contains(processorType, "Snapdragon")) {
        static const std::regex digits(R"((\d{3,4}))");
        const float n = FirstNumber(processorType, digits);
        // 660 gives 660 / 800 * 8 = 6.6 points, and from 800 on the part stays at 8.
        return n < 0.0f ? 0.0f : std::min(n / 800.0f * 8.0f, 8.0f);
    }
    if (Contains(processorType, "MT") || Contains(processorType, "Dimensity")) return 5.0f;
    return 0.0f;
}

float ZtDeviceTier::GetGPUBonusScore(const std::string& graphicsDeviceName) {
    if (graphicsDeviceName.empty()) return 0.0f;
    if (Contains(graphicsDeviceName, "Mali")) {
        static const std::regex mali(R"(Mali\-?G(\d+))");
        const float n = FirstNumber(graphicsDeviceName, mali);
        // G78 gives 78 / 7, about 11.1 points, and the cap of 15 is reached at 105.
        return n < 0.0f ? 0.0f : std::min(n / 7.0f, 15.0f);
    }
    if (Contains(graphicsDeviceName, "Adreno")) {
        static const std::regex adreno(R"(Adreno\s?(\d+))");
        const float n = FirstNumber(graphicsDeviceName, adreno);
        return n < 0.0f ? 0.0f : std::min(n / 70.0f, 15.0f);
    }
    if (Contains(graphicsDeviceName, "PowerVR")) return 8.0f;
    return 0.0f;
}

float ZtDeviceTier::CalculateDeviceScore() {
    using engine::SystemInfo;
    const auto count = static_cast<float>(SystemInfo::processorCount());
    const auto frequency = static_cast<float>(SystemInfo::processorFrequency());
    const auto memory = static_cast<float>(SystemInfo::systemMemorySize());
    const auto graphicsMemory = static_cast<float>(SystemInfo::graphicsMemorySize());
    const bool compute = SystemInfo::supportsComputeShaders();
    const bool instancing = SystemInfo::supportsInstancing();
    float cpu = 0.0f;
    float mem = 0.0f;
    float gpu = 0.0f;
    switch (engine::Application::platform()) {
        case engine::RuntimePlatform::Android:
            // Eight cores and a frequency of 2000 each fill their 15 points, so with the bonus
            // this part reaches at most 38.
            cpu = Clamp(count * 0.125f * 15.0f, 15.0f) + Clamp(frequency / 2000.0f * 15.0f, 15.0f) +
                  GetCPUBonusScore(SystemInfo::processorType());
            mem = Clamp(memory / 8192.0f * 20.0f, 20.0f);
            gpu = (compute ? 15.0f : 0.0f) + Clamp(graphicsMemory / 4096.0f * 20.0f, 20.0f) + (instancing ? 15.0f : 0.0f) +
                  GetGPUBonusScore(SystemInfo::graphicsDeviceName());
            break;
        case engine::RuntimePlatform::IPhonePlayer:
            cpu = 60.0f + Clamp(count / 6.0f * 10.0f, 10.0f);
            mem = Clamp(memory / 4096.0f * 20.0f, 20.0f);
            gpu = graphicsMemory > 2048.0f ? 60.0f : 50.0f;
            break;
        default:
            cpu = Clamp(count * 0.0625f * 20.0f, 20.0f) + Clamp(frequency / 3500.0f * 20.0f, 20.0f);
            mem = Clamp(memory / 16384.0f * 20.0f, 20.0f);
            gpu = (compute ? 20.0f : 0.0f) + Clamp(graphicsMemory / 8192.0f * 30.0f, 30.0f);
            break;
    }
    // The parts can add up to more than 100, on Android to 38 + 20 + 65 = 123, so the sum is cut
    // to the range here.
    return std::min(std::max(cpu + mem + gpu, 0.0f), 100.0f);
}

void ZtDeviceTier::Init() {
    using engine::SystemInfo;
    TierState& s = TierSettings();
    const std::string& model = SystemInfo::deviceModel();
    if (auto it = s.specialDevices.find(model); it != s.specialDevices.end()) {
        UpdateTierByScore(it->second);
        engine::Debug::Log(fmt::format("Special device {} forced score: {}, tier: {}", model, it->second, ToString(s.tier)));
        return;
    }
    // One limit is enough: eight cores with 2048 of memory still end here. Storing the low
    // threshold itself as the score gives Low, because that bound is inclusive.
    if (SystemInfo::processorCount() < 3 || SystemInfo::systemMemorySize() <= 2048 || SystemInfo::graphicsMemorySize() <= 1024) {
        UpdateTierByScore(s.lowThreshold);
        engine::Debug::Log(fmt::format("[DeviceTier] Hardware limitations detected - Tier:{}", ToString(s.tier)));
        return;
    }
    // The cast drops the fraction before sorting, so 60.9 becomes 60 and is still Low with the
    // default thresholds.
    UpdateTierByScore(static_cast<int>(CalculateDeviceScore()));
    engine::Debug::Log(fmt::format("[DeviceTier] Initialized - Score:{} Tier:{}", s.score, ToString(s.tier)));
}

void ZtDeviceTier::ResetForTests() { TierSettings() = TierState{}; }

}  // namespace Zt
