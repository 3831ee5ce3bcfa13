/*
 * Turns an object's waking, destruction and animation events into id-and-message calls on the
 * shared gameobjectNotify delegate. With nothing hooked there, events are dropped, not queued.
 */
#include "core/LuaGameObjectBridge.h"

#include <nlohmann/json.hpp>

#include "core/LuaModule.h"
#include "core/RootServices.h"
#include "engine/ComponentFactory.h"
#include "engine/GameObject.h"
#include "engine/Template.h"

void LuaGameObjectBridge::Deserialize(const nlohmann::json& fields, engine::TemplateContext& context) {
    context.Read(fields, "LuaObjectID", LuaObjectID);
}

void LuaGameObjectBridge::Awake() {
    // Without a host the lookup is skipped and the weak reference stays empty; the "Start" message
    // below does not depend on it.
    if (RootServices::host()) luaModule_ = RootServices::FindModule<LuaModule>("LuaModule");
    if (LuaObjectID != -1 && gameobjectNotify) gameobjectNotify(std::to_string(LuaObjectID), "Start");
}

void LuaGameObjectBridge::OnDestroy() {
    if (LuaObjectID != -1 && gameobjectNotify) gameobjectNotify(std::to_string(LuaObjectID), "Destroy");
    luaModule_.reset();
}

void LuaGameObjectBridge::OnAnimEvent(const std::string& eventName) {
    if (!gameobjectNotify || eventName.empty()) return;
    engine::GameObject* go = gameObject();
    if (go == nullptr) return;
    // Unlike "Start" and "Destroy", this id is the scene object's own, so it differs between
    // clones of one template.
    gameobjectNotify(std::to_string(go->GetInstanceID()), eventName);
}

namespace {
// Templates carry the bridge: registered with the component factory when the program starts.
const bool kRegistered =
    (engine::ComponentFactory::Register<LuaGameObjectBridge>(std::string(LuaGameObjectBridge::kTypeName)), true);
}  // namespace
