/*
 * Runs Lua functions as engine coroutines. Start puts the function and its arguments on a new Lua
 * thread and hands RunScript to the host; RunScript resumes the thread, reads the wait it yielded,
 * awaits the engine's counterpart and resumes again until the script returns or fails. The Lua
 * helpers build those waits and refuse to run outside threads that Start has marked.
 * InstallRoutines must run before scripts can use any of this.
 */
#include "lua/Routines.h"

#include <string>

#include "Registry.h"
#include "engine/Component.h"
#include "lua/Class.h"

namespace lua {

namespace {

// Marker of the waits that the helpers yield (the address identifies them).
char kWaitMarker;

// Lives inside Lua userdata, so the host function lasts until Lua collects the box.
struct HostBox {
    RoutineHost host;
};

int HostGc(lua_State* L) {
    // Lua frees only the raw memory, so the destructor has to be called by hand.
    static_cast<HostBox*>(lua_touserdata(L, 1))->~HostBox();
    return 0;
}

// One script routine: the Lua thread, referenced from the registry while it runs.
struct ScriptRoutine {
    std::shared_ptr<Anchor> anchor;
    lua_State* thread = nullptr;
    // This registry reference keeps the collector from taking the thread while it is suspended.
    int threadRef = LUA_NOREF;
    int nargs = 0;
    ~ScriptRoutine() {
        if (anchor && anchor->L && threadRef != LUA_NOREF) luaL_unref(anchor->L, LUA_REGISTRYINDEX, threadRef);
    }
};

std::string Text(lua_State* L, int index) {
    size_t n = 0;
    const char* s = lua_type(L, index) == LUA_TSTRING || lua_type(L, index) == LUA_TNUMBER ? lua_tolstring(L, index, &n) : nullptr;
    if (s) return std::string(s, n);
    return std::string("(error object is a ") + lua_typename(L, lua_type(L, index)) + " value)";
}

// The wait a routine yielded.
struct Yielded {
    enum class Kind { Frames, Seconds, Realtime, Operation, Routine } kind = Kind::Frames;
    double amount = 1;
    std::shared_ptr<engine::AsyncOperation> operation;
    std::shared_ptr<engine::Coroutine> routine;
};

// Turns the yielded values into a wait and empties the stack. coroutine.step(3) yields the marker,
// "frames" and 3, which gives Frames with amount 3. A plain coroutine.yield() has no marker and
// keeps the defaults, so it waits one frame; so does an unknown kind.
Yielded ReadYield(lua_State* co) {
    Yielded y;
    int n = lua_gettop(co);
    if (n >= 2 && lua_touserdata(co, 1) == &kWaitMarker) {
        std::string kind = lua_tostring(co, 2) ? lua_tostring(co, 2) : "";
        if (kind == "frames") {
            y.kind = Yielded::Kind::Frames;
            y.amount = lua_tonumber(co, 3);
        } else if (kind == "seconds") {
            y.kind = Yielded::Kind::Seconds;
            y.amount = lua_tonumber(co, 3);
        } else if (kind == "realtime") {
            y.kind = Yielded::Kind::Realtime;
            y.amount = lua_tonumber(co, 3);
        } else if (kind == "operation") {
            y.kind = Yielded::Kind::Operation;
            y.operation = Stack<std::shared_ptr<engine::AsyncOperation>>::Get(co, 3);
        } else if (kind == "routine") {
            y.kind = Yielded::Kind::Routine;
            y.routine = Stack<std::shared_ptr<engine::Coroutine>>::Get(co, 3);
        }
    }
    // With the stack empty, the next resume passes nothing and the script's yield returns no
    // values.
    lua_settop(co, 0);
    return y;
}

engine::Routine RunScript(std::shared_ptr<ScriptRoutine> r) {
    while (true) {
        // Tested on every pass, because the state may close while the routine is waiting.
        if (!r->anchor->L) co_return;  // the state is closed
        lua_State* co = r->thread;
        int status = lua_resume(co, r->nargs);
        // The arguments belong to the first resume only; later ones continue a yield.
        r->nargs = 0;
        if (status == 0) co_return;
        if (status != LUA_YIELD) {
            std::string message = Text(co, -1);
            // A failed thread keeps its call stack, so the trace can still be taken from it here.
            // The text is built on the main state's stack and copied before the pop.
            luaL_traceback(r->anchor->L, co, nullptr, 0);
            std::string traceback = lua_tostring(r->anchor->L, -1);
            lua_pop(r->anchor->L, 1);
            throw LuaException(std::move(message), std::move(traceback));
        }
        Yielded y = ReadYield(co);
        switch (y.kind) {
        case Yielded::Kind::Frames: {
            // Waits at least one frame and drops fractions: 0 becomes 1, and 2.9 becomes 2.
            int frames = y.amount < 1 ? 1 : static_cast<int>(y.amount);
            for (int i = 0; i < frames; ++i) co_await engine::WaitForNextFrame{};
            break;
        }
        case Yielded::Kind::Seconds:
            co_await engine::WaitForSeconds{static_cast<float>(y.amount)};
            break;
        case Yielded::Kind::Realtime:
            co_await engine::WaitForSecondsRealtime{static_cast<float>(y.amount)};
            break;
        case Yielded::Kind::Operation:
            // An empty operation is not awaited; the script is resumed at once.
            if (y.operation) co_await y.operation;
            break;
        case Yielded::Kind::Routine:
            if (y.routine) co_await y.routine;
            break;
        }
    }
}

int Start(lua_State* L) {
    luaL_checktype(L, 1, LUA_TFUNCTION);
    PushRegistry(L, Key::Routines);
    auto* host = static_cast<HostBox*>(lua_touserdata(L, -1));
    lua_pop(L, 1);
    std::shared_ptr<engine::Coroutine> handle;
    {
        std::string error;
        try {
            if (!host || !host->host) throw std::runtime_error("coroutine.start: no routine host");
            auto r = std::make_shared<ScriptRoutine>();
            r->anchor = Anchor::Of(L);
            // Everything above the function is an argument: start(f, 10, 20) has a top of 3, so
            // nargs is 2.
            int nargs = lua_gettop(L) - 1;
            lua_State* co = lua_newthread(L);
            r->thread = co;
            // luaL_ref pops the value it stores, so it is given a duplicate; the original is
            // popped afterwards.
            lua_pushvalue(L, -1);
            r->threadRef = luaL_ref(L, LUA_REGISTRYINDEX);
            lua_pop(L, 1);
            // Mark the thread as a hosted routine.
            lua_getfield(L, LUA_REGISTRYINDEX, "radav.routines");
            // lua_pushthread pushes onto the thread's own stack, so the value has to be moved over
            // to L to serve as the table key.
            lua_pushthread(co);
            lua_xmove(co, L, 1);
            lua_pushboolean(L, 1);
            lua_rawset(L, -3);
            lua_pop(L, 1);
            // Copies the function and then its arguments in order, the layout lua_resume expects
            // for a first run. With two arguments, three values move across.
            for (int i = 1; i <= nargs + 1; ++i) lua_pushvalue(L, i);
            lua_xmove(L, co, nargs + 1);
            r->nargs = nargs;
            // The mark and the arguments must be in place by now, since the host may run the
            // script up to its first wait. The coroutine shares ownership of r, which keeps the
            // thread referenced after this function returns.
            handle = host->host(RunScript(r));
        } catch (const std::exception& e) {
            error = e.what();
        }
        if (!error.empty()) {
            lua_pushstring(L, error.c_str());
            return lua_error(L);
        }
    }
    lua_settop(L, 0);
    Stack<std::shared_ptr<engine::Coroutine>>::Push(L, handle);
    return 1;
}

int Stop(lua_State* L) {
    std::string error;
    try {
        auto handle = Stack<std::shared_ptr<engine::Coroutine>>::Get(L, 1);
        // Does nothing for an empty or finished handle, or when the object hosting it is no longer
        // alive.
        if (handle && !handle->isDone() && engine::Object::IsAlive(handle->host())) handle->host()->StopCoroutine(handle);
    } catch (const std::exception& e) {
        error = e.what();
    }
    if (!error.empty()) {
        lua_pushstring(L, error.c_str());
        return lua_error(L);
    }
    return 0;
}

// Each helper yields the marker, a kind and a value, the layout ReadYield expects. check runs
// first: running() is nil on the main thread, and a coroutine made with coroutine.create is
// missing from hosted. Its error level 3 blames the script line that called the helper. waitFor
// chooses by the text from tostring: a value starting with "engine.Coroutine" is a routine,
// anything else an operation.
constexpr const char* kHelpers = R"LUA(
local marker, hosted = ...
local yield, running, error, type = coroutine.yield, coroutine.running, error, type
local function check(name)
  local co = running()
  if co == nil or not hosted[co] then
    error("coroutine." .. name .. " must be called inside a routine started with coroutine.start", 3)
  end
end
function coroutine.step(n)
  check("step")
  return yield(marker, "frames", n or 1)
end
function coroutine.wait(seconds)
  check("wait")
  if type(seconds) ~= "number" then error("coroutine.wait: seconds expected", 2) end
  return yield(marker, "seconds", seconds)
end
function coroutine.waitRealtime(seconds)
  check("waitRealtime")
  if type(seconds) ~= "number" then error("coroutine.waitRealtime: seconds expected", 2) end
  return yield(marker, "realtime", seconds)
end
function coroutine.waitFor(x)
  check("waitFor")
  local kind = tostring(x):match("^engine%.Coroutine") and "routine" or "operation"
  return yield(marker, kind, x)
end
)LUA";

}  // namespace

// Needs the standard coroutine table to be loaded already, because start, stop and the helpers are
// added to it.
void InstallRoutines(State& state, RoutineHost host) {
    lua_State* L = state.L();
    StackGuard guard(L);

    Class<engine::AsyncOperation>(state, "engine.AsyncOperation")
        .Property("isDone", [](engine::AsyncOperation& op) { return op.isDone(); })
        .Property("progress", [](engine::AsyncOperation& op) { return op.progress(); });
    Class<engine::Coroutine>(state, "engine.Coroutine")
        .Property("isDone", [](engine::Coroutine& c) { return c.isDone(); });

    // The key goes on the stack first, so that lua_rawset below finds it under the finished
    // userdata.
    lua_pushlightuserdata(L, RegistryKey(Key::Routines));
    void* mem = lua_newuserdata(L, sizeof(HostBox));
    // Constructed before the metatable is attached, so __gc can never run on raw memory.
    new (mem) HostBox{std::move(host)};
    lua_createtable(L, 0, 1);
    lua_pushcfunction(L, &HostGc);
    lua_setfield(L, -2, "__gc");
    lua_setmetatable(L, -2);
    lua_rawset(L, LUA_REGISTRYINDEX);

    // Threads started as routines (weak keys).
    lua_newtable(L);
    lua_createtable(L, 0, 1);
    // Weak keys let a finished thread be collected although it is still marked here.
    lua_pushstring(L, "k");
    lua_setfield(L, -2, "__mode");
    lua_setmetatable(L, -2);
    lua_setfield(L, LUA_REGISTRYINDEX, "radav.routines");

    lua_getglobal(L, "coroutine");
    lua_pushcfunction(L, &Start);
    lua_setfield(L, -2, "start");
    lua_pushcfunction(L, &Stop);
    lua_setfield(L, -2, "stop");
    lua_pop(L, 1);

    if (luaL_loadbuffer(L, kHelpers, std::char_traits<char>::length(kHelpers), "=routines") != 0) {
        throw std::runtime_error(std::string("routine helpers: ") + lua_tostring(L, -1));
    }
    // These two arguments arrive as the chunk's "...": the address ReadYield compares with, and
    // the same table that Start marks threads in.
    lua_pushlightuserdata(L, &kWaitMarker);
    lua_getfield(L, LUA_REGISTRYINDEX, "radav.routines");
    if (lua_pcall(L, 2, 0, 0) != 0) throw std::runtime_error(std::string("routine helpers: ") + lua_tostring(L, -1));
}

}  // namespace lua
