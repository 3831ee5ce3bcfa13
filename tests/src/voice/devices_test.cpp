// The microphone device and the player on the engine's capture and playback stand-ins, driven
// frame by frame on the manual clock.

#include <gtest/gtest.h>

#include <vector>

#include "engine/GameObject.h"
#include "engine/Scene.h"
#include "java/QuorvenixUtil.h"
#include "support/LogCapture.h"
#include "support/VoiceFixture.h"

namespace {

using namespace Brindlecove::VoIP;

// Puts a microphone device on a game object and records its events in counters and lists. No
// capture device is attached here; each test chooses its own, or none.
class DeviceTest : public voicetest::VoiceEngineTest {
protected:
    void SetUp() override {
        VoiceEngineTest::SetUp();
        object_ = engine::GameObject::Create("Devices");
        mic = object_->AddComponent<MicrophoneInputDevice>().get();
        mic->OnRecordingEnd.Add([this](int length) { lengths.push_back(length); });
        mic->OnRecordingStart.Add([this] { ++starts; });
        mic->OnNoRecordingPerimission.Add([this] { ++noPermission; });
        mic->OnAudioBufferReady.Add([this](const BigArray<float>& block, int rate) {
            // Counts the filled length, not the capacity, which may be larger.
            blockSamples += block.Length();
            rates.push_back(rate);
        });
    }
    std::shared_ptr<engine::GameObject> object_;
    MicrophoneInputDevice* mic = nullptr;
    std::vector<int> lengths;
    std::vector<int> rates;
    int starts = 0;
    int noPermission = 0;
    long blockSamples = 0;
};

TEST_F(DeviceTest, LengthsRoundHalvesToEven) {
    AttachMicrophone();
    // The pairs tell the rounding rules apart: rounding halves up would turn 2.5 into 3, and
    // truncating would turn 3.5 into 3.
    for (auto [seconds, want] : std::vector<std::pair<double, int>>{{2.5, 2}, {3.5, 4}, {0.4, 0}}) {
        mic->StartRecording();
        Run(seconds);
        mic->StopRecording();
        ASSERT_FALSE(lengths.empty());
        EXPECT_EQ(lengths.back(), want) << seconds << " s";
    }
    EXPECT_EQ(starts, 3);
    EXPECT_FALSE(mic->recording());
}

TEST_F(DeviceTest, ACappedDeviceCapturesAtItsRateAndReportsTrueSeconds) {
    AttachMicrophone(8000);
    mic->StartRecording();
    // The capture clip runs at the device's rate while the requested rate stays 16000, so the two
    // must not be mixed in calculations.
    EXPECT_EQ(mic->recordedAudio()->frequency(), 8000);
    EXPECT_EQ(mic->recordingFrequency(), 16000);
    Run(4.0);
    mic->StopRecording();
    // The length must use the clip's own rate: 32000 captured samples divided by 16000 would
    // report only 2 s.
    EXPECT_EQ(lengths.back(), 4);
    ASSERT_FALSE(rates.empty());
    EXPECT_EQ(rates.front(), 16000);
    // 4 s at 8 kHz in blocks of 320, each resampled up to 640 samples.
    EXPECT_EQ(blockSamples, 4 * 8000 / 320 * 640);
}

TEST_F(DeviceTest, TheGateSkipsBlocksBelowTheThreshold) {
    // The tone's level of 0.09 lies just under the threshold of 0.1, so every block is dropped
    // although capture is running.
    AttachMicrophone(0, 440, 0.09);
    mic->AmplitudeThreshold = 0.1f;
    mic->StartRecording();
    Run(1.0);
    EXPECT_EQ(blockSamples, 0);
    mic->StopRecording();
    // Replaces the quiet tone with one above the threshold. The count is still 0, so the 16000
    // below come from this second recording alone.
    AttachMicrophone(0, 440, 0.5);
    mic->StartRecording();
    Run(1.0);
    mic->StopRecording();
    EXPECT_EQ(blockSamples, 16000);
}

TEST_F(DeviceTest, NoDeviceWarnsAndAsksForPermissionWithoutStarting) {
    nettest::LogCapture log;
    mic->StartRecording();
    EXPECT_EQ(noPermission, 1);
    EXPECT_EQ(starts, 0);
    EXPECT_FALSE(mic->recording());
    // The doubled spaces belong to the logged text and must stay for the match to succeed.
    EXPECT_EQ(log.Count(engine::LogType::Warning, "StartRecording():  no  devices can use!"), 1);
    // Stopping without a recording only logs; no end event may fire, so lengths stays empty.
    mic->StopRecording();
    EXPECT_TRUE(log.Contains("[StopRecording] no recording!"));
    EXPECT_TRUE(lengths.empty());
}

TEST_F(DeviceTest, ACaptureAtItsLimitStaysAtTheLimit) {
    AttachMicrophone();
    mic->maxRecordTime = 2;
    mic->StartRecording();
    Run(3.0);
    // After 3 s the position still reads 32000: capture ends at the limit and does not wrap to the
    // clip's start.
    EXPECT_EQ(engine::Microphone::GetPosition({}), 2 * 16000);
    mic->StopRecording();
    EXPECT_EQ(lengths.back(), 2);
    EXPECT_EQ(blockSamples, 2 * 16000);
}

TEST(AudioClipTest, DataWrapsAroundTheClipsEnd) {
    auto clip = engine::AudioClip::Create("c", 4, 1, 8000, false);
    const std::vector<float> six{1, 2, 3, 4, 5, 6};
    ASSERT_TRUE(clip->SetData(six, 3));
    // Sample i goes to (3 + i) % 4, so 1 lands at 3, 2 at 0, and the last two overwrite them: 5 at
    // 3 and 6 at 0.
    EXPECT_EQ(clip->data(), (std::vector<float>{6, 3, 4, 5}));
    std::vector<float> read(5);
    ASSERT_TRUE(clip->GetData(read, 2));
    // Five samples from position 2 visit 2, 3, 0, 1 and 2 again, so the first value returns at the
    // end.
    EXPECT_EQ(read, (std::vector<float>{4, 5, 6, 3, 4}));
    EXPECT_FALSE(clip->GetData(read, -1));
    engine::DestroyImmediate(clip.get());
    // The shared pointer outlives the engine object, so calls on a destroyed clip must still
    // answer: refused, and with no samples.
    EXPECT_FALSE(clip->SetData(six, 0));
    EXPECT_EQ(clip->samples(), 0);
}

// Adds a player to an object without running a frame, so each test decides whether the player has
// started before it is used.
class PlayerTest : public voicetest::VoiceEngineTest {
protected:
    void SetUp() override {
        VoiceEngineTest::SetUp();
        object_ = engine::GameObject::Create("Player");
        player = object_->AddComponent<EngineAudioPlayer>().get();
    }
    std::shared_ptr<engine::GameObject> object_;
    EngineAudioPlayer* player = nullptr;
};

TEST_F(PlayerTest, TheRingWrapsAndClipsFollowTheRate) {
    player->SetSampleRate(8000, 3);
    auto clip = player->GetAudioClip();
    EXPECT_EQ(clip->samples(), 24000);
    EXPECT_EQ(clip->name(), "vc");
    BigArray<float> block(10000, 10000);
    for (int i = 0; i < 10000; ++i) block[i] = 0.25f;
    for (int i = 0; i < 3; ++i) player->BufferAudio(block);
    // 3 s at 8000 gives a ring of 24000 samples; the third block crosses its end and leaves the
    // head at 6000.
    EXPECT_EQ(player->writeHead(), 30000 % 24000);
    Run(0.1);  // the component starts now: the clip made before stays
    EXPECT_EQ(player->GetAudioClip(), clip);
    player->SetSampleRate(16000, 1);
    // A new rate replaces the clip and destroys the old one, so the write position starts over
    // too.
    EXPECT_TRUE(clip->IsDestroyed());
    EXPECT_EQ(player->writeHead(), 0);
}

TEST_F(PlayerTest, PlaybackStopsAtTheClipsEnd) {
    Run(0.02);
    ASSERT_TRUE(player->GetAudioClip());
    EXPECT_EQ(player->GetAudioClip()->samples(), 16000 * 40);
    // A one-second clip puts the end within reach: still playing at 0.5 s, finished by 1.1 s.
    player->SetSampleRate(16000, 1);
    player->Play("ignored");
    EXPECT_TRUE(player->PlayingSound());
    Run(0.5);
    EXPECT_TRUE(player->PlayingSound());
    Run(0.6);
    EXPECT_FALSE(player->PlayingSound());
}

TEST_F(PlayerTest, EqualizingLevelsEachBlockUpToTheLimit) {
    player->SetSampleRate(16000, 1);
    player->Equalize = true;
    // The expected peaks show a target of 0.75 with gain capped at 5: 0.5 needs only 1.5, 0.1
    // would need 7.5 and stops at 0.5, and silence stays 0.
    for (auto [peak, want] : std::vector<std::pair<float, float>>{{0.5f, 0.75f}, {0.1f, 0.5f}, {0.0f, 0.0f}}) {
        BigArray<float> block(4, 4);
        // The loudest sample is negative, so the level is only right if it is measured by absolute
        // value.
        for (int i = 0; i < 4; ++i) block[i] = i == 2 ? -peak : peak / 2;
        // Read before buffering, because BufferAudio moves the head past the block that is
        // checked.
        const int at = player->writeHead();
        player->BufferAudio(block);
        EXPECT_FLOAT_EQ(std::fabs(player->GetAudioClip()->data()[static_cast<size_t>(at + 2)]), want) << peak;
    }
}

}  // namespace
