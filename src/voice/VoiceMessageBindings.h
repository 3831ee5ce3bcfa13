#pragma once
// The scripts' view of the voice messages (namespace table Brindlecove.VoIP): MicrophoneManager
// with the controller members it inherits, VoiceData, the player that plays a decoded message
// (EngineAudioPlayer), VoiceHttpDownloader and VoiceHttpUploader. Byte arrays are Lua strings.
// Defined in radav_voice_lua.

namespace lua {
class State;
}

namespace Brindlecove::VoIP {

void BindEngineAudioPlayer(lua::State& state);  // EngineAudioPlayer
void BindMicrophoneManager(lua::State& state);  // VoiceData and MicrophoneManager
void BindVoiceHttpTransfer(lua::State& state);  // VoiceHttpDownloader and VoiceHttpUploader
// All of the above.
void RegisterVoiceMessageBindings(lua::State& state);

}  // namespace Brindlecove::VoIP
