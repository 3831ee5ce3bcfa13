#pragma once
// Openers of the script libraries linked into the app (never looked up on a search path):
// LPeg, LuaBitOp, LuaSocket's core, lua-cjson and its safe variant, and our own "pb".

#include <lua.hpp>

namespace lua::libs {

int OpenLpeg(lua_State* L);        // "lpeg"
int OpenBit(lua_State* L);         // "bit"
int OpenSocketCore(lua_State* L);  // "socket.core"
int OpenCJson(lua_State* L);       // "cjson"
int OpenCJsonSafe(lua_State* L);   // "cjson.safe"
int OpenPb(lua_State* L);          // "pb" (see lua/Pb.h)

}  // namespace lua::libs
