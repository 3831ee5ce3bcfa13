#pragma once
// A small ball-drop scene for the physics tests: the engine on a manual clock, the physics
// component types registered, a stepper that advances the physics space once per engine physics
// step (as the board does), and objects made from templates.

#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>
#include <string>

#include "engine/Debug.h"
#include "engine/Engine.h"
#include "engine/GameObject.h"
#include "engine/Physics.h"
#include "engine/Scene.h"
#include "engine/Template.h"
#include "engine/Time.h"
#include "minigames/PhysicsBaseEntity.h"
#include "minigames/PhysicsManager.h"
#include "uikit/UIKit.h"

namespace board {

// Steps the physics space in every engine physics step.
class Stepper : public engine::GameBehaviour {
public:
    std::string TypeName() const override { return "Stepper"; }
    void FixedUpdate() override { PhysicsManager::Instance().Update(); }
};

class BoardTest : public ::testing::Test {
protected:
    void SetUp() override {
        engine::Debug::SetConsoleOutput(false);
        engine::EngineConfig config;
        config.clock = std::make_shared<engine::ManualClock>();
        engine::Engine::Start(config);
        engine::Debug::AddMessageHandler([this](engine::LogType type, const std::string& text, const std::string&) {
            if (type == engine::LogType::Error) errors.push_back(text);
        });
        uikit::RegisterComponents();
        PhysicsBaseEntity::RegisterComponents();
    }
    void TearDown() override { engine::Engine::Shutdown(); }

    // An object of the active scene from template JSON.
    std::shared_ptr<engine::GameObject> Make(const std::string& json, engine::GameObject* parent = nullptr) {
        auto tmpl = engine::Template::Parse(json, "Object", "test.prefab.json", {});
        auto object = engine::Instantiate(*tmpl, parent);
        object->set_name(tmpl->name());
        return object;
    }
    // A ball: sphere collider of radius r and a dynamic sphere body with the given fields.
    std::shared_ptr<engine::GameObject> Ball(const std::string& fields = "{}", float x = 0, float y = 0, float radius = 0.5f) {
        return Make(R"({"name": "Ball", "localPosition": [)" + std::to_string(x) + "," + std::to_string(y) +
                    R"(, 0], "components": [ {"type": "SphereCollider", "fields": {"radius": )" + std::to_string(radius) +
                    R"(}}, {"type": "PhysicsSphereEntity", "fields": )" + fields + "} ]}");
    }
    // A kinematic box of the given size, its centre at (x, y).
    std::shared_ptr<engine::GameObject> Wall(float x, float y, float w, float h, const std::string& colliderFields = "{}") {
        std::string collider = colliderFields;
        collider.insert(1, R"("size": [)" + std::to_string(w) + "," + std::to_string(h) + ", 10]" + (colliderFields == "{}" ? "" : ","));
        return Make(R"({"name": "Wall", "localPosition": [)" + std::to_string(x) + "," + std::to_string(y) +
                    R"(, 0], "components": [ {"type": "BoxCollider", "fields": )" + collider +
                    R"(}, {"type": "PhysicsBoxEntity", "fields": {"isStatic": true}} ]})");
    }
    static PhysicsBaseEntity& Body(const std::shared_ptr<engine::GameObject>& o) {
        auto body = o->GetComponent<PhysicsBaseEntity>();
        if (!body) throw std::logic_error("no body component on " + o->name());
        return *body;
    }
    // A stepper object, then engine frames of one physics step each.
    void StartStepping() { engine::GameObject::Create("Stepper")->AddComponent<Stepper>(); }
    void Steps(int n) {
        for (int i = 0; i < n; ++i) engine::Engine::Get().Step(engine::Time::fixedDeltaTime());
    }

    std::vector<std::string> errors;
};

}  // namespace board
