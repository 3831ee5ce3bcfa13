/*
 * Opens and closes a Lua state, fills its registry with the tables that binding code looks up, and
 * runs or finds scripts and named values in it. The Lua pointer lives in a shared anchor, and
 * closing sets it to null there, so whatever holds the anchor can tell that the state is gone.
 * Scripts arrive by DoFile or by require, and both fetch their bytes through ReadFile; DoFile then
 * hands them to DoString. Dotted names such as "a.b.c" are walked from the globals one part at a
 * time, leaving the result on the Lua stack.
 */
#include "lua/State.h"

#include <cstring>
#include <fstream>
#include <sstream>

#include "Registry.h"
#include "engine/Debug.h"
#include "engine/Ownership.h"
#include "engine/Scene.h"
#include "lua/Class.h"

namespace lua {

int TracebackHandler(lua_State* L);

namespace {

// Class records, object metatables and the scripts' IsNil, written in Lua so that member
// lookups stay inside the VM.
constexpr const char* kBootstrap = R"LUA(
local rawget, rawset, error, tostring, getmetatable, setmetatable = rawget, rawset, error, tostring, getmetatable, setmetatable
local H = {}
function H.declare(name, record, mt, statics)
  record.methods, record.getters, record.setters = {}, {}, {}
  record.staticGetters, record.staticSetters, record.overloads = {}, {}, {}
  local methods, getters, setters = record.methods, record.getters, record.setters
  mt.__index = function(self, k)
    local v = methods[k]
    if v ~= nil then return v end
    local g = getters[k]
    if g ~= nil then return g(self) end
    local c = record.parent
    while c ~= nil do
      v = c.methods[k]
      if v ~= nil then return v end
      g = c.getters[k]
      if g ~= nil then return g(self) end
      c = c.parent
    end
    return nil
  end
  mt.__newindex = function(self, k, v)
    local s = setters[k]
    if s == nil then
      local c = record.parent
      while c ~= nil and s == nil do
        s = c.setters[k]
        c = c.parent
      end
    end
    if s == nil then error(name .. " has no writable member '" .. tostring(k) .. "'", 2) end
    s(self, v)
  end
  local smt = getmetatable(statics)
  if smt == nil then smt = {} setmetatable(statics, smt) end
  local sget, sset = record.staticGetters, record.staticSetters
  smt.__index = function(_, k)
    local g = sget[k]
    if g ~= nil then return g() end
    return nil
  end
  smt.__newindex = function(t, k, v)
    local s = sset[k]
    if s ~= nil then s(v) return end
    rawset(t, k, v)
  end
end
return H
)LUA";

// IsNil(value): true for nil and for a destroyed engine object.
int IsNil(lua_State* L) {
    if (lua_isnoneornil(L, 1)) {
        lua_pushboolean(L, 1);
        return 1;
    }
    Box* box = ToBox(L, 1);
    // A value for which ToBox gives no box is not nil, so the answer is false; only a box whose
    // object has ended gives true here.
    lua_pushboolean(L, box && !box->Alive() ? 1 : 0);
    return 1;
}

// The script loader that require uses after package.preload: reads through the state's reader.
int SearchLoader(lua_State* L) {
    std::string module = luaL_checkstring(L, 1);
    State* state = StateOf(L);
    std::string name = module;
    // Module names use dots and files use slashes: "ui.panel" is read as "ui/panel".
    for (char& c : name) {
        if (c == '.') c = '/';
    }
    std::optional<std::string> bytes;
    // A C++ exception must not travel through Lua's C frames, so it becomes a returned string.
    // require takes a string from a loader as the reason for a miss and adds it to its own error
    // text.
    try {
        if (state) bytes = state->ReadFile(name);
    } catch (const std::exception& e) {
        lua_pushfstring(L, "\n\terror reading '%s': %s", name.c_str(), e.what());
        return 1;
    }
    if (!bytes) {
        lua_pushfstring(L, "\n\tno script '%s' in the search paths", name.c_str());
        return 1;
    }
    // The leading "@" tells Lua that the chunk name is a file name, so messages read like
    // "ui/panel:3: ...".
    std::string chunk = "@" + name;
    // A script that is found but does not compile raises its error at once; it is not reported as
    // a miss. On success the compiled chunk stays on top and is returned for require to call.
    if (luaL_loadbuffer(L, bytes->data(), bytes->size(), chunk.c_str()) != 0) {
        return lua_error(L);
    }
    return 1;
}

// Reads the value on top of the stack without popping it. lua_tolstring gives null for anything
// but a string or a number, such as a table passed to error().
std::string ErrorMessage(lua_State* L) {
    size_t n = 0;
    const char* s = lua_tolstring(L, -1, &n);
    return s ? std::string(s, n) : std::string("(error object is not a string)");
}

// The open states. When the engine looks for unused assets, each does a full collection first,
// so the assets its scripts no longer reach are let go (lua/Core.h, Box).
std::vector<std::weak_ptr<Anchor>>& OpenStates() {
    static std::vector<std::weak_ptr<Anchor>> states;
    // A function-local static, so the collector is registered once, on the first call, however
    // many states are opened later.
    static const int collector = engine::AddReferenceCollector([] {
        // Closing a state erases its entry from the list, which would invalidate a loop over the
        // list itself.
        const auto open = states;  // a finaliser may close a state
        for (const auto& a : open) {
            // The lock keeps the anchor alive during the collection, and the test of L skips a
            // state that an earlier turn of this loop closed.
            if (auto anchor = a.lock(); anchor && anchor->L) lua_gc(anchor->L, LUA_GCCOLLECT, 0);
        }
    });
    static_cast<void>(collector);
    return states;
}

}  // namespace

State::State() : anchor_(std::make_shared<Anchor>()) {
    lua_State* L = luaL_newstate();
    if (!L) throw std::runtime_error("cannot create a Lua state (out of memory)");
    anchor_->L = L;
    luaL_openlibs(L);
    InstallCore();
    // Listed only after the core is installed, so the asset collector does not meet a half-built
    // state.
    OpenStates().push_back(anchor_);
}

State::~State() { Close(); }

// May be called repeatedly: the first call clears the anchor's pointer, and later ones, the
// destructor's included, return early.
void State::Close() {
    lua_State* L = anchor_->L;
    if (!L) return;
    // Entries are weak, so each is locked to compare it with this state's anchor. An expired entry
    // locks to null and does not match.
    std::erase_if(OpenStates(), [this](const std::weak_ptr<Anchor>& a) { return a.lock() == anchor_; });
    anchor_->L = nullptr;  // handles become inert before the state goes
    lua_close(L);
}

State* StateOf(lua_State* L) {
    PushRegistry(L, Key::State);
    auto* s = static_cast<State*>(lua_touserdata(L, -1));
    lua_pop(L, 1);
    return s;
}

// Order matters: the registry entries and the Lua helpers are put in place first, and the first
// class is registered last. Each registry entry is keyed by a light userdata, which cannot clash
// with string keys or with the integers luaL_ref hands out.
void State::InstallCore() {
    lua_State* L = anchor_->L;
    StackGuard guard(L);

    lua_pushlightuserdata(L, RegistryKey(Key::Anchor));
    lua_pushlightuserdata(L, anchor_.get());
    lua_rawset(L, LUA_REGISTRYINDEX);
    lua_pushlightuserdata(L, RegistryKey(Key::State));
    // The plain address of this object is stored, so the State must stay at that address while its
    // Lua state is open; StateOf returns it.
    lua_pushlightuserdata(L, this);
    lua_rawset(L, LUA_REGISTRYINDEX);

    // Message handler of protected calls.
    lua_pushlightuserdata(L, anchor_.get());
    lua_pushcclosure(L, &TracebackHandler, 1);
    // luaL_ref pops the closure and keeps it under an integer, by which DoString and OpenLoaded
    // fetch it again.
    anchor_->tracebackRef = luaL_ref(L, LUA_REGISTRYINDEX);

    lua_pushlightuserdata(L, RegistryKey(Key::Classes));
    lua_newtable(L);
    lua_rawset(L, LUA_REGISTRYINDEX);
    lua_pushlightuserdata(L, RegistryKey(Key::Metatables));
    lua_newtable(L);
    lua_rawset(L, LUA_REGISTRYINDEX);

    // Identity cache of pushed objects, weak in its values.
    lua_pushlightuserdata(L, RegistryKey(Key::Objects));
    // With mode "v" an entry does not keep its object alive: once scripts drop their last
    // reference, the object can be collected and its entry goes.
    lua_newtable(L);
    lua_createtable(L, 0, 1);
    lua_pushstring(L, "v");
    lua_setfield(L, -2, "__mode");
    lua_setmetatable(L, -2);
    lua_rawset(L, LUA_REGISTRYINDEX);

    // Metatable of objects whose class this state does not know.
    lua_pushlightuserdata(L, RegistryKey(Key::GenericMeta));
    lua_newtable(L);
    lua_pushcfunction(L, &detail::BoxGc);
    lua_setfield(L, -2, "__gc");
    lua_pushcfunction(L, &detail::BoxToString);
    lua_setfield(L, -2, "__tostring");
    lua_rawset(L, LUA_REGISTRYINDEX);

    // Loading and running both leave their error on top of the stack, so one branch reports
    // either. The single result kept on success is the helper table.
    if (luaL_loadbuffer(L, kBootstrap, std::char_traits<char>::length(kBootstrap), "=binding") != 0 ||
        lua_pcall(L, 0, 1, 0) != 0) {
        throw std::runtime_error("binding bootstrap failed: " + ErrorMessage(L));
    }
    lua_pushlightuserdata(L, RegistryKey(Key::Helpers));
    // The helper table was already on the stack, so the key is moved beneath it to give lua_rawset
    // its key, value order.
    lua_insert(L, -2);
    lua_rawset(L, LUA_REGISTRYINDEX);

    lua_pushcfunction(L, &IsNil);
    lua_setglobal(L, "IsNil");

    // require: package.preload first, then the state's reader; no C modules from any path.
    lua_getglobal(L, "package");
    lua_pushstring(L, "");
    lua_setfield(L, -2, "path");
    lua_pushstring(L, "");
    lua_setfield(L, -2, "cpath");
    lua_getfield(L, -1, "loaders");
    if (lua_istable(L, -1)) {
        lua_rawgeti(L, -1, 1);  // the preload searcher
        // A fresh two-entry list replaces Lua's own, which drops the standard searchers for Lua
        // files and C libraries. Slot order is search order: a preloaded module wins over a script
        // of the same name.
        lua_createtable(L, 2, 0);
        lua_insert(L, -2);
        lua_rawseti(L, -2, 1);
        lua_pushcfunction(L, &SearchLoader);
        lua_rawseti(L, -2, 2);
        lua_setfield(L, -3, "loaders");
    }

    // The base class of engine objects. Destroy / DestroyImmediate end any object (engine/Scene.h);
    // nil or a destroyed object is let be.
    Class<engine::Object>(*this, "engine.Object")
        .Static("Destroy", [](engine::Object* o) { engine::Destroy(o); })
        .Static("DestroyImmediate", [](engine::Object* o) { engine::DestroyImmediate(o); })
        .Method("GetInstanceID", [](engine::Object& o) { return o.GetInstanceID(); })
        .Property("name", [](engine::Object& o) { return o.name(); },
                  [](engine::Object& o, std::string name) { o.set_name(std::move(name)); });
}

// Only records the opener; it runs when a script first requires the name. The state must be open.
void State::Preload(const char* name, lua_CFunction opener) {
    lua_State* L = anchor_->L;
    StackGuard guard(L);
    lua_getglobal(L, "package");
    lua_getfield(L, -1, "preload");
    lua_pushcfunction(L, opener);
    lua_setfield(L, -2, name);
}

// Runs the opener now, with the module name as its argument as require would, and stores its
// result in package.loaded, so a later require finds the module there. The state must be open.
void State::OpenLoaded(const char* name, lua_CFunction opener) {
    lua_State* L = anchor_->L;
    StackGuard guard(L);
    lua_getfield(L, LUA_REGISTRYINDEX, "_LOADED");
    // Absolute indices are kept for the table and the handler, since the stack grows and shrinks
    // above them during the call.
    int loaded = lua_gettop(L);
    lua_rawgeti(L, LUA_REGISTRYINDEX, anchor_->tracebackRef);
    int handler = lua_gettop(L);
    lua_pushcfunction(L, opener);
    lua_pushstring(L, name);
    Function::ProtectedCall(*anchor_, 1, 1, handler);
    lua_setfield(L, loaded, name);
}

void State::AddSearchPath(std::string folder) {
    for (char& c : folder) {
        if (c == '\\') c = '/';
    }
    if (folder.empty() || folder.back() != '/') folder += '/';
    folder += "?.lua";
    for (const auto& p : searchPaths_) {
        if (p == folder) return;
    }
    searchPaths_.push_back(std::move(folder));
}

// A custom reader replaces the search paths entirely; when it finds nothing, they are not tried as
// a fallback.
std::optional<std::string> State::ReadFile(const std::string& name) const {
    if (reader_) return reader_(name);
    return ReadFromSearchPaths(name);
}

std::optional<std::string> State::ReadFromSearchPaths(const std::string& name) const {
    std::string base = name;
    // The patterns add the extension themselves, so "main.lua" is cut to "main" to avoid looking
    // for "main.lua.lua". A bare ".lua" leaves nothing and counts as not found.
    if (base.size() >= 4 && base.compare(base.size() - 4, 4, ".lua") == 0) base.resize(base.size() - 4);
    if (base.empty()) return std::nullopt;
    for (const auto& pattern : searchPaths_) {
        std::string path;
        for (char c : pattern) {
            if (c == '?') path += base; else path += c;
        }
        std::ifstream in(path, std::ios::binary);
        // Patterns are tried in the order they were added, and the first file that opens wins. An
        // empty file still counts as found and gives an empty string.
        if (!in) continue;
        std::ostringstream out;
        out << in.rdbuf();
        return out.str();
    }
    return std::nullopt;
}

// The name goes to the reader as given: unlike in require, dots are not turned into slashes.
void State::DoFile(const std::string& name) {
    if (!IsOpen()) throw LuaException("the Lua state is closed", "");
    std::optional<std::string> bytes = ReadFile(name);
    if (!bytes) throw LuaException("cannot open " + name, "");
    DoString(*bytes, "@" + name);
}

void State::DoString(std::string_view chunk, const std::string& chunkName) {
    lua_State* L = anchor_->L;
    if (!L) throw LuaException("the Lua state is closed", "");
    StackGuard guard(L);
    // The handler goes below the chunk, because a protected call consumes the function and its
    // arguments but needs the handler to stay in place.
    lua_rawgeti(L, LUA_REGISTRYINDEX, anchor_->tracebackRef);
    int handler = lua_gettop(L);
    // Compiling happens outside the protected call, so a syntax error does not pass through the
    // handler and its message is read straight from the stack.
    if (luaL_loadbuffer(L, chunk.data(), chunk.size(), chunkName.c_str()) != 0) {
        throw LuaException(ErrorMessage(L), "");
    }
    Function::ProtectedCall(*anchor_, 0, 0, handler);
}

// Leaves exactly one value on the stack and returns its type. The state must be open, as L is not
// tested here; callers do that first.
int State::PushDotted(std::string_view dottedName) const {
    lua_State* L = anchor_->L;
    char key[128];
    size_t start = 0;
    bool first = true;
    while (true) {
        size_t dot = dottedName.find('.', start);
        std::string_view part = dottedName.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start);
        if (!first) {
            int t = lua_type(L, -1);
            // Indexing nil or a number would raise a Lua error, so the walk ends with nil instead:
            // "a.b.c" gives nil when a.b is missing. A string in the middle of a name also ends
            // it.
            if (t != LUA_TTABLE && t != LUA_TUSERDATA) {
                lua_pop(L, 1);
                lua_pushnil(L);
                return LUA_TNIL;
            }
        }
        int from = first ? LUA_GLOBALSINDEX : -1;
        // Parts of up to 127 bytes are copied to the local buffer to gain the terminator
        // lua_getfield needs. Longer ones are pushed as Lua strings, which puts the parent at -2
        // instead of -1.
        if (part.size() < sizeof(key)) {
            std::memcpy(key, part.data(), part.size());
            key[part.size()] = '\0';
            lua_getfield(L, from, key);
        } else {
            lua_pushlstring(L, part.data(), part.size());
            lua_gettable(L, first ? LUA_GLOBALSINDEX : -2);
        }
        // Drops the parent from under its member, so the stack grows by one value however deep the
        // name is.
        if (!first) lua_remove(L, -2);
        first = false;
        if (dot == std::string_view::npos) break;
        start = dot + 1;
    }
    return lua_type(L, -1);
}

// Splits the name once and keeps each part as a Lua string, so that Push can repeat the lookup
// without splitting or creating strings again. With a closed state no parts are stored.
DottedName::DottedName(const State& state, std::string_view dottedName) : text_(dottedName) {
    lua_State* L = state.L();
    if (!L) return;
    size_t start = 0;
    while (true) {
        size_t dot = dottedName.find('.', start);
        std::string_view part = dottedName.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start);
        lua_pushlstring(L, part.data(), part.size());
        parts_.emplace_back(L, -1);
        lua_pop(L, 1);
        if (dot == std::string_view::npos) break;
        start = dot + 1;
    }
}

int DottedName::Push() const {
    lua_State* L = parts_.empty() ? nullptr : parts_.front().state();
    // Nothing is pushed in this case, unlike a failed lookup, which pushes nil; a caller must not
    // pop after LUA_TNONE.
    if (!L) return LUA_TNONE;
    bool first = true;
    for (const Ref& part : parts_) {
        if (!first) {
            int t = lua_type(L, -1);
            if (t != LUA_TTABLE && t != LUA_TUSERDATA) {
                lua_pop(L, 1);
                lua_pushnil(L);
                return LUA_TNIL;
            }
        }
        part.Push(L);
        lua_gettable(L, first ? LUA_GLOBALSINDEX : -2);
        if (!first) lua_remove(L, -2);
        first = false;
    }
    return lua_type(L, -1);
}

Function State::GetFunction(std::string_view dottedName, bool logMiss) const {
    lua_State* L = anchor_->L;
    if (!L) return Function();
    StackGuard guard(L);
    // The handle is built while the value is still on the stack, before the guard goes out of
    // scope. Only real functions count: a table with a __call metamethod is a miss.
    if (PushDotted(dottedName) == LUA_TFUNCTION) return Function(L, -1);
    if (logMiss) engine::Debug::LogWarning("Lua function " + std::string(dottedName) + " not exists");
    return Function();
}

Table State::GetTable(std::string_view dottedName) const {
    lua_State* L = anchor_->L;
    if (!L) return Table();
    StackGuard guard(L);
    if (PushDotted(dottedName) == LUA_TTABLE) return Table(L, -1);
    return Table();
}

// Takes a value of any type, and a name that leads nowhere yields a reference made from nil. Only
// a closed state gives a default Ref.
Ref State::Get(std::string_view dottedName) const {
    lua_State* L = anchor_->L;
    if (!L) return Ref();
    StackGuard guard(L);
    PushDotted(dottedName);
    return Ref(L, -1);
}

// Assigns the value on top of the stack to the dotted name and leaves that value there for the
// caller to pop. The state must be open.
void State::SetFromTop(std::string_view dottedName) {
    lua_State* L = anchor_->L;
    int value = lua_gettop(L);
    lua_pushvalue(L, LUA_GLOBALSINDEX);
    size_t start = 0;
    while (true) {
        size_t dot = dottedName.find('.', start);
        std::string part(dottedName.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start));
        if (dot == std::string_view::npos) {
            lua_pushvalue(L, value);
            lua_setfield(L, -2, part.c_str());
            lua_pop(L, 1);
            return;
        }
        lua_getfield(L, -1, part.c_str());
        // Anything but a table on the way is replaced by a new one: setting "a.b" when a is 5
        // discards the 5 and makes a a table.
        if (!lua_istable(L, -1)) {
            lua_pop(L, 1);
            lua_newtable(L);
            // lua_setfield pops the copy it stores, and the other copy remains as the parent for
            // the next part.
            lua_pushvalue(L, -1);
            lua_setfield(L, -3, part.c_str());
        }
        lua_remove(L, -2);
        start = dot + 1;
    }
}

void State::Collect() {
    if (anchor_->L) lua_gc(anchor_->L, LUA_GCCOLLECT, 0);
}

}  // namespace lua
