// Decoding a 1024 x 1024 PNG and JPEG through Texture2D::LoadImage, each beside a bare libpng
// (simplified API) or libjpeg decode of the same file into RGBA.

#include <benchmark/benchmark.h>

#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

#include <jpeglib.h>
#include <png.h>

#include "engine/Assets.h"

namespace {

// Makes one synthetic picture, encodes it once in both formats, then times turning those bytes
// back into pixels. Files::Get holds the encoded pair for the life of the process, so whichever
// benchmark runs first pays for the encoding before its timed loop starts and the others reuse the
// result. Each iteration makes its own destination, so setting that up counts in all four figures.
constexpr int kSide = 1024;

// A picture with smooth areas and some noise, like an icon or photo.
std::vector<std::uint8_t> Picture() {
    std::vector<std::uint8_t> px(static_cast<std::size_t>(kSide) * kSide * 4);
    std::uint32_t seed = 7;
    for (int y = 0; y < kSide; ++y) {
        for (int x = 0; x < kSide; ++x) {
            // The fixed start value makes the noise, and so both files, the same on each run; the
            // unsigned overflow simply wraps.
            seed = seed * 1664525u + 1013904223u;
            auto* p = &px[(static_cast<std::size_t>(y) * kSide + x) * 4];
            // The top three bits add 0 to 7 to red alone. Near the right edge the sum can wrap: x
            // = 1023 gives 255 + 7 = 262, stored as 6.
            p[0] = static_cast<std::uint8_t>(x / 4 + (seed >> 29));
            p[1] = static_cast<std::uint8_t>(y / 4);
            p[2] = static_cast<std::uint8_t>((x + y) / 8);
            p[3] = 255;
        }
    }
    return px;
}

struct Files {
    std::string png;
    std::string jpeg;
    Files() {
        const auto px = Picture();
        png_image image{};
        image.version = PNG_IMAGE_VERSION;
        image.width = kSide;
        image.height = kSide;
        image.format = PNG_FORMAT_RGBA;
        png_alloc_size_t size = 0;
        // With no buffer this call only reports the size needed; the second call writes the data
        // and updates size, hence the second resize.
        png_image_write_to_memory(&image, nullptr, &size, 0, px.data(), 0, nullptr);
        png.resize(size);
        if (!png_image_write_to_memory(&image, png.data(), &size, 0, px.data(), 0, nullptr)) throw std::runtime_error("png");
        png.resize(size);
        engine::Texture2D texture(kSide, kSide, px);
        auto bytes = texture.EncodeToJPG(90);
        jpeg.assign(bytes.begin(), bytes.end());
    }
    // The function-local static is built on the first call; if the constructor throws, the next
    // call tries again.
    static const Files& Get() {
        static Files files;
        return files;
    }
};

void BM_LoadImage_Png(benchmark::State& state) {
    const auto& f = Files::Get();
    for (auto _ : state) {
        engine::Texture2D texture(2, 2, engine::TextureFormat::ARGB32, false);
        if (!texture.LoadImage(f.png)) state.SkipWithError("decode failed");
        benchmark::DoNotOptimize(texture.pixels().data());
    }
}
BENCHMARK(BM_LoadImage_Png)->Unit(benchmark::kMillisecond);

void BM_Libpng_Bare(benchmark::State& state) {
    const auto& f = Files::Get();
    for (auto _ : state) {
        png_image image{};
        image.version = PNG_IMAGE_VERSION;
        png_image_begin_read_from_memory(&image, f.png.data(), f.png.size());
        // Must follow the begin call, which sets format from the file, and precede PNG_IMAGE_SIZE,
        // which uses it: 1024 * 1024 * 4 = 4194304 bytes.
        image.format = PNG_FORMAT_RGBA;
        std::vector<std::uint8_t> px(PNG_IMAGE_SIZE(image));
        if (!png_image_finish_read(&image, nullptr, px.data(), 0, nullptr)) state.SkipWithError("decode failed");
        benchmark::DoNotOptimize(px.data());
    }
}
BENCHMARK(BM_Libpng_Bare)->Unit(benchmark::kMillisecond);

void BM_LoadImage_Jpeg(benchmark::State& state) {
    const auto& f = Files::Get();
    for (auto _ : state) {
        engine::Texture2D texture(2, 2, engine::TextureFormat::ARGB32, false);
        if (!texture.LoadImage(f.jpeg)) state.SkipWithError("decode failed");
        benchmark::DoNotOptimize(texture.pixels().data());
    }
}
BENCHMARK(BM_LoadImage_Jpeg)->Unit(benchmark::kMillisecond);

void BM_Libjpeg_Bare(benchmark::State& state) {
    const auto& f = Files::Get();
    for (auto _ : state) {
        jpeg_decompress_struct info;
        jpeg_error_mgr errors;
        // The error handler has to be in place before the create call, which can already report
        // errors through it.
        info.err = jpeg_std_error(&errors);
        jpeg_create_decompress(&info);
        jpeg_mem_src(&info, reinterpret_cast<const unsigned char*>(f.jpeg.data()), f.jpeg.size());
        jpeg_read_header(&info, TRUE);
        // Set between reading the header, which picks a default colour space, and starting, which
        // fixes the output layout.
        info.out_color_space = JCS_EXT_RGBA;
        jpeg_start_decompress(&info);
        std::vector<std::uint8_t> px(static_cast<std::size_t>(info.output_width) * info.output_height * 4);
        while (info.output_scanline < info.output_height) {
            // jpeg_read_scanlines advances output_scanline, so the target row follows it: row 3
            // begins at byte 3 * 1024 * 4 = 12288.
            JSAMPROW row = px.data() + static_cast<std::size_t>(info.output_scanline) * info.output_width * 4;
            jpeg_read_scanlines(&info, &row, 1);
        }
        jpeg_finish_decompress(&info);
        jpeg_destroy_decompress(&info);
        benchmark::DoNotOptimize(px.data());
    }
}
BENCHMARK(BM_Libjpeg_Bare)->Unit(benchmark::kMillisecond);

}  // namespace
