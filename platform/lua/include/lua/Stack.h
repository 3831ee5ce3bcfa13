#pragma once
// Values between C++ and the Lua stack, and handles to script values.
//
//   Stack<T>::Push(L, value)   pushes a C++ value
//   Stack<T>::Get(L, index)    reads one (throws ArgError when the value is of the wrong kind)
//   Stack<T>::Is(L, index)     whether Get would succeed (used to choose between overloads)
//
// Conversions:
//   bool <-> boolean; integers, enums, float, double <-> number (integers must be whole and in
//   range); std::string, std::string_view, const char* <-> string; Bytes (byte buffer) and ByteView (a
//   view of bytes) <-> string of exactly those bytes, zeros included; std::optional<T> <-> T or nil; std::vector<T> <->
//   array table; std::map<std::string, T> <-> table; engine::Vector2/3/4, Quaternion, Color,
//   Rect <-> tables {x=, y=, ...} / {r=, g=, b=, a=} / {x=, y=, width=, height=}; engine objects
//   (T*, std::shared_ptr<T>, T&) <-> userdata of their run-time bound class, nil when destroyed;
//   other bound classes <-> userdata; Ref/Function/Table <-> any value / function / table;
//   std::function<R(A...)> <- a script function (inert once the state is closed).

#include <cmath>
#include <cstdint>
#include <functional>
#include <limits>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include "lua/LuaException.h"
#include "engine/Math.h"
#include "engine/Object.h"
#include "lua/Core.h"

namespace lua {

using Bytes = std::vector<std::uint8_t>;
// Bytes read in place: a bound function that only hands the bytes on takes this instead of a
// copy.
using ByteView = std::span<const std::uint8_t>;

// The primary template handles bound classes (see "Bound objects" below).
template <class T, class Enable = void>
struct Stack;

// ---------------------------------------------------------------------------------------------
// Handles

// A reference to any script value, held in the state's registry. Copies are new references.
// Once the state is closed the handle is inert: it pushes nil and releases nothing.
class Ref {
public:
    Ref() = default;
    Ref(lua_State* L, int index);
    Ref(const Ref& other);
    Ref(Ref&& other) noexcept;
    Ref& operator=(const Ref& other);
    Ref& operator=(Ref&& other) noexcept;
    ~Ref();

    // Refers to a non-nil value of an open state.
    bool valid() const;
    explicit operator bool() const { return valid(); }
    // Pushes the value onto L (a thread of the same state); nil when not valid.
    void Push(lua_State* L) const;
    // The main thread of the open state, or nullptr.
    lua_State* state() const { return anchor_ ? anchor_->L : nullptr; }
    const std::shared_ptr<Anchor>& anchor() const { return anchor_; }
    int type() const;  // LUA_TNIL when not valid
    // Identity of the referenced value (lua_topointer), nullptr when not valid.
    const void* pointer() const;

    // Reads the value as T (throws ArgError when it is of another kind).
    template <class T>
    T As() const;

protected:
    void Release();
    std::shared_ptr<Anchor> anchor_;
    int ref_ = LUA_NOREF;
};

// A script function. Calls are protected; a script error is thrown as LuaException with the
// message and the script's stack trace. Calling a handle of a closed state does nothing.
class Function : public Ref {
public:
    using Ref::Ref;
    Function() = default;
    explicit Function(Ref ref) : Ref(std::move(ref)) {}

    // Calls with the arguments, discarding results.
    template <class... A>
    void Call(A&&... args) const;
    // Calls and converts the first result to R.
    template <class R, class... A>
    R Invoke(A&&... args) const;

    // Low level: the function and `nargs` arguments must be on top of the main stack above the
    // message handler at `handler`; runs lua_pcall and throws LuaException on error.
    static void ProtectedCall(Anchor& anchor, int nargs, int nresults, int handler);
};

// A script table, read and written from C++.
class Table : public Ref {
public:
    using Ref::Ref;
    Table() = default;
    explicit Table(Ref ref) : Ref(std::move(ref)) {}
    // A new empty table in the state of `L`.
    static Table New(lua_State* L);

    template <class T, class K>
    T Get(const K& key) const;
    template <class K, class V>
    void Set(const K& key, V&& value) const;
    // Whether the key holds a non-nil value.
    template <class K>
    bool Has(const K& key) const;
    // The array length (the # operator, without metamethods).
    int Length() const;
    // Calls fn(key, value) for every entry (unspecified order).
    void ForEach(const std::function<void(const Ref& key, const Ref& value)>& fn) const;
};

// ---------------------------------------------------------------------------------------------
// Scalars

template <>
struct Stack<bool> {
    static void Push(lua_State* L, bool v) { lua_pushboolean(L, v ? 1 : 0); }
    static bool Is(lua_State* L, int i) { return lua_type(L, i) == LUA_TBOOLEAN; }
    static bool Get(lua_State* L, int i) {
        if (!Is(L, i)) throw ArgError(L, i, "boolean");
        return lua_toboolean(L, i) != 0;
    }
};

template <class T>
struct Stack<T, std::enable_if_t<(std::is_integral_v<T> && !std::is_same_v<T, bool>) || std::is_enum_v<T>>> {
    static void Push(lua_State* L, T v) { lua_pushnumber(L, static_cast<lua_Number>(v)); }
    static bool Is(lua_State* L, int i) { return lua_type(L, i) == LUA_TNUMBER; }
    static T Get(lua_State* L, int i) {
        if (lua_type(L, i) != LUA_TNUMBER) throw ArgError(L, i, "number");
        lua_Number n = lua_tonumber(L, i);
        using I = std::conditional_t<std::is_enum_v<T>, std::underlying_type<T>, std::type_identity<T>>;
        using Int = typename I::type;
        // Whole numbers within the range of the C++ type only.
        if (!(n == std::floor(n)) || n < static_cast<lua_Number>(std::numeric_limits<Int>::min()) ||
            n > static_cast<lua_Number>(std::numeric_limits<Int>::max())) {
            throw ArgError(L, i, "integer in range");
        }
        return static_cast<T>(static_cast<Int>(n));
    }
};

template <class T>
struct Stack<T, std::enable_if_t<std::is_floating_point_v<T>>> {
    static void Push(lua_State* L, T v) { lua_pushnumber(L, static_cast<lua_Number>(v)); }
    static bool Is(lua_State* L, int i) { return lua_type(L, i) == LUA_TNUMBER; }
    static T Get(lua_State* L, int i) {
        if (lua_type(L, i) != LUA_TNUMBER) throw ArgError(L, i, "number");
        return static_cast<T>(lua_tonumber(L, i));
    }
};

template <>
struct Stack<std::string> {
    static void Push(lua_State* L, const std::string& v) { lua_pushlstring(L, v.data(), v.size()); }
    static bool Is(lua_State* L, int i) { return lua_type(L, i) == LUA_TSTRING; }
    static std::string Get(lua_State* L, int i) {
        size_t n = 0;
        const char* s = (lua_type(L, i) == LUA_TSTRING || lua_type(L, i) == LUA_TNUMBER) ? lua_tolstring(L, i, &n) : nullptr;
        if (!s) throw ArgError(L, i, "string");
        return std::string(s, n);
    }
};

template <>
struct Stack<std::string_view> {
    static void Push(lua_State* L, std::string_view v) { lua_pushlstring(L, v.data(), v.size()); }
    static bool Is(lua_State* L, int i) { return lua_type(L, i) == LUA_TSTRING; }
    // Valid while the value stays on the stack (the duration of a bound call).
    static std::string_view Get(lua_State* L, int i) {
        size_t n = 0;
        const char* s = lua_type(L, i) == LUA_TSTRING ? lua_tolstring(L, i, &n) : nullptr;
        if (!s) throw ArgError(L, i, "string");
        return std::string_view(s, n);
    }
};

template <>
struct Stack<const char*> {
    static void Push(lua_State* L, const char* v) {
        if (v) lua_pushstring(L, v); else lua_pushnil(L);
    }
    static bool Is(lua_State* L, int i) { return lua_type(L, i) == LUA_TSTRING; }
    static const char* Get(lua_State* L, int i) {
        if (!Is(L, i)) throw ArgError(L, i, "string");
        return lua_tostring(L, i);
    }
};

template <>
struct Stack<std::nullptr_t> {
    static void Push(lua_State* L, std::nullptr_t) { lua_pushnil(L); }
    static bool Is(lua_State* L, int i) { return lua_isnoneornil(L, i); }
    static std::nullptr_t Get(lua_State*, int) { return nullptr; }
};

// A byte buffer travels as a Lua string of exactly its bytes.
template <>
struct Stack<Bytes> {
    static void Push(lua_State* L, const Bytes& v) {
        lua_pushlstring(L, reinterpret_cast<const char*>(v.data()), v.size());
    }
    static bool Is(lua_State* L, int i) { return lua_type(L, i) == LUA_TSTRING; }
    static Bytes Get(lua_State* L, int i) {
        if (!Is(L, i)) throw ArgError(L, i, "string (bytes)");
        size_t n = 0;
        const char* s = lua_tolstring(L, i, &n);
        return Bytes(reinterpret_cast<const std::uint8_t*>(s), reinterpret_cast<const std::uint8_t*>(s) + n);
    }
};

template <>
struct Stack<ByteView> {
    static void Push(lua_State* L, ByteView v) { lua_pushlstring(L, reinterpret_cast<const char*>(v.data()), v.size()); }
    static bool Is(lua_State* L, int i) { return Stack<Bytes>::Is(L, i); }
    // Valid while the value stays on the stack (the duration of a bound call).
    static ByteView Get(lua_State* L, int i) {
        if (!Is(L, i)) throw ArgError(L, i, "string (bytes)");
        size_t n = 0;
        const char* s = lua_tolstring(L, i, &n);
        return ByteView(reinterpret_cast<const std::uint8_t*>(s), n);
    }
};

template <class T>
struct Stack<std::optional<T>> {
    static void Push(lua_State* L, const std::optional<T>& v) {
        if (v) Stack<T>::Push(L, *v); else lua_pushnil(L);
    }
    static bool Is(lua_State* L, int i) { return lua_isnoneornil(L, i) || Stack<T>::Is(L, i); }
    static std::optional<T> Get(lua_State* L, int i) {
        if (lua_isnoneornil(L, i)) return std::nullopt;
        return std::optional<T>(Stack<T>::Get(L, i));
    }
};

template <class T>
struct Stack<std::vector<T>, std::enable_if_t<!std::is_same_v<T, std::uint8_t>>> {
    static void Push(lua_State* L, const std::vector<T>& v) {
        lua_createtable(L, static_cast<int>(v.size()), 0);
        for (size_t k = 0; k < v.size(); ++k) {
            Stack<T>::Push(L, v[k]);
            lua_rawseti(L, -2, static_cast<int>(k + 1));
        }
    }
    static bool Is(lua_State* L, int i) { return lua_type(L, i) == LUA_TTABLE; }
    static std::vector<T> Get(lua_State* L, int i) {
        if (!Is(L, i)) throw ArgError(L, i, "table (array)");
        int abs = i > 0 ? i : lua_gettop(L) + i + 1;
        std::vector<T> out;
        int n = static_cast<int>(lua_objlen(L, abs));
        out.reserve(static_cast<size_t>(n));
        for (int k = 1; k <= n; ++k) {
            lua_rawgeti(L, abs, k);
            StackGuardPop pop{L};
            out.push_back(Stack<T>::Get(L, -1));
        }
        return out;
    }

private:
    struct StackGuardPop {
        lua_State* L;
        ~StackGuardPop() { lua_pop(L, 1); }
    };
};

template <class T>
struct Stack<std::map<std::string, T>> {
    static void Push(lua_State* L, const std::map<std::string, T>& v) {
        lua_createtable(L, 0, static_cast<int>(v.size()));
        for (const auto& [k, value] : v) {
            lua_pushlstring(L, k.data(), k.size());
            Stack<T>::Push(L, value);
            lua_rawset(L, -3);
        }
    }
    static bool Is(lua_State* L, int i) { return lua_type(L, i) == LUA_TTABLE; }
    static std::map<std::string, T> Get(lua_State* L, int i) {
        if (!Is(L, i)) throw ArgError(L, i, "table");
        int abs = i > 0 ? i : lua_gettop(L) + i + 1;
        std::map<std::string, T> out;
        StackGuard guard(L);
        lua_pushnil(L);
        while (lua_next(L, abs) != 0) {
            if (lua_type(L, -2) == LUA_TSTRING) out.emplace(Stack<std::string>::Get(L, -2), Stack<T>::Get(L, -1));
            lua_pop(L, 1);
        }
        return out;
    }
};

// ---------------------------------------------------------------------------------------------
// Engine value types as plain tables

template <class T>
struct ValueFields;
template <>
struct ValueFields<engine::Vector2> {
    static constexpr std::pair<const char*, float engine::Vector2::*> kFields[] = {
        {"x", &engine::Vector2::x}, {"y", &engine::Vector2::y}};
};
template <>
struct ValueFields<engine::Vector3> {
    static constexpr std::pair<const char*, float engine::Vector3::*> kFields[] = {
        {"x", &engine::Vector3::x}, {"y", &engine::Vector3::y}, {"z", &engine::Vector3::z}};
};
template <>
struct ValueFields<engine::Vector4> {
    static constexpr std::pair<const char*, float engine::Vector4::*> kFields[] = {
        {"x", &engine::Vector4::x}, {"y", &engine::Vector4::y}, {"z", &engine::Vector4::z}, {"w", &engine::Vector4::w}};
};
template <>
struct ValueFields<engine::Quaternion> {
    static constexpr std::pair<const char*, float engine::Quaternion::*> kFields[] = {
        {"x", &engine::Quaternion::x}, {"y", &engine::Quaternion::y}, {"z", &engine::Quaternion::z},
        {"w", &engine::Quaternion::w}};
};
template <>
struct ValueFields<engine::Color> {
    static constexpr std::pair<const char*, float engine::Color::*> kFields[] = {
        {"r", &engine::Color::r}, {"g", &engine::Color::g}, {"b", &engine::Color::b}, {"a", &engine::Color::a}};
};
template <>
struct ValueFields<engine::Rect> {
    static constexpr std::pair<const char*, float engine::Rect::*> kFields[] = {
        {"x", &engine::Rect::x}, {"y", &engine::Rect::y}, {"width", &engine::Rect::width},
        {"height", &engine::Rect::height}};
};

// A value type is a table of its fields; fields missing from a table keep the type's default.
template <class T>
struct ValueTable {
    static void Push(lua_State* L, const T& v) {
        lua_createtable(L, 0, static_cast<int>(std::size(ValueFields<T>::kFields)));
        for (const auto& [key, member] : ValueFields<T>::kFields) {
            lua_pushnumber(L, v.*member);
            lua_setfield(L, -2, key);
        }
    }
    static bool Is(lua_State* L, int i) { return lua_type(L, i) == LUA_TTABLE; }
    static T Get(lua_State* L, int i) {
        if (!Is(L, i)) throw ArgError(L, i, "table of a value type");
        int abs = i > 0 ? i : lua_gettop(L) + i + 1;
        T v{};
        for (const auto& [key, member] : ValueFields<T>::kFields) {
            lua_getfield(L, abs, key);
            if (lua_type(L, -1) == LUA_TNUMBER) v.*member = static_cast<float>(lua_tonumber(L, -1));
            lua_pop(L, 1);
        }
        return v;
    }
};
template <> struct Stack<engine::Vector2> : ValueTable<engine::Vector2> {};
template <> struct Stack<engine::Vector3> : ValueTable<engine::Vector3> {};
template <> struct Stack<engine::Vector4> : ValueTable<engine::Vector4> {};
template <> struct Stack<engine::Quaternion> : ValueTable<engine::Quaternion> {};
template <> struct Stack<engine::Color> : ValueTable<engine::Color> {};
template <> struct Stack<engine::Rect> : ValueTable<engine::Rect> {};

// ---------------------------------------------------------------------------------------------
// Handles on the stack

template <>
struct Stack<Ref> {
    static void Push(lua_State* L, const Ref& v) { v.Push(L); }
    static bool Is(lua_State*, int) { return true; }
    static Ref Get(lua_State* L, int i) { return Ref(L, i); }
};

template <>
struct Stack<Function> {
    static void Push(lua_State* L, const Function& v) { v.Push(L); }
    static bool Is(lua_State* L, int i) { return lua_isnoneornil(L, i) || lua_type(L, i) == LUA_TFUNCTION; }
    static Function Get(lua_State* L, int i) {
        if (lua_isnoneornil(L, i)) return Function();
        if (lua_type(L, i) != LUA_TFUNCTION) throw ArgError(L, i, "function");
        return Function(L, i);
    }
};

template <>
struct Stack<Table> {
    static void Push(lua_State* L, const Table& v) { v.Push(L); }
    static bool Is(lua_State* L, int i) { return lua_isnoneornil(L, i) || lua_type(L, i) == LUA_TTABLE; }
    static Table Get(lua_State* L, int i) {
        if (lua_isnoneornil(L, i)) return Table();
        if (lua_type(L, i) != LUA_TTABLE) throw ArgError(L, i, "table");
        return Table(L, i);
    }
};

// A script function as a C++ callable; calling it after the state is closed does nothing (and
// returns R{}). A script error is thrown as LuaException.
template <class R, class... A>
struct Stack<std::function<R(A...)>> {
    // A C++ callable as a script function (defined in lua/Class.h).
    static void Push(lua_State* L, std::function<R(A...)> fn);
    static bool Is(lua_State* L, int i) { return lua_isnoneornil(L, i) || lua_type(L, i) == LUA_TFUNCTION; }
    static std::function<R(A...)> Get(lua_State* L, int i) {
        if (lua_isnoneornil(L, i)) return {};
        Function f = Stack<Function>::Get(L, i);
        return [f = std::move(f)](A... args) -> R {
            if constexpr (std::is_void_v<R>) {
                f.Call(std::forward<A>(args)...);
            } else {
                return f.template Invoke<R>(std::forward<A>(args)...);
            }
        };
    }
};

// ---------------------------------------------------------------------------------------------
// Bound objects

template <class T>
inline constexpr bool kIsEngineObject = std::is_base_of_v<engine::Object, T>;

namespace detail {
template <class T>
const ClassInfo* RuntimeClass(T* p) {
    if constexpr (std::is_polymorphic_v<T>) {
        if (const ClassInfo* c = FindClass(typeid(*p))) return c;
    }
    return &ClassOf<std::remove_cv_t<T>>();
}

template <class T>
T* FromBox(lua_State* L, int i, bool allowNil) {
    using U = std::remove_cv_t<T>;
    if (lua_isnoneornil(L, i)) {
        if (allowNil) return nullptr;
        throw ArgError(L, i, ClassOf<U>().name.empty() ? "object" : ClassOf<U>().name.c_str());
    }
    Box* box = ToBox(L, i);
    if (!box) throw ArgError(L, i, ClassOf<U>().name.empty() ? "object" : ClassOf<U>().name.c_str());
    if (!box->Alive()) {
        if (allowNil) return nullptr;  // a destroyed object reads as absent
        throw ArgError("bad argument #" + std::to_string(i) + " (the " + box->info->name + " has been destroyed)");
    }
    if (box->info == &ClassOf<U>()) return static_cast<T*>(box->ptr);
    if (void* p = CastBox(box, &ClassOf<U>())) return static_cast<T*>(p);
    if constexpr (kIsEngineObject<U>) {
        if (box->info->isObject) {
            if (U* p = dynamic_cast<U*>(box->info->toObject(box->ptr))) return p;
        }
    }
    throw ArgError(L, i, ClassOf<U>().name.empty() ? "object" : ClassOf<U>().name.c_str());
}

template <class T>
bool IsBox(lua_State* L, int i) {
    using U = std::remove_cv_t<T>;
    Box* box = ToBox(L, i);
    if (!box) return false;
    if (box->info == &ClassOf<U>() || CastBox(box, &ClassOf<U>())) return true;
    if constexpr (kIsEngineObject<U>) {
        if (box->info->isObject && box->Alive()) return dynamic_cast<U*>(box->info->toObject(box->ptr)) != nullptr;
    }
    return false;
}

template <class T>
void PushPointer(lua_State* L, T* p) {
    using U = std::remove_cv_t<T>;
    if (!p) {
        lua_pushnil(L);
        return;
    }
    if constexpr (kIsEngineObject<U>) {
        PushObject(L, const_cast<engine::Object*>(static_cast<const engine::Object*>(p)), &ClassOf<U>());
    } else {
        const ClassInfo* c = RuntimeClass(p);
        void* ptr = const_cast<U*>(p);
        if constexpr (std::is_polymorphic_v<U>) {
            if (c != &ClassOf<U>()) ptr = dynamic_cast<void*>(const_cast<U*>(p));  // most derived
        }
        PushPlain(L, ptr, c, nullptr);
    }
}
}  // namespace detail

// Pointers: nil <-> nullptr; a destroyed engine object reads as nullptr.
template <class T>
struct Stack<T*, std::enable_if_t<std::is_class_v<T>>> {
    static void Push(lua_State* L, T* p) { detail::PushPointer(L, p); }
    static bool Is(lua_State* L, int i) { return lua_isnoneornil(L, i) || detail::IsBox<T>(L, i); }
    static T* Get(lua_State* L, int i) { return detail::FromBox<T>(L, i, true); }
};

template <class T>
struct Stack<std::shared_ptr<T>, std::enable_if_t<std::is_class_v<T>>> {
    using U = std::remove_cv_t<T>;
    static void Push(lua_State* L, const std::shared_ptr<T>& p) {
        if (!p) {
            lua_pushnil(L);
        } else if constexpr (kIsEngineObject<U>) {
            detail::PushPointer(L, p.get());
        } else {
            const ClassInfo* c = detail::RuntimeClass(p.get());
            void* ptr = const_cast<U*>(p.get());
            if constexpr (std::is_polymorphic_v<U>) {
                if (c != &ClassOf<U>()) ptr = dynamic_cast<void*>(const_cast<U*>(p.get()));
            }
            PushPlain(L, ptr, c, std::const_pointer_cast<U>(p));
        }
    }
    static bool Is(lua_State* L, int i) { return lua_isnoneornil(L, i) || detail::IsBox<U>(L, i); }
    static std::shared_ptr<T> Get(lua_State* L, int i) {
        U* p = detail::FromBox<U>(L, i, true);
        if (!p) return nullptr;
        Box* box = ToBox(L, i);
        if constexpr (kIsEngineObject<U>) {
            auto locked = box->object.lock();
            return locked ? std::shared_ptr<T>(locked, p) : nullptr;
        } else {
            return std::shared_ptr<T>(box->owner, p);  // aliasing; no owner when borrowed
        }
    }
};

// Other class types: bound objects by value (copied into script ownership when pushed) or by
// reference when read (T& to the object the userdata holds).
template <class T, class Enable>
struct Stack {
    static_assert(std::is_class_v<T>, "no conversion between this C++ type and Lua");
    static void Push(lua_State* L, const T& v) {
        if constexpr (kIsEngineObject<T>) {
            detail::PushPointer(L, &v);
        } else {
            auto copy = std::make_shared<T>(v);
            PushPlain(L, copy.get(), &ClassOf<T>(), copy);
        }
    }
    static void Push(lua_State* L, T&& v) {
        if constexpr (kIsEngineObject<T>) {
            detail::PushPointer(L, &v);
        } else {
            auto copy = std::make_shared<T>(std::move(v));
            PushPlain(L, copy.get(), &ClassOf<T>(), copy);
        }
    }
    static bool Is(lua_State* L, int i) { return detail::IsBox<T>(L, i); }
    static T& Get(lua_State* L, int i) { return *detail::FromBox<T>(L, i, false); }
};

// ---------------------------------------------------------------------------------------------
// Pushing any value

template <class T>
void Push(lua_State* L, T&& value) {
    using D = std::decay_t<T>;
    if constexpr (std::is_same_v<D, char*>) {
        Stack<const char*>::Push(L, value);
    } else {
        Stack<D>::Push(L, std::forward<T>(value));
    }
}

// ---------------------------------------------------------------------------------------------
// Handle templates

template <class T>
T Ref::As() const {
    lua_State* L = state();
    if (!L) throw ArgError("the Lua state is closed");
    StackGuard guard(L);
    Push(L);
    return Stack<T>::Get(L, -1);
}

template <class... A>
void Function::Call(A&&... args) const {
    lua_State* L = state();
    if (!L) return;
    StackGuard guard(L);
    lua_rawgeti(L, LUA_REGISTRYINDEX, anchor_->tracebackRef);
    int handler = lua_gettop(L);
    lua_rawgeti(L, LUA_REGISTRYINDEX, ref_);
    (lua::Push(L, std::forward<A>(args)), ...);
    ProtectedCall(*anchor_, static_cast<int>(sizeof...(A)), 0, handler);
}

namespace detail {
template <class R>
struct Results {
    static constexpr int kCount = 1;
    static R Read(lua_State* L) { return Stack<R>::Get(L, -1); }
};
template <class... T>
struct Results<std::tuple<T...>> {
    static constexpr int kCount = static_cast<int>(sizeof...(T));
    static std::tuple<T...> Read(lua_State* L) {
        int first = lua_gettop(L) - kCount + 1;
        return ReadAt(L, first, std::index_sequence_for<T...>{});
    }
    template <std::size_t... I>
    static std::tuple<T...> ReadAt(lua_State* L, int first, std::index_sequence<I...>) {
        return std::tuple<T...>{Stack<T>::Get(L, first + static_cast<int>(I))...};
    }
};
}  // namespace detail

// R may be a std::tuple for several results.
template <class R, class... A>
R Function::Invoke(A&&... args) const {
    lua_State* L = state();
    if (!L) return R{};
    StackGuard guard(L);
    lua_rawgeti(L, LUA_REGISTRYINDEX, anchor_->tracebackRef);
    int handler = lua_gettop(L);
    lua_rawgeti(L, LUA_REGISTRYINDEX, ref_);
    (lua::Push(L, std::forward<A>(args)), ...);
    ProtectedCall(*anchor_, static_cast<int>(sizeof...(A)), detail::Results<R>::kCount, handler);
    return detail::Results<R>::Read(L);
}

template <class T, class K>
T Table::Get(const K& key) const {
    lua_State* L = state();
    if (!L) throw ArgError("the Lua state is closed");
    StackGuard guard(L);
    Ref::Push(L);
    lua::Push(L, key);
    lua_gettable(L, -2);
    return Stack<T>::Get(L, -1);
}

template <class K, class V>
void Table::Set(const K& key, V&& value) const {
    lua_State* L = state();
    if (!L) return;
    StackGuard guard(L);
    Ref::Push(L);
    lua::Push(L, key);
    lua::Push(L, std::forward<V>(value));
    lua_settable(L, -3);
}

template <class K>
bool Table::Has(const K& key) const {
    lua_State* L = state();
    if (!L) return false;
    StackGuard guard(L);
    Ref::Push(L);
    lua::Push(L, key);
    lua_gettable(L, -2);
    return !lua_isnil(L, -1);
}

}  // namespace lua
