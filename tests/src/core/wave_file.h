/*
 * Builds a complete sound file in memory as a byte string: the float overload scales its samples
 * and passes them to the integer one, which writes the 44 header bytes and then the samples.
 */
#pragma once
// A RIFF/WAVE file of mono 16-bit samples, for the tests of the player's sound files.

#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

inline std::string WaveFile(const std::vector<std::int16_t>& samples, int rate) {
    std::string out = "RIFF";
    auto put = [&out](std::uint32_t v, int bytes) {
        // Lowest byte first, as the format demands on every machine: 44100 in four bytes is 44 AC
        // 00 00.
        for (int i = 0; i < bytes; ++i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xff));
    };
    // Counts what follows this field: 36 more header bytes plus two per sample, so 3 samples give
    // 42.
    put(36 + static_cast<std::uint32_t>(samples.size() * 2), 4);
    out += "WAVEfmt ";
    put(16, 4), put(1, 2), put(1, 2), put(static_cast<std::uint32_t>(rate), 4), put(static_cast<std::uint32_t>(rate * 2), 4);
    put(2, 2), put(16, 2);
    out += "data";
    put(static_cast<std::uint32_t>(samples.size() * 2), 4);
    for (auto v : samples) put(static_cast<std::uint16_t>(v), 2);
    return out;
}

// The same from samples in -1..1.
inline std::string WaveFile(const std::vector<float>& samples, int rate) {
    std::vector<std::int16_t> whole;
    whole.reserve(samples.size());
    // The factor 32767 keeps 1.0 within 16 bits; 32768 would overflow. Samples outside -1..1 are
    // not clamped.
    for (float v : samples) whole.push_back(static_cast<std::int16_t>(std::lround(v * 32767.0f)));
    return WaveFile(whole, rate);
}
