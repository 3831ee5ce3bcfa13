/*
 * A test writes its resources with WriteJson, moves time with Step, and then judges the outcome
 * through Created, Near and the collected messages. SetUp registers the components and empties the
 * folder before it starts the engine on it, and TearDown stops the engine before it deletes that
 * folder. The fixture and the engine configuration share one clock, so time moves in a test when
 * Step advances it.
 */
#pragma once
// Scaffolding of the animation tests: an engine on a manual clock whose built-in resources are
// written by each test into a fresh folder, the engine log kept per level, frames of a given
// length, and the tweening engine's creation log switched on.

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "engine/Debug.h"
#include "engine/Engine.h"
#include "engine/GameObject.h"
#include "engine/Rendering.h"
#include "engine/Resources.h"
#include "engine/Scene.h"
#include "engine/Time.h"
#include "skeleton/Skeleton.h"
#include "tween/Tween.h"
#include "uikit/UIKit.h"
#include "widgets/AnimationComponents.h"

namespace animtest {

using nlohmann::json;

// The tolerance holds for each axis on its own and includes its limit: with the default eps, a gap
// of 0.0005 on all three axes passes, while 0.002 on one axis fails. A NaN coordinate fails too,
// because its comparison is false.
inline ::testing::AssertionResult Near(engine::Vector3 a, engine::Vector3 b, float eps = 1e-3f) {
    if (std::fabs(a.x - b.x) <= eps && std::fabs(a.y - b.y) <= eps && std::fabs(a.z - b.z) <= eps)
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "(" << a.x << ", " << a.y << ", " << a.z << ") vs (" << b.x << ", " << b.y
                                         << ", " << b.z << ")";
}

class AnimTest : public ::testing::Test {
public:
    void SetUp() override {
        uikit::RegisterComponents();
        skeleton::RegisterComponents();
        engine::RegisterRenderingComponents();
        RegisterAnimationComponents();
        // Process id and test name together keep tests that run in parallel processes out of each
        // other's files.
        root_ = std::filesystem::temp_directory_path() /
                ("radav-anim-" + std::to_string(::getpid()) + "-" +
                 ::testing::UnitTest::GetInstance()->current_test_info()->name());
        std::filesystem::remove_all(root_);
        std::filesystem::create_directories(root_);
        clock_ = std::make_shared<engine::ManualClock>();
        engine::EngineConfig config;
        config.clock = clock_;
        config.resourcesRoot = root_.string();
        config.persistentRoot = (root_ / "persistent").string();
        config.platform = engine::RuntimePlatform::Other;
        engine::Engine::Start(config);
        engine::Debug::SetConsoleOutput(false);
        // The handler captures this and appends to the fixture's lists, so the fixture must
        // outlive the engine's logging. Exceptions count as errors.
        engine::Debug::AddMessageHandler([this](engine::LogType type, const std::string& message, const std::string&) {
            if (type == engine::LogType::Error || type == engine::LogType::Exception) errors.push_back(message);
            if (type == engine::LogType::Warning) warnings.push_back(message);
            if (type == engine::LogType::Log) logs.push_back(message);
        });
        tween::Tweens::SetLogEnabled(true);
    }

    void TearDown() override {
        engine::Engine::Shutdown();
        std::error_code ec;
        // The error_code overload does not throw, so a folder that cannot be deleted does not fail
        // the test.
        std::filesystem::remove_all(root_, ec);
    }

    void WriteJson(const std::string& path, const json& value) {
        const auto file = root_ / path;
        std::filesystem::create_directories(file.parent_path());
        // The temporary stream is closed at the end of this statement, so the file can be loaded
        // on the next line.
        std::ofstream(file) << value.dump(2);
    }

    // dt is the length of one frame, not the total: Step(0.1f, 5) moves the clock by 0.5 s in five
    // engine steps.
    void Step(float dt = 1.0f / 60.0f, int frames = 1) {
        for (int i = 0; i < frames; ++i) {
            clock_->Advance(dt);
            engine::Engine::Get().Step(dt);
        }
    }

    bool Errored(const std::string& part) const {
        return std::any_of(errors.begin(), errors.end(), [&](const std::string& e) { return e.find(part) != std::string::npos; });
    }
    int CountErrors(const std::string& part) const {
        return static_cast<int>(
            std::count_if(errors.begin(), errors.end(), [&](const std::string& e) { return e.find(part) != std::string::npos; }));
    }

    // The tweens created so far (the creation log).
    static std::vector<std::shared_ptr<const tween::Tween>> Created() { return tween::Tweens::Log(); }

    std::filesystem::path root_;
    std::shared_ptr<engine::ManualClock> clock_;
    std::vector<std::string> errors;
    std::vector<std::string> warnings;
    std::vector<std::string> logs;
};

}  // namespace animtest
