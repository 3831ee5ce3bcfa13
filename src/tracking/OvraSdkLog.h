#pragma once
// The tracking SDK's log. OvraSdkLog writes to the engine log at a level and, while the SDK's
// debug switch (OvraTracking::s_debugMode) is on, also to the debug file; its Dbg* lines are
// written only in debug mode. OvraDebugFileLog appends time-stamped lines to
// "ovra_sdk_debug.log" in the persistent-data folder (UTF-8, a new file starts with a byte-order
// mark; appended to, never truncated), each debug session opened by a header and closed by one
// "Debug session ended" line. A file error never reaches the caller: it is logged as an engine
// warning. Any thread may log; one lock keeps lines whole.

#include <string>
#include <string_view>

namespace Wexo_SDK {

class OvraSdkLog {
public:
    static void DbgInfo(std::string_view message);
    static void DbgWarning(std::string_view message);
    static void DbgError(std::string_view message);
    static void Warn(std::string_view message);
    static void Error(std::string_view message);
};

class OvraDebugFileLog {
public:
    static constexpr const char* LogFileName = "ovra_sdk_debug.log";

    // The file's path: the persistent-data folder joined with LogFileName, fixed on first use
    // (and again after the engine shuts down).
    static std::string LogFilePath();
    // In debug mode: writes the session header (one append) and marks the session active.
    static void BeginSession();
    // Whatever the mode: when a session is active, writes "Debug session ended" and ends it.
    static void EndSession();
    static void Info(std::string_view message);
    static void Warning(std::string_view message);
    static void Error(std::string_view message);

    // "[yyyy-MM-dd HH:mm:ss.fff] [LEVEL] message" and a line break.
    static std::string FormatLine(std::string_view level, std::string_view message);
    static std::string NowStamp();

private:
    static void Write(std::string_view level, std::string_view message);
};

}  // namespace Wexo_SDK
