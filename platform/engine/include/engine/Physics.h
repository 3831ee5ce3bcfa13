#pragma once
// The engine's own physics, as far as the system sees it: the two switches of its simulation,
// and the box and sphere colliders with their physics material. The engine simulates nothing
// itself; the colliders are shapes that other code reads (the fixed-point physics of the
// mini-games builds its bodies from them). Main thread only.

#include <memory>
#include <string>
#include <vector>

#include "engine/Component.h"
#include "engine/Math.h"
#include "engine/Object.h"

namespace engine {

class Collider;

class Physics {
public:
    // Whether the engine steps its own physics in the fixed steps; default true.
    static bool autoSimulation();
    static void SetAutoSimulation(bool on);
    // Whether transform changes are synced to the engine's physics at once; default true.
    static bool autoSyncTransforms();
    static void SetAutoSyncTransforms(bool on);
    // Both back to true (Engine::Shutdown does this).
    static void Reset();

    // ---- queries ----
    // The colliders whose shape touches the sphere (world centre, world radius): enabled
    // colliders (triggers included) on active objects of the loaded scenes, in scene order
    // (depth first). A sphere collider's world radius is its radius times the largest absolute
    // component of its object's lossy scale; a box is tested in its object's space (rotation and
    // scale applied), so it is exact for rotated and scaled boxes. A negative or NaN radius
    // finds nothing.
    static std::vector<Collider*> OverlapSphere(Vector3 center, float radius);
};

// Surface properties of a collider (an asset: colliders share it).
class PhysicMaterial : public Object {
public:
    PhysicMaterial() = default;
    explicit PhysicMaterial(std::string name) : Object(std::move(name)) {}
    std::string TypeName() const override { return "PhysicMaterial"; }
    float bounciness = 0.0f;
    float staticFriction = 0.6f;
    float dynamicFriction = 0.6f;
};

// Base of the colliders: an enabled flag of its own (a collider is not a behaviour), a trigger
// flag, a centre in the object's local space and a material (none by default).
//
// Template fields: "enabled" (bool), "isTrigger" (bool), "center" ([x, y, z]), "material"
// (null or {"name", "bounciness", "staticFriction", "dynamicFriction"}, a material of its own).
class Collider : public Component {
public:
    std::string TypeName() const override { return "Collider"; }
    void Deserialize(const nlohmann::json& fields, TemplateContext& context) override;

    bool enabled = true;
    bool isTrigger = false;
    Vector3 center{};
    std::shared_ptr<PhysicMaterial> material;

protected:
    Collider() = default;
    Collider(const Collider&) = default;
};

// A box: "size" ([x, y, z], default 1, 1, 1) in the object's local space.
class BoxCollider final : public Collider {
public:
    BoxCollider() = default;
    BoxCollider(const BoxCollider&) = default;
    std::string TypeName() const override { return "BoxCollider"; }
    std::shared_ptr<Component> Clone() const override { return CloneOf(*this); }
    void Deserialize(const nlohmann::json& fields, TemplateContext& context) override;
    Vector3 size{1.0f, 1.0f, 1.0f};
};

// A sphere: "radius" (default 0.5).
class SphereCollider final : public Collider {
public:
    SphereCollider() = default;
    SphereCollider(const SphereCollider&) = default;
    std::string TypeName() const override { return "SphereCollider"; }
    std::shared_ptr<Component> Clone() const override { return CloneOf(*this); }
    void Deserialize(const nlohmann::json& fields, TemplateContext& context) override;
    float radius = 0.5f;
};

}  // namespace engine
