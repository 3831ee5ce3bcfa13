#include "engine/Physics.h"

#include <vector>

#include "engine/Template.h"

namespace engine {
namespace {

bool g_autoSimulation = true;
bool g_autoSyncTransforms = true;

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

void Collider::Deserialize(const nlohmann::json& fields, TemplateContext& context) {
    context.Read(fields, "enabled", enabled);
    context.Read(fields, "isTrigger", isTrigger);
    center = ReadVector3(fields, "center", context, center);
    if (auto it = fields.find("material"); it != fields.end()) {
        if (it->is_null()) {
            material.reset();
        } else if (!it->is_object()) {
            context.Fail("material", "needs an object or null");
        } else {
            const nlohmann::json& fieldsOfMaterial = it.value();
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
