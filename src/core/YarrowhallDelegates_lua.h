#pragma once
// The scripts' view of ScriptObject values and of the delegate types (for *_lua.cpp files).
//
//   lua::Class<...>(...).StaticProperty("OnSomething", [] { return &Some::OnSomething; });
//   BindDelegate<YarrowhallDelegates::StringDelegate>(state, "YarrowhallDelegates.StringDelegate");
//
// A script adds a function to a delegate with d:Add(fn), removes it with d:Remove(fn) (the last
// added instance of that function), empties it with d:Clear() and reads d.count. A script
// function held by a delegate is inert once the state is closed.

#include <cstdint>
#include <map>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "core/YarrowhallDelegates.h"
#include "engine/Debug.h"
#include "lua/Class.h"

namespace lua {

template <>
struct Stack<ScriptObject> {
    static void Push(lua_State* L, const ScriptObject& v) {
        if (engine::Object::IsAlive(v.object())) {
            PushObject(L, v.object(), &ClassOf<engine::Object>());
        } else if (v.record() && v.recordType() == typeid(bool)) {
            lua_pushboolean(L, *static_cast<const bool*>(v.record().get()) ? 1 : 0);
        } else if (v.record() && v.recordType() == typeid(double)) {
            lua_pushnumber(L, *static_cast<const double*>(v.record().get()));
        } else if (v.record() && v.recordType() == typeid(std::string)) {
            const auto& text = *static_cast<const std::string*>(v.record().get());
            lua_pushlstring(L, text.data(), text.size());
        } else if (v.record()) {
            const ClassInfo* info = FindClass(v.recordType());
            if (info) {
                PushPlain(L, v.record().get(), info, v.record());
            } else {
                engine::Debug::LogWarning(std::string("a record of a class the scripts do not know reads as nil: ") +
                                          v.recordType().name());
                lua_pushnil(L);
            }
        } else {
            lua_pushnil(L);
        }
    }
    static bool Is(lua_State* L, int i) { return lua_isnoneornil(L, i) || ToBox(L, i) != nullptr; }
    static ScriptObject Get(lua_State* L, int i) {
        if (lua_isnoneornil(L, i)) return ScriptObject();
        Box* box = ToBox(L, i);
        if (!box) throw ArgError(L, i, "object");
        if (!box->Alive()) return ScriptObject();
        if (box->info->isObject) return ScriptObject(box->info->toObject(box->ptr));
        return ScriptObject::Record(box->owner, box->info->type);
    }
};

namespace detail {
// Tokens of script functions added to delegates: (delegate, state, function identity) ->
// tokens. The state's anchor lives as long as a handler holds the function, so the key stays
// unique across states. A key holds only tokens its delegate still has: it goes with its last
// token, and a script's Clear takes the delegate's keys with it, so scripts that add and remove
// fresh functions all day leave nothing behind.
using DelegateKey = std::tuple<const void*, const void*, const void*>;
inline std::map<DelegateKey, std::vector<std::uint64_t>>& DelegateTokens() {
    static std::map<DelegateKey, std::vector<std::uint64_t>> tokens;
    return tokens;
}
inline void ForgetDelegate(const void* delegate) {
    auto& tokens = DelegateTokens();
    auto it = tokens.lower_bound(DelegateKey{delegate, nullptr, nullptr});
    while (it != tokens.end() && std::get<0>(it->first) == delegate) it = tokens.erase(it);
}
}  // namespace detail

// Delegate types are multicast types by their signature, so one type may be bound under several
// names (one per use): the first name holds the record, every later one is its alias.
template <class D>
void BindDelegate(State& state, std::string_view name) {
    if (const std::string first = DeclaredName(state.L(), ClassOf<D>()); !first.empty()) {
        Class<D>(state, first).Alias(name);
        return;
    }
    Class<D>(state, name)
        .Method("Add",
                [](D& d, Function fn) {
                    if (!fn.valid()) return;
                    detail::DelegateKey key{&d, fn.anchor().get(), fn.pointer()};
                    auto token = d.Add([fn](auto&&... args) { fn.Call(std::forward<decltype(args)>(args)...); });
                    auto& tokens = detail::DelegateTokens()[key];
                    // Tokens the delegate dropped by other means (a clear from the system) go.
                    std::erase_if(tokens, [&d](std::uint64_t t) { return !d.Contains(t); });
                    tokens.push_back(token);
                })
        .Method("Remove",
                [](D& d, Function fn) {
                    auto& tokens = detail::DelegateTokens();
                    auto it = tokens.find(detail::DelegateKey{&d, fn.anchor().get(), fn.pointer()});
                    if (it == tokens.end()) return;
                    if (!it->second.empty()) {
                        d.Remove(it->second.back());
                        it->second.pop_back();
                    }
                    if (it->second.empty()) tokens.erase(it);
                })
        .Method("Clear",
                [](D& d) {
                    d.Clear();
                    detail::ForgetDelegate(&d);
                })
        .Property("count", [](D& d) { return d.Count(); });
}

}  // namespace lua
