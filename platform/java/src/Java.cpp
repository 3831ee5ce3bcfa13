/*
 * Emulates the Java side of a JNI-like bridge in native code, so that calls by class and method
 * name reach C++ implementations. A call made through a class or object handle is logged if
 * logging is on, checked by Verify, then answered by a script if one matches, otherwise by the
 * implementation. Classes live in replaceable slots of one registry, while the log, the scripts
 * and the UI task queue each have their own mutex. The UI thread starts with its first task and
 * runs tasks in posting order, storing what they throw.
 */
#include "java/Java.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <thread>
#include <unordered_map>

#include "JavaClasses.h"
#include "java/RuRidevadizCollect.h"
#include "java/JavaCalls.h"
#include "java/QuorvenixUtil.h"

namespace java {

// Handles keep the slot rather than the class, so a class registered later under the same name
// takes effect for handles that already exist. The pointer is atomic because calls load it without
// taking the registry mutex.
struct JavaClassSlot {
    std::atomic<std::shared_ptr<JavaClass>> cls;
};

namespace {

struct Registry {
    std::mutex mutex;
    std::unordered_map<std::string, std::shared_ptr<JavaClassSlot>> slots;

    // Runs inside the initialization of the static in Classes(), without the mutex. The Make
    // functions must therefore not look up or register classes through JavaRuntime, since
    // re-entering that initialization is undefined behaviour. If two entries share a name, the
    // later Put wins.
    Registry() {
        // The app's Java classes that the system calls.
        Put(WexoSQLiteBridgeClassName, MakeWexoSQLiteBridge());
        for (auto& [name, cls] : MakeAppClasses()) Put(name, std::move(cls));
        Put(RuRidevadizCollect::kClassName, MakeRuRidevadizCollect());
        for (auto& [name, cls] : MakeLocalStorageClasses()) Put(name, std::move(cls));
    }

    // After construction the caller must hold the mutex, because operator[] may insert and rehash.
    // An existing slot is kept, since replacing it would cut off the handles that share it.
    std::shared_ptr<JavaClassSlot>& SlotFor(const std::string& name) {
        auto& slot = slots[name];
        if (!slot) slot = std::make_shared<JavaClassSlot>();
        return slot;
    }

    // Returns the class that was there before, or null on first registration. Storing null keeps
    // the slot but makes the class count as not found.
    std::shared_ptr<JavaClass> Put(const std::string& name, std::shared_ptr<JavaClass> cls) {
        return SlotFor(name)->cls.exchange(std::move(cls));
    }
};

Registry& Classes() {
    static Registry registry;
    return registry;
}

std::atomic<int> g_attached{0};
// Kept per thread so that g_attached counts attached threads and not attach calls.
thread_local bool t_attached = false;
std::atomic<int> g_handles{0};
std::atomic<std::uint64_t> g_nextObjectId{1};

// ---- call log and scripts ----

std::atomic<bool> g_logOn{false};
thread_local std::string t_threadName;

struct LogState {
    std::mutex mutex;
    std::deque<JavaCall> calls;
};
LogState& Log() {
    static LogState s;
    return s;
}

// Keyed by class and member name alone, so overloads of a method share one action, as does a
// static field of the same name.
struct ScriptState {
    std::mutex mutex;
    std::map<std::pair<std::string, std::string>, JavaScripts::Action, std::less<>> actions;
};
ScriptState& Scripts() {
    static ScriptState s;
    return s;
}
// Lets Dispatch skip the script mutex while no script is set. It is written only with that mutex
// held, so it stays in step with the map.
std::atomic<bool> g_scripted{false};

// Builds for example "a.B@7" for the object with id 7 of class a.B, which tells instances apart in
// the log.
std::string ObjectTarget(const JavaObject& o) { return o.className() + "@" + std::to_string(o.id()); }

// ---- UI thread ----

class UiThread {
public:
    // Tasks already queued still run before the join returns, because Run leaves its loop only
    // once the queue is empty. Setting stop_ under the mutex keeps the worker from missing it
    // between testing its condition and going to sleep.
    ~UiThread() {
        {
            std::lock_guard lock(mutex_);
            stop_ = true;
        }
        wake_.notify_all();
        if (thread_.joinable()) thread_.join();
    }

    // The first call starts the thread, which then blocks on the mutex until this call has queued
    // its task. Tasks may post further tasks, since Run holds no lock while one executes.
    void Post(std::function<void()> task) {
        std::lock_guard lock(mutex_);
        if (!thread_.joinable()) thread_ = std::thread([this] { Run(); });
        tasks_.push_back(std::move(task));
        ++posted_;
        wake_.notify_all();
    }

    bool WaitIdle(int timeoutMs) {
        std::unique_lock lock(mutex_);
        // Waits only for what was posted up to now. With posted_ at 5 and done_ at 3 it returns
        // true once done_ reaches 5, even if a sixth task arrives meanwhile. Called from within a
        // task it times out and returns false, as that task is not yet counted as done.
        const std::uint64_t target = posted_;
        return idle_.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] { return done_ >= target; });
    }

    // Before the thread has started this is the default id, which matches no running thread, so
    // IsCurrent() is then false everywhere.
    std::thread::id id() {
        std::lock_guard lock(mutex_);
        return threadId_;
    }

    std::vector<std::string> Failures() {
        std::lock_guard lock(mutex_);
        return {failures_.begin(), failures_.end()};
    }
    void ClearFailures() {
        std::lock_guard lock(mutex_);
        failures_.clear();
    }

private:
    void Run() {
        JavaVM::AttachCurrentThread();
        t_threadName = "ui";
        {
            // The id is stored before the first task is taken, so IsCurrent() is already true
            // inside every task.
            std::lock_guard lock(mutex_);
            threadId_ = std::this_thread::get_id();
        }
        std::unique_lock lock(mutex_);
        for (;;) {
            wake_.wait(lock, [&] { return stop_ || !tasks_.empty(); });
            // An empty queue here means that stop_ ended the wait. With stop_ set and tasks left,
            // the loop goes on draining.
            if (tasks_.empty()) break;
            auto task = std::move(tasks_.front());
            tasks_.pop_front();
            // The mutex is not recursive, so a task that calls Post or id() would deadlock if it
            // were still held.
            lock.unlock();
            std::string failure;
            // An exception that escaped the thread function would terminate the process, so it is
            // turned into text here. JavaException comes first so that its Java class name is put
            // before the message.
            try {
                task();
            } catch (const JavaException& e) {
                failure = e.javaClass() + ": " + e.what();
            } catch (const std::exception& e) {
                failure = e.what();
            } catch (...) {
                failure = "unknown exception";
            }
            task = nullptr;  // what the task holds is released before it counts as done
            lock.lock();
            if (!failure.empty()) {
                // Holds at most the 64 latest failures, dropping the oldest.
                if (failures_.size() >= 64) failures_.pop_front();
                failures_.push_back(std::move(failure));
            }
            // Counted after the failure is stored and under the same lock, so whoever returns from
            // a successful WaitIdle can read the failures of the tasks it waited for.
            ++done_;
            idle_.notify_all();
        }
        lock.unlock();
        JavaVM::DetachCurrentThread();
    }

    std::mutex mutex_;
    std::condition_variable wake_;
    std::condition_variable idle_;
    std::deque<std::function<void()>> tasks_;
    std::deque<std::string> failures_;
    std::uint64_t posted_ = 0;
    std::uint64_t done_ = 0;
    bool stop_ = false;
    std::thread::id threadId_;
    std::thread thread_;
};

UiThread& Ui() {
    static UiThread ui;
    return ui;
}

// Find copies the action and releases the script mutex before it runs here, so an action may
// itself set or remove scripts. When one matches, the real implementation is not called. The
// relaxed load suffices because the map itself is read under the mutex.
JavaValue Dispatch(const std::string& className, std::string_view method, std::span<const JavaValue> args,
                   const std::function<JavaValue()>& real) {
    if (g_scripted.load(std::memory_order_relaxed)) {
        JavaScripts::Action action;
        if (JavaScripts::Find(className, method, action)) return action(args);
    }
    return real();
}

}  // namespace

// ---- values ----

const char* ToString(JavaType type) {
    switch (type) {
    case JavaType::Void: return "void";
    case JavaType::Boolean: return "boolean";
    case JavaType::Int: return "int";
    case JavaType::Long: return "long";
    case JavaType::Float: return "float";
    case JavaType::Double: return "double";
    case JavaType::String: return "String";
    case JavaType::ByteArray: return "byte[]";
    case JavaType::IntArray: return "int[]";
    case JavaType::LongArray: return "long[]";
    case JavaType::DoubleArray: return "double[]";
    case JavaType::StringArray: return "String[]";
    case JavaType::Object: return "Object";
    case JavaType::Proxy: return "interface";
    }
    // Reached only by a value outside the listed enumerators.
    return "?";
}

// Tests for an exact match without Java's widening: an int32 5 fits Int but not Long. Primitives
// reject null, while reference types accept it in each of its three forms: the empty value, an
// empty object pointer and an empty proxy pointer. A null object pointer therefore also fits
// String. Void fits nothing, not even the empty value.
bool Fits(const JavaValue& v, JavaType type) {
    const bool null = std::holds_alternative<std::monostate>(v) || (std::holds_alternative<JavaObjectPtr>(v) && !std::get<JavaObjectPtr>(v)) ||
                      (std::holds_alternative<JavaProxyPtr>(v) && !std::get<JavaProxyPtr>(v));
    switch (type) {
    case JavaType::Void: return false;
    case JavaType::Boolean: return std::holds_alternative<bool>(v);
    case JavaType::Int: return std::holds_alternative<std::int32_t>(v);
    case JavaType::Long: return std::holds_alternative<std::int64_t>(v);
    case JavaType::Float: return std::holds_alternative<float>(v);
    case JavaType::Double: return std::holds_alternative<double>(v);
    case JavaType::String: return null || std::holds_alternative<std::string>(v);
    case JavaType::ByteArray: return null || std::holds_alternative<JavaBytes>(v);
    case JavaType::IntArray: return null || std::holds_alternative<std::span<std::int32_t>>(v);
    case JavaType::LongArray: return null || std::holds_alternative<std::span<std::int64_t>>(v);
    case JavaType::DoubleArray: return null || std::holds_alternative<std::span<double>>(v);
    case JavaType::StringArray: return null || std::holds_alternative<std::span<const JavaText>>(v);
    case JavaType::Object: return null || std::holds_alternative<JavaObjectPtr>(v);
    case JavaType::Proxy: return null || std::holds_alternative<JavaProxyPtr>(v);
    }
    return false;
}

// Gives type and value as text, but only the length for arrays, so four ints become "int[4]".
// Floating-point values have six decimals, as in "float 0.500000". A new alternative in JavaValue
// needs an overload here, since std::visit must handle each one.
std::string Describe(const JavaValue& value) {
    struct V {
        std::string operator()(std::monostate) const { return "null"; }
        std::string operator()(bool b) const { return std::string("boolean ") + (b ? "true" : "false"); }
        std::string operator()(std::int32_t i) const { return "int " + std::to_string(i); }
        std::string operator()(std::int64_t l) const { return "long " + std::to_string(l); }
        std::string operator()(float f) const { return "float " + std::to_string(f); }
        std::string operator()(double d) const { return "double " + std::to_string(d); }
        std::string operator()(const std::string& s) const { return "String \"" + s + "\""; }
        std::string operator()(std::span<std::int32_t> a) const { return "int[" + std::to_string(a.size()) + "]"; }
        std::string operator()(std::span<std::int64_t> a) const { return "long[" + std::to_string(a.size()) + "]"; }
        std::string operator()(std::span<double> a) const { return "double[" + std::to_string(a.size()) + "]"; }
        std::string operator()(std::span<const JavaText> a) const { return "String[" + std::to_string(a.size()) + "]"; }
        std::string operator()(const JavaBytes& b) const { return "byte[" + std::to_string(b.size()) + "]"; }
        std::string operator()(const JavaObjectPtr& o) const { return o ? "object " + ObjectTarget(*o) : "null"; }
        std::string operator()(const JavaProxyPtr& p) const { return p ? "proxy " + p->interfaceName() : "null"; }
    };
    return std::visit(V{}, value);
}

// ---- classes, objects, proxies ----

void JavaClass::Verify(bool, std::string_view, std::span<const JavaValue>, std::optional<JavaType>) const {}

JavaValue JavaClass::GetStatic(std::string_view field) { throw JavaException("java.lang.NoSuchFieldError", std::string(field)); }

JavaObjectPtr JavaClass::New() { throw JavaException("java.lang.NoSuchMethodError", "<init>"); }

// Ids come from one atomic counter that starts at 1, so objects created on different threads still
// get different ids.
JavaObject::JavaObject(std::string className) : className_(std::move(className)), id_(g_nextObjectId.fetch_add(1)) {}

JavaValue JavaObject::Call(std::string_view method, std::span<const JavaValue>) {
    throw JavaException("java.lang.NoSuchMethodError", className_ + "." + std::string(method));
}

void JavaObject::Verify(std::string_view, std::span<const JavaValue>, std::optional<JavaType>) const {}

// Calls on a proxy are logged but go straight to Invoke, without Verify or Dispatch, so scripts do
// not affect them.
JavaValue JavaProxy::Call(std::string_view method, std::span<const JavaValue> args) {
    if (g_logOn.load(std::memory_order_relaxed)) JavaCallLog::Add(JavaCall::Kind::Proxy, "proxy " + interface_, method, args);
    return Invoke(method, args);
}

// Accepts only run() without arguments. An empty function is allowed and does nothing.
JavaValue JavaRunnable::Invoke(std::string_view method, std::span<const JavaValue> args) {
    if (method != "run" || !args.empty()) throw JavaException("java.lang.NoSuchMethodError", std::string(kInterface) + "." + std::string(method));
    if (run_) run_();
    return {};
}

// Handing back the previous class also means that its last reference, if this is it, is dropped
// after the lock is released.
std::shared_ptr<JavaClass> JavaRuntime::RegisterClass(const std::string& name, std::shared_ptr<JavaClass> cls) {
    Registry& r = Classes();
    std::lock_guard lock(r.mutex);
    return r.Put(name, std::move(cls));
}

// Null covers both an unknown name and a slot whose class was replaced by null.
std::shared_ptr<JavaClass> JavaRuntime::FindClass(const std::string& name) {
    Registry& r = Classes();
    std::lock_guard lock(r.mutex);
    auto it = r.slots.find(name);
    return it == r.slots.end() ? nullptr : it->second->cls.load();
}

int JavaRuntime::LiveHandleCount() { return g_handles.load(); }

// Attaching does not nest: after two attaches a single detach leaves the thread detached. The UI
// thread attaches itself in Run.
void JavaVM::AttachCurrentThread() {
    if (t_attached) return;
    t_attached = true;
    g_attached.fetch_add(1);
}

void JavaVM::DetachCurrentThread() {
    if (!t_attached) return;
    t_attached = false;
    g_attached.fetch_sub(1);
}

bool JavaVM::IsCurrentThreadAttached() { return t_attached; }

int JavaVM::AttachedThreadCount() { return g_attached.load(); }

// ---- UI thread ----

void JavaUiThread::Post(std::function<void()> task) { Ui().Post(std::move(task)); }
bool JavaUiThread::IsCurrent() { return std::this_thread::get_id() == Ui().id(); }
bool JavaUiThread::WaitIdle(int timeoutMs) { return Ui().WaitIdle(timeoutMs); }
std::vector<std::string> JavaUiThread::UncaughtFailures() { return Ui().Failures(); }
void JavaUiThread::ClearFailures() { Ui().ClearFailures(); }

// ---- handles ----

AndroidJavaClass::AndroidJavaClass(const std::string& className) : name_(className) {
    {
        Registry& r = Classes();
        std::lock_guard lock(r.mutex);
        auto it = r.slots.find(className);
        if (it == r.slots.end() || !it->second->cls.load()) throw JavaException("java.lang.ClassNotFoundException", className);
        slot_ = it->second;
    }
    // Counted last, because a constructor that throws gets no matching destructor call.
    g_handles.fetch_add(1);
}

AndroidJavaClass::AndroidJavaClass(const AndroidJavaClass& other) : name_(other.name_), slot_(other.slot_) { g_handles.fetch_add(1); }

AndroidJavaClass::~AndroidJavaClass() { g_handles.fetch_sub(1); }

JavaValue AndroidJavaClass::CallStaticBoxed(std::string_view method, std::span<const JavaValue> args,
                                            std::optional<JavaType> result) const {
    // Logged before any check, so calls that then fail appear in the log too.
    if (g_logOn.load(std::memory_order_relaxed)) JavaCallLog::Add(JavaCall::Kind::Static, name_, method, args);
    // This local reference keeps the implementation alive for the whole call, even if another
    // thread registers a replacement meanwhile. The null check covers a class that was removed
    // after the handle was made.
    std::shared_ptr<JavaClass> cls = slot_->cls.load();
    if (!cls) throw JavaException("java.lang.NoClassDefFoundError", name_);
    cls->Verify(true, method, args, result);
    // Verify has already run, so a scripted method still needs arguments the class accepts. The
    // lambda may capture by reference because Dispatch calls it before returning.
    return Dispatch(name_, method, args, [&] { return cls->CallStatic(method, args); });
}

JavaValue AndroidJavaClass::GetStaticBoxed(std::string_view field) const {
    if (g_logOn.load(std::memory_order_relaxed)) JavaCallLog::Add(JavaCall::Kind::Field, name_, field, {});
    std::shared_ptr<JavaClass> cls = slot_->cls.load();
    if (!cls) throw JavaException("java.lang.NoClassDefFoundError", name_);
    // A field is looked up among the scripts like a method without arguments, and no Verify
    // precedes it.
    return Dispatch(name_, field, {}, [&] { return cls->GetStatic(field); });
}

AndroidJavaObject::AndroidJavaObject(const std::string& className) {
    // Throws ClassNotFoundException for an unknown name. This temporary handle also adds one to
    // the live count until the constructor ends.
    const AndroidJavaClass cls(className);
    if (g_logOn.load(std::memory_order_relaxed)) JavaCallLog::Add(JavaCall::Kind::Constructor, className, "<init>", {});
    std::shared_ptr<JavaClass> impl = JavaRuntime::FindClass(className);
    if (!impl) throw JavaException("java.lang.NoClassDefFoundError", className);
    // Creation does not pass through Dispatch, so a script for "<init>" has no effect. The checks
    // around it ensure that object_ is not null once construction succeeds, which the call methods
    // rely on.
    object_ = impl->New();
    if (!object_) throw JavaException("java.lang.NullPointerException", className + ".<init>");
    g_handles.fetch_add(1);
}

AndroidJavaObject::AndroidJavaObject(JavaObjectPtr object) : object_(std::move(object)) {
    // Reported as a C++ argument error and not as a JavaException, so handlers for Java errors do
    // not catch it.
    if (!object_) throw std::invalid_argument("AndroidJavaObject: null object");
    g_handles.fetch_add(1);
}

AndroidJavaObject::AndroidJavaObject(const AndroidJavaObject& other) : object_(other.object_) { g_handles.fetch_add(1); }

// Copies the pointer on purpose of the count and the non-null rule: the moved-from handle still
// refers to its object, and its destructor still subtracts one.
AndroidJavaObject::AndroidJavaObject(AndroidJavaObject&& other) noexcept : object_(other.object_) { g_handles.fetch_add(1); }

AndroidJavaObject::~AndroidJavaObject() { g_handles.fetch_sub(1); }

const std::string& AndroidJavaObject::className() const { return object_->className(); }

JavaValue AndroidJavaObject::CallBoxed(std::string_view method, std::span<const JavaValue> args,
                                       std::optional<JavaType> result) const {
    if (g_logOn.load(std::memory_order_relaxed)) JavaCallLog::Add(JavaCall::Kind::Instance, ObjectTarget(*object_), method, args);
    object_->Verify(method, args, result);
    // Scripts are matched by class name, so one script answers for all instances of that class,
    // whereas the log names the single instance.
    return Dispatch(object_->className(), method, args, [&] { return object_->Call(method, args); });
}

namespace detail {
void BadCast(std::string_view wanted) {
    throw JavaException("java.lang.ClassCastException", "result is not a " + std::string(wanted));
}
}  // namespace detail

// ---- test aids ----

void JavaCallLog::SetEnabled(bool enabled) { g_logOn = enabled; }
bool JavaCallLog::Enabled() { return g_logOn.load(); }

std::vector<JavaCall> JavaCallLog::Calls() {
    std::lock_guard lock(Log().mutex);
    return {Log().calls.begin(), Log().calls.end()};
}

// Matches the method name on any target and returns the calls oldest first.
std::vector<JavaCall> JavaCallLog::CallsOf(std::string_view method) {
    std::lock_guard lock(Log().mutex);
    std::vector<JavaCall> out;
    for (const auto& c : Log().calls)
        if (c.method == method) out.push_back(c);
    return out;
}

void JavaCallLog::Clear() {
    std::lock_guard lock(Log().mutex);
    Log().calls.clear();
}

void JavaCallLog::NameThread(std::string name) { t_threadName = std::move(name); }

// Does not test the flag itself; callers do so first. Arguments are stored as text, so the log
// keeps no object alive and no span into the caller's memory. The entry is built before the lock
// is taken, which keeps the locked part short.
void JavaCallLog::Add(JavaCall::Kind kind, std::string target, std::string_view method, std::span<const JavaValue> args) {
    JavaCall call;
    call.kind = kind;
    call.target = std::move(target);
    call.method = std::string(method);
    call.args.reserve(args.size());
    for (const auto& a : args) call.args.push_back(Describe(a));
    call.thread = std::this_thread::get_id();
    call.threadName = t_threadName;
    std::lock_guard lock(Log().mutex);
    // Makes room by dropping the oldest entry, so the log holds at most kMaxCalls.
    if (Log().calls.size() >= kMaxCalls) Log().calls.pop_front();
    Log().calls.push_back(std::move(call));
}

// A second script for the same class and method replaces the first.
void JavaScripts::Set(const std::string& className, const std::string& method, Action action) {
    std::lock_guard lock(Scripts().mutex);
    Scripts().actions[{className, method}] = std::move(action);
    g_scripted = true;
}

void JavaScripts::Remove(const std::string& className, const std::string& method) {
    std::lock_guard lock(Scripts().mutex);
    Scripts().actions.erase({className, method});
    // The flag stays set while other scripts remain and drops when the last one goes.
    g_scripted = !Scripts().actions.empty();
}

void JavaScripts::Clear() {
    std::lock_guard lock(Scripts().mutex);
    Scripts().actions.clear();
    g_scripted = false;
}

// Returns the same stored value on every call. If it holds a span, the memory behind it belongs to
// the caller and must outlive the script.
JavaScripts::Action JavaScripts::Answer(JavaValue value) {
    return [value](std::span<const JavaValue>) { return value; };
}

JavaScripts::Action JavaScripts::Throw(std::string javaClass, std::string message) {
    return [javaClass, message](std::span<const JavaValue>) -> JavaValue { throw JavaException(javaClass, message); };
}

// Copies the action out so that it can run without the lock and survives a concurrent Remove. On a
// miss, out is left untouched.
bool JavaScripts::Find(const std::string& className, std::string_view method, Action& out) {
    std::lock_guard lock(Scripts().mutex);
    auto it = Scripts().actions.find(std::pair<std::string, std::string>(className, std::string(method)));
    if (it == Scripts().actions.end()) return false;
    out = it->second;
    return true;
}

}  // namespace java
