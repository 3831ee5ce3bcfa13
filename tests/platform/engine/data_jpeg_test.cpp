// Texture2D::EncodeToJPG: the bytes are a JPEG file that libjpeg decodes back to the texture's
// size and (approximately) its colours.

#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "engine/Assets.h"
#include "support/jpeg_decode.h"

namespace {

using testjpeg::Decode;

// Left half opaque red, right half blue at alpha 0 (alpha is dropped, the colour stays).
engine::Texture2D Halves(int width, int height) {
    std::vector<std::uint8_t> px;
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            // Integer division puts the middle column of an odd width in the right half.
            bool left = x < width / 2;
            // The casts are required, because an int computed at run time may not be narrowed
            // inside a braced list.
            px.insert(px.end(), {static_cast<std::uint8_t>(left ? 255 : 0), 0, static_cast<std::uint8_t>(left ? 0 : 255),
                                 static_cast<std::uint8_t>(left ? 255 : 0)});
        }
    }
    return engine::Texture2D(width, height, std::move(px), "Halves");
}

// Noise-like content, where the quality setting shows in the size.
engine::Texture2D Busy(int width, int height) {
    std::vector<std::uint8_t> px;
    // A fixed seed gives the same picture on every run, so sizes and bytes can be compared between
    // encodings.
    std::uint32_t seed = 12345;
    for (int i = 0; i < width * height; ++i) {
        // The unsigned product wraps modulo 2^32, which is well defined. The colours come from the
        // upper three bytes because the lowest bits of such a generator repeat quickly.
        seed = seed * 1664525u + 1013904223u;
        px.insert(px.end(), {static_cast<std::uint8_t>(seed >> 24), static_cast<std::uint8_t>(seed >> 16),
                             static_cast<std::uint8_t>(seed >> 8), 255});
    }
    return engine::Texture2D(width, height, std::move(px), "Busy");
}

TEST(TextureJpeg, EncodedBytesDecodeToTheSameSizeAndColours) {
    auto texture = Halves(32, 16);
    auto jpeg = texture.EncodeToJPG(100);
    // Guards the indexing from both ends. A JPEG file opens with the marker FF D8 and closes with
    // FF D9.
    ASSERT_GT(jpeg.size(), 4u);
    EXPECT_EQ(jpeg[0], 0xFF);
    EXPECT_EQ(jpeg[1], 0xD8);
    EXPECT_EQ(jpeg[jpeg.size() - 2], 0xFF);
    EXPECT_EQ(jpeg[jpeg.size() - 1], 0xD9);
    auto d = Decode(jpeg);
    ASSERT_TRUE(d.error.empty()) << d.error;
    EXPECT_EQ(d.width, 32);
    EXPECT_EQ(d.height, 16);
    // Away from the edge between the halves the colours come back nearly exact.
    for (int y : {0, 7, 15}) {
        // The halves meet at x = 16, so these columns and those of the right half stay at least
        // ten pixels away from the blur there.
        for (int x : {2, 5}) {
            EXPECT_NEAR(d.at(x, y, 0), 255, 12) << x << "," << y;
            EXPECT_NEAR(d.at(x, y, 1), 0, 12);
            EXPECT_NEAR(d.at(x, y, 2), 0, 12);
        }
        for (int x : {26, 29}) {
            EXPECT_NEAR(d.at(x, y, 0), 0, 12) << x << "," << y;
            EXPECT_NEAR(d.at(x, y, 1), 0, 12);
            // The source has alpha 0 here, so full blue shows that the colour was not multiplied
            // by alpha or blended.
            EXPECT_NEAR(d.at(x, y, 2), 255, 12);
        }
    }
}

TEST(TextureJpeg, QualityIsClampedAndShowsInTheSize) {
    auto busy = Busy(64, 64);
    auto best = busy.EncodeToJPG(100);
    auto low = busy.EncodeToJPG(10);
    EXPECT_LT(low.size(), best.size());
    // Compares all the bytes, not just the sizes, so a clamped quality must encode exactly like
    // the limit itself.
    EXPECT_EQ(busy.EncodeToJPG(500), best);   // above 100 is 100
    EXPECT_EQ(busy.EncodeToJPG(-3), busy.EncodeToJPG(1));  // below 1 is 1
    for (const auto& bytes : {best, low}) {
        auto d = Decode(bytes);
        EXPECT_TRUE(d.error.empty());
        EXPECT_EQ(d.width, 64);
        EXPECT_EQ(d.height, 64);
    }
}

TEST(TextureJpeg, OddSizesEncodeAndEmptyTexturesAreRefused) {
    // None of these sides is a multiple of the 8-pixel JPEG block: 17 and 257 run one pixel past
    // one, and 1 x 1 fills a corner of a single block. The decoded size must leave out the
    // padding.
    struct Case {
        int width, height;
    } sizes[] = {{1, 1}, {3, 17}, {257, 2}};
    for (const auto& s : sizes) {
        auto d = Decode(engine::Texture2D(s.width, s.height).EncodeToJPG(90));
        EXPECT_TRUE(d.error.empty()) << s.width << "x" << s.height;
        EXPECT_EQ(d.width, s.width);
        EXPECT_EQ(d.height, s.height);
    }
    EXPECT_THROW(engine::Texture2D(0, 0).EncodeToJPG(), std::invalid_argument);
    // One zero side is enough to be refused, even though the other is valid.
    EXPECT_THROW(engine::Texture2D(4, 0).EncodeToJPG(), std::invalid_argument);
}

}  // namespace
