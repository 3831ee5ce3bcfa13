#pragma once
// The speech codec of the voice package: 20 ms Speex frames at 8, 16 or 32 kHz (narrow, wide
// and ultra-wide band; 160, 320 or 640 samples a frame), and AudioUtils, the rate lookup, the
// resampler and two level functions. Main thread only.
//
// Encoding converts each float sample to 16 bits by multiplying by 32767 and truncating toward
// zero; samples beyond +-1 saturate at +-32767. Each frame is one Speex frame followed by the
// Speex terminator. Decoding reads a payload (frames up to 4 a payload) into one array shared
// by every decode of the codec: the answer stays valid until the next decode.
//
// Downloaded messages are outside input: a rate that is not 8, 16 or 32 kHz throws
// KeyNotFoundError, a payload that Speex cannot read or that holds more than 4 frames throws
// VoiceFormatError; no decode writes past its buffers.

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "voice/BigArray.h"
#include "voice/ChunkBuffer.h"
#include "voice/FastList.h"
#include "voice/VoicePacketWrapper.h"

namespace Brindlecove::VoIP {

enum class FrequencyMode { Narrow = 0, Wide = 1, UltraWide = 2 };

class IFrequencyProvider {
public:
    virtual ~IFrequencyProvider() = default;
    virtual int GetFrequency(FrequencyMode mode) const = 0;
};

class IAudioCodec {
public:
    virtual ~IAudioCodec() = default;
    virtual void OnAudioAvailable(const BigArray<float>& rawPCM) = 0;
    // `frequency` in Hz.
    virtual std::optional<VoicePacketWrapper> GetNextEncodedFrame(int frequency) = 0;
    virtual const BigArray<float>& DecodeFrame(const VoicePacketWrapper& data) = 0;
    // `frequency` in kHz.
    virtual const BigArray<float>& GenerateMissingFrame(int frequency) = 0;
};

class SpeexCodec final : public IAudioCodec {
public:
    // The Speex rates: 8000 for Narrow, 32000 for UltraWide, 16000 for every other value.
    class FrequencyProvider final : public IFrequencyProvider {
    public:
        int GetFrequency(FrequencyMode mode) const override;
    };

    SpeexCodec(bool VBR, int quality);
    ~SpeexCodec() override;
    SpeexCodec(const SpeexCodec&) = delete;
    SpeexCodec& operator=(const SpeexCodec&) = delete;

    void OnAudioAvailable(const BigArray<float>& rawPCM) override;
    void OnAudioAvailable(std::span<const float> rawPCM);
    std::optional<VoicePacketWrapper> GetNextEncodedFrame(int frequency) override;
    const BigArray<float>& DecodeFrame(const VoicePacketWrapper& data) override;
    const BigArray<float>& GenerateMissingFrame(int frequency) override;

    // Samples a frame at a rate in Hz; KeyNotFoundError for another rate.
    static int FrameSize(int frequency);
    int BufferedSamples() const { return chunkBuffer_.Count(); }

    // float -> 16 bits: * 32767, truncated toward zero, saturating at +-32767 (NaN gives 0).
    static std::int16_t ToSample(float value);

private:
    struct codecWrapper;
    codecWrapper& Wrapper(int frequency);
    const BigArray<float>& Decode(int frequencyHz, const std::vector<std::uint8_t>* payload);

    std::map<int, std::unique_ptr<codecWrapper>> encoders_;
    ChunkBuffer chunkBuffer_;
    BigArray<float> tempOutputArray_{1024, 0};
    VoicePacketWrapper tempPacketWrapper_;
};

class AudioUtils {
public:
    static const IFrequencyProvider& FrequencyProvider();
    static void SetFrequencyProvider(std::shared_ptr<const IFrequencyProvider> provider);
    static int GetFrequency(FrequencyMode mode);
    // Nearest earlier sample, no filtering: output k takes input trunc(k * old / new) (single
    // precision), in place.
    static void Resample(BigArray<float>& samples, int oldFrequency, int newFrequency);
    static void ApplyGain(std::span<float> samples, float gain);
    // Largest absolute value; 0 for no samples.
    static float GetMaxAmplitude(std::span<const float> samples);
};

}  // namespace Brindlecove::VoIP
