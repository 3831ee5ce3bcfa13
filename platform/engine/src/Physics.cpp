/*
 * Finds the colliders that touch a sphere and fills collider fields from template JSON.
 * OverlapSphere visits the scene objects, keeps the enabled colliders that are not destroyed, and
 * lets Touches do the geometry for each shape. The box and sphere versions of Deserialize run the
 * shared Collider part first and then read their own field. Two file-wide switches hold simulation
 * settings, and Reset turns both on.
 */
#include "engine/Physics.h"

#include <vector>

#include <algorithm>
#include <cmath>

#include "engine/GameObject.h"
#include "engine/Scene.h"
#include "engine/Template.h"

namespace engine {
namespace {

bool g_autoSimulation = true;
bool g_autoSyncTransforms = true;

// A missing field keeps the passed value, so callers hand in the current one as the default. Any
// length other than three goes to Fail, which must not return, because v[0] to v[2] are read right
// after it.
Vector3 ReadVector3(const nlohmann::json& fields, std::string_view field, TemplateContext& context, Vector3 value) {
    auto it = fields.find(std::string(field));
    if (it == fields.end()) return value;
    std::vector<float> v;
    context.Read(fields, field, v);
    if (v.size() != 3) context.Fail(field, "needs three numbers");
    return {v[0], v[1], v[2]};
}

}  // namespace

bool Physics::autoSimulation() { return g_autoSimulation; }
void Physics::SetAutoSimulation(bool on) { g_autoSimulation = on; }
bool Physics::autoSyncTransforms() { return g_autoSyncTransforms; }
void Physics::SetAutoSyncTransforms(bool on) { g_autoSyncTransforms = on; }
void Physics::Reset() { g_autoSimulation = g_autoSyncTransforms = true; }

namespace {

// Compares squared distances, which needs no square root. A touch at exactly the limit counts, and
// a collider that is neither sphere nor box does not match.
bool Touches(const Collider& c, Vector3 center, float radius) {
    const GameObject& go = *c.gameObject();
    if (const auto* sphere = dynamic_cast<const SphereCollider*>(&c)) {
        const Vector3 s = go.lossyScale();
        // The largest axis scale, taken without its sign, keeps the shape a sphere: radius 0.5
        // under scale (1, -3, 2) becomes 1.5, and a query radius of 1 makes the reach 2.5.
        const float scale = std::max({std::fabs(s.x), std::fabs(s.y), std::fabs(s.z)});
        const float reach = sphere->radius * scale + radius;
        return (go.TransformPoint(sphere->center) - center).sqrMagnitude() <= reach * reach;
    }
    if (const auto* box = dynamic_cast<const BoxCollider*>(&c)) {
        // The box point nearest the sphere's centre, found in the box's space, measured in world space.
        const Vector3 local = go.InverseTransformPoint(center);
        const Vector3 half = box->size * 0.5f;
        const Vector3 lo = box->center - half;
        const Vector3 hi = box->center + half;
        // std::clamp needs its low bound first, and a negative size swaps lo and hi. Size -2
        // around centre 0 gives lo 1 and hi -1, so the sorted range is -1 to 1.
        const Vector3 nearest{std::clamp(local.x, std::min(lo.x, hi.x), std::max(lo.x, hi.x)),
                              std::clamp(local.y, std::min(lo.y, hi.y), std::max(lo.y, hi.y)),
                              std::clamp(local.z, std::min(lo.z, hi.z), std::max(lo.z, hi.z))};
        return (go.TransformPoint(nearest) - center).sqrMagnitude() <= radius * radius;
    }
    return false;
}

}  // namespace

std::vector<Collider*> Physics::OverlapSphere(Vector3 center, float radius) {
    std::vector<Collider*> found;
    // The negated test turns away NaN together with negative radii; a zero radius still runs as a
    // point query.
    if (!(radius >= 0.0f)) return found;
    ForEachSceneObject(true, [&](GameObject& o) {
        for (const auto& comp : o.components()) {
            auto* c = dynamic_cast<Collider*>(comp.get());
            if (c != nullptr && c->enabled && !c->IsDestroyed() && Touches(*c, center, radius)) found.push_back(c);
        }
        return true;
    });
    return found;
}

void Collider::Deserialize(const nlohmann::json& fields, TemplateContext& context) {
    context.Read(fields, "enabled", enabled);
    context.Read(fields, "isTrigger", isTrigger);
    center = ReadVector3(fields, "center", context, center);
    // An absent material keeps the current one, while an explicit null removes it.
    if (auto it = fields.find("material"); it != fields.end()) {
        if (it->is_null()) {
            material.reset();
        } else if (!it->is_object()) {
            context.Fail("material", "needs an object or null");
        } else {
            const nlohmann::json& fieldsOfMaterial = it.value();
            // A fresh object is built instead of changing the current one, which other holders of
            // the shared pointer may still use.
            auto m = std::make_shared<PhysicMaterial>();
            std::string name;
            context.Read(fieldsOfMaterial, "name", name);
            m->set_name(std::move(name));
            context.Read(fieldsOfMaterial, "bounciness", m->bounciness);
            context.Read(fieldsOfMaterial, "staticFriction", m->staticFriction);
            context.Read(fieldsOfMaterial, "dynamicFriction", m->dynamicFriction);
            material = std::move(m);
        }
    }
}

void BoxCollider::Deserialize(const nlohmann::json& fields, TemplateContext& context) {
    Collider::Deserialize(fields, context);
    size = ReadVector3(fields, "size", context, size);
}

void SphereCollider::Deserialize(const nlohmann::json& fields, TemplateContext& context) {
    Collider::Deserialize(fields, context);
    context.Read(fields, "radius", radius);
}

}  // namespace engine
