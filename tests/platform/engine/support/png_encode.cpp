/*
 * Builds PNG bytes in memory with libpng, plus raw noise pixels. Two encoders lay out their rows
 * and share one writer, which appends libpng's output to a string. Another function encodes a
 * single pixel and then rewrites the size in its header, so the declared size no longer matches
 * the image data.
 */
#include "support/png_encode.h"

#include <csetjmp>
#include <stdexcept>

#include <png.h>
#include <zlib.h>

namespace testpng {
namespace {

extern "C" void Write(png_structp png, png_bytep data, png_size_t length) {
    auto* out = static_cast<std::string*>(png_get_io_ptr(png));
    out->append(reinterpret_cast<const char*>(data), length);
}
// Nothing is buffered here, but a null flush would select libpng's default, which treats the io
// pointer as a FILE*.
extern "C" void Flush(png_structp) {}

std::string Run(int width, int height, int colorType, bool interlaced, const std::vector<std::vector<std::uint8_t>>& rows) {
    std::string out;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    // libpng errors jump back here; both structs are freed before the failure becomes an
    // exception.
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        throw std::runtime_error("png encoding failed");
    }
    png_set_write_fn(png, &out, Write, Flush);
    png_set_IHDR(png, info, static_cast<png_uint_32>(width), static_cast<png_uint_32>(height), 8, colorType,
                 interlaced ? PNG_INTERLACE_ADAM7 : PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    // Index 0 is fully transparent red. Index 1 has no tRNS entry, so it is opaque blue. Both
    // chunks must be set before png_write_info.
    if (colorType == PNG_COLOR_TYPE_PALETTE) {
        png_color palette[2] = {{255, 0, 0}, {0, 0, 255}};
        png_set_PLTE(png, info, palette, 2);
        png_byte alpha[1] = {0};
        png_set_tRNS(png, info, alpha, 1, nullptr);
    }
    png_write_info(png, info);
    std::vector<png_bytep> pointers;
    // The pointers borrow the row buffers, so rows must outlive the write; libpng runs the Adam7
    // passes itself.
    for (const auto& r : rows) pointers.push_back(const_cast<png_bytep>(r.data()));
    png_write_image(png, pointers.data());
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    return out;
}

}  // namespace

// Needs at least width * height * 4 bytes; with width 3, row 1 starts at byte 12.
std::string Encode(int width, int height, const std::vector<std::uint8_t>& rgba, bool interlaced) {
    std::vector<std::vector<std::uint8_t>> rows;
    for (int y = 0; y < height; ++y) {
        auto begin = rgba.begin() + static_cast<std::ptrdiff_t>(y) * width * 4;
        rows.emplace_back(begin, begin + width * 4);
    }
    return Run(width, height, PNG_COLOR_TYPE_RGBA, interlaced, rows);
}

std::string EncodeType(int width, int height, int colorType) {
    std::vector<std::vector<std::uint8_t>> rows;
    for (int y = 0; y < height; ++y) {
        std::vector<std::uint8_t> row;
        for (int x = 0; x < width; ++x) {
            if (colorType == PNG_COLOR_TYPE_PALETTE) row.push_back(static_cast<std::uint8_t>((x + y) % 2));
            else if (colorType == PNG_COLOR_TYPE_GRAY) row.push_back(static_cast<std::uint8_t>(x * 16));
            else row.insert(row.end(), {static_cast<std::uint8_t>(x), static_cast<std::uint8_t>(y), 7});
        }
        rows.push_back(std::move(row));
    }
    return Run(width, height, colorType, false, rows);
}

std::string Bomb(std::uint32_t width, std::uint32_t height, bool interlaced) {
    std::string png = Encode(1, 1, {1, 2, 3, 4}, interlaced);
    const auto put = [&png](std::size_t at, std::uint32_t v) {
        for (int i = 0; i < 4; ++i) png[at + static_cast<std::size_t>(i)] = static_cast<char>(v >> (24 - 8 * i));
    };
    put(16, width);
    put(20, height);
    // The IHDR checksum covers the type and 13 data bytes, 12 to 28; without it decoders would
    // reject the new size as corrupt.
    put(29, static_cast<std::uint32_t>(crc32(0, reinterpret_cast<const Bytef*>(png.data() + 12), 17)));
    return png;
}

std::vector<std::uint8_t> Noise(int width, int height, std::uint32_t seed) {
    std::vector<std::uint8_t> px;
    px.reserve(static_cast<std::size_t>(width) * height * 4);
    for (int i = 0; i < width * height; ++i) {
        // Unsigned arithmetic wraps, so a seed always yields the same pixels.
        seed = seed * 1664525u + 1013904223u;
        px.insert(px.end(), {static_cast<std::uint8_t>(seed >> 24), static_cast<std::uint8_t>(seed >> 16),
                             static_cast<std::uint8_t>(seed >> 8), 255});
    }
    return px;
}

}  // namespace testpng
