// The image budget: what a picture may claim is the size in its header, what it may cost is what
// its bytes hold. A header-only bomb is refused before it allocates, a truncated picture costs
// no more than its rows, a picture at the budget still loads, and the budget is the process's
// setting (SetImageBudget, 4096 x 4096 by default) that Texture2D::LoadImage follows.
//
// The allocations are read from the sanitizer's allocator (the test preset's build): the
// largest single block taken while a decode runs.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "engine/Assets.h"
#include "engine/Engine.h"
#include "engine/ImageDecoding.h"
#include "support/AllocationWatch.h"
#include "support/png_encode.h"

namespace {

using allocation_watch::LargestAllocation;

bool HooksAvailable() { return allocation_watch::Available(); }

std::string Jpeg(int width, int height, const std::vector<std::uint8_t>& rgba) {
    engine::Texture2D source(width, height, rgba);
    const auto bytes = source.EncodeToJPG(90);
    return std::string(bytes.begin(), bytes.end());
}

// A JPEG whose frame header claims width x height, cut right after its scan header: no
// entropy-coded data at all.
std::string JpegBomb(std::uint16_t width, std::uint16_t height) {
    std::string jpeg = Jpeg(16, 16, testpng::Noise(16, 16));
    const std::size_t sof = jpeg.find("\xFF\xC0");
    EXPECT_NE(sof, std::string::npos);
    jpeg[sof + 5] = static_cast<char>(height >> 8);
    jpeg[sof + 6] = static_cast<char>(height & 0xFF);
    jpeg[sof + 7] = static_cast<char>(width >> 8);
    jpeg[sof + 8] = static_cast<char>(width & 0xFF);
    const std::size_t sos = jpeg.find("\xFF\xDA");
    EXPECT_NE(sos, std::string::npos);
    const std::size_t length = (static_cast<unsigned char>(jpeg[sos + 2]) << 8) | static_cast<unsigned char>(jpeg[sos + 3]);
    return jpeg.substr(0, sos + 2 + length + 8);
}

constexpr std::size_t kSmall = 1u << 20;  // what a refused bomb may cost at most

TEST(ImageBudget, TheDefaultIs4096Square) {
    const engine::ImageLimits budget = engine::ImageBudget();
    EXPECT_EQ(budget.maxSide, 4096);
    EXPECT_EQ(budget.maxPixels, 4096ull * 4096);
}

TEST(ImageBudget, AHeaderOnlyBombIsRefusedBeforeItAllocates) {
    if (!HooksAvailable()) GTEST_SKIP() << "allocation figures need the sanitizer build";
    struct Case {
        const char* what;
        std::string bytes;
        const char* reason;
    } cases[] = {
        {"a PNG claiming the budget", testpng::Bomb(4096, 4096), "PNG: "},
        {"a PNG claiming 16384 square", testpng::Bomb(16384, 16384), "larger than"},
        {"an interlaced PNG claiming the budget", testpng::Bomb(4096, 4096, true), "PNG: not enough image data"},
        {"a PNG claiming one huge row", testpng::Bomb(4096, 1, true), "PNG: "},
        {"a JPEG claiming the budget", JpegBomb(4096, 4096), "JPEG: not enough image data"},
        {"a JPEG claiming 16384 square", JpegBomb(16384, 16384), "larger than"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_LT(c.bytes.size(), 1024u);
        engine::DecodedImage image;
        std::string error;
        bool ok = true;
        const std::size_t largest = LargestAllocation([&] { ok = engine::DecodeImage(c.bytes, image, error); });
        EXPECT_FALSE(ok);
        EXPECT_NE(error.find(c.reason), std::string::npos) << error;
        EXPECT_LT(largest, kSmall) << error;
        EXPECT_TRUE(image.rgba.empty());
    }
}

TEST(ImageBudget, ATruncatedPictureCostsNoMoreThanItsRows) {
    if (!HooksAvailable()) GTEST_SKIP() << "allocation figures need the sanitizer build";
    constexpr int kSide = 1024;
    constexpr std::size_t kWhole = std::size_t{kSide} * kSide * 4;
    const auto noise = testpng::Noise(kSide, kSide);
    const std::string png = testpng::Encode(kSide, kSide, noise);
    const std::string jpeg = Jpeg(kSide, kSide, noise);
    for (const auto& [what, bytes] : {std::pair<const char*, std::string>{"PNG", png}, {"JPEG", jpeg}}) {
        SCOPED_TRACE(what);
        // An eighth of the file holds about an eighth of the rows; the buffer may be twice that
        // while it grows.
        const std::string cut = bytes.substr(0, bytes.size() / 8);
        engine::DecodedImage image;
        std::string error;
        bool ok = true;
        const std::size_t largest = LargestAllocation([&] { ok = engine::DecodeImage(cut, image, error); });
        EXPECT_FALSE(ok);
        EXPECT_FALSE(error.empty());
        EXPECT_LT(largest, kWhole / 2) << "of " << kWhole;
        // The whole file decodes, and costs about the picture.
        const std::size_t whole = LargestAllocation([&] { ok = engine::DecodeImage(bytes, image, error); });
        EXPECT_TRUE(ok) << error;
        EXPECT_GE(whole, kWhole);
        EXPECT_LE(whole, 2 * kWhole);
    }
}

TEST(ImageBudget, APictureAtTheBudgetLoadsAndOneBeyondItIsRefused) {
    const std::vector<std::uint8_t> plain(4096ull * 4096 * 4, 7);
    engine::DecodedImage image;
    std::string error;
    ASSERT_TRUE(engine::DecodeImage(testpng::Encode(4096, 4096, plain), image, error)) << error;
    EXPECT_EQ(image.width, 4096);
    EXPECT_EQ(image.height, 4096);
    EXPECT_EQ(image.rgba, plain);
    image = {};
    EXPECT_FALSE(engine::DecodeImage(testpng::Encode(4097, 1, std::vector<std::uint8_t>(4097 * 4, 7)), image, error));
    EXPECT_NE(error.find("larger than"), std::string::npos) << error;
    EXPECT_FALSE(engine::DecodeImage(Jpeg(1, 4097, std::vector<std::uint8_t>(4097 * 4, 7)), image, error));
    EXPECT_NE(error.find("larger than"), std::string::npos) << error;
}

TEST(ImageBudget, TheSettingIsWhatTexturesLoad) {
    engine::Engine::Start();
    engine::ImageLimits budget;
    budget.maxSide = 64;
    budget.maxPixels = 64 * 32;
    engine::SetImageBudget(budget);
    EXPECT_EQ(engine::ImageBudget().maxSide, 64);
    engine::Texture2D texture(2, 2, engine::TextureFormat::ARGB32, false, "t");
    std::string error;
    EXPECT_TRUE(texture.LoadImage(testpng::Encode(64, 32, testpng::Noise(64, 32)), &error)) << error;
    EXPECT_EQ(texture.width(), 64);
    EXPECT_FALSE(texture.LoadImage(testpng::Encode(64, 33, testpng::Noise(64, 33)), &error)) << "more pixels than the budget";
    EXPECT_FALSE(texture.LoadImage(testpng::Encode(65, 1, testpng::Noise(65, 1)), &error)) << "wider than the budget";
    EXPECT_EQ(texture.width(), 64) << "a refused picture leaves the texture";
    engine::Engine::Shutdown();
    EXPECT_EQ(engine::ImageBudget().maxSide, 4096) << "the default comes back";
}

}  // namespace
