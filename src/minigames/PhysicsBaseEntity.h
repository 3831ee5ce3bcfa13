#pragma once
// Physics body components of the ball-drop board: one sits on a scene object next to the
// engine's box or sphere collider, builds the matching fixed-point body when the game calls
// Init(), keeps the object and the body in step, turns forces into impulses and passes the
// body's contact events on.
//
// Init(), in this order: LoadDataFromEngineCollider, CreateEntity, SetCollisionRule,
// ApplySingleGravity(), ApplyCacheGravityScale, ApplyPlusBouncinessScale,
// SyncPhyTransformWithEngineTransform, ApplyCacheForce, SubcribePhyEvent, AddSelfToPhyWorld.
// Before Init (no body) forces and gravity scales are cached and activity changes given
// through SetActivityCompulsory are queued; operations that need a body do nothing without one.
// In every engine physics step (FixedUpdate) at most one queued activity value is applied.
// On destruction the body leaves the space and the four subscriptions are removed.
//
// The bare PhysicsBaseEntity reads no collider and never gets a body; PhysicsBoxEntity and
// PhysicsSphereEntity do. Values cross into fixed point by the rules of ConversionHelper.h.
//
// Template fields (all optional): "mass", "useSingleGravity", "gravityScale", "isStatic",
// "rootInScaled", "customGroupType" (0 or 1), "usePlusBouncinessScale", "plusBouncinessScale",
// "canUpdatePos". A copy (Instantiate) takes these settings and nothing else.

#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "engine/Component.h"
#include "engine/Math.h"
#include "engine/Multicast.h"
#include "engine/Physics.h"
#include "minigames/PhysicsOptions.h"
#include "physics/Entity.h"

class PhysicsBaseEntity : public engine::GameBehaviour {
public:
    PhysicsBaseEntity() = default;
    PhysicsBaseEntity(const PhysicsBaseEntity& other);
    std::string TypeName() const override { return "PhysicsBaseEntity"; }
    std::shared_ptr<engine::Component> Clone() const override { return engine::CloneOf(*this); }
    void Deserialize(const nlohmann::json& fields, engine::TemplateContext& context) override;

    // The three component types under their names, for templates.
    static void RegisterComponents();
    // The scene object a body's owner recorded (CreateEntity), nullptr when none or destroyed.
    static engine::GameObject* OwnerOf(const physics::Entity& entity);

    // Raised by the game to re-place every initialised body where its object stands.
    static engine::Multicast<> UpdatePhysicsPositionTrigger;

    const std::shared_ptr<physics::Entity>& PhyEntity() const { return phyEntity; }

    void Init();
    // With a body: the impulse force x ImpluseTimeFactor at once, true. Without: cached, false.
    bool AddForce(engine::Vector3 force);
    void CacheAddForce(engine::Vector3 force);
    void ApplyCacheForce();
    void ApplySingleGravity();
    // Without a body: queued. With one: gravityScale = scale (no clamp), then ApplySingleGravity().
    void ApplySingleGravity(int scale);
    void ApplyCacheGravityScale();
    void ApplyPlusBouncinessScale();
    void SetCollisionRule();
    // Positions with rootInScaled and a toolkit root (PhysicsManager::RootTransform) are in the
    // root's local space, composed from the local transforms below the root, so the root's own
    // scale and position (the screen size) never change a body's bits; an object not below the
    // root has its world position brought into the root's space. Without a root: world space.
    // The body takes the position plus `center` and the object's world rotation.
    void SyncPhyTransformWithEngineTransform();
    // Unless isStatic or !canUpdatePos: with a root and a parent, the local position becomes the
    // body's position minus the parent's position in the root's space (as above) minus `center`;
    // otherwise the world position becomes the body's minus `center`. Then the world rotation.
    void SyncEngineTransformWithPhyTransform(physics::Entity* body);
    void UpdateStaticPhysicsPosInRunning();
    void ResetData();
    void SetActivity(bool active);
    void SetActivityCompulsory(bool active);
    void SetIsStatic(bool flag) { isStatic = flag; }
    void SubcribePhyEvent();
    void UnSubcribePhyEvent();
    void AddSelfToPhyWorld();
    void RemoveSelfFromPhyWorld();
    void PrintPosInPhyWorld();

    float Mass() const { return mass; }
    void SetMass(float value);
    float GravityScale() const { return gravityScale; }
    void SetGravityScale(float value);
    bool RootInScaled() const { return rootInScaled; }
    void SetRootInScaled(bool value) { rootInScaled = value; }
    bool CanUpdatePos() const { return canUpdatePos; }
    void SetCanUpdatePos(bool value) { canUpdatePos = value; }

    engine::Multicast<physics::Collidable&, physics::Collidable&, physics::CollidablePair&, const physics::Contact&> ContactCreatedNotify;
    engine::Multicast<physics::Collidable&, physics::Collidable&, physics::CollidablePair&> CollisionEndedNotify;

    // Settings (from the scene or template).
    bool useSingleGravity = false;
    bool isStatic = false;
    PhysicsOptions::CollisionGroupType customGroupType = PhysicsOptions::CollisionGroupType::Empty;
    bool usePlusBouncinessScale = false;
    double plusBouncinessScale = 1.0;

    // Runtime state (read by tests and the game).
    engine::Vector3 cacheAddForce{};
    std::deque<int> cacheGravityScale;
    std::deque<bool> phyEntityActivity;
    bool isTrigger = false;
    engine::Vector3 center{};
    std::shared_ptr<engine::PhysicMaterial> phyMat;

protected:
    void Awake() override {}
    void Start() override {}
    void OnEnable() override {}
    void OnDisable() override {}
    void OnDestroy() override;
    void FixedUpdate() override;
    virtual void LoadDataFromEngineCollider() {}
    virtual void CreateEntity() {}
    // Shared by the subclasses' CreateEntity: the start position, and recording the owner.
    physics::Vector3 StartPosition() const;
    void Adopt(std::shared_ptr<physics::Entity> body);

    std::shared_ptr<physics::Entity> phyEntity;

private:
    float mass = 1.0f;
    float gravityScale = 1.0f;
    bool rootInScaled = false;
    bool canUpdatePos = true;

    struct Subscriptions {
        engine::Multicast<physics::Entity&>::Token position = 0;
        engine::Multicast<physics::Collidable&, physics::Collidable&, physics::CollidablePair&, const physics::Contact&>::Token contact = 0;
        engine::Multicast<physics::Collidable&, physics::Collidable&, physics::CollidablePair&>::Token ended = 0;
        engine::Multicast<>::Token trigger = 0;
    };
    std::vector<Subscriptions> subscriptions_;
};

class PhysicsBoxEntity final : public PhysicsBaseEntity {
public:
    PhysicsBoxEntity() = default;
    PhysicsBoxEntity(const PhysicsBoxEntity& other) : PhysicsBaseEntity(other) {}
    std::string TypeName() const override { return "PhysicsBoxEntity"; }
    std::shared_ptr<engine::Component> Clone() const override { return engine::CloneOf(*this); }
    engine::Vector3 Size() const { return _size; }

protected:
    // The box collider: its trigger flag, size x the object's local scale, centre (unscaled)
    // and material. An object without one throws std::logic_error.
    void LoadDataFromEngineCollider() override;
    void CreateEntity() override;

private:
    engine::BoxCollider* _boxCollider = nullptr;
    engine::Vector3 _size{1.0f, 1.0f, 1.0f};
};

class PhysicsSphereEntity final : public PhysicsBaseEntity {
public:
    PhysicsSphereEntity() = default;
    PhysicsSphereEntity(const PhysicsSphereEntity& other) : PhysicsBaseEntity(other) {}
    std::string TypeName() const override { return "PhysicsSphereEntity"; }
    std::shared_ptr<engine::Component> Clone() const override { return engine::CloneOf(*this); }
    float Radius() const { return ridus; }

protected:
    // The sphere collider: trigger flag, radius (unscaled), centre and material. An object
    // without one throws std::logic_error.
    void LoadDataFromEngineCollider() override;
    void CreateEntity() override;

private:
    engine::SphereCollider* _sphereCollider = nullptr;
    float ridus = 1.0f;
};
