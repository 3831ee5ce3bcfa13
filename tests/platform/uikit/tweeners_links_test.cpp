// The tweeners' Begin (from the current value, after the delay, jumping to the end), templates of
// the tweeners, label link spans with their rectangles, the grid's smooth repositioning and
// widget invalidation.

#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "engine/Debug.h"
#include "engine/Engine.h"
#include "engine/Scene.h"
#include "engine/Template.h"
#include "engine/Time.h"
#include "uikit/UIKit.h"

namespace {

using engine::GameObject;
using engine::Vector3;

// Runs the engine on a manual clock, so that its time passes only through Step and the expected
// values can be worked out by hand. Component types are registered first, since the template test
// names them as text.
class TweenersLinksTest : public ::testing::Test {
protected:
    void SetUp() override {
        uikit::RegisterComponents();
        clock_ = std::make_shared<engine::ManualClock>();
        engine::EngineConfig config;
        config.clock = clock_;
        engine::Engine::Start(config);
        engine::Debug::SetConsoleOutput(false);
    }
    void TearDown() override { engine::Engine::Shutdown(); }
    // The clock and the frame have to move by the same dt, or code reading the clock would
    // disagree with code using the frame's time.
    void Step(float dt = 0.05f) {
        clock_->Advance(dt);
        engine::Engine::Get().Step(dt);
    }
    std::shared_ptr<engine::ManualClock> clock_;
};

TEST_F(TweenersLinksTest, BeginStartsFromTheCurrentValueAfterTheDelay) {
    auto go = GameObject::Create("Go");
    auto sprite = go->AddComponent<uikit::UISprite>();
    sprite->set_width(40);
    sprite->set_fillAmount(0.2f);
    go->localScale = {2, 2, 2};

    auto scale = uikit::TweenScale::Begin(*go, 0.2f, {4, 4, 4});
    EXPECT_EQ(scale->from, (Vector3{2, 2, 2}));
    auto width = uikit::TweenWidth::Begin(*sprite, 0.2f, 60);
    EXPECT_EQ(width->from, 40);
    // Begin takes no delay, so the tweener is added first and given one; Begin on the same object
    // then reuses it and keeps that delay.
    auto fill = uikit::UITweener::GetOrAdd<uikit::TweenFill>(*go);
    fill->delay = 0.1f;
    uikit::TweenFill::Begin(*go, 0.2f, 1.0f);
    auto colour = uikit::TweenColor::Begin(*go, 0.2f, {0, 0, 0, 1});
    // Two steps make 0.1 s: the fill's delay is only just used up and it still shows its start,
    // while the scale is already under way.
    Step();
    Step();
    EXPECT_FLOAT_EQ(sprite->fillAmount(), 0.2f) << "still in its delay";
    EXPECT_GT(go->localScale.x, 2.0f);
    // Six more steps bring the total to 0.4 s, past the longest run of 0.1 s delay plus 0.2 s
    // duration.
    for (int i = 0; i < 6; ++i) Step();
    EXPECT_EQ(go->localScale, (Vector3{4, 4, 4}));
    EXPECT_EQ(sprite->width(), 60);
    EXPECT_FLOAT_EQ(sprite->fillAmount(), 1.0f);
    EXPECT_EQ(sprite->color(), (engine::Color{0, 0, 0, 1}));
    EXPECT_FALSE(scale->enabled()) << "finished tweeners disable themselves";

    // A duration of 0 jumps to the end at once; Finish jumps a running one there.
    uikit::TweenHeight::Begin(*sprite, 0.0f, 33);
    // No Step comes between, so the height must have been written inside Begin itself.
    EXPECT_EQ(sprite->height(), 33);
    auto rot = uikit::TweenRotation::Begin(*go, 1.0f, engine::Quaternion::Euler({0, 0, 170}));
    EXPECT_TRUE(rot->quaternionLerp);
    Step();
    rot->Finish();
    EXPECT_LT(engine::Quaternion::Angle(go->localRotation(), engine::Quaternion::Euler({0, 0, 170})), 0.01f);
    // Half way the short way round: 90 degrees from 0 towards 180.
    go->localEulerAngles = {};
    uikit::TweenRotation::Begin(*go, 1.0f, engine::Quaternion::Euler({0, 0, 180}))->ignoreTimeScale = false;
    for (int i = 0; i < 10; ++i) Step();
    EXPECT_NEAR(engine::Quaternion::Angle(go->localRotation(), engine::Quaternion::identity()), 90.0f, 0.5f);
}

// Frame by frame, each style's factor (and what it writes) after the delay; only a forward run
// finishes, once, with its end value written, disabled and current while its list runs.
TEST_F(TweenersLinksTest, EachStyleSamplesItsFactorFrameByFrame) {
    using Style = uikit::UITweener::Style;
    // One row of the table: a tweener's settings and the factor expected after each step. The
    // length of factors also sets how many steps are run.
    struct Case {
        const char* name;
        Style style;
        float duration;
        float delay;
        std::vector<float> factors;  // after each step of 0.25 s; -1: not sampled yet
        int finishedAt;              // the step whose frame finishes it; -1: never
    };
    // Worked for the first row: the steps end at 0.25 s, inside the delay (-1), at 0.5 s, where
    // the run begins (0), then at 0.75 s (0.25), and so on to 1.5 s, the step with index 5, which
    // finishes it. Loop falls back to 0 when it reaches 1 s, while ping-pong shows 1 there and
    // comes down again, giving 0.75 at 1.25 s. With no duration to repeat over, the last row
    // finishes in its first frame.
    const Case cases[] = {
        {"once after a delay", Style::Once, 1.0f, 0.5f, {-1, 0, 0.25f, 0.5f, 0.75f, 1, 1, 1}, 5},
        {"loop", Style::Loop, 1.0f, 0.0f, {0.25f, 0.5f, 0.75f, 0, 0.25f, 0.5f}, -1},
        {"ping-pong", Style::PingPong, 1.0f, 0.0f, {0.25f, 0.5f, 0.75f, 1, 0.75f, 0.5f, 0.25f, 0, 0.25f}, -1},
        {"loop without a duration runs once", Style::Loop, 0.0f, 0.0f, {1, 1}, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto go = GameObject::Create("Go");
        // -1 lies outside the path from 0 to 8, so a frame that has not written yet differs from
        // one that wrote factor 0.
        go->localPosition = {-1, 0, 0};
        auto tween = go->AddComponent<uikit::TweenPosition>();
        tween->from = {0, 0, 0};
        tween->to = {8, 0, 0};
        tween->style = c.style;
        tween->duration = c.duration;
        tween->delay = c.delay;
        int finished = 0;
        int finishedStep = -1;
        // Declared outside the loop because the listener reads it to note the frame in which it
        // was called.
        int step = 0;
        tween->onFinished.Add([&] {
            ++finished;
            finishedStep = step;
            EXPECT_EQ(uikit::UITweener::current(), tween.get());
            EXPECT_FALSE(tween->enabled());
            EXPECT_FLOAT_EQ(tween->tweenFactor(), 1.0f);
            EXPECT_FLOAT_EQ(go->localPosition.x, 8.0f) << "the end is written before the list runs";
        });
        for (step = 0; step < static_cast<int>(c.factors.size()); ++step) {
            Step(0.25f);
            const float f = c.factors[static_cast<std::size_t>(step)];
            EXPECT_FLOAT_EQ(go->localPosition.x, f < 0 ? -1.0f : 8.0f * f) << "step " << step;
            EXPECT_FLOAT_EQ(tween->tweenFactor(), f < 0 ? 0.0f : f) << "step " << step;
        }
        EXPECT_EQ(finished, c.finishedAt < 0 ? 0 : 1);
        EXPECT_EQ(finishedStep, c.finishedAt);
        EXPECT_EQ(tween->enabled(), c.finishedAt < 0);
        // The listener holds references to this iteration's locals, so the tweener must be gone
        // before they are.
        engine::DestroyImmediate(go.get());
    }
}

TEST_F(TweenersLinksTest, TweenersFromTemplates) {
    // The last argument resolves outside resources and gives null; nothing in this template asks
    // for one.
    auto tmpl = engine::Template::Parse(R"({"components": [
        {"type": "UISprite"},
        {"type": "TweenScale", "fields": {"from": [1, 1, 1], "to": [3, 3, 3], "duration": 0.1}},
        {"type": "TweenColor", "fields": {"from": [1, 0, 0, 1], "to": [0, 1, 0, 1], "duration": 0.1}},
        {"type": "TweenWidth", "fields": {"from": 10, "to": 20, "duration": 0.1}},
        {"type": "TweenRotation", "fields": {"from": [0, 0, 0], "to": [0, 0, 90], "quaternionLerp": true, "duration": 0.1}}]})",
                                        "Root", "test", [](std::string_view, engine::ResourceType) { return nullptr; });
    auto go = engine::Instantiate(*tmpl);
    for (int i = 0; i < 4; ++i) Step();
    EXPECT_EQ(go->localScale, (Vector3{3, 3, 3}));
    EXPECT_EQ(go->GetComponent<uikit::UISprite>()->color(), (engine::Color{0, 1, 0, 1}));
    EXPECT_EQ(go->GetComponent<uikit::UISprite>()->width(), 20);
    EXPECT_NEAR(go->localEulerAngles.z, 90.0f, 1e-3f);
    EXPECT_THROW(engine::Template::Parse(R"({"components": [{"type": "TweenColor", "fields": {"from": [1, 0]}}]})", "R",
                                         "bad", [](std::string_view, engine::ResourceType) { return nullptr; }),
                 engine::ResourceError);
}

TEST_F(TweenersLinksTest, LinkSpansCoverTheirGlyphsLineByLine) {
    uikit::TextPrinter::Settings s;
    s.fontSize = 20;  // glyphs 10 wide, lines 20 high
    // "ab" takes 20 units, so "cd" starts at x 20 and is 20 wide; its line reaches from 0 down to
    // -20, which is the rectangle's y. "ef" starts the second line at x 0 and y -40. A link broken
    // across lines thus has one rectangle for each line.
    const auto links = uikit::TextPrinter::Links("ab[url=https://a.example/x]cd\nef[/url]g[url=u2][/url]", s);
    ASSERT_EQ(links.size(), 2u);
    EXPECT_EQ(links[0].url, "https://a.example/x");
    ASSERT_EQ(links[0].rects.size(), 2u);
    EXPECT_EQ(links[0].rects[0], (engine::Rect{20, -20, 20, 20}));
    EXPECT_EQ(links[0].rects[1], (engine::Rect{0, -40, 20, 20}));
    EXPECT_EQ(links[1].url, "u2");
    EXPECT_TRUE(links[1].rects.empty()) << "a link without glyphs";
    // With markup off the tags are ordinary characters, so there is no link to find.
    s.encoding = false;
    EXPECT_TRUE(uikit::TextPrinter::Links("[url=x]a[/url]", s).empty());

    auto go = GameObject::Create("Label");
    go->localPosition = {100, 0, 0};
    auto label = go->AddComponent<uikit::UILabel>();
    label->set_width(200);
    label->set_height(40);
    label->set_text("go [url=https://a.example/y]here[/url] now");
    // The label prints from its top-left corner (-100, 20): "here" covers x -70..-30 locally.
    EXPECT_EQ(label->GetUrlAtPosition({100.0f - 60.0f, 10.0f, 0.0f}), "https://a.example/y");
    // Local x -90 falls on "go", which ends before the link begins at -70.
    EXPECT_EQ(label->GetUrlAtPosition({100.0f - 90.0f, 10.0f, 0.0f}), "");
    EXPECT_EQ(label->GetUrlAtPosition({100.0f - 60.0f, -10.0f, 0.0f}), "") << "below the line";
    label->supportEncoding = false;
    EXPECT_EQ(label->GetUrlAtPosition({100.0f - 60.0f, 10.0f, 0.0f}), "");
}

TEST_F(TweenersLinksTest, SmoothGridAndInvalidation) {
    auto go = GameObject::Create("Grid");
    auto grid = go->AddComponent<uikit::UIGrid>();
    grid->cellWidth = 100;
    grid->animateSmoothly = true;
    auto a = GameObject::Create("A", go.get());
    auto b = GameObject::Create("B", go.get());
    auto w = b->AddComponent<uikit::UIWidget>();
    // A takes the first cell at x 0 and B the second at 100, one cellWidth further.
    grid->Reposition();
    EXPECT_EQ(b->localPosition.x, 0.0f) << "smooth: the spring moves it over the next frames";
    for (int i = 0; i < 60; ++i) Step();
    EXPECT_NEAR(b->localPosition.x, 100.0f, 0.5f);
    grid->animateSmoothly = false;
    // Put back to 0, so that the 100 below can only come from the second Reposition.
    b->localPosition = {};
    grid->Reposition();
    EXPECT_EQ(b->localPosition.x, 100.0f);

    auto own = go->AddComponent<uikit::UIWidget>();
    const int before = w->changeCount();
    own->Invalidate(false);
    EXPECT_EQ(own->invalidateCount(), 1);
    EXPECT_EQ(w->invalidateCount(), 0);
    // The argument extends the call to the children: own sits on the grid object and w on its
    // child B, so only now does w count an invalidation.
    own->Invalidate(true);
    EXPECT_EQ(own->invalidateCount(), 2);
    EXPECT_EQ(w->invalidateCount(), 1);
    EXPECT_GT(w->changeCount(), before);
}

}  // namespace
