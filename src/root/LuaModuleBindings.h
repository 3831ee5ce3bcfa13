#pragma once
// The registration of every bound class with the Lua state, called once when the Lua host
// creates its state. Each subsystem adds one call for its *_lua.cpp binder in
// LuaModuleBindings_lua.cpp.

namespace lua {
class State;
}

void RegisterBindings(lua::State& state);
