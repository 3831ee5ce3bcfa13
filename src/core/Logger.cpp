/*
 * Filters messages by level and passes the accepted ones to the listeners first, then to the
 * engine's log, and errors also to the day file on phones. The level is an atomic, the listeners
 * have their own mutex, and the repeat check shares GameLogUtil's day file lock so that counting
 * and writing happen as one step. Wants applies the same level test ahead of time, letting a
 * caller find out whether a message would reach anyone.
 */
#include "core/Logger.h"

#include <atomic>
#include <exception>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "core/GameLogUtil.h"
#include "engine/Application.h"
#include "engine/Debug.h"

namespace {

std::atomic<LogLevel> g_level{LogLevel::DebugLevel};

// Repeat-check state; guarded by GameLogUtil::DayFileLock().
std::string g_lastErrorLog;
int g_lastErrorLogTimes = 0;

// count mirrors the size of byId so that Notify and Wants can test for listeners without taking
// the mutex. Shared pointers let a snapshot keep a listener alive after its removal.
struct Listeners {
    std::mutex mutex;
    std::map<int, std::shared_ptr<const Logger::Listener>> byId;
    int nextId = 1;
    std::atomic<int> count{0};
};

Listeners& TheListeners() {
    static Listeners listeners;
    return listeners;
}

// The listeners are called from a copy with the mutex released, so a listener may add or remove
// listeners without deadlock. One removed after the copy was taken can still receive this message.
void Notify(LogLevel level, std::string_view text) {
    Listeners& l = TheListeners();
    if (l.count.load(std::memory_order_acquire) == 0) return;
    std::vector<std::shared_ptr<const Logger::Listener>> snapshot;
    {
        std::lock_guard lock(l.mutex);
        snapshot.reserve(l.byId.size());
        for (const auto& entry : l.byId) snapshot.push_back(entry.second);
    }
    for (const auto& listener : snapshot) {
        try {
            (*listener)(level, text);
        } catch (...) {
            // A failing listener must not take the message (or the caller) down with it.
        }
    }
}

bool IsPhonePlayer() {
    const auto platform = engine::Application::platform();
    return platform == engine::RuntimePlatform::Android || platform == engine::RuntimePlatform::IPhonePlayer;
}

// The same text is written at most three times in a row: the first sets the count to 0, the second
// and third raise it to 1 and 2, and from the fourth on it is above 2 and is dropped. A different
// text starts over.
void WriteErrorToFile(std::string_view text) {
    if (!IsPhonePlayer() || text.empty() || GameLogUtil::IsClosing()) {
        return;
    }
    std::lock_guard lock(GameLogUtil::DayFileLock());
    if (text == g_lastErrorLog) {
        // Count on past 2 so a long run of the same text stays silent until a different one.
        if (g_lastErrorLogTimes < 2147483647) {
            // The cap keeps the signed counter from overflowing, which would be undefined
            // behaviour.
            ++g_lastErrorLogTimes;
        }
        if (g_lastErrorLogTimes > 2) {
            return;
        }
    } else {
        g_lastErrorLog.assign(text);
        g_lastErrorLogTimes = 0;
    }
    try {
        GameLogUtil::WriteErrorRecord(text);
    } catch (const std::exception& e) {
        // Goes to the engine directly, so a failed file write doesn't notify the listeners or pass
        // the level filter again.
        engine::Debug::LogWarning(std::string("Logger.WriteErrorToFile failed: ") + e.what());
    } catch (...) {
        engine::Debug::LogWarning("Logger.WriteErrorToFile failed: unknown error");
    }
}

}  // namespace

const char* ToString(LogLevel level) {
    switch (level) {
        case LogLevel::DebugLevel: return "DebugLevel";
        case LogLevel::InformationLevel: return "InformationLevel";
        case LogLevel::WarningLevel: return "WarningLevel";
        case LogLevel::ErrorLevel: return "ErrorLevel";
        case LogLevel::FatalLevel: return "FatalLevel";
        case LogLevel::None: return "None";
    }
    // Covers values outside the enumerators.
    return "None";
}

// Relaxed order is enough because no other data is published through the level.
LogLevel Logger::Level() { return g_level.load(std::memory_order_relaxed); }

void Logger::SetLevel(LogLevel level) { g_level.store(level, std::memory_order_relaxed); }

namespace {

// Compares numeric values, so the enumerators must stay in rising severity. None is excluded by
// name because it would otherwise pass its own threshold.
bool PassesLevel(LogLevel level) {
    return static_cast<int>(level) >= static_cast<int>(Logger::Level()) && level != LogLevel::None;
}

}  // namespace

bool Logger::Wants(LogLevel level) {
    if (!PassesLevel(level)) return false;
    // Listeners receive a message whatever the engine's filter says, so a single one is enough to
    // want it.
    if (TheListeners().count.load(std::memory_order_acquire) > 0) return true;
    switch (level) {
        case LogLevel::DebugLevel:
        case LogLevel::InformationLevel:
            return engine::Debug::IsLogged(engine::LogType::Log);
        case LogLevel::WarningLevel:
            return engine::Debug::IsLogged(engine::LogType::Warning);
        default:
            return true;  // errors also go to the day file, whatever the engine's filter
    }
}

void Logger::Write(LogLevel level, std::string_view text) {
    if (!PassesLevel(level)) return;
    // Runs before the engine and the file, so listeners also see the repeated errors that the file
    // leaves out.
    Notify(level, text);
    switch (level) {
        case LogLevel::DebugLevel:
        case LogLevel::InformationLevel:
            engine::Debug::Log(text);
            break;
        case LogLevel::WarningLevel:
            engine::Debug::LogWarning(text);
            break;
        case LogLevel::ErrorLevel:
        case LogLevel::FatalLevel:
            engine::Debug::LogError(text);
            WriteErrorToFile(text);
            break;
        case LogLevel::None:
            // A message cannot be written at level None; with Level() at None nothing passes.
            break;
    }
}

void Logger::Trace(std::string_view text) { Write(LogLevel::DebugLevel, text); }
void Logger::Log(std::string_view text) { Write(LogLevel::InformationLevel, text); }
void Logger::Infor(std::string_view text) { Write(LogLevel::InformationLevel, text); }
void Logger::Warning(std::string_view text) { Write(LogLevel::WarningLevel, text); }
void Logger::Error(std::string_view text) { Write(LogLevel::ErrorLevel, text); }
void Logger::Fatal(std::string_view text) { Write(LogLevel::FatalLevel, text); }

// Ids start at 1, so the 0 returned for an empty listener never names a registered one.
int Logger::AddListener(Listener listener) {
    if (!listener) return 0;
    Listeners& l = TheListeners();
    std::lock_guard lock(l.mutex);
    const int id = l.nextId++;
    l.byId.emplace(id, std::make_shared<const Listener>(std::move(listener)));
    // Stored while the mutex is held, so concurrent adds and removes cannot leave an outdated
    // count behind.
    l.count.store(static_cast<int>(l.byId.size()), std::memory_order_release);
    return id;
}

// An unknown id, including 0, changes nothing.
void Logger::RemoveListener(int id) {
    Listeners& l = TheListeners();
    std::lock_guard lock(l.mutex);
    l.byId.erase(id);
    l.count.store(static_cast<int>(l.byId.size()), std::memory_order_release);
}

// Returns a copy made under the lock, since another thread may replace the text right afterwards.
std::string Logger::LastErrorLog() {
    std::lock_guard lock(GameLogUtil::DayFileLock());
    return g_lastErrorLog;
}

int Logger::LastErrorLogTimes() {
    std::lock_guard lock(GameLogUtil::DayFileLock());
    return g_lastErrorLogTimes;
}

// Afterwards the next error counts as new, even when it equals the last one written.
void Logger::ResetRepeatCheck() {
    std::lock_guard lock(GameLogUtil::DayFileLock());
    g_lastErrorLog.clear();
    g_lastErrorLogTimes = 0;
}
