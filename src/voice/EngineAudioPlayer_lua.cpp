// EngineAudioPlayer for the scripts: the recorder's AudioOutputDevice. A script plays a decoded
// message with recorder.AudioOutputDevice:Play("") (the path is not used). The clip's rate and
// length come from the recorder's Decode and its samples from the codec, so SetSampleRate and
// BufferAudio stay native.

#include <memory>
#include <string>

#include "engine/Assets.h"
#include "lua/Class.h"
#include "voice/EngineAudioPlayer.h"
#include "voice/VoiceMessageBindings.h"

namespace Brindlecove::VoIP {

void BindEngineAudioPlayer(lua::State& state) {
    using P = EngineAudioPlayer;
    lua::Class<P, engine::Component>(state, "Brindlecove.VoIP.EngineAudioPlayer")
        .Property("PlayingSound", [](P& p) { return p.PlayingSound(); })
        .Method("Play", [](P& p, const std::string& path) { p.Play(path); })
        .Method("GetAudioClip", [](P& p) { return p.GetAudioClip(); });
}

}  // namespace Brindlecove::VoIP
