/*
 * Both install forms end in one null check that throws; the cast picks the pointer overload,
 * avoiding endless recursion.
 */
#include "telemetry/LuaDebugService.h"

namespace Zt {

LuaDebugService& LuaDebugService::Instance() {
    static LuaDebugService instance;
    return instance;
}

void LuaDebugService::Install(lua_State* luaState) { Install(static_cast<const void*>(luaState)); }

void LuaDebugService::Install(const void* luaEnvOrState) {
    if (luaEnvOrState == nullptr) throw ArgumentNullError("luaEnvOrState");
}

}  // namespace Zt
