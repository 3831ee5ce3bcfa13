// Fuzzes the voice-message reader with downloaded bytes: the first byte picks the clip length
// (1 to 8 s), the rest is read as a message stream into the player (reader, Speex decoder,
// concealment while playing) and, as one payload, straight through the decoder at each rate;
// the whole input also goes through the Base64 body decoder. Errors to the caller are fine;
// a write past a buffer or a crash is not.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <exception>
#include <memory>
#include <vector>

#include "engine/Debug.h"
#include "engine/Engine.h"
#include "engine/GameObject.h"
#include "voice/MicrophoneManager.h"
#include "voice/VoiceHttpTransfer.h"

using namespace Brindlecove::VoIP;

namespace {

struct Rig {
    Rig() {
        engine::Debug::SetConsoleOutput(false);
        engine::Engine::Start();
        // Shut the engine down before the process's static objects go, in the order it expects.
        std::atexit([] { engine::Engine::Shutdown(); });
        // The scene owns the object; the rig keeps plain pointers only, so nothing of the
        // engine outlives it at exit.
        engine::GameObject* object = engine::GameObject::Create("Voice").get();
        object->AddComponent<MicrophoneInputDevice>();
        player = object->AddComponent<EngineAudioPlayer>().get();
        controller = object->AddComponent<LocalVoiceController>().get();
        engine::Engine::Get().Step(0.02f);
    }
    EngineAudioPlayer* player = nullptr;
    LocalVoiceController* controller = nullptr;
    SpeexCodec codec{false, 4};
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static Rig rig;
    if (size == 0) return 0;
    const int seconds = 1 + data[0] % 8;
    const std::vector<std::uint8_t> stream(data + 1, data + size);
    try {
        rig.controller->Decode(&stream, seconds);
    } catch (const std::exception&) {
    }
    // Again while playing, so that gaps are concealed.
    try {
        rig.player->Play("");
        rig.controller->Decode(&stream, seconds);
    } catch (const std::exception&) {
    }
    if (stream.size() <= 245) {
        for (std::uint8_t rate : {8, 16, 32}) {
            try {
                (void)rig.codec.DecodeFrame(VoicePacketWrapper(0, rate, stream));
            } catch (const std::exception&) {
            }
        }
    }
    const std::vector<std::uint8_t> whole(data, data + size);
    (void)VoiceHttpDownloader::DecodeBase64Content(&whole);
    return 0;
}
