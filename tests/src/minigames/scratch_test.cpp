// The brush scratch card: stamps per frame (one at a stroke's start, Bezier fills of fast
// strokes, the cap), pixels changed inside the brush only, the 40-pixel grid and its bounds, the
// coarse calculator, the audio cues, SetCanChange, strokes ended by leaving the card, and the
// render texture's lifetime.

#include "scratch_support.h"

#include <cmath>

namespace {

using engine::GameObject;
using Game::Logic::ScratchCard::ScratchCalculator;
using scratch::CardTest;

// Runs ScratchTest on a card with a software brush pass and observes it through recorded blits,
// render texture pixels, grid progress and audio cues. A touch takes effect in the next Step, so
// the usual order is allow scratching, move the pointer, step, then check. Progress comes from the
// component's own 40-pixel grid or, when a ScratchCalculator is attached, from that calculator's
// coarser areas. RestorePic ends the round: it resets progress, rearms the halfway cue and
// switches scratching off again.
class BrushCardTest : public CardTest {
protected:
    // The material and camera are assigned before activation, and the extra Step lets the
    // component start. Tests may therefore use renderTexture and the grid as soon as this returns.
    std::shared_ptr<ScratchTest> Brush(int w = 400, int h = 200) {
        card_ = Card(w, h);
        auto s = card_->AddComponent<ScratchTest>();
        auto shader = engine::Shader::Create({"Scratch/BrushShader", 1, true, 3000, {"_MainTex", "_OffsetScale", "_BrushScale"}});
        // Names the CPU routine that stands in for the shader program, so that blits really change
        // pixels the tests can read back.
        shader->set_cpuPass("Scratch/Brush");
        s->brushMaterial = std::make_shared<engine::Material>(shader, "Brush");
        s->cam = camera;
        card_->SetActive(true);
        Step();  // the card starts: render texture, grid
        return s;
    }
    // Blits through the brush in the next frame.
    int StampsOf(const std::function<void()>& move) {
        engine::Graphics::RecordBlits(true);
        move();
        Step();
        engine::Graphics::RecordBlits(false);
        int n = 0;
        // Blits with other materials are recorded as well; filtering by the name given in Brush()
        // leaves the stamps.
        for (const auto& r : engine::Graphics::blitRecords()) n += r.materialName == "Brush" ? 1 : 0;
        return n;
    }
    std::shared_ptr<GameObject> card_;
};

TEST_F(BrushCardTest, AStrokeStampsOnceThenFillsFastMovesAlongACurve) {
    auto s = Brush();
    ASSERT_TRUE(s->_mInited);
    ASSERT_TRUE(s->renderTexture);
    EXPECT_EQ(card_->GetComponent<uikit::UITexture>()->mainTexture(), s->renderTexture);
    s->SetCanChange(true);
    EXPECT_EQ(StampsOf([&] { Touch(100, 100); }), 1) << "the first frame of a stroke";
    EXPECT_EQ(s->startPos, (engine::Vector2{100, 100}));
    // The stamp at the pointer comes first, then the curve. Its 6 segments have 7 end points, all
    // of them stamped, so the total is 8.
    EXPECT_EQ(StampsOf([&] { Touch(103, 100); }), 1 + 7) << "3 pixels: 6 segments, 7 curve stamps";
    EXPECT_EQ(StampsOf([&] { Touch(203, 100); }), 1 + 11) << "100 pixels: capped at 10 segments";
    // The move is 0.2 pixels and the brush scale 0.5, so there is no gap to fill.
    EXPECT_EQ(StampsOf([&] { Touch(203.2f, 100); }), 1) << "a step within the brush scale adds no curve";
    s->useBeizier = false;
    // The move is about 109 pixels long, which would reach the segment cap with curves on;
    // switched off, it leaves the single stamp at the pointer.
    EXPECT_EQ(StampsOf([&] { Touch(300, 150); }), 1);
    // Each stamp sends the cue.
    EXPECT_EQ(Cues(), 1 + 8 + 12 + 1 + 1);
}

TEST_F(BrushCardTest, PixelsChangeInsideTheBrushOnly) {
    auto s = Brush();
    s->SetCanChange(true);
    Touch(100, 100);
    Step();
    // Radius 20 (scale 0.5) on a 400 x 200 card 400 x 200 wide: the brush's lower-left corner at
    // (100 - 5, 100 - 10) in pixels and 10 pixels on a side.
    const auto& rt = *s->renderTexture;
    int changed = 0;
    for (int y = 0; y < rt.height(); ++y) {
        for (int x = 0; x < rt.width(); ++x) {
            // The picture starts with alpha exactly 1, so any other alpha marks a pixel the brush
            // touched.
            if (rt.GetPixel(x, y).a == 1.0f) continue;
            ++changed;
            EXPECT_TRUE(x >= 95 && x < 105 && y >= 90 && y < 100) << x << "," << y;
        }
    }
    // The brush square covers 100 pixels. Asking for more than half leaves room for a shape that
    // does not fill its corners.
    EXPECT_GT(changed, 50);
    // The square runs over x 95 .. 104 and y 90 .. 99, so its middle is (100, 95) and not the
    // touched point.
    EXPECT_EQ(rt.GetPixel(100, 95).a, 0.0f);
    EXPECT_NEAR(rt.GetPixel(100, 95).r, 0.5f, 0.01f) << "only the cover's alpha goes";
    // RestorePic brings the picture back and disables scratching.
    s->RestorePic();
    EXPECT_EQ(s->renderTexture->GetPixel(100, 95).a, 1.0f);
    EXPECT_FALSE(s->isCanChangePix);
}

TEST_F(BrushCardTest, TheGridIncludesItsBoundsSoAFullScratchGivesFiftyOfSixtySix) {
    auto s = Brush();
    // 400 x 200 pixels make 10 x 5 cells of 40, but both end lines are listed too: 11 x 6 = 66
    // entries.
    EXPECT_EQ(s->_areaList.size(), 66u);
    EXPECT_EQ(s->cellCountX, 10);
    EXPECT_EQ(s->cellCountY, 5);
    s->SetCanChange(true);
    for (int x = 0; x < 10; ++x) {
        for (int y = 0; y < 5; ++y) {
            // Aims at the middle of each 40-pixel cell: 20, 60, 100 and so on up to x = 380 and y
            // = 180.
            Touch(20.0f + 40.0f * static_cast<float>(x), 20.0f + 40.0f * static_cast<float>(y));
            Step();
            // Releasing and stepping ends the stroke; otherwise the next touch would draw a curve
            // from the last cell and the count would no longer come from these fifty points alone.
            Release();
            Step();
        }
    }
    // The 16 entries on the far bounds are not reached, so progress ends near 0.758 and not at 1.
    // Code that waits for 1 on this grid would wait forever.
    EXPECT_FLOAT_EQ(s->GetProgress(), 50.0f / 66.0f);
    EXPECT_TRUE(s->GetModifiRatio());
    EXPECT_FLOAT_EQ(s->Progress(), 50.0f / 66.0f);
    s->RefillCellList();
    EXPECT_EQ(s->GetProgress(), 0.0f);
}

TEST_F(BrushCardTest, ACoarseCalculatorCountsStrips) {
    card_ = Card(300, 100);
    auto calc = card_->AddComponent<ScratchCalculator>();
    auto s = card_->AddComponent<ScratchTest>();
    s->calculator = calc.get();
    s->cam = camera;
    card_->SetActive(true);
    Step();
    // The test gives a camera to the scratch component but none to the calculator, which has to
    // find its own by name.
    EXPECT_EQ(calc->cam, camera) << "the \"ChildCamera\" camera";
    EXPECT_EQ(calc->pixelsPerArea, (engine::Vector2{100, 100}));
    EXPECT_FALSE(calc->enable);
    s->SetCanChange(true);
    EXPECT_TRUE(calc->enable);
    std::vector<float> seen{s->GetProgress()};
    // The strips are 100 pixels wide. 50 and 60 fall in the first, so the second touch adds
    // nothing; 150 and 250 open the other two.
    for (float x : {50.0f, 60.0f, 150.0f, 250.0f}) {
        Touch(x, 50);
        Step();
        seen.push_back(s->GetProgress());
        if (x == 150.0f) {
            EXPECT_TRUE(s->GetModifiRatio()) << "at the second strip";
        }
    }
    EXPECT_EQ(seen, (std::vector<float>{0.0f, 1.0f / 3.0f, 1.0f / 3.0f, 2.0f / 3.0f, 1.0f}));
    s->RestorePic();
    EXPECT_EQ(s->Progress(), 0.0f);
    EXPECT_FALSE(calc->enable);
}

// The counts divide the widget's size into areas, so they are raised to at least 1: 90 / 1 by 30 /
// 1 gives one area covering the whole widget. No Step is needed, as the areas exist once
// Instantiate returns.
TEST_F(BrushCardTest, AGapCountOfZeroActsAsOne) {
    auto tmpl = engine::Template::Parse(R"({"name": "Calc", "components": [{"type": "UITexture", "fields": {"width": 90, "height": 30}},
        {"type": "Game.Logic.ScratchCard.ScratchCalculator", "fields": {"xGapCount": 0, "yGapCount": -4}}]})",
                                        "Calc", "calc.prefab.json", {});
    auto go = engine::Instantiate(*tmpl);
    auto calc = go->GetComponent<ScratchCalculator>();
    EXPECT_EQ(calc->xGapCount, 1);
    EXPECT_EQ(calc->yGapCount, 1);
    EXPECT_EQ(calc->_areaList.size(), 1u);
    EXPECT_EQ(calc->pixelsPerArea, (engine::Vector2{90, 30}));
}

TEST_F(BrushCardTest, TheHalfwayCueComesOnceBetweenRestores) {
    auto s = Brush();
    // Sets the progress by hand, which separates the cue rule from the stamps, since those send
    // cues of their own.
    s->set_Progress(0.4f);
    s->GetPlayAudio();
    EXPECT_EQ(Cues(), 0);
    // One half itself counts as halfway.
    s->set_Progress(0.5f);
    s->GetPlayAudio();
    s->GetPlayAudio();
    EXPECT_EQ(Cues(), 1);
    EXPECT_EQ(cues[0], R"({"Method":"PlayScratchAudio"})");
    s->GetModifiRatio();
    s->GetProgress();
    EXPECT_EQ(Cues(), 1) << "reading the progress sends nothing";
    s->RestorePic();
    s->set_Progress(0.7f);
    s->GetPlayAudio();
    EXPECT_EQ(Cues(), 2);
}

TEST_F(BrushCardTest, SetCanChangeStopsTheParticlesAndTheCalculator) {
    card_ = Card(300, 100);
    auto calc = card_->AddComponent<ScratchCalculator>();
    auto particles = card_->AddComponent<engine::ParticleSystem>();
    auto s = card_->AddComponent<ScratchTest>();
    s->calculator = calc.get();
    s->scratchParticle = particles.get();
    s->cam = camera;
    card_->SetActive(true);
    Step();
    s->SetCanChange(true);
    Touch(50, 50);
    Step();
    EXPECT_TRUE(particles->isPlaying()) << "it follows the pointer while scratching";
    // The pointer stays down here, so it is the call and not a release that stops the particles at
    // once, without a Step.
    s->SetCanChange(false);
    EXPECT_FALSE(particles->isPlaying());
    EXPECT_FALSE(calc->enable);
    s->SetCanChange(true);
    // The button has been held all along, so the next frame resumes without a new press.
    Step();
    EXPECT_TRUE(particles->isPlaying());
    Release();
    Step();
    EXPECT_FALSE(particles->isPlaying()) << "released";
}

TEST_F(BrushCardTest, LeavingTheCardEndsTheStroke) {
    auto s = Brush();
    s->SetCanChange(true);
    Touch(100, 100);
    Step();
    Touch(150, 100);
    Step();
    // The second frame of the stroke has cleared the flag, which gives the check after leaving the
    // card something to detect.
    EXPECT_FALSE(s->firstFrame);
    Touch(500, 100);  // off the card, still held
    // The pointer was already moved above, so the callback is empty and this just counts the
    // stamps of the frame spent off the card.
    EXPECT_EQ(StampsOf([] {}), 0);
    EXPECT_TRUE(s->firstFrame);
    // Continuing the old stroke would fill a curve from (150, 100) and give many stamps; one stamp
    // shows the path was cut when the pointer left.
    EXPECT_EQ(StampsOf([&] { Touch(300, 50); }), 1) << "a new stroke";
    EXPECT_NEAR(s->startPos.x, 300.0f, 1e-3f);
    EXPECT_NEAR(s->startPos.y, 50.0f, 1e-3f);
    // Held but not allowed: nothing.
    s->SetCanChange(false);
    EXPECT_EQ(StampsOf([&] { Touch(20, 20); }), 0);
}

TEST_F(BrushCardTest, TheRenderTextureIsATemporaryGivenBack) {
    // Tests compare with this baseline and not with zero, since the count is shared by the whole
    // process.
    const int before = engine::RenderTexture::liveTemporaryCount();
    auto s = Brush();
    EXPECT_EQ(engine::RenderTexture::liveTemporaryCount(), before + 1);
    EXPECT_EQ(s->renderTexture->width(), 400);
    EXPECT_NEAR(s->renderTexture->GetPixel(3, 3).g, 0.5f, 0.01f) << "a copy of the picture";
    EXPECT_EQ(s->renderTexture->GetPixel(3, 3).a, 1.0f);
    s->Init();
    EXPECT_EQ(engine::RenderTexture::liveTemporaryCount(), before + 1) << "a new Init gives the old one back";
    // card_ still holds a reference, so the texture must be given back when the object is
    // destroyed and not when its memory is freed.
    engine::DestroyImmediate(card_.get());
    EXPECT_EQ(engine::RenderTexture::liveTemporaryCount(), before);
}

TEST(BeizierTest, PointsRunFromThePreviousPositionToTheCurrentOne) {
    // The first argument is the control point that bends the curve, while the curve itself runs
    // from the second to the third. Four segments need five points, both ends included.
    const auto points = ScratchTest::Beizier({0, 0}, {10, 0}, {10, 10}, 4);
    ASSERT_EQ(points.size(), 5u);
    EXPECT_EQ(points.front(), (engine::Vector2{10, 0}));
    EXPECT_EQ(points.back(), (engine::Vector2{10, 10}));
    // t = 0.5: mid 0.25 + start 0.5 + end 0.25.
    EXPECT_FLOAT_EQ(points[2].x, 10 * 0.25f + 0 + 10 * 0.25f);
    // The same weights in y: 0.25 * 0 + 0.5 * 0 + 0.25 * 10 = 2.5.
    EXPECT_FLOAT_EQ(points[2].y, 2.5f);
    EXPECT_EQ(ScratchTest::Beizier({0, 0}, {1, 1}, {2, 2}, 1).size(), 2u);
}

}  // namespace
