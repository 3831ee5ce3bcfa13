// The Speex codec on real libspeex: framing, the sample conversion, the resampler, the shared
// decode array, sound surviving the round trip at each rate, and payloads that must be refused.

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <vector>

#include "voice/SpeexCodec.h"
#include "voice/VoiceErrors.h"

namespace {

using namespace Brindlecove::VoIP;

// Every sample gets the same value, so with the default the block is silence; the framing checks
// depend on the sample count, not on the sound.
BigArray<float> Block(int n, float value = 0.0f) {
    BigArray<float> b(n, n);
    for (int i = 0; i < n; ++i) b[i] = value;
    return b;
}

// The phase is counted in samples, not radians: passing f * n for block f continues the wave where
// the last block ended, so joined blocks have no jump that would add false crossings.
BigArray<float> Sine(int n, int rate, double hz, double level, int phase = 0) {
    BigArray<float> b(n, n);
    for (int i = 0; i < n; ++i) b[i] = static_cast<float>(level * std::sin(2 * std::numbers::pi * hz * (i + phase) / rate));
    return b;
}

// At 16000 a frame takes 320 samples. With 319 buffered the call gives no frame and keeps them
// all, so a single further sample completes the first frame.
TEST(SpeexCodecTest, FramesAreCutFromBufferedSamples) {
    SpeexCodec codec(false, 4);
    codec.OnAudioAvailable(Block(319));
    EXPECT_FALSE(codec.GetNextEncodedFrame(16000).has_value());
    EXPECT_EQ(codec.BufferedSamples(), 319);
    codec.OnAudioAvailable(Block(1));
    auto frame = codec.GetNextEncodedFrame(16000);
    ASSERT_TRUE(frame.has_value());
    // A frame carries its rate in kHz, so 16000 becomes 16.
    EXPECT_EQ(frame->Frequency, 16);
    EXPECT_EQ(frame->Index, 0u);
    // The first frame used up all 320 samples, so nothing is left for a second.
    EXPECT_FALSE(codec.GetNextEncodedFrame(16000).has_value());

    // 960 samples are exactly three frames of 320.
    codec.OnAudioAvailable(Block(960, 0.1f));
    int frames = 0;
    while (codec.GetNextEncodedFrame(16000)) ++frames;
    EXPECT_EQ(frames, 3);
    // A rate without an entry throws instead of returning the empty result that means too few
    // samples.
    EXPECT_THROW(codec.GetNextEncodedFrame(44100), KeyNotFoundError);
}

// Halves show the truncation: 0.5 * 32767 is 16383.5 and gives 16383, and the negative side also
// goes toward zero, to -16383. Values beyond full scale stop at 32767 and -32767, so -32768 is not
// reached from -1.5. NaN needs its own result because converting it to an integer is undefined in
// C++.
TEST(SpeexCodecTest, SamplesConvertByTruncationAndSaturate) {
    const std::vector<std::pair<float, int>> cases = {
        {1.0f, 32767}, {0.5f, 16383}, {1.5f, 32767}, {-1.5f, -32767}, {-0.5f, -16383}, {0.0f, 0}, {NAN, 0}};
    for (auto [in, out] : cases) EXPECT_EQ(SpeexCodec::ToSample(in), out) << in;
}

TEST(AudioUtilsTest, ResampleTakesTheNearestEarlierSample) {
    BigArray<float> down(320, 320);
    for (int i = 0; i < 320; ++i) down[i] = static_cast<float>(i);
    // The array is resampled in place. At a ratio of 3, 320 samples give 320 / 3 rounded up, 107,
    // and the last one, k = 106, is read from index 318.
    AudioUtils::Resample(down, 48000, 16000);
    ASSERT_EQ(down.Length(), 107);
    for (int k = 0; k < 107; ++k) EXPECT_EQ(down[k], static_cast<float>(3 * k));

    BigArray<float> up(320, 320);
    for (int i = 0; i < 320; ++i) up[i] = static_cast<float>(i);
    AudioUtils::Resample(up, 8000, 16000);
    ASSERT_EQ(up.Length(), 640);
    // Integer division makes each source sample appear twice: outputs 6 and 7 both come from
    // sample 3.
    for (int k = 0; k < 640; ++k) EXPECT_EQ(up[k], static_cast<float>(k / 2));

    BigArray<float> same(3, 3);
    AudioUtils::Resample(same, 16000, 16000);
    EXPECT_EQ(same.Length(), 3);
}

// The peak is taken on absolute values, so -0.5 outweighs 0.25, and an empty input gives 0. A mode
// outside the enumeration falls back to 16000.
TEST(AudioUtilsTest, LevelsAndRates) {
    std::vector<float> s{0.25f, -0.5f, 0.1f};
    EXPECT_FLOAT_EQ(AudioUtils::GetMaxAmplitude(s), 0.5f);
    EXPECT_EQ(AudioUtils::GetMaxAmplitude(std::vector<float>{}), 0.0f);
    AudioUtils::ApplyGain(s, 2.0f);
    EXPECT_FLOAT_EQ(s[1], -1.0f);
    EXPECT_EQ(AudioUtils::GetFrequency(FrequencyMode::Narrow), 8000);
    EXPECT_EQ(AudioUtils::GetFrequency(FrequencyMode::Wide), 16000);
    EXPECT_EQ(AudioUtils::GetFrequency(FrequencyMode::UltraWide), 32000);
    EXPECT_EQ(AudioUtils::GetFrequency(static_cast<FrequencyMode>(7)), 16000);
}

TEST(SpeexCodecTest, TwoDecodesShareOneArray) {
    SpeexCodec codec(false, 4);
    codec.OnAudioAvailable(Sine(640, 16000, 440, 0.5));
    auto a = *codec.GetNextEncodedFrame(16000);
    auto b = *codec.GetNextEncodedFrame(16000);
    const BigArray<float>& first = codec.DecodeFrame(a);
    // Copied by value before the next decode, because the reference would then read the second
    // frame's samples.
    const float sampleOfFirst = first[100];
    const BigArray<float>& second = codec.DecodeFrame(b);
    EXPECT_EQ(&first, &second);
    EXPECT_EQ(second.Length(), 320);
    EXPECT_NE(second[100], sampleOfFirst);
    // Concealment of a lost frame takes the rate in kHz and writes to the same array, so it too
    // replaces what earlier references show.
    const BigArray<float>& lost = codec.GenerateMissingFrame(16);
    EXPECT_EQ(&lost, &first);
    EXPECT_EQ(lost.Length(), 320);
}

// A rough pitch measure: a sine crosses zero twice per cycle, so 440 Hz over half a second gives
// about 440. Zero counts as positive, so a sample of exactly 0 is not counted twice.
int ZeroCrossings(const std::vector<float>& s) {
    int n = 0;
    for (std::size_t i = 1; i < s.size(); ++i) n += (s[i - 1] < 0) != (s[i] < 0);
    return n;
}

// The input must not be empty, since the mean would be 0 / 0.
double Rms(const std::vector<float>& s) {
    double sum = 0;
    for (float v : s) sum += static_cast<double>(v) * v;
    return std::sqrt(sum / static_cast<double>(s.size()));
}

// Samples can't be compared one by one after a lossy codec with delay, so pitch and loudness are
// compared instead. One codec per rate and mode handles all 50 frames in order, since Speex
// carries state from frame to frame.
TEST(SpeexCodecTest, ASineSurvivesAtEveryRateWithSmallPayloads) {
    for (bool vbr : {false, true}) {
        for (int rate : {8000, 16000, 32000}) {
            SpeexCodec codec(vbr, 4);
            const int n = SpeexCodec::FrameSize(rate);
            const int frames = 50;
            std::vector<float> in, out;
            for (int f = 0; f < frames; ++f) {
                auto block = Sine(n, rate, 440, 0.5, f * n);
                in.insert(in.end(), block.data(), block.data() + n);
                codec.OnAudioAvailable(block);
                auto frame = codec.GetNextEncodedFrame(rate);
                ASSERT_TRUE(frame.has_value());
                EXPECT_LT(frame->RawData.size(), 245u);
                EXPECT_GT(frame->RawData.size(), 0u);
                const auto& decoded = codec.DecodeFrame(*frame);
                ASSERT_EQ(decoded.Length(), n);
                out.insert(out.end(), decoded.data(), decoded.data() + n);
            }
            // Skip the codec's start-up delay: compare the second half.
            std::vector<float> inTail(in.begin() + static_cast<long>(in.size() / 2), in.end());
            std::vector<float> outTail(out.begin() + static_cast<long>(out.size() / 2), out.end());
            const double crossIn = ZeroCrossings(inTail);
            EXPECT_NEAR(ZeroCrossings(outTail), crossIn, crossIn * 0.05) << rate << " vbr " << vbr;
            // 6 dB is about a factor of two in amplitude, allowed in either direction.
            const double db = 20 * std::log10(Rms(outTail) / Rms(inTail));
            EXPECT_LT(std::fabs(db), 6.0) << rate << " vbr " << vbr;
        }
    }
}

TEST(SpeexCodecTest, UnreadablePayloadsAreRefusedWithoutWritingPastTheScratch) {
    SpeexCodec codec(false, 4);
    // A rate outside the table.
    EXPECT_THROW(codec.DecodeFrame(VoicePacketWrapper(0, 12, {1, 2, 3})), KeyNotFoundError);
    // Many frames in one payload: more than the 4 n scratch samples.
    codec.OnAudioAvailable(Sine(160 * 6, 8000, 300, 0.3));
    // Six frames of 160 samples would decode to 960, more than the scratch limit of 640. A second
    // codec decodes them, so its decoder starts fresh.
    std::vector<std::uint8_t> joined;
    SpeexCodec raw(false, 4);
    for (int f = 0; f < 6; ++f) {
        auto frame = *codec.GetNextEncodedFrame(8000);
        // Without the terminator byte, frames of the narrow band pack back to back.
        joined.insert(joined.end(), frame.RawData.begin(), frame.RawData.end());
    }
    // Both outcomes pass: a refusal with VoiceFormatError or a result within the limit. Another
    // exception type would still fail the test.
    try {
        const auto& d = raw.DecodeFrame(VoicePacketWrapper(0, 8, joined));
        EXPECT_LE(d.Length(), 4 * 160);
    } catch (const VoiceFormatError&) {
    }
    // Garbage decodes to an error or to at most 4 frames, never past the buffers.
    std::vector<std::uint8_t> garbage(240);
    // The cast keeps the low eight bits, giving a repeatable pattern: i = 7 makes 270, stored as
    // 14.
    for (std::size_t i = 0; i < garbage.size(); ++i) garbage[i] = static_cast<std::uint8_t>(i * 37 + 11);
    // The same codec is used after a possible refusal, so the limit must also hold then.
    for (std::uint8_t rate : {8, 16, 32}) {
        try {
            const auto& d = raw.DecodeFrame(VoicePacketWrapper(0, rate, garbage));
            EXPECT_LE(d.Length(), 4 * SpeexCodec::FrameSize(rate * 1000));
        } catch (const VoiceFormatError&) {
        }
    }
}

}  // namespace
