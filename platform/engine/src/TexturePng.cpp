// PNG encoding of textures (libpng).

#include <png.h>

#include <csetjmp>
#include <stdexcept>
#include <string>

#include "engine/Assets.h"

namespace engine {
namespace {

// One object serves both libpng callbacks: it is passed as the error pointer when the writer is
// created and as the I/O pointer for output.
struct PngOutput {
    std::vector<std::uint8_t> bytes;
    std::string error;
};

// libpng delivers the encoded stream in pieces, so each one is appended and the order of calls
// gives the file.
extern "C" void PngWrite(png_structp png, png_bytep data, png_size_t length) {
    auto* out = static_cast<PngOutput*>(png_get_io_ptr(png));
    out->bytes.insert(out->bytes.end(), data, data + length);
}

extern "C" void PngFlush(png_structp) {}

// libpng requires that an error handler does not return. The text is stored first, then the jump
// lands at the setjmp in Compress.
extern "C" void PngWriteError(png_structp png, png_const_charp message) {
    auto* out = static_cast<PngOutput*>(png_get_error_ptr(png));
    out->error = message ? message : "unknown error";
    png_longjmp(png, 1);
}

extern "C" void PngWriteWarning(png_structp, png_const_charp) {}

// Kept apart from the C++ objects of the caller: libpng leaves through longjmp.
bool Compress(const std::uint8_t* rgba, int width, int height, PngOutput& out) {
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, &out, PngWriteError, PngWriteWarning);
    if (png == nullptr) {
        out.error = "out of memory";
        return false;
    }
    png_infop info = png_create_info_struct(png);
    // setjmp gives 0 on the direct call and 1 after an error, so a failed encode comes back here
    // and shares the clean-up with a failed allocation.
    if (info == nullptr || setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, info ? &info : nullptr);
        return false;
    }
    png_set_write_fn(png, &out, PngWrite, PngFlush);
    png_set_IHDR(png, info, static_cast<png_uint_32>(width), static_cast<png_uint_32>(height), 8, PNG_COLOR_TYPE_RGBA,
                 PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    for (int y = 0; y < height; ++y) {
        // The offset is widened before multiplying, so large images do not overflow int. With a
        // width of 3, row 2 starts at byte 24.
        png_write_row(png, const_cast<png_bytep>(rgba + static_cast<std::size_t>(y) * static_cast<std::size_t>(width) * 4));
    }
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    return true;
}

}  // namespace

std::vector<std::uint8_t> Texture2D::EncodeToPNG() const {
    if (width_ <= 0 || height_ <= 0) {
        throw std::invalid_argument("Texture2D.EncodeToPNG: the texture \"" + name() + "\" has no pixels (" +
                                    std::to_string(width_) + " x " + std::to_string(height_) + ")");
    }
    PngOutput out;
    if (!Compress(pixels_.data(), width_, height_, out)) throw std::runtime_error("Texture2D.EncodeToPNG: " + out.error);
    // A member of a local is not moved implicitly on return; std::move avoids copying the whole
    // file.
    return std::move(out.bytes);
}

}  // namespace engine
