// The guide mask: what its shader receives for each kind of target, when it is fed again, and
// the matrix that maps the overlay's space onto the target's rectangle.

#include <gtest/gtest.h>

#include <string>

#include "engine/Rendering.h"
#include "support/ui_test_support.h"
#include "widgets/GuideMask.h"

namespace {

using uitest::At;
using uitest::Comp;
using uitest::json;
using uitest::Object;

// Builds one small scene per test: a mask with its dark overlay beside three targets, a sprite cut
// from an atlas, a turned and enlarged texture, and a bare widget. Each test asks for a mask with
// ShowMask, runs frames with Step and reads back what the overlay's material received. The
// material is only reachable through the overlay's draw call, so a frame must have run before it
// is read; SetUp ends with one for that reason.
class GuideMaskTest : public uitest::UITest {
public:
    void SetUp() override {
        UITest::SetUp();
        WriteTexture("Tex/Atlas", 512, 512);
        WriteTexture("Tex/Photo", 4, 4);
        WriteTexture("Tex/Dark", 1, 1);
        WriteJson("Atlases/Main.prefab.json",
                  Object("Main", json::array({Comp("UIAtlas", {{"texture", {{"$asset", "Tex/Atlas"}, {"type", "Texture2D"}}},
                                                               {"sprites", {{{"name", "hand"}, {"x", 10}, {"y", 20}, {"width", 100}, {"height", 50}}}}})})));
        json overlay = Object("Overlay", json::array({Comp("UITexture", {{"mainTexture", {{"$asset", "Tex/Dark"}, {"type", "Texture2D"}}},
                                                                        {"width", 1280}, {"height", 720}})}));
        json mask = At(Object("Mask", json::array({Comp("GuideMask")}), json::array({overlay})), 40, 20);
        json hand = At(Object("Hand", json::array({Comp("UISprite", {{"atlas", {{"$asset", "Atlases/Main"}, {"type", "GameObject"}}},
                                                                    {"spriteName", "hand"}, {"width", 100}, {"height", 50}})})),
                       -200, 100);
        // The photo is turned by 30 degrees, scaled by 1.5 and has an off-centre pivot, so a
        // matrix that only handles upright, unscaled or centred rectangles fails on it.
        json photo = At(Object("Photo", json::array({Comp("UITexture", {{"mainTexture", {{"$asset", "Tex/Photo"}, {"type", "Texture2D"}}},
                                                                       {"width", 80}, {"height", 60}, {"pivot", {0, 1}}})})),
                        300, -50);
        photo["localScale"] = {1.5, 1.5, 1};
        photo["localEulerAngles"] = {0, 0, 30};
        // A bare widget has neither texture nor sprite, so it stands for targets that give only a
        // rectangle.
        json box = At(Object("Box", json::array({Comp("UIWidget", {{"width", 40}, {"height", 40}})})), 0, 0);
        json panel = At(Object("Panel", json::array({Comp("UIPanel")}), json::array({mask, hand, photo, box})), 10, 10);
        root_ = &Spawn(Object("UIRoot", json::array({Comp("UIRoot")}), json::array({panel})));
        // The halved root keeps world units and the root's own units apart: the mask's 40 across
        // is 20 in world space, so a value taken in the wrong space shows up.
        root_->localScale = {0.5f, 0.5f, 0.5f};
        mask_ = root_->FindChild("Panel/Mask")->GetComponent<GuideMask>().get();
        // This frame gives the overlay its draw call and material, which the tests read even
        // before their own first Step.
        Step();
    }

    // Finds the target by its base class, so one helper serves the sprite, the texture and the
    // bare widget. The pointer is not owned and ends with its object.
    uikit::UIWidget* W(const char* name) { return root_->FindChild(std::string("Panel/") + name)->GetComponent<uikit::UIWidget>().get(); }
    engine::Material& Mat() { return *mask_->overlay()->drawCall()->dynamicMaterial(); }
    engine::Vector4 Vec(const char* name) { return Mat().GetVector(engine::PropertyToID(name)); }
    // Marks the material so that a later feed shows.
    void Mark() { Mat().SetVector(engine::PropertyToID("vertexOffset"), {-1, -1, -1, -1}); }
    // The mask stands at x = 40 and the tests that use the marker add no offset, so a feed writes
    // 40 and can't be taken for the marker's -1.
    bool Fed() { return Vec("vertexOffset").x != -1.0f; }

    engine::GameObject* root_ = nullptr;
    GuideMask* mask_ = nullptr;
};

TEST_F(GuideMaskTest, ASpriteTargetGivesItsAtlasRectangleAndPicture) {
    ASSERT_NE(mask_->overlay(), nullptr);
    EXPECT_EQ(mask_->overlay()->gameObject()->name(), "Overlay");
    // (40, 20) from the panel, in the root's units (the root is scaled by 0.5: 40 x 0.5 world).
    EXPECT_EQ(mask_->startVertexOffset(), (engine::Vector3{40.0f, 20.0f, 0.0f}));
    // The first number becomes the clip value checked below and 0.8 the overlay's alpha. Kind 1
    // asks for a sprite, and the last vector is added to the mask's start offset: (40, 20, 0) +
    // (1, 2, 3) = (41, 22, 3).
    mask_->ShowMask(0.3f, W("Hand"), 1, 0.8f, 0.0f, 1.0f, {1, 2, 3});
    EXPECT_FALSE(Mat().HasVector(engine::PropertyToID("_Offset"))) << "nothing before the next render";
    Step();
    // The sprite's rectangle in parts of the 512 atlas: x and y are its size, 100 / 512 and 50 /
    // 512, and z is its left edge, 10 / 512. w is its lower edge counted from the bottom, 1 - (20
    // + 50) / 512 = 442 / 512, because the atlas counts y from the top.
    const engine::Vector4 offset = Vec("_Offset");
    EXPECT_FLOAT_EQ(offset.x, 0.1953125f);
    EXPECT_FLOAT_EQ(offset.y, 0.09765625f);
    EXPECT_FLOAT_EQ(offset.z, 0.01953125f);
    EXPECT_FLOAT_EQ(offset.w, 0.86328125f);
    EXPECT_TRUE(Mat().IsKeywordEnabled("UseSpriteMask"));
    auto tex = Mat().GetTexture(engine::PropertyToID("_MaskTex"));
    ASSERT_NE(tex, nullptr);
    EXPECT_EQ(tex->width(), 512);
    EXPECT_EQ(Vec("internalClipAtten"), (engine::Vector4{0.3f, 1.0f, 0.0f, 0.0f}));
    EXPECT_EQ(Vec("vertexOffset"), (engine::Vector4{41.0f, 22.0f, 3.0f, 0.0f}));
    EXPECT_FLOAT_EQ(mask_->overlay()->alpha(), 0.8f);
    EXPECT_EQ(mask_->material(), &Mat());
    EXPECT_EQ(Mat().GetMatrix(engine::PropertyToID("internalWorldToMaskMatrix")), mask_->maskAreaMatrix());
}

TEST_F(GuideMaskTest, TextureAndPlainTargetsAndATargetOfTheWrongKind) {
    // A picture is passed on only where kind and widget agree: 2 with a texture. A photo asked for
    // as a sprite, a box asked for as a texture and the unknown kind 7 all fall back to the plain
    // rectangle.
    struct Case {
        const char* target;
        int kind;
        bool hasTexture;
    } cases[] = {{"Photo", 2, true}, {"Box", 0, false}, {"Photo", 1, false}, {"Box", 2, false}, {"Hand", 7, false}};
    for (const auto& c : cases) {
        mask_->ResetMask();
        // All cases share one material, so a follow time of 0 would feed only the first of them.
        // The negative time feeds at every render, which also shows that the photo's texture is
        // taken away again for the box.
        mask_->ShowMask(0.5f, W(c.target), c.kind, 1.0f, -1.0f, 1.0f, {});
        Step();
        auto tex = Mat().GetTexture(engine::PropertyToID("_MaskTex"));
        EXPECT_EQ(tex != nullptr, c.hasTexture) << c.target << " as " << c.kind;
        if (c.hasTexture) {
            EXPECT_EQ(tex->width(), 4);
        }
        // Size 1 and origin 0 leave the mask coordinates as they are, since there is no atlas
        // rectangle to cut out.
        EXPECT_EQ(Vec("_Offset"), (engine::Vector4{1, 1, 0, 0})) << c.target << " as " << c.kind;
        EXPECT_FALSE(Mat().IsKeywordEnabled("UseSpriteMask")) << c.target << " as " << c.kind;
    }
}

TEST_F(GuideMaskTest, TheMatrixMapsTheTargetsCornersOntoZeroToOneAndScaleWidensTheHole) {
    for (float scale : {1.0f, 2.0f}) {
        for (const char* name : {"Photo", "Hand", "Box"}) {
            uikit::UIWidget* target = W(name);
            // Kind 0 is used even for the photo and the sprite: the matrix comes from the widget's
            // rectangle, not from its picture.
            mask_->ShowMask(0.5f, target, 0, 1.0f, -1.0f, scale, {});
            Step();
            const engine::Matrix4x4 m = mask_->maskAreaMatrix();
            const engine::Matrix4x4 toOverlay = mask_->gameObject()->worldToLocalMatrix();
            const auto corners = target->worldCorners();
            const engine::Vector2 pivot = target->pivotOffset();
            // The same order as worldCorners: bottom left, top left, top right, bottom right.
            const float expected[4][2] = {{0, 0}, {0, 1}, {1, 1}, {1, 0}};
            for (int i = 0; i < 4; ++i) {
                // The matrix starts from the mask's local space, so the world corner is first
                // brought there. With a pivot of 0.5 and scale 2, the corner at 0 lands on 0.5 -
                // 0.5 / 2 = 0.25 and the one at 1 on 0.75.
                const engine::Vector3 p = m.MultiplyPoint3x4(toOverlay.MultiplyPoint3x4(corners[static_cast<std::size_t>(i)]));
                // Scale s: the hole is s times larger around the pivot, so the corners come in.
                const float ex = pivot.x + (expected[i][0] - pivot.x) / scale;
                const float ey = pivot.y + (expected[i][1] - pivot.y) / scale;
                EXPECT_NEAR(p.x, ex, 1e-4f) << name << " corner " << i << " scale " << scale;
                EXPECT_NEAR(p.y, ey, 1e-4f) << name << " corner " << i << " scale " << scale;
            }
        }
    }
}

TEST_F(GuideMaskTest, WhenTheMaterialIsFedAgain) {
    // Follow 0: only a render with a new material feeds.
    mask_->ShowMask(0.5f, W("Box"), 0, 1.0f, 0.0f, 1.0f, {});
    Step();
    ASSERT_TRUE(Fed());
    Mark();
    Step(3);
    EXPECT_FALSE(Fed()) << "the same material again";

    // Positive: every render for that long.
    mask_->ShowMask(0.5f, W("Box"), 0, 1.0f, 0.5f, 1.0f, {});
    for (int frame = 1; frame <= 40; ++frame) {
        // The marker is set again before each frame, so Fed tells about this render alone and not
        // about an earlier one.
        Mark();
        Step();
        // 30 frames make 0.5 s; the float sum may pass it in the 30th.
        if (frame != 30) {
            EXPECT_EQ(Fed(), frame < 30) << "frame " << frame << " timer " << mask_->followTimer();
        }
    }
    EXPECT_FALSE(mask_->tempFollowing());
    EXPECT_EQ(mask_->followTimer(), 0.0f);

    // Negative: every render until the next request.
    mask_->ShowMask(0.5f, W("Box"), 0, 1.0f, -1.0f, 1.0f, {});
    // 90 frames are 1.5 s, well past the 0.5 s follow above, and no frame may be missed.
    for (int frame = 0; frame < 90; ++frame) {
        Mark();
        Step();
        ASSERT_TRUE(Fed()) << frame;
    }
    // A follow time of 0 ends the endless follow, and as the material is still the same one, the
    // next render leaves the marker in place.
    mask_->ShowMask(0.5f, W("Box"), 0, 1.0f, 0.0f, 1.0f, {});
    Mark();
    Step();
    EXPECT_FALSE(Fed());
}

TEST_F(GuideMaskTest, ANewRequestDoesNotRestartARunningFollow) {
    mask_->ShowMask(0.5f, W("Box"), 0, 1.0f, 1.0f, 1.0f, {});
    Step(30);
    EXPECT_NEAR(mask_->followTimer(), 0.5f, 1e-4f);
    // The second request brings a new target and a new length but keeps the 0.5 s already on the
    // timer.
    mask_->ShowMask(0.5f, W("Hand"), 1, 1.0f, 0.6f, 1.0f, {});
    int fedFrames = 0;
    // 20 frames are enough to tell the two apart: a restarted follow of 0.6 s lasts 36 frames and
    // would feed in all 20.
    for (int i = 0; i < 20; ++i) {
        Mark();
        Step();
        fedFrames += Fed() ? 1 : 0;
    }
    // 0.1 s more (6 frames; the float sum may end it one frame early), not 0.6 s more.
    EXPECT_GE(fedFrames, 5);
    EXPECT_LE(fedFrames, 6) << "it ends once 0.6 s have passed since the first follow began";
}

TEST_F(GuideMaskTest, AfterAResetNothingFeedsUntilANewRequestAndFocusFeedsAgain) {
    mask_->ShowMask(0.25f, W("Box"), 0, 1.0f, -1.0f, 1.0f, {});
    Step();
    mask_->ResetMask();
    // Read without a Step in between: the reset writes to the material itself and does not wait
    // for a render. The second component falls from 1 to 0.
    EXPECT_EQ(Vec("internalClipAtten"), (engine::Vector4{0.5f, 0.0f, 0.0f, 0.0f})) << "at once";
    EXPECT_EQ(mask_->target(), nullptr);
    Mark();
    Step(5);
    EXPECT_FALSE(Fed());
    engine::Engine::Get().InjectFocus(false);
    engine::Engine::Get().InjectFocus(true);
    EXPECT_FALSE(Fed()) << "no target: nothing to feed";

    // The reset has not made the mask forget its material, so this request is not fed by a render,
    // and only the return of focus brings its values in.
    mask_->ShowMask(0.25f, W("Box"), 0, 1.0f, 0.0f, 1.0f, {});
    Mark();
    Step();
    EXPECT_FALSE(Fed()) << "follow 0 and the same material";
    engine::Engine::Get().InjectFocus(false);
    engine::Engine::Get().InjectFocus(true);
    EXPECT_TRUE(Fed()) << "regaining focus feeds the last material";
    EXPECT_EQ(Vec("internalClipAtten"), (engine::Vector4{0.25f, 1.0f, 0.0f, 0.0f}));
}

TEST_F(GuideMaskTest, TheRenderHookComesAndGoesWithTheComponent) {
    // The overlay is held apart from the mask because it sits on the child object and outlives the
    // mask component destroyed below.
    uikit::UITexture* overlay = mask_->overlay();
    EXPECT_EQ(overlay->onRender.Count(), 1);
    mask_->set_enabled(false);
    EXPECT_EQ(overlay->onRender.Count(), 0);
    mask_->set_enabled(true);
    EXPECT_EQ(overlay->onRender.Count(), 1);
    mask_->ShowMask(0.5f, W("Box"), 0, 1.0f, -1.0f, 1.0f, {});
    engine::DestroyImmediate(mask_);
    EXPECT_EQ(overlay->onRender.Count(), 0);
    // The follow was still endless when the mask was destroyed, so these renders show that nothing
    // calls back into it.
    Step(2);
}

TEST_F(GuideMaskTest, ADestroyedTargetIsNotFed) {
    mask_->ShowMask(0.5f, W("Box"), 0, 1.0f, -1.0f, 1.0f, {});
    Step();
    // The target goes while an endless follow is running, so the following renders meet a mask
    // whose target no longer exists.
    engine::DestroyImmediate(W("Box")->gameObject());
    Mark();
    Step(2);
    EXPECT_FALSE(Fed());
    EXPECT_EQ(mask_->target(), nullptr);
}

}  // namespace
