// Render textures and blits on CPU pixels: the texture base's sampling, 2-D texture formats and
// bulk pixels, the temporary pool, plain blits, blits through a material's CPU pass and
// multi-tap blits with the blit record, and cameras mapping world and screen points.

#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "engine/Debug.h"
#include "engine/Engine.h"
#include "engine/GameObject.h"
#include "engine/Input.h"
#include "engine/Rendering.h"
#include "engine/RenderTexture.h"
#include "engine/Scene.h"

namespace {

using namespace engine;
using ::testing::HasSubstr;

class RenderTextureTest : public ::testing::Test {
protected:
    void SetUp() override {
        Engine::Start();
        Debug::SetConsoleOutput(false);
        Debug::AddMessageHandler([this](LogType type, const std::string& m, const std::string&) {
            if (type == LogType::Error || type == LogType::Warning) log_.push_back(m);
        });
    }
    void TearDown() override {
        Graphics::RecordBlits(false);
        Engine::Shutdown();
    }
    std::vector<std::string> log_;
};

const Color kRed{1, 0, 0, 1};
const Color kBlue{0, 0, 1, 1};

TEST_F(RenderTextureTest, TwoDTexturesInBothFormatsKeepTheirPixels) {
    Texture2D rgba(3, 2, TextureFormat::RGBA32, false);
    Texture2D rgb(3, 2, TextureFormat::RGB24, false);
    EXPECT_EQ(rgba.GetPixel(0, 0), Color::clear());
    EXPECT_EQ(rgb.GetPixel(0, 0), Color::black());  // no alpha: opaque
    rgb.SetPixel(1, 1, {1, 0, 0, 0.2f});
    EXPECT_EQ(rgb.GetPixel(1, 1), kRed);
    // Bulk pixels run row by row from the bottom-left one.
    std::vector<Color> colors(6, Color::white());
    colors[1] = kBlue;  // (1, 0)
    colors[3] = kRed;   // (0, 1)
    rgba.SetPixels(colors);
    EXPECT_EQ(rgba.GetPixel(1, 0), kBlue);
    EXPECT_EQ(rgba.GetPixel(0, 1), kRed);
    EXPECT_EQ(rgba.GetPixels(), colors);
    EXPECT_THROW(rgba.SetPixels(std::vector<Color>(5)), std::invalid_argument);
    EXPECT_EQ(rgba.GetPixel(1, 0), kBlue);
    // What a shader samples is the last upload.
    EXPECT_EQ(rgba.Texel(1, 0), kBlue);  // never uploaded: as made
    rgba.Apply();
    rgba.SetPixel(1, 0, kRed);
    EXPECT_EQ(rgba.Texel(1, 0), kBlue);
    EXPECT_EQ(rgba.Sample({0.5f, 0.2f}), kBlue);
    EXPECT_EQ(rgba.Texel(-4, 9), kRed);  // clamped to the corner (0, 1)
    rgba.Apply(false, true);
    EXPECT_THROW(rgba.GetPixels(), std::logic_error);
    EXPECT_EQ(rgba.Texel(1, 0), kRed);  // still on the GPU
}

TEST_F(RenderTextureTest, RenderTexturesAreCreatedReleasedAndDestroyed) {
    EXPECT_THROW(RenderTexture(0, 4), std::invalid_argument);
    EXPECT_THROW(RenderTexture(4, 4, 8), std::invalid_argument);
    auto rt = std::make_shared<RenderTexture>(4, 2, 24, "RT");
    EXPECT_TRUE(rt->IsCreated());
    EXPECT_EQ(rt->depth(), 24);
    EXPECT_EQ(rt->GetPixel(3, 1), Color::clear());
    rt->SetPixel(3, 1, kRed);
    rt->SetPixel(4, 1, kRed);  // outside: nothing
    EXPECT_EQ(rt->GetPixel(3, 1), kRed);
    EXPECT_EQ(rt->pixels()[3 * 4], 255);  // the top row comes first
    rt->Release();
    EXPECT_FALSE(rt->IsCreated());
    EXPECT_EQ(rt->GetPixel(3, 1), Color::clear());
    rt->Clear(kBlue);
    EXPECT_EQ(rt->GetPixel(0, 0), kBlue);
    DestroyImmediate(rt.get());
    EXPECT_FALSE(rt->IsCreated());
}

TEST_F(RenderTextureTest, TemporariesComeFromAPool) {
    auto a = RenderTexture::GetTemporary(8, 8);
    auto b = RenderTexture::GetTemporary(8, 8);
    EXPECT_NE(a, b);
    EXPECT_TRUE(a->isTemporary());
    EXPECT_EQ(RenderTexture::liveTemporaryCount(), 2);
    a->SetPixel(0, 0, kRed);
    RenderTexture::ReleaseTemporary(a);
    EXPECT_EQ(RenderTexture::liveTemporaryCount(), 1);
    EXPECT_EQ(RenderTexture::freeTemporaryCount(), 1);
    // Another size or depth is a new texture; the same size reuses the free one as it was left.
    auto c = RenderTexture::GetTemporary(8, 4);
    auto d = RenderTexture::GetTemporary(8, 8, 16);
    EXPECT_NE(c, a);
    EXPECT_NE(d, a);
    auto again = RenderTexture::GetTemporary(8, 8);
    EXPECT_EQ(again, a);
    EXPECT_EQ(again->GetPixel(0, 0), kRed);
    // Giving back twice, or a texture that is not a temporary, warns and changes nothing.
    RenderTexture::ReleaseTemporary(b);
    RenderTexture::ReleaseTemporary(b);
    RenderTexture::ReleaseTemporary(std::make_shared<RenderTexture>(2, 2));
    RenderTexture::ReleaseTemporary(nullptr);
    EXPECT_EQ(log_.size(), 2u);
    EXPECT_THAT(log_[0], HasSubstr("not a temporary in use"));
    EXPECT_EQ(RenderTexture::liveTemporaryCount(), 3);
    // The free list is capped.
    std::vector<std::shared_ptr<RenderTexture>> many;
    for (int i = 0; i < 12; ++i) many.push_back(RenderTexture::GetTemporary(2 + i, 2));
    for (auto& t : many) RenderTexture::ReleaseTemporary(t);
    EXPECT_EQ(RenderTexture::freeTemporaryCount(), RenderTexture::kMaxFreeTemporaries);
    EXPECT_THROW(RenderTexture::GetTemporary(0, 2), std::invalid_argument);
    Engine::Shutdown();
    EXPECT_EQ(RenderTexture::liveTemporaryCount(), 0);
    EXPECT_EQ(RenderTexture::freeTemporaryCount(), 0);
    Engine::Start();
}

TEST_F(RenderTextureTest, PlainBlitsCopyAndScale) {
    auto src = std::make_shared<Texture2D>(2, 2, TextureFormat::RGBA32, false);
    src->SetPixel(0, 0, kRed);
    src->SetPixel(1, 1, kBlue);
    src->Apply();
    auto same = std::make_shared<RenderTexture>(2, 2);
    Graphics::RecordBlits(true);
    Graphics::Blit(src, same);
    EXPECT_EQ(same->GetPixel(0, 0), kRed);
    EXPECT_EQ(same->GetPixel(1, 1), kBlue);
    EXPECT_EQ(same->GetPixel(1, 0), Color::clear());
    // Larger: each destination pixel takes the source pixel under its centre.
    auto big = std::make_shared<RenderTexture>(4, 4);
    Graphics::Blit(same, big);
    EXPECT_EQ(big->GetPixel(1, 1), kRed);
    EXPECT_EQ(big->GetPixel(2, 3), kBlue);
    EXPECT_EQ(big->GetPixel(3, 0), Color::clear());
    // Into a released texture: created again. To the screen: recorded only.
    same->Release();
    Graphics::Blit(big, same);
    EXPECT_EQ(same->GetPixel(0, 0), kRed);
    Graphics::Blit(big, nullptr);
    const auto& r = Graphics::blitRecords();
    ASSERT_EQ(r.size(), 4u);
    EXPECT_EQ(r[1].sourceWidth, 2);
    EXPECT_EQ(r[1].destWidth, 4);
    EXPECT_EQ(r[1].material, nullptr);
    EXPECT_TRUE(r[3].toScreen);
    EXPECT_EQ(r[3].destWidth, Screen::width());
    Graphics::RecordBlits(false);
    Graphics::Blit(src, same);
    EXPECT_EQ(Graphics::blitRecords().size(), 4u);  // off: nothing more kept
}

TEST_F(RenderTextureTest, BlitsThroughAMaterialRunItsShadersCpuPass) {
    // A pass that adds the material's "_Tint" red to every destination pixel.
    const int tint = PropertyToID("_Tint");
    int runs = 0;
    Graphics::RegisterBlitPass("Test/AddTint", [&](const Graphics::BlitContext& b) {
        ++runs;
        EXPECT_EQ(b.material.mainTexture().get(), b.source);
        EXPECT_EQ(b.taps, nullptr);
        const float add = b.material.GetFloat(tint);
        for (int y = 0; y < b.dest.height(); ++y) {
            for (int x = 0; x < b.dest.width(); ++x) {
                Color c = b.dest.GetPixel(x, y);
                c.r = std::min(1.0f, c.r + add);
                c.a = 1.0f;
                b.dest.SetPixel(x, y, c);
            }
        }
    });
    auto shader = Shader::Parse(R"({"name": "Test/Tint", "cpuPass": "Test/AddTint", "properties": ["_MainTex", "_Tint"]})",
                                "Tint", "Tint.shader.json");
    EXPECT_EQ(shader->cpuPass(), "Test/AddTint");
    Material m(shader, "TintMat");
    m.SetFloat(tint, 0.5f);
    auto src = std::make_shared<Texture2D>(1, 1);
    auto dest = std::make_shared<RenderTexture>(2, 1);
    Graphics::RecordBlits(true);
    Graphics::Blit(src, dest, m, 0);
    Graphics::Blit(src, dest, m, 0);
    EXPECT_EQ(runs, 2);
    EXPECT_EQ(dest->GetPixel(1, 0), kRed);  // accumulated in what the target holds
    EXPECT_EQ(m.mainTexture(), src);
    ASSERT_EQ(Graphics::blitRecords().size(), 2u);
    EXPECT_EQ(Graphics::blitRecords()[0].material, &m);
    EXPECT_EQ(Graphics::blitRecords()[0].materialName, "TintMat");
    EXPECT_EQ(Graphics::blitRecords()[0].pass, 0);
    // A pass that is not registered: an error, the target unchanged.
    shader->set_cpuPass("Test/Missing");
    dest->Clear(kBlue);
    Graphics::Blit(src, dest, m);
    EXPECT_EQ(dest->GetPixel(0, 0), kBlue);
    ASSERT_EQ(log_.size(), 1u);
    EXPECT_THAT(log_[0], HasSubstr("'Test/Missing', which is not registered"));
    // No pass: a copy.
    shader->set_cpuPass("");
    Graphics::Blit(src, dest, m);
    EXPECT_EQ(dest->GetPixel(0, 0), Color::clear());
}

TEST_F(RenderTextureTest, MultiTapBlitsHandTheirTapsOn) {
    auto src = std::make_shared<RenderTexture>(2, 1);
    src->SetPixel(1, 0, Color::white());
    auto dest = std::make_shared<RenderTexture>(2, 1);
    Material plain(Shader::Create({"Test/Plain", 1, true, 3000, {}}), "Plain");
    Graphics::RecordBlits(true);
    // Without a CPU pass: the mean of the taps (a right-hand neighbour and the pixel itself).
    Graphics::BlitMultiTap(src, dest, plain, {{0.5f, 0.0f}, {0.0f, 0.0f}});
    EXPECT_NEAR(dest->GetPixel(0, 0).r, 0.5f, 0.01f);
    EXPECT_EQ(dest->GetPixel(1, 0), Color::white());  // clamped at the edge
    std::vector<Vector2> seen;
    Graphics::RegisterBlitPass("Test/Taps", [&](const Graphics::BlitContext& b) {
        ASSERT_NE(b.taps, nullptr);
        seen = *b.taps;
    });
    auto tapShader = Shader::Create({"Test/TapShader", 1, true, 3000, {}});
    tapShader->set_cpuPass("Test/Taps");
    Material taps(tapShader, "Taps");
    Graphics::BlitMultiTap(src, dest, taps, {{1, 2}, {-1, -2}, {3, 4}});
    ASSERT_EQ(seen.size(), 3u);
    EXPECT_EQ(seen[2], (Vector2{3, 4}));
    const auto& r = Graphics::blitRecords();
    ASSERT_EQ(r.size(), 2u);
    EXPECT_TRUE(r[1].multiTap);
    EXPECT_EQ(r[1].taps, seen);
    EXPECT_EQ(r[1].sourceWidth, 2);
    EXPECT_EQ(r[1].sourceHeight, 1);
    EXPECT_FALSE(r[0].taps.empty());
}

TEST_F(RenderTextureTest, CamerasMapWorldAndScreenPoints) {
    Screen::SetResolution(800, 600);
    auto go = GameObject::Create("Cam");
    auto cam = go->AddComponent<Camera>();
    // Orthographic, size 1: the screen centre is the camera's position, half the height a unit.
    EXPECT_FLOAT_EQ(cam->aspect(), 800.0f / 600.0f);
    Vector3 s = cam->WorldToScreenPoint({1.0f, 0.5f, 3.0f});
    EXPECT_NEAR(s.x, 400 + 300, 1e-3);
    EXPECT_NEAR(s.y, 300 + 150, 1e-3);
    EXPECT_NEAR(s.z, 3.0f, 1e-5);
    go->localPosition = {2, 0, -10};
    s = cam->WorldToScreenPoint({2, 1, 0});
    EXPECT_NEAR(s.y, 600, 1e-3);
    EXPECT_NEAR(s.z, 10, 1e-5);  // the screen-space depth
    Vector3 w = cam->ScreenToWorldPoint({0, 0, 10});
    EXPECT_NEAR(w.x, 2 - 800.0f / 600.0f, 1e-4);
    EXPECT_NEAR(w.y, -1, 1e-4);
    EXPECT_NEAR(w.z, 0, 1e-4);
    // A viewport on the right half, turned half round about y: x runs the other way.
    cam->rect = {0.5f, 0.0f, 0.5f, 1.0f};
    go->localPosition = {};
    go->localEulerAngles = {0, 180, 0};
    s = cam->WorldToScreenPoint({-0.5f, 0, -4});
    EXPECT_NEAR(s.x, 400 + 200 + 0.5f / (400.0f / 600.0f) * 200, 1e-2);
    EXPECT_NEAR(s.z, 4, 1e-4);
    // Perspective: a point twice as deep lands half as far from the centre; back and forth.
    cam->rect = {0, 0, 1, 1};
    go->localEulerAngles = {};
    cam->orthographic = false;
    cam->fieldOfView = 90.0f;
    const Vector3 near = cam->WorldToScreenPoint({0, 1, 2});
    const Vector3 far = cam->WorldToScreenPoint({0, 1, 4});
    EXPECT_NEAR(near.y - 300, 150, 1e-2);
    EXPECT_NEAR(far.y - 300, 75, 1e-2);
    for (Vector3 p : {Vector3{0.3f, -0.7f, 5}, Vector3{-2, 1, 9}}) {
        const Vector3 back = cam->ScreenToWorldPoint(cam->WorldToScreenPoint(p));
        EXPECT_NEAR(back.x, p.x, 1e-3);
        EXPECT_NEAR(back.y, p.y, 1e-3);
        EXPECT_NEAR(back.z, p.z, 1e-3);
    }
}

}  // namespace
