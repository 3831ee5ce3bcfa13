/*
 * Keeps the settings that can change at run time in process-wide storage usable from several
 * threads. The debug switch is a lone atomic, while the other values share one mutex and are
 * handed out as copies.
 */
#include "core/AppConst.h"

#include <atomic>
#include <mutex>
#include <utility>

#include "engine/Application.h"

namespace ScriptFramework {

namespace {

// Relaxed order is enough for a lone flag; seeing it change promises nothing about other data.
std::atomic<bool> g_debugMode{false};

struct Values {
    std::mutex lock;
    std::string userId;
    std::int32_t socketPort = 0;
    std::string socketAddress;
};

Values& V() {
    static Values values;
    return values;
}

}  // namespace

bool AppConst::DebugMode() { return g_debugMode.load(std::memory_order_relaxed); }
void AppConst::SetDebugMode(bool on) { g_debugMode.store(on, std::memory_order_relaxed); }

std::string AppConst::UserId() {
    std::lock_guard lock(V().lock);
    return V().userId;
}
void AppConst::SetUserId(std::string id) {
    std::lock_guard lock(V().lock);
    V().userId = std::move(id);
}
std::int32_t AppConst::SocketPort() {
    std::lock_guard lock(V().lock);
    return V().socketPort;
}
void AppConst::SetSocketPort(std::int32_t port) {
    std::lock_guard lock(V().lock);
    V().socketPort = port;
}
std::string AppConst::SocketAddress() {
    std::lock_guard lock(V().lock);
    return V().socketAddress;
}
void AppConst::SetSocketAddress(std::string address) {
    std::lock_guard lock(V().lock);
    V().socketAddress = std::move(address);
}

std::string AppConst::FrameworkRoot() { return engine::Application::dataPath() + "/ScriptFramework"; }

// Clears the fields directly because the setters take the same non-recursive mutex and would
// deadlock under this lock.
void AppConst::Reset() {
    SetDebugMode(false);
    std::lock_guard lock(V().lock);
    V().userId.clear();
    V().socketPort = 0;
    V().socketAddress.clear();
}

}  // namespace ScriptFramework
