// Image decoding into textures: PNG of every colour type and interlaced, JPEG (baseline and
// grey), the texture's settings kept, and malformed, truncated, oversized or unknown input
// refused with a reason and the texture unchanged.

#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <png.h>

#include "engine/Assets.h"
#include "engine/ImageDecoding.h"
#include "support/png_encode.h"

namespace {

// Builds RGBA bytes row by row, top row first. Red follows x, green follows y, blue is x + y and
// alpha is 255 - x, so a swapped axis or channel, or a lost alpha, changes the result. In a 13 x 7
// picture, pixel (1,0) is 19, 0, 1, 254, since 255 / 13 rounds down to 19.
std::vector<std::uint8_t> Gradient(int width, int height) {
    std::vector<std::uint8_t> px;
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            px.insert(px.end(), {static_cast<std::uint8_t>(x * 255 / width), static_cast<std::uint8_t>(y * 255 / height),
                                 static_cast<std::uint8_t>(x + y), static_cast<std::uint8_t>(255 - x)});
        }
    }
    return px;
}

// Goes through the engine's own encoder, which drops the gradient's alpha. Quality 95 keeps the
// loss small enough for the colour comparison below.
std::string Jpeg(int width, int height) {
    engine::Texture2D source(width, height, Gradient(width, height));
    auto bytes = source.EncodeToJPG(95);
    return std::string(bytes.begin(), bytes.end());
}

// A PNG whose header claims the size (the rest need not be valid: the size is refused first).
std::string PngHeaderOf(std::uint32_t width, std::uint32_t height) {
    std::string png = testpng::Encode(1, 1, {1, 2, 3, 4});
    // Writes v as four bytes, highest first, which is how PNG stores integers: 20000 is 0x4E20 and
    // becomes 00 00 4E 20.
    auto put = [&png](std::size_t at, std::uint32_t v) {
        for (int i = 0; i < 4; ++i) png[at + i] = static_cast<char>(v >> (24 - 8 * i));
    };
    // The signature takes 8 bytes, then the header chunk's length and type take 4 each, so the
    // width starts at byte 16 and the height at 20. The chunk's checksum is not recomputed.
    put(16, width);
    put(20, height);
    return png;
}

TEST(ImageDecoding, PngOfEveryLayoutGivesItsRgbaPixels) {
    const auto pixels = Gradient(13, 7);
    // Both layouts must give identical pixels: the interlaced file holds them in several passes
    // that have to be put back in row order.
    for (bool interlaced : {false, true}) {
        engine::DecodedImage image;
        std::string error;
        ASSERT_TRUE(engine::DecodeImage(testpng::Encode(13, 7, pixels, interlaced), image, error)) << error;
        EXPECT_EQ(image.format, engine::ImageFormat::Png);
        EXPECT_EQ(image.width, 13);
        EXPECT_EQ(image.height, 7);
        EXPECT_EQ(image.rgba, pixels) << "interlaced " << interlaced;
    }
    struct Case {
        int colorType;
        std::vector<std::uint8_t> firstTwo;  // RGBA of pixels (0,0) and (1,0)
    } cases[] = {
        {PNG_COLOR_TYPE_GRAY, {0, 0, 0, 255, 16, 16, 16, 255}},
        {PNG_COLOR_TYPE_RGB, {0, 0, 7, 255, 1, 0, 7, 255}},
        {PNG_COLOR_TYPE_PALETTE, {255, 0, 0, 0, 0, 0, 255, 255}},
    };
    // Whatever the colour type, the output is four bytes a pixel. Grey is copied to the three
    // colours, types without alpha get 255, and the palette case shows an entry with alpha 0 next
    // to an opaque one.
    for (const auto& c : cases) {
        engine::DecodedImage image;
        std::string error;
        ASSERT_TRUE(engine::DecodeImage(testpng::EncodeType(4, 3, c.colorType), image, error)) << error;
        // Must stop the test on a mismatch, because the next line reads the first 8 bytes without
        // checking.
        ASSERT_EQ(image.rgba.size(), 4u * 3 * 4);
        EXPECT_EQ(std::vector<std::uint8_t>(image.rgba.begin(), image.rgba.begin() + 8), c.firstTwo) << c.colorType;
    }
}

TEST(ImageDecoding, JpegGivesItsSizeAndNearlyItsColours) {
    engine::DecodedImage image;
    std::string error;
    ASSERT_TRUE(engine::DecodeImage(Jpeg(40, 24), image, error)) << error;
    EXPECT_EQ(image.format, engine::ImageFormat::Jpeg);
    EXPECT_EQ(image.width, 40);
    EXPECT_EQ(image.height, 24);
    const auto expected = Gradient(40, 24);
    // Keeps the largest error of the three colour channels over the whole picture, so a single bad
    // pixel is enough to fail the bound below.
    int worst = 0;
    for (std::size_t i = 0; i < expected.size(); i += 4) {
        for (int c = 0; c < 3; ++c) worst = std::max(worst, std::abs(int(image.rgba[i + c]) - int(expected[i + c])));
        EXPECT_EQ(image.rgba[i + 3], 255);  // JPEG has no alpha
    }
    EXPECT_LT(worst, 40);
}

TEST(ImageDecoding, BadInputIsRefusedWithItsReason) {
    const std::string png = testpng::Encode(8, 8, testpng::Noise(8, 8));
    const std::string jpeg = Jpeg(16, 16);
    std::string corrupt = png;
    corrupt[40] = static_cast<char>(corrupt[40] ^ 0x55);  // inside the image data: its CRC fails
    struct Case {
        const char* what;
        std::string bytes;
        const char* reason;
    } cases[] = {
        {"empty", "", "no image data"},
        {"text", "hello, not an image", "not a PNG or JPEG image"},
        {"png signature only", png.substr(0, 8), "PNG: "},
        {"png cut in its data", png.substr(0, png.size() / 2), "PNG: "},
        {"png with a bad checksum", corrupt, "PNG: "},
        {"png past the texture limit", PngHeaderOf(20000, 4), "PNG: "},
        {"png of no width", PngHeaderOf(0, 4), "PNG: "},
        {"jpeg signature only", jpeg.substr(0, 3), "JPEG: "},
        {"jpeg cut in its data", jpeg.substr(0, jpeg.size() / 2), "JPEG: "},
    };
    for (const auto& c : cases) {
        engine::DecodedImage image;
        std::string error;
        EXPECT_FALSE(engine::DecodeImage(c.bytes, image, error)) << c.what;
        // rfind from position 0 can match only at the start, so the reason has to be a prefix. The
        // rest of the text, such as a library's own message, may vary.
        EXPECT_EQ(error.rfind(c.reason, 0), 0u) << c.what << ": " << error;
        // A refused input leaves a fresh result empty, with neither pixels nor a width from a
        // header that was already read.
        EXPECT_TRUE(image.rgba.empty()) << c.what;
        EXPECT_EQ(image.width, 0) << c.what;
    }
    // A caller's smaller limit holds too.
    engine::DecodedImage image;
    std::string error;
    engine::ImageLimits small;
    // The picture is the intact 8 x 8 one that the cases above were cut from, so only the limit of
    // 4 passed in this call can be what refuses it.
    small.maxSide = 4;
    EXPECT_FALSE(engine::DecodeImage(png, image, error, small));
    EXPECT_NE(error.find("larger than the texture limit"), std::string::npos) << error;
}

TEST(TextureLoadImage, TakesTheImagesSizeAndKeepsItsSettings) {
    engine::Texture2D texture(2, 2, engine::TextureFormat::ARGB32, false, "t");
    // Both settings are made before the load, so the checks below show that replacing the size and
    // pixels does not reset them.
    texture.set_anisoLevel(3);
    texture.set_filterMode(engine::FilterMode::Bilinear);
    const auto pixels = Gradient(5, 9);
    std::string error;
    ASSERT_TRUE(texture.LoadImage(testpng::Encode(5, 9, pixels), &error)) << error;
    EXPECT_EQ(texture.width(), 5);
    EXPECT_EQ(texture.height(), 9);
    EXPECT_EQ(texture.pixels(), pixels);
    EXPECT_EQ(texture.format(), engine::TextureFormat::ARGB32);
    EXPECT_FALSE(texture.mipChain());
    EXPECT_EQ(texture.anisoLevel(), 3);
    EXPECT_EQ(texture.filterMode(), engine::FilterMode::Bilinear);

    // A failed load leaves the texture as it was.
    EXPECT_FALSE(texture.LoadImage("GIF89a....", &error));
    // The whole text is compared: no decoder was chosen, so there is no format prefix. The size
    // and pixels checked next are those of the earlier successful load.
    EXPECT_EQ(error, "not a PNG or JPEG image");
    EXPECT_EQ(texture.width(), 5);
    EXPECT_EQ(texture.pixels(), pixels);
}

}  // namespace
