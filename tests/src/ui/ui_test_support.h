#pragma once
// Scaffolding of the UI tests: an engine on a manual clock whose built-in resources are the
// templates made for these tests (ui_data/Resources), a capture of the engine log, a fresh
// binding map and panel manager per test, and a UI root with its camera.

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "engine/Debug.h"
#include "engine/Engine.h"
#include "engine/GameObject.h"
#include "engine/Resources.h"
#include "engine/Scene.h"
#include "engine/Time.h"
#include "ui/IMO.h"
#include "ui/PanelManager.h"
#include "ui/UIEventHandle.h"
#include "ui/UITools.h"
#include "uikit/UIKit.h"

namespace uitest {

inline std::string ResourcesRoot() { return std::string(RADAV_SOURCE_DIR) + "/tests/src/ui/ui_data/Resources"; }
inline std::string ScriptsRoot() { return std::string(RADAV_SOURCE_DIR) + "/tests/src/ui/ui_data/scripts"; }

class UIEngineTest : public ::testing::Test {
protected:
    void SetUp() override {
        uikit::RegisterComponents();
        clock_ = std::make_shared<engine::ManualClock>();
        engine::EngineConfig config;
        config.clock = clock_;
        config.resourcesRoot = ResourcesRoot();
        config.platform = engine::RuntimePlatform::Other;  // errors stay out of the day file
        engine::Engine::Start(config);
        engine::Debug::SetConsoleOutput(false);
        engine::Debug::AddMessageHandler([this](engine::LogType type, const std::string& message, const std::string&) {
            log.push_back(std::string(engine::ToString(type)) + ": " + message);
        });
        IMO::OnRelease();
        UITools::UIEventHandleMap().clear();
    }

    void TearDown() override {
        UIEventHandle::objectHandle.Clear();
        UIEventHandle::object2Handle.Clear();
        UIEventHandle::objectVector2Handle.Clear();
        UIEventHandle::onCollisionEnter.Clear();
        IMO::OnRelease();
        engine::Engine::Shutdown();
        UITools::UIEventHandleMap().clear();
    }

    void Step(float dt = 1.0f / 30.0f) {
        clock_->Advance(dt);
        engine::Engine::Get().Step(dt);
    }

    // The UI root with its camera below it, as the app's first scene has them.
    engine::GameObject* MakeUIRoot() {
        auto root = engine::GameObject::Create("UIRoot");
        auto camera = engine::GameObject::Create("UICamera", root.get());
        camera->AddComponent<uikit::UICamera>();
        return root.get();
    }

    // A template instance from the test resources, as a root of the scene.
    engine::GameObject* Spawn(const std::string& path, engine::GameObject* parent = nullptr) {
        auto tmpl = engine::Resources::Load<engine::GameObject>(path);
        if (!tmpl) throw std::runtime_error("no test template " + path);
        return engine::Instantiate(*tmpl, parent).get();
    }

    bool Logged(const std::string& line) const { return std::find(log.begin(), log.end(), line) != log.end(); }
    int CountLogged(const std::string& line) const {
        return static_cast<int>(std::count(log.begin(), log.end(), line));
    }

    std::vector<std::string> log;
    std::shared_ptr<engine::ManualClock> clock_;
};

}  // namespace uitest
