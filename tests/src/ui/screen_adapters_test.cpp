// The screen-aspect adapters in single precision: the factor's cases, rounding, height 0,
// adopting the target's value, per-frame refresh, templates, and the background choice.

#include "ui_test_support.h"

#include <cmath>

#include "engine/Input.h"
#include "ui/ScreenAdapters.h"
#include "uikit/Layout.h"
#include "uikit/Widgets.h"

namespace {

using engine::GameObject;

// The tests start at 1280x720. That is 16:9, the lower end of the range, where the factor is 0 and
// an adapter applies its min value.
class ScreenAdaptersTest : public uitest::UIEngineTest {
protected:
    void SetUp() override {
        UIEngineTest::SetUp();
        RegisterScreenAdapters();
        engine::Screen::SetResolution(1280, 720);
    }
};

TEST_F(ScreenAdaptersTest, FactorInSinglePrecisionWithoutALowerBound) {
    struct Case {
        float aspect;
        float t;
    };
    // The factor runs from 0 at 16:9 to 1 at 20:9 and is held at 1 above that. At 2.0 the
    // single-precision result is 0.49999988 rather than 0.5, and the exact comparison would catch
    // a change to double precision.
    const Case cases[] = {
        {16.0f / 9.0f, 0.0f}, {20.0f / 9.0f, 1.0f}, {3.0f, 1.0f}, {2.0f, 0.49999988f},
    };
    for (const Case& c : cases) EXPECT_EQ(ScreenAspect::GetLerpValue(c.aspect), c.t) << c.aspect;
    // 4:3 is as far below 16:9 as 20:9 is above it: (1.3333 - 1.7778) / 0.4444 = -1, with no clamp
    // at 0.
    EXPECT_NEAR(ScreenAspect::GetLerpValue(4.0f / 3.0f), -1.0f, 1e-5f);
    EXPECT_EQ(ScreenAspect::MaxScreenAspect - ScreenAspect::MinScreenAspect, 0.44444454f);
    EXPECT_EQ(ScreenAspect::AspectOf(1280, 0), 0.0f);
    EXPECT_EQ(ScreenAspect::AspectOf(1280, -5), 0.0f);
    EXPECT_EQ(ScreenAspect::AspectOf(2000, 1000), 2.0f);
    // The tolerance grows with the values compared: near 1 a gap of about 5e-7 passes and 1e-5
    // does not, while next to 0 even 1e-30 counts as different.
    EXPECT_TRUE(ScreenAspect::Approximately(1.0f, 1.0000005f));
    EXPECT_FALSE(ScreenAspect::Approximately(1.0f, 1.00001f));
    EXPECT_TRUE(ScreenAspect::Approximately(0.0f, 0.0f));
    EXPECT_FALSE(ScreenAspect::Approximately(0.0f, 1e-30f));
}

TEST_F(ScreenAdaptersTest, EachAdapterAtTheTableAspects) {
    auto go = GameObject::Create("Target");
    auto widget = go->AddComponent<uikit::UIWidget>();
    auto grid = go->AddComponent<uikit::UIGrid>();
    // Adding an adapter already applies it once at the current aspect; the limits are set
    // afterwards and count from the explicit Apply calls below.
    auto w = go->AddComponent<UIScreenWidthWidgetAdapter>();
    w->minWidgetWidth = 100;
    w->maxWidgetWidth = 200;
    auto x = go->AddComponent<UIScreenWidthLocalPositionXAdapter>();
    x->minLocalPositionX = 0.0f;
    x->maxLocalPositionX = 100.0f;
    auto s = go->AddComponent<UIScreenWidthLocalScaleAdapter>();
    s->minLocalScale = {1, 1, 1};
    s->maxLocalScale = {2, 3, 1};
    auto g = go->AddComponent<UIScreenWidthGridAdapter>();
    g->minCellWidth = 200;
    g->maxCellWidth = 260;

    struct Case {
        float aspect;
        int width;
        float x;
        float scaleY;
        float cell;
    };
    // The last row has t = 0.49999988: the width 100 + 49.999988 is rounded to 150, while the
    // float properties keep the fraction, such as 200 + 60t = 229.99998. At 2.4 the factor is held
    // at 1.
    const Case cases[] = {
        {16.0f / 9.0f, 100, 0.0f, 1.0f, 200.0f},
        {20.0f / 9.0f, 200, 100.0f, 3.0f, 260.0f},
        {2.4f, 200, 100.0f, 3.0f, 260.0f},
        {2.0f, 150, 49.999988f, 1.9999998f, 229.99998f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.aspect);
        w->ApplyWidth(c.aspect);
        x->ApplyLocalPositionX(c.aspect);
        s->ApplyLocalScale(c.aspect);
        g->ApplyCellWidth(c.aspect);
        EXPECT_EQ(widget->width(), c.width);
        EXPECT_FLOAT_EQ(go->localPosition.x, c.x);
        EXPECT_FLOAT_EQ(go->localScale.y, c.scaleY);
        EXPECT_FLOAT_EQ(grid->cellWidth, c.cell);
        EXPECT_EQ(w->lastScreenAspect, c.aspect);
    }
    // Narrower than 16:9 continues the line below the min value.
    x->ApplyLocalPositionX(4.0f / 3.0f);
    EXPECT_NEAR(go->localPosition.x, -100.0f, 1e-3f);
    // Halves go to the even neighbour. At 2.0, t = 0.5 - 2^-23, so 1 + t x 2^22 = 2097152.5
    // exactly in single precision, which goes to 2097152 (away from zero would give 2097153).
    ASSERT_EQ(ScreenAspect::GetLerpValue(2.0f), 0.5f - std::ldexp(1.0f, -23));
    w->minWidgetWidth = 1;
    w->maxWidgetWidth = 1 + (1 << 22);
    w->ApplyWidth(2.0f);
    EXPECT_EQ(widget->width(), 2097152);
    // This second half tells even rounding from truncation: 2 + 2097151.5 = 2097153.5, which
    // truncation would turn into 2097153, while the first half passes either way.
    w->minWidgetWidth = 2;
    w->maxWidgetWidth = 2 + (1 << 22);
    w->ApplyWidth(2.0f);
    EXPECT_EQ(widget->width(), 2097154) << "2097153.5 goes up to the even neighbour";
}

TEST_F(ScreenAdaptersTest, HeightZeroAppliesNothingButRecordsItSoTheNextFrameAppliesAgain) {
    auto go = GameObject::Create("Target");
    go->localPosition = {7, 1, 2};
    auto x = go->AddComponent<UIScreenWidthLocalPositionXAdapter>();  // enabled at 16:9: x = min
    x->minLocalPositionX = 10.0f;
    x->maxLocalPositionX = 20.0f;
    x->ApplyLocalPositionX();
    EXPECT_FLOAT_EQ(go->localPosition.x, 10.0f);
    go->localPosition.x = 55.0f;
    // The 55 set by hand shows whether the adapter writes. Recording 0 matters: if 16:9 stayed
    // recorded, the next Step would see no change of aspect and leave the 55 in place.
    x->ApplyLocalPositionX(ScreenAspect::AspectOf(1280, 0));
    EXPECT_EQ(x->lastScreenAspect, 0.0f);
    EXPECT_FLOAT_EQ(go->localPosition.x, 55.0f) << "nothing applied at aspect 0";
    EXPECT_FLOAT_EQ(go->localPosition.y, 1.0f);
    Step();  // a real height again: the refresh sees a new aspect and applies
    EXPECT_FLOAT_EQ(go->localPosition.x, 10.0f);
    // 2000 / 900 is 20:9, so the factor is 1 and x takes the max of 20.
    engine::Screen::SetResolution(2000, 900);
    Step();
    EXPECT_FLOAT_EQ(go->localPosition.x, 20.0f);
    EXPECT_FLOAT_EQ(go->localPosition.y, 1.0f);
    EXPECT_FLOAT_EQ(go->localPosition.z, 2.0f);
}

TEST_F(ScreenAdaptersTest, ZeroMinAndMaxAdoptTheTargetsValueOnceAndKeepIt) {
    auto go = GameObject::Create("Target");
    auto widget = go->AddComponent<uikit::UIWidget>();
    widget->set_width(123);
    // Both limits are still 0 here, which makes the adapter take the widget's 123 for both.
    auto w = go->AddComponent<UIScreenWidthWidgetAdapter>();  // created and enabled: applies at 16:9
    EXPECT_TRUE(w->hasInitializedValues);
    EXPECT_EQ(w->minWidgetWidth, 123);
    EXPECT_EQ(w->maxWidgetWidth, 123);
    // 50 is not adopted: the limits were filled once, so at 2.2 the factor of about 0.95 works on
    // 123 + 0.95 x 0 and the width returns to 123.
    widget->set_width(50);
    engine::Screen::SetResolution(2200, 1000);
    Step();
    EXPECT_EQ(widget->width(), 123) << "min = max: every aspect gives the adopted value";

    // Without a target nothing is adopted and the flag says so.
    auto bare = GameObject::Create("Bare");
    auto g = bare->AddComponent<UIScreenWidthGridAdapter>();
    EXPECT_FALSE(g->hasInitializedValues);
    EXPECT_FLOAT_EQ(g->lastScreenAspect, 2.2f);
}

TEST_F(ScreenAdaptersTest, TemplateAdaptersAndBackgroundChoice) {
    engine::Screen::SetResolution(1920, 1080);  // 16:9
    GameObject* root = Spawn("UI/Test/Adapters");
    EXPECT_FALSE(root->FindChild("Bg1")->activeSelf());
    EXPECT_TRUE(root->FindChild("Bg2")->activeSelf());
    auto widget = root->FindChild("Bar")->GetComponent<uikit::UIWidget>();
    EXPECT_EQ(widget->width(), 300);
    engine::Screen::SetResolution(2000, 900);
    Step();
    EXPECT_EQ(widget->width(), 400);
    EXPECT_FLOAT_EQ(root->FindChild("Bar")->localPosition.x, -40.0f);

    engine::Screen::SetResolution(1024, 768);  // 4:3
    GameObject* narrow = Spawn("UI/Test/Adapters");
    EXPECT_TRUE(narrow->FindChild("Bg1")->activeSelf());
    EXPECT_FALSE(narrow->FindChild("Bg2")->activeSelf());
    // Back at 16:9 a new copy would get Bg2. The width adapter follows the screen on a Step, but
    // this choice stays as it was when the object was spawned.
    engine::Screen::SetResolution(1920, 1080);
    Step();
    EXPECT_TRUE(narrow->FindChild("Bg1")->activeSelf()) << "the background is chosen once";
}

}  // namespace
