#pragma once
// Ball-drop scenes for the game's tests: the engine on a manual clock with the built-in
// resources and a temporary persistent folder, the component types registered, and boards
// made from the demo template or from JSON written by the test (trigger boxes make flights
// that fall straight down, so a test knows what a ball meets and when).

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "ShotTableRun.h"
#include "engine/Debug.h"
#include "engine/Engine.h"
#include "engine/GameObject.h"
#include "engine/Resources.h"
#include "engine/Scene.h"
#include "engine/Template.h"
#include "engine/Time.h"
#include "minigames/PhysicsManager.h"
#include "minigames/VuzirBallAudioManager.h"
#include "minigames/VuzirBallManager.h"
#include "minigames/VuzirBallTestManager.h"
#include "uikit/Widgets.h"

namespace vuzirball_test {

namespace fs = std::filesystem;
using namespace VuzirBallGame;

inline const std::string kResources = std::string(RADAV_SOURCE_DIR) + "/assets/Resources";

inline std::string ReadAll(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

inline void WriteAll(const fs::path& path, const std::string& text) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << text;
}

// JSON of a kinematic trigger box node at (x, y) of the given size with a node component.
inline std::string TriggerNode(const std::string& name, float x, float y, float w, float h, const std::string& nodeComponent,
                               const std::string& children = "") {
    std::ostringstream s;
    s << R"({"name": ")" << name << R"(", "localPosition": [)" << x << "," << y << R"(, 0], "components": [
        {"type": "BoxCollider", "fields": {"size": [)" << w << "," << h << R"(, 40], "isTrigger": true}},
        {"type": "PhysicsBoxEntity", "fields": {"isStatic": true, "rootInScaled": true}})";
    if (!nodeComponent.empty()) s << ", " << nodeComponent;
    s << "]";
    if (!children.empty()) s << R"(, "children": [)" << children << "]";
    s << "}";
    return s.str();
}

// A board template: launch points at the given x (y 0), a floor far below, the given nodes.
inline std::string BoardJson(const std::vector<float>& launchX, const std::vector<std::string>& nodes,
                             const std::string& managerFields = "") {
    std::ostringstream s;
    s << R"({"name": "TestBoard", "components": [ {"type": "VuzirBallManager", "fields": {
        "vuzirBallPre": {"$asset": "Games/VuzirBall/VuzirBall", "type": "GameObject"}, "shotPosList": [)";
    for (std::size_t i = 0; i < launchX.size(); ++i) s << (i ? "," : "") << R"({"$ref": )" << 1000 + i << "}";
    s << "]" << managerFields << R"(}} ], "children": [ {"name": "Pool", "localPosition": [0, 3000, 0]},)";
    for (std::size_t i = 0; i < launchX.size(); ++i) {
        s << R"({"name": "Shot)" << i << R"(", "id": )" << 1000 + i << R"(, "localPosition": [)" << launchX[i] << ", 0, 0]},";
    }
    s << R"({"name": "Floor", "localPosition": [0, -2000, 0], "components": [ {"type": "BoxCollider", "fields": {"size": [4000, 20, 40]}},
        {"type": "PhysicsBoxEntity", "fields": {"isStatic": true, "rootInScaled": true}} ]})";
    for (const auto& n : nodes) s << "," << n;
    s << "]}";
    return s.str();
}

class VuzirBallTest : public ::testing::Test {
protected:
    void SetUp() override {
        engine::Debug::SetConsoleOutput(false);
        persistent_ = fs::temp_directory_path() / ("vuzirball_" + std::to_string(::getpid()) + "_" +
                                                   ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(persistent_);
        engine::EngineConfig config;
        config.clock = std::make_shared<engine::ManualClock>();
        config.resourcesRoot = kResources;
        config.persistentRoot = persistent_.string();
        engine::Engine::Start(config);
        engine::Debug::AddMessageHandler([this](engine::LogType type, const std::string& text, const std::string&) {
            if (type == engine::LogType::Error || type == engine::LogType::Exception) errors.push_back(text);
            if (type == engine::LogType::Warning) warnings.push_back(text);
            if (type == engine::LogType::Log) logs.push_back(text);
        });
        shottable::RegisterComponents();
        VuzirBallManager::onBallDownOver.Clear();
        VuzirBallManager::CacheBallCount = 100;
    }
    void TearDown() override {
        VuzirBallManager::onBallDownOver.Clear();
        engine::Engine::Shutdown();
        fs::remove_all(persistent_);
    }

    // The demo board, started (pool filled, bodies made).
    VuzirBallManager& DemoBoard(const shottable::RootPlacement& root = {}) {
        board_ = shottable::MakeBoard("Games/VuzirBall/VuzirBallBoard", root);
        Frame();
        return *VuzirBallManager::Instance();
    }
    // A board from JSON under a toolkit root, started.
    VuzirBallManager& BoardFrom(const std::string& json) {
        auto tmpl = engine::Template::Parse(json, "TestBoard", "test.prefab.json",
                                            [](std::string_view path, engine::ResourceType type) { return engine::Resources::Load(path, type); });
        board_ = engine::Instantiate(*tmpl, shottable::MakeRoot()).get();
        Frame();
        return *VuzirBallManager::Instance();
    }
    VuzirBallTestManager& Tool() { return *VuzirBallTestManager::Instance(); }
    // A fresh engine (and persistent folder) for the next board of the same test.
    void Restart() {
        TearDown();
        errors.clear();
        warnings.clear();
        logs.clear();
        SetUp();
    }

    static void Frame() { engine::Engine::Get().Step(0.02f); }
    static void Seconds(double s) {
        const double until = engine::Time::time() + s - 1e-6;
        while (engine::Time::time() < until) Frame();
    }
    static double Now() { return engine::Time::time(); }

    engine::GameObject* board_ = nullptr;
    fs::path persistent_;
    std::vector<std::string> errors;
    std::vector<std::string> warnings;
    std::vector<std::string> logs;
};

}  // namespace vuzirball_test
