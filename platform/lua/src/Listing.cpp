/*
 * Reads a state's class records and returns them as plain C++ data: names, base names and the
 * bound functions by kind. ListBoundClasses walks the table of records and collects the rest
 * through the helpers, which leave the stack as they found it. Lists are sorted, because Lua walks
 * a table in no fixed order.
 */
#include "lua/Listing.h"

#include <algorithm>

#include "Registry.h"
#include "lua/Core.h"
#include "lua/State.h"

namespace lua {

namespace {

// The string keys of the table field `field` of the table at `record` whose values are bound
// (C) functions: a class's statics table is also its namespace, where nested tables are other
// classes and script functions may have been put.
std::vector<std::string> FunctionNames(lua_State* L, int record, const char* field) {
    std::vector<std::string> names;
    lua_getfield(L, record, field);
    if (lua_istable(L, -1)) {
        const int table = lua_gettop(L);
        lua_pushnil(L);
        while (lua_next(L, table) != 0) {
            // The key's type is tested before lua_tostring, which would turn a number key into a
            // string in place and confuse lua_next.
            if (lua_type(L, -2) == LUA_TSTRING && lua_iscfunction(L, -1)) names.emplace_back(lua_tostring(L, -2));
            // Drops the value but leaves the key, from which lua_next goes on.
            lua_pop(L, 1);
        }
    }
    lua_pop(L, 1);
    std::sort(names.begin(), names.end());
    return names;
}

std::string StringField(lua_State* L, int table, const char* field) {
    lua_getfield(L, table, field);
    std::string text = lua_type(L, -1) == LUA_TSTRING ? lua_tostring(L, -1) : "";
    lua_pop(L, 1);
    return text;
}

}  // namespace

// Returns an empty list when the state has no lua_State or no table of classes.
std::vector<BoundClass> ListBoundClasses(const State& state) {
    std::vector<BoundClass> out;
    lua_State* L = state.L();
    if (!L) return out;
    StackGuard guard(L);
    PushRegistry(L, Key::Classes);
    const int classes = lua_gettop(L);
    if (!lua_istable(L, classes)) return out;
    lua_pushnil(L);
    while (lua_next(L, classes) != 0) {
        const int record = lua_gettop(L);
        if (lua_istable(L, record)) {
            BoundClass c;
            c.name = StringField(L, record, "name");
            lua_getfield(L, record, "parent");
            // A base is reported by its name in this state; without a base the field keeps its
            // initial value.
            if (lua_istable(L, -1)) c.parent = StringField(L, lua_gettop(L), "name");
            lua_pop(L, 1);
            c.statics = FunctionNames(L, record, "statics");
            c.methods = FunctionNames(L, record, "methods");
            c.getters = FunctionNames(L, record, "getters");
            c.setters = FunctionNames(L, record, "setters");
            c.staticGetters = FunctionNames(L, record, "staticGetters");
            c.staticSetters = FunctionNames(L, record, "staticSetters");
            out.push_back(std::move(c));
        }
        // Cuts back to the key, whatever the lines above have pushed.
        lua_settop(L, record - 1);
    }
    std::sort(out.begin(), out.end(), [](const BoundClass& a, const BoundClass& b) { return a.name < b.name; });
    return out;
}

}  // namespace lua
