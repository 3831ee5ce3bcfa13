#pragma once
// The Android Java layer, as the system reaches it through the engine's Java interop.
//
// A Java class is reached by name (AndroidJavaClass): its static methods and static fields by
// name, and a new object through its constructor without arguments. A Java object is reached
// through an AndroidJavaObject: its instance methods by name. Arguments and results are boxed
// (JavaValue): null, boolean, int, long, float, double, String, byte[] (a copy), int[], long[],
// double[] and String[] (by reference, as in Java: the callee may write into their elements), a
// Java object, or a proxy (JavaProxy: a Java interface implemented in C++, which the Java side
// calls back, possibly from a thread of its own).
//
// Handles: every AndroidJavaClass and AndroidJavaObject holds one interop reference from its
// construction to its destruction (copies hold their own); LiveHandleCount tells how many are
// held now, so a test sees a call release what it made, also when the call throws.
//
// A Java failure comes back as a JavaException carrying the Java exception's class name
// ("java.lang.NoSuchMethodError", "java.lang.ClassNotFoundException", ...) and its message.
// Native threads that call into Java attach to the virtual machine first and detach before they
// end (JavaVM).
//
// Behind this interface sits our own "Java side": each app class the system needs is a
// JavaClass registered under its Java name (JavaRuntime). A class declares its methods in a
// table (JavaClassDef): a call with another name, another number of arguments, an argument of
// another type or another result type throws "java.lang.NoSuchMethodError", as the interop's
// signature lookup does. A real Android build replaces this implementation with JNI; callers do
// not change. Tests may register a class of their own in place of a built-in one and put the
// built-in one back afterwards, script single methods (JavaScripts) and read the call log
// (JavaCallLog).
//
// Thread safety: every member may be called from any thread. A class implementation is called
// on the caller's thread and guards its own state.

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <type_traits>
#include <typeinfo>
#include <variant>
#include <vector>

namespace java {

// A nullable Java String inside a String[] argument.
using JavaText = std::optional<std::string>;
// A Java byte[] (passed as a copy).
using JavaBytes = std::vector<std::uint8_t>;

class JavaObject;
class JavaProxy;
using JavaObjectPtr = std::shared_ptr<JavaObject>;
using JavaProxyPtr = std::shared_ptr<JavaProxy>;

// A boxed Java value; std::monostate is null (also the result of a void method).
using JavaValue = std::variant<std::monostate, bool, std::int32_t, std::int64_t, double, std::string,
                               std::span<std::int32_t>, std::span<std::int64_t>, std::span<double>,
                               std::span<const JavaText>, float, JavaBytes, JavaObjectPtr, JavaProxyPtr>;

// The declared type of a parameter or a result.
enum class JavaType {
    Void,
    Boolean,
    Int,
    Long,
    Float,
    Double,
    String,
    ByteArray,
    IntArray,
    LongArray,
    DoubleArray,
    StringArray,
    Object,
    Proxy,
};
const char* ToString(JavaType type);
// Whether value may be passed where `type` is declared (null fits every reference type).
bool Fits(const JavaValue& value, JavaType type);
// A value as the call log writes it: `String "abc"`, `int 3`, `null`, `byte[12]`, ...
std::string Describe(const JavaValue& value);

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

// One Java class of the Java side. Only CallStatic must be implemented; the other members have
// the answers of a class that declares none of them.
class JavaClass {
public:
    virtual ~JavaClass() = default;
    // Calls a static method. An unknown name or a wrong argument list throws JavaException
    // "java.lang.NoSuchMethodError"; the method's own failures throw JavaException too.
    virtual JavaValue CallStatic(std::string_view method, std::span<const JavaValue> args) = 0;
    // Throws "java.lang.NoSuchMethodError" when the class declares no such method (static or
    // instance, with these arguments and, unless `result` is empty, this result type). The
    // default accepts everything (the class checks in CallStatic).
    virtual void Verify(bool isStatic, std::string_view method, std::span<const JavaValue> args,
                        std::optional<JavaType> result) const;
    // Reads a static field; "java.lang.NoSuchFieldError" by default.
    virtual JavaValue GetStatic(std::string_view field);
    // A new object through the constructor without arguments; "java.lang.NoSuchMethodError"
    // ("<init>") by default.
    virtual JavaObjectPtr New();
};

// An object on the Java side. Its class answers its instance calls.
class JavaObject : public std::enable_shared_from_this<JavaObject> {
public:
    explicit JavaObject(std::string className);
    virtual ~JavaObject() = default;
    const std::string& className() const { return className_; }
    // A number unique in the process, for the call log ("<class>@<id>").
    std::uint64_t id() const { return id_; }
    // Calls an instance method; "java.lang.NoSuchMethodError" unless overridden.
    virtual JavaValue Call(std::string_view method, std::span<const JavaValue> args);
    // Throws like JavaClass::Verify for an instance method.
    virtual void Verify(std::string_view method, std::span<const JavaValue> args, std::optional<JavaType> result) const;

private:
    std::string className_;
    std::uint64_t id_;
};

// A Java interface implemented in C++ (the interop's proxy). The Java side calls Invoke through
// Call, which logs the call; a proxy lives as long as something holds it.
class JavaProxy {
public:
    explicit JavaProxy(std::string interfaceName) : interface_(std::move(interfaceName)) {}
    virtual ~JavaProxy() = default;
    const std::string& interfaceName() const { return interface_; }
    // The Java side's call of one interface method (logged, then Invoke).
    JavaValue Call(std::string_view method, std::span<const JavaValue> args = {});
    template <class... A>
    JavaValue CallWith(std::string_view method, A&&... args) {
        const JavaValue boxed[] = {JavaValue(std::forward<A>(args))..., JavaValue()};
        return Call(method, std::span<const JavaValue>(boxed, sizeof...(A)));
    }

protected:
    // An unknown method throws "java.lang.NoSuchMethodError".
    virtual JavaValue Invoke(std::string_view method, std::span<const JavaValue> args) = 0;

private:
    std::string interface_;
};

// "java.lang.Runnable" over a C++ function.
class JavaRunnable final : public JavaProxy {
public:
    static constexpr const char* kInterface = "java.lang.Runnable";
    explicit JavaRunnable(std::function<void()> run) : JavaProxy(kInterface), run_(std::move(run)) {}

protected:
    JavaValue Invoke(std::string_view method, std::span<const JavaValue> args) override;

private:
    std::function<void()> run_;
};

// The classes of the Java side.
class JavaRuntime {
public:
    // Registers (or replaces) the class under its Java name; returns the one it replaced, if
    // any. A handle made before the call sees the new class from its next call on.
    static std::shared_ptr<JavaClass> RegisterClass(const std::string& name, std::shared_ptr<JavaClass> cls);
    // The class registered under the name; nullptr when there is none.
    static std::shared_ptr<JavaClass> FindClass(const std::string& name);
    // Interop references held now by AndroidJavaClass and AndroidJavaObject handles.
    static int LiveHandleCount();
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

// The Android UI thread of the Java side: a real thread (attached to the virtual machine) that
// runs posted tasks one at a time in the order they were posted. Made on the first post; a
// task's exception is caught there, counted and kept (UncaughtFailures), as an uncaught
// exception on Android's UI thread would be reported, never seen by the poster.
class JavaUiThread {
public:
    static void Post(std::function<void()> task);
    // Whether the caller runs on the UI thread.
    static bool IsCurrent();
    // Waits until every task posted before the call has run (false after the timeout).
    static bool WaitIdle(int timeoutMs = 5000);
    // Texts of the failures of tasks so far (the last 64), oldest first; Clear forgets them.
    static std::vector<std::string> UncaughtFailures();
    static void ClearFailures();
};

class AndroidJavaObject;

// A handle of a Java class, as the engine's interop gives it.
class AndroidJavaClass {
public:
    // Finds the class; throws JavaException "java.lang.ClassNotFoundException" when the Java
    // side has none of that name.
    explicit AndroidJavaClass(const std::string& className);
    AndroidJavaClass(const AndroidJavaClass& other);
    AndroidJavaClass& operator=(const AndroidJavaClass&) = delete;
    ~AndroidJavaClass();

    const std::string& className() const { return name_; }

    // Calls a static method with boxed arguments; `result`, when given, is the result type the
    // caller asks for (a method declaring another throws NoSuchMethodError).
    JavaValue CallStaticBoxed(std::string_view method, std::span<const JavaValue> args,
                              std::optional<JavaType> result = std::nullopt) const;
    // Reads a static field.
    JavaValue GetStaticBoxed(std::string_view field) const;

    // Typed forms: R is void, bool, std::int32_t, std::int64_t, float, double, std::string,
    // JavaText (a String result that may be null), JavaBytes, JavaObjectPtr or
    // std::optional<AndroidJavaObject> (a new handle; nullopt for Java null). A result of another
    // type throws JavaException "java.lang.ClassCastException".
    template <class R = void, class... A>
    R CallStatic(std::string_view method, A&&... args) const;
    template <class R>
    R GetStatic(std::string_view field) const;

private:
    std::string name_;
    std::shared_ptr<struct JavaClassSlot> slot_;
};

// A handle of a Java object.
class AndroidJavaObject {
public:
    // A new object of the class through its constructor without arguments (ClassNotFound when
    // there is no such class, NoSuchMethodError "<init>" when it has no such constructor).
    explicit AndroidJavaObject(const std::string& className);
    // A handle of an object the Java side gave (not null: std::invalid_argument).
    explicit AndroidJavaObject(JavaObjectPtr object);
    AndroidJavaObject(const AndroidJavaObject& other);
    AndroidJavaObject(AndroidJavaObject&& other) noexcept;
    AndroidJavaObject& operator=(const AndroidJavaObject&) = delete;
    AndroidJavaObject& operator=(AndroidJavaObject&&) = delete;
    ~AndroidJavaObject();

    const JavaObjectPtr& object() const { return object_; }
    const std::string& className() const;

    JavaValue CallBoxed(std::string_view method, std::span<const JavaValue> args,
                        std::optional<JavaType> result = std::nullopt) const;
    // Typed form, as AndroidJavaClass::CallStatic.
    template <class R = void, class... A>
    R Call(std::string_view method, A&&... args) const;

private:
    JavaObjectPtr object_;
};

namespace detail {

template <class R>
struct TypeOf {
    static constexpr std::optional<JavaType> value = std::nullopt;
};
template <> struct TypeOf<void> { static constexpr std::optional<JavaType> value = JavaType::Void; };
template <> struct TypeOf<bool> { static constexpr std::optional<JavaType> value = JavaType::Boolean; };
template <> struct TypeOf<std::int32_t> { static constexpr std::optional<JavaType> value = JavaType::Int; };
template <> struct TypeOf<std::int64_t> { static constexpr std::optional<JavaType> value = JavaType::Long; };
template <> struct TypeOf<float> { static constexpr std::optional<JavaType> value = JavaType::Float; };
template <> struct TypeOf<double> { static constexpr std::optional<JavaType> value = JavaType::Double; };
template <> struct TypeOf<std::string> { static constexpr std::optional<JavaType> value = JavaType::String; };
template <> struct TypeOf<JavaText> { static constexpr std::optional<JavaType> value = JavaType::String; };
template <> struct TypeOf<JavaBytes> { static constexpr std::optional<JavaType> value = JavaType::ByteArray; };
template <> struct TypeOf<JavaObjectPtr> { static constexpr std::optional<JavaType> value = JavaType::Object; };
template <> struct TypeOf<std::optional<AndroidJavaObject>> {
    static constexpr std::optional<JavaType> value = JavaType::Object;
};

[[noreturn]] void BadCast(std::string_view wanted);

template <class R>
R Unbox(JavaValue&& value) {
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
    } else if constexpr (std::is_same_v<R, JavaObjectPtr>) {
        if (std::holds_alternative<std::monostate>(value)) return nullptr;
        if (auto* o = std::get_if<JavaObjectPtr>(&value)) return std::move(*o);
        BadCast("java.lang.Object");
    } else if constexpr (std::is_same_v<R, std::optional<AndroidJavaObject>>) {
        if (std::holds_alternative<std::monostate>(value)) return std::nullopt;
        if (auto* o = std::get_if<JavaObjectPtr>(&value); o && *o) return std::optional<AndroidJavaObject>(std::in_place, *o);
        if (auto* o = std::get_if<JavaObjectPtr>(&value); o && !*o) return std::nullopt;
        BadCast("java.lang.Object");
    } else {
        if (auto* v = std::get_if<R>(&value)) return std::move(*v);
        BadCast(typeid(R).name());
    }
}

}  // namespace detail

template <class R, class... A>
R AndroidJavaClass::CallStatic(std::string_view method, A&&... args) const {
    const JavaValue boxed[] = {JavaValue(std::forward<A>(args))..., JavaValue()};
    JavaValue result = CallStaticBoxed(method, std::span<const JavaValue>(boxed, sizeof...(A)), detail::TypeOf<R>::value);
    return detail::Unbox<R>(std::move(result));
}

template <class R>
R AndroidJavaClass::GetStatic(std::string_view field) const {
    return detail::Unbox<R>(GetStaticBoxed(field));
}

template <class R, class... A>
R AndroidJavaObject::Call(std::string_view method, A&&... args) const {
    const JavaValue boxed[] = {JavaValue(std::forward<A>(args))..., JavaValue()};
    JavaValue result = CallBoxed(method, std::span<const JavaValue>(boxed, sizeof...(A)), detail::TypeOf<R>::value);
    return detail::Unbox<R>(std::move(result));
}

}  // namespace java
