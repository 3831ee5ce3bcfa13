// The recorder as the scripts drive it: events, restarts and cancels, the frame-drop draw,
// the capture limit and the decode of its own messages.

#include <gtest/gtest.h>

#include <vector>

#include "engine/GameObject.h"
#include "engine/Scene.h"
#include "java/QuorvenixUtil.h"
#include "support/LogCapture.h"
#include "support/VoiceFixture.h"

namespace {

using namespace Brindlecove::VoIP;
using Bytes = std::vector<std::uint8_t>;

// The frame indices of a message.
std::vector<std::uint64_t> Indices(const Bytes& stream) {
    // Walks the stream frame by frame: the first byte is the length of the whole frame, itself
    // included, and the next eight hold the index.
    std::vector<std::uint64_t> out;
    // A length of 0 would never advance, so this is only for streams the recorder produced.
    for (std::size_t at = 0; at < stream.size(); at += stream[at]) {
        std::uint64_t index = 0;
        // The index is stored low byte first, so reading starts at the highest byte. Bytes 44, 1
        // and six zeros give (1 << 8) | 44 = 300.
        for (int i = 7; i >= 0; --i) index = (index << 8) | stream[at + 1 + static_cast<std::size_t>(i)];
        out.push_back(index);
    }
    return out;
}

// Starts each test with an attached microphone and no frame dropping, so frame counts follow
// exactly from the time run. Tests of dropping or of a missing device change this themselves.
class RecorderTest : public voicetest::VoiceEngineTest {
protected:
    void SetUp() override {
        VoiceEngineTest::SetUp();
        AttachMicrophone();
        recorder = MicrophoneManager::Instance();
        recorder->PacketLoss = 0.0f;
    }
    std::shared_ptr<MicrophoneManager> recorder;
};

TEST_F(RecorderTest, ARecordingIsDeliveredAsOneStream) {
    nettest::LogCapture log;
    EXPECT_EQ(MicrophoneManager::Instance(), recorder);
    EXPECT_EQ(recorder->gameObject()->name(), "MicrophoneManager");
    recorder->TryStartRecording();
    ASSERT_EQ(texts.size(), 1u);
    EXPECT_EQ(texts[0].id, "OnRecordingStart");
    EXPECT_EQ(texts[0].json, R"({"stateCode":"0"})");
    Run(2.0);
    recorder->FinishRecording();
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0].id, "OnRecordingFinish");
    EXPECT_EQ(messages[0].data.length, 2);
    const auto indices = Indices(messages[0].data.byteData);
    ASSERT_EQ(indices.size(), 100u);  // 2 s of 20 ms frames
    // With no loss the indices must run from 0 without gaps, which also shows that no frame was
    // sent twice or out of order.
    for (std::size_t i = 0; i < indices.size(); ++i) EXPECT_EQ(indices[i], i);
    EXPECT_TRUE(log.Contains("[VoiceInput] CS RecordingEnd length=2 byteLen=" +
                             std::to_string(messages[0].data.byteData.size())));

    // The first argument sets the clip's length in seconds, independent of the recording: 3 *
    // 16000 = 48000 samples for a 2 s message.
    auto clip = recorder->Decode(3, &messages[0].data.byteData);
    EXPECT_EQ(clip->frequency(), 16000);
    EXPECT_EQ(clip->samples(), 48000);
}

TEST_F(RecorderTest, RestartAndCancelStartClean) {
    recorder->TryStartRecording();
    Run(0.5);
    // Starting while capturing abandons the running recording: a second start event comes, but no
    // finish event for the first half second.
    recorder->TryStartRecording();
    EXPECT_EQ(Count("OnRecordingStart"), 2);
    EXPECT_EQ(Count("OnRecordingFinish"), 0);
    Run(0.5);
    nettest::LogCapture log;
    recorder->CancelRecording();
    EXPECT_EQ(Count("OnRecordingFinish"), 0);
    EXPECT_TRUE(log.Contains("[VoiceInput] CS RecordingEnd skipped(cancel) length=0"));
    recorder->TryStartRecording();
    Run(0.5);
    recorder->FinishRecording();
    ASSERT_EQ(messages.size(), 1u);
    // Numbering restarts with each recording; an index above 0 here would mean frames of the
    // cancelled one had leaked in.
    EXPECT_EQ(Indices(messages[0].data.byteData).front(), 0u);
    recorder->FinishRecording();  // not capturing: nothing more
    EXPECT_EQ(messages.size(), 1u);
}

TEST_F(RecorderTest, TheDropDrawLeavesGapsThatASeedFixes) {
    // At a loss of 1 every frame is dropped, yet finishing still delivers a message, so receivers
    // must accept empty data.
    recorder->PacketLoss = 1.0f;
    recorder->TryStartRecording();
    Run(1.0);
    recorder->FinishRecording();
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_TRUE(messages[0].data.byteData.empty()) << "every frame left out: an empty stream still comes";

    recorder->PacketLoss = 0.3f;
    std::vector<std::vector<std::uint64_t>> runs;
    for (int run = 0; run < 2; ++run) {
        // Seeded again before each run so that both make the same draws and drop the same frames.
        MicrophoneManager::SeedDropDraws(1234);
        recorder->TryStartRecording();
        Run(1.0);
        recorder->FinishRecording();
        runs.push_back(Indices(messages.back().data.byteData));
    }
    EXPECT_EQ(runs[0], runs[1]);
    // One second holds 50 frames, and a loss of 0.3 leaves about 35. The wide bounds check that
    // some are dropped, not the exact share.
    EXPECT_LT(runs[0].size(), 50u);
    EXPECT_GT(runs[0].size(), 20u);
    EXPECT_LT(runs[0].front() + runs[0].size(), runs[0].back() + 2) << "gaps keep their indices";
}

TEST_F(RecorderTest, DecodeOfNothingGivesTheCurrentClip) {
    // One frame lets the player start, so there is a current clip to compare with.
    Run(0.02);
    auto initial = recorder->AudioOutputDevice()->GetAudioClip();
    ASSERT_TRUE(initial);
    const Bytes empty;
    // The leading 0 is a frame length of nothing, so decoding has to stop there instead of waiting
    // to advance, and no new clip is made.
    const Bytes zero{0, 1, 2};
    EXPECT_EQ(recorder->Decode(1, &empty), initial);
    EXPECT_EQ(recorder->Decode(1, &zero), initial);
}

TEST_F(RecorderTest, DecodeInTheFrameTheRecorderIsMadeGivesTheInitialClip) {
    // No frame has run yet: the player has not started.
    const Bytes empty;
    auto clip = recorder->Decode(1, &empty);
    ASSERT_TRUE(clip) << "the player's initial clip, made on first need";
    EXPECT_EQ(clip->samples(), 16000 * EngineAudioPlayer::kInitialSeconds);
    EXPECT_EQ(clip->frequency(), 16000);
    // The player's start comes after its clip was already made on demand. It must keep that clip,
    // or the one Decode returned would no longer be the one playing.
    Run(0.02);
    EXPECT_EQ(recorder->AudioOutputDevice()->GetAudioClip(), clip) << "the start keeps it";
}

TEST_F(RecorderTest, ModesAndTheLimitApplyAtTheNextStart) {
    // The recorder hands out its input device by a more general type; the cast reaches the
    // frequency that only the microphone class is asked for here.
    auto* mic = dynamic_cast<MicrophoneInputDevice*>(recorder->AudioInputDevice());
    ASSERT_NE(mic, nullptr);
    // Level 9 is not a known mode and gives 16000. It follows level 3, so the result is a fallback
    // and not the previous 32000 carried over.
    for (auto [level, rate] : std::vector<std::pair<int, int>>{{1, 8000}, {2, 16000}, {3, 32000}, {9, 16000}}) {
        recorder->SetMicphoneRecordingMode(level);
        recorder->TryStartRecording();
        EXPECT_EQ(mic->recordingFrequency(), rate) << level;
        // Cancelling ends each trial without a message, which keeps the finish count at 0 for the
        // second half of the test.
        recorder->CancelRecording();
    }
    recorder->SetMicphoneRecordingMode(2);
    recorder->SetMaxRecordingTime(2);
    recorder->TryStartRecording();
    Run(3.0);
    EXPECT_EQ(Count("OnRecordingFinish"), 0) << "reaching the limit sends nothing";
    // The capture stopped at 2 s, but the recording stays open until it is finished; only then are
    // its 100 frames delivered.
    recorder->FinishRecording();
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0].data.length, 2);
    EXPECT_EQ(Indices(messages[0].data.byteData).size(), 100u);
}

// A script gives the clip length and the capture limit in seconds: lengths the engine cannot hold
// (or whose sample count overflows) are refused without taking memory, and the recorder goes on.
TEST_F(RecorderTest, LengthsPastTheEnginesClipLimitAreRefusedAndTheRecorderGoesOn) {
    recorder->TryStartRecording();
    Run(1.0);
    recorder->FinishRecording();
    ASSERT_EQ(messages.size(), 1u);
    const Bytes message = messages[0].data.byteData;
    auto clip = recorder->Decode(2, &message);
    ASSERT_NE(clip, nullptr);
    // The first two overflow a 32-bit sample count at 16000 per second. 100000 s is 1.6 billion
    // samples, which still fits, so it has to be refused by the clip limit itself.
    for (int seconds : {2147483647, 1 << 20, 100000}) {
        EXPECT_THROW(recorder->Decode(seconds, &message), ArgumentOutOfRangeError) << seconds;
        // The length must be rejected before the player's clip is replaced, or a bad request would
        // cut off what is playing.
        EXPECT_EQ(recorder->AudioOutputDevice()->GetAudioClip(), clip) << "the playing clip stays: " << seconds;
    }
    EXPECT_EQ(recorder->Decode(3, &message)->samples(), 48000);

    nettest::LogCapture log;
    // The setter takes the value without complaint; the refusal comes at the next start, as a log
    // entry and not an exception.
    recorder->SetMaxRecordingTime(2147483647);
    recorder->TryStartRecording();
    Run(0.5);
    EXPECT_TRUE(log.Contains("is longer than an audio clip may be"));
    recorder->CancelRecording();
    // Drops the message from the start of the test, so the size checked below counts only the new
    // recording.
    messages.clear();
    recorder->SetMaxRecordingTime(60);
    recorder->TryStartRecording();
    Run(1.0);
    recorder->FinishRecording();
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(Indices(messages[0].data.byteData).size(), 50u);
}

TEST_F(RecorderTest, NoMicrophoneAsksAndroidForThePermission) {
    // Takes away the microphone attached in SetUp. The recorded calls are cleared as well, so the
    // count below belongs to this start alone.
    engine::Microphone::SetDevices({});
    java::QuorvenixUtil::ClearCalls();
    nettest::LogCapture log;
    recorder->TryStartRecording();
    EXPECT_EQ(java::QuorvenixUtil::CallCount("RequestRecordPermission"), 1);
    EXPECT_EQ(log.Count(engine::LogType::Warning, "[VoiceInput] CS NoRecordingPermission"), 1);
    EXPECT_EQ(Count("OnRecordingStart"), 0);
}

TEST_F(RecorderTest, ADestroyedRecorderIsMadeAgain) {
    recorder->TryStartRecording();
    // The object is destroyed in mid-recording, so its teardown has to stop the capture; nobody
    // calls finish or cancel.
    engine::DestroyImmediate(recorder->gameObject());
    EXPECT_FALSE(engine::Microphone::IsRecording({})) << "destruction stops the device";
    auto again = MicrophoneManager::Instance();
    // The fixture still holds the old recorder, so its address cannot be reused and differing
    // pointers prove that a new one was made.
    EXPECT_NE(again, recorder);
}

}  // namespace
