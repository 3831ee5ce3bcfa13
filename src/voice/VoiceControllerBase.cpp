/*
 * Encodes what the local microphone records into numbered frames, and decodes frames that arrive,
 * live or from a stored message, into the speaker. Awake must run first: it builds the codec,
 * finds both devices and, on a local controller, subscribes to the microphone. Recorded buffers
 * then leave through OnAudioDataEncoded, while ReceiveAudioData takes the other direction and
 * ReadMessage feeds it record by record. The next expected index, shared by those two, decides
 * what is dropped, concealed or played.
 */
#include "voice/VoiceControllerBase.h"

#include <limits>

#include "engine/Debug.h"
#include "engine/GameObject.h"
#include "engine/Time.h"
#include "voice/VoiceErrors.h"

namespace Brindlecove::VoIP {

std::unique_ptr<IAudioCodec> VoiceControllerBase::GetCodec() {
    // The provider is set without reference to this controller, so it is shared by whatever uses
    // AudioUtils.
    AudioUtils::SetFrequencyProvider(std::make_shared<SpeexCodec::FrequencyProvider>());
    return std::make_unique<SpeexCodec>(VBR, Quality);
}

void VoiceControllerBase::Awake() {
    codec_ = GetCodec();
    auto mic = gameObject()->GetComponent<AudioInputDeviceBase>();
    auto speaker = gameObject()->GetComponent<IAudioPlayer>();
    microphone_ = mic.get();
    speaker_ = speaker.get();
    speakerComponent_ = std::dynamic_pointer_cast<engine::Component>(speaker);
    if (!microphone_) {
        engine::Debug::LogWarning("No audio input component attached to speaker");
        return;
    }
    // A missing speaker also keeps a local controller from subscribing to the microphone, although
    // the codec already exists.
    if (!speaker_) {
        engine::Debug::LogWarning("No audio output component attached to speaker");
        return;
    }
    if (IsLocal()) {
        bufferToken_ = microphone_->OnAudioBufferReady.Add(
            [this](const BigArray<float>& data, int frequency) { OnMicrophoneDataReady(data, frequency); });
        startToken_ = microphone_->OnRecordingStart.Add([this] { RecordingStart(); });
        permissionToken_ = microphone_->OnNoRecordingPerimission.Add([this] { NoRecordingPermission(); });
        endToken_ = microphone_->OnRecordingEnd.Add([this](int length) { RecordingEnd(length); });
    }
}

void VoiceControllerBase::OnDestroy() {
    if (!IsLocal() || microphone_ == nullptr) return;
    // The handlers hold this object, so they go before StopRecording; an end event raised by
    // stopping no longer reaches it.
    microphone_->OnAudioBufferReady.Remove(bufferToken_);
    microphone_->OnRecordingStart.Remove(startToken_);
    microphone_->OnNoRecordingPerimission.Remove(permissionToken_);
    microphone_->OnRecordingEnd.Remove(endToken_);
    microphone_->StopRecording();
}

void VoiceControllerBase::RecordeStartTime() { startTime_ = engine::Time::time(); }

float VoiceControllerBase::CalcEndTime() const { return static_cast<float>(engine::Time::time() - startTime_); }

void VoiceControllerBase::OnMicrophoneDataReady(const BigArray<float>& newData, int frequency) {
    if (!IsLocal() || !codec_) return;
    codec_->OnAudioAvailable(newData);
    // One buffer may complete no frame, one or several, so the codec is drained. Indexes run on
    // across buffers.
    while (auto frame = codec_->GetNextEncodedFrame(frequency)) {
        frame->Index = nextFrameIndex_++;
        OnAudioDataEncoded(std::move(*frame));
    }
}

void VoiceControllerBase::ReceiveAudioData(const VoicePacketWrapper& encodedFrame) {
    if (IsLocal() && !DebugAudio) return;
    if (encodedFrame.Index < nextExpectedIndex_) return;
    // Muted frames still advance the index: after 5 to 20 pass unheard, 21 is expected and plays
    // without concealment.
    if (Mute) {
        nextExpectedIndex_ = encodedFrame.Index + 1;
        return;
    }
    if (!codec_ || !speaker_) return;
    // Index 0 means nothing was received yet, so joining a stream at 500 is no gap. Expecting 5
    // and getting 8 conceals 3 frames before the new one.
    if (nextExpectedIndex_ != 0 && encodedFrame.Index != nextExpectedIndex_ && speaker_->PlayingSound()) {
        // A gap while playing: conceal it, but never with more than one clip of frames (an
        // index far ahead would otherwise generate up to 2^31 of them).
        const auto gap = static_cast<std::int32_t>(encodedFrame.Index - nextExpectedIndex_);
        const int frame = SpeexCodec::FrameSize(encodedFrame.Frequency * 1000);
        auto clip = speaker_->GetAudioClip();
        // A clip of 16000 samples with frames of 320 allows 51 fill frames; without a live clip
        // none are made.
        const int limit = engine::Object::IsAlive(clip) ? clip->samples() / frame + 1 : 0;
        const int fill = std::min<std::int32_t>(gap, limit);
        for (int i = 0; i < fill; ++i) speaker_->BufferAudio(codec_->GenerateMissingFrame(encodedFrame.Frequency));
    }
    speaker_->BufferAudio(codec_->DecodeFrame(encodedFrame));
    nextExpectedIndex_ = encodedFrame.Index + 1;
}

std::shared_ptr<engine::AudioClip> VoiceControllerBase::ReadMessage(const std::vector<std::uint8_t>* allData,
                                                                    int seconds) {
    if (seconds < 1) throw ArgumentOutOfRangeError("seconds");
    if (allData == nullptr) throw ArgumentNullError("allData");
    if (speaker_ == nullptr) throw InvalidOperationError("No audio output component attached to speaker");
    // Stored messages have their own numbering; an index left from earlier playback would drop
    // their first frames.
    nextExpectedIndex_ = 0;
    const std::vector<std::uint8_t>& data = *allData;
    bool first = true;
    std::size_t at = 0;
    while (at < data.size()) {
        // The length byte counts itself: a record of 30 has its header in bytes 1 to 9, its
        // payload in 10 to 29, and the next starts 30 further on. A zero ends the data.
        const std::size_t length = data[at];
        if (length == 0) break;
        if (at + length > data.size()) break;  // a cut last record
        if (length < 10)
            throw VoiceFormatError("a record of " + std::to_string(length) + " bytes at offset " + std::to_string(at) +
                                   " is shorter than its header");
        VoicePacketWrapper frame(data.data() + at + 1,
                                 std::vector<std::uint8_t>(data.begin() + static_cast<std::ptrdiff_t>(at + 10),
                                                           data.begin() + static_cast<std::ptrdiff_t>(at + length)));
        if (first) {
            const int rate = frame.Frequency * 1000;
            SpeexCodec::FrameSize(rate);  // 8, 16 or 32 kHz, else KeyNotFoundError
            // Keeps rate times seconds within int: at 16000 Hz, 134217 seconds pass and 134218
            // throw. Only the first record sets the rate.
            if (seconds > std::numeric_limits<int>::max() / rate) throw ArgumentOutOfRangeError("seconds");
            speaker_->SetSampleRate(rate, seconds);
            first = false;
        }
        ReceiveAudioData(frame);
        at += length;
    }
    return speaker_->GetAudioClip();
}

}  // namespace Brindlecove::VoIP
