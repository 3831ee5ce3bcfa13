// SpeexCodec's 20 ms frames at 8, 16 and 32 kHz beside the codec's own speex_encode_int loop on
// the same frames; decoding a 60 s message (3,000 records) into the player beside a bare
// speex_decode_int loop over the same payloads; and the allocations per recorded second of the
// capture path (counted by the replaced global allocator).
//
// Aims: encoding at least 0.9 and Decode at least 0.8 of the bare loops' speed; per frame no
// allocation beyond the payload and the capture block.

#include <benchmark/benchmark.h>
#include <speex/speex.h>

#include <cmath>
#include <memory>
#include <vector>

#include "AllocationCounter.h"
#include "engine/Audio.h"
#include "engine/Debug.h"
#include "engine/Engine.h"
#include "engine/GameObject.h"
#include "voice/MicrophoneManager.h"

namespace {

using namespace Brindlecove::VoIP;

// Compares the voice codec and the decoding of a whole message with plain Speex loops, and counts
// allocations while recording. SineFrames gives both encoders the same 300 Hz tone as whole frames
// back to back; Message encodes 60 s of it into the records for one decode benchmark and the bare
// payloads for the other. Speex keeps state from frame to frame, so each loop holds one encoder or
// decoder for its whole run. EngineRig carries the engine objects for decoding and recording.
std::vector<float> SineFrames(int rate, int frames) {
    const int n = SpeexCodec::FrameSize(rate);
    std::vector<float> s(static_cast<std::size_t>(n * frames));
    for (std::size_t i = 0; i < s.size(); ++i) s[i] = 0.5f * static_cast<float>(std::sin(2 * 3.14159265 * 300 * i / rate));
    return s;
}

// Any rate other than 8000 or 16000 falls through to the ultra-wide-band mode, so callers must
// pass one of the three supported rates.
const SpeexMode* Mode(int rate) {
    return speex_lib_get_mode(rate == 8000 ? SPEEX_MODEID_NB : rate == 16000 ? SPEEX_MODEID_WB : SPEEX_MODEID_UWB);
}

void BM_SpeexCodecEncode(benchmark::State& state) {
    const int rate = static_cast<int>(state.range(0));
    const int n = SpeexCodec::FrameSize(rate);
    const auto samples = SineFrames(rate, 50);
    SpeexCodec codec(false, 4);
    std::size_t frame = 0;
    for (auto _ : state) {
        codec.OnAudioAvailable(std::span<const float>(samples.data() + frame * static_cast<std::size_t>(n), static_cast<std::size_t>(n)));
        benchmark::DoNotOptimize(codec.GetNextEncodedFrame(rate));
        // Fifty 20 ms frames make one second, or 300 whole cycles of the tone, so the step from
        // frame 49 back to 0 has no jump in the wave.
        frame = (frame + 1) % 50;
    }
}
BENCHMARK(BM_SpeexCodecEncode)->Arg(8000)->Arg(16000)->Arg(32000);

void BM_BareSpeexEncode(benchmark::State& state) {
    const int rate = static_cast<int>(state.range(0));
    const int n = SpeexCodec::FrameSize(rate);
    const auto samples = SineFrames(rate, 50);
    void* enc = speex_encoder_init(Mode(rate));
    // Set to correspond to the (false, 4) given to SpeexCodec. They are variables because
    // speex_encoder_ctl takes its values by pointer.
    int quality = 4, vbr = 0;
    speex_encoder_ctl(enc, SPEEX_SET_QUALITY, &quality);
    speex_encoder_ctl(enc, SPEEX_SET_VBR, &vbr);
    SpeexBits bits;
    speex_bits_init(&bits);
    std::vector<spx_int16_t> pcm(static_cast<std::size_t>(n));
    char out[1280];
    std::size_t frame = 0;
    for (auto _ : state) {
        for (int i = 0; i < n; ++i) pcm[static_cast<std::size_t>(i)] = SpeexCodec::ToSample(samples[frame * static_cast<std::size_t>(n) + static_cast<std::size_t>(i)]);
        // Without the reset each frame's bits would pile up behind those of the frames before it.
        speex_bits_reset(&bits);
        speex_encode_int(enc, pcm.data(), &bits);
        // Marks the end of the frame's bits, so that a decoder doesn't take the padding of the
        // last byte for another frame.
        speex_bits_insert_terminator(&bits);
        benchmark::DoNotOptimize(speex_bits_write(&bits, out, sizeof out));
        frame = (frame + 1) % 50;
    }
    speex_bits_destroy(&bits);
    speex_encoder_destroy(enc);
}
BENCHMARK(BM_BareSpeexEncode)->Arg(8000)->Arg(16000)->Arg(32000);

// A 60 s wide-band message: 3,000 records.
std::vector<std::uint8_t> Message(std::vector<std::vector<std::uint8_t>>* payloads) {
    SpeexCodec codec(false, 4);
    const auto samples = SineFrames(16000, 3000);
    codec.OnAudioAvailable(std::span<const float>(samples));
    auto bytes = FastList<std::uint8_t>::Obtain();
    for (std::uint64_t i = 0; i < 3000; ++i) {
        // Dereferenced unchecked: the 3,000 frames handed over above cover exactly the 3,000 calls
        // of this loop.
        auto frame = *codec.GetNextEncodedFrame(16000);
        frame.Index = i;
        frame.AppendRecord(*bytes);
        if (payloads) payloads->push_back(frame.RawData);
    }
    // Copied out before the list is released, since it must not be used after that.
    auto message = bytes->ToArray();
    bytes->Release();
    return message;
}

struct EngineRig {
    EngineRig() {
        engine::Debug::SetConsoleOutput(false);
        engine::Engine::Start();
        object = engine::GameObject::Create("Voice");
        mic = object->AddComponent<MicrophoneInputDevice>().get();
        object->AddComponent<EngineAudioPlayer>();
        controller = object->AddComponent<LocalVoiceController>().get();
        controller->PacketLoss = 0.0f;
        // One frame is run so that the new components are set up before a benchmark uses them. The
        // raw pointers stay valid through object, which the rig holds.
        engine::Engine::Get().Step(0.02f);
    }
    ~EngineRig() { engine::Engine::Shutdown(); }
    std::shared_ptr<engine::GameObject> object;
    MicrophoneInputDevice* mic = nullptr;
    LocalVoiceController* controller = nullptr;
};

void BM_DecodeMessage60s(benchmark::State& state) {
    const auto message = Message(nullptr);
    EngineRig rig;
    for (auto _ : state) benchmark::DoNotOptimize(rig.controller->Decode(&message, 61));
    state.SetItemsProcessed(state.iterations() * 3000);
}
BENCHMARK(BM_DecodeMessage60s)->Unit(benchmark::kMillisecond);

void BM_BareSpeexDecode60s(benchmark::State& state) {
    std::vector<std::vector<std::uint8_t>> payloads;
    Message(&payloads);
    void* dec = speex_decoder_init(Mode(16000));
    int off = 0;
    // Turns off perceptual enhancement, which would otherwise add filtering to each decoded frame.
    speex_decoder_ctl(dec, SPEEX_SET_ENH, &off);
    SpeexBits bits;
    speex_bits_init(&bits);
    std::vector<spx_int16_t> pcm(4 * 320);
    // Holds 976,000 samples, while 3,000 payloads of 320 fill 960,000, so the write position stays
    // inside.
    std::vector<float> clip(61 * 16000);
    for (auto _ : state) {
        std::size_t at = 0;
        for (const auto& p : payloads) {
            // Replaces the whole content of bits, so no reset is needed between payloads.
            speex_bits_read_from(&bits, reinterpret_cast<const char*>(p.data()), static_cast<int>(p.size()));
            speex_decode_int(dec, &bits, pcm.data());
            for (int i = 0; i < 320; ++i) clip[at++] = pcm[static_cast<std::size_t>(i)] / 32767.0f;
        }
        benchmark::DoNotOptimize(clip.data());
    }
    state.SetItemsProcessed(state.iterations() * 3000);
    speex_bits_destroy(&bits);
    speex_decoder_destroy(dec);
}
BENCHMARK(BM_BareSpeexDecode60s)->Unit(benchmark::kMillisecond);

// One recorded second per iteration through the microphone device, the codec and the frame
// list; the counter is the allocations of that second (50 frames).
void BM_AllocationsPerRecordedSecond(benchmark::State& state) {
    EngineRig rig;
    engine::Microphone::SetDevices({{"Bench Microphone", 0, 0}});
    // The tone is computed from the running sample index, so it goes on smoothly from one captured
    // block to the next.
    engine::Microphone::SetSampleSource([](std::int64_t i, int rate) {
        return 0.5f * static_cast<float>(std::sin(2 * 3.14159265 * 300 * static_cast<double>(i) / rate));
    });
    rig.mic->maxRecordTime = 3600;
    rig.controller->StartRecording();
    engine::Engine::Get().Step(0.03125f);  // warm the pools
    long allocations = 0;
    long seconds = 0;
    for (auto _ : state) {
        const radav::bench::AllocationsPer second;
        // 0.03125 is 1/32 and exact in binary, so 32 steps add up to one second with no rounding
        // drift.
        for (int f = 0; f < 32; ++f) engine::Engine::Get().Step(0.03125f);
        allocations += second.Count();
        ++seconds;
    }
    rig.controller->StopRecording(false);
    state.counters["allocs_per_second"] = static_cast<double>(allocations) / static_cast<double>(seconds);
    // Divides by the 50 codec frames of a second, not by the 32 engine steps; one step brings
    // about 1.56 frames.
    state.counters["allocs_per_frame"] = static_cast<double>(allocations) / static_cast<double>(seconds * 50);
}
// The fixed 20 passes also keep seconds above zero for the divisions.
BENCHMARK(BM_AllocationsPerRecordedSecond)->Iterations(20);

}  // namespace
