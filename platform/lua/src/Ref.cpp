/*
 * Keeps Lua values alive from C++ by storing each in a registry slot that one handle owns. A
 * shared Anchor leads every handle to its Lua state; once the anchor's L is null, handles count as
 * invalid and touch no Lua memory. Table reads its contents through the same slot, and
 * ProtectedCall pairs with TracebackHandler through the anchor's lastTraceback to turn Lua errors
 * into C++ exceptions.
 */
#include <string>

#include "Registry.h"
#include "lua/Stack.h"

namespace lua {

Ref::Ref(lua_State* L, int index) {
    // None and nil take no slot, so the handle stays invalid and Push later gives nil.
    if (lua_isnoneornil(L, index)) return;
    anchor_ = Anchor::Of(L);
    if (!anchor_) return;
    lua_pushvalue(L, index);
    ref_ = luaL_ref(L, LUA_REGISTRYINDEX);
}

Ref::Ref(const Ref& other) : anchor_(other.anchor_) {
    // A copy gets a slot of its own; sharing the number would make two destructors free the same
    // slot.
    if (other.valid()) {
        lua_State* L = anchor_->L;
        lua_rawgeti(L, LUA_REGISTRYINDEX, other.ref_);
        ref_ = luaL_ref(L, LUA_REGISTRYINDEX);
    }
}

Ref::Ref(Ref&& other) noexcept : anchor_(std::move(other.anchor_)), ref_(other.ref_) { other.ref_ = LUA_NOREF; }

Ref& Ref::operator=(const Ref& other) {
    if (this != &other) {
        Ref copy(other);
        *this = std::move(copy);
    }
    return *this;
}

Ref& Ref::operator=(Ref&& other) noexcept {
    if (this != &other) {
        Release();
        anchor_ = std::move(other.anchor_);
        ref_ = other.ref_;
        other.ref_ = LUA_NOREF;
    }
    return *this;
}

Ref::~Ref() { Release(); }

void Ref::Release() {
    // LUA_NOREF and LUA_REFNIL name no slot, and with a null L there is no registry left to free
    // from.
    if (anchor_ && anchor_->L && ref_ != LUA_NOREF && ref_ != LUA_REFNIL) luaL_unref(anchor_->L, LUA_REGISTRYINDEX, ref_);
    ref_ = LUA_NOREF;
    anchor_.reset();
}

bool Ref::valid() const { return anchor_ && anchor_->L && ref_ != LUA_NOREF && ref_ != LUA_REFNIL; }

void Ref::Push(lua_State* L) const {
    if (valid()) {
        lua_rawgeti(L, LUA_REGISTRYINDEX, ref_);
    } else {
        lua_pushnil(L);
    }
}

int Ref::type() const {
    if (!valid()) return LUA_TNIL;
    lua_State* L = anchor_->L;
    lua_rawgeti(L, LUA_REGISTRYINDEX, ref_);
    int t = lua_type(L, -1);
    lua_pop(L, 1);
    return t;
}

const void* Ref::pointer() const {
    if (!valid()) return nullptr;
    lua_State* L = anchor_->L;
    lua_rawgeti(L, LUA_REGISTRYINDEX, ref_);
    const void* p = lua_topointer(L, -1);
    lua_pop(L, 1);
    return p;
}

namespace {
std::string ErrorText(lua_State* L, int index) {
    // The type is tested first because lua_tolstring returns null for values that are neither
    // strings nor numbers.
    if (lua_type(L, index) == LUA_TSTRING || lua_type(L, index) == LUA_TNUMBER) {
        size_t n = 0;
        const char* s = lua_tolstring(L, index, &n);
        return std::string(s, n);
    }
    if (lua_isnil(L, index)) return "nil";
    return std::string("(error object is a ") + lua_typename(L, lua_type(L, index)) + " value)";
}
}  // namespace

void Function::ProtectedCall(Anchor& anchor, int nargs, int nresults, int handler) {
    lua_State* L = anchor.L;
    // Cleared first, so that a failure which never reaches the handler cannot report the trace of
    // an earlier call.
    anchor.lastTraceback.clear();
    int status = lua_pcall(L, nargs, nresults, handler);
    if (status != 0) {
        std::string message = ErrorText(L, -1);
        std::string traceback = std::move(anchor.lastTraceback);
        anchor.lastTraceback.clear();
        lua_pop(L, 1);
        throw LuaException(std::move(message), std::move(traceback));
    }
}

// The message handler of protected calls: records the stack trace, keeps the message.
int TracebackHandler(lua_State* L) {
    auto* anchor = static_cast<Anchor*>(lua_touserdata(L, lua_upvalueindex(1)));
    std::string message = ErrorText(L, 1);
    // Level 1 leaves this handler itself out of the trace.
    luaL_traceback(L, L, nullptr, 1);
    if (anchor) anchor->lastTraceback = lua_tostring(L, -1);
    lua_pop(L, 1);
    lua_pushlstring(L, message.data(), message.size());
    return 1;
}

Table Table::New(lua_State* L) {
    lua_newtable(L);
    Table t(L, -1);
    lua_pop(L, 1);
    return t;
}

int Table::Length() const {
    lua_State* L = state();
    if (!L) return 0;
    StackGuard guard(L);
    Ref::Push(L);
    return lua_type(L, -1) == LUA_TTABLE ? static_cast<int>(lua_objlen(L, -1)) : 0;
}

void Table::ForEach(const std::function<void(const Ref& key, const Ref& value)>& fn) const {
    lua_State* L = state();
    if (!L) return;
    StackGuard guard(L);
    Ref::Push(L);
    if (lua_type(L, -1) != LUA_TTABLE) return;
    // An absolute index is needed, since the keys and values pushed below would shift a relative
    // one.
    int t = lua_gettop(L);
    // Collect first, so that fn may change the table.
    std::vector<std::pair<Ref, Ref>> entries;
    lua_pushnil(L);
    while (lua_next(L, t) != 0) {
        entries.emplace_back(Ref(L, -2), Ref(L, -1));
        // Drops the value but leaves the key, from which lua_next continues.
        lua_pop(L, 1);
    }
    for (const auto& [k, v] : entries) fn(k, v);
}

}  // namespace lua
