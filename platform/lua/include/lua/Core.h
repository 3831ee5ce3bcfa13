#pragma once
// The binding layer's foundation: the LuaJIT C API, the per-state anchor that outlives the state
// (so that handles held by C++ become inert once the state is closed), argument errors, and the
// class records and userdata boxes behind every bound object.
//
// Everything here runs on the engine's main thread.

#include <lua.hpp>

#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>
#include <typeindex>
#include <vector>

namespace engine {
class Object;
}

namespace lua {

// Shared by a State and every handle (Ref, Function, Table, delegate) made from it. `L` is the
// main thread of the state while it is open and nullptr once it is closed.
struct Anchor : std::enable_shared_from_this<Anchor> {
    lua_State* L = nullptr;
    int tracebackRef = LUA_NOREF;   // the message handler of protected calls
    std::string lastTraceback;      // the stack trace the handler saw last
    // The anchor of an open state (from any of its threads); nullptr for a foreign state.
    static std::shared_ptr<Anchor> Of(lua_State* L);
};

// A bad argument or a value of the wrong kind; bound functions turn it into a script error.
class ArgError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
    ArgError(lua_State* L, int index, const char* expected);
};

// "nil", "number", "userdata"... or the bound class name of an object.
std::string TypeNameAt(lua_State* L, int index);

// The record of one bound C++ class, shared by every state that registers it.
struct ClassInfo {
    std::string name;                              // dotted script name, e.g. "Corlanix.LuaModule"
    std::type_index type = typeid(void);
    const ClassInfo* parent = nullptr;             // the bound base class, if any
    void* (*toParent)(void*) = nullptr;            // pointer adjustment to the parent
    bool isObject = false;                         // derives from engine::Object
    engine::Object* (*toObject)(void*) = nullptr;  // for engine objects
    void* (*fromObject)(engine::Object*) = nullptr;
};

template <class T>
ClassInfo& ClassOf() {
    static ClassInfo info{std::string(), typeid(T)};
    return info;
}

// The class registered for a C++ type (by any state), or nullptr.
const ClassInfo* FindClass(std::type_index type);
void RecordClass(const ClassInfo* info);

// The userdata behind a bound object.
//
// What a script's hold keeps alive follows the engine's rule (engine/Object.h): the script
// uses an asset, so the box holds it (`owner`) until the userdata is collected, and the asset
// stays live through every call that takes it until Destroy ends it; a scene object or
// component belongs to its tree, so the box only watches it (`object`) and reads it as nil
// once it is destroyed or freed. Either way the box never points at freed memory.
struct Box {
    static constexpr std::uint32_t kMagic = 0x52414456u;
    std::uint32_t magic = kMagic;
    const ClassInfo* info = nullptr;
    void* ptr = nullptr;                    // typed as info->type
    std::weak_ptr<engine::Object> object;   // engine objects: the liveness test
    std::shared_ptr<void> owner;            // plain objects owned by the script side, and assets the script uses
    bool borrowed = false;                  // a plain object that C++ keeps alive

    // Live: an engine object that is not destroyed, or a plain object.
    bool Alive() const;
};

// The box at `index`, or nullptr when the value is not a bound object.
Box* ToBox(lua_State* L, int index);

// Pushes an engine object (nil for nullptr or a destroyed object). The script sees the object's
// run-time class when it is bound, else `fallback`. The same object is always the same userdata.
// An asset is held by the userdata from then on (see Box).
void PushObject(lua_State* L, engine::Object* object, const ClassInfo* fallback);
// Pushes a plain object; `owner` keeps it alive while the script holds it (empty: borrowed).
void PushPlain(lua_State* L, void* ptr, const ClassInfo* info, std::shared_ptr<void> owner);

// The pointer of `box` adjusted to `target` through the bound base classes; nullptr when the
// object is not a `target`.
void* CastBox(const Box* box, const ClassInfo* target);

// Keeps the stack top: restores it on scope exit (errors included).
class StackGuard {
public:
    explicit StackGuard(lua_State* L) : L_(L), top_(lua_gettop(L)) {}
    ~StackGuard() { lua_settop(L_, top_); }
    StackGuard(const StackGuard&) = delete;
    StackGuard& operator=(const StackGuard&) = delete;
    int top() const { return top_; }

private:
    lua_State* L_;
    int top_;
};

}  // namespace lua
