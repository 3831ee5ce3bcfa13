#pragma once
// Bodies of the physics engine: kinematic and dynamic spheres and oriented boxes.
//
// A body (`Entity`) has a position (its centre), an orientation, linear and angular velocity,
// a mass (dynamic bodies) or none (kinematic: not moved by gravity, impulses or contacts, but it
// does move by its own velocity), a material of its own, an optional personal gravity, and a
// collidable (`Collidable`) that carries the collision rules, the owner tag and the events.
// Ids are handed out in creation order, process-wide; every order inside a step is an id order.
//
// Events (engine::Multicast, raised on the main thread after a step's integration, see
// physics/Space.h): PositionUpdated(entity) for every active body the step moved,
// ContactCreated(self, other, pair, contact) when a pair gains a contact it did not have in the
// step before, CollisionEnded(self, other, pair) when a pair that touched stops touching, is
// deactivated or leaves the space.

#include <any>
#include <cstdint>
#include <map>
#include <memory>
#include <utility>

#include "engine/Multicast.h"
#include "physics/Math.h"

namespace physics {

class Entity;
class Space;
class Collidable;
class CollidablePair;

// Surface properties of one body. Every body owns its material (a copy, never a shared default
// object). Two materials combine by the mean of each property: (a + b) / 2, truncated.
struct Material {
    Fixed Bounciness = Fixed::Zero();
    Fixed StaticFriction = Fixed::Ratio(3, 5);
    Fixed KineticFriction = Fixed::Ratio(3, 10);
    friend constexpr bool operator==(const Material&, const Material&) = default;

    static constexpr Fixed Combine(Fixed a, Fixed b) { return (a + b) / 2; }
};

// Process-wide response settings.
class MaterialManager {
public:
    // Approach speed (units per second) at or below which a contact does not bounce; at 0 every
    // approaching contact bounces. Default 1/5.
    static Fixed BouncinessVelocityThreshold;
};

// What happens between two collidables, from the weakest to the strongest restriction.
// Defer: the collidable has no rule of its own; the group-pair table, then Normal, decide.
enum class CollisionRule {
    Defer = 0,
    Normal = 1,         // contacts are found, reported and pushed apart
    NoSolver = 2,       // contacts are found and reported, nothing is pushed
    NoNarrowPhase = 3,  // paired, no contacts, no events
    NoBroadPhase = 4,   // never paired
};

// A collision group; groups are compared by their id (creation order).
class CollisionGroup {
public:
    CollisionGroup();
    std::uint64_t Id() const { return id_; }

private:
    std::uint64_t id_;
};

// An unordered pair of groups (stored by ascending group id).
struct CollisionGroupPair {
    CollisionGroupPair(const std::shared_ptr<CollisionGroup>& a, const std::shared_ptr<CollisionGroup>& b);
    std::shared_ptr<CollisionGroup> A, B;
    std::pair<std::uint64_t, std::uint64_t> Key() const { return {A->Id(), B->Id()}; }
};

// The collision rules of one collidable, and the process-wide group-pair table.
class CollisionRules {
public:
    CollisionRule Personal = CollisionRule::Defer;
    // The collidable's group (none: no group rule applies to it).
    std::shared_ptr<CollisionGroup> Group;

    // The process-wide table: the rule of a pair of groups (added, replaced, removed, cleared).
    static void AddGroupPairRule(const CollisionGroupPair& pair, CollisionRule rule);
    static void RemoveGroupPairRule(const CollisionGroupPair& pair);
    static void ClearGroupPairRules();
    static std::size_t GroupPairRuleCount();

    // The rule between two collidables: the stronger of the two personal rules; when both
    // defer, the table's rule for their groups (both must have a group); otherwise Normal.
    static CollisionRule RuleBetween(const CollisionRules& a, const CollisionRules& b);
};

// One point of contact of a pair. The normal points from the pair's first collidable (the one
// of the lower body id) toward its second; the depth is how far they overlap along it. Id names
// the feature that touches (a face, edge or corner region), so a contact that moves to another
// feature is a new contact.
struct Contact {
    Vector3 Position;
    Vector3 Normal;
    Fixed PenetrationDepth;
    int Id = 0;
};

// The handler of a pair of collidables that the broad phase found.
class CollidablePair {
public:
    CollidablePair(Collidable& a, Collidable& b, CollisionRule rule) : a_(&a), b_(&b), rule_(rule) {}
    Collidable& CollidableA() const { return *a_; }
    Collidable& CollidableB() const { return *b_; }
    CollisionRule Rule() const { return rule_; }
    // Contacts of the last step (0 or 1).
    int ContactCount() const { return hasContact_ ? 1 : 0; }
    const Contact& CurrentContact() const { return contact_; }

private:
    friend class Space;
    Collidable* a_;
    Collidable* b_;
    CollisionRule rule_;
    bool hasContact_ = false;
    Contact contact_;
};

// The collision side of a body.
class Collidable {
public:
    explicit Collidable(Entity& owner) : entity_(&owner) {}
    Collidable(const Collidable&) = delete;
    Collidable& operator=(const Collidable&) = delete;

    Entity& OwningEntity() const { return *entity_; }
    physics::CollisionRules CollisionRules;
    // Whatever the owner of the body records (a scene object, for one); empty by default.
    std::any Tag;

    struct EventSet {
        engine::Multicast<Entity&> PositionUpdated;
        engine::Multicast<Collidable&, Collidable&, CollidablePair&, const Contact&> ContactCreated;
        engine::Multicast<Collidable&, Collidable&, CollidablePair&> CollisionEnded;
    } Events;

private:
    Entity* entity_;
};

// The activity of a body in a space. A body outside every space has no island.
class SimulationIsland {
public:
    bool IsActive() const { return active_; }
    // Inactive: the body neither moves nor touches anything; its touching pairs end at once,
    // with collision-ended events.
    void SetActive(bool active);

private:
    friend class Space;
    friend class Entity;
    explicit SimulationIsland(Entity& entity) : entity_(&entity) {}
    Entity* entity_;
    bool active_ = true;
};

enum class ShapeKind { Sphere, Box };

class Entity {
public:
    virtual ~Entity();
    Entity(const Entity&) = delete;
    Entity& operator=(const Entity&) = delete;

    std::uint64_t Id() const { return id_; }
    ShapeKind Shape() const { return shape_; }
    bool IsDynamic() const { return invMass_.raw != 0; }
    // Dynamic bodies: the mass; kinematic: 0.
    Fixed Mass() const { return mass_; }
    Fixed InverseMass() const { return invMass_; }

    Vector3 Position;
    // Unit quaternion; set values are used as given (the step keeps it normalised).
    Quaternion Orientation;
    Vector3 LinearVelocity;
    Vector3 AngularVelocity;
    Vector3 LinearMomentum() const { return LinearVelocity * mass_; }
    // Kinematic bodies ignore momentum; on dynamic ones velocity = momentum / mass.
    void SetLinearMomentum(Vector3 p);
    Vector3 AngularMomentum() const;
    void SetAngularMomentum(Vector3 l);
    // Dynamic bodies: velocity += impulse / mass. Kinematic bodies ignore it.
    void ApplyLinearImpulse(Vector3 impulse);

    // A personal gravity replaces the space's for this body.
    bool HasPersonalGravity() const { return hasGravity_; }
    Vector3 Gravity() const { return gravity_; }
    void SetGravity(Vector3 g) { gravity_ = g, hasGravity_ = true; }
    void ClearGravity() { hasGravity_ = false; }

    physics::Material Material;
    Collidable& CollisionInformation() { return collidable_; }
    const Collidable& CollisionInformation() const { return collidable_; }
    // The body's island: present while the body is in a space, nullptr otherwise.
    SimulationIsland* Island() { return space_ != nullptr ? &island_ : nullptr; }
    bool IsActive() const { return space_ != nullptr && island_.active_; }
    Space* OwningSpace() const { return space_; }

    // Half sizes along the body's own axes (a sphere: its radius on each).
    virtual Vector3 HalfExtents() const = 0;

protected:
    // Kinematic when mass <= 0.
    Entity(ShapeKind shape, Vector3 position, Fixed mass);
    // Inverse inertia about the body's own axes (dynamic bodies).
    Vector3 invInertiaLocal_;

private:
    friend class Space;
    friend class SimulationIsland;
    friend class BroadPhase;
    Matrix3x3 InverseInertiaWorld() const;

    std::uint64_t id_;
    ShapeKind shape_;
    Fixed mass_;
    Fixed invMass_;
    bool hasGravity_ = false;
    Vector3 gravity_;
    Collidable collidable_;
    SimulationIsland island_;
    Space* space_ = nullptr;
    bool queries_ = false;  // looks for partners in the current step
    int broadLeaf_ = -1;    // its leaf in the space's broad phase
};

class Sphere final : public Entity {
public:
    // Kinematic.
    Sphere(Vector3 position, Fixed radius);
    // Dynamic (kinematic when mass <= 0).
    Sphere(Vector3 position, Fixed radius, Fixed mass);
    Fixed Radius() const { return radius_; }
    Vector3 HalfExtents() const override { return {radius_, radius_, radius_}; }

private:
    Fixed radius_;
};

class Box final : public Entity {
public:
    Box(Vector3 position, Fixed width, Fixed height, Fixed length);
    Box(Vector3 position, Fixed width, Fixed height, Fixed length, Fixed mass);
    Fixed Width() const { return half_.X * 2; }
    Fixed Height() const { return half_.Y * 2; }
    Fixed Length() const { return half_.Z * 2; }
    Vector3 HalfExtents() const override { return half_; }

private:
    Vector3 half_;
};

}  // namespace physics
