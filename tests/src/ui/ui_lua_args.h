#pragma once
// The UI relay's values as the app's Lua host hands them to "LuaAPI.UI.OnEvent": flags and
// numbers as Lua values, objects as bound objects.

#include "lua/Class.h"
#include "ui/UIEventHandle.h"

namespace uitest {

struct ArgValue {
    ScriptObject value;
};

}  // namespace uitest

namespace lua {
template <>
struct Stack<uitest::ArgValue> {
    static void Push(lua_State* L, const uitest::ArgValue& v) {
        if (const bool* b = UIEventHandle::AsFlag(v.value)) {
            lua_pushboolean(L, *b ? 1 : 0);
        } else if (const double* d = UIEventHandle::AsNumber(v.value)) {
            lua_pushnumber(L, *d);
        } else {
            Stack<ScriptObject>::Push(L, v.value);
        }
    }
};
}  // namespace lua
