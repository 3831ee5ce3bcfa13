/*
 * Plays decoded voice by writing sample blocks into a clip that sits on an audio source. Source()
 * finds or makes the source, EnsureClip or SetSampleRate supplies the clip, BufferAudio writes at
 * writeHead_ and moves it on, and Play starts the source. Changing the rate replaces the clip and
 * starts writing from its beginning.
 */
#include "voice/EngineAudioPlayer.h"

#include <algorithm>

#include "engine/GameObject.h"
#include "engine/Scene.h"
#include "voice/SpeexCodec.h"
#include "voice/TempArray.h"
#include "voice/VoiceErrors.h"

namespace Brindlecove::VoIP {

engine::AudioSource& EngineAudioPlayer::Source() {
    // Both tests are needed: the weak pointer can still lock while the engine object behind it has
    // been destroyed. In that case the source is looked up again or added.
    if (auto s = source_.lock(); s && engine::Object::IsAlive(s)) return *s;
    auto s = gameObject()->GetComponent<engine::AudioSource>();
    if (!s) {
        s = gameObject()->AddComponent<engine::AudioSource>();
        s->Stop();
        s->loop = false;
    }
    source_ = s;
    return *s;
}

void EngineAudioPlayer::EnsureClip() {
    if (playClip_) return;
    engine::AudioSource& source = Source();
    // At the default rate this is 16000 * 40 = 640000 samples of one channel.
    playClip_ = engine::AudioClip::Create("vc", frequency_ * kInitialSeconds, 1, frequency_, false);
    source.set_clip(playClip_);
    source.Stop();
    source.loop = false;
}

std::shared_ptr<engine::AudioClip> EngineAudioPlayer::GetAudioClip() {
    if (gameObject() != nullptr) EnsureClip();
    return playClip_;
}

void EngineAudioPlayer::Start() {
    EnsureClip();
    engine::AudioSource& source = Source();
    if (engine::Object::IsAlive(testClip)) source.PlayOneShot(testClip);
    source.spatialBlend = IsThreeDimensional ? 1.0f : 0.0f;
}

void EngineAudioPlayer::OnDestroy() {
    if (auto s = source_.lock(); s && s->clip()) engine::DestroyImmediate(s->clip().get());
    if (playClip_) engine::DestroyImmediate(playClip_.get());
}

void EngineAudioPlayer::SetSampleRate(int sampleRate, int seconds) {
    if (sampleRate < 1) throw ArgumentOutOfRangeError("sampleRate");
    if (seconds < 1) throw ArgumentOutOfRangeError("seconds");
    // Checked before the playing clip is let go, so a refused length leaves the player as it was.
    const std::int64_t length = static_cast<std::int64_t>(seconds) * sampleRate;
    // The product is formed in 64 bits because it may exceed an int: 200000 seconds at 16000 are
    // 3200000000 samples. Passing this test also makes the later cast to int fit.
    if (length > engine::AudioClip::kMaxCreatedSamples) throw ArgumentOutOfRangeError("seconds");
    frequency_ = sampleRate;
    engine::AudioSource& source = Source();
    if (source.clip()) engine::DestroyImmediate(source.clip().get());
    if (playClip_) engine::DestroyImmediate(playClip_.get());
    playClip_ = engine::AudioClip::Create("vc", static_cast<int>(length), 1, frequency_, false);
    source.set_clip(playClip_);
    source.Stop();
    source.loop = false;
    // The new clip holds none of the old samples, so writing starts at its first one.
    writeHead_ = 0;
}

void EngineAudioPlayer::BufferAudio(const BigArray<float>& audioData) {
    const int n = audioData.Length();
    // No clip is made here: blocks arriving before there is a live clip are dropped.
    if (n == 0 || !engine::Object::IsAlive(playClip_)) return;
    std::vector<float> block = TempArray<float>::Obtain(n);
    std::copy_n(audioData.data(), n, block.begin());
    if (Equalize) {
        const float peak = AudioUtils::GetMaxAmplitude(block);
        // With the default settings a peak of 0.25 gives a gain of 3, a peak of 0.1 would need 7.5
        // and is held at 5, and a peak of 1 is lowered to 0.75. The test for a peak above 0 avoids
        // dividing by zero on silence.
        const float gain = peak > 0.0f ? std::min(TargetEqualizeVolume / peak, MaxEqualization) : MaxEqualization;
        AudioUtils::ApplyGain(block, gain);
    }
    playClip_->SetData(block, writeHead_);
    TempArray<float>::Release(std::move(block));
    // The head wraps at the clip's end: 639900 plus 320 in a clip of 640000 becomes 220. The sum
    // is formed in long long so that it cannot overflow an int.
    writeHead_ = static_cast<int>((static_cast<long long>(writeHead_) + n) % playClip_->samples());
}

void EngineAudioPlayer::Play(const std::string& path) {
    static_cast<void>(path);
    Source().Play();
}

bool EngineAudioPlayer::PlayingSound() { return Source().isPlaying(); }

}  // namespace Brindlecove::VoIP
