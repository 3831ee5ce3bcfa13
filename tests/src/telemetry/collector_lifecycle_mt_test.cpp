// The collector's lifecycle, frame sampling and statistics, device probes and device labels,
// on a running engine with a scripted Java collector class.

#include "support/CollectorFixture.h"

#include <cmath>

#include "engine/GameObject.h"
#include "engine/Input.h"
#include "engine/Scene.h"
#include "engine/SystemInfo.h"
#include "telemetry/RuRidevadizNetwork.h"
#include "telemetry/RuRidevadizState.h"
#include "telemetry/ZtDeviceTier.h"
#include "telemetry/ZtPerformanceMode.h"

namespace {

using collecttest::CollectorTest;
using M = Zt::RuRidevadizMgr;

TEST_F(CollectorTest, LifecycleFlagsAcrossInitPauseResumeShutDownAndDestruction) {
    M::SetUid("early");
    EXPECT_EQ(M::Uid(), "early") << "the pending id reads before the record exists";
    // No record exists yet to hold the version, so it is lost and reads "0" after Init; the id
    // above is kept until the record is made.
    M::SetHotfixVersion("ignored");
    M::Init(7, "http://first/collect");
    EXPECT_TRUE(M::IsInited());
    EXPECT_TRUE(M::SendingEnabled());
    ASSERT_NE(M::collectInfo(), nullptr);
    // Kept so that the repeat start below can be shown to reuse this very record and not build
    // another.
    const Zt::CollectInfo* first = M::collectInfo();
    EXPECT_EQ(first->Uid, "early");
    EXPECT_EQ(first->HotfixVersion, "0");
    EXPECT_EQ(first->OrvessaSdkVersion, "1.0.6");
    EXPECT_EQ(first->OperatingSystem, "Android");
    EXPECT_EQ(first->ModelSku, "SM-A515F");
    EXPECT_EQ(first->AndroidBrand, "samsung");
    EXPECT_EQ(first->HardwareCpuCoreCount, 8);
    EXPECT_EQ(first->UsedMemoryMB, 1500);
    EXPECT_EQ(first->TotalMemoryMB, 4000);
    EXPECT_EQ(first->RiskSnapshot, "{\"risk\":0}");
    ASSERT_NE(M::instance(), nullptr);
    EXPECT_EQ(M::instance()->gameObject()->name(), "RuRidevadizMgr");
    EXPECT_TRUE(Logged("[RuRidevadiz] init appId=7 → http://first/collect interval=30s device="));
    EXPECT_EQ(Zt::ZtPerformanceMode::CurrentMode(), Zt::ZtPerfCaptureMode::RegularCollect);

    // A repeat start: an empty address keeps the old one, a new id is taken.
    M::Init(8, "");
    EXPECT_EQ(M::AppId(), 8);
    EXPECT_EQ(M::ReportPath(), "http://first/collect");
    EXPECT_EQ(M::collectInfo(), first);
    EXPECT_TRUE(Logged("[RuRidevadiz] Init 已就绪（复用） appId=8 → http://first/collect"));

    M::Pause();
    EXPECT_TRUE(M::IsPaused());
    EXPECT_FALSE(M::SendingEnabled());
    EXPECT_TRUE(Logged("[RuRidevadiz] 性能监控已暂停"));
    M::Resume();
    EXPECT_FALSE(M::IsPaused());
    EXPECT_TRUE(M::SendingEnabled());
    EXPECT_TRUE(Logged("[RuRidevadiz] 性能监控已恢复"));

    // Pre-empted: a resume is noted but sending stays off until the release.
    Zt::ZtPerformanceMode::TryEnterDeepProfiler();
    // Pause and Resume both run while the profiler holds the mode, so the resume can only be
    // remembered, not acted on.
    M::Pause();
    M::Resume();
    EXPECT_TRUE(Logged("[RuRidevadiz] 性能监控已记下恢复，Deep Profiler 占用中，暂不采样"));
    EXPECT_FALSE(M::SendingEnabled());
    // Leaving the profiler turns sending back on without another Resume, because the earlier one
    // was noted.
    Zt::ZtPerformanceMode::ExitDeepProfiler();
    EXPECT_TRUE(M::SendingEnabled());

    M::SetHotfixVersion("42");
    M::SetCustomData("");
    EXPECT_EQ(M::collectInfo()->HotfixVersion, "42");
    // ShutDown only asks for the object's destruction; it is carried out during the next frame,
    // and until then the collector still counts as started.
    M::ShutDown();
    EXPECT_TRUE(M::IsInited()) << "until the object is gone";
    Frame();
    EXPECT_FALSE(M::IsInited());
    EXPECT_EQ(M::instance(), nullptr);
    EXPECT_EQ(engine::GameObject::Find("RuRidevadizMgr"), nullptr);
    EXPECT_NE(M::collectInfo(), nullptr) << "the record outlives the shut-down";

    // The id set between the two runs goes into the new record, while the version "42" stays
    // behind with the old one.
    M::SetUid("later");
    M::Init(9, "http://second/collect");
    EXPECT_TRUE(M::IsInited());
    EXPECT_EQ(M::collectInfo()->Uid, "later");
    EXPECT_EQ(M::collectInfo()->HotfixVersion, "0") << "a first start makes a new record";
    M::SetUid("");
    EXPECT_EQ(M::Uid(), "");

    // The interval is held between 5 seconds and 86,400 seconds (one day), and a value outside is
    // moved to the nearer end, not refused.
    M::SetMemorySampleInterval(1.0f);
    EXPECT_FLOAT_EQ(M::MemorySampleInterval(), 5.0f);
    M::SetMemorySampleInterval(100000.0f);
    EXPECT_FLOAT_EQ(M::MemorySampleInterval(), 86400.0f);
}

TEST_F(CollectorTest, TheSixthFrameIsTheFirstSampleAndAResumeDropsOne) {
    M::Init(1, Url("/collect"));
    M* c = M::instance();
    ASSERT_NE(c, nullptr);
    // Five frames pass unsampled after the start, which is why other tests run more than five
    // before they expect data.
    Frames(5);
    EXPECT_EQ(c->sampleCount(), 0);
    Frame();
    EXPECT_EQ(c->sampleCount(), 1);
    Frames(3);
    EXPECT_EQ(c->sampleCount(), 4);

    M::Pause();
    Frames(3);
    EXPECT_EQ(c->sampleCount(), 4) << "a paused collector does not sample";
    M::Resume();
    EXPECT_EQ(c->sampleCount(), 0) << "resuming empties the ring";
    Frame();
    EXPECT_EQ(c->sampleCount(), 0) << "the first frame after a resume is dropped";
    // The report time has moved up to the dropped frame, so the next period is counted from here
    // and does not reach back over the pause.
    EXPECT_FLOAT_EQ(c->lastReportTime(), Zt::Now());
    Frame();
    EXPECT_EQ(c->sampleCount(), 1);

    // The app going to the background empties the ring; coming back drops one frame.
    M::ReportNow();
    engine::Engine::Get().InjectPause(true);
    Frames(2);
    EXPECT_EQ(c->sampleCount(), 0);
    engine::Engine::Get().InjectPause(false);
    Frame();
    EXPECT_EQ(c->sampleCount(), 0);
    Frame();
    EXPECT_EQ(c->sampleCount(), 1);
    EXPECT_EQ(ReportCount(), 0u) << "the pause cleared the report request";
    // Losing focus empties the ring just as going to the background does.
    engine::Engine::Get().InjectFocus(false);
    Frame();
    EXPECT_EQ(c->sampleCount(), 0);
}

// Starts a collector and feeds its ring by hand, so that every time and frame number is known. The
// figures cover the period that ends at the last report time, so a test sets that time to its
// newest sample before it calls CalculateTrueFPS.
class Statistics : public CollectorTest {
protected:
    void SetUp() override {
        CollectorTest::SetUp();
        M::Init(1, Url("/collect"));
        c_ = M::instance();
    }
    // Samples with consecutive frame numbers from `frame`, each timestamp the previous plus
    // the sample's own frame time, starting at t.
    void Feed(float t, int frame, const std::vector<float>& dts) {
        for (std::size_t i = 0; i < dts.size(); ++i) {
            // The first sample stays at t, because its frame time describes the stretch before it.
            // The span of the window is therefore the sum of the other frame times.
            if (i > 0) t += dts[i];
            c_->EnqueueSample(t, frame + static_cast<int>(i), dts[i]);
        }
        last_ = t;
    }
    M* c_ = nullptr;
    float last_ = 0.0f;
};

TEST_F(Statistics, AWindowAtThirtyFramesPerSecond) {
    // The values sit on and just over each limit. The span is 0.4193 s for 7 frame steps, so the
    // rate is 16.7, rounded to 17.
    Feed(10.0f, 100, {0.033f, 0.0331f, 0.083f, 0.0831f, 0.1f, 0.1001f, 0.0f, 0.02f});
    c_->set_lastReportTime(last_);
    ASSERT_TRUE(c_->CalculateTrueFPS());
    const Zt::CollectInfo& i = *M::collectInfo();
    EXPECT_EQ(i.TargetFPS, 30);
    EXPECT_EQ(i.CurrentFPS, 17);
    EXPECT_EQ(i.TotalFramesInPeriod, 8);
    // At a target of 30 a frame lags above 0.1 s, so 0.1 itself does not count and only 0.1001
    // does. The zero frame time is left out of the ratio: 1 / 7 = 0.1429.
    EXPECT_EQ(i.LagFrameCount, 1);
    EXPECT_EQ(Zt::FormText::Fixed(i.LagFrameRatio, 4), "0.1429");
    EXPECT_EQ(i.JankCount, 5) << "exactly 0.033 s is no jank";
    // The limit is 0.083 s and is exclusive too, which leaves 0.0831, 0.1 and 0.1001.
    EXPECT_EQ(i.BigJankCount, 3);
    EXPECT_EQ(i.FpsJitterCount, 5);
    // The seven positive frame times add up to 452.3 ms, and 452.3 / 7 = 64.61. The zero one still
    // counts among the 8 frames of the period.
    EXPECT_EQ(Zt::FormText::Fixed(i.AverageFrameTimeMS, 2), "64.61");
    EXPECT_EQ(Zt::FormText::Fixed(i.P99FrameTimeMS, 2), "100.10");
    // This is the root mean square distance of the seven positive frame times from the target of
    // 33.33 ms. The squares add up to about 14,023.7; divided by 7 that is 2,003.4, whose root is
    // 44.759.
    EXPECT_EQ(Zt::FormText::Fixed(i.FpsJitterMs, 3), "44.759");
    EXPECT_FLOAT_EQ(i.PeriodSeconds, 30.0f);
    EXPECT_EQ(c_->windowStartIdx(), 0);
    EXPECT_TRUE(Logged("[RuRidevadiz] FPS统计 周期=30s 样本数=8 FPS=17 平均帧时=64.6ms 最差帧时=100.1ms 卡顿帧=1"));
}

TEST_F(Statistics, LagThresholds) {
    struct Case {
        int fps;
        float seconds;
    } cases[] = {{30, 0.1f}, {60, 0.05f}, {144, 0.05f}, {5, 0.5f}, {120, 0.05f}};
    // The threshold is the time of three target frames, held between 0.05 s and 0.5 s. At 30 it is
    // 3 / 30 = 0.1; at 144 the 0.021 is raised to 0.05; at 5 the 0.6 is lowered to 0.5.
    for (const Case& k : cases) EXPECT_FLOAT_EQ(M::GetLagThresholdSeconds(k.fps), k.seconds) << k.fps;
    EXPECT_FLOAT_EQ(M::GetLagThresholdSeconds(0), 0.1f) << "the resolved target (30)";
    // A threshold set by hand replaces the derived one but is held to the same limits. NaN or a
    // negative number removes it, so the derived 0.1 s returns.
    M::SetLagThreshold(0.0f);
    EXPECT_FLOAT_EQ(M::GetLagThresholdSeconds(30), 0.05f);
    M::SetLagThreshold(2.0f);
    EXPECT_FLOAT_EQ(M::GetLagThresholdSeconds(30), 0.5f);
    M::SetLagThreshold(NAN);
    EXPECT_FLOAT_EQ(M::GetLagThresholdSeconds(30), 0.1f);
    M::SetLagThreshold(0.2f);
    M::SetLagThreshold(-1.0f);
    EXPECT_FLOAT_EQ(M::GetLagThresholdSeconds(30), 0.1f);

    // The target: the frame-rate setting, else the refresh rate over the vertical-sync count.
    engine::Application::SetTargetFrameRate(-1);
    engine::QualitySettings::SetVSyncCount(2);
    engine::Screen::SetRefreshRate(120);
    Frame(1.5f);  // past the target cache's second
    EXPECT_EQ(M::ResolveTargetFPS(), 60);
    // A count of 0 leaves the refresh rate undivided. No frame is run in between, so the new count
    // has to take effect at once, without waiting for the cache.
    engine::QualitySettings::SetVSyncCount(0);
    EXPECT_EQ(M::ResolveTargetFPS(), 120);
    engine::Screen::SetRefreshRate(0);
    Frame(1.5f);
    EXPECT_EQ(M::ResolveTargetFPS(), 60) << "the default";
}

TEST_F(Statistics, AllZeroFrameTimesAndTimeRunningBackwards) {
    // The samples span 1 s and their frame numbers go from 10 to 40, so a rate can be worked out
    // even though no frame time is usable.
    for (int i = 0; i < 3; ++i) c_->EnqueueSample(5.0f + 0.5f * static_cast<float>(i), 10 + 15 * i, 0.0f);
    c_->set_lastReportTime(6.0f);
    ASSERT_TRUE(c_->CalculateTrueFPS());
    const Zt::CollectInfo& info = *M::collectInfo();
    // With no positive frame time to average, the result has to be a plain 0 and not a division by
    // zero.
    EXPECT_EQ(info.AverageFrameTimeMS, 0.0f);
    EXPECT_EQ(info.JankCount, 0);
    EXPECT_GT(info.CurrentFPS, 0) << "the rate still comes from the frame numbers";
    const int fps = info.CurrentFPS;

    // The frame number still rises, so the earlier timestamp alone has to be enough to reject the
    // window.
    c_->EnqueueSample(4.0f, 100, 0.016f);  // the clock went back
    c_->set_lastReportTime(6.0f);
    EXPECT_FALSE(c_->CalculateTrueFPS());
    EXPECT_TRUE(Logged("[RuRidevadiz] 时间/帧号倒流，跳过本次计算 (time="));
    EXPECT_EQ(info.CurrentFPS, fps) << "figures kept";
}

TEST_F(Statistics, AFullRingAt144FramesPerSecondStillCoversThePeriod) {
    engine::Application::SetTargetFrameRate(144);
    Frame(1.5f);
    const float dt = 1.0f / 144.0f;
    // The running time is a double, so thousands of small steps do not pile up float rounding; it
    // is narrowed only when a sample is stored.
    double t = 100.0;
    int frame = 0;
    const auto feed = [&](int n) {
        for (int i = 0; i < n; ++i) {
            t += dt;
            c_->EnqueueSample(static_cast<float>(t), ++frame, dt);
        }
        c_->set_lastReportTime(static_cast<float>(t));
    };
    // Thirty seconds at 144 frames are 4,320 samples, and the count equals the capacity
    // afterwards, so the ring and not the period limits the window.
    feed(30 * 144);
    ASSERT_TRUE(c_->CalculateTrueFPS());
    EXPECT_EQ(M::collectInfo()->TotalFramesInPeriod, M::SAMPLE_CAPACITY);
    // The next period writes over the stored window start: the search starts at the oldest slot.
    feed(30 * 144);
    ASSERT_TRUE(c_->CalculateTrueFPS());
    EXPECT_EQ(M::collectInfo()->TotalFramesInPeriod, M::SAMPLE_CAPACITY);
    EXPECT_EQ(M::collectInfo()->CurrentFPS, 144);
    // A short period within the ring: the window starts at the first sample inside it.
    feed(144 * 5);
    ASSERT_TRUE(c_->CalculateTrueFPS());
    const int frames = M::collectInfo()->TotalFramesInPeriod;
    EXPECT_GE(frames, M::SAMPLE_CAPACITY - 2);  // 30 s reach back beyond what the ring holds
    M::SetReportInterval(2.0f);
    feed(144 * 3);
    ASSERT_TRUE(c_->CalculateTrueFPS());
    // Two seconds hold 288 steps, hence 289 samples with both ends. The tolerance covers a sample
    // at the edge that rounding puts on either side.
    EXPECT_NEAR(M::collectInfo()->TotalFramesInPeriod, 2 * 144 + 1, 2);
}

TEST_F(Statistics, SnapshotsSummariseTheirFramesInTheLog) {
    M::EndSnapshot();
    EXPECT_TRUE(Logged("[RuRidevadiz] 未在快照中，忽略 EndSnapshot"));
    // Without a name the summary is labelled "Snapshot". The second start must not replace that
    // label, and the log line below still shows it.
    M::StartSnapshot(std::nullopt);
    M::StartSnapshot("again");
    EXPECT_TRUE(Logged("[RuRidevadiz] 快照已在进行中，忽略 StartSnapshot"));
    M::EndSnapshot();
    EXPECT_TRUE(Logged("[RuRidevadiz] 性能快照 [Snapshot] | 总帧数不足(样本数=0) | GC: gen0+0 gen1+0 gen2+0"));
    M::StartSnapshot("battle");
    // Five samples give 4 steps over 0.18 s, so 22.2 frames per second. The average uses the four
    // positive frame times, 0.20 s / 4 = 50 ms, and only 0.15 s is above the lag threshold.
    Feed(1.0f, 1, {0.02f, 0.02f, 0.15f, 0.0f, 0.01f});
    M::EndSnapshot();
    EXPECT_TRUE(Logged("[RuRidevadiz] 性能快照 [battle] | FPS=22.2 总帧数=4 时长=0.18s 平均帧时=50.0ms 最差帧时=150.0ms 卡顿帧=1"));
}

TEST_F(CollectorTest, MemorySampleBatteryAndThermalProbes) {
    M::Init(1, Url("/collect"));
    // The manager hands out a read-only record, but FullMemorySample writes its results into the
    // one it is given.
    Zt::CollectInfo& info = const_cast<Zt::CollectInfo&>(*M::collectInfo());
    double lua = 0.0;
    fake_->ReturnDoubles("getMemoryStats", {512.5, 3900.5, 40, 60});
    fake_->ReturnDoubles("getProcessPssMB", {100, 250});
    Zt::FullMemorySample(info, lua);
    EXPECT_EQ(info.UsedMemoryMB, 512);
    EXPECT_EQ(info.TotalMemoryMB, 3900);
    EXPECT_FLOAT_EQ(info.AvailableMemoryPercent, 40.0f);
    // The used share is worked out from the whole-number figures, 512 * 100 / 3900, or about 13.1;
    // the 60 in the fourth place of the Java answer is not used.
    EXPECT_FLOAT_EQ(info.UsedMemoryPercent, 512.0f * 100.0f / 3900.0f);
    EXPECT_FLOAT_EQ(info.PeakNativePssMB, 120.0f) << "the start-up sample was higher";
    // The peak only follows increases: 180 lifts it from 120, and the later 80 changes the current
    // figure but not the peak.
    fake_->ReturnDoubles("getProcessPssMB", {180, 250});
    Zt::FullMemorySample(info, lua);
    fake_->ReturnDoubles("getProcessPssMB", {80, 200});
    Zt::FullMemorySample(info, lua);
    EXPECT_FLOAT_EQ(info.NativePssMB, 80.0f);
    EXPECT_FLOAT_EQ(info.PeakNativePssMB, 180.0f);

    fake_->ReturnDoubles("getMemoryStats", {5000, 4000, -3, 90});
    Zt::FullMemorySample(info, lua);
    // 5000 of 4000 would be 125 percent, so the share is capped. The negative available share
    // becomes -1, the mark for an unknown value.
    EXPECT_FLOAT_EQ(info.UsedMemoryPercent, 100.0f) << "used above the total";
    EXPECT_FLOAT_EQ(info.AvailableMemoryPercent, -1.0f);
    // An answer that is too short, has a negative used figure or has a total of zero is rejected
    // as a whole, even where some of its numbers look usable.
    for (std::vector<double> bad : {std::vector<double>{1, 2, 3}, std::vector<double>{-1, 4000, 1, 1}, std::vector<double>{1, 0, 1, 1}}) {
        fake_->ReturnDoubles("getMemoryStats", bad);
        Zt::FullMemorySample(info, lua);
        // The 200 is the second number of the last getProcessPssMB answer. With the kept total,
        // the share is 200 * 100 / 4000 = 5.
        EXPECT_EQ(info.UsedMemoryMB, 200) << "the resident figure";
        EXPECT_EQ(info.TotalMemoryMB, 4000) << "kept";
        EXPECT_FLOAT_EQ(info.AvailableMemoryPercent, 50.0f);
        EXPECT_FLOAT_EQ(info.UsedMemoryPercent, 5.0f) << "recomputed from the figures";
    }

    // Battery: read at most once a minute.
    struct Level {
        float level;
        int reported;
    } levels[] = {{0.996f, 100}, {-1.0f, -1}, {0.5f, 50}, {0.004f, 0}};
    // Each step moves the clock a full minute so that the cache is due again. The level is rounded
    // to whole percent (0.996 gives 100, 0.004 gives 0), and a negative level is reported as -1.
    for (const Level& l : levels) {
        auto d = engine::SystemInfo::info();
        d.batteryLevel = l.level;
        engine::SystemInfo::SetInfo(d);
        Frame(60.0f);
        Zt::RefreshBatteryCache(Zt::Now());
        EXPECT_EQ(Zt::Collector().cachedBatteryLevelInt, l.reported) << l.level;
    }
    // Only half a minute passes after the last read, so the refresh must leave the Java call count
    // unchanged.
    const int reads = fake_->Calls("getBatteryTemperatureString");
    Frame(30.0f);
    Zt::RefreshBatteryCache(Zt::Now());
    EXPECT_EQ(fake_->Calls("getBatteryTemperatureString"), reads);
    EXPECT_EQ(Zt::Collector().cachedBatteryTemperatureStr, "31.5°C");

    struct Thermal {
        const char* raw;
        const char* normalised;
    } thermal[] = {{"", "Unknown"}, {" Light ", "Fair"}, {"Moderate", "Serious"}, {"Severe", "Serious"},
                   {"Emergency", "Critical"}, {"Shutdown", "Critical"}, {" Other ", " Other "}, {"None", "None"}};
    // Surrounding spaces are ignored when a known state is matched, but an unknown state is passed
    // on exactly as it came, spaces included.
    for (const Thermal& k : thermal) {
        fake_->Return("getThermalStatusString", std::string(k.raw));
        EXPECT_EQ(M::GetThermalStatusString(), k.normalised);
    }
    fake_->Return("getThermalStatusString", java::JavaValue{});
    EXPECT_EQ(M::GetThermalStatusString(), "Unknown");

    EXPECT_EQ(M::GetUsedMemoryMB(), 200);
    EXPECT_EQ(M::GetTotalStorageMB(), 65536);
    // The storage getter does not catch a Java failure, so its callers must be ready for the
    // exception.
    fake_->Throw("getAvailableStorageMB");
    EXPECT_THROW(M::GetAvailableStorageMB(), java::JavaException) << "the getters pass failures on";
}

TEST_F(CollectorTest, DeviceInformationByKey) {
    using K = Zt::ZtDeviceInfo;
    const auto get = [](K k) { return M::GetDeviceInfo(static_cast<int>(k)); };
    // Before Init there is no record: the SDK version and a pending id can still be read, numbers
    // and flags read "0", and other texts are empty.
    EXPECT_EQ(get(K::SdkVersion), "1.0.6");
    EXPECT_EQ(get(K::IsEmulator), "0");
    EXPECT_EQ(get(K::TotalMemoryMB), "0");
    EXPECT_EQ(get(K::Model), "");
    M::SetUid("u1");
    EXPECT_EQ(get(K::Uid), "u1");
    M::Init(1, Url("/collect"));
    EXPECT_EQ(get(K::Model), "SM-A515F");
    EXPECT_EQ(get(K::AndroidManufacturer), "Samsung");
    EXPECT_EQ(get(K::TotalMemoryMB), "4000");
    EXPECT_EQ(get(K::HardwareCpuCoreCount), "8");
    EXPECT_EQ(get(K::OperatingSystem), "Android");
    EXPECT_EQ(get(K::Uid), "u1");
    EXPECT_EQ(get(K::HotfixVersion), "0");
    EXPECT_EQ(get(K::DeviceScore), std::to_string(Zt::ZtDeviceTier::CurrentScore()));
    EXPECT_EQ(get(K::DeviceTier), Zt::ZtDeviceTier::TierLabel());
    // Numbers that match no key give an empty text and do not throw.
    EXPECT_EQ(M::GetDeviceInfo(0), "");
    EXPECT_EQ(M::GetDeviceInfo(29), "");
}

TEST_F(CollectorTest, WithoutTheJavaClassTheCollectorStartsOnFallbacks) {
    // This has to come before Init, because Init already takes its device and memory figures from
    // the Java class.
    java::JavaRuntime::RegisterClass(java::RuRidevadizCollect::kClassName, nullptr);
    M::Init(3, Url("/collect"));
    ASSERT_TRUE(M::IsInited());
    const Zt::CollectInfo& info = *M::collectInfo();
    EXPECT_EQ(info.TotalMemoryMB, engine::SystemInfo::systemMemorySize());
    // With neither source available, the figures are marked -1 so that they cannot be mistaken for
    // a real zero.
    EXPECT_EQ(info.UsedMemoryMB, -1);
    EXPECT_FLOAT_EQ(info.AvailableMemoryPercent, -1.0f);
    EXPECT_FLOAT_EQ(info.UsedMemoryPercent, -1.0f);
    EXPECT_EQ(info.ModelSku, info.KelvoDeviceModelRaw);
    EXPECT_EQ(info.AndroidBrand, "");
    EXPECT_EQ(info.HardwareCpuCoreCount, 0);
    EXPECT_FALSE(info.IsRooted);
    // The thermal getter turns the failure into "Unknown", while the memory getter below lets it
    // through.
    EXPECT_EQ(M::GetThermalStatusString(), "Unknown");
    EXPECT_THROW(M::GetUsedMemoryMB(), java::JavaException);
    // Reports still go out.
    Frames(8);
    M::ReportNow();
    ASSERT_TRUE(RunUntil([&] { return ReportCount() == 1; }));
    EXPECT_EQ(LastReport().Value("usedMemoryMB"), "-1");
}

TEST_F(CollectorTest, LatencySmoothingAndThePingAddress) {
    // A smoothed value of 0 means no measurement yet, so the first sample is taken as it is, but
    // at least 1. Later samples move the value by 35 percent of the difference: 60 + 0.35 * 40 =
    // 74, and 50 - 0.35 * 49 = 32.85, rounded to 33. The jump from 60 to 400 is ignored as an
    // outlier.
    struct Case {
        int smoothed;
        int sample;
        int result;
    } cases[] = {{0, 80, 80}, {60, 400, 60}, {60, 100, 74}, {20, 100, 48}, {0, 0, 1}, {0, 1, 1}, {50, 1, 33}};
    M::Init(1, Url("/collect"));
    for (const Case& k : cases) {
        Zt::Collector().stableNetworkLatencyMs = k.smoothed;
        Zt::ApplyLatencySample(k.sample);
        EXPECT_EQ(Zt::Collector().stableNetworkLatencyMs, k.result) << k.smoothed << " " << k.sample;
        EXPECT_EQ(M::collectInfo()->NetworkLatencyMs, k.result);
    }
    M::SetPingUrl("  " + Url("/ping") + " ");
    EXPECT_EQ(M::PingUrl(), Url("/ping"));
    // An address without a scheme is refused with a log line, and the previous one stays in force.
    M::SetPingUrl("127.0.0.1/ping");
    EXPECT_TRUE(Logged("[RuRidevadiz] SetPingUrl: 请传入完整 URL，例如 "));
    EXPECT_EQ(M::PingUrl(), Url("/ping"));

    // The first probe measures the answering address twice.
    Zt::Collector().stableNetworkLatencyMs = 0;
    // The probe is a coroutine and advances only as frames run, so RunUntil drives the engine
    // until it is done.
    auto probe = M::instance()->StartCoroutine(Zt::LatencyProbe());
    ASSERT_TRUE(RunUntil([&] { return probe->isDone(); }));
    EXPECT_EQ(pings_.load(), 2);
    EXPECT_GE(M::collectInfo()->NetworkLatencyMs, 1);
    // Blanks are trimmed to nothing, and an empty address means a return to the default probing.
    M::SetPingUrl("   ");
    EXPECT_EQ(M::PingUrl(), "");
    EXPECT_TRUE(Logged("[RuRidevadiz] SetPingUrl: 已恢复默认（公网连通性探测）"));
    EXPECT_EQ(M::collectInfo()->NetworkType, "WiFi");
}

TEST_F(CollectorTest, EngineSideEmulatorEvidenceAndTheVerdictText) {
    auto device = engine::SystemInfo::info();
    device.graphicsDeviceName = "Google SwiftShader";
    device.deviceModel = "NEMU-X";
    device.processorType = "Intel Xeon";
    // The device must be described before Init, since the engine-side checks run there and only
    // once.
    engine::SystemInfo::SetInfo(device);
    M::Init(1, Url("/collect"));
    const Zt::CollectInfo& info = *M::collectInfo();
    // The graphics device name gives 4, the device name 6 and the x86 processor 6, which add up to
    // the score of 16.
    EXPECT_EQ(info.EmulatorEvidence, "kelvo_gpu(+4);kelvo_name(+6);kelvo_x86(+6)");
    EXPECT_EQ(info.EmulatorScore, 16);
    EXPECT_EQ(info.EmulatorTier, 2);
    EXPECT_TRUE(info.IsEmulator);
    EXPECT_EQ(info.EmulatorName, "MuMu");
    // Only the start of the report is compared, because the reasons that follow it are free to
    // vary.
    EXPECT_EQ(info.EmulatorReport.rfind("判定为模拟器。品牌=MuMu。档位=2（0真机/1疑似/2模拟器）。得分=16（疑似≥3，模拟器≥6且含强指纹）。理由：", 0), 0u);
    EXPECT_EQ(fake_->Calls("enrichEmulatorGlRenderer"), 1);
    Zt::ApplyKelvoEmulatorFallbackHeuristics();
    EXPECT_EQ(info.EmulatorScore, 16) << "once per process";
}

TEST_F(CollectorTest, JavaEvidenceWithARendererAndANonAndroidProcessorAddNothing) {
    engine::Application::SetPlatform(engine::RuntimePlatform::WindowsPlayer);
    auto device = engine::SystemInfo::info();
    device.graphicsDeviceName = "Google SwiftShader";
    device.processorType = "x86_64 AMD";
    device.deviceModel = "PC";
    device.deviceName = "desk";
    engine::SystemInfo::SetInfo(device);
    // The Java evidence already contains a renderer entry, so the engine's graphics device name is
    // not scored again. The x86 processor is no evidence either, as the platform is not Android.
    fake_->Return("getEmulatorEvidence", std::string("gl=ANGLE (Samsung Xclipse)(+1)"));
    fake_->Return("getEmulatorScore", std::int32_t{1});
    M::Init(1, Url("/collect"));
    const Zt::CollectInfo& info = *M::collectInfo();
    EXPECT_EQ(info.EmulatorEvidence, "gl=ANGLE (Samsung Xclipse)(+1)");
    EXPECT_EQ(info.EmulatorScore, 1);
    EXPECT_EQ(info.OperatingSystem, "Windows");
    // A score of 1 is below the suspicion mark of 3, so the verdict is a real device and the
    // evidence is listed for reference only.
    EXPECT_EQ(info.EmulatorReport,
              "判定为真机。档位=0（0真机/1疑似/2模拟器）。得分=1（疑似≥3，模拟器≥6且含强指纹）。未过线证据（供参考）：gl=ANGLE (Samsung "
              "Xclipse)(+1)。行为采样会话数=0（需≥2次才计入行为）。");
}

TEST_F(CollectorTest, TheSensorBehaviourScoreIsMergedOnce) {
    struct Case {
        int risk;
        const char* evidence;
        // Points expected on top of the Java score of 2. Risk 3 adds nothing; risk 5 adds 2 where
        // sensor_virtual has already scored 2; risk 4 adds all 4 where no such entry exists.
        int added;
    } cases[] = {{3, "sensor_virtual=1(+2)", 0}, {5, "sensor_virtual=1(+2)", 2}, {4, "none", 4}};
    for (const Case& k : cases) {
        // The merge happens once per collector state, so without this reset the first case would
        // decide the outcome of the others.
        M::ResetForTests();
        M::SetDefaultPingUrls({});
        fake_->Return("hasEnoughSensorBehaviorSessions", true);
        fake_->Return("getSensorDynamicRiskScore", std::int32_t{k.risk});
        fake_->Return("getSensorProbeSessionCount", std::int32_t{2});
        fake_->Return("getSensorAccelMean", 9.80665);
        fake_->Return("getEmulatorEvidence", std::string(k.evidence));
        fake_->Return("getEmulatorScore", std::int32_t{2});
        M::Init(1, Url("/collect"));
        const Zt::CollectInfo& info = *M::collectInfo();
        EXPECT_EQ(info.EmulatorScore, 2 + k.added) << k.risk;
        const auto at = info.EmulatorEvidence.find("sensor_behavior=");
        if (k.added == 0) {
            EXPECT_EQ(at, std::string::npos);
        } else {
            ASSERT_NE(at, std::string::npos);
            const std::string r = std::to_string(k.added);
            // The 30 bytes cut out are enough for the expected start, which takes 29: the two
            // Chinese characters are three bytes each.
            EXPECT_EQ(info.EmulatorEvidence.substr(at, 30).rfind("sensor_behavior=" + r + "(+" + r + ")[冻结=", 0), 0u);
            // The mean is written with four significant digits, so 9.80665 appears as 9.807.
            EXPECT_NE(info.EmulatorEvidence.find("accel(n=0,mean=9.807)"), std::string::npos);
        }
        // Clearing the flag makes the refresh go through the sensor figures again; the score must
        // not grow a second time.
        Zt::Collector().sensorStatsSynced = false;
        Zt::RefreshEmulatorDetection();
        EXPECT_EQ(info.EmulatorScore, 2 + k.added) << "merged once";
    }
}

TEST_F(CollectorTest, EmulatorNamesAndTheRiskSnapshotCatchUp) {
    // The engine-side values are neutral here, so the verdict and the name rest on the Java
    // evidence alone.
    auto device = engine::SystemInfo::info();
    device.graphicsDeviceName = "Adreno 740";
    device.processorType = "Kryo";
    device.deviceModel = "SM-X";
    device.deviceName = "phone";
    device.operatingSystem = "Android 13";
    engine::SystemInfo::SetInfo(device);
    fake_->Return("getEmulatorEvidence", std::string("ro.kernel.qemu(+9);ldinit"));
    fake_->Return("getEmulatorScore", std::int32_t{9});
    fake_->Return("getEmulatorTier", std::int32_t{2});
    M::Init(1, Url("/collect"));
    EXPECT_EQ(M::collectInfo()->EmulatorName, "LDPlayer");
    // Init has already fetched a snapshot, so the checks compare against this count and not
    // against zero.
    const int snapshots = fake_->Calls("getRiskSnapshotJson");
    fake_->Return("getRiskSnapshotJson", std::string("{\"risk\":2}"));
    Frame(89.0f);
    Zt::RiskSnapshotHeavyCatchUp();
    EXPECT_EQ(fake_->Calls("getRiskSnapshotJson"), snapshots) << "before 90 s";
    Frame(1.0f);
    // Cleared by hand so that the check below can tell that the catch-up itself marks the profile
    // as changed.
    Zt::Collector().deviceProfileDirty = false;
    Zt::RiskSnapshotHeavyCatchUp();
    EXPECT_EQ(M::GetRiskSnapshotJson(), "{\"risk\":2}");
    EXPECT_TRUE(Zt::Collector().deviceProfileDirty);
    Zt::RiskSnapshotHeavyCatchUp();
    EXPECT_EQ(fake_->Calls("getRiskSnapshotJson"), snapshots + 1) << "once";
    fake_->Return("getRiskSnapshotJson", std::string("{\"risk\":3}"));
    // A forced refresh is not bound by the once-only rule of the catch-up and returns the new text
    // directly.
    EXPECT_EQ(M::ForceRefreshRiskSnapshot(), "{\"risk\":3}");

    fake_->Return("getEmulatorEvidence", std::string("hw=x(+9)"));
    // The Java evidence is cached after the first read; clearing the flag is what lets the changed
    // answers be seen.
    Zt::Collector().emulatorJavaSynced = false;
    Zt::RefreshEmulatorDetection();
    Zt::RebuildEmulatorReport();
    // The tier is still 2 but the evidence points to no known brand, so the name falls back to
    // "Other" and is not left empty.
    EXPECT_EQ(M::collectInfo()->EmulatorName, "Other");
    fake_->Return("getEmulatorTier", std::int32_t{1});
    Zt::Collector().emulatorJavaSynced = false;
    Zt::RefreshEmulatorDetection();
    Zt::RebuildEmulatorReport();
    EXPECT_EQ(M::collectInfo()->EmulatorName, "") << "a suspect has no name";
}

}  // namespace
