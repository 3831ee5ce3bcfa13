// The scripts' side of GuestureCheck and LuaGameObjectBridge.

#include "core/GuestureCheck.h"
#include "core/LuaGameObjectBridge.h"
#include "core/GuestureCheck_lua.h"
#include "core/UIContainer_lua.h"
#include "engine/GameObject.h"
#include "lua/Class.h"
#include "lua/State.h"

// One call binds all three classes. Instance is handed over as a callable rather than as a value
// taken here.
void BindMainRoad(lua::State& state) {
    lua::Class<GuestureCheck, engine::Component>(state, "GuestureCheck")
        .StaticProperty("Instance", [] { return GuestureCheck::Instance(); });
    // Scripts can both read and write LuaObjectID through the getter and setter pair; OnAnimEvent
    // forwards the name unchanged.
    lua::Class<LuaGameObjectBridge, engine::Component>(state, "LuaGameObjectBridge")
        .Property(
            "LuaObjectID", [](LuaGameObjectBridge& b) { return b.LuaObjectID; },
            [](LuaGameObjectBridge& b, std::int32_t id) { b.LuaObjectID = id; })
        .Method("OnAnimEvent", [](LuaGameObjectBridge& b, const std::string& name) { b.OnAnimEvent(name); });
    // UIContainer's binding is kept in its own unit.
    UIContainerLua::Bind(state);
}
