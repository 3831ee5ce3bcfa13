#pragma once
// The voice package's output device: a single-channel clip ("vc") that decoded samples are
// written into as a ring, played by the object's audio source. The source and the initial
// silent clip (kInitialSeconds at 16000 Hz) are made on first need: the first SetSampleRate or
// GetAudioClip may come before the component's start, in the frame it is made. Every SetSampleRate
// destroys the previous clip, so a clip handed out earlier becomes invalid. Main thread only.

#include <memory>
#include <string>

#include "engine/Assets.h"
#include "engine/Audio.h"
#include "engine/Component.h"
#include "voice/BigArray.h"

namespace Brindlecove::VoIP {

class IAudioPlayer {
public:
    virtual ~IAudioPlayer() = default;
    virtual bool PlayingSound() = 0;
    virtual void SetSampleRate(int sampleRate, int seconds) = 0;
    virtual void BufferAudio(const BigArray<float>& audioData) = 0;
    virtual void Play(const std::string& path) = 0;
    virtual std::shared_ptr<engine::AudioClip> GetAudioClip() = 0;
};

class EngineAudioPlayer : public engine::GameBehaviour, public IAudioPlayer {
public:
    // Seconds of the clip made when the player starts.
    static constexpr int kInitialSeconds = 40;

    std::string TypeName() const override { return "Brindlecove.VoIP.EngineAudioPlayer"; }

    std::shared_ptr<engine::AudioClip> testClip;
    bool IsThreeDimensional = false;
    bool Equalize = false;
    float TargetEqualizeVolume = 0.75f;
    float MaxEqualization = 5.0f;

    bool PlayingSound() override;
    // A clip of seconds x sampleRate samples; seconds or a rate below 1 throws
    // ArgumentOutOfRangeError (a clip needs a sample).
    void SetSampleRate(int sampleRate, int seconds) override;
    void BufferAudio(const BigArray<float>& audioData) override;
    void Play(const std::string& path) override;
    // The current clip; the initial silent one when no rate was set yet.
    std::shared_ptr<engine::AudioClip> GetAudioClip() override;

    int frequency() const { return frequency_; }
    int writeHead() const { return writeHead_; }
    engine::AudioSource* source() const { return source_.lock().get(); }

protected:
    void Start() override;
    void OnDestroy() override;

private:
    engine::AudioSource& Source();
    // The initial clip on the source, when there is no clip yet.
    void EnsureClip();

    int frequency_ = 16000;
    int writeHead_ = 0;
    std::shared_ptr<engine::AudioClip> playClip_;
    std::weak_ptr<engine::AudioSource> source_;
};

}  // namespace Brindlecove::VoIP
