#pragma once
// The Android Java layer, as the system reaches it through the engine's Java interop.
//
// A Java class is reached by name (AndroidJavaClass) and its static methods are called by name
// with boxed arguments (JavaValue); a Java failure comes back as a JavaException carrying the
// Java exception's class name ("java.lang.NoSuchMethodError", "android.database.sqlite.
// SQLiteFullException", ...) and its message. Native threads that call into Java attach to the
// virtual machine first and detach before they end (JavaVM).
//
// Behind this interface sits our own "Java side": each app class the system needs is a
// JavaClass implementation registered under its Java name (JavaRuntime). A real Android build
// would replace this file's implementation with JNI; callers do not change. Tests may register
// a class of their own in place of a built-in one (for example one that throws), and put the
// built-in one back afterwards.
//
// Thread safety: every member may be called from any thread. A class implementation is called
// on the caller's thread and guards its own state.

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <stdexcept>
#include <typeinfo>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace java {

// A nullable Java String inside a String[] argument.
using JavaText = std::optional<std::string>;

// A boxed Java value: null (also the result of a void method), boolean, int, long, double,
// String, and the arrays int[], long[], double[] and String[]. Arrays are passed by reference,
// as in Java: the callee may write into their elements.
using JavaValue = std::variant<std::monostate, bool, std::int32_t, std::int64_t, double, std::string,
                               std::span<std::int32_t>, std::span<std::int64_t>, std::span<double>,
                               std::span<const JavaText>>;

// A Java exception as the interop raises it.
class JavaException : public std::runtime_error {
public:
    JavaException(std::string javaClass, const std::string& message)
        : std::runtime_error(message), javaClass_(std::move(javaClass)) {}
    // The Java exception's class name.
    const std::string& javaClass() const { return javaClass_; }

private:
    std::string javaClass_;
};

// One Java class of the Java side.
class JavaClass {
public:
    virtual ~JavaClass() = default;
    // Calls a static method. An unknown name or a wrong argument list throws JavaException
    // "java.lang.NoSuchMethodError"; the method's own failures throw JavaException too.
    virtual JavaValue CallStatic(std::string_view method, std::span<const JavaValue> args) = 0;
};

// The classes of the Java side.
class JavaRuntime {
public:
    // Registers (or replaces) the class under its Java name; returns the one it replaced, if
    // any. A handle made before the call sees the new class from its next call on.
    static std::shared_ptr<JavaClass> RegisterClass(const std::string& name, std::shared_ptr<JavaClass> cls);
    // The class registered under the name; nullptr when there is none.
    static std::shared_ptr<JavaClass> FindClass(const std::string& name);
};

// Attaching native threads to the Java virtual machine.
class JavaVM {
public:
    // Attaches the calling thread (a second attach of the same thread does nothing).
    static void AttachCurrentThread();
    // Detaches the calling thread (nothing when it is not attached).
    static void DetachCurrentThread();
    static bool IsCurrentThreadAttached();
    // Threads attached now.
    static int AttachedThreadCount();
};

// A handle of a Java class, as the engine's interop gives it.
class AndroidJavaClass {
public:
    // Finds the class; throws JavaException "java.lang.ClassNotFoundException" when the Java
    // side has none of that name.
    explicit AndroidJavaClass(const std::string& className);

    const std::string& className() const { return name_; }

    // Calls a static method with boxed arguments.
    JavaValue CallStaticBoxed(std::string_view method, std::span<const JavaValue> args) const;

    // Typed forms: R is void, bool, std::int32_t, std::int64_t, double, std::string or JavaText
    // (a String result that may be null). A result of another type throws JavaException
    // "java.lang.ClassCastException".
    template <class R = void, class... A>
    R CallStatic(std::string_view method, A&&... args) const {
        const JavaValue boxed[] = {JavaValue(std::forward<A>(args))..., JavaValue()};
        JavaValue result = CallStaticBoxed(method, std::span<const JavaValue>(boxed, sizeof...(A)));
        return Unbox<R>(std::move(result));
    }

private:
    template <class R>
    static R Unbox(JavaValue&& value);
    [[noreturn]] static void BadCast(std::string_view wanted);

    std::string name_;
    std::shared_ptr<struct JavaClassSlot> slot_;
};

template <class R>
R AndroidJavaClass::Unbox(JavaValue&& value) {
    if constexpr (std::is_void_v<R>) {
        return;
    } else if constexpr (std::is_same_v<R, JavaText>) {
        if (std::holds_alternative<std::monostate>(value)) return std::nullopt;
        if (auto* s = std::get_if<std::string>(&value)) return std::move(*s);
        BadCast("java.lang.String");
    } else if constexpr (std::is_same_v<R, std::int64_t>) {
        if (auto* l = std::get_if<std::int64_t>(&value)) return *l;
        if (auto* i = std::get_if<std::int32_t>(&value)) return *i;
        BadCast("long");
    } else {
        if (auto* v = std::get_if<R>(&value)) return std::move(*v);
        BadCast(typeid(R).name());
    }
}

}  // namespace java
