#pragma once
// The voice controller: joins an input device, a codec and a player on one scene object.
//
// Capture side: microphone blocks go to the codec; every encoded frame gets the next index
// (from 0 at each capture start) and goes to OnAudioDataEncoded.
// Playback side: frames are taken in index order (a repeat or a step back is dropped); while
// the player plays, a gap is concealed with generated frames (at most one clip of them);
// decoded samples are queued in the player.
//
// ReadMessage turns a whole message stream (docs/formats.md) into the player's clip: it
// stops at a record length of 0, ignores a cut last record, and throws VoiceFormatError for a
// whole record shorter than its header, KeyNotFoundError for a rate that is not 8, 16 or 32 kHz
// and the codec's errors for a payload it cannot read (the frames read before stay in the
// clip). `seconds` below 1 throws ArgumentOutOfRangeError before anything changes.
//
// Quality and VBR are read when a controller is created. Main thread only.

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "engine/Assets.h"
#include "engine/Component.h"
#include "voice/AudioInputDevice.h"
#include "voice/EngineAudioPlayer.h"
#include "voice/SpeexCodec.h"
#include "voice/VoicePacketWrapper.h"

namespace Brindlecove::VoIP {

class VoiceControllerBase : public engine::GameBehaviour {
public:
    std::string TypeName() const override { return "Brindlecove.VoIP.VoiceControllerBase"; }

    bool DebugAudio = true;
    bool Mute = false;
    static inline int Quality = 4;
    static inline bool VBR = false;

    virtual bool IsLocal() const = 0;

    void RecordeStartTime();
    float CalcEndTime() const;
    AudioInputDeviceBase* AudioInputDevice() const { return microphone_; }
    IAudioPlayer* AudioOutputDevice() const { return speaker_; }
    IAudioCodec* codec() const { return codec_.get(); }

    void SkipFrame() { ++nextExpectedIndex_; }
    std::uint64_t nextFrameIndex() const { return nextFrameIndex_; }
    std::uint64_t nextExpectedIndex() const { return nextExpectedIndex_; }

    virtual void RecordingStart() { nextFrameIndex_ = 0; }
    virtual void NoRecordingPermission() {}
    virtual void RecordingEnd(int length) { static_cast<void>(length); }
    // The frame is the receiver's to keep (moved in, so its payload is not copied).
    virtual void OnAudioDataEncoded(VoicePacketWrapper encodedFrame) { static_cast<void>(encodedFrame); }
    virtual std::unique_ptr<IAudioCodec> GetCodec();
    virtual void ReceiveAudioData(const VoicePacketWrapper& encodedFrame);
    virtual void OnMicrophoneDataReady(const BigArray<float>& newData, int frequency);
    virtual void OnRecordingFinish() {}

protected:
    void Awake() override;
    void OnDestroy() override;

    // The message reader shared by the recorder and the local controller. A null stream throws
    // ArgumentNullError.
    std::shared_ptr<engine::AudioClip> ReadMessage(const std::vector<std::uint8_t>* allData, int seconds);

    std::uint64_t nextFrameIndex_ = 0;
    std::uint64_t nextExpectedIndex_ = 0;

private:
    AudioInputDeviceBase* microphone_ = nullptr;
    IAudioPlayer* speaker_ = nullptr;
    std::weak_ptr<engine::Component> speakerComponent_;
    std::unique_ptr<IAudioCodec> codec_;
    double startTime_ = 0.0;
    engine::Multicast<>::Token bufferToken_ = 0, startToken_ = 0, permissionToken_ = 0;
    engine::Multicast<int>::Token endToken_ = 0;
};

}  // namespace Brindlecove::VoIP
