#include "lua/Libraries.h"

// The Debian Lua 5.1 modules, linked statically; they speak the Lua 5.1 C API that LuaJIT gives.
extern "C" {
int luaopen_lpeg(lua_State* L);
int luaopen_bit(lua_State* L);
int luaopen_socket_core(lua_State* L);
int luaopen_cjson(lua_State* L);
int luaopen_cjson_safe(lua_State* L);
}

namespace lua::libs {

int OpenLpeg(lua_State* L) { return luaopen_lpeg(L); }
int OpenBit(lua_State* L) { return luaopen_bit(L); }
int OpenSocketCore(lua_State* L) { return luaopen_socket_core(L); }
int OpenCJson(lua_State* L) { return luaopen_cjson(L); }
int OpenCJsonSafe(lua_State* L) { return luaopen_cjson_safe(L); }

}  // namespace lua::libs
