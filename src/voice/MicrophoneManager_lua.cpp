// MicrophoneManager and VoiceData for the scripts. Decode takes the message as a byte string
// and gives the engine clip; the controller's Quality and VBR are class properties.

#include <memory>

#include "engine/Assets.h"
#include "lua/Class.h"
#include "voice/MicrophoneManager.h"
#include "voice/VoiceMessageBindings.h"

namespace Brindlecove::VoIP {

// VoiceData objects are held by shared_ptr, both when a script calls New and when a finished
// recording delivers one. Decode goes through a lambda because the C++ method takes a pointer; the
// bytes belong to the call, so that pointer is never null. IsLocal and the two device properties
// have no setter and are read-only. The output device is cast to engine::Component first, so one
// that is not a component reads as null. Quality and VBR are shared statics: setting them from a
// script changes them for every voice controller, not just this recorder.
void BindMicrophoneManager(lua::State& state) {
    lua::Class<VoiceData>(state, "Brindlecove.VoIP.VoiceData")
        .Static("New", [](int length, const lua::Bytes& byteData) { return std::make_shared<VoiceData>(length, byteData); })
        .Property<&VoiceData::length>("length")
        .Property<&VoiceData::byteData>("byteData");

    using M = MicrophoneManager;
    lua::Class<M, engine::Component>(state, "Brindlecove.VoIP.MicrophoneManager")
        .Static<&M::Instance>("Instance")
        .Method<&M::TryStartRecording>("TryStartRecording")
        .Method<&M::FinishRecording>("FinishRecording")
        .Method<&M::CancelRecording>("CancelRecording")
        .Method("Decode", [](M& m, int seconds, const lua::Bytes& allData) { return m.Decode(seconds, &allData); })
        .Method<&M::SetMicphoneRecordingMode>("SetMicphoneRecordingMode")
        .Method<&M::SetMaxRecordingTime>("SetMaxRecordingTime")
        .Method<&M::RecordeStartTime>("RecordeStartTime")
        .Method<&M::CalcEndTime>("CalcEndTime")
        .Property("PacketLoss", [](M& m) { return m.PacketLoss; }, [](M& m, float v) { m.PacketLoss = v; })
        .Property("DebugAudio", [](M& m) { return m.DebugAudio; }, [](M& m, bool v) { m.DebugAudio = v; })
        .Property("Mute", [](M& m) { return m.Mute; }, [](M& m, bool v) { m.Mute = v; })
        .Property("IsLocal", [](M& m) { return m.IsLocal(); })
        .Property("AudioInputDevice", [](M& m) { return static_cast<engine::Object*>(m.AudioInputDevice()); })
        .Property("AudioOutputDevice",
                  [](M& m) { return static_cast<engine::Object*>(dynamic_cast<engine::Component*>(m.AudioOutputDevice())); })
        .StaticProperty("Quality", [] { return VoiceControllerBase::Quality; }, [](int v) { VoiceControllerBase::Quality = v; })
        .StaticProperty("VBR", [] { return VoiceControllerBase::VBR; }, [](bool v) { VoiceControllerBase::VBR = v; });
}

// Single entry point for the voice message bindings: the player, the recorder with VoiceData, and
// the HTTP transfer are registered together on the given state.
void RegisterVoiceMessageBindings(lua::State& state) {
    BindEngineAudioPlayer(state);
    BindMicrophoneManager(state);
    BindVoiceHttpTransfer(state);
}

}  // namespace Brindlecove::VoIP
