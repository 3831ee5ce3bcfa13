#pragma once
// Scaffolding of the small UI component tests: an engine on a manual clock stepped at fixed
// 1/60 s frames, built-in resources written by each test into a fresh folder (templates, texts,
// shaders), the engine log gathered by type, and a UI root with a panel to put widgets under.

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "engine/Debug.h"
#include "engine/Engine.h"
#include "engine/GameObject.h"
#include "engine/Resources.h"
#include "engine/Scene.h"
#include "engine/Time.h"
#include "uikit/UIKit.h"
#include "widgets/WidgetComponents.h"

namespace uitest {

using nlohmann::json;

constexpr float kFrame = 1.0f / 60.0f;

class UITest : public ::testing::Test {
public:
    void SetUp() override {
        uikit::RegisterComponents();
        RegisterWidgetComponents();
        root_ = std::filesystem::temp_directory_path() /
                ("radav-ui-" + std::to_string(::getpid()) + "-" + ::testing::UnitTest::GetInstance()->current_test_info()->name());
        std::filesystem::remove_all(root_);
        std::filesystem::create_directories(root_);
        clock_ = std::make_shared<engine::ManualClock>();
        engine::EngineConfig config;
        config.clock = clock_;
        config.resourcesRoot = root_.string();
        config.platform = engine::RuntimePlatform::Other;
        engine::Engine::Start(config);
        engine::Debug::SetConsoleOutput(false);
        engine::Debug::AddMessageHandler([this](engine::LogType type, const std::string& message, const std::string&) {
            if (type == engine::LogType::Error || type == engine::LogType::Exception) errors.push_back(message);
            if (type == engine::LogType::Warning) warnings.push_back(message);
        });
    }

    void TearDown() override {
        engine::Engine::Shutdown();
        std::error_code ec;
        std::filesystem::remove_all(root_, ec);
        if (expectNoErrors) {
            EXPECT_TRUE(errors.empty()) << errors.front();
        }
    }

    void Write(const std::string& path, const std::string& text) {
        const auto file = root_ / path;
        std::filesystem::create_directories(file.parent_path());
        std::ofstream(file) << text;
    }
    void WriteJson(const std::string& path, const json& value) { Write(path, value.dump(2)); }
    // A texture file of w x h transparent pixels ("Tex/A" is read from "Tex/A.tex").
    void WriteTexture(const std::string& path, int w, int h) {
        Write(path + ".tex", "RTEX 1\n" + json{{"width", w}, {"height", h}, {"format", "RGBA32"}}.dump() + "\n" +
                                 std::string(static_cast<std::size_t>(w) * static_cast<std::size_t>(h) * 4, '\0'));
    }

    // Writes the template and puts a copy of it into the scene.
    engine::GameObject& Spawn(const json& tree, const std::string& path = "UI/Test") {
        WriteJson(path + ".prefab.json", tree);
        auto original = engine::Resources::Load<engine::GameObject>(path);
        EXPECT_TRUE(original);
        spawned_.push_back(engine::Instantiate(*original));
        return *spawned_.back();
    }

    // Frames of 1/60 s; the clock moves with them.
    void Step(int frames = 1, float dt = kFrame) {
        for (int i = 0; i < frames; ++i) {
            clock_->Advance(dt);
            engine::Engine::Get().Step(dt);
        }
    }

    bool Warned(const std::string& part) const {
        return std::any_of(warnings.begin(), warnings.end(), [&](const std::string& w) { return w.find(part) != std::string::npos; });
    }

    std::shared_ptr<engine::ManualClock> clock_;
    std::filesystem::path root_;
    std::vector<std::shared_ptr<engine::GameObject>> spawned_;
    std::vector<std::string> errors;
    std::vector<std::string> warnings;
    bool expectNoErrors = true;
};

// An object of a template with components given as (type, fields) pairs.
inline json Object(const std::string& name, json components = json::array(), json children = json::array()) {
    return {{"name", name}, {"components", components}, {"children", children}};
}
inline json Comp(const std::string& type, json fields = json::object()) { return {{"type", type}, {"fields", fields}}; }
// The object placed at (x, y).
inline json At(json o, float x, float y) {
    o["localPosition"] = {x, y, 0};
    return o;
}

}  // namespace uitest
