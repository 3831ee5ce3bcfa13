#pragma once
// The recorder of voice messages that the scripts drive, and VoiceData, a recorded message as
// the scripts receive it.
//
// MicrophoneManager::Instance() makes, on first use, the kept scene object "MicrophoneManager"
// with a MicrophoneInputDevice, an EngineAudioPlayer and the recorder, in that order. Each
// encoded frame is left out with the chance PacketLoss (a draw in [0, 1], both ends included;
// the index of a frame left out is a gap in the stream). At the end of a finished recording the
// frames become one message stream, sent to the scripts as "OnRecordingFinish" with a VoiceData;
// the start of a capture sends "OnRecordingStart" {"stateCode":"0"}. A cancelled recording
// sends nothing; its frame list goes back to the pool at the next start. Main thread only.

#include <cstdint>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "voice/FastList.h"
#include "voice/VoiceControllerBase.h"

class NativeModule;

namespace Brindlecove::VoIP {

struct VoiceData {
    VoiceData() = default;
    VoiceData(std::int32_t length_, std::vector<std::uint8_t> byteData_) : length(length_), byteData(std::move(byteData_)) {}
    std::int32_t length = 0;
    std::vector<std::uint8_t> byteData;
};

// Shared by the recorder and the local controller.
class VoiceMessageController : public VoiceControllerBase {
public:
    float PacketLoss = 0.1f;
    void SetMicphoneRecordingMode(int level);
    void SetMaxRecordingTime(int recordingTime);
    // Frames of the recording under way.
    const FastList<VoicePacketWrapper>& frames() const { return *voiceArr_; }

    // Test aid: fixes the frame-drop draws.
    static void SeedDropDraws(std::uint32_t seed) { Random().seed(seed); }

protected:
    VoiceMessageController();
    ~VoiceMessageController() override;
    // The drop rule: a draw at most PacketLoss leaves the frame out.
    void KeepOrDrop(VoicePacketWrapper&& encodedFrame);
    // A fresh frame list; the previous one goes back to its pool.
    void FreshFrames();
    // The message stream of the gathered frames, in list order.
    std::vector<std::uint8_t> AssembleMessage();
    MicrophoneInputDevice* Microphone() const;

    std::shared_ptr<FastList<VoicePacketWrapper>> voiceArr_;

private:
    static std::mt19937& Random();
};

class MicrophoneManager final : public VoiceMessageController {
public:
    std::string TypeName() const override { return "Brindlecove.VoIP.MicrophoneManager"; }

    static std::shared_ptr<MicrophoneManager> Instance();

    bool IsLocal() const override { return true; }
    void TryStartRecording();
    void FinishRecording();
    void CancelRecording();
    // Decodes a message into the player's clip of `seconds` seconds (see ReadMessage).
    std::shared_ptr<engine::AudioClip> Decode(int seconds, const std::vector<std::uint8_t>* allData);

    void RecordingStart() override;
    void NoRecordingPermission() override;
    void RecordingEnd(int length) override;
    void OnAudioDataEncoded(VoicePacketWrapper encodedFrame) override;

    bool needFinishCallBack() const { return needFinishCallBack_; }

    // Test aid: the native module events go to, in place of the root object's.
    static void UseNativeModule(std::shared_ptr<NativeModule> module);

private:
    std::shared_ptr<NativeModule> Native();

    bool needFinishCallBack_ = true;
    std::shared_ptr<NativeModule> _nativeMoudle;
};

// A controller that keeps its recordings to itself (no script binding; nothing creates it).
class LocalVoiceController final : public VoiceMessageController {
public:
    static inline int RecordMaxLength = 40;

    std::string TypeName() const override { return "Brindlecove.VoIP.LocalVoiceController"; }
    bool IsLocal() const override { return true; }

    void StartRecording();
    void StopRecording(bool callBack);
    std::shared_ptr<engine::AudioClip> Decode(const std::vector<std::uint8_t>* allData, int seconds);
    EngineAudioPlayer* GetSpeaker() const;
    int recordLength() const { return recordLength_; }

    void RecordingStart() override;
    void RecordingEnd(int length) override;
    void OnAudioDataEncoded(VoicePacketWrapper encodedFrame) override { KeepOrDrop(std::move(encodedFrame)); }

    // Two upper-case hex digits a byte; "" for no bytes.
    static std::string ToHexString(const std::vector<std::uint8_t>* bytes);
    // Hex digits (either case) in pairs; every other character, and a last unpaired digit,
    // counts in `discarded`.
    static std::vector<std::uint8_t> GetBytes(const std::string& hexString, int& discarded);
    // One hex number (1 or 2 digits) as a byte; ArgumentOutOfRangeError for anything else.
    static std::uint8_t HexToByte(const std::string& hex);

private:
    bool isCallBack_ = true;
    int recordLength_ = 0;
};

}  // namespace Brindlecove::VoIP
