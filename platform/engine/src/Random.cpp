/*
 * Serves random numbers from one process-wide Mersenne Twister behind a mutex, or from a
 * caller-set source that takes its place; both ranges and value() draw through Next().
 */
#include "engine/Random.h"

#include <mutex>
#include <random>

namespace engine {
namespace {

struct State {
    std::mutex mutex;
    std::mt19937 engine{std::random_device{}()};
    Random::Source source;
};

State& state() {
    static State s;
    return s;
}

}  // namespace

void Random::InitState(std::uint32_t seed) {
    State& s = state();
    std::lock_guard lock(s.mutex);
    s.engine.seed(seed);
}

void Random::SetSource(Source source) {
    State& s = state();
    std::lock_guard lock(s.mutex);
    s.source = std::move(source);
}

std::uint32_t Random::Next() {
    State& s = state();
    std::unique_lock lock(s.mutex);
    // The source is copied and called after the unlock, so it can use Random itself without
    // deadlocking on the non-recursive mutex.
    if (s.source) {
        Source source = s.source;
        lock.unlock();
        return source();
    }
    return static_cast<std::uint32_t>(s.engine());
}

int Random::Range(int min, int max) {
    if (min == max) return min;
    // 64-bit, as the distance can exceed an int. Range(5, 2) has span 3 and yields 5, 4 or 3, so
    // max stays excluded.
    const std::int64_t span = min < max ? std::int64_t{max} - min : std::int64_t{min} - max;
    const auto offset = static_cast<std::int64_t>(Next() % static_cast<std::uint64_t>(span));
    return static_cast<int>(min < max ? min + offset : min - offset);
}

// Both ends can occur: a draw of 4294967295 gives exactly 1.
float Random::value() { return static_cast<float>(static_cast<double>(Next()) / 4294967295.0); }

float Random::Range(float min, float max) { return min + (max - min) * value(); }

}  // namespace engine
