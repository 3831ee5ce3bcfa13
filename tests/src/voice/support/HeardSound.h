#pragma once
// The voice round trip on the player's sound files: the sound put into the microphone file, and
// how the speaker file heard it back (as a lossy codec gives it back, some time later).

#include <gtest/gtest.h>

#include <cmath>
#include <cstddef>
#include <fstream>
#include <iterator>
#include <numbers>
#include <string>
#include <vector>

#include "engine/Assets.h"
#include "player/Player.h"

namespace voicetest {

// One second of a rising and falling two-tone sound at `rate`, then the file ends.
inline std::vector<float> TwoToneSecond(int rate) {
    std::vector<float> input(static_cast<std::size_t>(rate));
    for (std::size_t i = 0; i < input.size(); ++i) {
        const double t = static_cast<double>(i) / rate;
        const double envelope = std::sin(std::numbers::pi * t);
        input[i] = static_cast<float>(0.6 * envelope *
                                      (0.7 * std::sin(2 * std::numbers::pi * 440 * t) + 0.3 * std::sin(2 * std::numbers::pi * 660 * t)));
    }
    return input;
}

inline double Rms(const std::vector<float>& v, std::size_t from, std::size_t count) {
    double sum = 0.0;
    for (std::size_t i = from; i < from + count && i < v.size(); ++i) sum += static_cast<double>(v[i]) * v[i];
    return std::sqrt(sum / static_cast<double>(count));
}

// Checks the speaker file at `path` against `input` (at `rate`): past the first sound, within
// 0.1 s, the heard sound matches the input (correlation above 0.8, at about the same level),
// and after it there is silence.
inline void ExpectHeard(const std::string& path, const std::vector<float>& input, int rate) {
    std::ifstream file(path, std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    const auto heardClip = engine::AudioClip::DecodeWav(bytes, "heard", path);
    ASSERT_TRUE(heardClip);
    ASSERT_EQ(heardClip->frequency(), player::kSpeakerFrequency);
    const int step = player::kSpeakerFrequency / rate;
    std::vector<float> heard;
    for (std::size_t i = 0; i < heardClip->data().size(); i += static_cast<std::size_t>(step)) heard.push_back(heardClip->data()[i]);
    ASSERT_GT(heard.size(), input.size());
    std::size_t start = 0;
    while (start < heard.size() && heard[start] == 0.0f) ++start;
    double best = -1.0;
    std::size_t bestLag = 0;
    const std::size_t window = static_cast<std::size_t>(rate) / 10;
    for (std::size_t lag = start; lag < start + window && lag + input.size() <= heard.size(); ++lag) {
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
    EXPECT_LT(Rms(heard, bestLag + input.size() + window / 2, static_cast<std::size_t>(rate) / 4), 0.02);
}

}  // namespace voicetest
