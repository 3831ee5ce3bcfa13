#pragma once
// Showing C++ classes to the scripts.
//
//   lua::Class<TcpClient>(state, "Corlanix.TCP.TcpClient")
//       .Static<&TcpClient::Instance>("Instance")          // TcpClient.Instance()
//       .Method<&TcpClient::Send>("Send")                   // client:Send(cmd, body)
//       .Property<&TcpClient::isConnected>("isConnected")   // client.isConnected
//       .StaticProperty<&TcpClient::Timeout, &TcpClient::SetTimeout>("timeout");
//
// The class appears as a global table by its dotted name (namespaces are nested tables);
// statics are called with '.', methods with ':'. A class has one record per state: declaring it
// again under the same name adds members, `.Alias("Other.Name")` gives the same record a second
// script name, and any other second name (the class under another name, or a name that already
// holds another class) is a std::logic_error naming both, thrown at registration.
// Registering a second function under a name makes an overload set: a call picks the first
// overload whose argument count and kinds fit (an exact count first, then overloads whose
// missing trailing arguments accept nil).
// Non-const lvalue reference parameters of value types (numbers, strings, bytes) are
// out-parameters: the script does not pass them, and they come back after the result.
// A parameter of type lua_State* receives the calling state and takes no script argument.
// C++ exceptions thrown by bound functions become script errors with the exception's text.

#include <array>
#include <cstddef>
#include <new>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>

#include "lua/Stack.h"
#include "lua/State.h"

namespace lua {

// Marks a value type that may be an out-parameter (T& not read from the script, pushed after
// the result). Specialise for more value types when needed.
template <class T>
struct IsOutType
    : std::bool_constant<std::is_arithmetic_v<T> || std::is_enum_v<T> || std::is_same_v<T, std::string> ||
                         std::is_same_v<T, Bytes>> {};

namespace detail {

template <class P>
using Bare = std::remove_cv_t<std::remove_reference_t<P>>;

template <class P>
inline constexpr bool kIsOut =
    std::is_lvalue_reference_v<P> && !std::is_const_v<std::remove_reference_t<P>> && IsOutType<Bare<P>>::value;

template <class P>
inline constexpr bool kIsState = std::is_same_v<Bare<P>, lua_State*>;

template <class P>
struct HolderOf {
    using type = decltype(Stack<Bare<P>>::Get(std::declval<lua_State*>(), 0));
};
template <class P>
using Holder = typename std::conditional_t<kIsOut<P>, std::type_identity<Bare<P>>,
                                           std::conditional_t<kIsState<P>, std::type_identity<lua_State*>, HolderOf<P>>>::type;

template <class... P>
struct Plan {
    static constexpr std::size_t N = sizeof...(P);
    static constexpr std::array<bool, N + 1> kSkip{(kIsOut<P> || kIsState<P>)..., false};
    static constexpr std::array<bool, N + 1> kOut{kIsOut<P>..., false};
    static constexpr int PosOf(std::size_t i) {
        int k = 0;
        for (std::size_t j = 0; j < i; ++j) {
            if (!kSkip[j]) ++k;
        }
        return k;
    }
    static constexpr int kIn = PosOf(N);
    static constexpr int CountOut() {
        int k = 0;
        for (std::size_t j = 0; j < N; ++j) {
            if (kOut[j]) ++k;
        }
        return k;
    }
};

template <class P, int Pos>
Holder<P> Fetch(lua_State* L, [[maybe_unused]] int base) {
    if constexpr (kIsOut<P>) {
        return Holder<P>{};
    } else if constexpr (kIsState<P>) {
        return L;
    } else {
        return Stack<Bare<P>>::Get(L, base + Pos);
    }
}

template <class P, class H>
decltype(auto) Pass(H& h) {
    if constexpr (!std::is_reference_v<Holder<P>> && !std::is_lvalue_reference_v<P>) {
        return std::move(h);
    } else {
        return static_cast<H&>(h);
    }
}

template <class R>
int PushResult(lua_State* L, R&& r) {
    using D = std::decay_t<R>;
    if constexpr (std::is_lvalue_reference_v<R> && std::is_class_v<D> && kIsEngineObject<D>) {
        detail::PushPointer(L, &r);
        return 1;
    } else {
        lua::Push(L, std::forward<R>(r));
        return 1;
    }
}
// A std::tuple result is several script results, in order.
template <class T>
struct IsTuple : std::false_type {};
template <class... T>
struct IsTuple<std::tuple<T...>> : std::true_type {};
template <class... T>
int PushResults(lua_State* L, std::tuple<T...>&& t) {
    std::apply([L](auto&&... v) { (lua::Push(L, std::forward<decltype(v)>(v)), ...); }, std::move(t));
    return static_cast<int>(sizeof...(T));
}

template <class PlanT, std::size_t... I, class Tuple>
int PushOuts(lua_State* L, Tuple& args, std::index_sequence<I...>) {
    int n = 0;
    (
        [&] {
            if constexpr (PlanT::kOut[I]) {
                lua::Push(L, std::get<I>(args));
                ++n;
            }
        }(),
        ...);
    return n;
}

// Reads the arguments from `base`, calls `call(args...)`, pushes the result and out-parameters.
template <class R, class... P, class Call, std::size_t... I>
int InvokeImpl(lua_State* L, [[maybe_unused]] int base, Call&& call, [[maybe_unused]] std::index_sequence<I...> seq) {
    using PlanT = Plan<P...>;
    std::tuple<Holder<P>...> args{Fetch<P, PlanT::PosOf(I)>(L, base)...};
    int n = 0;
    if constexpr (std::is_void_v<R>) {
        call(Pass<P>(std::get<I>(args))...);
    } else if constexpr (IsTuple<std::decay_t<R>>::value) {
        n = PushResults(L, std::decay_t<R>(call(Pass<P>(std::get<I>(args))...)));
    } else {
        n = PushResult<R>(L, call(Pass<P>(std::get<I>(args))...));
    }
    if constexpr (PlanT::CountOut() > 0) n += PushOuts<PlanT>(L, args, seq);
    return n;
}

template <class... P>
bool MatchArgs(lua_State* L, int base, bool exactCount) {
    using PlanT = Plan<P...>;
    int given = lua_gettop(L) - base + 1;
    if (exactCount ? given != PlanT::kIn : given > PlanT::kIn) return false;
    bool ok = true;
    [[maybe_unused]] std::size_t i = 0;
    (
        [&] {
            if constexpr (!kIsOut<P> && !kIsState<P>) {
                if (ok && !Stack<Bare<P>>::Is(L, base + PlanT::PosOf(i))) ok = false;
            }
            ++i;
        }(),
        ...);
    return ok;
}

// Signatures of callables.
template <class F>
struct Sig;
template <class R, class... P>
struct Sig<R (*)(P...)> {
    using Ret = R;
    using Args = std::tuple<P...>;
};
template <class R, class... P>
struct Sig<R (*)(P...) noexcept> : Sig<R (*)(P...)> {};
template <class R, class C, class... P>
struct Sig<R (C::*)(P...)> {
    using Ret = R;
    using Args = std::tuple<P...>;
    using Class = C;
};
template <class R, class C, class... P>
struct Sig<R (C::*)(P...) const> : Sig<R (C::*)(P...)> {};
template <class R, class C, class... P>
struct Sig<R (C::*)(P...) noexcept> : Sig<R (C::*)(P...)> {};
template <class R, class C, class... P>
struct Sig<R (C::*)(P...) const noexcept> : Sig<R (C::*)(P...)> {};
template <class F>
struct CallableSig : Sig<decltype(&F::operator())> {};
template <class R, class... P>
struct CallableSig<R (*)(P...)> : Sig<R (*)(P...)> {};
template <class R, class... P>
struct CallableSig<R (*)(P...) noexcept> : Sig<R (*)(P...)> {};

template <class Body>
int Guarded(lua_State* L, Body&& body) {
    try {
        return body(L);
    } catch (const std::exception& e) {
        lua_pushstring(L, e.what());
    }
    return lua_error(L);
}

// Calls `f` with script arguments from `base`.
template <class F, class R, class... P>
int InvokeFree(lua_State* L, int base, F&& f, std::tuple<P...>*) {
    return InvokeImpl<R, P...>(
        L, base, [&](auto&&... a) -> decltype(auto) { return f(std::forward<decltype(a)>(a)...); },
        std::index_sequence_for<P...>{});
}
// Calls `f(self, ...)` where the first parameter is the object (T&, T*, const T&...).
template <class F, class R, class Self, class... P>
int InvokeSelf(lua_State* L, F&& f, std::tuple<Self, P...>*) {
    using T = Bare<std::remove_pointer_t<Bare<Self>>>;
    T* self = FromBox<T>(L, 1, false);
    return InvokeImpl<R, P...>(
        L, 2,
        [&](auto&&... a) -> decltype(auto) {
            if constexpr (std::is_pointer_v<Bare<Self>>) {
                return f(self, std::forward<decltype(a)>(a)...);
            } else {
                return f(*self, std::forward<decltype(a)>(a)...);
            }
        },
        std::index_sequence_for<P...>{});
}
template <class PM, class R, class C, class... P>
int InvokeMember(lua_State* L, PM pm, std::tuple<P...>*) {
    C* self = FromBox<C>(L, 1, false);
    return InvokeImpl<R, P...>(
        L, 2, [&](auto&&... a) -> decltype(auto) { return (self->*pm)(std::forward<decltype(a)>(a)...); },
        std::index_sequence_for<P...>{});
}

template <class Tuple>
struct MatchOf;
template <class... P>
struct MatchOf<std::tuple<P...>> {
    static bool Run(lua_State* L, int base, bool exact) { return MatchArgs<P...>(L, base, exact); }
};
template <class Tuple>
struct DropFirst;
template <class A, class... P>
struct DropFirst<std::tuple<A, P...>> {
    using type = std::tuple<P...>;
};

// A callable kept in a userdata upvalue of its closure.
template <class Fn>
void PushCallableClosure(lua_State* L, Fn fn, lua_CFunction trampoline) {
    void* mem = lua_newuserdata(L, sizeof(Fn));
    new (mem) Fn(std::move(fn));
    if constexpr (!std::is_trivially_destructible_v<Fn>) {
        lua_createtable(L, 0, 1);
        lua_pushcfunction(L, [](lua_State* S) -> int {
            static_cast<Fn*>(lua_touserdata(S, 1))->~Fn();
            return 0;
        });
        lua_setfield(L, -2, "__gc");
        lua_setmetatable(L, -2);
    }
    lua_pushcclosure(L, trampoline, 1);
}

template <auto F>
struct StaticThunk {
    using S = CallableSig<decltype(F)>;
    static int Call(lua_State* L) {
        return Guarded(L, [](lua_State* S_) {
            return InvokeFree<decltype(F), typename S::Ret>(S_, 1, F, static_cast<typename S::Args*>(nullptr));
        });
    }
    static bool Match(lua_State* L, bool exact) { return MatchOf<typename S::Args>::Run(L, 1, exact); }
};

template <auto F>
struct MethodThunk {
    using S = Sig<decltype(F)>;
    static int Call(lua_State* L) {
        return Guarded(L, [](lua_State* S_) {
            return InvokeMember<decltype(F), typename S::Ret, typename S::Class>(S_, F,
                                                                                  static_cast<typename S::Args*>(nullptr));
        });
    }
    static bool Match(lua_State* L, bool exact) {
        return IsBox<typename S::Class>(L, 1) && MatchOf<typename S::Args>::Run(L, 2, exact);
    }
};

template <class Fn>
struct StaticCallable {
    using S = CallableSig<Fn>;
    static int Call(lua_State* L) {
        return Guarded(L, [](lua_State* S_) {
            Fn& fn = *static_cast<Fn*>(lua_touserdata(S_, lua_upvalueindex(1)));
            return InvokeFree<Fn&, typename S::Ret>(S_, 1, fn, static_cast<typename S::Args*>(nullptr));
        });
    }
    static bool Match(lua_State* L, bool exact) { return MatchOf<typename S::Args>::Run(L, 1, exact); }
};

template <class Fn>
struct MethodCallable {
    using S = CallableSig<Fn>;
    using Self = std::tuple_element_t<0, typename S::Args>;
    using T = Bare<std::remove_pointer_t<Bare<Self>>>;
    static int Call(lua_State* L) {
        return Guarded(L, [](lua_State* S_) {
            Fn& fn = *static_cast<Fn*>(lua_touserdata(S_, lua_upvalueindex(1)));
            return InvokeSelf<Fn&, typename S::Ret>(S_, fn, static_cast<typename S::Args*>(nullptr));
        });
    }
    static bool Match(lua_State* L, bool exact) {
        return IsBox<T>(L, 1) && MatchOf<typename DropFirst<typename S::Args>::type>::Run(L, 2, exact);
    }
};

// Matcher records: addresses used as light userdata in overload sets.
struct Matcher {
    bool (*match)(lua_State*, bool exact);
};
template <bool (*M)(lua_State*, bool)>
inline constexpr Matcher kMatcher{M};

// Registration primitives (Class.cpp). The closure to register is on top of the stack; it is
// popped. `where` is "methods", "getters", "setters", "statics", "staticGetters" or "staticSetters".
void AddMember(lua_State* L, const ClassInfo* info, const char* where, const char* name, const Matcher* matcher);
// Creates (or finds) the script record of `info` in the state: its global table, metatable and
// member tables. Throws std::logic_error when `info` is already declared under another name or
// `dottedName` holds another class.
void DeclareClass(lua_State* L, ClassInfo* info, std::string_view dottedName);
// Makes `dottedAlias` a second script name of the declared `info`: the same global table.
// Throws std::logic_error when the name holds another class or another value.
void AddAlias(lua_State* L, const ClassInfo* info, std::string_view dottedAlias);
// __gc and __tostring of object metatables.
int BoxGc(lua_State* L);
int BoxToString(lua_State* L);

}  // namespace detail

// What a state offers under a class's script names (for tests and tools that walk the bindings;
// nothing is called).
enum class MemberKind { None, Static, StaticProperty, Method, Property };
// True when `dottedName` is the name or an alias of a class declared in this state.
bool IsClassName(lua_State* L, std::string_view dottedName);
// The script name a class is declared under in this state ("" when it is not declared).
std::string DeclaredName(lua_State* L, const ClassInfo& info);
// The kind of `member` of the class named `className` (its name or an alias), looked up in the
// class and its bound bases; None when either is unknown.
MemberKind FindMember(lua_State* L, std::string_view className, std::string_view member);

template <class T, class Base = void>
class Class {
public:
    Class(State& state, std::string_view dottedName) : L_(state.L()) {
        ClassInfo& info = ClassOf<T>();
        info.type = typeid(T);
        if constexpr (kIsEngineObject<T>) {
            info.isObject = true;
            info.toObject = [](void* p) -> engine::Object* { return static_cast<T*>(p); };
            info.fromObject = [](engine::Object* o) -> void* { return dynamic_cast<T*>(o); };
        }
        if constexpr (!std::is_void_v<Base>) {
            static_assert(std::is_base_of_v<Base, T>, "Base must be a base class of T");
            info.parent = &ClassOf<Base>();
            info.toParent = [](void* p) -> void* { return static_cast<Base*>(static_cast<T*>(p)); };
        }
        detail::DeclareClass(L_, &info, dottedName);
    }

    // A second script name for this class: the same table, the same members.
    Class& Alias(std::string_view dottedAlias) {
        detail::AddAlias(L_, &ClassOf<T>(), dottedAlias);
        return *this;
    }

    // Class.name(...)
    template <auto F>
    Class& Static(const char* name) {
        using Th = detail::StaticThunk<F>;
        lua_pushcfunction(L_, &Th::Call);
        detail::AddMember(L_, &ClassOf<T>(), "statics", name, &detail::kMatcher<&Th::Match>);
        return *this;
    }
    template <class Fn>
    Class& Static(const char* name, Fn fn) {
        using Th = detail::StaticCallable<Fn>;
        detail::PushCallableClosure(L_, std::move(fn), &Th::Call);
        detail::AddMember(L_, &ClassOf<T>(), "statics", name, &detail::kMatcher<&Th::Match>);
        return *this;
    }

    // object:name(...) for a member function pointer.
    template <auto F>
    Class& Method(const char* name) {
        using Th = detail::MethodThunk<F>;
        lua_pushcfunction(L_, &Th::Call);
        detail::AddMember(L_, &ClassOf<T>(), "methods", name, &detail::kMatcher<&Th::Match>);
        return *this;
    }
    // object:name(...) for a callable whose first parameter is the object (T&, T* ...).
    template <class Fn>
    Class& Method(const char* name, Fn fn) {
        using Th = detail::MethodCallable<Fn>;
        detail::PushCallableClosure(L_, std::move(fn), &Th::Call);
        detail::AddMember(L_, &ClassOf<T>(), "methods", name, &detail::kMatcher<&Th::Match>);
        return *this;
    }

    // object.name: a data member (read and write), or a getter member function with an optional
    // setter member function.
    template <auto Getter, auto Setter = nullptr>
    Class& Property(const char* name) {
        if constexpr (std::is_member_object_pointer_v<decltype(Getter)>) {
            using V = std::remove_cvref_t<decltype(std::declval<T&>().*Getter)>;
            auto get = [](T& self) -> const V& { return self.*Getter; };
            detail::PushCallableClosure(L_, get, &detail::MethodCallable<decltype(get)>::Call);
            detail::AddMember(L_, &ClassOf<T>(), "getters", name, nullptr);
            auto set = [](T& self, V v) { self.*Getter = std::move(v); };
            detail::PushCallableClosure(L_, set, &detail::MethodCallable<decltype(set)>::Call);
            detail::AddMember(L_, &ClassOf<T>(), "setters", name, nullptr);
        } else {
            using Th = detail::MethodThunk<Getter>;
            lua_pushcfunction(L_, &Th::Call);
            detail::AddMember(L_, &ClassOf<T>(), "getters", name, nullptr);
            if constexpr (!std::is_same_v<decltype(Setter), std::nullptr_t>) {
                using Ts = detail::MethodThunk<Setter>;
                lua_pushcfunction(L_, &Ts::Call);
                detail::AddMember(L_, &ClassOf<T>(), "setters", name, nullptr);
            }
        }
        return *this;
    }
    // object.name with callables: getter(T&) -> value, setter(T&, value).
    template <class G>
    Class& Property(const char* name, G getter) {
        detail::PushCallableClosure(L_, std::move(getter), &detail::MethodCallable<G>::Call);
        detail::AddMember(L_, &ClassOf<T>(), "getters", name, nullptr);
        return *this;
    }
    template <class G, class S>
    Class& Property(const char* name, G getter, S setter) {
        Property(name, std::move(getter));
        detail::PushCallableClosure(L_, std::move(setter), &detail::MethodCallable<S>::Call);
        detail::AddMember(L_, &ClassOf<T>(), "setters", name, nullptr);
        return *this;
    }

    // Class.name: a static getter function with an optional static setter function.
    template <auto Getter, auto Setter = nullptr>
    Class& StaticProperty(const char* name) {
        lua_pushcfunction(L_, &detail::StaticThunk<Getter>::Call);
        detail::AddMember(L_, &ClassOf<T>(), "staticGetters", name, nullptr);
        if constexpr (!std::is_same_v<decltype(Setter), std::nullptr_t>) {
            lua_pushcfunction(L_, &detail::StaticThunk<Setter>::Call);
            detail::AddMember(L_, &ClassOf<T>(), "staticSetters", name, nullptr);
        }
        return *this;
    }
    template <class G>
    Class& StaticProperty(const char* name, G getter) {
        detail::PushCallableClosure(L_, std::move(getter), &detail::StaticCallable<G>::Call);
        detail::AddMember(L_, &ClassOf<T>(), "staticGetters", name, nullptr);
        return *this;
    }
    template <class G, class S>
    Class& StaticProperty(const char* name, G getter, S setter) {
        StaticProperty(name, std::move(getter));
        detail::PushCallableClosure(L_, std::move(setter), &detail::StaticCallable<S>::Call);
        detail::AddMember(L_, &ClassOf<T>(), "staticSetters", name, nullptr);
        return *this;
    }
    // Class.name: a read and write static variable.
    template <auto* Var>
    Class& StaticField(const char* name) {
        using V = std::remove_cvref_t<decltype(*Var)>;
        StaticProperty(name, []() -> const V& { return *Var; });
        if constexpr (!std::is_const_v<std::remove_reference_t<decltype(*Var)>>) {
            auto set = [](V v) { *Var = std::move(v); };
            detail::PushCallableClosure(L_, set, &detail::StaticCallable<decltype(set)>::Call);
            detail::AddMember(L_, &ClassOf<T>(), "staticSetters", name, nullptr);
        }
        return *this;
    }
    // Class.name: a constant.
    template <class V>
    Class& Constant(const char* name, V value) {
        return StaticProperty(name, [value]() { return value; });
    }

private:
    lua_State* L_;
};

// A C++ callable as a script function.
template <class R, class... A>
void Stack<std::function<R(A...)>>::Push(lua_State* L, std::function<R(A...)> fn) {
    if (!fn) {
        lua_pushnil(L);
        return;
    }
    using Fn = std::function<R(A...)>;
    detail::PushCallableClosure(L, std::move(fn), &detail::StaticCallable<Fn>::Call);
}

}  // namespace lua
