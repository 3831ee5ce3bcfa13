#pragma once
// The scripts' side of Zt.LuaDebugService.

namespace lua {
class State;
}

void BindLuaDebugService(lua::State& state);
