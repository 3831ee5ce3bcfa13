#pragma once
// The voice package's input devices: components beside a voice controller that deliver blocks
// of float samples at a coding rate and report the start and end of a recording.
//
// MicrophoneInputDevice reads the engine's microphone capture once per frame in blocks of
// ChunkSize samples. The capture rate is the coding rate limited by the device's upper rate
// (0 counts as 48000 Hz); blocks are resampled to the coding rate. The capture buffer is
// maxRecordTime seconds and does not loop. A recording's length in whole seconds is the
// capture position divided by the capture buffer's rate, halves to even.
//
// AudioClipInputDevice delivers a prepared clip, one second a frame of game time, for tests.
//
// Main thread only.

#include <memory>
#include <optional>
#include <string>

#include "engine/Assets.h"
#include "engine/Component.h"
#include "engine/Coroutine.h"
#include "engine/Multicast.h"
#include "voice/BigArray.h"
#include "voice/SpeexCodec.h"

namespace Brindlecove::VoIP {

using AudioBufferReadyHandler = engine::Multicast<const BigArray<float>&, int>;
using AudioIntHandler = engine::Multicast<int>;
using AudioStateHandler = engine::Multicast<>;

class AudioInputDeviceBase : public engine::GameBehaviour {
public:
    std::string TypeName() const override { return "Brindlecove.VoIP.AudioInputDeviceBase"; }

    AudioBufferReadyHandler OnAudioBufferReady;
    AudioIntHandler OnRecordingEnd;
    AudioStateHandler OnRecordingStart;
    AudioStateHandler OnNoRecordingPerimission;

    virtual void StartRecording() = 0;
    virtual void StopRecording() = 0;

protected:
    void bufferReady(const BigArray<float>& newData, int frequency) { OnAudioBufferReady(newData, frequency); }
    void RecordingFinish(int length) { OnRecordingEnd(length); }
    void RecordingStart() { OnRecordingStart(); }
    void NoRecordingPerimissions() { OnNoRecordingPerimission(); }
};

class MicrophoneInputDevice : public AudioInputDeviceBase {
public:
    std::string TypeName() const override { return "Brindlecove.VoIP.MicrophoneInputDevice"; }

    // Device whose capabilities and position are read; empty means the default device.
    static inline std::string DefaultMicrophone;

    int ChunkSize = 320;
    FrequencyMode Mode = FrequencyMode::Wide;
    float AmplitudeThreshold = 0.0f;
    int maxRecordTime = 60;

    void StartRecording() override;
    void StopRecording() override;
    void ChangeMicrophoneDevice(const std::string& newDevice);
    const std::string& ActiveDevice() const { return device_; }

    bool recording() const { return recording_; }
    int recordingFrequency() const { return recordingFrequency_; }
    const std::shared_ptr<engine::AudioClip>& recordedAudio() const { return recordedAudio_; }
    int prevReadPosition() const { return prevReadPosition_; }

protected:
    void Update() override;

private:
    void ProcessBlock(std::vector<float>& block);

    std::shared_ptr<engine::AudioClip> recordedAudio_;
    int prevReadPosition_ = 0;
    // The last block handed to the codec; reused (its storage never shrinks).
    BigArray<float> resampleBuffer_{0, 0};
    std::string device_;
    int recordingFrequency_ = 0;
    bool recording_ = false;
};

class AudioClipInputDevice : public AudioInputDeviceBase {
public:
    std::string TypeName() const override { return "Brindlecove.VoIP.AudioClipInputDevice"; }

    std::shared_ptr<engine::AudioClip> testClip;
    FrequencyMode ResampleFrequency = FrequencyMode::Wide;

    void StartRecording() override;
    void StopRecording() override {}

private:
    engine::Routine Deliver(std::shared_ptr<BigArray<float>> samples, int rate);
};

}  // namespace Brindlecove::VoIP
