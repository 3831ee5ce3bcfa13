#pragma once
// The engine log: info, warning, error, exception and assert messages, a type filter and
// message hooks. Safe to call from any thread.

#include <exception>
#include <functional>
#include <string>
#include <string_view>

namespace engine {

// Ordered by severity as the filter sees it: a filter of Warning passes Error, Assert and Warning.
enum class LogType { Error = 0, Assert = 1, Warning = 2, Log = 3, Exception = 4 };

const char* ToString(LogType type);

using LogHandler = std::function<void(LogType type, const std::string& message, const std::string& stackTrace)>;

class Debug {
public:
    static void Log(std::string_view message);
    static void LogWarning(std::string_view message);
    static void LogError(std::string_view message);
    static void LogAssert(std::string_view message);
    static void LogException(std::string_view message, std::string_view stackTrace = {});
    static void LogException(const std::exception& e);
    static void Write(LogType type, std::string_view message, std::string_view stackTrace = {});

    // Messages of a type less severe than the filter are dropped; exceptions always pass.
    static void SetFilterLogType(LogType filter);
    static LogType FilterLogType();
    // Whether a message of this type passes the filter now (a caller that builds an expensive
    // text asks first).
    static bool IsLogged(LogType type);

    // Hooks receive every message that passes the filter, on the thread that logged it.
    static int AddMessageHandler(LogHandler handler);
    static void RemoveMessageHandler(int id);
    // Removes every hook (Engine::Shutdown does, so that no test sees the hooks of another).
    static void RemoveAllMessageHandlers();

    // Echo to standard error (on by default; tests may turn it off).
    static void SetConsoleOutput(bool on);
};

}  // namespace engine
