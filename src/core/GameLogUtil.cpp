/*
 * Keeps one day file open at a time and appends records to it. WriteErrorRecord and WriteLogicLog
 * read the clock, build a stamped record and pass it to Write, which switches files when the name
 * or the folder differs from the open one. The open file, its name, its full path and the root
 * folder form one shared state, touched only under DayFileLock. The file and folder helpers at the
 * end work on the paths they are given and use neither the state nor the lock.
 */
#include "core/GameLogUtil.h"

#include <ctime>
#include <exception>
#include <filesystem>
#include <limits>
#include <stdexcept>
#include <string>
#include <system_error>

#include <fmt/format.h>

#include "core/AppendFile.h"
#include "core/DateUtils.h"
#include "core/Logger.h"
#include "core/Util.h"
#include "engine/Debug.h"
#include "engine/Time.h"

namespace fs = std::filesystem;

namespace {

struct DayFileState {
    AppendFile file;
    std::string lastFileName;
    std::string openPath;  // the full path of the open file
    std::string rootPath;
};

// Built on first use. Take DayFileLock before calling this and hold it as long as the reference is
// used.
DayFileState& State() {
    static DayFileState state;
    return state;
}

// Per thread, so errors logged by other threads during a failing close are not taken for its
// report.
thread_local bool t_closing = false;

// Gives for example "09:05:07@@text", without a line end; Write adds that.
std::string Record(std::chrono::system_clock::time_point when, std::string_view text) {
    std::string record = GameLogUtil::TimeOfDay(when);
    record += "@@";
    record += text;
    return record;
}

std::string DefaultRootPath() { return ScriptFramework::Util::TempCachePath() + "LogicLog/"; }

// A folder that already exists is no error, so callers need not test for it.
void CreateFolder(const std::string& path) {
    std::error_code ec;
    fs::create_directories(path, ec);
    if (ec) {
        throw std::runtime_error(fmt::format("cannot create the folder \"{}\": {}", path, ec.message()));
    }
}

[[noreturn]] void ThrowFsError(const char* what, const std::string& path, const std::error_code& ec) {
    throw std::runtime_error(fmt::format("{} \"{}\": {}", what, path, ec.message()));
}

}  // namespace

// Re-entrant because the public methods nest: WriteErrorRecord holds it while calling Write, which
// may call CloseLogFile, and each locks again.
std::recursive_mutex& GameLogUtil::DayFileLock() {
    static std::recursive_mutex lock;
    return lock;
}

std::string GameLogUtil::RootPath() {
    std::lock_guard lock(DayFileLock());
    return State().rootPath;
}

// An empty path stays empty, which makes the next write choose the default folder. An open file is
// left open here; the next Write sees that the full path differs and switches.
void GameLogUtil::SetRootPath(std::string path) {
    if (!path.empty() && path.back() != '/') {
        path += '/';
    }
    std::lock_guard lock(DayFileLock());
    State().rootPath = std::move(path);
}

std::string GameLogUtil::LastFileName() {
    std::lock_guard lock(DayFileLock());
    return State().lastFileName;
}

bool GameLogUtil::IsLogFileOpen() {
    std::lock_guard lock(DayFileLock());
    return State().file.is_open();
}

std::string GameLogUtil::DayFileName(std::chrono::system_clock::time_point when) {
    const std::tm tm = DateUtils::LocalTime(when);
    // tm_year counts from 1900 and tm_mon from 0, so 124, 2, 5 becomes "20240305".
    return fmt::format("{:04}{:02}{:02}", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday);
}

std::string GameLogUtil::TimeOfDay(std::chrono::system_clock::time_point when) {
    const std::tm tm = DateUtils::LocalTime(when);
    return fmt::format("{:02}:{:02}:{:02}", tm.tm_hour, tm.tm_min, tm.tm_sec);
}

std::string GameLogUtil::TodayFileName() { return DayFileName(engine::Time::Now()); }

void GameLogUtil::Write(const std::string& file, std::string_view content) {
    // Checked before any state is touched, so a refused name leaves the open file as it was.
    ScriptFramework::Util::CheckFileName(file, false);
    std::lock_guard lock(DayFileLock());
    DayFileState& state = State();
    if (state.rootPath.empty()) {
        // A first write before any record set the folder (a script, the local log buffer):
        // the day-file folder, never the working directory.
        const std::string root = DefaultRootPath();
        CreateFolder(root);
        state.rootPath = root;
    }
    const std::string path = state.rootPath + file;
    // The name changes with the day, and the path also changes when SetRootPath was called in
    // between.
    if (file != state.lastFileName || !state.file.is_open() || path != state.openPath) {
        CloseLogFile();
        state.file.Open(path);
        // Set only after Open, so if that throws, the state does not name a file that was never
        // opened.
        state.lastFileName = file;
        state.openPath = path;
    }
    // Text and line end are joined first so that they go out in a single Append; with two, another
    // writer could get in between.
    std::string record;
    record.reserve(content.size() + 1);
    record.append(content);
    record += '\n';
    state.file.Append(record);
}

void GameLogUtil::WriteErrorRecord(std::string_view text) {
    std::lock_guard lock(DayFileLock());
    DayFileState& state = State();
    if (state.rootPath.empty()) {
        const std::string root = DefaultRootPath();
        CreateFolder(root);
        // Stored only once the folder exists, so a failed creation is tried again by the next
        // call.
        state.rootPath = root;
    }
    // One reading of the clock names the file and stamps the record, so both agree at midnight.
    const auto now = engine::Time::Now();
    Write(DayFileName(now), Record(now, text));
}

void GameLogUtil::WriteLogicLog(std::string_view content) {
    try {
        std::lock_guard lock(DayFileLock());
        DayFileState& state = State();
        if (state.rootPath.empty()) {
            state.rootPath = DefaultRootPath();
        }
        // Done on every call, since a root given through SetRootPath may not exist yet.
        CreateFolder(state.rootPath);
        const auto now = engine::Time::Now();
        Write(DayFileName(now), Record(now, content));
    } catch (const std::exception& e) {
        engine::Debug::LogError(std::string("GameLogUtil.WriteLogicLog failed: ") + e.what());
    }
}

void GameLogUtil::CloseLogFile() {
    std::lock_guard lock(DayFileLock());
    DayFileState& state = State();
    if (!state.file.is_open()) {
        return;
    }
    // The error text is kept and the names are cleared whatever the outcome, so the state already
    // says "closed" when Logger is called below.
    const std::string error = state.file.Close();
    state.lastFileName.clear();
    state.openPath.clear();
    if (!error.empty()) {
        // Reported while the lock is held (hence the re-entrant lock); the report itself is
        // kept out of the day file, which is being closed.
        t_closing = true;
        Logger::Error("GameLogUtil.CloseLogFile failed: " + error);
        t_closing = false;
    }
}

bool GameLogUtil::IsClosing() { return t_closing; }

std::int32_t GameLogUtil::GetFileLength(const std::string& file) {
    ScriptFramework::Util::CheckFileName(file, false);
    std::int64_t length = 0;
    {
        std::lock_guard lock(DayFileLock());
        DayFileState& state = State();
        // The path is compared too: after a change of root, the same name means a different file,
        // which is then measured on disk.
        if (state.file.is_open() && file == state.lastFileName && state.rootPath + file == state.openPath) {
            length = state.file.Length();
        } else {
            const std::string path = state.rootPath + file;
            std::error_code ec;
            const auto size = fs::file_size(path, ec);
            if (ec) {
                ThrowFsError("cannot read the length of", path, ec);
            }
            length = static_cast<std::int64_t>(size);
        }
    }
    // 2147483647 bytes still fit the result; one more throws instead of wrapping to a negative
    // length.
    if (length > std::numeric_limits<std::int32_t>::max()) {
        throw std::runtime_error(fmt::format("the log file \"{}\" is larger than 2 GB", file));
    }
    return static_cast<std::int32_t>(length);
}

void GameLogUtil::FileMove(const std::string& oldPath, const std::string& newPath) {
    std::error_code ec;
    if (!fs::is_regular_file(oldPath, ec)) {
        throw std::runtime_error(fmt::format("cannot move \"{}\": no such file", oldPath));
    }
    // A rename can silently replace an existing target, hence the test beforehand.
    if (fs::exists(newPath, ec)) {
        throw std::runtime_error(fmt::format("cannot move \"{}\": \"{}\" already exists", oldPath, newPath));
    }
    fs::rename(oldPath, newPath, ec);
    if (ec) {
        ThrowFsError("cannot move", oldPath, ec);
    }
}

void GameLogUtil::FileDelete(const std::string& path) {
    std::error_code ec;
    // remove would also delete an empty folder, so folders are refused first. A path that does not
    // exist passes through without an error.
    if (fs::is_directory(path, ec)) {
        throw std::runtime_error(fmt::format("cannot delete \"{}\": it is a folder", path));
    }
    fs::remove(path, ec);
    if (ec) {
        ThrowFsError("cannot delete", path, ec);
    }
}

bool GameLogUtil::FileExists(const std::string& path) {
    std::error_code ec;
    return fs::is_regular_file(path, ec);
}

void GameLogUtil::DirectoryCreate(const std::string& path) {
    std::error_code ec;
    fs::create_directories(path, ec);
    if (ec) {
        ThrowFsError("cannot create the folder", path, ec);
    }
}

void GameLogUtil::DirectoryDelete(const std::string& path, bool recursive) {
    std::error_code ec;
    if (!fs::is_directory(path, ec)) {
        return;
    }
    if (recursive) {
        fs::remove_all(path, ec);
    } else {
        // Fails on a folder that still has entries, which then throws below.
        fs::remove(path, ec);
    }
    if (ec) {
        ThrowFsError("cannot delete the folder", path, ec);
    }
}

bool GameLogUtil::DirectoryExist(const std::string& path) {
    std::error_code ec;
    return fs::is_directory(path, ec);
}

std::int64_t GameLogUtil::DirectorySize(const std::string& path) {
    std::error_code ec;
    fs::directory_iterator it(path, ec);
    if (ec) {
        ThrowFsError("cannot list the folder", path, ec);
    }
    std::int64_t total = 0;
    for (const auto& entry : it) {
        std::error_code fileEc;
        if (entry.is_regular_file(fileEc)) {
            const auto size = entry.file_size(fileEc);
            // An entry whose size cannot be read, such as one deleted during the walk, is left out
            // of the sum.
            if (!fileEc) {
                total += static_cast<std::int64_t>(size);
            }
        }
    }
    return total;
}

void GameLogUtil::Reset() {
    std::lock_guard lock(DayFileLock());
    DayFileState& state = State();
    // The close error is dropped here, so unlike CloseLogFile nothing reaches Logger.
    state.file.Close();
    state.lastFileName.clear();
    state.openPath.clear();
    state.rootPath.clear();
}
