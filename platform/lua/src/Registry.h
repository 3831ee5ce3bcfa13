#pragma once
// Keys of the binding layer's entries in the Lua registry (light userdata addresses).

#include <lua.hpp>

namespace lua {

enum class Key { Anchor, State, Classes, Metatables, Objects, GenericMeta, Helpers, Routines };

inline void* RegistryKey(Key key) {
    static char keys[8];
    return &keys[static_cast<int>(key)];
}

// Pushes registry[key].
inline void PushRegistry(lua_State* L, Key key) {
    lua_pushlightuserdata(L, RegistryKey(key));
    lua_rawget(L, LUA_REGISTRYINDEX);
}

}  // namespace lua
