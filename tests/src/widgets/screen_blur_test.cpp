// The screen blur on a camera's image: pass sizes and taps as the blit record shows them, the
// spread's growth on real time, the switch, and the pool temporaries it holds.

#include <gtest/gtest.h>

#include <vector>

#include "engine/Input.h"
#include "engine/RenderTexture.h"
#include "engine/Rendering.h"
#include "support/ui_test_support.h"
#include "widgets/SelmoraBlurEffect1.h"

namespace {

// Puts one camera with the blur on a small screen and records blits from the start, so a test sets
// the switch, steps a frame through Frame() and reads sizes, taps and materials off the record.
// The switch, the instance, the held image and the recording are reached through static calls:
// they are shared state, not part of the fixture's own objects.
class BlurTest : public uitest::UITest {
public:
    void SetUp() override {
        UITest::SetUp();
        // A small screen keeps the CPU passes quick; the size case sets a phone's.
        engine::Screen::SetResolution(216, 384);
        camera_ = engine::GameObject::Create("Camera");
        camera_->AddComponent<engine::Camera>();
        shader_ = engine::Shader::Create({"Hidden/FastBlur", 1, true, 2000, {"_MainTex"}});
        blur_ = camera_->AddComponent<SelmoraBlurEffect1>();
        // The shader is set only after AddComponent returns, so whatever the component does while
        // being added runs without one.
        blur_->blurShader = shader_;
        engine::Graphics::RecordBlits(true);
    }
    void TearDown() override {
        // Recording is shared state: left on, it would run on into the next test.
        engine::Graphics::RecordBlits(false);
        UITest::TearDown();
    }
    // The frame's blits, recorded anew.
    std::vector<engine::Graphics::BlitRecord> Frame() {
        engine::Graphics::RecordBlits(true);
        Step();
        // Returned as a copy, so a result a test holds is not changed by the next Frame().
        return engine::Graphics::blitRecords();
    }
    // The spread (in source texels) of each blur pass of a frame's record.
    static std::vector<float> Spreads(const std::vector<engine::Graphics::BlitRecord>& records) {
        std::vector<float> out;
        // The first record is the downsample and the last the copy to the screen, so the loop
        // takes what lies between: 1 to 3 of 5. The first tap lies at minus the spread in x, as a
        // fraction of the source width; on a 54 wide image a tap at -0.6/54 gives back 0.6.
        // Written as i + 1 < size(), the bound also holds for an empty record, where size() - 1
        // would wrap.
        for (std::size_t i = 1; i + 1 < records.size(); ++i) out.push_back(-records[i].taps[0].x * static_cast<float>(records[i].sourceWidth));
        return out;
    }

    std::shared_ptr<engine::GameObject> camera_;
    std::shared_ptr<engine::Shader> shader_;
    std::shared_ptr<SelmoraBlurEffect1> blur_;
};

TEST_F(BlurTest, AnImageOf1080By1920IsBlurredAt270By480) {
    // The downsampled image has a quarter of each side: 1080 / 4 = 270 and 1920 / 4 = 480.
    engine::Screen::SetResolution(1080, 1920);
    SelmoraBlurEffect1::set_SwitchBlur(true);
    const auto records = Frame();
    ASSERT_EQ(records.size(), 5u) << "downsample, 3 passes, the screen";
    EXPECT_EQ(records[0].sourceWidth, 1080);
    EXPECT_EQ(records[0].sourceHeight, 1920);
    EXPECT_EQ(records[0].destWidth, 270);
    EXPECT_EQ(records[0].destHeight, 480);
    EXPECT_TRUE(records[0].multiTap);
    ASSERT_EQ(records[0].taps.size(), 4u);
    // Taps are offsets in fractions of the source image, so one texel is 1/1080 across and 1/1920
    // down. The four taps sit one texel out on the diagonals, and their order is compared too.
    const float tx = 1.0f / 1080.0f;
    const float ty = 1.0f / 1920.0f;
    const std::vector<engine::Vector2> down{{-tx, -ty}, {-tx, ty}, {tx, ty}, {tx, -ty}};
    for (int i = 0; i < 4; ++i) {
        EXPECT_FLOAT_EQ(records[0].taps[static_cast<std::size_t>(i)].x, down[static_cast<std::size_t>(i)].x);
        EXPECT_FLOAT_EQ(records[0].taps[static_cast<std::size_t>(i)].y, down[static_cast<std::size_t>(i)].y);
    }
    EXPECT_EQ(records[0].materialName, "SelmoraBlurEffect1");
    for (std::size_t i = 1; i < 4; ++i) {
        EXPECT_EQ(records[i].sourceWidth, 270);
        EXPECT_EQ(records[i].destWidth, 270);
        EXPECT_EQ(records[i].destHeight, 480);
        EXPECT_TRUE(records[i].multiTap);
    }
    EXPECT_TRUE(records[4].toScreen);
    EXPECT_EQ(records[4].sourceWidth, 270);
    EXPECT_EQ(records[4].material, nullptr);
    ASSERT_NE(SelmoraBlurEffect1::cacheBuffer(), nullptr);
    EXPECT_EQ(SelmoraBlurEffect1::cacheBuffer()->width(), 270);
    EXPECT_EQ(SelmoraBlurEffect1::cacheBuffer()->height(), 480);
    // The passes have given back their working textures by now; the one still out is the cached
    // image checked above.
    EXPECT_EQ(engine::RenderTexture::liveTemporaryCount(), 1);
    EXPECT_EQ(SelmoraBlurEffect1::instance(), blur_.get());
}

TEST_F(BlurTest, TheSpreadGrowsOverRealTime) {
    engine::Time::SetTimeScale(0.0f);  // real time: a paused game behind the dialog
    SelmoraBlurEffect1::set_SwitchBlur(true);
    Step(5);
    // Six frames of 1/60 s are 0.1 s, so the spread is half of 0.6, which is 0.3. Each pass
    // multiplies it by its index: 0, 0.3 and 0.6.
    auto spreads = Spreads(Frame());  // the sixth frame: halfway through 0.2 s
    ASSERT_EQ(spreads.size(), 3u);
    EXPECT_NEAR(spreads[0], 0.0f, 1e-4f);
    EXPECT_NEAR(spreads[1], 0.3f, 1e-3f);
    EXPECT_NEAR(spreads[2], 0.6f, 2e-3f);
    // With the recorded frame this makes 17 frames, past the 12 that 0.2 s takes. Without a stop
    // at the target the spread would be 0.85 instead of 0.6.
    Step(10);
    spreads = Spreads(Frame());
    EXPECT_NEAR(spreads[0], 0.0f, 1e-4f);
    EXPECT_NEAR(spreads[1], 0.6f, 1e-3f);
    EXPECT_NEAR(spreads[2], 1.2f, 2e-3f);
    EXPECT_FLOAT_EQ(SelmoraBlurEffect1::currentSpread(), 0.6f);
    const float growth = SelmoraBlurEffect1::growth();
    Step(10);
    EXPECT_EQ(SelmoraBlurEffect1::growth(), growth) << "nothing changes once the target is reached";

    // Switching on again keeps the spread; off and on grows it from 0.
    SelmoraBlurEffect1::blurIndex = 7;
    // A repeated switch-on still resets blurIndex, from 7 to 0, but does not start the growth
    // again.
    SelmoraBlurEffect1::set_SwitchBlur(true);
    EXPECT_EQ(SelmoraBlurEffect1::blurIndex, 0);
    EXPECT_FLOAT_EQ(SelmoraBlurEffect1::currentSpread(), 0.6f);
    SelmoraBlurEffect1::set_SwitchBlur(false);
    SelmoraBlurEffect1::set_SwitchBlur(true);
    EXPECT_EQ(SelmoraBlurEffect1::currentSpread(), 0.0f);
    // One frame after the restart the spread is 0.6 / 12 = 0.05, and the last pass doubles it to
    // 0.1.
    spreads = Spreads(Frame());
    EXPECT_NEAR(spreads[2], 2 * 0.6f / 12.0f, 1e-3f);

    // aniDuration 0: at once.
    SelmoraBlurEffect1::set_SwitchBlur(false);
    blur_->aniDuration = 0.0f;
    SelmoraBlurEffect1::set_SwitchBlur(true);
    // The very first frame has the full spread, 2 * 0.6 = 1.2 in the last pass, so a zero duration
    // must not end up as a divisor.
    spreads = Spreads(Frame());
    EXPECT_NEAR(spreads[2], 1.2f, 1e-4f);
}

TEST_F(BlurTest, NoPassesShowThePlainDownsampledImage) {
    blur_->iterations = 0;
    SelmoraBlurEffect1::set_SwitchBlur(true);
    // Only the downsample, 216 / 4 = 54 wide, and the copy to the screen are left; the small image
    // is still held between frames.
    const auto records = Frame();
    ASSERT_EQ(records.size(), 2u);
    EXPECT_EQ(records[0].destWidth, 54);
    EXPECT_TRUE(records[1].toScreen);
    EXPECT_EQ(records[1].sourceWidth, 54);
    EXPECT_EQ(engine::RenderTexture::liveTemporaryCount(), 1);
}

TEST_F(BlurTest, SwitchingOffReleasesAtOnceAndPassesTheImageThrough) {
    SelmoraBlurEffect1::set_SwitchBlur(true);
    for (int i = 0; i < 30; ++i) {
        Step();
        EXPECT_EQ(engine::RenderTexture::liveTemporaryCount(), 1) << "one blurred image between frames";
    }
    // Counted while the effect's material exists, so the drop by one after the switch-off is that
    // material.
    const int materials = engine::Material::liveCount();
    SelmoraBlurEffect1::set_SwitchBlur(false);
    EXPECT_EQ(SelmoraBlurEffect1::cacheBuffer(), nullptr);
    EXPECT_EQ(engine::RenderTexture::liveTemporaryCount(), 0);
    EXPECT_FALSE(blur_->enabled());
    EXPECT_EQ(engine::Material::liveCount(), materials - 1) << "the material goes with the disable";
    const auto records = Frame();
    EXPECT_TRUE(records.empty()) << "a disabled effect is not run";

    // An enabled effect with the switch off passes the image through.
    blur_->set_enabled(true);
    const auto through = Frame();
    ASSERT_EQ(through.size(), 1u);
    EXPECT_EQ(through[0].sourceWidth, 216);
    EXPECT_TRUE(through[0].toScreen);
    EXPECT_EQ(through[0].material, nullptr);
    EXPECT_EQ(engine::RenderTexture::liveTemporaryCount(), 0);
}

TEST_F(BlurTest, TheMaterialIsMadeOnceNotSavedAndAgainAfterItWasDestroyed) {
    SelmoraBlurEffect1::set_SwitchBlur(true);
    Step();
    engine::Material* m = blur_->material();
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(m->shader(), shader_);
    EXPECT_EQ(m->hideFlags(), engine::HideFlags::DontSaveInEditor | engine::HideFlags::DontSaveInBuild |
                                  engine::HideFlags::DontUnloadUnusedAsset);
    Step();
    // The same pointer after another frame shows that the material is kept, not built per frame.
    EXPECT_EQ(blur_->material(), m);
    // The material is destroyed while the effect may still refer to it. The next frame has to
    // notice this and make another, or it would blit with a dead one.
    engine::DestroyImmediate(m);
    const auto records = Frame();
    ASSERT_EQ(records.size(), 5u);
    EXPECT_NE(records[0].material, nullptr);
    EXPECT_FALSE(records[0].material->IsDestroyed());
}

TEST_F(BlurTest, WithoutAUsableShaderTheComponentSwitchesItselfOff) {
    // The false round uses a shader marked as unsupported, the true round no shader at all; both
    // must end with the component disabled.
    for (bool supported : {false, true}) {
        auto cam = engine::GameObject::Create("Other");
        cam->AddComponent<engine::Camera>();
        auto blur = cam->AddComponent<SelmoraBlurEffect1>();
        if (supported) {
            blur->blurShader = nullptr;
        } else {
            blur->blurShader = engine::Shader::Create({"Hidden/Unsupported", 1, false, 2000, {}});
        }
        // With the fixture's camera inactive, an empty record speaks for the new camera's
        // component alone.
        camera_->SetActive(false);
        SelmoraBlurEffect1::set_SwitchBlur(true);
        const auto records = Frame();
        EXPECT_FALSE(blur->enabled());
        EXPECT_TRUE(SelmoraBlurEffect1::SwitchBlur()) << "the flag is set all the same";
        EXPECT_TRUE(records.empty());
        SelmoraBlurEffect1::set_SwitchBlur(false);
        engine::DestroyImmediate(cam.get());
        // The later component had become the static instance. Destroying it clears the instance
        // and does not hand it back to blur_, which still exists.
        EXPECT_EQ(SelmoraBlurEffect1::instance(), nullptr);
        camera_->SetActive(true);
    }
}

}  // namespace
