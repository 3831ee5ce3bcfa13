#pragma once
// PNG files made at test time (libpng), for the tests of image decoding and texture downloads.

#include <cstdint>
#include <string>
#include <vector>

namespace testpng {

// An 8-bit RGBA PNG of the pixels (rows from top to bottom); interlaced (Adam7) when asked.
std::string Encode(int width, int height, const std::vector<std::uint8_t>& rgba, bool interlaced = false);
// An 8-bit PNG of another colour type: 0 grey, 2 RGB, 3 palette (two entries: the first
// transparent red, the second opaque blue; pixel (x, y) takes entry (x + y) % 2).
std::string EncodeType(int width, int height, int colorType);
// A well-formed PNG of one pixel whose header (with a right checksum) claims width x height: a
// file of 69 bytes that claims what it does not hold.
std::string Bomb(std::uint32_t width, std::uint32_t height, bool interlaced = false);
// Pixels of a pattern that compresses badly (noise), opaque.
std::vector<std::uint8_t> Noise(int width, int height, std::uint32_t seed = 1);

}  // namespace testpng
