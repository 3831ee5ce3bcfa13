/*
 * Filters log messages and sends them to stderr and to registered handlers. The Log functions
 * funnel into Write, which tests the filter, then takes the mutex to copy the handler list and
 * print, and calls the copied handlers after releasing it. The handler map and the id counter may
 * be touched only under the mutex; the filter and the console switch are atomics, so their setters
 * need no lock.
 */
#include "engine/Debug.h"

#include <atomic>
#include <cstdio>
#include <map>
#include <mutex>
#include <vector>

namespace engine {
namespace {

struct LogState {
    std::mutex mutex;
    std::map<int, LogHandler> handlers;
    int nextId = 1;
    std::atomic<int> filter{static_cast<int>(LogType::Exception)};
    std::atomic<bool> console{true};
};

LogState& State() {
    static LogState state;
    return state;
}

// Exceptions bypass the filter. Other types pass when their enum value is no greater than the
// filter's, so reordering LogType changes what gets logged.
bool Passes(LogType type, LogType filter) {
    if (type == LogType::Exception) return true;
    return static_cast<int>(type) <= static_cast<int>(filter);
}

}  // namespace

const char* ToString(LogType type) {
    switch (type) {
        case LogType::Error: return "Error";
        case LogType::Assert: return "Assert";
        case LogType::Warning: return "Warning";
        case LogType::Log: return "Log";
        case LogType::Exception: return "Exception";
    }
    return "Log";
}

void Debug::Write(LogType type, std::string_view message, std::string_view stackTrace) {
    LogState& s = State();
    if (!Passes(type, static_cast<LogType>(s.filter.load()))) return;
    // A string_view need not end in a zero byte, which the %s below relies on, so both texts are
    // copied first.
    std::string text(message);
    std::string stack(stackTrace);
    std::vector<LogHandler> handlers;
    {
        std::lock_guard lock(s.mutex);
        handlers.reserve(s.handlers.size());
        // The map iterates by id and ids only grow, so handlers run in the order they were added.
        // One removed by another thread after this copy can still receive this message.
        for (auto& [id, h] : s.handlers) handlers.push_back(h);
        if (s.console.load()) {
            std::fprintf(stderr, "[%s] %s\n", ToString(type), text.c_str());
            if (!stack.empty()) std::fprintf(stderr, "%s\n", stack.c_str());
        }
    }
    // Hooks run outside the lock so that a hook may log again.
    for (auto& h : handlers) {
        try {
            h(type, text, stack);
        } catch (...) {
            // A failing hook must not take the logger down with it.
        }
    }
}

void Debug::Log(std::string_view message) { Write(LogType::Log, message); }
void Debug::LogWarning(std::string_view message) { Write(LogType::Warning, message); }
void Debug::LogError(std::string_view message) { Write(LogType::Error, message); }
void Debug::LogAssert(std::string_view message) { Write(LogType::Assert, message); }
void Debug::LogException(std::string_view message, std::string_view stackTrace) {
    Write(LogType::Exception, message, stackTrace);
}
void Debug::LogException(const std::exception& e) { Write(LogType::Exception, e.what()); }

void Debug::SetFilterLogType(LogType filter) { State().filter = static_cast<int>(filter); }
LogType Debug::FilterLogType() { return static_cast<LogType>(State().filter.load()); }
bool Debug::IsLogged(LogType type) { return Passes(type, FilterLogType()); }

int Debug::AddMessageHandler(LogHandler handler) {
    LogState& s = State();
    std::lock_guard lock(s.mutex);
    // Ids are not reused, even after RemoveAllMessageHandlers, so a stale id cannot remove a newer
    // handler.
    int id = s.nextId++;
    s.handlers.emplace(id, std::move(handler));
    return id;
}

void Debug::RemoveMessageHandler(int id) {
    LogState& s = State();
    std::lock_guard lock(s.mutex);
    s.handlers.erase(id);
}

void Debug::RemoveAllMessageHandlers() {
    LogState& s = State();
    std::lock_guard lock(s.mutex);
    s.handlers.clear();
}

void Debug::SetConsoleOutput(bool on) { State().console = on; }

}  // namespace engine
