// The device tier, the emulator tier and the capture-mode arbiter.

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <tuple>
#include <vector>

#include "engine/Application.h"
#include "engine/Debug.h"
#include "engine/Engine.h"
#include "engine/SystemInfo.h"
#include "telemetry/RuRidevadizMgr.h"
#include "telemetry/ZtDeviceTier.h"
#include "telemetry/ZtEmulatorTier.h"
#include "telemetry/ZtPerformanceMode.h"

namespace {

using Zt::ZtDeviceTier;
using Zt::ZtEmulatorTier;
using Zt::ZtPerfCaptureMode;
using Zt::ZtPerformanceMode;

// Walks Compute through a table of scores and evidence strings. The score sets the lower bounds: 2
// stays Real even with qemu evidence, while 3 is already Suspect. From 6 on the evidence decides.
// "none" or an empty string leaves the verdict at Suspect, a software renderer or ranchu raises it
// to Emulator, and an ANGLE renderer naming a real GPU does not. Such a renderer also outweighs
// kelvo_gpu: alone that entry gives Emulator, beside "gl=ANGLE (Adreno 740)" it gives Suspect.
TEST(EmulatorTier, VerdictsFromScoreAndEvidence) {
    struct Case {
        int score;
        const char* evidence;
        int tier;
    } cases[] = {
        {2, "ro.kernel.qemu(+9)", ZtEmulatorTier::Real},
        {3, "ro.kernel.qemu(+9)", ZtEmulatorTier::Suspect},
        {6, "none", ZtEmulatorTier::Suspect},
        {6, "", ZtEmulatorTier::Suspect},
        {6, "gl=Google SwiftShader(+4)", ZtEmulatorTier::Emulator},
        {6, "gl=ANGLE (Samsung Xclipse 920)(+2)", ZtEmulatorTier::Suspect},
        {6, "gl=ANGLE (Samsung Xclipse 920)(+2);hw=ranchu(+5)", ZtEmulatorTier::Emulator},
        {6, "kelvo_gpu(+4)", ZtEmulatorTier::Emulator},
        {6, "kelvo_gpu(+4);gl=ANGLE (Adreno 740)", ZtEmulatorTier::Suspect},
        {7, "gl=  LLVMpipe ;x", ZtEmulatorTier::Emulator},
        {9, "gl=;abi=x86(+3)", ZtEmulatorTier::Emulator},
        {9, "gl=(+3)", ZtEmulatorTier::Suspect},
        {8, "kelvo_name(+6)", ZtEmulatorTier::Emulator},
    };
    for (const Case& c : cases) {
        // The streamed score and evidence name the failing row, since the loop goes on after a
        // failed expectation.
        EXPECT_EQ(ZtEmulatorTier::Compute(c.score, c.evidence), c.tier) << c.score << " " << c.evidence;
    }
}

// The two renderer predicates get lower-case text here. ANGLE is benign when the string also names
// a known GPU, as in "angle (mali-g78)"; "angle (vendor x)" is suspicious. A plain hardware name
// is neither benign ANGLE nor suspicious.
TEST(EmulatorTier, RendererRulesAndLabels) {
    EXPECT_TRUE(ZtEmulatorTier::IsBenignAngleRenderer("angle (mali-g78)"));
    EXPECT_FALSE(ZtEmulatorTier::IsBenignAngleRenderer("mali-g78"));
    EXPECT_FALSE(ZtEmulatorTier::IsBenignAngleRenderer(""));
    EXPECT_TRUE(ZtEmulatorTier::IsSuspiciousGpuRenderer("angle (vendor x)"));
    EXPECT_TRUE(ZtEmulatorTier::IsSuspiciousGpuRenderer("llvmpipe (llvm 15)"));
    EXPECT_FALSE(ZtEmulatorTier::IsSuspiciousGpuRenderer("angle (adreno 740)"));
    EXPECT_FALSE(ZtEmulatorTier::IsSuspiciousGpuRenderer("adreno 740"));
    EXPECT_STREQ(ZtEmulatorTier::TierLabel(0), "真机");
    EXPECT_STREQ(ZtEmulatorTier::TierLabel(1), "疑似");
    EXPECT_STREQ(ZtEmulatorTier::TierLabel(2), "模拟器");
    // A tier outside 0 to 2 falls back to the label of tier 0.
    EXPECT_STREQ(ZtEmulatorTier::TierLabel(7), "真机");
    EXPECT_TRUE(ZtEmulatorTier::IsHighConfidenceEmulator(2));
    EXPECT_FALSE(ZtEmulatorTier::IsHighConfidenceEmulator(1));
}

// The tier, the platform and the machine description are static state shared by the whole process,
// so the fixture resets the tier on both sides of a test.
class DeviceTierTest : public ::testing::Test {
protected:
    void SetUp() override {
        engine::Debug::SetConsoleOutput(false);
        engine::Engine::Start();
        ZtDeviceTier::ResetForTests();
    }
    void TearDown() override {
        ZtDeviceTier::ResetForTests();
        engine::Engine::Shutdown();
    }
    // Installs a made-up machine. Fields without a parameter keep the values of MachineDefaults.
    // The score does not follow by itself in these tests: Init is called afterwards to compute it
    // from the new data.
    static void Device(engine::RuntimePlatform platform, int cores, int mhz, int memory, int gpuMemory, bool compute,
                       bool instancing, std::string cpu = "", std::string gpu = "", std::string model = "Model") {
        engine::Application::SetPlatform(platform);
        engine::DeviceInfo d = engine::SystemInfo::MachineDefaults();
        d.processorCount = cores;
        d.processorFrequency = mhz;
        d.systemMemorySize = memory;
        d.graphicsMemorySize = gpuMemory;
        d.supportsComputeShaders = compute;
        d.supportsInstancing = instancing;
        d.processorType = std::move(cpu);
        d.graphicsDeviceName = std::move(gpu);
        d.deviceModel = std::move(model);
        engine::SystemInfo::SetInfo(d);
    }
};

// Init may be called again and again, and each call scores the machine installed just before. The
// weights differ by platform: 4 cores earn 7.5 on Android and 5 on Linux.
TEST_F(DeviceTierTest, ScoresAndTiersByPlatform) {
    using P = engine::RuntimePlatform;
    // 4 cores: 7.5; 1800 MHz: 13.5; MT: 5; 3072 MB: 7.5; compute 15; 1536 MB: 7.5; instancing 15;
    // Mali-G52: 52/7 = 7.43 -> 78.43, truncated 78.
    Device(P::Android, 4, 1800, 3072, 1536, true, true, "MT6765", "Mali-G52");
    ZtDeviceTier::Init();
    EXPECT_EQ(ZtDeviceTier::CurrentScore(), 78);
    // 78 lies above the low threshold of 60 and not above the high one of 85, hence Medium.
    EXPECT_EQ(ZtDeviceTier::CurrentTier(), ZtDeviceTier::Tier::Medium);
    EXPECT_STREQ(ZtDeviceTier::TierLabel(), "中端");

    // 4 cores: 5; 2000 MHz: 11.43; 8192 MB: 10; compute 20; 2048 MB: 7.5 -> 53.93.
    Device(P::LinuxPlayer, 4, 2000, 8192, 2048, true, false);
    ZtDeviceTier::Init();
    EXPECT_EQ(ZtDeviceTier::CurrentScore(), 53);
    EXPECT_STREQ(ZtDeviceTier::TierLabel(), "低端");

    // The iPhone gets 100 although its frequency reads 0 and it has neither compute nor
    // instancing. Cores, memory and graphics memory all lie above the limits tested below.
    Device(P::IPhonePlayer, 6, 0, 4096, 1100, false, false);
    ZtDeviceTier::Init();
    EXPECT_EQ(ZtDeviceTier::CurrentScore(), 100);
    EXPECT_EQ(ZtDeviceTier::CurrentTier(), ZtDeviceTier::Tier::High);

    // Hardware limits: the low threshold, whatever else the device has.
    for (auto [cores, memory, gpu] : {std::tuple{2, 16384, 8192}, std::tuple{8, 2048, 8192}, std::tuple{8, 16384, 1024}}) {
        // Each tuple puts one value exactly on its limit (2 cores, 2048 MB, 1024 MB) and leaves
        // the other two high, so a score of 60 can come from that one limit.
        Device(P::Android, cores, 3000, memory, gpu, true, true);
        ZtDeviceTier::Init();
        EXPECT_EQ(ZtDeviceTier::CurrentScore(), 60) << cores << " " << memory << " " << gpu;
        EXPECT_EQ(ZtDeviceTier::CurrentTier(), ZtDeviceTier::Tier::Low);
    }
    // One megabyte above both memory limits. Together with the tuples above this shows that the
    // limits are inclusive.
    Device(P::Android, 8, 3000, 2049, 1025, false, false);
    ZtDeviceTier::Init();
    EXPECT_NE(ZtDeviceTier::CurrentScore(), 60) << "2049 MB is no limit";
}

TEST_F(DeviceTierTest, BonusesThresholdsAndSpecialDevices) {
    // The number after "Mali-G" is divided by 7; the 14 of "MP14" plays no part.
    EXPECT_FLOAT_EQ(ZtDeviceTier::GetGPUBonusScore("Mali-G78 MP14"), 78.0f / 7.0f);
    // The "(TM)" between name and number stops the model from being read, so the bonus is 0, while
    // "Adreno 740" gives 740 / 70.
    EXPECT_FLOAT_EQ(ZtDeviceTier::GetGPUBonusScore("Adreno (TM) 740"), 0.0f);
    EXPECT_FLOAT_EQ(ZtDeviceTier::GetGPUBonusScore("Adreno 740"), 740.0f / 70.0f);
    EXPECT_FLOAT_EQ(ZtDeviceTier::GetGPUBonusScore("Mali-T880"), 0.0f);
    EXPECT_FLOAT_EQ(ZtDeviceTier::GetGPUBonusScore("PowerVR Rogue"), 8.0f);
    // 888 / 100 would be 8.88, but the result is 8; 450 gives 4.5 by the same division.
    EXPECT_FLOAT_EQ(ZtDeviceTier::GetCPUBonusScore("Qualcomm Snapdragon 888"), 8.0f);
    EXPECT_FLOAT_EQ(ZtDeviceTier::GetCPUBonusScore("Snapdragon 450"), 4.5f);
    EXPECT_FLOAT_EQ(ZtDeviceTier::GetCPUBonusScore("Snapdragon"), 0.0f);
    EXPECT_FLOAT_EQ(ZtDeviceTier::GetCPUBonusScore("Dimensity 9000"), 5.0f);
    EXPECT_FLOAT_EQ(ZtDeviceTier::GetCPUBonusScore(""), 0.0f);

    // Thresholds before Init change no tier; after it they re-sort the score.
    ZtDeviceTier::SetThresholds(10, 20);
    EXPECT_EQ(ZtDeviceTier::CurrentTier(), ZtDeviceTier::Tier::Medium);
    // Puts 60 and 85 back, so that the next Init sorts its score by them.
    ZtDeviceTier::SetThresholds(60, 85);
    Device(engine::RuntimePlatform::Android, 4, 1800, 3072, 1536, true, true, "MT6765", "Mali-G52", "SM-X");
    ZtDeviceTier::Init();
    // The score is still 78, now below the low threshold of 80, so the tier drops to Low without a
    // new Init.
    ZtDeviceTier::SetThresholds(80, 90);
    EXPECT_EQ(ZtDeviceTier::CurrentTier(), ZtDeviceTier::Tier::Low);
    EXPECT_TRUE(ZtDeviceTier::MeetsTier(ZtDeviceTier::Tier::Low));
    EXPECT_FALSE(ZtDeviceTier::MeetsTier(ZtDeviceTier::Tier::Medium));
    ZtDeviceTier::SetThresholds(60, 85);
    // A score equal to a threshold belongs to the lower tier: 60 is Low and 61 Medium, 85 is
    // Medium and 86 High.
    struct Edge {
        int score;
        ZtDeviceTier::Tier tier;
    } edges[] = {{60, ZtDeviceTier::Tier::Low}, {61, ZtDeviceTier::Tier::Medium}, {85, ZtDeviceTier::Tier::Medium},
                 {86, ZtDeviceTier::Tier::High}};
    for (const Edge& e : edges) {
        ZtDeviceTier::RegisterSpecialDevice("SM-X", e.score);  // the running device: applies at once
        EXPECT_EQ(ZtDeviceTier::CurrentScore(), e.score);
        EXPECT_EQ(ZtDeviceTier::CurrentTier(), e.tier) << e.score;
    }
    // An entry for another model leaves the running device at 86, the score of the last edge.
    ZtDeviceTier::RegisterSpecialDevice("Other", 99);
    EXPECT_EQ(ZtDeviceTier::CurrentScore(), 86);
    ZtDeviceTier::RegisterSpecialDevice("", 1);
    // Replaces the 86 registered for this model. The hardware alone would score 78, so 40 after
    // Init can come from this entry alone.
    ZtDeviceTier::RegisterSpecialDevice("SM-X", 40);
    ZtDeviceTier::Init();
    EXPECT_EQ(ZtDeviceTier::CurrentScore(), 40) << "a special device's score wins at Init";
}

// Records every log message while a test runs, because the mode changes are checked by their
// messages as well as by their state.
class ModeTest : public ::testing::Test {
protected:
    void SetUp() override {
        engine::Debug::SetConsoleOutput(false);
        engine::Engine::Start();
        Zt::RuRidevadizMgr::ResetForTests();
        // The handler captures this fixture, so TearDown has to remove it before the object dies.
        // It is added after the reset, which keeps messages of the reset out of the log.
        handler_ = engine::Debug::AddMessageHandler(
            [this](engine::LogType, const std::string& message, const std::string&) { log_.push_back(message); });
    }
    void TearDown() override {
        engine::Debug::RemoveMessageHandler(handler_);
        Zt::RuRidevadizMgr::ResetForTests();
        engine::Engine::Shutdown();
    }
    // Compares whole messages; a text that is just part of a message counts as 0.
    int Count(const std::string& text) const { return static_cast<int>(std::count(log_.begin(), log_.end(), text)); }
    std::vector<std::string> log_;
    int handler_ = 0;
};

// The mode is None, RegularCollect or DeepProfiler. The deep profiler may take over from regular
// collection, but not the other way round, and an exit counts only for the mode that is active.
TEST_F(ModeTest, TheDeepProfilerPreemptsAndReleasesTheCollector) {
    EXPECT_EQ(ZtPerformanceMode::CurrentMode(), ZtPerfCaptureMode::None);
    EXPECT_FALSE(ZtPerformanceMode::IsDeepProfilerActive());
    EXPECT_FALSE(ZtPerformanceMode::IsRegularCollectActive());
    EXPECT_TRUE(ZtPerformanceMode::TryEnterDeepProfiler());
    EXPECT_EQ(Count("[ZtPerformanceMode] enter DeepProfiler"), 1);
    EXPECT_EQ(Count("[RuRidevadiz] 常规采集已暂停（Deep Profiler 占用）"), 0) << "no notice from None";
    EXPECT_FALSE(ZtPerformanceMode::TryEnterRegularCollect());
    EXPECT_EQ(Count("[ZtPerformanceMode] Deep Profiler 运行中，无法启动常规采集"), 1);
    // Leaving a mode that is not held changes nothing: the deep profiler stays active.
    ZtPerformanceMode::ExitRegularCollect();
    EXPECT_EQ(ZtPerformanceMode::CurrentMode(), ZtPerfCaptureMode::DeepProfiler);
    ZtPerformanceMode::ExitDeepProfiler();
    EXPECT_EQ(ZtPerformanceMode::CurrentMode(), ZtPerfCaptureMode::None);

    EXPECT_TRUE(ZtPerformanceMode::TryEnterRegularCollect());
    // Entering regular collection a second time succeeds too.
    EXPECT_TRUE(ZtPerformanceMode::TryEnterRegularCollect());
    ZtPerformanceMode::ExitDeepProfiler();
    EXPECT_EQ(ZtPerformanceMode::CurrentMode(), ZtPerfCaptureMode::RegularCollect);
    // The first half already logged one "enter DeepProfiler"; without clearing, the counts below
    // would be 2.
    log_.clear();
    EXPECT_TRUE(ZtPerformanceMode::TryEnterDeepProfiler());
    EXPECT_EQ(Count("[RuRidevadiz] 常规采集已暂停（Deep Profiler 占用）"), 1);
    EXPECT_TRUE(Zt::RuRidevadizMgr::IsCollectPausedByDeepProfiler());
    EXPECT_FALSE(Zt::RuRidevadizMgr::SendingEnabled());
    EXPECT_TRUE(ZtPerformanceMode::TryEnterDeepProfiler());
    EXPECT_EQ(Count("[ZtPerformanceMode] enter DeepProfiler"), 1) << "a second entry changes nothing";
    // One exit ends the mode after two entries, so entries are not counted.
    ZtPerformanceMode::ExitDeepProfiler();
    EXPECT_EQ(Count("[RuRidevadiz] Deep Profiler 释放，常规采集恢复 enable=True"), 1);
    EXPECT_EQ(Count("[ZtPerformanceMode] exit DeepProfiler"), 1);
    EXPECT_FALSE(Zt::RuRidevadizMgr::IsCollectPausedByDeepProfiler());
    // The mode after release is None and not RegularCollect, although the pause of the collector
    // has been lifted.
    EXPECT_EQ(ZtPerformanceMode::CurrentMode(), ZtPerfCaptureMode::None);
}

}  // namespace
