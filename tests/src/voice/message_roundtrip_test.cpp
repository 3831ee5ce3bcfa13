// A voice message end to end on the player's sound files: the microphone plays a WAVE file,
// the recorder captures and Speex-encodes it, the message goes through the voice cache that
// received messages are kept in, is decoded and played, and what the speaker wrote is the
// input again (as a lossy codec gives it back).

#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <numbers>
#include <string>
#include <vector>

#include "engine/Application.h"
#include "player/Player.h"
#include "support/VoiceFixture.h"
#include "voice/VoiceHttpTransfer.h"
#include "wave_file.h"

namespace {

using namespace Brindlecove::VoIP;

double Rms(const std::vector<float>& v, std::size_t from, std::size_t count) {
    double sum = 0.0;
    for (std::size_t i = from; i < from + count && i < v.size(); ++i) sum += static_cast<double>(v[i]) * v[i];
    return std::sqrt(sum / static_cast<double>(count));
}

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
    // One second of a rising and falling two-tone sound at 16 kHz, then the file ends.
    constexpr int kRate = 16000;
    std::vector<float> input(kRate);
    for (std::size_t i = 0; i < input.size(); ++i) {
        const double t = static_cast<double>(i) / kRate;
        const double envelope = std::sin(std::numbers::pi * t);
        input[i] = static_cast<float>(0.6 * envelope *
                                      (0.7 * std::sin(2 * std::numbers::pi * 440 * t) + 0.3 * std::sin(2 * std::numbers::pi * 660 * t)));
    }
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
    std::ifstream file(out, std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    const auto heardClip = engine::AudioClip::DecodeWav(bytes, "out", out);
    ASSERT_EQ(heardClip->frequency(), player::kSpeakerFrequency);
    const int step = player::kSpeakerFrequency / kRate;
    std::vector<float> heard;
    for (std::size_t i = 0; i < heardClip->data().size(); i += static_cast<std::size_t>(step)) heard.push_back(heardClip->data()[i]);
    ASSERT_GT(heard.size(), input.size());
    std::size_t start = 0;
    while (start < heard.size() && heard[start] == 0.0f) ++start;
    double best = -1.0;
    std::size_t bestLag = 0;
    for (std::size_t lag = start; lag < start + 1600 && lag + input.size() <= heard.size(); ++lag) {
        double dot = 0.0, a = 0.0, b = 0.0;
        for (std::size_t i = 0; i < input.size(); i += 2) {
            dot += static_cast<double>(input[i]) * heard[lag + i];
            a += static_cast<double>(input[i]) * input[i];
            b += static_cast<double>(heard[lag + i]) * heard[lag + i];
        }
        const double c = dot / std::sqrt(a * b + 1e-12);
        if (c > best) best = c, bestLag = lag;
    }
    EXPECT_GT(best, 0.8) << "at lag " << bestLag;
    const double level = Rms(heard, bestLag, input.size()) / Rms(input, 0, input.size());
    EXPECT_GT(level, 0.5);
    EXPECT_LT(level, 2.0);
    // After the file's end the microphone heard silence, and so does the speaker.
    EXPECT_LT(Rms(heard, bestLag + input.size() + 800, kRate / 4), 0.02);
}

}  // namespace
