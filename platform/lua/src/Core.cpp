/*
 * Wraps C++ pointers in userdata boxes for scripts and caches them by address, so that pushing the
 * same object again can give back the same Lua value. PushObject serves engine objects, which a
 * box watches through a weak pointer, and PushPlain serves other pointers with an optional owner.
 * Values coming back pass through ToBox, which recognises a box, and CastBox, which climbs to the
 * wanted base. The map from C++ types to classes is shared by the whole process, while cache and
 * metatables belong to a Lua state.
 */
#include "lua/Core.h"

#include <cstdio>
#include <new>
#include <stdexcept>
#include <unordered_map>

#include "engine/Object.h"
#include "engine/Ownership.h"
#include "Registry.h"

namespace lua {

namespace {
std::unordered_map<std::type_index, const ClassInfo*>& Classes() {
    // Built on first use, so a class can be recorded even while other static objects are still
    // being constructed.
    static std::unordered_map<std::type_index, const ClassInfo*> map;
    return map;
}
}  // namespace

// Gives null when the state has no anchor or when the anchor's own L is null.
std::shared_ptr<Anchor> Anchor::Of(lua_State* L) {
    lua_pushlightuserdata(L, RegistryKey(Key::Anchor));
    lua_rawget(L, LUA_REGISTRYINDEX);
    auto* a = static_cast<Anchor*>(lua_touserdata(L, -1));
    lua_pop(L, 1);
    if (!a || !a->L) return nullptr;
    return a->shared_from_this();
}

ArgError::ArgError(lua_State* L, int index, const char* expected)
    : std::runtime_error("bad argument #" + std::to_string(index) + " (" + expected + " expected, got " +
                         TypeNameAt(L, index) + ")") {}

std::string TypeNameAt(lua_State* L, int index) {
    if (Box* box = ToBox(L, index)) return box->info->name.empty() ? "object" : box->info->name;
    return lua_typename(L, lua_type(L, index));
}

const ClassInfo* FindClass(std::type_index type) {
    auto it = Classes().find(type);
    return it == Classes().end() ? nullptr : it->second;
}

void RecordClass(const ClassInfo* info) { Classes()[info->type] = info; }

bool Box::Alive() const {
    // Plain boxes count as alive, since there is nothing to ask. For objects the weak pointer is
    // tested first, because toObject needs a pointer that still points to something.
    if (!info->isObject) return true;
    if (object.expired()) return false;
    return !info->toObject(ptr)->IsDestroyed();
}

Box* ToBox(lua_State* L, int index) {
    if (lua_type(L, index) != LUA_TUSERDATA) return nullptr;
    // The size is compared before the magic is read: a userdata of another library may be smaller
    // than a Box.
    if (lua_objlen(L, index) != sizeof(Box)) return nullptr;
    auto* box = static_cast<Box*>(lua_touserdata(L, index));
    return box->magic == Box::kMagic ? box : nullptr;
}

// The pointer is converted at each step, because a base part can lie at another address than the
// whole object. From C over B to A, toParent runs twice. A target that is not reached gives null.
void* CastBox(const Box* box, const ClassInfo* target) {
    const ClassInfo* c = box->info;
    void* p = box->ptr;
    while (c) {
        if (c == target) return p;
        if (!c->parent || !c->toParent) return nullptr;
        p = c->toParent(p);
        c = c->parent;
    }
    return nullptr;
}

namespace {

// Pushes the metatable for `info` in this state: its own, that of the nearest declared base,
// or the generic object metatable.
void PushMetatable(lua_State* L, const ClassInfo* info) {
    lua_pushlightuserdata(L, RegistryKey(Key::Metatables));
    lua_rawget(L, LUA_REGISTRYINDEX);
    for (const ClassInfo* c = info; c; c = c->parent) {
        lua_pushlightuserdata(L, const_cast<ClassInfo*>(c));
        lua_rawget(L, -2);
        if (!lua_isnil(L, -1)) {
            lua_remove(L, -2);
            return;
        }
        lua_pop(L, 1);
    }
    lua_pop(L, 1);
    lua_pushlightuserdata(L, RegistryKey(Key::GenericMeta));
    lua_rawget(L, LUA_REGISTRYINDEX);
}

// Finds the cached userdata of `key`; leaves it on the stack and returns its box, or returns
// nullptr with nothing pushed. The cache table is left below it.
Box* Cached(lua_State* L, void* key) {
    lua_pushlightuserdata(L, RegistryKey(Key::Objects));
    lua_rawget(L, LUA_REGISTRYINDEX);
    lua_pushlightuserdata(L, key);
    lua_rawget(L, -2);
    Box* box = ToBox(L, -1);
    if (!box) lua_pop(L, 1);
    return box;
}

Box* NewBox(lua_State* L, void* key, const ClassInfo* info, void* ptr) {
    // Stack: cache table.
    void* mem = lua_newuserdata(L, sizeof(Box));
    // Constructed before the metatable is attached, so that __gc cannot meet raw memory.
    auto* box = new (mem) Box();
    box->info = info;
    box->ptr = ptr;
    PushMetatable(L, info);
    lua_setmetatable(L, -2);
    lua_pushlightuserdata(L, key);
    lua_pushvalue(L, -2);
    // The stack is now cache, box, key, box, so -4 is the cache; afterwards the new box is on top.
    lua_rawset(L, -4);
    return box;
}

}  // namespace

void PushObject(lua_State* L, engine::Object* object, const ClassInfo* fallback) {
    if (!object || object->IsDestroyed()) {
        lua_pushnil(L);
        return;
    }
    std::weak_ptr<engine::Object> weak = object->weak_from_this();
    if (weak.expired()) throw std::logic_error("an engine object handed to the scripts must be owned by a std::shared_ptr");
    if (Box* box = Cached(L, object)) {
        // A new object can get the address of a freed one. The old box's expired pointer shows
        // this, and a fresh box then takes its place in the cache.
        if (box->info->isObject && !box->object.expired() && box->info->toObject(box->ptr) == object) {
            lua_remove(L, -2);
            return;
        }
        lua_pop(L, 1);
    }
    // The dynamic type is tried first, then the caller's fallback, and at last the plain
    // engine::Object, so a box is made even for an unbound type.
    const ClassInfo* info = FindClass(typeid(*object));
    if (!info || !info->fromObject) info = fallback;
    void* ptr = (info && info->fromObject) ? info->fromObject(object) : nullptr;
    if (!ptr) {
        info = &ClassOf<engine::Object>();
        ptr = object;
    }
    Box* box = NewBox(L, object, info, ptr);
    // An asset is kept alive by its box; other objects may die while scripts still hold theirs.
    // The lock has to come before `weak` is moved away.
    if (engine::IsAsset(*object)) box->owner = weak.lock();
    box->object = std::move(weak);
    lua_remove(L, -2);
}

void PushPlain(lua_State* L, void* ptr, const ClassInfo* info, std::shared_ptr<void> owner) {
    if (!ptr) {
        lua_pushnil(L);
        return;
    }
    if (Box* box = Cached(L, ptr)) {
        if (box->info == info && box->ptr == ptr) {
            // A box first pushed without an owner takes over one that a later push brings; an
            // owner already held is kept.
            if (!box->owner && owner) box->owner = std::move(owner);
            lua_remove(L, -2);
            return;
        }
        lua_pop(L, 1);
    }
    Box* box = NewBox(L, ptr, info, ptr);
    // Read before the move on the next line, which empties `owner`.
    box->borrowed = owner == nullptr;
    box->owner = std::move(owner);
    lua_remove(L, -2);
}

}  // namespace lua
