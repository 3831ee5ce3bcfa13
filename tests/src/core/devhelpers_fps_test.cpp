// The frame-rate read-out: nothing outside debug mode, the rate's colour bands, the rate and
// memory lines it measures, and the corner double-tap that shows the memory lines.

#include <string>
#include <vector>

#include "core/Fps.h"
#include "engine/ComponentFactory.h"
#include "engine/GUI.h"
#include "engine/GameObject.h"
#include "engine/Input.h"
#include "engine/Profiler.h"
#include "engine/Scene.h"
#include "util_test_env.h"

namespace {

using coretest::EngineEnv;
using engine::GUI;

class FpsTest : public EngineEnv {
protected:
    void SetUp() override {
        EngineEnv::SetUp();
        StartEngine();
        ResetReadout();
        ScriptFramework::AppConst::SetDebugMode(true);
        Fps::RegisterComponent();
        auto object = engine::GameObject::Create("Overlay");
        fps_ = std::static_pointer_cast<Fps>(engine::ComponentFactory::Create("Fps", *object));
    }
    void TearDown() override {
        ResetReadout();
        EngineEnv::TearDown();
    }
    static void ResetReadout() {
        Fps::mLastFps = 0;
        Fps::IPRegion.clear();
        Fps::memoryLines = {};
    }
    // One frame of `dt` seconds on both the engine's frame time and its clock.
    void Frame(double dt) {
        clock_->Advance(dt);
        engine::Engine::Get().Step(static_cast<float>(dt));
    }
    void Tap(float x, float y) { engine::Input::InjectMouseButtonDown(0, {x, y, 0.0f}); }
    // The corner square's inside, in the bottom-up screen frame.
    void TapCorner() { Tap(120.0f, static_cast<float>(engine::Screen::height()) - 120.0f); }
    static std::vector<GUI::Item> Labels() {
        std::vector<GUI::Item> labels;
        for (const auto& item : GUI::Items())
            if (item.kind == GUI::Item::Kind::Label) labels.push_back(item);
        return labels;
    }

    std::shared_ptr<Fps> fps_;
};

TEST_F(FpsTest, DrawsAndMeasuresNothingOutsideDebugMode) {
    ScriptFramework::AppConst::SetDebugMode(false);
    for (int i = 0; i < 20; ++i) Frame(0.125);
    EXPECT_TRUE(Labels().empty());
    EXPECT_EQ(Fps::mLastFps, 0);

    ScriptFramework::AppConst::SetDebugMode(true);
    Frame(0.125);
    ASSERT_EQ(Labels().size(), 1u);
}

TEST_F(FpsTest, RateLineColourBands) {
    struct Case {
        std::int64_t fps;
        engine::Color color;
    };
    const engine::Color green{0.0f, 1.0f, 0.0f, 1.0f};
    const engine::Color yellow{1.0f, 0.92156863f, 0.015686275f, 1.0f};
    const engine::Color red{1.0f, 0.0f, 0.0f, 1.0f};
    Fps::UpdateIPRegion(" 10.0.0.7");
    // The rate only changes once a second has passed: within these frames it stays as set.
    for (const Case c : {Case{0, red}, Case{15, red}, Case{16, yellow}, Case{20, yellow}, Case{21, green}, Case{60, green}}) {
        SCOPED_TRACE(c.fps);
        Fps::mLastFps = c.fps;
        Frame(0.01);
        const auto labels = Labels();
        ASSERT_EQ(labels.size(), 1u);
        EXPECT_EQ(labels[0].text, "fps: " + std::to_string(c.fps) + " 10.0.0.7");
        EXPECT_EQ(labels[0].style.textColor, c.color);
        EXPECT_EQ(labels[0].style.fontSize, 50);
        EXPECT_EQ(labels[0].rect, (engine::Rect{0.0f, 32.0f, 64.0f, 48.0f}));
    }
}

TEST_F(FpsTest, RateIsFramesPerWallClockSecondCutToAnInteger) {
    // The first second runs from the frame the component started in, and counts that frame too.
    for (int i = 0; i < 8; ++i) Frame(0.125);
    EXPECT_EQ(Fps::mLastFps, 0);
    Frame(0.125);
    EXPECT_EQ(Fps::mLastFps, 9);
    // 16 frames of 1/16 s: 16 fps, sampled on the frame that completes the second, not before.
    for (int i = 0; i < 15; ++i) Frame(0.0625);
    EXPECT_EQ(Fps::mLastFps, 9);
    Frame(0.0625);
    EXPECT_EQ(Fps::mLastFps, 16);
    // 3 frames over 1.2 s: 2.5 -> 2.
    for (int i = 0; i < 3; ++i) Frame(0.4);
    EXPECT_EQ(Fps::mLastFps, 2);
    EXPECT_EQ(Labels().at(0).text, "fps: 2");
}

TEST_F(FpsTest, MemoryLinesComeFromTheProfilerCountersAtEachSample) {
    using engine::ProfilerCounter;
    constexpr std::int64_t MiB = 1048576;
    engine::Profiler::Set(ProfilerCounter::TotalAllocated, 3 * MiB + MiB / 2);
    engine::Profiler::Set(ProfilerCounter::TotalReserved, 10 * MiB);
    engine::Profiler::Set(ProfilerCounter::UsedHeap, MiB / 10);
    engine::Profiler::Set(ProfilerCounter::ManagedUsed, 2 * MiB);
    engine::Profiler::Set(ProfilerCounter::ManagedHeap, 4 * MiB + MiB / 5);
    engine::Profiler::Set(ProfilerCounter::TextureMemory, 0);
    engine::Profiler::Set(ProfilerCounter::GraphicsDriver, 123 * MiB);

    // Shown before any sample: the lines are still empty and nothing but the rate is drawn.
    TapCorner();
    Frame(0.25);  // started
    TapCorner();
    Frame(0.25);
    ASSERT_TRUE(fps_->showMemoryInfo());
    EXPECT_EQ(Labels().size(), 1u);

    Frame(0.75);  // a second since the start: the first sample
    const std::vector<std::string> expected{"Total: 3.5MB", "Reserved: 10.0MB", "Heap: 0.1MB",
                                            "Native: 2.0/4.2MB", "Tex: 0.0MB", "Gfx: 123.0MB"};
    auto labels = Labels();
    ASSERT_EQ(labels.size(), 7u);
    for (std::size_t i = 0; i < expected.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(labels[i + 1].text, expected[i]);
        EXPECT_EQ(labels[i + 1].rect, (engine::Rect{0.0f, 90.0f + 36.0f * static_cast<float>(i), 600.0f, 36.0f}));
        EXPECT_EQ(labels[i + 1].style.fontSize, 28);
        EXPECT_EQ(labels[i + 1].style.textColor, (engine::Color{1.0f, 0.92156863f, 0.015686275f, 1.0f}));
    }

    // An empty line is skipped; a changed counter shows at the next sample only, which fills
    // every line again.
    Fps::memoryLines[2].clear();
    Frame(0.1);
    EXPECT_EQ(Labels().size(), 6u);
    engine::Profiler::Set(ProfilerCounter::TotalAllocated, 7 * MiB);
    Frame(0.4);
    EXPECT_EQ(Labels().at(1).text, "Total: 3.5MB");
    Frame(0.5);
    labels = Labels();
    ASSERT_EQ(labels.size(), 7u);
    EXPECT_EQ(labels.at(1).text, "Total: 7.0MB");
    EXPECT_EQ(labels.at(3).text, "Heap: 0.1MB");
}

TEST_F(FpsTest, CornerDoubleTapFlipsTheMemoryLines) {
    const float h = static_cast<float>(engine::Screen::height());
    struct Tap {
        int framesBefore;  // frames of 0.25 s between the previous tap's frame and this one
        float x, y;
    };
    struct Case {
        const char* name;
        std::vector<Tap> taps;
        bool shown;
    };
    const std::vector<Case> cases{
        {"0.5 s apart", {{0, 10, h - 10}, {1, 60, h - 100}}, true},
        {"1.0 s apart, the window's edge", {{0, 10, h - 10}, {3, 10, h - 10}}, true},
        {"1.5 s apart", {{0, 10, h - 10}, {5, 10, h - 10}}, false},
        {"the corner's far edges", {{0, 120, h - 120}, {0, 0, h}}, true},
        {"second tap just outside", {{0, 10, h - 10}, {0, 121, h - 10}}, false},
        {"below the corner", {{0, 10, h - 10}, {0, 10, h - 121}}, false},
        {"a tap outside in between resets", {{0, 10, h - 10}, {0, 500, 500}, {0, 10, h - 10}}, false},
        {"two pairs flip back", {{0, 10, h - 10}, {0, 10, h - 10}, {0, 10, h - 10}, {0, 10, h - 10}}, false},
        {"a stale first tap, then a fresh pair", {{0, 10, h - 10}, {5, 10, h - 10}, {0, 10, h - 10}}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto object = engine::GameObject::Create("Overlay");
        auto fps = object->AddComponent<Fps>();
        Frame(0.25);  // started
        for (const Tap& t : c.taps) {
            for (int i = 0; i < t.framesBefore; ++i) Frame(0.25);
            this->Tap(t.x, t.y);
            Frame(0.25);
        }
        EXPECT_EQ(fps->showMemoryInfo(), c.shown);
        engine::DestroyImmediate(object.get());
    }
}

}  // namespace
