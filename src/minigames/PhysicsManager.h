#pragma once
// The one physics space of the ball-drop game, configured from PhysicsOptions, stepped when the
// game asks, and the switch-over of the engine's own physics and step interval around the game.
//
// Made on the first Instance() and kept for the life of the process, in this order: the saved
// interval 0.02; the space (single-threaded); its gravity earth gravity x 20 (raw Y
// -842672619520); its step 0.016; the process-wide bounciness threshold 0; the ball-to-ball
// group rule "never paired" (ApplyCollisionGroupOption). Main thread only.

#include <memory>

#include "engine/GameObject.h"
#include "physics/Space.h"

class PhysicsManager {
public:
    static PhysicsManager& Instance();

    physics::Space* Space() const { return space.get(); }
    // The first toolkit root's object of the scene, cached; looked up again while the cache is
    // empty or its object was destroyed; nullptr when the scene has none.
    engine::GameObject* RootTransform();

    // Adds / removes a body; nothing without a body or a space.
    void AddEntityToPhyWorld(const std::shared_ptr<physics::Entity>& entity);
    void RemoveEntityFromPhyWorld(physics::Entity* entity);

    // One step of PhysicsOptions::TimeStepDuration.
    void Update();
    // The space's accumulating update (whole steps, at most the space's per-call maximum).
    void Update(physics::Fixed dt);

    // Saves the engine's step interval, then sets it to PhysicsOptions::FixedUpdateDuration.
    void ApplyFixedUpdateDuration();
    // Sets the engine's step interval back to the saved one (0.02 when none was saved).
    void RevertFixedUpdateDuration();
    // The engine's own physics simulation and transform syncing off / on.
    void CloseEnginePhysicEntity();
    void OpenUnitPhysicEntity();
    // The ball-to-ball rule into the process-wide group-pair table (the constructor does it).
    void ApplyCollisionGroupOption();

    float oriFixedUpdateDuration = 0.0f;
    std::weak_ptr<engine::GameObject> rootTransform;

    PhysicsManager(const PhysicsManager&) = delete;
    PhysicsManager& operator=(const PhysicsManager&) = delete;

private:
    PhysicsManager();
    std::unique_ptr<physics::Space> space;
};
