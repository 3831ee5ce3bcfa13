// The pixel scratch card: the pixels one stamp changes (the square -R .. R-1 within the circle),
// stamps counted once, corners, the halfway cue once until RestorePic, the 0.65 threshold in
// double precision, the pointer through the event camera, and nothing before SetCanChange(true).

#include "scratch_support.h"

namespace {

using scratch::CardTest;

// Drives a ChangeTexturePixel on a card widget, mostly by calling its stamp method directly and,
// for pointer input, by stepping the engine. Results are read from two places that must agree: the
// component's own counter and the alpha of MyTex, the copy the widget shows. The camera has to be
// assigned while the card is still inactive, because activation runs the component's creation
// step. RestorePic starts a new count from whatever picture the widget holds at that moment, so
// tests wanting an opaque card set a new picture first.
class PixelCardTest : public CardTest {
protected:
    std::shared_ptr<ChangeTexturePixel> PixelCard(int w, int h) {
        card_ = Card(w, h);
        auto p = card_->AddComponent<ChangeTexturePixel>();
        p->cam = camera;
        card_->SetActive(true);
        return p;
    }
    // Compares alpha with exactly 0, so a pixel that was merely faded would not be counted and the
    // total would fall short of modifiedPixels.
    static int Cleared(const engine::Texture2D& t) {
        int n = 0;
        for (const auto& c : t.GetPixels()) n += c.a == 0.0f ? 1 : 0;
        return n;
    }
    std::shared_ptr<engine::GameObject> card_;
};

TEST_F(PixelCardTest, AStampChangesTheCirclesPixelsOnce) {
    auto p = PixelCard(200, 200);
    ASSERT_TRUE(p->MyTex);
    EXPECT_EQ(card_->GetComponent<uikit::UITexture>()->mainTexture(), p->MyTex) << "the widget shows the copy";
    // The baseline is taken after creation, which may have uploaded already; the check below then
    // proves one upload for the whole stamp rather than one per pixel.
    const int uploads = p->MyTex->uploadCount();
    p->ChangePixelColorByCircle(100, 100);
    // A circle of radius 20 holds 1257 whole-number offsets, edge included. The offsets (20, 0)
    // and (0, 20) lie outside the -20 .. 19 square, which leaves 1255.
    EXPECT_EQ(p->modifiedPixels, 1255);
    EXPECT_EQ(Cleared(*p->MyTex), 1255);
    EXPECT_EQ(p->MyTex->uploadCount(), uploads + 1);
    // Offsets -20 .. 19: the row and column at +20 stay.
    EXPECT_EQ(p->MyTex->GetPixel(80, 100).a, 0.0f);
    EXPECT_EQ(p->MyTex->GetPixel(120, 100).a, 1.0f);
    EXPECT_EQ(p->MyTex->GetPixel(100, 120).a, 1.0f);
    // The offset is -14 on both axes, and 14 times the square root of 2 is 19.8, inside radius 20;
    // one pixel further out, 15 gives 21.2.
    EXPECT_EQ(p->MyTex->GetPixel(86, 86).a, 0.0f) << "distance 19.8";
    EXPECT_EQ(p->MyTex->GetPixel(85, 85).a, 1.0f) << "distance 21.2";
    // Were 99 taken as a radius, thousands of new pixels would be counted. The unchanged total
    // also shows that pixels already cleared are not counted twice.
    p->ChangePixelColorByCircle(100, 100, 99, engine::Color::white());  // the extra arguments are not used
    EXPECT_EQ(p->modifiedPixels, 1255);
    EXPECT_FLOAT_EQ(p->modificationRatio, 1255.0f / 40000.0f);
    // A corner keeps to the texture (a new card: the view sets a fresh picture first).
    card_->GetComponent<uikit::UITexture>()->set_mainTexture(Picture(200, 200));
    // Must follow the new picture: RestorePic copies what the widget shows, so otherwise the 1255
    // transparent pixels would stay and spoil the Cleared count below.
    p->RestorePic();
    p->ChangePixelColorByCircle(0, 0);
    // Offsets 0 .. 19 on both axes remain: 294 pixels off the axes, 19 along each axis and the
    // corner itself, 294 + 38 + 1 = 333.
    EXPECT_EQ(p->modifiedPixels, 333);
    EXPECT_EQ(Cleared(*p->MyTex), 333);
}

TEST_F(PixelCardTest, TheHalfwayCueComesOnceUntilRestorePic) {
    auto p = PixelCard(100, 40);  // 4,000 pixels; a stamp changes 1,255 at most
    p->ChangePixelColorByCircle(20, 20);
    EXPECT_EQ(Cues(), 0);
    // The two circles span x 0 .. 39 and 40 .. 79 and do not overlap, so the ratio goes from 1255
    // / 4000 = 0.31 to 2510 / 4000 = 0.63 and crosses one half here.
    p->ChangePixelColorByCircle(60, 20);
    EXPECT_GE(p->modificationRatio, 0.5f);
    EXPECT_EQ(Cues(), 1);
    EXPECT_EQ(cues[0], R"({"Method":"PlayScratchAudio"})");
    p->ChangePixelColorByCircle(90, 20);
    // Asks for the cue directly while the ratio is past one half; the cue already sent must hold
    // this one back too.
    p->GetPlayAudio();
    EXPECT_EQ(Cues(), 1);
    const int cleared = Cleared(*p->MyTex);
    p->RestorePic();
    EXPECT_EQ(p->modifiedPixels, 0);
    EXPECT_FALSE(p->isCanChangePix);
    EXPECT_EQ(Cleared(*p->MyTex), cleared) << "RestorePic copies what the widget shows at that moment";
    // These stamps hit pixels that are already transparent, yet they lead to a second cue, so
    // counting after RestorePic does not depend on the alpha in the copied picture.
    p->ChangePixelColorByCircle(20, 20);
    p->ChangePixelColorByCircle(60, 20);
    EXPECT_EQ(Cues(), 2);
}

TEST_F(PixelCardTest, TheCueIsTheOneEntryMapWhateverTheCardsMapHeld) {
    // Whatever was left in the card's map, the cue is its one entry, and the map holds it after.
    const nlohmann::json cue = {{"Method", "PlayScratchAudio"}};
    // Covers an empty map, the cue itself, an extra key, other keys, a key differing in case, a
    // value of another type, and two values that are not objects. Code that merely set one key
    // would keep "extra", and would throw on the array.
    const nlohmann::json held[] = {
        nlohmann::json::object(),
        cue,
        {{"Method", "PlayScratchAudio"}, {"extra", 1}},
        {{"Method", "Other"}},
        {{"method", "PlayScratchAudio"}},
        {{"Method", 5}},
        nlohmann::json::array({"Method", "PlayScratchAudio"}),
        nullptr,
    };
    auto p = PixelCard(100, 40);
    // Puts the ratio at the cue's threshold by hand, so no stamp is needed and the cue comes from
    // the GetPlayAudio call alone.
    p->modificationRatio = 0.5f;
    for (const auto& before : held) {
        SCOPED_TRACE(before.dump());
        cues.clear();
        p->args = before;
        // Rearms the cue for this round; it goes out once per arming, and the loop needs one for
        // every starting map.
        p->isShowVideo = true;
        p->GetPlayAudio();
        ASSERT_EQ(cues.size(), 1u);
        EXPECT_EQ(cues[0], R"({"Method":"PlayScratchAudio"})");
        EXPECT_EQ(p->args, cue);
    }
}

// The card has 10,000 pixels, so 6500 is exactly the threshold. As a float, 0.65 is about
// 0.64999998, which is less than the double 0.65; a single-precision ratio would therefore fail
// the last check.
TEST_F(PixelCardTest, ScratchedFromSixtyFivePercentCountedInDouble) {
    auto p = PixelCard(100, 100);
    p->modifiedPixels = 6000;
    EXPECT_FALSE(p->GetModifiRatio());
    p->modifiedPixels = 6499;
    EXPECT_FALSE(p->GetModifiRatio());
    p->modifiedPixels = 6500;
    EXPECT_TRUE(p->GetModifiRatio()) << "exactly 0.65";
}

TEST_F(PixelCardTest, ThePointerScratchesOnlyOnceAllowed) {
    auto p = PixelCard(200, 100);
    Touch(50, 50);
    Step();
    EXPECT_EQ(p->modifiedPixels, 0) << "scratching is off until SetCanChange(true)";
    p->SetCanChange(true);
    // The pointer has been held since before the permission, and this step scratches without a new
    // press.
    Step();
    EXPECT_EQ(p->modifiedPixels, 1255);
    EXPECT_EQ(p->MyTex->GetPixel(50, 50).a, 0.0f);
    // The 200 x 100 card is centred on the origin, so world (-50, 0) becomes (-50 + 100, 0 + 50) =
    // (50, 50).
    EXPECT_EQ(p->WorldPos2Pix({-50, -0, 0}), (std::pair<int, int>{50, 50}));
    // Valid columns are 0 .. 199, so x = 200 is the first one outside.
    EXPECT_FALSE(p->IsMouseInImage(200, 0));
    EXPECT_TRUE(p->IsMouseInImage(199, 99));
    Touch(300, 50);  // off the card
    Step();
    EXPECT_EQ(p->modifiedPixels, 1255);
    Release();
    // This press begins and ends before the next step, so the frame finds the button up although
    // the pointer lies over unscratched pixels.
    Touch(150, 50);
    Release();
    Step();
    EXPECT_EQ(p->modifiedPixels, 1255) << "not held";
}

TEST_F(PixelCardTest, APictureThatCannotBeReadFailsOnCreation) {
    auto go = Card(10, 10);
    auto widget = go->GetComponent<uikit::UITexture>();
    auto shown = std::dynamic_pointer_cast<engine::Texture2D>(widget->mainTexture());
    // The second argument drops the readable copy of the pixels, which is what makes the
    // component's copying fail.
    shown->Apply(false, true);
    auto p = go->AddComponent<ChangeTexturePixel>();
    int exceptions = 0;
    // Registered before the card is activated, because the failure is reported during SetActive.
    engine::Debug::AddMessageHandler([&](engine::LogType type, const std::string&, const std::string&) {
        exceptions += type == engine::LogType::Exception ? 1 : 0;
    });
    go->SetActive(true);
    EXPECT_EQ(exceptions, 1) << "the creation step fails";
    EXPECT_EQ(p->MyTex, nullptr);
    EXPECT_EQ(widget->mainTexture(), shown);
    // With no MyTex to write to, a stamp must return without counting anything or crashing.
    p->ChangePixelColorByCircle(5, 5);
    EXPECT_EQ(p->modifiedPixels, 0);
}

}  // namespace
