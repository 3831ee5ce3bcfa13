#include "java/Java.h"

#include <atomic>
#include <mutex>
#include <unordered_map>

#include "JavaClasses.h"
#include "java/RuRidevadizCollect.h"
#include "java/QuorvenixUtil.h"

namespace java {

struct JavaClassSlot {
    std::atomic<std::shared_ptr<JavaClass>> cls;
};

namespace {

struct Registry {
    std::mutex mutex;
    std::unordered_map<std::string, std::shared_ptr<JavaClassSlot>> slots;

    Registry() {
        // The app's Java classes that the system calls.
        Put(WexoSQLiteBridgeClassName, MakeWexoSQLiteBridge());
        Put(QuorvenixUtil::kClassName, MakeQuorvenixUtil());
        Put(NativeToolKitCtrClassName, MakeNativeToolKitCtr());
        Put(RuRidevadizCollect::kClassName, MakeRuRidevadizCollect());
    }

    std::shared_ptr<JavaClassSlot>& SlotFor(const std::string& name) {
        auto& slot = slots[name];
        if (!slot) slot = std::make_shared<JavaClassSlot>();
        return slot;
    }

    std::shared_ptr<JavaClass> Put(const std::string& name, std::shared_ptr<JavaClass> cls) {
        return SlotFor(name)->cls.exchange(std::move(cls));
    }
};

Registry& Classes() {
    static Registry registry;
    return registry;
}

std::atomic<int> g_attached{0};
thread_local bool t_attached = false;

}  // namespace

std::shared_ptr<JavaClass> JavaRuntime::RegisterClass(const std::string& name, std::shared_ptr<JavaClass> cls) {
    Registry& r = Classes();
    std::lock_guard lock(r.mutex);
    return r.Put(name, std::move(cls));
}

std::shared_ptr<JavaClass> JavaRuntime::FindClass(const std::string& name) {
    Registry& r = Classes();
    std::lock_guard lock(r.mutex);
    auto it = r.slots.find(name);
    return it == r.slots.end() ? nullptr : it->second->cls.load();
}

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

AndroidJavaClass::AndroidJavaClass(const std::string& className) : name_(className) {
    Registry& r = Classes();
    std::lock_guard lock(r.mutex);
    auto it = r.slots.find(className);
    if (it == r.slots.end() || !it->second->cls.load()) throw JavaException("java.lang.ClassNotFoundException", className);
    slot_ = it->second;
}

JavaValue AndroidJavaClass::CallStaticBoxed(std::string_view method, std::span<const JavaValue> args) const {
    std::shared_ptr<JavaClass> cls = slot_->cls.load();
    if (!cls) throw JavaException("java.lang.NoClassDefFoundError", name_);
    return cls->CallStatic(method, args);
}

void AndroidJavaClass::BadCast(std::string_view wanted) {
    throw JavaException("java.lang.ClassCastException", "result is not a " + std::string(wanted));
}

}  // namespace java
