/*
 * Forwards messages to the engine's debug log; the switch is one process-wide atomic, on at start,
 * so threads may flip it while others log.
 */
#include "hotupdate/morvane/Log.h"

#include <atomic>

#include "engine/Debug.h"

namespace morvane {

namespace {
std::atomic<bool> g_enabled{true};
}

void Log::SetEnabled(bool on) { g_enabled = on; }
bool Log::Enabled() { return g_enabled; }

void Log::Info(std::string_view message) {
    if (g_enabled) engine::Debug::Log(message);
}

void Log::Warning(std::string_view message) { engine::Debug::LogWarning(message); }

void Log::Error(std::string_view message) { engine::Debug::LogError(message); }

}  // namespace morvane
