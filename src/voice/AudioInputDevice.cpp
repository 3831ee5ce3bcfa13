/*
 * Turns captured or prepared audio into blocks of samples and passes them to the listeners of
 * OnAudioBufferReady. For the microphone, StartRecording opens the capture, Update cuts what has
 * arrived since prevReadPosition_ into blocks, ProcessBlock filters and resamples them, and
 * StopRecording reports the length and lets the capture go. The clip device does the same delivery
 * from a coroutine.
 */
#include "voice/AudioInputDevice.h"

#include <algorithm>
#include <cmath>
#include <string>

#include "engine/Audio.h"
#include "engine/Debug.h"
#include "voice/TempArray.h"

namespace Brindlecove::VoIP {

void MicrophoneInputDevice::StartRecording() {
    if (engine::Microphone::devices().empty()) {
        engine::Debug::LogWarning("StartRecording():  no  devices can use!");
        NoRecordingPerimissions();
        return;
    }
    prevReadPosition_ = 0;
    device_ = DefaultMicrophone;
    recordingFrequency_ = AudioUtils::GetFrequency(Mode);

    int minFreq = 0;
    int maxFreq = 0;
    engine::Microphone::GetDeviceCaps(device_, minFreq, maxFreq);
    // Without this an upper rate of 0 would make the capture rate 0 as well. With a coding rate of
    // 16000, a device limited to 8000 is captured at 8000 and ProcessBlock resamples to 16000.
    if (maxFreq == 0) maxFreq = 48000;
    const int captureRate = std::max(0, std::min(recordingFrequency_, maxFreq));

    resampleBuffer_.Resize(0);
    engine::Microphone::End({});
    recordedAudio_ = engine::Microphone::Start({}, false, maxRecordTime, captureRate);
    // Listeners run before recording_ is set, so they already find the new clip in recordedAudio()
    // but recording() still answers with its earlier value.
    RecordingStart();
    recording_ = true;
}

void MicrophoneInputDevice::Update() {
    if (!recording_ || !engine::Object::IsAlive(recordedAudio_) || ChunkSize <= 0) return;
    std::vector<float> block = TempArray<float>::Obtain(ChunkSize);
    const int p = engine::Microphone::GetPosition(device_);
    const int total = recordedAudio_->samples();
    // With ChunkSize 320, a read position of 0 and p at 700, the blocks at 0 and 320 are delivered
    // and the position becomes 640; the other 60 samples wait for a later frame.
    if (p >= prevReadPosition_ + ChunkSize) {
        while (p >= prevReadPosition_ + ChunkSize) {
            ProcessBlock(block);
            prevReadPosition_ += ChunkSize;
        }
    } else if (p < prevReadPosition_) {
        // The capture position has fallen behind the read position, so the samples up to the end
        // of the buffer are still due. With total 960000, p 0 and a read position of 959680,
        // exactly 320 remain: one block goes out, the position reaches 960000 and is set back to
        // 0.
        while (total + p - prevReadPosition_ >= ChunkSize) {
            ProcessBlock(block);
            prevReadPosition_ += ChunkSize;
            if (prevReadPosition_ >= total) {
                prevReadPosition_ -= total;
                break;
            }
        }
    }
    TempArray<float>::Release(std::move(block));
}

void MicrophoneInputDevice::ProcessBlock(std::vector<float>& block) {
    recordedAudio_->GetData(block, prevReadPosition_);
    if (AmplitudeThreshold != 0.0f) {
        const float peak = *std::max_element(block.begin(), block.end());
        // A block below the threshold is dropped for good, because Update moves the read position
        // on regardless. A threshold of 0 turns the test off.
        if (peak < AmplitudeThreshold) return;
    }
    resampleBuffer_.Resize(ChunkSize);
    std::copy(block.begin(), block.end(), resampleBuffer_.data());
    AudioUtils::Resample(resampleBuffer_, recordedAudio_->frequency(), recordingFrequency_);
    // Listeners get a reference to a buffer that the next block overwrites, so they must copy what
    // they want to keep.
    bufferReady(resampleBuffer_, recordingFrequency_);
}

void MicrophoneInputDevice::StopRecording() {
    if (!recording_) {
        engine::Debug::Log("[StopRecording] no recording!");
        return;
    }
    // The position counts samples of the capture buffer, at the capture rate (which a device
    // may have capped below the coding rate).
    const int captureRate = engine::Object::IsAlive(recordedAudio_) ? recordedAudio_->frequency() : recordingFrequency_;
    // The position has to be read before End stops the capture. 40000 samples at 16000 are 2.5
    // seconds and give 2; 56000 are 3.5 and give 4.
    const float seconds = static_cast<float>(engine::Microphone::GetPosition({})) / static_cast<float>(captureRate);
    const int length = static_cast<int>(std::nearbyint(seconds));
    engine::Debug::Log("StopRecording recordingTime= " + std::to_string(length));
    // Reported before the clip is released, so listeners can still read recordedAudio().
    RecordingFinish(length);
    engine::Microphone::End({});
    recordedAudio_.reset();
    recording_ = false;
}

void MicrophoneInputDevice::ChangeMicrophoneDevice(const std::string& newDevice) {
    StopRecording();
    // Stored between the two calls because StartRecording takes the device name from here.
    // Recording starts afterwards even if none was running.
    DefaultMicrophone = newDevice;
    StartRecording();
}

void AudioClipInputDevice::StartRecording() {
    if (!engine::Object::IsAlive(testClip)) return;
    const auto& data = testClip->data();
    // The coroutine runs on over many frames, so it owns a copy of the samples and does not depend
    // on testClip staying alive.
    auto samples = std::make_shared<BigArray<float>>(static_cast<int>(data.size()), static_cast<int>(data.size()));
    std::copy(data.begin(), data.end(), samples->data());
    StartCoroutine(Deliver(std::move(samples), testClip->frequency()));
}

engine::Routine AudioClipInputDevice::Deliver(std::shared_ptr<BigArray<float>> samples, int rate) {
    // A block is as many samples as the clip's rate, and the last may be shorter: 40000 samples at
    // 16000 go out as 16000, 16000 and 8000, one second apart.
    const int blockSize = rate;
    for (int at = 0; at < samples->Length(); at += blockSize) {
        const int n = std::min(blockSize, samples->Length() - at);
        BigArray<float> block(n, n);
        std::copy_n(samples->data() + at, n, block.data());
        const int target = AudioUtils::GetFrequency(ResampleFrequency);
        AudioUtils::Resample(block, rate, target);
        bufferReady(block, target);
        co_await engine::WaitForSeconds{1.0f};
    }
}

}  // namespace Brindlecove::VoIP
