/*
 * Plays clips from sources into an in-memory mono mix and simulates microphones that record into
 * clips. A playing source hands the speaker one frame's worth of audio on each update and then
 * moves its own position; the speaker resamples that stretch and adds it to the mix, which can be
 * read back as floats or as WAV bytes. Microphone captures do their work on demand: End and
 * GetPosition fetch the samples due since the last fetch and write them into the clip. Both sides
 * run on unscaled time and keep their state in function-level statics, which a shutdown listener
 * resets.
 */
#include "engine/Audio.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <map>
#include <string>

#include "engine/Debug.h"
#include "engine/Engine.h"
#include "engine/Template.h"
#include "engine/Time.h"

namespace engine {

// ---- AudioSource ----

void AudioSource::Deserialize(const nlohmann::json& fields, TemplateContext& context) {
    // A missing "clip" field leaves the current clip alone, while a present one goes through
    // set_clip and so stops playback.
    if (auto it = fields.find("clip"); it != fields.end()) set_clip(context.ResolveAsset<AudioClip>(*it));
    context.Read(fields, "loop", loop);
    context.Read(fields, "spatialBlend", spatialBlend);
}

void AudioSource::set_clip(std::shared_ptr<AudioClip> clip) {
    Stop();
    clip_ = std::move(clip);
}

void AudioSource::Play() {
    // Restarts from the beginning even if the source is already playing. A dead or zero-length
    // clip leaves it stopped.
    position_ = 0.0;
    playing_ = Object::IsAlive(clip_) && clip_->samples() > 0;
}

void AudioSource::Stop() {
    playing_ = false;
    position_ = 0.0;
}

void AudioSource::PlayOneShot(std::shared_ptr<AudioClip> clip) {
    if (!Object::IsAlive(clip)) return;
    ++oneShots_;
    lastOneShot_ = std::move(clip);
}

void AudioSource::Update() {
    if (!playing_) return;
    // Checked again on each update, since the clip can be destroyed while it plays.
    if (!Object::IsAlive(clip_) || clip_->samples() == 0) {
        Stop();
        return;
    }
    if (Speaker::IsOpen()) {
        // Must run before position_ moves, because the speaker is given the start of the stretch
        // to play. With the speaker closed, the position still advances.
        Speaker::Play(*clip_, position_, static_cast<double>(Time::unscaledDeltaTime()), volume_, loop);
    }
    // position_ counts clip frames, not seconds: 0.02 s of a 24000 Hz clip adds 480.
    position_ += static_cast<double>(Time::unscaledDeltaTime()) * clip_->frequency();
    const double length = clip_->samples();
    if (position_ < length) return;
    if (loop) {
        // Keeps the overshoot so that loops do not drift: position 1200 in a clip of 1000 frames
        // continues at 200.
        position_ = std::fmod(position_, length);
    } else {
        Stop();
    }
}

// ---- Microphone ----

namespace {

// One running recording, stored under its device's name. The clip is shared with the caller of
// Microphone::Start, who sees samples appear in it.
struct Capture {
    std::shared_ptr<AudioClip> clip;
    bool loop = false;
    double startTime = 0.0;
    std::int64_t written = 0;  // samples taken from the source since the start
};

struct MicrophoneState {
    std::vector<Microphone::Device> devices;
    Microphone::SampleSource source;
    std::map<std::string, Capture> captures;
    std::vector<float> scratch;
};

MicrophoneState& State() {
    static MicrophoneState state;
    // The static initialiser registers the listener once, on first use. The lambda fetches the
    // state through State() again because a static local cannot be captured.
    static const int listener = Engine::AddShutdownListener([] {
        MicrophoneState& s = State();
        s.captures.clear();
        s.devices.clear();
        s.source = nullptr;
    });
    static_cast<void>(listener);
    return state;
}

const Microphone::Device* FindDevice(const std::string& name) {
    MicrophoneState& s = State();
    if (s.devices.empty()) return nullptr;
    // An empty name selects the first device. The returned pointer points into the device list and
    // is invalid after SetDevices.
    if (name.empty()) return &s.devices.front();
    for (const auto& d : s.devices) {
        if (d.name == name) return &d;
    }
    return nullptr;
}

// Writes the samples due by now into the capture's clip.
void Advance(Capture& c) {
    MicrophoneState& s = State();
    // Destroying the clip leaves it with no samples, so going on would take a remainder by a
    // length of 0 below.
    if (!Object::IsAlive(c.clip)) return;
    const int length = c.clip->samples();
    const int rate = c.clip->frequency();
    // Derived from the total elapsed time and not from steps, so rounding does not build up. At
    // 16000 Hz, half a second after the start, 8000 samples are due.
    std::int64_t due = static_cast<std::int64_t>(std::floor((Time::unscaledTime() - c.startTime) * rate));
    // A one-shot capture stops at the clip's length; a looping one keeps counting and overwrites
    // the oldest samples.
    if (!c.loop) due = std::min<std::int64_t>(due, length);
    while (c.written < due) {
        // Works in blocks to bound the scratch buffer: 8000 due samples become 4096 and then 3904.
        const std::int64_t n = std::min<std::int64_t>(due - c.written, 4096);
        s.scratch.resize(static_cast<size_t>(n));
        for (std::int64_t i = 0; i < n; ++i) {
            s.scratch[static_cast<size_t>(i)] = s.source ? s.source(c.written + i, rate) : 0.0f;
        }
        // The remainder gives the place in the ring, and SetData wraps a block that crosses the
        // end. The clip is mono, so samples and frames are the same here.
        c.clip->SetData(s.scratch, static_cast<int>(c.written % length));
        c.written += n;
    }
}

Capture* FindCapture(const std::string& deviceName) {
    const Microphone::Device* d = FindDevice(deviceName);
    if (d == nullptr) return nullptr;
    // Looked up by the resolved device name, so an empty name and the first device's real name
    // reach the same capture.
    auto it = State().captures.find(d->name);
    return it == State().captures.end() ? nullptr : &it->second;
}

}  // namespace

std::vector<std::string> Microphone::devices() {
    std::vector<std::string> names;
    for (const auto& d : State().devices) names.push_back(d.name);
    return names;
}

void Microphone::GetDeviceCaps(const std::string& deviceName, int& minFreq, int& maxFreq) {
    const Device* d = FindDevice(deviceName);
    minFreq = d ? d->minFrequency : 0;
    maxFreq = d ? d->maxFrequency : 0;
}

std::shared_ptr<AudioClip> Microphone::Start(const std::string& deviceName, bool loop, int lengthSec, int frequency) {
    const Device* d = FindDevice(deviceName);
    if (d == nullptr || lengthSec < 1 || frequency < 1) return nullptr;
    const std::int64_t length = static_cast<std::int64_t>(lengthSec) * frequency;
    // Tested here so that an overlong request gives a warning and null, where AudioClip::Create
    // would throw.
    if (length > AudioClip::kMaxCreatedSamples) {
        Debug::LogWarning("Microphone.Start: " + std::to_string(lengthSec) + " s at " + std::to_string(frequency) +
                          " Hz is longer than an audio clip may be; nothing is captured");
        return nullptr;
    }
    Capture c;
    c.clip = AudioClip::Create("Microphone", static_cast<int>(length), 1, frequency, false);
    c.loop = loop;
    c.startTime = Time::unscaledTime();
    // Starting again on the same device replaces the running capture; the earlier clip keeps what
    // it had and receives no more.
    State().captures[d->name] = c;
    return c.clip;
}

void Microphone::End(const std::string& deviceName) {
    const Device* d = FindDevice(deviceName);
    if (d == nullptr) return;
    auto it = State().captures.find(d->name);
    if (it == State().captures.end()) return;
    // Fetches the samples due up to this moment before the capture is dropped; otherwise the tail
    // of the recording would be missing.
    Advance(it->second);
    State().captures.erase(it);
}

bool Microphone::IsRecording(const std::string& deviceName) { return FindCapture(deviceName) != nullptr; }

int Microphone::GetPosition(const std::string& deviceName) {
    Capture* c = FindCapture(deviceName);
    if (c == nullptr || !Object::IsAlive(c->clip)) return 0;
    // Reading the position is also what fills the clip, so a caller should ask for it before
    // reading new samples.
    Advance(*c);
    const std::int64_t length = c->clip->samples();
    if (!c->loop) return static_cast<int>(std::min(c->written, length));
    return static_cast<int>(c->written % length);
}

void Microphone::SetDevices(std::vector<Device> devices) {
    // Captures are stored by device name and would be left without a device, so they end here
    // without a final fetch.
    State().captures.clear();
    State().devices = std::move(devices);
}

void Microphone::SetSampleSource(SampleSource source) { State().source = std::move(source); }

// ---- Speaker ----

namespace {

struct SpeakerState {
    int frequency = 0;  // 0: closed
    double openedAt = 0.0;
    std::vector<float> mix;
};

SpeakerState& Output() {
    static SpeakerState state;
    static const int listener = Engine::AddShutdownListener([] { Output() = SpeakerState{}; });
    static_cast<void>(listener);
    return state;
}

void PutLittleEndian(std::string& out, std::uint32_t value, int bytes) {
    for (int i = 0; i < bytes; ++i) out.push_back(static_cast<char>((value >> (8 * i)) & 0xff));
}

}  // namespace

bool Speaker::Open(int frequency) {
    // A frequency of 0 is refused because it marks the closed state. Opening an already open
    // speaker discards its mix and restarts its clock.
    if (frequency < 1 || frequency > 192000 || !Engine::IsStarted()) return false;
    SpeakerState& s = Output();
    s = SpeakerState{};
    s.frequency = frequency;
    s.openedAt = Time::unscaledTime();
    return true;
}

// The mix is dropped as well, so it must be read before closing.
void Speaker::Close() { Output() = SpeakerState{}; }

bool Speaker::IsOpen() { return Output().frequency > 0; }

int Speaker::frequency() { return Output().frequency; }

std::vector<float> Speaker::Mix() {
    std::vector<float> out = Output().mix;
    // Only the copy is clamped. The stored sums may exceed 1, so a later negative contribution can
    // still bring them back into range.
    for (float& v : out) v = std::clamp(v, -1.0f, 1.0f);
    return out;
}

std::string Speaker::WavBytes() {
    const std::vector<float> mix = Mix();
    const auto rate = static_cast<std::uint32_t>(frequency());
    const auto dataBytes = static_cast<std::uint32_t>(mix.size() * 2);
    std::string out = "RIFF";
    // The size counts everything after this field: 4 bytes of "WAVE", 24 of the format chunk and 8
    // of the data header, then the samples.
    PutLittleEndian(out, 36 + dataBytes, 4);
    out += "WAVEfmt ";
    PutLittleEndian(out, 16, 4);
    PutLittleEndian(out, 1, 2);  // integer PCM
    PutLittleEndian(out, 1, 2);  // mono
    PutLittleEndian(out, rate, 4);
    PutLittleEndian(out, rate * 2, 4);
    PutLittleEndian(out, 2, 2);
    PutLittleEndian(out, 16, 2);
    out += "data";
    PutLittleEndian(out, dataBytes, 4);
    for (const float v : mix) {
        // Samples were clamped by Mix, so the product fits 16 bits: 1.0 gives 32767 and -1.0 gives
        // -32767.
        const auto sample = static_cast<std::int16_t>(std::lround(v * 32767.0f));
        PutLittleEndian(out, static_cast<std::uint16_t>(sample), 2);
    }
    return out;
}

void Speaker::Play(const AudioClip& clip, double from, double seconds, float volume, bool loop) {
    SpeakerState& s = Output();
    const int length = clip.samples();
    if (s.frequency <= 0 || length <= 0 || seconds <= 0.0) return;
    const double at = Time::unscaledTime() - s.openedAt;
    // Both ends are rounded from absolute times, not from a start and a length, so back-to-back
    // stretches share an edge. At 48000 Hz, 1.0 s plus 0.02 s covers mix samples 48000 up to
    // 48960.
    const auto first = static_cast<std::int64_t>(std::llround(std::max(0.0, at) * s.frequency));
    const auto last = static_cast<std::int64_t>(std::llround(std::max(0.0, at + seconds) * s.frequency));
    if (last <= first) return;
    if (s.mix.size() < static_cast<std::size_t>(last)) s.mix.resize(static_cast<std::size_t>(last), 0.0f);
    const int channels = clip.channels();
    const std::vector<float>& data = clip.data();
    const double step = static_cast<double>(clip.frequency()) / s.frequency;
    for (std::int64_t j = first; j < last; ++j) {
        // Takes the source frame at or before the wanted point, without interpolation. A 24000 Hz
        // clip at 48000 Hz has step 0.5, so each frame is used twice.
        auto index = static_cast<std::int64_t>(std::floor(from + static_cast<double>(j - first) * step));
        if (index >= length) {
            if (!loop) break;
            index %= length;
        }
        float sum = 0.0f;
        for (int c = 0; c < channels; ++c) sum += data[static_cast<std::size_t>(index * channels + c)];
        // Channels are averaged to mono and added to what is already there, which is how
        // overlapping sources mix.
        s.mix[static_cast<std::size_t>(j)] += sum / static_cast<float>(channels) * volume;
    }
}

}  // namespace engine
