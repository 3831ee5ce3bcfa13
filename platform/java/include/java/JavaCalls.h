#pragma once
// Test aids of the Java layer: the call log and scripted methods. Both are off and empty until a
// test turns them on; off, a call costs one flag test each.
//
// The log keeps every call that crosses the interop (static, instance, field read, constructor,
// and the Java side's calls of a proxy), in order, with its target ("<class>" for statics and
// constructors, "<class>@<id>" for an object, "proxy <interface>"), the method, the arguments as
// Describe writes them and the calling thread, the latest kMaxCalls of them.
//
// A script replaces what one method of one class does (static or instance, matched by class
// name and method name, after the declared signature has been checked): it answers a value,
// throws, or acts (for example later, from a thread of its own, through the proxy it was given).

#include <cstddef>
#include <functional>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "java/Java.h"

namespace java {

struct JavaCall {
    enum class Kind { Static, Instance, Field, Constructor, Proxy };
    Kind kind = Kind::Static;
    std::string target;
    std::string method;
    std::vector<std::string> args;
    std::thread::id thread;
    // "ui" on the Java UI thread, else the name the thread gave itself (JavaCallLog::NameThread), else "".
    std::string threadName;
};

class JavaCallLog {
public:
    static constexpr std::size_t kMaxCalls = 4096;
    static void SetEnabled(bool enabled);
    static bool Enabled();
    static std::vector<JavaCall> Calls();
    // The calls of one method name (any target), in order.
    static std::vector<JavaCall> CallsOf(std::string_view method);
    static void Clear();
    // The name the calling thread's entries carry.
    static void NameThread(std::string name);
    // For the layer itself.
    static void Add(JavaCall::Kind kind, std::string target, std::string_view method, std::span<const JavaValue> args);
};

class JavaScripts {
public:
    using Action = std::function<JavaValue(std::span<const JavaValue> args)>;
    // The action of every later call of className.method (replacing an earlier one).
    static void Set(const std::string& className, const std::string& method, Action action);
    static void Remove(const std::string& className, const std::string& method);
    static void Clear();
    // An action answering value / throwing a JavaException.
    static Action Answer(JavaValue value);
    static Action Throw(std::string javaClass, std::string message);
    // For the layer itself: the action scripted for the call, if any.
    static bool Find(const std::string& className, std::string_view method, Action& out);
};

}  // namespace java
