// Zt.LuaDebugService for the scripts: Zt.LuaDebugService.Instance:Install(state) takes any value
// but nil (a nil or missing argument raises the argument-null error naming "luaEnvOrState");
// Zt.LuaDebugService.TriggerManualPause() answers false.

#include "telemetry/LuaDebugService_lua.h"

#include "lua/Class.h"
#include "lua/State.h"
#include "telemetry/LuaDebugService.h"

void BindLuaDebugService(lua::State& state) {
    using Zt::LuaDebugService;
    lua::Class<LuaDebugService>(state, "Zt.LuaDebugService")
        .StaticProperty("Instance", [] { return &LuaDebugService::Instance(); })
        .Static("TriggerManualPause", [] { return LuaDebugService::TriggerManualPause(); })
        .Method("Install", [](LuaDebugService& self, lua_State* L) {
            // The script's value is handed on as a plain object; nil stands for null.
            const bool given = lua_gettop(L) >= 2 && !lua_isnil(L, 2);
            self.Install(given ? static_cast<const void*>(L) : nullptr);
        });
}
