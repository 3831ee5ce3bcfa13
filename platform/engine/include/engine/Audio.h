#pragma once
// Playback and capture of sound, without a sound device: the state a real engine keeps, moved
// by the engine's time.
//
// AudioSource: a component that plays one clip. While playing its position (timeSamples)
// advances with the frame's unscaled time at the clip's rate; a non-looping clip stops at its
// end (position back to 0), a looping one wraps. PlayOneShot plays a clip once beside the
// main clip: the one-shots are recorded (oneShotCount, lastOneShot) and play no state here.
// Template fields (type "AudioSource"): "clip" (an asset reference to an AudioClip, or null),
// "loop" (false), "spatialBlend" (0).
//
// Microphone: the capture devices. The list is empty on this machine (no device, no capture)
// until a test puts devices in with SetDevices; a device name that is empty means the first
// device. Start opens a capture into a new clip of lengthSec seconds at the asked rate (the
// device's limits are not applied: the caller reads them with GetDeviceCaps); as the engine's
// unscaled time passes the clip fills from the sample source (SetSampleSource; silence
// without one) and GetPosition answers the next sample the capture will write. A non-looping
// capture stops writing when the clip is full and its position then stays at the clip's
// length; a looping one wraps to 0. End stops the capture; the clip keeps what was written.
// Shutdown of the engine ends every capture and clears the devices and the source.
//
// Speaker: where what the audio sources play ends up. Closed, keeping nothing and costing the
// sources nothing, unless opened (by a test or the player's --speaker). While open, every
// playing AudioSource adds what it plays in each frame to one mono mix at the speaker's rate:
// the clip's channels averaged, times the source's volume, placed at the engine's unscaled time
// since the speaker opened (the frame's interval, from the frame's time on), each clip sample
// held for the output samples it covers. One-shots are not mixed. Shutdown of the engine closes
// it.
//
// Main thread only.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "engine/Assets.h"
#include "engine/Component.h"

namespace engine {

class AudioSource : public GameBehaviour {
public:
    std::string TypeName() const override { return "AudioSource"; }
    std::shared_ptr<Component> Clone() const override { return CloneOf(*this); }
    void Deserialize(const nlohmann::json& fields, TemplateContext& context) override;

    const std::shared_ptr<AudioClip>& clip() const { return clip_; }
    // Replacing the clip stops playback.
    void set_clip(std::shared_ptr<AudioClip> clip);
    bool loop = false;
    // 0 (silent) to 1 (full); values outside are clamped.
    float volume() const { return volume_; }
    void set_volume(float volume) { volume_ = volume < 0.0f ? 0.0f : (volume > 1.0f ? 1.0f : volume); }
    // 0 (flat) to 1 (fully spatial).
    float spatialBlend = 0.0f;

    // Starts the clip from its start; nothing without a live clip of at least one sample.
    void Play();
    void Stop();
    void PlayOneShot(std::shared_ptr<AudioClip> clip);
    bool isPlaying() const { return playing_; }
    // Sample of the clip being played.
    int timeSamples() const { return static_cast<int>(position_); }
    int oneShotCount() const { return oneShots_; }
    const std::shared_ptr<AudioClip>& lastOneShot() const { return lastOneShot_; }

protected:
    void Update() override;

private:
    std::shared_ptr<AudioClip> clip_;
    float volume_ = 1.0f;
    bool playing_ = false;
    double position_ = 0.0;
    int oneShots_ = 0;
    std::shared_ptr<AudioClip> lastOneShot_;
};

class Microphone {
public:
    struct Device {
        std::string name;
        // Capability range of rates in Hz; 0 and 0 mean "any rate".
        int minFrequency = 0;
        int maxFrequency = 0;
    };
    // Sample `index` (from the capture's start) at `frequency`, in -1..1.
    using SampleSource = std::function<float(std::int64_t index, int frequency)>;

    static std::vector<std::string> devices();
    // The range of the named device; 0 and 0 for an unknown one.
    static void GetDeviceCaps(const std::string& deviceName, int& minFreq, int& maxFreq);
    // Starts a capture on the device (restarting one under way). Nullptr, and nothing started,
    // for an unknown device, a length below 1 s or a rate below 1.
    static std::shared_ptr<AudioClip> Start(const std::string& deviceName, bool loop, int lengthSec, int frequency);
    static void End(const std::string& deviceName);
    static bool IsRecording(const std::string& deviceName);
    // The capture position in samples; 0 without a capture.
    static int GetPosition(const std::string& deviceName);

    // ---- test controls ----
    static void SetDevices(std::vector<Device> devices);
    static void SetSampleSource(SampleSource source);
};

class Speaker {
public:
    // Opens the speaker with an empty mix at `frequency` Hz (restarting one open). False, and
    // nothing opened, for a rate below 1 or above 192000 or without a started engine.
    static bool Open(int frequency);
    static void Close();
    static bool IsOpen();
    // The open speaker's rate; 0 when closed.
    static int frequency();
    // The mix so far, each sample clamped to -1..1; empty when closed.
    static std::vector<float> Mix();
    // The mix as a RIFF/WAVE file: mono, 16-bit PCM at the speaker's rate.
    static std::string WavBytes();
    // Adds what `clip` plays from sample `from` for `seconds` at `volume`, wrapping at its end
    // when `loop`, at the frame's place in the mix (AudioSource calls it each frame it plays).
    static void Play(const AudioClip& clip, double from, double seconds, float volume, bool loop);
};

}  // namespace engine
