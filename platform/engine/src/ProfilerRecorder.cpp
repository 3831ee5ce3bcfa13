/*
 * Sums time per named marker and publishes it once per frame, and separately keeps the timings of
 * recent frames. ProfilerScope measures its own lifetime and AddSample adds that to the marker's
 * running sum; EndFrame moves the sum to last, which recorders read. FrameCompleted puts frames
 * into a ring, CaptureFrameTimings copies them out newest first, and GetLatestTimings hands out
 * that copy. Nothing here locks, so calls from several threads must not overlap.
 */
#include "engine/ProfilerRecorder.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <deque>
#include <stdexcept>

namespace engine {

namespace {

struct Marker {
    ProfilerCategory category = ProfilerCategory::Scripts;
    std::string name;
    // Gathers the current frame, while last holds the published one, so readers do not see a
    // half-summed frame.
    std::int64_t running = 0;
    std::int64_t last = 0;
    std::optional<std::int64_t> scripted;
};

// A handful of markers: a linear search is the fastest lookup. A deque keeps their addresses
// while markers are added; a reset starts a new generation, so cached addresses are dropped.
std::deque<Marker>& Markers() {
    static std::deque<Marker> markers;
    return markers;
}

Marker* FindMarker(ProfilerCategory category, std::string_view name) {
    for (Marker& m : Markers()) {
        if (m.category == category && m.name == name) return &m;
    }
    return nullptr;
}

// Adds a marker only after a search has failed, so a pair of category and name occurs once.
Marker& MarkerFor(ProfilerCategory category, std::string_view name) {
    if (Marker* m = FindMarker(category, name)) return *m;
    Marker& m = Markers().emplace_back();
    m.category = category;
    m.name = std::string(name);
    return m;
}

std::int64_t SteadyNs() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

constexpr int kTimingRing = 8;

struct Timings {
    bool enabled = true;
    std::optional<FrameTiming> scripted;
    // Completed since the last capture, oldest first.
    std::array<FrameTiming, kTimingRing> pending{};
    // Together with pendingNext, the slot written next, this tells which slots are valid, so
    // dropping the frames needs only the count set to 0.
    int pendingCount = 0;
    int pendingNext = 0;
    // The last capture, newest first.
    std::array<FrameTiming, kTimingRing> captured{};
    int capturedCount = 0;
};

Timings& TimingState() {
    static Timings t;
    return t;
}

}  // namespace

const char* ToString(ProfilerCategory category) {
    switch (category) {
        case ProfilerCategory::Scripts: return "Scripts";
        case ProfilerCategory::Internal: return "Internal";
        case ProfilerCategory::Animation: return "Animation";
        case ProfilerCategory::Physics: return "Physics";
        case ProfilerCategory::Particles: return "Particles";
        case ProfilerCategory::Gui: return "Gui";
        case ProfilerCategory::Render: return "Render";
        case ProfilerCategory::Loading: return "Loading";
    }
    return "Unknown";
}

ProfilerRecorder ProfilerRecorder::StartNew(ProfilerCategory category, std::string_view marker, int capacity) {
    if (marker.empty()) throw std::invalid_argument("ProfilerRecorder: empty marker name");
    if (capacity < 1) throw std::invalid_argument("ProfilerRecorder: capacity below 1");
    ProfilerRecorder r;
    r.category_ = category;
    r.marker_ = std::string(marker);
    r.valid_ = true;
    // Creates the marker now, so LastValueSource has an address to return before the first sample;
    // a new marker reads 0.
    static_cast<void>(MarkerFor(category, marker));
    return r;
}

std::int64_t ProfilerRecorder::FindLastValue() const {
    const std::int64_t* source = LastValueSource();
    return source != nullptr ? *source : 0;
}

const std::int64_t* ProfilerRecorder::LastValueSource() const {
    if (!valid_) return nullptr;
    // The search runs once per generation. After Reset the cached pointer refers to a destroyed
    // marker and must not be used; until the marker exists again the result is null and
    // FindLastValue gives 0.
    if (cachedGeneration_ != detail::profilerGeneration) {
        const Marker* m = FindMarker(category_, marker_);
        if (m == nullptr) return nullptr;
        cachedLast_ = &m->last;
        cachedGeneration_ = detail::profilerGeneration;
    }
    return cachedLast_;
}

void ProfilerRecorder::AddSample(ProfilerCategory category, std::string_view marker, std::int64_t nanoseconds) {
    MarkerFor(category, marker).running += nanoseconds;
}

void ProfilerRecorder::EndFrame() {
    for (Marker& m : Markers()) {
        // A scripted value replaces the measured sum in every frame until it is cleared. A marker
        // without samples publishes 0, not its old figure.
        m.last = m.scripted.value_or(m.running);
        m.running = 0;
    }
}

void ProfilerRecorder::SetScriptedValue(ProfilerCategory category, std::string_view marker,
                                        std::optional<std::int64_t> nanoseconds) {
    Marker& m = MarkerFor(category, marker);
    m.scripted = nanoseconds;
    // Shows at once instead of after the next EndFrame; passing nullopt leaves last unchanged
    // until then.
    if (nanoseconds) m.last = *nanoseconds;
}

void ProfilerRecorder::Reset() {
    Markers().clear();
    ++detail::profilerGeneration;
}

ProfilerScope::ProfilerScope(ProfilerCategory category, const char* marker)
    : category_(category), marker_(marker), start_(SteadyNs()) {}

// The clock is read before AddSample starts, so the marker search is not in the result. Nested
// scopes on one marker both count: 5 ms inside 8 ms adds 13 ms.
ProfilerScope::~ProfilerScope() { ProfilerRecorder::AddSample(category_, marker_, SteadyNs() - start_); }

void FrameTimingManager::CaptureFrameTimings() {
    Timings& t = TimingState();
    if (!t.enabled) {
        t.capturedCount = 0;
        return;
    }
    t.capturedCount = t.pendingCount;
    for (int i = 0; i < t.pendingCount; ++i) {
        // pendingNext - 1 is the newest slot, and adding kTimingRing keeps the index from going
        // negative. After 9 frames pendingNext is 1, so i = 0 reads slot 0 and i = 1 reads slot 7.
        const int at = (t.pendingNext - 1 - i + kTimingRing) % kTimingRing;
        t.captured[static_cast<std::size_t>(i)] = t.pending[static_cast<std::size_t>(at)];
    }
    // Each frame is captured once: a second capture with no frame completed in between has zero
    // entries.
    t.pendingCount = 0;
}

int FrameTimingManager::GetLatestTimings(int count, FrameTiming* out) {
    const Timings& t = TimingState();
    if (!t.enabled || out == nullptr || count <= 0) return 0;
    const int n = std::min(count, t.capturedCount);
    std::copy_n(t.captured.begin(), n, out);
    return n;
}

bool FrameTimingManager::enabled() { return TimingState().enabled; }

void FrameTimingManager::SetEnabled(bool enabled) {
    Timings& t = TimingState();
    t.enabled = enabled;
    // Both counts go to 0, so enabling again does not bring back frames from before the pause.
    if (!enabled) {
        t.pendingCount = 0;
        t.capturedCount = 0;
    }
}

void FrameTimingManager::FrameCompleted(double cpuMs) {
    Timings& t = TimingState();
    if (!t.enabled) return;
    t.pending[static_cast<std::size_t>(t.pendingNext)] = t.scripted.value_or(FrameTiming{cpuMs, 0.0});
    t.pendingNext = (t.pendingNext + 1) % kTimingRing;
    // A full ring overwrites its oldest frame, so the count stops at kTimingRing.
    t.pendingCount = std::min(t.pendingCount + 1, kTimingRing);
}

void FrameTimingManager::SetScriptedTiming(std::optional<FrameTiming> timing) { TimingState().scripted = timing; }

void FrameTimingManager::Reset() { TimingState() = Timings{}; }

}  // namespace engine
