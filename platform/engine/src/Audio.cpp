#include "engine/Audio.h"

#include <algorithm>
#include <cmath>
#include <map>

#include "engine/Engine.h"
#include "engine/Template.h"
#include "engine/Time.h"

namespace engine {

// ---- AudioSource ----

void AudioSource::Deserialize(const nlohmann::json& fields, TemplateContext& context) {
    if (auto it = fields.find("clip"); it != fields.end()) set_clip(context.ResolveAsset<AudioClip>(*it));
    context.Read(fields, "loop", loop);
    context.Read(fields, "spatialBlend", spatialBlend);
}

void AudioSource::set_clip(std::shared_ptr<AudioClip> clip) {
    Stop();
    clip_ = std::move(clip);
}

void AudioSource::Play() {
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
    if (!Object::IsAlive(clip_) || clip_->samples() == 0) {
        Stop();
        return;
    }
    position_ += static_cast<double>(Time::unscaledDeltaTime()) * clip_->frequency();
    const double length = clip_->samples();
    if (position_ < length) return;
    if (loop) {
        position_ = std::fmod(position_, length);
    } else {
        Stop();
    }
}

// ---- Microphone ----

namespace {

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
    if (name.empty()) return &s.devices.front();
    for (const auto& d : s.devices) {
        if (d.name == name) return &d;
    }
    return nullptr;
}

// Writes the samples due by now into the capture's clip.
void Advance(Capture& c) {
    MicrophoneState& s = State();
    if (!Object::IsAlive(c.clip)) return;
    const int length = c.clip->samples();
    const int rate = c.clip->frequency();
    std::int64_t due = static_cast<std::int64_t>(std::floor((Time::unscaledTime() - c.startTime) * rate));
    if (!c.loop) due = std::min<std::int64_t>(due, length);
    while (c.written < due) {
        const std::int64_t n = std::min<std::int64_t>(due - c.written, 4096);
        s.scratch.resize(static_cast<size_t>(n));
        for (std::int64_t i = 0; i < n; ++i) {
            s.scratch[static_cast<size_t>(i)] = s.source ? s.source(c.written + i, rate) : 0.0f;
        }
        c.clip->SetData(s.scratch, static_cast<int>(c.written % length));
        c.written += n;
    }
}

Capture* FindCapture(const std::string& deviceName) {
    const Microphone::Device* d = FindDevice(deviceName);
    if (d == nullptr) return nullptr;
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
    Capture c;
    c.clip = AudioClip::Create("Microphone", lengthSec * frequency, 1, frequency, false);
    c.loop = loop;
    c.startTime = Time::unscaledTime();
    State().captures[d->name] = c;
    return c.clip;
}

void Microphone::End(const std::string& deviceName) {
    const Device* d = FindDevice(deviceName);
    if (d == nullptr) return;
    auto it = State().captures.find(d->name);
    if (it == State().captures.end()) return;
    Advance(it->second);
    State().captures.erase(it);
}

bool Microphone::IsRecording(const std::string& deviceName) { return FindCapture(deviceName) != nullptr; }

int Microphone::GetPosition(const std::string& deviceName) {
    Capture* c = FindCapture(deviceName);
    if (c == nullptr || !Object::IsAlive(c->clip)) return 0;
    Advance(*c);
    const std::int64_t length = c->clip->samples();
    if (!c->loop) return static_cast<int>(std::min(c->written, length));
    return static_cast<int>(c->written % length);
}

void Microphone::SetDevices(std::vector<Device> devices) {
    State().captures.clear();
    State().devices = std::move(devices);
}

void Microphone::SetSampleSource(SampleSource source) { State().source = std::move(source); }

}  // namespace engine
