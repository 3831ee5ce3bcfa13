#pragma once
// The levelled log of the app. Every message goes to the engine's log; errors and fatals on the
// phone players are also appended to the daily logic log (see GameLogUtil).
//
// Safe to call from any thread (the TCP send and receive threads log through it too).

#include <functional>
#include <string>
#include <string_view>

enum class LogLevel : int {
    DebugLevel = 0,
    InformationLevel = 1,
    WarningLevel = 2,
    ErrorLevel = 3,
    FatalLevel = 4,
    None = 5,
};

// "DebugLevel", "InformationLevel", ... ; "None" for values outside the enum.
const char* ToString(LogLevel level);

class Logger {
public:
    Logger() = delete;

    // Messages below this level are dropped. Starts at DebugLevel, so everything passes; the
    // system never changes it, the scripts may.
    static LogLevel Level();
    static void SetLevel(LogLevel level);
    // Whether a message at this level would be written anywhere: it passes Level(), and a
    // listener hears it, the engine's log filter passes it or (errors and fatals) the day file
    // may take it. A caller that builds a text for the log asks first, so that a message nobody
    // would see costs nothing.
    static bool Wants(LogLevel level);

    static void Trace(std::string_view text);    // DebugLevel
    static void Log(std::string_view text);      // InformationLevel
    static void Infor(std::string_view text);    // InformationLevel
    static void Warning(std::string_view text);  // WarningLevel
    static void Error(std::string_view text);    // ErrorLevel, also to the day file
    static void Fatal(std::string_view text);    // FatalLevel, also to the day file

    // Writes at the given level (what the six calls above do).
    static void Write(LogLevel level, std::string_view text);

    // Listeners hear every message that passes Level(), with its level, on the thread that
    // logged it, whatever the engine's log filter lets through afterwards (the player echoes
    // lines of its choice with one). A listener that throws is skipped for that message; one
    // added or removed while a message is delivered takes effect from the next message.
    using Listener = std::function<void(LogLevel level, std::string_view text)>;
    // Returns the id to remove the listener by (0 for an empty listener, which is not added).
    static int AddListener(Listener listener);
    static void RemoveListener(int id);

    // State of the repeat check of the day file: the last error text it saw and how many times
    // in a row that text has come again since. The same text reaches the file at most 3 times
    // in a row.
    static std::string LastErrorLog();
    static int LastErrorLogTimes();
    // Back to the start state (empty text, count 0); for a fresh start in tests.
    static void ResetRepeatCheck();
};
