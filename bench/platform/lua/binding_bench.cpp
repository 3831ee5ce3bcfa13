// The binding's cost beside the bare LuaJIT C API doing the same work, in the same run:
//   GameUpdate: C++ calls an empty "LuaAPI.GameUpdate"(dt, unscaled) by its dotted name.
//   Static:     a script calls a bound static function (1000 calls per iteration).
//   Method:     a script calls a bound method on a bound object (1000 calls per iteration).
// Compare each Typed/Bound figure with its Bare neighbour: the ratio is the overhead.

#include <benchmark/benchmark.h>

#include <memory>

#include "lua/Class.h"
#include "lua/State.h"

namespace {

constexpr const char* kEntry = "LuaAPI = {} function LuaAPI.GameUpdate(dt, unscaled) end";

// The host's per-frame path: by its prepared name, protected, with the traceback handler.
void GameUpdateTyped(benchmark::State& st) {
    lua::State state;
    state.DoString(kEntry, "=bench");
    lua::DottedName entry(state, "LuaAPI.GameUpdate");
    for (auto _ : st) {
        state.CallDotted(entry, 0.016f, 0.016f);
    }
}
BENCHMARK(GameUpdateTyped);

// By the name as text (split and hashed on every call).
void GameUpdateByText(benchmark::State& st) {
    lua::State state;
    state.DoString(kEntry, "=bench");
    for (auto _ : st) {
        state.CallDotted("LuaAPI.GameUpdate", 0.016f, 0.016f);
    }
}
BENCHMARK(GameUpdateByText);

// Through a function handle looked up again each time (handle made and released per call).
void GameUpdateHandle(benchmark::State& st) {
    lua::State state;
    state.DoString(kEntry, "=bench");
    for (auto _ : st) {
        state.GetFunction("LuaAPI.GameUpdate").Call(0.016f, 0.016f);
    }
}
BENCHMARK(GameUpdateHandle);

void GameUpdateBare(benchmark::State& st) {
    lua::State state;
    state.DoString(kEntry, "=bench");
    lua_State* L = state.L();
    for (auto _ : st) {
        lua_getfield(L, LUA_GLOBALSINDEX, "LuaAPI");
        lua_getfield(L, -1, "GameUpdate");
        lua_pushnumber(L, 0.016);
        lua_pushnumber(L, 0.016);
        if (lua_pcall(L, 2, 0, 0) != 0) lua_pop(L, 1);
        lua_pop(L, 1);
    }
}
BENCHMARK(GameUpdateBare);

struct Counter {
    double total = 0;
    double Add(double v) {
        total += v;
        return total;
    }
    static double Sum(double a, double b) { return a + b; }
};

// Runs `chunk` (a loop of 1000 calls) once per iteration through a bare pcall.
void RunLoop(benchmark::State& st, lua::State& state, const char* chunk) {
    lua_State* L = state.L();
    if (luaL_loadstring(L, chunk) != 0) {
        st.SkipWithError(lua_tostring(L, -1));
        return;
    }
    int fn = luaL_ref(L, LUA_REGISTRYINDEX);
    for (auto _ : st) {
        lua_rawgeti(L, LUA_REGISTRYINDEX, fn);
        if (lua_pcall(L, 0, 0, 0) != 0) {
            st.SkipWithError(lua_tostring(L, -1));
            lua_pop(L, 1);
            break;
        }
    }
    st.SetItemsProcessed(st.iterations() * 1000);
}

void StaticBound(benchmark::State& st) {
    lua::State state;
    lua::Class<Counter>(state, "Bench.Counter").Static<&Counter::Sum>("Sum");
    RunLoop(st, state, "local f = Bench.Counter.Sum local x = 0 for i = 1, 1000 do x = Bench.Counter.Sum(x, 1) end");
}
BENCHMARK(StaticBound);

int BareSum(lua_State* L) {
    lua_pushnumber(L, Counter::Sum(luaL_checknumber(L, 1), luaL_checknumber(L, 2)));
    return 1;
}

void StaticBare(benchmark::State& st) {
    lua::State state;
    lua_State* L = state.L();
    lua_newtable(L);
    lua_newtable(L);
    lua_pushcfunction(L, &BareSum);
    lua_setfield(L, -2, "Sum");
    lua_setfield(L, -2, "Counter");
    lua_setglobal(L, "Bare");
    RunLoop(st, state, "local x = 0 for i = 1, 1000 do x = Bare.Counter.Sum(x, 1) end");
}
BENCHMARK(StaticBare);

void MethodBound(benchmark::State& st) {
    lua::State state;
    lua::Class<Counter>(state, "Bench.Counter").Method<&Counter::Add>("Add");
    auto counter = std::make_shared<Counter>();
    state.Set("counter", counter);
    RunLoop(st, state, "local c = counter for i = 1, 1000 do c:Add(1) end");
}
BENCHMARK(MethodBound);

int BareAdd(lua_State* L) {
    auto* c = *static_cast<Counter**>(luaL_checkudata(L, 1, "BareCounter"));
    lua_pushnumber(L, c->Add(luaL_checknumber(L, 2)));
    return 1;
}

void MethodBare(benchmark::State& st) {
    lua::State state;
    lua_State* L = state.L();
    Counter counter;
    *static_cast<Counter**>(lua_newuserdata(L, sizeof(Counter*))) = &counter;
    luaL_newmetatable(L, "BareCounter");
    lua_newtable(L);
    lua_pushcfunction(L, &BareAdd);
    lua_setfield(L, -2, "Add");
    lua_setfield(L, -2, "__index");
    lua_setmetatable(L, -2);
    lua_setglobal(L, "counter");
    RunLoop(st, state, "local c = counter for i = 1, 1000 do c:Add(1) end");
}
BENCHMARK(MethodBare);

}  // namespace
