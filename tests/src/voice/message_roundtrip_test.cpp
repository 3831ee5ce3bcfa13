// A voice message end to end on the player's sound files: the microphone plays a WAVE file,
// the recorder captures and Speex-encodes it, the message goes through the voice cache that
// received messages are kept in, is decoded and played, and what the speaker wrote is the
// input again (as a lossy codec gives it back).

#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "engine/Application.h"
#include "player/Player.h"
#include "support/HeardSound.h"
#include "support/VoiceFixture.h"
#include "voice/VoiceHttpTransfer.h"
#include "wave_file.h"

namespace {

using namespace Brindlecove::VoIP;

class VoiceRoundTrip : public voicetest::VoiceEngineTest {
protected:
    void SetUp() override {
        VoiceEngineTest::SetUp();
        folder_ = std::filesystem::path(::testing::TempDir()) / ("radav_voice_trip_" + std::to_string(::getpid()));
        std::filesystem::create_directories(folder_);
    }
    void TearDown() override {
        VoiceEngineTest::TearDown();
        std::filesystem::remove_all(folder_);
    }
    std::filesystem::path folder_;
};

TEST_F(VoiceRoundTrip, WhatTheMicrophoneFilePlaysIsHeardOnTheSpeakerFile) {
    constexpr int kRate = 16000;
    const std::vector<float> input = voicetest::TwoToneSecond(kRate);
    const std::string in = (folder_ / "in.wav").string();
    std::ofstream(in, std::ios::binary) << WaveFile(input, kRate);
    ASSERT_EQ(player::UseMicrophoneFile(in), "");
    ASSERT_TRUE(engine::Speaker::Open(player::kSpeakerFrequency));

    // Record: 1.5 s, the last half second silence.
    auto recorder = MicrophoneManager::Instance();
    recorder->PacketLoss = 0.0f;
    recorder->TryStartRecording();
    ASSERT_EQ(Count("OnRecordingStart"), 1) << "the file is a capture device";
    Run(1.5);
    recorder->FinishRecording();
    ASSERT_EQ(messages.size(), 1u);
    const std::vector<std::uint8_t> sent = messages[0].data.byteData;
    ASSERT_FALSE(sent.empty());
    EXPECT_EQ(messages[0].data.length, 2) << "1.5 s, in whole seconds rounded up";

    // Received: kept in the voice cache under its address and read back from there.
    const std::string address = "http://127.0.0.1/voice/message-1";
    VoiceHttpDownloader::WriteCache(address, &sent);
    const auto received = VoiceHttpDownloader::ReadCache(address);
    ASSERT_TRUE(received.has_value());
    ASSERT_EQ(*received, sent);

    // Decoded and played.
    const auto clip = recorder->Decode(2, &*received);
    ASSERT_TRUE(engine::Object::IsAlive(clip));
    EXPECT_EQ(clip->frequency(), kRate);
    recorder->AudioOutputDevice()->Play("");
    Run(2.5);
    const std::string out = (folder_ / "out.wav").string();
    ASSERT_EQ(player::WriteSpeakerFile(out), "");

    // Heard: the speaker's file, at the input's rate, matches the input at the codec's delay.
    voicetest::ExpectHeard(out, input, kRate);
}

}  // namespace
