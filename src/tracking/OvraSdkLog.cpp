/*
 * Sends SDK messages to the engine's log and, in debug mode, also to a text file in the
 * persistent-data folder. The Dbg methods do nothing outside debug mode, while Warn and Error
 * reach the engine's log in either mode. File writing shares one process-wide state under one
 * lock: the cached path and whether a session is open. BeginSession opens a session with a full
 * header; if none is open, the first Write adds a shorter one. Exceptions while writing end as
 * engine warnings instead of reaching the caller.
 */
#include "tracking/OvraSdkLog.h"

#include <chrono>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <mutex>

#include <fmt/format.h>

#include "core/DateUtils.h"
#include "engine/Application.h"
#include "engine/Debug.h"
#include "engine/Engine.h"
#include "engine/SystemInfo.h"
#include "tracking/OvraTracking.h"

namespace Wexo_SDK {
namespace {

constexpr const char* kLineBreak = "\n";

// Every field is read and changed with sync held. The mutex is recursive, so a thread that already
// holds it can enter again without blocking itself.
struct FileLogState {
    std::recursive_mutex sync;
    std::string logPath;
    // While false, logPath is stale and PathLocked works it out anew.
    bool pathKnown = false;
    bool sessionActive = false;
};

FileLogState& State() {
    static FileLogState state;
    // The path follows the engine's folders: a new engine may have a new persistent root.
    static const int listener = engine::Engine::AddShutdownListener([] {
        std::lock_guard lock(state.sync);
        state.pathKnown = false;
    });
    static_cast<void>(listener);
    return state;
}

// The caller must hold s.sync, also for as long as it uses the returned reference.
const std::string& PathLocked(FileLogState& s) {
    if (!s.pathKnown) {
        s.logPath = (std::filesystem::path(engine::Application::persistentDataPath()) / OvraDebugFileLog::LogFileName).string();
        s.pathKnown = true;
    }
    return s.logPath;
}

// Appends a non-empty text, creating the file (with a byte-order mark) when missing.
void AppendRaw(const std::string& path, const std::string& text) {
    if (text.empty()) return;
    std::error_code ec;
    // Must be asked before opening, because append mode creates the file and the mark belongs only
    // at its start.
    const bool fresh = !std::filesystem::exists(path, ec);
    std::ofstream out(path, std::ios::binary | std::ios::app);
    if (!out) throw std::runtime_error("cannot open " + path);
    if (fresh) out << "\xEF\xBB\xBF";
    out << text;
    // Pushes the buffered text out first, so that the check below also sees a write that failed
    // late.
    out.flush();
    if (!out) throw std::runtime_error("cannot write " + path);
}

std::string LazyHeader(const std::string& path) {
    std::string h = std::string("======== OVRA SDK Debug Session (lazy) ========") + kLineBreak;
    h += OvraDebugFileLog::FormatLine("INFO", "local_time=" + OvraDebugFileLog::NowStamp());
    h += OvraDebugFileLog::FormatLine("INFO", "log_file=" + path);
    return h;
}

}  // namespace

void OvraSdkLog::DbgInfo(std::string_view message) {
    if (!OvraTracking::GetDebugMode()) return;
    engine::Debug::Log(message);
    OvraDebugFileLog::Info(message);
}

void OvraSdkLog::DbgWarning(std::string_view message) {
    if (!OvraTracking::GetDebugMode()) return;
    engine::Debug::LogWarning(message);
    OvraDebugFileLog::Warning(message);
}

void OvraSdkLog::DbgError(std::string_view message) {
    if (!OvraTracking::GetDebugMode()) return;
    engine::Debug::LogError(message);
    OvraDebugFileLog::Error(message);
}

// The file part still depends on debug mode, which Write checks itself.
void OvraSdkLog::Warn(std::string_view message) {
    engine::Debug::LogWarning(message);
    OvraDebugFileLog::Warning(message);
}

void OvraSdkLog::Error(std::string_view message) {
    engine::Debug::LogError(message);
    OvraDebugFileLog::Error(message);
}

// Returns a copy, made while the lock is still held, so the caller can use it freely.
std::string OvraDebugFileLog::LogFilePath() {
    FileLogState& s = State();
    std::lock_guard lock(s.sync);
    return PathLocked(s);
}

std::string OvraDebugFileLog::NowStamp() {
    return DateUtils::LocalText(std::chrono::system_clock::now(), "%Y-%m-%d %H:%M:%S", true);
}

// Gives "[stamp] [WARN] text" and a line break. It takes no lock and adds the break itself, so
// messages should come without one.
std::string OvraDebugFileLog::FormatLine(std::string_view level, std::string_view message) {
    std::string line;
    line.reserve(32 + level.size() + message.size());
    line += '[';
    line += NowStamp();
    line += "] [";
    line += level;
    line += "] ";
    line += message;
    line += kLineBreak;
    return line;
}

void OvraDebugFileLog::BeginSession() {
    if (!OvraTracking::GetDebugMode()) return;
    FileLogState& s = State();
    std::lock_guard lock(s.sync);
    try {
        const std::string& path = PathLocked(s);
        std::string h = std::string("======== OVRA SDK Debug Session ========") + kLineBreak;
        h += FormatLine("INFO", "local_time=" + NowStamp());
        h += FormatLine("INFO", "kelvo_version=" + engine::Application::engineVersion());
        h += FormatLine("INFO", fmt::format("platform={0}", engine::ToString(engine::Application::platform())));
        h += FormatLine("INFO", "device=" + engine::SystemInfo::deviceModel() + " os=" + engine::SystemInfo::operatingSystem());
        h += FormatLine("INFO", "log_file=" + path);
        AppendRaw(path, h);
        // Set only once the header is in the file. After a failure the flag is false, and the next
        // Write begins with the lazy header.
        s.sessionActive = true;
    } catch (const std::exception& e) {
        s.sessionActive = false;
        engine::Debug::LogWarning(std::string("[OvraDebugFileLog] BeginSession 失败: ") + e.what());
    }
}

// Does not ask for debug mode, so a session begun before the mode was switched off still gets its
// closing line. Without an open session it does nothing.
void OvraDebugFileLog::EndSession() {
    FileLogState& s = State();
    std::lock_guard lock(s.sync);
    if (!s.sessionActive) return;
    // Cleared before writing, so the session counts as ended even if the append fails.
    s.sessionActive = false;
    try {
        AppendRaw(PathLocked(s), FormatLine("INFO", "Debug session ended"));
    } catch (const std::exception& e) {
        engine::Debug::LogWarning(std::string("[OvraDebugFileLog] EndSession 失败: ") + e.what());
    }
}

void OvraDebugFileLog::Info(std::string_view message) { Write("INFO", message); }
void OvraDebugFileLog::Warning(std::string_view message) { Write("WARN", message); }
void OvraDebugFileLog::Error(std::string_view message) { Write("ERROR", message); }

void OvraDebugFileLog::Write(std::string_view level, std::string_view message) {
    if (!OvraTracking::GetDebugMode()) return;
    FileLogState& s = State();
    std::lock_guard lock(s.sync);
    try {
        const std::string& path = PathLocked(s);
        std::string text;
        // No session is open, either because BeginSession was not called or failed, or because
        // EndSession came first. Header and message then go out in a single append.
        if (!s.sessionActive) {
            s.sessionActive = true;
            text = LazyHeader(path);
        }
        text += FormatLine(level, message);
        AppendRaw(path, text);
    } catch (const std::exception& e) {
        engine::Debug::LogWarning(std::string("[OvraDebugFileLog] 写入失败: ") + e.what());
    }
}

}  // namespace Wexo_SDK
