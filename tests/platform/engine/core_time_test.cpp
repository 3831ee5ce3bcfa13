// Time from an injected clock; application, folders, input and device values.

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "engine/Application.h"
#include "engine/Component.h"
#include "engine/Debug.h"
#include "engine/Engine.h"
#include "engine/GameObject.h"
#include "engine/Input.h"
#include "engine/SystemInfo.h"
#include "engine/Time.h"

namespace {

using namespace std::chrono_literals;

// Checks the engine's process-wide values: time, application settings, folders, input and device
// data. Engine time moves only through Step, while real time and wall time move only through the
// manual clock, which the fixture shares with the engine so that a test can advance it. Several
// tests change values, shut the engine down and check that the defaults return. They then start it
// again before TearDown shuts it down once more.
class TimeTest : public ::testing::Test {
protected:
    void SetUp() override {
        engine::Debug::SetConsoleOutput(false);
        clock_ = std::make_shared<engine::ManualClock>(std::chrono::system_clock::time_point(1'700'000'000s));
        clock_->Advance(50.0);  // the clock's own start is not the engine's
        engine::EngineConfig config;
        config.clock = clock_;
        engine::Engine::Start(config);
    }
    void TearDown() override { engine::Engine::Shutdown(); }

    std::shared_ptr<engine::ManualClock> clock_;
};

// The first two fields go into a step and the others are expected after it. The two totals add up
// over the rows, so the order of the rows matters.
struct Sample {
    float dt;
    float scale;
    float delta, unscaledDelta;
    double time, unscaledTime;
};

TEST_F(TimeTest, FrameTimesFollowStepAndTimeScale) {
    EXPECT_EQ(engine::Time::frameCount(), 0);
    EXPECT_EQ(engine::Time::deltaTime(), 0.0f);
    // In the second row 0.5 seconds at scale 2 give a delta of 1.0, and time goes from 0.5 to 1.5.
    // Scale 0 in the third row holds time at 1.5 while unscaled time still grows to 1.25.
    const Sample samples[] = {
        {0.5f, 1.0f, 0.5f, 0.5f, 0.5, 0.5},
        {0.5f, 2.0f, 1.0f, 0.5f, 1.5, 1.0},
        {0.25f, 0.0f, 0.0f, 0.25f, 1.5, 1.25},
        {1.0f, 0.5f, 0.5f, 1.0f, 2.0, 2.25},
    };
    long long frame = 0;
    for (const auto& s : samples) {
        // Set before the step, because the scale applies to the very next frame.
        engine::Time::SetTimeScale(s.scale);
        engine::Engine::Get().Step(s.dt);
        ++frame;
        // Frames are counted even at scale 0, when scaled time stands still.
        EXPECT_EQ(engine::Time::frameCount(), frame);
        EXPECT_FLOAT_EQ(engine::Time::deltaTime(), s.delta) << frame;
        EXPECT_FLOAT_EQ(engine::Time::unscaledDeltaTime(), s.unscaledDelta) << frame;
        EXPECT_DOUBLE_EQ(engine::Time::time(), s.time) << frame;
        EXPECT_DOUBLE_EQ(engine::Time::unscaledTime(), s.unscaledTime) << frame;
        EXPECT_FLOAT_EQ(engine::Time::timeScale(), s.scale);
    }
    // Step does not move the clock: real time is the clock's alone.
    EXPECT_DOUBLE_EQ(engine::Time::realtimeSinceStartup(), 0.0);
}

TEST_F(TimeTest, RealTimeAndWallClockComeFromTheClock) {
    clock_->Advance(2.5);
    EXPECT_DOUBLE_EQ(engine::Time::realtimeSinceStartup(), 2.5);
    // Wall time includes the 50 seconds advanced before the engine started, so 50 + 2.5 gives
    // 52.5. Time since startup counts from the engine's start and shows only 2.5.
    EXPECT_EQ(engine::Time::Now(), std::chrono::system_clock::time_point(1'700'000'000s) + 52500ms);
    clock_->SetWallTime(std::chrono::system_clock::time_point(1'800'000'000s));
    EXPECT_EQ(engine::Time::Now(), std::chrono::system_clock::time_point(1'800'000'000s));
    // After the wall time is set, advancing goes on from the new value: one second past
    // 1,800,000,000.
    clock_->Advance(1.0);
    EXPECT_EQ(engine::Time::Now(), std::chrono::system_clock::time_point(1'800'000'001s));
    // The manual clock cannot be advanced by a negative amount.
    EXPECT_THROW(clock_->Advance(-1.0), std::invalid_argument);
}

TEST_F(TimeTest, BadTimeScaleIsRefused) {
    EXPECT_THROW(engine::Time::SetTimeScale(-1.0f), std::invalid_argument);
    EXPECT_THROW(engine::Time::SetTimeScale(std::numeric_limits<float>::infinity()), std::invalid_argument);
    // A refused value leaves the earlier scale in place.
    EXPECT_FLOAT_EQ(engine::Time::timeScale(), 1.0f);
}

TEST_F(TimeTest, ShutdownResetsTime) {
    engine::Time::SetTimeScale(3.0f);
    engine::Engine::Get().Step(1.0f);
    engine::Engine::Shutdown();
    // These values can be read with no engine running, and they are back at their defaults
    // straight after the shutdown, before any new start.
    EXPECT_EQ(engine::Time::frameCount(), 0);
    EXPECT_EQ(engine::Time::time(), 0.0);
    EXPECT_EQ(engine::Time::timeScale(), 1.0f);
    engine::Engine::Start({});
}

TEST_F(TimeTest, ApplicationValuesAreSettableAndResetByShutdown) {
    using engine::Application;
    EXPECT_EQ(Application::platform(), engine::RuntimePlatform::Android);
    EXPECT_TRUE(Application::isMobilePlatform());
    struct PlatformCase {
        engine::RuntimePlatform platform;
        bool mobile;
        bool editor;
    };
    // Mobile and editor are separate answers: the editor is not mobile, and desktop players and
    // Other are neither.
    const PlatformCase cases[] = {
        {engine::RuntimePlatform::Android, true, false},      {engine::RuntimePlatform::IPhonePlayer, true, false},
        {engine::RuntimePlatform::OSXPlayer, false, false},   {engine::RuntimePlatform::WindowsPlayer, false, false},
        {engine::RuntimePlatform::Editor, false, true},       {engine::RuntimePlatform::Other, false, false},
    };
    for (const auto& c : cases) {
        Application::SetPlatform(c.platform);
        EXPECT_EQ(Application::isMobilePlatform(), c.mobile) << engine::ToString(c.platform);
        EXPECT_EQ(Application::isEditor(), c.editor) << engine::ToString(c.platform);
    }
    EXPECT_EQ(Application::productName(), "Radav");
    Application::SetProductName("Cards");
    Application::SetTargetFrameRate(30);
    Application::SetSleepTimeout(engine::SleepTimeout::NeverSleep);
    Application::OpenURL("https://example.invalid/a");
    Application::OpenURL("market://details");
    Application::SetInternetReachability(engine::NetworkReachability::NotReachable);
    // Opened addresses are recorded in call order whatever their scheme, which lets a test see
    // what would have been opened.
    EXPECT_EQ(Application::OpenedUrls(), (std::vector<std::string>{"https://example.invalid/a", "market://details"}));
    EXPECT_EQ(Application::targetFrameRate(), 30);
    // The named constant NeverSleep reads back as the plain number -1.
    EXPECT_EQ(Application::sleepTimeout(), -1);
    EXPECT_FALSE(Application::deviceUniqueIdentifier().empty());
    EXPECT_EQ(Application::deviceUniqueIdentifier(), engine::SystemInfo::deviceUniqueIdentifier());
    Application::Quit();
    // Quit only raises a request. The engine still runs here, which is why Get can be called after
    // it.
    EXPECT_TRUE(engine::Engine::Get().quitRequested());

    engine::Engine::Shutdown();
    engine::EngineConfig config;
    // The platform of a new start comes from its config; the other settings checked below return
    // to their defaults.
    config.platform = engine::RuntimePlatform::WindowsPlayer;
    engine::Engine::Start(config);
    EXPECT_EQ(Application::platform(), engine::RuntimePlatform::WindowsPlayer);
    EXPECT_EQ(Application::productName(), "Radav");
    EXPECT_EQ(Application::targetFrameRate(), -1);
    EXPECT_TRUE(Application::OpenedUrls().empty());
    EXPECT_EQ(Application::internetReachability(), engine::NetworkReachability::ViaLocalAreaNetwork);
    EXPECT_FALSE(Application::quitRequested());
}

TEST_F(TimeTest, FoldersComeFromTheRootsOrFreshTemporaryOnes) {
    namespace fs = std::filesystem;
    // Copied into a string before the shutdown, so that the same folder can be looked up after the
    // engine has gone.
    const std::string persistent = engine::Application::persistentDataPath();
    EXPECT_TRUE(fs::is_directory(persistent));
    EXPECT_TRUE(fs::is_directory(engine::Application::temporaryCachePath()));
    EXPECT_NE(persistent, engine::Application::temporaryCachePath());
    engine::Engine::Shutdown();
    EXPECT_FALSE(fs::exists(persistent));  // a default root goes with the engine

    const fs::path base = fs::temp_directory_path() / ("core-time-test-" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()));
    // Clears what an earlier run with the same seed may have left. It also proves that the engine
    // creates the folders, as none of them exists before the start.
    fs::remove_all(base);
    engine::EngineConfig config;
    // Trailing slashes are dropped from given roots, whether one as here or three as in the
    // streaming root, so the paths read back without them.
    config.persistentRoot = (base / "files/").string();
    config.temporaryRoot = (base / "cache").string();
    config.streamingRoot = (base / "assets///").string();
    config.dataRoot = (base / "data").string();
    config.resourcesRoot = (base / "res").string();
    engine::Engine::Start(config);
    EXPECT_EQ(engine::Application::persistentDataPath(), (base / "files").string());
    EXPECT_EQ(engine::Application::temporaryCachePath(), (base / "cache").string());
    EXPECT_EQ(engine::Application::streamingAssetsPath(), (base / "assets").string());
    EXPECT_EQ(engine::Application::dataPath(), (base / "data").string());
    EXPECT_EQ(engine::Application::resourcesPath(), (base / "res").string());
    EXPECT_TRUE(fs::is_directory(base / "files"));
    EXPECT_TRUE(fs::is_directory(base / "cache"));
    engine::Engine::Shutdown();
    EXPECT_TRUE(fs::is_directory(base / "files"));  // given roots stay
    // The engine leaves given roots in place, so the test has to delete them itself.
    fs::remove_all(base);
    engine::Engine::Start({});
}

TEST_F(TimeTest, InjectedInputIsSeenInTheNextFrameOnly) {
    using engine::Input;
    std::vector<std::string> seen;
    // Reads the input from inside a frame, at its start, and writes one line per frame so that
    // changes between frames can be compared.
    engine::Engine::Get().AddFrameCallback(engine::FramePhase::FrameStart, [&] {
        std::string s;
        if (Input::GetKeyUp("escape")) s += "escape-up ";
        if (Input::GetMouseButtonDown(0)) s += "down ";
        if (Input::GetMouseButton(0)) s += "held ";
        if (Input::GetMouseButtonUp(0)) s += "up ";
        s += std::to_string(static_cast<int>(Input::mousePosition().x));
        seen.push_back(s);
    });
    Input::InjectKeyUp("escape");
    Input::InjectMouseButtonDown(0, {12, 34, 0});
    EXPECT_FALSE(Input::GetKeyUp("escape"));  // not before the frame
    engine::Engine::Get().Step(0.1f);
    engine::Engine::Get().Step(0.1f);
    Input::InjectMouseButtonUp(0, {20, 34, 0});
    engine::Engine::Get().Step(0.1f);
    // The first frame sees the key release and the press, which also counts as held. The second
    // sees only the held button. The third sees the release at the new position, with the button
    // no longer held.
    EXPECT_EQ(seen, (std::vector<std::string>{"escape-up down held 12", "held 12", "up 20"}));
    // Unlike injected keys and buttons, an axis value can be read at once without a frame, and an
    // axis that was not set reads 0.
    Input::SetAxis("Horizontal", -0.5f);
    EXPECT_FLOAT_EQ(Input::GetAxis("Horizontal"), -0.5f);
    EXPECT_FLOAT_EQ(Input::GetAxis("Vertical"), 0.0f);
    // Asking about a button outside the known range just gives false, while injecting a negative
    // one throws.
    EXPECT_FALSE(Input::GetMouseButtonDown(99));
    EXPECT_THROW(Input::InjectMouseButtonDown(-1, {}), std::invalid_argument);
    EXPECT_EQ(engine::Screen::width(), 1920);
    engine::Screen::SetResolution(720, 1280);
    EXPECT_EQ(engine::Screen::height(), 1280);
    EXPECT_THROW(engine::Screen::SetResolution(0, 10), std::invalid_argument);
}

TEST_F(TimeTest, DeviceInfoIsSettableAndResetByShutdown) {
    // The values at the start describe the real machine, so they are checked only loosely and kept
    // to compare with after the restart.
    const engine::DeviceInfo machine = engine::SystemInfo::info();
    EXPECT_GT(machine.processorCount, 0);
    EXPECT_GT(machine.systemMemorySize, 0);
    EXPECT_FALSE(machine.operatingSystem.empty());
    // Starts from a full copy, since SetInfo takes a whole record and not single fields.
    engine::DeviceInfo phone = machine;
    phone.deviceModel = "Pixel 7";
    phone.batteryLevel = 0.42f;
    phone.thermalState = engine::ThermalState::Serious;
    engine::SystemInfo::SetInfo(phone);
    EXPECT_EQ(engine::SystemInfo::deviceModel(), "Pixel 7");
    EXPECT_FLOAT_EQ(engine::SystemInfo::batteryLevel(), 0.42f);
    EXPECT_EQ(engine::SystemInfo::thermalState(), engine::ThermalState::Serious);
    engine::Engine::Shutdown();
    engine::Engine::Start({});
    EXPECT_EQ(engine::SystemInfo::deviceModel(), machine.deviceModel);
    // The battery level returns to -1, a value outside the range of a real charge, instead of
    // keeping 0.42.
    EXPECT_EQ(engine::SystemInfo::batteryLevel(), -1.0f);
}

}  // namespace
