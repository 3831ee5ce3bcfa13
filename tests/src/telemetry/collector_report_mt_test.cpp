// The collect report as the endpoint receives it: keys and their order, the device-profile
// block, escaping, the tracking events, the tries and the failure rule.

#include "support/CollectorFixture.h"

#include <algorithm>

#include "telemetry/RuRidevadizState.h"

namespace {

using collecttest::CollectorTest;
using collecttest::Report;
using M = Zt::RuRidevadizMgr;

// The tests compare a form's whole key sequence with an expected list, so a missing, extra,
// repeated or moved key fails. They move the collector's clock by the length of the frames they
// run, and judge a report both by the requests the endpoint saw and by the outcome the collector
// recorded. These are the keys of the device-profile block, kept apart because only some reports
// carry them.
const std::vector<std::string> kBlockKeys = {
    "emulatorEvidence", "emulatorReport", "emulatorName", "isRooted", "sensorProbeSessionCount", "sensorFrozenCount",
    "sensorLowVarianceCount", "sensorComputerGeneratedCount", "sensorLowEntropyCount", "sensorDynamicRiskScore",
    "sensorProbeElapsedMs", "sensorProbeDurationMs", "sensorAccelElapsedMs", "sensorMagElapsedMs", "sensorGyroElapsedMs",
    "sensorAccelVariance", "sensorMagVariance", "sensorGyroVariance", "sensorAccelEntropy", "sensorMagEntropy",
    "sensorGyroEntropy", "sensorAccelSampleCount", "sensorMagSampleCount", "sensorGyroSampleCount", "sensorAccelMean",
    "sensorMagMean", "sensorGyroMean", "riskSnapshot"};

// Builds the key order for one kind of form. The block sits between emulatorScore and networkType,
// and trackingEvents between customData and the timing keys, so each optional part is inserted at
// its place and not appended at the end.
std::vector<std::string> ExpectedKeys(bool block, bool tracking) {
    std::vector<std::string> keys = {"appId", "clientReportAt", "uid", "isEditor", "sys", "osVersion", "model",
                                     "kelvoDeviceModel", "androidBrand", "androidManufacturer", "androidDeviceCodename",
                                     "deviceName", "isEmulator", "emulatorTier", "emulatorScore"};
    if (block) keys.insert(keys.end(), kBlockKeys.begin(), kBlockKeys.end());
    for (const char* k : {"networkType", "networkLatencyMs", "device", "cpuCoreCount", "hardwareCpuCoreCount", "gpuMemorySizeMB",
                          "currentFPS", "targetFPS", "avgFrameTimeMS", "p99FrameTimeMS", "lagFrameCount", "lagFrameRatio",
                          "totalFramesInPeriod", "jankCount", "bigJankCount", "fpsJitterCount", "fpsJitterMs", "periodSeconds",
                          "nativePssMB", "peakNativePssMB", "totalPssMB", "ver", "hotfixVersion", "orvessaSdkVersion", "scene",
                          "luaMemoryMB", "totalMemoryMB", "usedMemoryMB", "availableMemoryPercent", "usedMemoryPercent",
                          "supports2DArrayTextures", "supportsAstc", "appRunTimeSeconds", "score", "deviceTier",
                          "graphicsDeviceName", "processorType", "batteryLevel", "batteryTemperature", "batteryState",
                          "thermalStatusString", "customData"}) {
        keys.emplace_back(k);
    }
    if (tracking) keys.emplace_back("trackingEvents");
    for (const char* k : {"collectTimingMemoryMs", "collectTimingLuaMs", "collectTimingThermalMs", "collectTimingFormMs",
                          "batterySampleAgeSec", "collectTimingDetail", "collectTimingTotalMs"}) {
        keys.emplace_back(k);
    }
    return keys;
}

// Keeps order and repeats, which a map of the values would lose.
std::vector<std::string> KeysOf(const Report& r) {
    std::vector<std::string> keys;
    for (const auto& [k, v] : r.pairs) keys.push_back(k);
    return keys;
}

// Each test starts with an initialised collector and eight frames behind it, so that a report
// asked for finds enough samples, and with no report sent yet.
class ReportTest : public CollectorTest {
protected:
    void SetUp() override {
        CollectorTest::SetUp();
        M::Init(5, Url("/collect"));
        Frames(8);
    }
    // Asks for a report and waits until the endpoint has seen `requests` more requests.
    // Asks for a report and waits until the endpoint has seen `requests` more requests and the
    // collector has taken the outcome (a success logged, or one more failure counted).
    bool ReportAndWait(std::size_t requests = 1) {
        // The three baselines are read before ReportNow, or a fast answer could already be part of
        // them and the wait would never end. With 2 requests seen and 3 expected, the target is 5.
        // A request count alone would not do: the endpoint counts a request before the collector
        // has handled the answer.
        const std::size_t target = ReportCount() + requests;
        const int successes = Successes();
        const int failures = M::FailCount();
        M::ReportNow();
        return RunUntil([&] {
            return ReportCount() >= target && (Successes() > successes || M::FailCount() != failures);
        });
    }
    int Successes() {
        std::lock_guard lock(logMutex_);
        return static_cast<int>(std::count_if(log_.begin(), log_.end(), [](const std::string& line) {
            return line.rfind("[RuRidevadiz] 上报成功", 0) == 0;
        }));
    }
    // A few more frames, so a post the collector did not make would have arrived.
    void Settle() {
        for (int i = 0; i < 50; ++i) {
            Frame(0.001f);
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    }
};

TEST_F(ReportTest, TheFormCarriesEveryKeyInOrderWithItsTextForm) {
    // Mixes a space, a two-byte and a four-byte UTF-8 character and the characters that separate
    // form fields; a missing escape would cut the value short or split it.
    M::SetCustomData("a b é \xF0\x9F\x98\x80&=+");
    M::SetSceneID("Lobby");
    M::SetUid("u-9");
    ASSERT_TRUE(ReportAndWait());
    const Report r = LastReport();
    EXPECT_EQ(KeysOf(r), ExpectedKeys(true, false));
    EXPECT_EQ(r.headers.at("Content-Type"), "application/x-www-form-urlencoded");
    EXPECT_EQ(r.headers.at("User-Agent"), "ruridevadiz");
    EXPECT_EQ(r.Value("appId"), "5");
    EXPECT_EQ(r.Value("uid"), "u-9");
    EXPECT_EQ(r.Value("isEditor"), "No");
    EXPECT_EQ(r.Value("sys"), "Android");
    EXPECT_EQ(r.Value("model"), "SM-A515F");
    EXPECT_EQ(r.Value("customData"), "a b é \xF0\x9F\x98\x80&=+");
    EXPECT_EQ(r.Value("scene"), "Lobby");
    EXPECT_EQ(r.Value("targetFPS"), "30");
    EXPECT_EQ(r.Value("periodSeconds"), "30.0");
    EXPECT_EQ(r.Value("riskSnapshot"), "{\"risk\":0}");
    EXPECT_EQ(r.Value("totalMemoryMB"), "4000");
    // The two shares add up to 100: 2500 and 1500 of the 4000 MB.
    EXPECT_EQ(r.Value("availableMemoryPercent"), "62.5");
    EXPECT_EQ(r.Value("usedMemoryPercent"), "37.5");
    EXPECT_EQ(r.Value("orvessaSdkVersion"), "1.0.6");
    EXPECT_EQ(r.Value("networkType"), "WiFi");
    EXPECT_EQ(r.Value("batteryTemperature"), "31.5°C");
    EXPECT_EQ(r.Value("sensorAccelVariance"), "0");
    EXPECT_EQ(r.Value("collectTimingFormMs"), "0.000");
    EXPECT_EQ(r.Value("collectTimingDetail").rfind("memoryNative=", 0), 0u);
    EXPECT_NE(r.Value("collectTimingDetail").find(";batteryIntervalSec=60;total="), std::string::npos);
    EXPECT_EQ(r.Value("clientReportAt").size(), 19u);
    EXPECT_TRUE(Logged("[RuRidevadiz] 上报成功 quick=False code=200 body=ok"));
    // The escaped text on the wire: upper-case hex of the UTF-8 bytes.
    const std::string body = Zt::RuRidevadizMgr::BuildReportFormData(false, "");
    EXPECT_NE(body.find("customData=a%20b%20%C3%A9%20%F0%9F%98%80%26%3D%2B"), std::string::npos);
}

TEST_F(ReportTest, TheDeviceProfileBlockComesFirstThenOnChangeAndEvery1800Seconds) {
    ASSERT_TRUE(ReportAndWait());
    EXPECT_TRUE(LastReport().Has("emulatorEvidence"));
    // The long frame covers most of the period; the wait below then advances in steps of 1/30 s,
    // so the window holds more than one sample when the tick comes.
    Frame(29.5f);  // then the regular tick, 30 s after the last report
    ASSERT_TRUE(RunUntil([&] { return ReportCount() == 2 && Successes() == 2; }, 1.0f / 30.0f));
    EXPECT_EQ(KeysOf(LastReport()), ExpectedKeys(false, false));
    fake_->Return("getRiskSnapshotJson", std::string("{\"risk\":1}"));
    // The changed snapshot makes the block due once more: the next report carries it and the one
    // after does not.
    M::ForceRefreshRiskSnapshot();
    ASSERT_TRUE(ReportAndWait());
    EXPECT_EQ(LastReport().Value("riskSnapshot"), "{\"risk\":1}");
    ASSERT_TRUE(ReportAndWait());
    EXPECT_FALSE(LastReport().Has("riskSnapshot"));
    // The long frame's own tick finds a window of one sample and sends nothing; the next report
    // does, 1800 s after the last block.
    Frame(1800.0f);
    // Gives the new window its samples; without them this report would be skipped like the one
    // before.
    Frames(3);
    ASSERT_TRUE(ReportAndWait());
    EXPECT_TRUE(LastReport().Has("emulatorEvidence")) << "1800 s after the last block";
}

TEST_F(ReportTest, AFailedReportIsTriedThreeTimesAndLeavesTheBlockDue) {
    status_ = 500;
    // One report makes three requests here, and counts as a single failure.
    ASSERT_TRUE(ReportAndWait(3));
    Settle();
    EXPECT_EQ(ReportCount(), 3u) << "three tries, then the report is dropped";
    EXPECT_EQ(M::FailCount(), 1);
    status_ = 200;
    ASSERT_TRUE(ReportAndWait());
    EXPECT_TRUE(LastReport().Has("emulatorEvidence")) << "the failed form's block did not count as sent";
    EXPECT_EQ(M::FailCount(), 0);
    ASSERT_TRUE(ReportAndWait());
    EXPECT_FALSE(LastReport().Has("emulatorEvidence"));
}

TEST_F(ReportTest, FiveFailedReportsPauseSendingUntilSixtySecondsAfterTheLast) {
    status_ = 500;
    // Five reports of three tries each make the 15 requests checked below.
    for (int i = 1; i <= 5; ++i) {
        ASSERT_TRUE(ReportAndWait(3)) << i;
        ASSERT_TRUE(RunUntil([&] { return M::FailCount() == i; }));
    }
    EXPECT_FALSE(M::SendingEnabled());
    const std::size_t sent = ReportCount();
    EXPECT_EQ(sent, 15u);
    // With the 0.05 s that Settle adds, the clock stays short of the 60 s limit.
    Frame(59.0f);
    M::ReportNow();
    Settle();
    EXPECT_EQ(ReportCount(), sent) << "59 s after the last failure nothing is sent";
    // Passes the 60 s, so one more report is let through. It fails too, which raises the count to
    // 6 and starts the wait again from this failure.
    Frame(1.0f);
    ASSERT_TRUE(ReportAndWait(3));
    ASSERT_TRUE(RunUntil([&] { return M::FailCount() == 6; }));
    EXPECT_FALSE(M::SendingEnabled());
    status_ = 200;
    // A second full wait, after which a single accepted report clears the count and turns sending
    // on again.
    Frame(60.0f);
    Frames(3);
    ASSERT_TRUE(ReportAndWait());
    ASSERT_TRUE(RunUntil([&] { return M::SendingEnabled(); }));
    EXPECT_EQ(M::FailCount(), 0);
}

// A network that takes the request and keeps the answer: the periods that end meanwhile are
// skipped, not piled up one report a period (each holding a connection); a report asked for
// waits for the end of the one under way; the tracking events wait for the next report.
TEST_F(ReportTest, OneReportIsUnderWayAtATime) {
    hold_ = true;
    M::ReportNow();
    ASSERT_TRUE(RunUntil([&] { return ReportCount() == 1; }));
    // Queued after the first form has gone out, so it can only travel with a later one.
    M::AppendTrackingEventJson("{\"e\":1}");
    for (int period = 0; period < 4; ++period) {
        Frame(30.0f);  // a whole report period
        Settle();
    }
    // Unlike the periods that ended above, this request is remembered and sent as soon as the held
    // report is done.
    M::ReportNow();
    Settle();
    EXPECT_EQ(ReportCount(), 1u) << "one report under way at a time";
    hold_ = false;
    ASSERT_TRUE(RunUntil([&] { return ReportCount() == 2; })) << "the report asked for went out after the first";
    ASSERT_TRUE(RunUntil([&] { return Successes() == 2; }));
    EXPECT_EQ(LastReport().Value("trackingEvents"), "[{\"e\":1}]") << "the events waited for this report";
    Settle();
    EXPECT_EQ(ReportCount(), 2u) << "the skipped periods left no report behind";
    // Waiting for a slow answer, and the skipped periods, do not count as failures.
    EXPECT_EQ(M::FailCount(), 0);
}

TEST_F(ReportTest, TrackingEventsRideWithTheNextReport) {
    // Queues 201 events, 0 to 200, while only the latest 200 are kept: event 0 is pushed out and
    // the array starts with 1.
    for (int i = 0; i <= 200; ++i) M::AppendTrackingEventJson("{\"e\":" + std::to_string(i) + "}");
    ASSERT_TRUE(ReportAndWait());
    const Report r = LastReport();
    EXPECT_EQ(KeysOf(r), ExpectedKeys(true, true));
    const std::string events = r.Value("trackingEvents");
    EXPECT_EQ(events.rfind("[{\"e\":1},", 0), 0u);
    // The expected ending is 11 characters long, hence the offset.
    EXPECT_EQ(events.substr(events.size() - 11), ",{\"e\":200}]");
    ASSERT_TRUE(ReportAndWait());
    EXPECT_FALSE(LastReport().Has("trackingEvents")) << "taken once";
}

TEST_F(ReportTest, NothingIsSentWithoutAnAddressOrWhilePaused) {
    M::Pause();
    M::ReportNow();
    Settle();
    EXPECT_EQ(ReportCount(), 0u);
    M::Resume();
    M::ShutDown();
    Frame();
    // The ShutDown before it ends the earlier set-up, so this Init leaves the collector without an
    // address.
    M::Init(5, "");
    // The same eight frames as in SetUp, so the missing address is the reason for the skip and not
    // a short window.
    Frames(8);
    M::ReportNow();
    Settle();
    EXPECT_EQ(ReportCount(), 0u);
    EXPECT_TRUE(Logged("[RuRidevadiz] 上报地址未设置，跳过上报"));
}

}  // namespace
