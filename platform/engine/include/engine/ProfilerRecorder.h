#pragma once
// The engine's profiler markers and the recorders that read them, and its frame-timing records.
//
// Markers. A marker is a named stretch of engine work in a category. The engine times its own
// phases on the steady clock, on the main thread, and adds each stretch to the marker's sum for
// the frame; when a frame ends (Engine::Step returns) that sum becomes the marker's value of the
// last frame and a new sum begins. The timed markers:
//   Scripts  "BehaviourUpdate"     the Update pass of the behaviours
//   Scripts  "LateBehaviourUpdate" the LateUpdate pass
//   Scripts  "Coroutines"          the routine phase (routines resumed, web results delivered)
//   Internal "PlayerLoop"          the whole frame (Engine::Step)
//   Internal "WaitForTargetFPS"    the run loop's sleep up to the target frame rate (Run only)
//   Loading  "Loading.ReadObject"  Resources::Load and AssetBundle::LoadAsset
//   Loading  "Instantiate"         Instantiate
// Every other (category, marker) pair is known as a name only and reads 0: there is no fixed
// step timer, animation, skinning, physics, particle, UI or camera work to time here.
//
// Recorders. ProfilerRecorder::StartNew(category, marker) gives a recorder of one marker; its
// LastValue() is the marker's value of the last completed frame in nanoseconds (0 before the
// first frame, and for a pair the engine never times). Creating one with an empty marker name or
// a capacity below 1 throws std::invalid_argument. A default-made or disposed recorder is not
// Valid() and reads 0. Recorders never hold engine state: a marker outlives them.
//
// Frame timing. Each completed frame leaves one FrameTiming record: its CPU time is the measured
// length of the frame in milliseconds (the PlayerLoop stretch), its GPU time 0 (no graphics
// device here). FrameTimingManager::CaptureFrameTimings() takes the records completed since the
// last capture (the newest 8 at most); GetLatestTimings(count, out) copies up to `count` of the
// captured records, newest first, and answers how many it copied. While frame timing is
// disabled (SetEnabled(false)) captures take nothing and GetLatestTimings answers 0.
//
// Test aids: a scripted marker value replaces what the engine measures for that pair (for every
// frame after it is set, and for the last frame at once); a scripted frame timing replaces the
// measured record of every frame after it is set. All is reset when an engine starts or shuts
// down. Main thread only.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace engine {

namespace detail {
// Bumped when the markers are reset: a recorder's cached marker of an older generation is gone.
inline std::uint64_t profilerGeneration = 1;
}  // namespace detail

enum class ProfilerCategory { Scripts, Internal, Animation, Physics, Particles, Gui, Render, Loading };
const char* ToString(ProfilerCategory category);

// The marker names the engine times (see above).
namespace ProfilerMarkers {
inline constexpr const char* BehaviourUpdate = "BehaviourUpdate";
inline constexpr const char* LateBehaviourUpdate = "LateBehaviourUpdate";
inline constexpr const char* Coroutines = "Coroutines";
inline constexpr const char* PlayerLoop = "PlayerLoop";
inline constexpr const char* WaitForTargetFPS = "WaitForTargetFPS";
inline constexpr const char* LoadingReadObject = "Loading.ReadObject";
inline constexpr const char* Instantiate = "Instantiate";
// Known by name only (read 0 here).
inline constexpr const char* FixedBehaviourUpdate = "FixedBehaviourUpdate";
inline constexpr const char* WaitForPresent = "WaitForPresent";
inline constexpr const char* AnimatorUpdate = "AnimatorUpdate";
inline constexpr const char* MeshSkinning = "MeshSkinning";
inline constexpr const char* PhysicsProcessing = "PhysicsProcessing";
inline constexpr const char* ParticleUpdate = "ParticleUpdate";
inline constexpr const char* UiLayout = "UiLayout";
inline constexpr const char* UiBatch = "UiBatch";
inline constexpr const char* CameraRender = "CameraRender";
inline constexpr const char* LoadingAwakeObject = "Loading.AwakeObject";
}  // namespace ProfilerMarkers

class ProfilerRecorder {
public:
    ProfilerRecorder() = default;
    static ProfilerRecorder StartNew(ProfilerCategory category, std::string_view marker, int capacity = 1);

    bool Valid() const { return valid_; }
    // Nanoseconds of the marker in the last completed frame (0 when not valid).
    std::int64_t LastValue() const {
        if (!valid_) return 0;
        if (cachedGeneration_ == detail::profilerGeneration) return *cachedLast_;
        return FindLastValue();
    }
    void Dispose() { valid_ = false; }
    // Where the marker's value of the last completed frame lives, for a reader that reads it
    // every frame with one load: the address stays the marker's until the markers are reset
    // (Generation() changes then). nullptr when not valid or while the engine knows no such marker.
    const std::int64_t* LastValueSource() const;
    // Changes whenever the markers are reset.
    static std::uint64_t Generation() { return detail::profilerGeneration; }

    ProfilerCategory category() const { return category_; }
    const std::string& marker() const { return marker_; }

    // ---- engine side ----
    // Adds a timed stretch to the marker's sum of the running frame.
    static void AddSample(ProfilerCategory category, std::string_view marker, std::int64_t nanoseconds);
    // The running frame's sums become the last frame's values.
    static void EndFrame();
    // Test aid: a fixed value for the pair; std::nullopt measures again.
    static void SetScriptedValue(ProfilerCategory category, std::string_view marker, std::optional<std::int64_t> nanoseconds);
    // Every marker back to 0, scripted values cleared.
    static void Reset();

private:
    std::int64_t FindLastValue() const;
    ProfilerCategory category_ = ProfilerCategory::Scripts;
    std::string marker_;
    bool valid_ = false;
    // The value slot of the marker found at the last read, while the markers have not been
    // reset since (a frame's read is then one load).
    mutable const std::int64_t* cachedLast_ = nullptr;
    mutable std::uint64_t cachedGeneration_ = 0;
};

// Times a stretch of engine work into a marker (RAII).
class ProfilerScope {
public:
    ProfilerScope(ProfilerCategory category, const char* marker);
    ~ProfilerScope();
    ProfilerScope(const ProfilerScope&) = delete;
    ProfilerScope& operator=(const ProfilerScope&) = delete;

private:
    ProfilerCategory category_;
    const char* marker_;
    std::int64_t start_;
};

struct FrameTiming {
    double cpuFrameTime = 0.0;  // ms
    double gpuFrameTime = 0.0;  // ms
};

class FrameTimingManager {
public:
    FrameTimingManager() = delete;
    static void CaptureFrameTimings();
    // Up to `count` captured records into out[0..], newest first; answers how many.
    static int GetLatestTimings(int count, FrameTiming* out);
    static bool enabled();
    static void SetEnabled(bool enabled);

    // ---- engine side ----
    static void FrameCompleted(double cpuMs);
    // Test aid: the record of every following frame; std::nullopt measures again.
    static void SetScriptedTiming(std::optional<FrameTiming> timing);
    static void Reset();
};

}  // namespace engine
