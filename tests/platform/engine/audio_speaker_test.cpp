// The speaker: what playing audio sources add to its mix, where in time, at which rate, and the
// mix as a WAVE file; closed, it keeps nothing.

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "engine/Assets.h"
#include "engine/Audio.h"
#include "engine/Debug.h"
#include "engine/Engine.h"
#include "engine/GameObject.h"

namespace {

// Starts the engine on a manual clock with one source on one object, so time moves only when a
// test calls Run. The speaker is left closed; a test that wants sound opens it at the rate it
// needs.
class SpeakerTest : public ::testing::Test {
protected:
    void SetUp() override {
        engine::Debug::SetConsoleOutput(false);
        clock_ = std::make_shared<engine::ManualClock>();
        engine::EngineConfig config;
        config.clock = clock_;
        engine::Engine::Start(config);
        object_ = engine::GameObject::Create("Player");
        source_ = object_->AddComponent<engine::AudioSource>();
    }
    void TearDown() override {
        object_.reset();
        engine::Engine::Shutdown();
    }
    // The clock and the frame advance by the same amount, so clock time and frame time agree.
    // Twenty frames at the default 0.05 make one second.
    void Run(int frames, double dt = 0.05) {
        for (int i = 0; i < frames; ++i) {
            clock_->Advance(dt);
            engine::Engine::Get().Step(static_cast<float>(dt));
        }
    }
    // A clip of `seconds` at `rate` whose frame i holds (i + 1) / 1000 on every channel.
    static std::shared_ptr<engine::AudioClip> Ramp(int rate, double seconds, int channels = 1) {
        // Each frame gets its own value, so a heard sample tells which frame it came from.
        // Counting from 1 keeps the first sample from being zero, which Heard would strip as
        // silence. At 1000 Hz, 0.5 s gives 500 frames, from 0.001 to 0.5.
        const int frames = static_cast<int>(rate * seconds);
        std::vector<float> data;
        for (int i = 0; i < frames; ++i) {
            for (int c = 0; c < channels; ++c) data.push_back(static_cast<float>(i + 1) / 1000.0f);
        }
        return std::make_shared<engine::AudioClip>("ramp", channels, rate, data);
    }
    // The mix from its first sound on.
    static std::vector<float> Heard() {
        // Dropping the leading zeros frees the tests from knowing how much silence precedes the
        // sound. A mix of nothing but zeros gives an empty result.
        auto mix = engine::Speaker::Mix();
        std::size_t first = 0;
        while (first < mix.size() && mix[first] == 0.0f) ++first;
        return {mix.begin() + static_cast<std::ptrdiff_t>(first), mix.end()};
    }

    std::shared_ptr<engine::ManualClock> clock_;
    std::shared_ptr<engine::GameObject> object_;
    std::shared_ptr<engine::AudioSource> source_;
};

TEST_F(SpeakerTest, ClosedItKeepsNothing) {
    EXPECT_FALSE(engine::Speaker::IsOpen());
    source_->set_clip(Ramp(1000, 0.5));
    source_->Play();
    Run(5);
    EXPECT_TRUE(engine::Speaker::Mix().empty());
    EXPECT_EQ(engine::Speaker::frequency(), 0);
    // A rate of 0 and one of 200000 are both refused, and a refused Open leaves the speaker
    // closed.
    EXPECT_FALSE(engine::Speaker::Open(0));
    EXPECT_FALSE(engine::Speaker::Open(200000));
    EXPECT_FALSE(engine::Speaker::IsOpen());
}

TEST_F(SpeakerTest, ASourcePlaysItsClipIntoTheMixSampleBySample) {
    struct Case {
        const char* name;
        int clipRate;
        int speakerRate;
        int channels;
        float volume;
    } cases[] = {
        {"same rate", 1000, 1000, 1, 1.0f},
        {"stereo at half volume", 1000, 1000, 2, 0.5f},
        {"speaker at twice the rate: each sample held twice", 1000, 2000, 1, 1.0f},
    };
    // The cases share one source, so each sets clip and volume afresh, and the Close at the end
    // empties the mix for the next.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(engine::Speaker::Open(c.speakerRate));
        source_->set_clip(Ramp(c.clipRate, 0.5, c.channels));
        source_->set_volume(c.volume);
        source_->Play();
        Run(20);  // 1 s: the clip ends half-way
        EXPECT_FALSE(source_->isPlaying());
        const auto heard = Heard();
        const int ratio = c.speakerRate / c.clipRate;
        // The clip has 500 frames, and one may be lost at the end: at least 499 samples at equal
        // rates, 998 at twice the rate.
        ASSERT_GE(heard.size(), static_cast<std::size_t>(500 * ratio - ratio));
        for (std::size_t j = 0; j < heard.size(); ++j) {
            // Integer division maps a mix sample to its clip frame. At ratio 2, samples 6 and 7
            // both give frame 3, expected at 0.004 times the volume.
            const auto i = static_cast<float>(j / static_cast<std::size_t>(ratio));
            // From the last frame on, a sample may be silent or still hold the final value 0.5,
            // scaled by the volume. Earlier ones must match exactly their own frame, within
            // rounding.
            if (j / static_cast<std::size_t>(ratio) >= 499) {
                EXPECT_TRUE(heard[j] == 0.0f || std::fabs(heard[j] - 0.5f * c.volume) < 1e-4f) << j;
                continue;
            }
            ASSERT_NEAR(heard[j], (i + 1.0f) / 1000.0f * c.volume, 1e-5f) << j;
        }
        // After its end the mix stays silent while time goes on.
        const auto length = engine::Speaker::Mix().size();
        // The length is compared, so even zeros appended while nothing plays would fail.
        Run(4);
        EXPECT_EQ(engine::Speaker::Mix().size(), length);
        engine::Speaker::Close();
        EXPECT_TRUE(engine::Speaker::Mix().empty());
    }
}

TEST_F(SpeakerTest, TwoSourcesAddUpAndTheSumIsClampedAndTheWaveFileReadsBack) {
    ASSERT_TRUE(engine::Speaker::Open(1000));
    // Two sources at 0.75 sum to 1.5, which must be clamped to exactly 1. The clip lasts a second
    // and the run half of one, so both still play at the end and no quieter tail appears.
    auto loud = std::make_shared<engine::AudioClip>("loud", 1, 1000, std::vector<float>(1000, 0.75f));
    auto second = object_->AddComponent<engine::AudioSource>();
    source_->set_clip(loud);
    second->set_clip(loud);
    source_->Play();
    second->Play();
    Run(10);
    const auto heard = Heard();
    ASSERT_FALSE(heard.empty());
    for (float v : heard) ASSERT_EQ(v, 1.0f);
    const auto clip = engine::AudioClip::DecodeWav(engine::Speaker::WavBytes(), "mix", "speaker");
    EXPECT_EQ(clip->frequency(), 1000);
    EXPECT_EQ(clip->channels(), 1);
    const auto mix = engine::Speaker::Mix();
    ASSERT_EQ(clip->samples(), static_cast<int>(mix.size()));
    // The tolerance is one step of a signed 16-bit sample, the loss allowed for the trip through
    // the WAVE bytes.
    for (std::size_t i = 0; i < mix.size(); ++i) ASSERT_NEAR(clip->data()[i], mix[i], 1.0f / 32767.0f) << i;
    // Shutdown closes it.
    object_.reset();
    second.reset();
    source_.reset();
    engine::Engine::Shutdown();
    EXPECT_FALSE(engine::Speaker::IsOpen());
    // Started again so that TearDown has an engine to shut down.
    engine::Engine::Start({});
}

}  // namespace
