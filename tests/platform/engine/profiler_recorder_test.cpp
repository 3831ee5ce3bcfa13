// The engine's profiler markers (its own phases timed per frame), the recorders that read them,
// its frame-timing records, the development-build flag and the texture mipmap limit.

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>

#include "engine/Application.h"
#include "engine/Component.h"
#include "engine/Coroutine.h"
#include "engine/Debug.h"
#include "engine/Engine.h"
#include "engine/GameObject.h"
#include "engine/ProfilerRecorder.h"
#include "engine/Scene.h"
#include "engine/Time.h"

namespace {

using engine::FrameTiming;
using engine::FrameTimingManager;
using engine::ProfilerCategory;
using engine::ProfilerRecorder;
namespace M = engine::ProfilerMarkers;

// Drives the engine frame by frame and reads back what its profiler markers, frame timings and
// settings report. A test starts recorders by category and marker name, runs frames through Step
// or the engine's Run, and then reads the value of the last finished frame. Real sleeps in Worker
// give the script phases measurable lengths, while scripted values stand in for measurement where
// exact numbers are needed. Marker values are in nanoseconds and frame timings in milliseconds,
// hence the divisions by 1e6.
constexpr std::int64_t kMs = 1000000;

// Sleeps in real time, which the manual clock does not follow. sleep_for lasts at least the given
// span but may last longer, so the tests assert lower bounds on these phases and no fixed upper
// ones.
void Busy(std::chrono::milliseconds span) { std::this_thread::sleep_for(span); }

// Spends known stretches in the update, late update and routine phases, and instantiates.
class Worker : public engine::GameBehaviour {
public:
    void Start() override { StartCoroutine(Loop()); }
    void Update() override {
        Busy(std::chrono::milliseconds(3));
        // Instantiating here nests the Instantiate marker in the update pass, so its time is also
        // part of BehaviourUpdate.
        if (original) static_cast<void>(engine::Instantiate(*original));
    }
    void LateUpdate() override { Busy(std::chrono::milliseconds(2)); }
    std::shared_ptr<engine::GameObject> original;

private:
    engine::Routine Loop() {
        // Each resume costs one millisecond and then hands control back until the next frame, so
        // the Coroutines marker has something to measure in every frame the routine runs.
        for (;;) {
            Busy(std::chrono::milliseconds(1));
            co_await engine::WaitForNextFrame{};
        }
    }
};

class ProfilerTest : public ::testing::Test {
protected:
    void SetUp() override {
        engine::Debug::SetConsoleOutput(false);
        clock_ = std::make_shared<engine::ManualClock>();
        engine::EngineConfig config;
        config.clock = clock_;
        // Set explicitly because a default config gives a release player, as the last test shows.
        config.developmentBuild = true;
        engine::Engine::Start(config);
    }
    void TearDown() override { engine::Engine::Shutdown(); }
    void Step() { engine::Engine::Get().Step(1.0f / 30.0f); }
    std::shared_ptr<engine::ManualClock> clock_;
};

TEST_F(ProfilerTest, TheEngineTimesItsOwnPhasesPerFrame) {
    auto object = engine::GameObject::Create("worker");
    auto worker = object->AddComponent<Worker>();
    worker->original = engine::GameObject::CreateDetached("copy");

    const auto update = ProfilerRecorder::StartNew(ProfilerCategory::Scripts, M::BehaviourUpdate);
    const auto late = ProfilerRecorder::StartNew(ProfilerCategory::Scripts, M::LateBehaviourUpdate);
    const auto routines = ProfilerRecorder::StartNew(ProfilerCategory::Scripts, M::Coroutines);
    const auto loop = ProfilerRecorder::StartNew(ProfilerCategory::Internal, M::PlayerLoop);
    const auto instantiate = ProfilerRecorder::StartNew(ProfilerCategory::Loading, M::Instantiate);
    const auto physics = ProfilerRecorder::StartNew(ProfilerCategory::Physics, M::PhysicsProcessing);
    // The name matches a marker that is timed, but the category does not: the recorder can be
    // started and then reads 0, so category and name together form the key.
    const auto wrongCategory = ProfilerRecorder::StartNew(ProfilerCategory::Render, M::BehaviourUpdate);
    EXPECT_EQ(update.LastValue(), 0) << "no frame has ended yet";

    Step();
    Step();  // the routine runs from the first frame, the steady state from the second
    EXPECT_GE(update.LastValue(), 3 * kMs);
    EXPECT_GE(late.LastValue(), 2 * kMs);
    EXPECT_GE(routines.LastValue(), 1 * kMs);
    EXPECT_GT(instantiate.LastValue(), 0);
    EXPECT_LT(instantiate.LastValue(), update.LastValue()) << "inside the update pass";
    // The loop marker spans the whole frame, so it is at least the sum of the three separate
    // phases, here 3 + 2 + 1 = 6 ms. Instantiate is left out of the sum because the update pass
    // already contains it.
    EXPECT_GE(loop.LastValue(), update.LastValue() + late.LastValue() + routines.LastValue());
    EXPECT_EQ(physics.LastValue(), 0) << "nothing times physics here";
    EXPECT_EQ(wrongCategory.LastValue(), 0) << "a marker belongs to its category";

    // The frame's CPU time is the measured frame, the GPU time 0.
    FrameTimingManager::CaptureFrameTimings();
    // There is room for four records, but two frames have run, so two come back. Index 0 is the
    // newer frame, the one the loop recorder's last value belongs to.
    FrameTiming timings[4];
    ASSERT_EQ(FrameTimingManager::GetLatestTimings(4, timings), 2);
    EXPECT_DOUBLE_EQ(timings[0].cpuFrameTime, static_cast<double>(loop.LastValue()) / 1e6);
    EXPECT_EQ(timings[0].gpuFrameTime, 0.0);
    EXPECT_GE(timings[1].cpuFrameTime, 3.0);
}

TEST_F(ProfilerTest, RecordersScriptedValuesAndBadArguments) {
    EXPECT_THROW(ProfilerRecorder::StartNew(ProfilerCategory::Scripts, ""), std::invalid_argument);
    EXPECT_THROW(ProfilerRecorder::StartNew(ProfilerCategory::Scripts, M::BehaviourUpdate, 0), std::invalid_argument);
    // A default-constructed recorder is bound to no marker and reads as 0 instead of throwing,
    // just like the disposed one at the end of this test.
    ProfilerRecorder none;
    EXPECT_FALSE(none.Valid());
    EXPECT_EQ(none.LastValue(), 0);

    auto camera = ProfilerRecorder::StartNew(ProfilerCategory::Render, M::CameraRender);
    EXPECT_TRUE(camera.Valid());
    ProfilerRecorder::SetScriptedValue(ProfilerCategory::Render, M::CameraRender, 4 * kMs);
    EXPECT_EQ(camera.LastValue(), 4 * kMs) << "at once";
    Step();
    EXPECT_EQ(camera.LastValue(), 4 * kMs) << "and every frame after";
    // An empty optional ends the scripting. The Step after it gives the marker a measured frame,
    // which is 0 because no camera renders in this test.
    ProfilerRecorder::SetScriptedValue(ProfilerCategory::Render, M::CameraRender, std::nullopt);
    Step();
    EXPECT_EQ(camera.LastValue(), 0) << "measured again";
    camera.Dispose();
    EXPECT_FALSE(camera.Valid());
    EXPECT_EQ(camera.LastValue(), 0);
}

TEST_F(ProfilerTest, AValueSourceIsTheMarkersUntilTheMarkersAreReset) {
    EXPECT_EQ(ProfilerRecorder{}.LastValueSource(), nullptr) << "not valid";
    auto ui = ProfilerRecorder::StartNew(ProfilerCategory::Gui, M::UiLayout);
    auto again = ProfilerRecorder::StartNew(ProfilerCategory::Gui, M::UiLayout);
    // The pointer leads to the marker's own value, so a holder can read later frames through it
    // without another lookup. Both recorders get the same address because they name the same
    // marker.
    const std::int64_t* source = ui.LastValueSource();
    ASSERT_NE(source, nullptr);
    EXPECT_EQ(again.LastValueSource(), source) << "one marker, one place";
    ProfilerRecorder::SetScriptedValue(ProfilerCategory::Gui, M::UiLayout, 3 * kMs);
    Step();
    EXPECT_EQ(*source, 3 * kMs);
    // Markers added later do not move the ones there.
    for (int i = 0; i < 64; ++i) ProfilerRecorder::AddSample(ProfilerCategory::Gui, "Extra" + std::to_string(i), 1);
    Step();
    EXPECT_EQ(ui.LastValueSource(), source);
    EXPECT_EQ(*source, 3 * kMs);

    // The generation changes with a Reset, which tells a holder of a cached pointer to fetch it
    // again. From here on the test no longer reads through the old source pointer.
    const std::uint64_t generation = ProfilerRecorder::Generation();
    ProfilerRecorder::Reset();
    EXPECT_NE(ProfilerRecorder::Generation(), generation);
    EXPECT_EQ(ui.LastValueSource(), nullptr) << "the marker is gone until the engine knows it again";
    EXPECT_EQ(ui.LastValue(), 0);
    // Scripting a value makes the marker known again, and the existing recorder finds it without
    // being started anew.
    ProfilerRecorder::SetScriptedValue(ProfilerCategory::Gui, M::UiLayout, 5 * kMs);
    const std::int64_t* renewed = ui.LastValueSource();
    ASSERT_NE(renewed, nullptr);
    EXPECT_EQ(*renewed, 5 * kMs);
    EXPECT_EQ(ui.LastValue(), 5 * kMs);
    ui.Dispose();
    EXPECT_EQ(ui.LastValueSource(), nullptr);
}

TEST_F(ProfilerTest, FrameTimingsAreTakenOnceNewestFirstAndNotWhileDisabled) {
    FrameTiming out[4];
    FrameTimingManager::CaptureFrameTimings();
    EXPECT_EQ(FrameTimingManager::GetLatestTimings(4, out), 0) << "no frame yet";
    // Six frames are scripted with CPU times 1 to 6, but the caller has room for four: it gets 6,
    // 5, 4, 3, and frames 1 and 2 are not kept for the next capture.
    for (int i = 1; i <= 6; ++i) {
        FrameTimingManager::SetScriptedTiming(FrameTiming{static_cast<double>(i), 0.5});
        Step();
    }
    FrameTimingManager::CaptureFrameTimings();
    ASSERT_EQ(FrameTimingManager::GetLatestTimings(4, out), 4);
    EXPECT_EQ(out[0].cpuFrameTime, 6.0);
    EXPECT_EQ(out[3].cpuFrameTime, 3.0);
    EXPECT_EQ(out[0].gpuFrameTime, 0.5);
    // No frame ended since the previous capture, so this one has nothing to collect and the count
    // falls to 0 instead of repeating the old records.
    FrameTimingManager::CaptureFrameTimings();
    EXPECT_EQ(FrameTimingManager::GetLatestTimings(4, out), 0) << "taken by the earlier capture";

    FrameTimingManager::SetEnabled(false);
    Step();
    FrameTimingManager::CaptureFrameTimings();
    EXPECT_EQ(FrameTimingManager::GetLatestTimings(4, out), 0);
    EXPECT_FALSE(FrameTimingManager::enabled());
}

TEST_F(ProfilerTest, TheRunLoopsWaitForTheTargetRateIsAMarker) {
    engine::Application::SetTargetFrameRate(30);
    const auto wait = ProfilerRecorder::StartNew(ProfilerCategory::Internal, M::WaitForTargetFPS);
    // Run includes the wait for the target rate. At 30 frames a second the interval is 1000 / 30 =
    // 33.33 ms, and the check allows 0.01 ms for rounding.
    engine::Engine::Get().Run(3);
    // The manual clock does not move during a frame: the whole interval is waited.
    EXPECT_NEAR(static_cast<double>(wait.LastValue()) / 1e6, 1000.0 / 30.0, 0.01);
}

TEST_F(ProfilerTest, DevelopmentFlagAndMipmapLimitAreEngineSettings) {
    EXPECT_TRUE(engine::Application::isDevelopmentBuild());
    engine::Application::SetDevelopmentBuild(false);
    EXPECT_FALSE(engine::Application::isDevelopmentBuild());
    EXPECT_EQ(engine::QualitySettings::globalTextureMipmapLimit(), 0);
    engine::QualitySettings::SetGlobalTextureMipmapLimit(2);
    EXPECT_EQ(engine::QualitySettings::globalTextureMipmapLimit(), 2);
    // A negative limit is clamped to 0, not refused.
    engine::QualitySettings::SetGlobalTextureMipmapLimit(-1);
    EXPECT_EQ(engine::QualitySettings::globalTextureMipmapLimit(), 0);
    EXPECT_FALSE(engine::Application::engineVersion().empty());

    engine::Engine::Shutdown();
    engine::Engine::Start({});
    EXPECT_FALSE(engine::Application::isDevelopmentBuild()) << "a release player unless configured";
    EXPECT_EQ(engine::QualitySettings::globalTextureMipmapLimit(), 0);
}

}  // namespace
