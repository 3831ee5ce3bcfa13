/*
 * Turns captured float audio into Speex packets and packets back into float audio, with rate
 * lookup, resampling and level helpers beside it. Captured samples collect in one chunk buffer
 * until GetNextEncodedFrame takes a frame's worth, converts it to 16 bits and encodes it at the
 * rate asked for. DecodeFrame and GenerateMissingFrame both end in Decode, which writes the shared
 * output array. Speex keeps history from frame to frame, so one codec object serves one stream and
 * its frames must be decoded in order.
 */
#include "voice/SpeexCodec.h"

#include <speex/speex.h>

#include <algorithm>
#include <cmath>
#include <string>

#include "voice/TempArray.h"

namespace Brindlecove::VoIP {

namespace {

// At most this many frames decode out of one payload (the scratch holds 4 n samples).
constexpr int kMaxFramesPerPayload = 4;

const SpeexMode* ModeFor(int frequency) {
    switch (frequency) {
        case 8000: return speex_lib_get_mode(SPEEX_MODEID_NB);
        case 16000: return speex_lib_get_mode(SPEEX_MODEID_WB);
        case 32000: return speex_lib_get_mode(SPEEX_MODEID_UWB);
        default: throw KeyNotFoundError("sample rate " + std::to_string(frequency));
    }
}

}  // namespace

// Each answer is a rate that ModeFor and FrameSize accept; a new rate must also go into both
// switches and the constructor's list.
int SpeexCodec::FrequencyProvider::GetFrequency(FrequencyMode mode) const {
    switch (mode) {
        case FrequencyMode::Narrow: return 8000;
        case FrequencyMode::UltraWide: return 32000;
        default: return 16000;
    }
}

// One Speex encoder and one decoder of the same mode.
struct SpeexCodec::codecWrapper {
    // speex_encoder_ctl and speex_decoder_ctl take their argument by address, hence the int
    // locals.
    codecWrapper(const SpeexMode* mode, bool vbr, int quality) {
        encoder = speex_encoder_init(mode);
        decoder = speex_decoder_init(mode);
        int on = vbr ? 1 : 0;
        speex_encoder_ctl(encoder, SPEEX_SET_VBR, &on);
        speex_encoder_ctl(encoder, SPEEX_SET_QUALITY, &quality);
        // Turns off the decoder's perceptual enhancement filter.
        int off = 0;
        speex_decoder_ctl(decoder, SPEEX_SET_ENH, &off);
        speex_bits_init(&encodeBits);
        speex_bits_init(&decodeBits);
    }
    ~codecWrapper() {
        speex_bits_destroy(&encodeBits);
        speex_bits_destroy(&decodeBits);
        speex_encoder_destroy(encoder);
        speex_decoder_destroy(decoder);
    }
    // A copy would free the same Speex states and bit buffers twice.
    codecWrapper(const codecWrapper&) = delete;
    codecWrapper& operator=(const codecWrapper&) = delete;

    // Both states carry prediction history between calls; the bit buffers below are refilled for
    // each frame or payload.
    void* encoder = nullptr;
    void* decoder = nullptr;
    SpeexBits encodeBits{};
    SpeexBits decodeBits{};
};

// All three rates are built up front and the map never grows afterwards.
SpeexCodec::SpeexCodec(bool VBR, int quality) {
    for (int rate : {8000, 16000, 32000}) encoders_[rate] = std::make_unique<codecWrapper>(ModeFor(rate), VBR, quality);
}

// Defined here because the unique_ptr in the map needs the complete codecWrapper to delete it.
SpeexCodec::~SpeexCodec() = default;

int SpeexCodec::FrameSize(int frequency) {
    switch (frequency) {
        case 8000: return 160;
        case 16000: return 320;
        case 32000: return 640;
        default: throw KeyNotFoundError("sample rate " + std::to_string(frequency));
    }
}

// Uses find, since operator[] would insert a null pointer for an unknown rate.
SpeexCodec::codecWrapper& SpeexCodec::Wrapper(int frequency) {
    auto it = encoders_.find(frequency);
    if (it == encoders_.end()) throw KeyNotFoundError("sample rate " + std::to_string(frequency));
    return *it->second;
}

// 0.5 gives 16383 (from 16383.5) and -0.5 gives -16383.
std::int16_t SpeexCodec::ToSample(float value) {
    const float scaled = value * 32767.0f;
    // NaN fails every comparison, so it would slip past both limits into a cast with undefined
    // behaviour.
    if (!(scaled == scaled)) return 0;
    if (scaled >= 32767.0f) return 32767;
    if (scaled <= -32767.0f) return -32767;
    return static_cast<std::int16_t>(static_cast<std::int32_t>(scaled));
}

// Samples are stored without a rate; the one passed to GetNextEncodedFrame decides how they are
// read, and nothing is resampled here.
void SpeexCodec::OnAudioAvailable(const BigArray<float>& rawPCM) { chunkBuffer_.AddSamples(rawPCM); }

void SpeexCodec::OnAudioAvailable(std::span<const float> rawPCM) { chunkBuffer_.AddSamples(rawPCM); }

// Gives nullopt while the buffer cannot supply a whole frame. An unsupported rate throws before
// samples are taken.
std::optional<VoicePacketWrapper> SpeexCodec::GetNextEncodedFrame(int frequency) {
    const int n = FrameSize(frequency);
    codecWrapper& codec = Wrapper(frequency);

    std::vector<float> chunk = TempArray<float>::Obtain(n);
    if (!chunkBuffer_.RetrieveChunk(chunk)) {
        TempArray<float>::Release(std::move(chunk));
        return std::nullopt;
    }
    tempPacketWrapper_.Index = 0;
    // Kilohertz, so that 32000 fits a byte as 32; DecodeFrame multiplies it back.
    tempPacketWrapper_.Frequency = static_cast<std::uint8_t>(frequency / 1000);
    tempPacketWrapper_.RawData = {};

    std::vector<std::int16_t> pcm = TempArray<std::int16_t>::Obtain(n);
    for (int i = 0; i < n; ++i) pcm[static_cast<size_t>(i)] = ToSample(chunk[static_cast<size_t>(i)]);
    TempArray<float>::Release(std::move(chunk));

    // Two bytes a sample, the size of the uncompressed frame: 320 bytes at 8 kHz.
    std::vector<std::uint8_t> encoded = TempArray<std::uint8_t>::Obtain(2 * n);
    // Without the reset this frame would be appended to the previous one's bits.
    speex_bits_reset(&codec.encodeBits);
    speex_encode_int(codec.encoder, pcm.data(), &codec.encodeBits);
    speex_bits_insert_terminator(&codec.encodeBits);
    const int bytes = speex_bits_write(&codec.encodeBits, reinterpret_cast<char*>(encoded.data()), 2 * n);
    TempArray<std::int16_t>::Release(std::move(pcm));

    tempPacketWrapper_.RawData.assign(encoded.begin(), encoded.begin() + std::max(bytes, 0));
    TempArray<std::uint8_t>::Release(std::move(encoded));
    // The frame leaves with its payload (the one allocation of a frame); the next call resets it.
    return std::move(tempPacketWrapper_);
}

// A rate byte of 12 becomes 12000 and throws in FrameSize.
const BigArray<float>& SpeexCodec::DecodeFrame(const VoicePacketWrapper& data) {
    return Decode(static_cast<int>(data.Frequency) * 1000, &data.RawData);
}

// The null payload makes Decode conceal a lost frame from the decoder's history.
const BigArray<float>& SpeexCodec::GenerateMissingFrame(int frequency) { return Decode(frequency * 1000, nullptr); }

const BigArray<float>& SpeexCodec::Decode(int frequencyHz, const std::vector<std::uint8_t>* payload) {
    const int n = FrameSize(frequencyHz);
    codecWrapper& codec = Wrapper(frequencyHz);
    const int capacity = kMaxFramesPerPayload * n;
    std::vector<std::int16_t> pcm = TempArray<std::int16_t>::Obtain(capacity);
    int m = 0;
    if (payload == nullptr) {
        // Null bits tell Speex that the frame was lost; it extrapolates exactly one frame.
        speex_decode_int(codec.decoder, nullptr, pcm.data());
        m = n;
    } else {
        // speex_bits_read_from takes an int length.
        if (payload->size() > 0x7fffffffu) throw VoiceFormatError("payload too long");
        speex_bits_read_from(&codec.decodeBits, reinterpret_cast<const char*>(payload->data()),
                             static_cast<int>(payload->size()));
        // Room for one frame of the largest size, 640 samples at 32 kHz.
        std::int16_t overflow[640];
        // An empty payload skips the loop and gives an empty result.
        while (speex_bits_remaining(&codec.decodeBits) > 0) {
            // After four frames a further decode is still needed, as it may just meet the
            // terminator. At 8 kHz the capacity is 640: with m at 640, 640 + 160 does not fit, so
            // the output goes to the spare array.
            std::int16_t* out = m + n <= capacity ? pcm.data() + m : overflow;
            const int rc = speex_decode_int(codec.decoder, &codec.decodeBits, out);
            if (rc == -1) break;  // terminator: the payload's end
            // A negative remainder means that Speex read beyond the payload's last bit.
            if (rc != 0 || speex_bits_remaining(&codec.decodeBits) < 0) {
                TempArray<std::int16_t>::Release(std::move(pcm));
                throw VoiceFormatError("the Speex payload is corrupt");
            }
            if (out == overflow) {
                TempArray<std::int16_t>::Release(std::move(pcm));
                throw VoiceFormatError("a payload holds more than " + std::to_string(kMaxFramesPerPayload) + " frames");
            }
            m += n;
        }
    }
    if (m != tempOutputArray_.Length()) tempOutputArray_.Resize(m);
    // Fetched after Resize, which may move the storage.
    float* dst = tempOutputArray_.data();
    // The inverse of ToSample's scale; a decoded -32768 lands slightly below -1.
    for (int i = 0; i < m; ++i) dst[i] = static_cast<float>(pcm[static_cast<size_t>(i)]) / 32767.0f;
    TempArray<std::int16_t>::Release(std::move(pcm));
    return tempOutputArray_;
}

// ---- AudioUtils ----

namespace {
std::shared_ptr<const IFrequencyProvider>& ProviderSlot() {
    static std::shared_ptr<const IFrequencyProvider> provider = std::make_shared<SpeexCodec::FrequencyProvider>();
    return provider;
}
std::shared_ptr<FastList<float>>& ResampleTemp() {
    static std::shared_ptr<FastList<float>> temp = FastList<float>::Obtain();
    return temp;
}
}  // namespace

// The reference holds until SetFrequencyProvider replaces the provider.
const IFrequencyProvider& AudioUtils::FrequencyProvider() { return *ProviderSlot(); }

void AudioUtils::SetFrequencyProvider(std::shared_ptr<const IFrequencyProvider> provider) {
    // Null is ignored, so the slot can be dereferenced without a check.
    if (provider) ProviderSlot() = std::move(provider);
}

int AudioUtils::GetFrequency(FrequencyMode mode) { return FrequencyProvider().GetFrequency(mode); }

void AudioUtils::Resample(BigArray<float>& samples, int oldFrequency, int newFrequency) {
    // Equal rates return before the range check, even if they are zero or negative.
    if (oldFrequency == newFrequency) return;
    if (oldFrequency <= 0 || newFrequency <= 0) throw ArgumentOutOfRangeError(oldFrequency <= 0 ? "oldFrequency" : "newFrequency");
    FastList<float>& temp = *ResampleTemp();
    temp.Clear();
    const float ratio = static_cast<float>(oldFrequency) / static_cast<float>(newFrequency);
    const int count = samples.Length();
    // The 2 extra slots cover the truncated division and rounding.
    temp.EnsureCapacity(static_cast<int>(static_cast<float>(count) / ratio) + 2);
    // Five samples from 32000 to 16000: ratio 2 takes inputs 0, 2 and 4, and stops at 6. From
    // 16000 to 32000, ratio 0.5 repeats each: 0, 0, 1, 1.
    for (int k = 0;; ++k) {
        const int i = static_cast<int>(ratio * static_cast<float>(k));
        if (i >= count) break;
        temp.Add(samples.data()[i]);
    }
    // The result is complete in temp by now, so resizing the input loses nothing still needed.
    samples.Resize(temp.Count());
    std::copy(temp.begin(), temp.end(), samples.data());
}

// Does not clip; values beyond +-1 stay until ToSample saturates them.
void AudioUtils::ApplyGain(std::span<float> samples, float gain) {
    for (float& s : samples) s *= gain;
}

float AudioUtils::GetMaxAmplitude(std::span<const float> samples) {
    float peak = 0.0f;
    // A NaN sample leaves the peak as it was, because the comparison inside std::max is false.
    for (float s : samples) peak = std::max(peak, std::fabs(s));
    return peak;
}

}  // namespace Brindlecove::VoIP
