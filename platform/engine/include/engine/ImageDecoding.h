#pragma once
// Decoding of encoded image files (PNG, JPEG) into 32-bit RGBA pixels, rows from top to bottom,
// as Texture2D keeps them. Texture2D::LoadImage uses it; anything else that needs the pixels
// of a downloaded or picked image calls it directly.
//
// Formats are recognised by their signature, never by a file name. Each format is one entry of
// the decoder table in ImageDecoding.cpp (a signature test and a decode function); a new format
// adds an entry there and a value to ImageFormat.
//
// Decoding never reads past the bytes it is given, never aborts the process and allocates at
// most width x height x 4 bytes for the pixels (plus the codec's own small state): the size in
// the image's header is checked against the limits before any pixel memory is taken. Malformed
// or truncated input, an unknown format and a size past the limits give false with the reason.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace engine {

enum class ImageFormat { Unknown, Png, Jpeg };
const char* ToString(ImageFormat format);

// The format whose signature the bytes start with.
ImageFormat DetectImageFormat(std::string_view bytes);

struct DecodedImage {
    int width = 0;
    int height = 0;
    ImageFormat format = ImageFormat::Unknown;
    std::vector<std::uint8_t> rgba;  // width * height * 4 bytes
};

struct ImageLimits {
    int maxSide = 16384;                        // the texture limit (Texture2D::kMaxSize)
    std::uint64_t maxPixels = 16384ull * 16384;  // width * height at most
};

// Decodes the image. On failure `out` is left empty (0 x 0) and `error` says why, starting
// with the format's name ("PNG: ...", "JPEG: ...") when the format was recognised.
bool DecodeImage(std::string_view bytes, DecodedImage& out, std::string& error, const ImageLimits& limits = {});

}  // namespace engine
