/*
 * Keeps one physics space behind a process-wide instance and passes bodies and steps on to it. The
 * constructor finishes the set-up before Instance() returns, so callers do not meet a
 * half-configured space. Nothing here steps the space by itself: it advances when a caller runs
 * one of the two Update overloads. The step interval and the engine's own physics are switched by
 * pairs of methods, one half before the game and the other after it.
 */
#include "minigames/PhysicsManager.h"

#include "engine/Debug.h"
#include "engine/Physics.h"
#include "engine/Scene.h"
#include "engine/Time.h"
#include "minigames/ConversionHelper.h"
#include "minigames/PhysicsOptions.h"
#include "uikit/Widgets.h"

using ConversionHelper::MathConverter;

PhysicsManager& PhysicsManager::Instance() {
    static PhysicsManager instance;
    return instance;
}

PhysicsManager::PhysicsManager() {
    oriFixedUpdateDuration = 0.02f;
    space = std::make_unique<physics::Space>();
    // -9.81 times 20 gives about -196.2 on Y, multiplied in fixed point.
    space->SetGravity(PhysicsOptions::GravityV3() * MathConverter::FromFloat(PhysicsOptions::GravityScale()));
    space->SetTimeStepDuration(PhysicsOptions::TimeStepDuration());
    physics::MaterialManager::BouncinessVelocityThreshold = PhysicsOptions::BouncinessVelocityThreshold();
    ApplyCollisionGroupOption();
}

engine::GameObject* PhysicsManager::RootTransform() {
    // A successful lock is not enough: other owners can still hold an object that the engine has
    // destroyed, so IsAlive is asked as well.
    if (auto cached = rootTransform.lock(); cached && engine::Object::IsAlive(cached.get())) return cached.get();
    rootTransform.reset();
    if (auto* root = engine::FindObjectOfType<uikit::UIRoot>(); root != nullptr && root->gameObject() != nullptr) {
        engine::GameObject* go = root->gameObject();
        rootTransform = std::static_pointer_cast<engine::GameObject>(go->shared_from_this());
        return go;
    }
    return nullptr;
}

void PhysicsManager::AddEntityToPhyWorld(const std::shared_ptr<physics::Entity>& entity) {
    if (!entity || !space) return;
    space->Add(entity);
}

void PhysicsManager::RemoveEntityFromPhyWorld(physics::Entity* entity) {
    if (entity == nullptr || !space) return;
    space->Remove(*entity);
}

void PhysicsManager::Update() {
    if (!space) {
        engine::Debug::LogError("PHYS物理引擎迭代失败，物理世界为空");
        return;
    }
    space->Update();
}

void PhysicsManager::Update(physics::Fixed dt) {
    if (!space) {
        engine::Debug::LogError("PHYS物理引擎迭代失败，物理世界为空");
        return;
    }
    space->Update(dt);
}

void PhysicsManager::ApplyFixedUpdateDuration() {
    // Pair each call with RevertFixedUpdateDuration: with an engine interval of 0.01 the first
    // call saves 0.01 and sets 0.02, and a second call in a row would save 0.02 instead.
    oriFixedUpdateDuration = engine::Time::fixedDeltaTime();
    engine::Time::SetFixedDeltaTime(PhysicsOptions::FixedUpdateDuration());
}

void PhysicsManager::RevertFixedUpdateDuration() { engine::Time::SetFixedDeltaTime(oriFixedUpdateDuration); }

void PhysicsManager::CloseEnginePhysicEntity() {
    engine::Physics::SetAutoSimulation(false);
    engine::Physics::SetAutoSyncTransforms(false);
}

void PhysicsManager::OpenUnitPhysicEntity() {
    engine::Physics::SetAutoSimulation(true);
    engine::Physics::SetAutoSyncTransforms(true);
}

void PhysicsManager::ApplyCollisionGroupOption() {
    physics::CollisionRules::AddGroupPairRule(PhysicsOptions::vuzirBall_vuzirBall(), physics::CollisionRule::NoBroadPhase);
}
