/*
 * Collects log lines in process-wide state and appends them to a day file as one time-stamped
 * block per flush. Awake has to run first: it sets the paths and enables buffering, then Update
 * and OnDestroy drive Flush. When the day or hour changes, Flush stores the block's start offset
 * in a JSON index before it writes the block. Those offsets later turn a moment into a byte range
 * that can be uploaded without reading the whole day file.
 */
#include "core/ADLocalLog.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <limits>
#include <sstream>
#include <stdexcept>
#include <utility>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "core/AppendFile.h"
#include "core/DateUtils.h"
#include "core/GameLogUtil.h"
#include "core/LogUpload.h"
#include "core/Util.h"
#include "engine/Debug.h"
#include "engine/Time.h"

namespace {

namespace fs = std::filesystem;

// Shared by all instances and outliving them, so lines that the last flush of a destroyed
// component could not write are still here for the next one.
struct Statics {
    ADLocalLog* instance = nullptr;
    bool isEnable = false;
    std::string logUrl;
    std::string basePath;
    std::string recordFilePath;
    std::vector<std::string> caches;
    std::function<void()> indexReplaceHook;
};

// Built on first use, so a static call made during another file's static initialization still
// finds it constructed.
Statics& S() {
    static Statics s;
    return s;
}

constexpr float kFlushInterval = 2.0f;

// Takes the reason from errno, so it fits only calls that set errno and must run before another
// call changes it.
[[noreturn]] void ThrowErrno(const std::string& what) {
    throw std::runtime_error(fmt::format("{}: {}", what, std::strerror(errno)));
}

}  // namespace

ADLocalLog* ADLocalLog::Instance() { return S().instance; }
bool ADLocalLog::isEnable() { return S().isEnable; }
const std::string& ADLocalLog::logUrl() { return S().logUrl; }
void ADLocalLog::SetLogUrl(std::string url) { S().logUrl = std::move(url); }
const std::string& ADLocalLog::basePath() { return S().basePath; }
const std::string& ADLocalLog::recordFilePath() { return S().recordFilePath; }
const std::vector<std::string>& ADLocalLog::caches() { return S().caches; }
void ADLocalLog::SetIndexReplaceHook(std::function<void()> hook) { S().indexReplaceHook = std::move(hook); }

// The flag starts false, so lines added before Awake has passed its write test are dropped, not
// queued.
void ADLocalLog::AddLog(std::string content) {
    if (S().isEnable) S().caches.push_back(std::move(content));
}

bool ADLocalLog::IsCanLog() { return S().isEnable; }

std::int32_t ADLocalLog::GetFileLength(const std::string& file) {
    ScriptFramework::Util::CheckFileName(file, false);
    const std::string path = S().basePath + file;
    std::error_code ec;
    const auto size = fs::file_size(path, ec);
    if (ec) throw std::runtime_error(fmt::format("cannot read the length of \"{}\": {}", path, ec.message()));
    // Offsets are 32-bit throughout the index, so a file of 2147483647 bytes still passes and one
    // byte more throws instead of wrapping to a negative length.
    if (size > static_cast<std::uintmax_t>(std::numeric_limits<std::int32_t>::max())) {
        throw std::overflow_error(fmt::format("\"{}\" is longer than 2 GiB", path));
    }
    return static_cast<std::int32_t>(size);
}

// The paths are set even if the folder turns out unusable. In that case the index is not loaded
// either, so hour lookups on a new component answer -1.
void ADLocalLog::Awake() {
    Statics& s = S();
    s.instance = this;
    s.basePath = ScriptFramework::Util::TempCachePath() + "LogicLog/";
    s.recordFilePath = s.basePath + "AllLogFileRecord";
    s.isEnable = false;
    try {
        fs::create_directories(s.basePath);
        // An existing folder does not prove that files can be created in it, so a small file is
        // made and deleted. The inner scope closes the stream before the removal, and an exception
        // in either step leaves logging disabled.
        const std::string probe = s.recordFilePath + "_t";
        {
            std::ofstream out(probe, std::ios::binary | std::ios::trunc);
            if (!out) ThrowErrno(fmt::format("cannot create \"{}\"", probe));
        }
        fs::remove(probe);
        s.isEnable = true;
    } catch (const std::exception& e) {
        engine::Debug::LogError(std::string("ADLocalLog: the log folder is not writable: ") + e.what());
        return;
    }
    LoadIndex();
}

// No index file simply means no records. An empty file does not parse as JSON, so it takes the
// same path as a damaged one. Moving it aside keeps the next WriteIndex from overwriting it.
void ADLocalLog::LoadIndex() {
    const std::string& path = S().recordFilePath;
    fileRecords_.clear();
    std::error_code ec;
    if (!fs::exists(path, ec)) return;
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    try {
        fileRecords_ = ParseIndex(text.str());
    } catch (const std::exception& e) {
        const std::string bad = path + ".bad";
        fs::rename(path, bad, ec);
        engine::Debug::LogWarning(fmt::format("ADLocalLog: the index does not parse ({}); kept as \"{}\", a new one starts",
                                              e.what(), bad));
        fileRecords_.clear();
    }
}

// Accepts the whole text or throws, so the caller never gets half an index. For example
// {"20260314":{"9":0,"10":512}} becomes one day with hour 9 at offset 0 and hour 10 at 512.
ADLocalLog::FileRecords ADLocalLog::ParseIndex(const std::string& text) {
    const nlohmann::json index = nlohmann::json::parse(text);
    if (!index.is_object()) throw std::runtime_error("the index is not an object");
    FileRecords records;
    for (const auto& [day, hours] : index.items()) {
        if (!hours.is_object()) throw std::runtime_error("the entry of " + day + " is not an object");
        HourRecords& entry = records[day];
        for (const auto& [hour, offset] : hours.items()) {
            std::size_t used = 0;
            const int h = std::stoi(hour, &used);
            // stoi stops at the first character that is not a digit, so "9x" gives 9 with one
            // character used out of two and is refused here. Text without digits makes stoi itself
            // throw.
            if (used != hour.size() || h < 0 || h > 23) throw std::runtime_error("bad hour " + hour);
            if (!offset.is_number_integer()) throw std::runtime_error("bad offset of hour " + hour);
            const auto o = offset.get<std::int64_t>();
            // An unsigned JSON number too big for int64 turns negative in the conversion above, so
            // the check for o < 0 catches it as well.
            if (o < 0 || o > std::numeric_limits<std::int32_t>::max()) throw std::runtime_error("bad offset");
            entry[static_cast<std::int16_t>(h)] = static_cast<std::int32_t>(o);
        }
    }
    return records;
}

// The index as compact JSON with the members of each object in the order of their names' text
// (the days' names sort as the map does; hours as text: "0", "1", "10", ..., "19", "2", "20", ...).
std::string ADLocalLog::IndexText(const FileRecords& records) {
    // The map iterates hours numerically, which would put 2 before 10, while text order needs "10"
    // before "2". The table names each hour from 0 to 23 once; an hour outside that range would
    // not be written.
    static constexpr std::array<std::int16_t, 24> kHoursByText{0,  1,  10, 11, 12, 13, 14, 15, 16, 17, 18, 19,
                                                               2,  20, 21, 22, 23, 3,  4,  5,  6,  7,  8,  9};
    std::string text;
    text.reserve(16 + records.size() * 24 * 12);
    text += '{';
    bool firstDay = true;
    for (const auto& [day, hours] : records) {
        if (!firstDay) text += ',';
        firstDay = false;
        // Dumping through the JSON library adds the quotes and escapes the name where needed.
        text += nlohmann::json(day).dump();
        text += ":{";
        bool firstHour = true;
        for (const std::int16_t hour : kHoursByText) {
            const auto found = hours.find(hour);
            if (found == hours.end()) continue;
            if (!firstHour) text += ',';
            firstHour = false;
            // A 32-bit number needs at most 11 characters with its sign, so to_chars cannot run
            // out of room and its error code needs no check.
            char digits[24];
            char* end = std::to_chars(digits, digits + sizeof digits, hour).ptr;
            text += '"';
            text.append(digits, end);
            text += "\":";
            end = std::to_chars(digits, digits + sizeof digits, found->second).ptr;
            text.append(digits, end);
        }
        text += '}';
    }
    text += '}';
    return text;
}

// Readers of the real path never meet a partial file, because the new text is completed under
// another name first. The sync comes before the rename so that the final name does not point at
// data still missing from the disk.
void ADLocalLog::WriteIndex() const {
    const std::string text = IndexText(fileRecords_);
    const std::string& path = S().recordFilePath;
    const std::string temp = path + ".tmp";
    {
        const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        if (fd < 0) ThrowErrno(fmt::format("cannot create \"{}\"", temp));
        std::string error;
        const std::size_t written = WriteAll(fd, text, error);
        // The sync is tried only after a complete write. If it fails, the error text is still
        // empty, which is how the message below tells the two cases apart.
        const bool synced = written == text.size() && ::fsync(fd) == 0;
        ::close(fd);
        if (!synced) {
            ::unlink(temp.c_str());
            throw std::runtime_error(fmt::format("cannot write \"{}\": {}", temp, error.empty() ? "sync failed" : error));
        }
    }
    if (S().indexReplaceHook) S().indexReplaceHook();
    // On POSIX systems rename replaces the target in one step. If it fails, the previous index
    // stays in place, and a leftover temporary file is truncated by the next attempt.
    if (::rename(temp.c_str(), path.c_str()) != 0) ThrowErrno(fmt::format("cannot replace \"{}\"", path));
}

void ADLocalLog::Update() {
    passtime_ += engine::Time::unscaledDeltaTime();
    if (passtime_ > kFlushInterval) {
        // Reset before flushing, so a Flush that throws is retried after another full interval and
        // not on the next frame. With frames of 0.5 s the sum reaches 2.0 without firing, and the
        // fifth frame flushes at 2.5.
        passtime_ = 0.0f;
        Flush();
    }
}

void ADLocalLog::OnDestroy() {
    // Unlike in Update, the error is caught here, so the instance pointer below is cleared even
    // when the last flush fails.
    try {
        Flush();
    } catch (const std::exception& e) {
        engine::Debug::LogError(std::string("ADLocalLog: the last lines could not be written: ") + e.what());
    }
    // A newer component may already have registered itself in Awake; its pointer must survive the
    // destruction of this one.
    if (S().instance == this) S().instance = nullptr;
}

void ADLocalLog::Flush() {
    Statics& s = S();
    if (s.caches.empty()) return;
    // One reading of the clock supplies day, time and hour, so a flush at midnight cannot mix the
    // old day's file with the new day's hour.
    const auto now = engine::Time::Now();
    const std::string day = GameLogUtil::DayFileName(now);
    const std::string time = GameLogUtil::TimeOfDay(now);
    const auto hour = static_cast<std::int16_t>(DateUtils::LocalTime(now).tm_hour);

    // Joined in memory so that the file gets a single write. Lines "a" and "b" at 10:02:07 give
    // "10:02:07\na\nb\n", 13 bytes.
    std::string block = time;
    block += '\n';
    for (const auto& line : s.caches) {
        block += line;
        block += '\n';
    }

    // Every writer of the day files appends under this lock, and GameLogUtil writes straight
    // through to the file, so the length read here is where this block starts.
    std::lock_guard lock(GameLogUtil::DayFileLock());
    AppendFile file(s.basePath + day);
    const std::int64_t length = file.Length();
    // Flushes within the same hour skip the index entirely. A new component starts with hour -1
    // and an empty day, so its first flush always enters; if the loaded index already has the
    // hour, its earlier offset is kept.
    if (day != lastDay_ || hour != lastHour_) {
        // The index on disk first: the day and hour are kept in memory only once it holds them,
        // so a failed write (the block stays buffered) is tried again by the next flush.
        const auto found = fileRecords_.find(day);
        const bool dayKnown = found != fileRecords_.end();
        const bool hourKnown = dayKnown && found->second.count(hour) > 0;
        bool addHour = !hourKnown;
        if (addHour && length > std::numeric_limits<std::int32_t>::max()) {
            engine::Debug::LogWarning(fmt::format("ADLocalLog: {} is past 2 GiB; hour {} is not indexed", day, hour));
            addHour = false;
        }
        // A new day is recorded even when its offset is too large to store; it then has an entry
        // without that hour.
        if (!dayKnown || addHour) {
            HourRecords& records = fileRecords_[day];
            if (addHour) records[hour] = static_cast<std::int32_t>(length);
            try {
                WriteIndex();
            } catch (...) {
                // Undoes exactly what was added, so memory matches the old index again. If it
                // stayed, the next flush would take the hour as known and not write it to disk.
                if (!dayKnown) {
                    fileRecords_.erase(day);
                } else if (addHour) {
                    records.erase(hour);
                }
                throw;
            }
        }
        lastDay_ = day;
        lastHour_ = hour;
    }
    std::string error;
    const std::size_t written = file.Write(block, error);
    if (written == 0) throw std::runtime_error("ADLocalLog: cannot append to the day file: " + error);
    // Cleared before the check for a partial write: keeping the lines would append the part
    // already written a second time. The price is that the cut-off rest is lost.
    s.caches.clear();
    if (written < block.size()) {
        throw std::runtime_error(fmt::format("ADLocalLog: the block was cut after {} of {} bytes: {}", written,
                                             block.size(), error));
    }
}

std::int32_t ADLocalLog::GetHourRecord(const std::string& day, int hour) const {
    const auto found = fileRecords_.find(day);
    if (found == fileRecords_.end()) return -1;
    const auto record = found->second.find(static_cast<std::int16_t>(hour));
    return record == found->second.end() ? -1 : record->second;
}

// With hours 9 at 0, 10 at 512 and 11 at 2048, the moment 10:05 gives 0 to 2048, and 10:55 gives
// 512 to the end of the file.
bool ADLocalLog::GetTimeInterval(const std::string& filename, std::chrono::system_clock::time_point dt,
                                 std::int32_t& startPos, std::int32_t& endPos) const {
    const std::tm tm = DateUtils::LocalTime(dt);
    int startHour = tm.tm_hour;
    // Minute 10 still counts as early. At hour 0 this asks for hour -1, which is never recorded,
    // so the range does not reach into the previous day's file.
    if (tm.tm_min <= 10 && GetHourRecord(filename, startHour - 1) >= 0) startHour -= 1;
    startPos = GetHourRecord(filename, startHour);
    if (startPos < 0) {
        engine::Debug::LogWarning("GetTimeInterval error. not found hour=" + std::to_string(startHour));
        return false;
    }
    // From 23:50 on this is 24, past every recorded hour, so the range ends at the file's length.
    const int endHour = tm.tm_min >= 50 ? tm.tm_hour + 1 : tm.tm_hour;
    // The start offset found above proves that the day has an entry, so at() cannot throw.
    const HourRecords& hours = fileRecords_.at(filename);
    const auto next = hours.upper_bound(static_cast<std::int16_t>(endHour));
    endPos = next != hours.end() ? next->second : GetFileLength(filename);
    return true;
}

bool ADLocalLog::SendFileSegmentToServer(const std::string& id, const std::string& url, const std::string& filepath,
                                         std::int32_t start, std::int32_t end, const std::string& fieldname) {
    return LogUpload::PostSegment(id, url, filepath, start, end, fieldname, false);
}

bool ADLocalLog::SendFileToServer(const std::string& id, const std::string& url, const std::string& filepath,
                                  const std::string& fieldname) {
    return LogUpload::PostWhole(id, url, filepath, fieldname);
}

// File name and range come from the same moment, so day and hour agree. The range is looked up
// before the URL is checked, so a moment without a record logs an error and returns even when no
// URL is set.
void ADLocalLog::SendSegmentLogFile(const std::string& uid, std::int32_t timestamp) {
    const auto moment = std::chrono::system_clock::from_time_t(static_cast<std::time_t>(timestamp));
    const std::string fileName = GameLogUtil::DayFileName(moment);
    std::int32_t start = 0;
    std::int32_t end = 0;
    if (!GetTimeInterval(fileName, moment, start, end)) {
        const std::tm tm = DateUtils::LocalTime(moment);
        engine::Debug::LogError(fmt::format("SendSegmentLog Error, not found time={:02}/{:02}/{:04} {:02}:{:02}:{:02}",
                                            tm.tm_mon + 1, tm.tm_mday, tm.tm_year + 1900, tm.tm_hour, tm.tm_min,
                                            tm.tm_sec));
        return;
    }
    if (S().logUrl.empty()) throw std::logic_error("ADLocalLog.SendSegmentLogFile: logUrl is not set");
    // The pattern is known only at run time, so fmt cannot check it while compiling; a malformed
    // one throws here.
    const std::string url = fmt::format(fmt::runtime(S().logUrl), uid, fileName);
    engine::Debug::LogWarning(url);
    if (!SendFileSegmentToServer("SendLog", url, S().basePath + fileName, start, end, "txt")) {
        engine::Debug::LogError("send log error. local error.");
    }
}
