#pragma once
// Decoding of encoded image files (PNG, JPEG) into 32-bit RGBA pixels, rows from top to bottom,
// as Texture2D keeps them. Texture2D::LoadImage uses it; anything else that needs the pixels
// of a downloaded or picked image calls it directly.
//
// Formats are recognised by their signature, never by a file name. Each format is one entry of
// the decoder table in ImageDecoding.cpp (a signature test and a decode function); a new format
// adds an entry there and a value to ImageFormat.
//
// Decoding never reads past the bytes it is given and never aborts the process. Its memory
// follows what the input holds, not what its header claims:
// - the size in the header is checked against the limits (by default the process's image
//   budget, below) before any pixel memory is taken;
// - the pixel buffer grows only as decoded rows arrive, so a truncated file costs the rows it
//   holds (up to twice that while the buffer grows) and a header without data costs nothing;
// - where the codec needs the whole picture at once (an interlaced PNG, a progressive JPEG), a
//   file too short to hold that many pixels (less than one bit per 8 x 8 block of a
//   Huffman-coded JPEG; less than the most deflate can expand to for a PNG) is refused first,
//   and the codec's own memory is bounded by the limits.
// Malformed or truncated input, an unknown format and a size past the limits give false with
// the reason.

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

// The largest picture a decode accepts. The default, 4096 x 4096 (64 MiB of pixels), is the
// image budget of the shipped app: a downloaded or picked picture above it is refused, so no
// input can claim more (the texture limit, Texture2D::kMaxSize, is 16384 on a side).
struct ImageLimits {
    int maxSide = 4096;                        // width and height at most
    std::uint64_t maxPixels = 4096ull * 4096;  // width * height at most
};

// The process's image budget: what DecodeImage without limits and Texture2D::LoadImage (so every
// downloaded, cached and picked picture) accept. The app may set it at start-up (a device with
// memory to spare, a tool); Engine::Shutdown puts the default back. Safe from any thread.
ImageLimits ImageBudget();
void SetImageBudget(const ImageLimits& limits);

// Decodes the image. On failure `out` is left empty (0 x 0) and `error` says why, starting
// with the format's name ("PNG: ...", "JPEG: ...") when the format was recognised.
bool DecodeImage(std::string_view bytes, DecodedImage& out, std::string& error, const ImageLimits& limits);
// The same within the image budget.
bool DecodeImage(std::string_view bytes, DecodedImage& out, std::string& error);

}  // namespace engine
