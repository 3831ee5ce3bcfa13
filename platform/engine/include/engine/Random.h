#pragma once
// The engine's random numbers: one process-wide source of 32-bit integers, seeded from the
// machine at start. InitState reseeds it, so a run can be repeated; SetSource puts another
// source in its place (a test's scripted draws), and an empty function restores the engine's.

#include <cstdint>
#include <functional>

namespace engine {

class Random {
public:
    using Source = std::function<std::uint32_t()>;

    static void InitState(std::uint32_t seed);
    static void SetSource(Source source);
    // The next raw draw of the source.
    static std::uint32_t Next();
    // An integer between two bounds: min < max gives [min, max); min > max gives (max, min];
    // equal bounds give min.
    static int Range(int min, int max);
    // A float in [min, max] (bounds in either order).
    static float Range(float min, float max);
    // A float in [0, 1].
    static float value();
};

}  // namespace engine
