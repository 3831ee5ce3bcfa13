#pragma once
// Owner of the daily logic log: one plain text file per local calendar day, named "yyyyMMdd",
// in "LogicLog/" under the temporary root. It opens the file, appends to it, switches to the
// next file when the day changes and closes it; it also gives the scripts a few file and
// folder helpers.
//
// One process-wide re-entrant lock (DayFileLock) guards the repeat check of Logger, all of the
// file state here and every append to a day file; other writers of the day file (the local
// log buffer) take it too. Every append is one write at the current end of the file, so
// writers never overwrite or split each other's records.

#include <chrono>
#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>

class GameLogUtil {
public:
    GameLogUtil() = delete;

    // The process-wide re-entrant lock of the day files.
    static std::recursive_mutex& DayFileLock();

    // The folder of the day files, ending in "/" (empty until first used). Setting a folder
    // without a trailing "/" adds one.
    static std::string RootPath();
    static void SetRootPath(std::string path);

    // Appends content and a line end to the file `file` in RootPath(), opening (or creating) it
    // when it is not the open one, and flushes. With RootPath() still empty it is set to the
    // day-file folder first (created when missing). `file` is a plain file name: "..", absolute
    // paths and folder separators are refused with std::invalid_argument. File-system errors
    // are thrown as std::runtime_error.
    static void Write(const std::string& file, std::string_view content);

    // Appends "HH:mm:ss" + "@@" + content to today's file, outside the level, platform and
    // repeat rules. Never throws: a failure goes to the engine's error log.
    static void WriteLogicLog(std::string_view content);

    // Closes the open day file; nothing when none is open.
    static void CloseLogFile();

    // Length in bytes of a day file (of the open stream when it is the open file). A missing
    // file throws std::runtime_error; a bad name std::invalid_argument.
    static std::int32_t GetFileLength(const std::string& file);

    // Name of the open day file; empty when none is open.
    static std::string LastFileName();
    static bool IsLogFileOpen();

    // Name of a day's file ("yyyyMMdd") and time of day ("HH:mm:ss"), in local time.
    static std::string DayFileName(std::chrono::system_clock::time_point when);
    static std::string TimeOfDay(std::chrono::system_clock::time_point when);
    // Name of today's file by the engine's clock.
    static std::string TodayFileName();

    // File and folder helpers for the scripts; they map onto the file system and throw
    // std::runtime_error on its errors.
    static void FileMove(const std::string& oldPath, const std::string& newPath);
    static void FileDelete(const std::string& path);
    static bool FileExists(const std::string& path);
    static void DirectoryCreate(const std::string& path);
    // Deletes only when the folder exists; with recursive false the folder must be empty.
    static void DirectoryDelete(const std::string& path, bool recursive);
    static bool DirectoryExist(const std::string& path);
    // Sum of the sizes of the files directly in the folder (sub-folders are not counted).
    static std::int64_t DirectorySize(const std::string& path);

    // ---- log uploads (results reach the scripts as events or HTTP results) ----
    // Hands the whole file to the telemetry uploader under
    // "{product}/{account}/{account}_{file name}_{Unix seconds}.txt" (blanks as "_", the
    // account naming one folder); start and end are only checked (start >= 0, end > start).
    // The open day file is closed first when it is this file. The uploader's answer goes to
    // the scripts as the event "ZtLogUploadResult" (success, msg). False when refused or the
    // file is missing, or with no uploader installed (LogUpload::Transport).
    static bool SendFileToServer(const std::string& id, const std::string& url, const std::string& account,
                                 const std::string& filepath, const std::string& fieldname, std::int32_t start,
                                 std::int32_t end);
    // Posts bytes [start, end) of filepath as a multipart file section to url; the answer is
    // the HTTP result of id. The open day file is closed first when it is this file. False
    // when refused (bad range, missing file, range past the end, read error).
    static bool SendFileSegmentToServer(const std::string& id, const std::string& url, const std::string& filepath,
                                        std::int32_t start, std::int32_t end, const std::string& fieldname);

    // Used by Logger: writes the error record of `text` to today's file. Sets RootPath() on
    // first use (creating the folder); throws on failure.
    static void WriteErrorRecord(std::string_view text);
    // True while CloseLogFile reports its own failure: Logger then keeps that report out of
    // the day file it is closing.
    static bool IsClosing();

    // Back to the start state: file closed, RootPath() empty; for a fresh start in tests.
    static void Reset();
};
