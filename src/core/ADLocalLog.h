#pragma once
// The local log buffer, a component on the root object's scene object. The scripts hand it log
// lines (AddLog); every 2 s of unscaled time, and when the component is destroyed, it appends
// them as one block to today's day file in "LogicLog/" under the temporary root: a "HH:mm:ss"
// line, then the lines unchanged. Beside the day files it keeps the index "AllLogFileRecord":
// per day name ("yyyyMMdd") the byte offset at which the buffer's first block of each hour
// starts, as compact JSON ({"20260314":{"9":0,"10":512}}). The log uploads cut the part of a day
// file around a moment out of it (GetTimeInterval, SendSegmentLogFile).
//
// What a crash leaves behind: the index is written to "AllLogFileRecord.tmp" and renamed over
// the old one, so a crash at any point leaves either the old or the new index whole. Lines
// still buffered are lost. An index that does not parse is moved aside to
// "AllLogFileRecord.bad" (a warning) and a new one starts.
//
// Failures: without a writable folder (the "_t" write test at creation) the buffer stays
// disabled, AddLog drops its lines and IsCanLog says so. A block is one append under
// GameLogUtil::DayFileLock at the file's end; when nothing of it could be written its lines
// stay buffered for the next flush, and the error leaves Update for the engine to log. An
// offset that does not fit 32 bits is not recorded (a warning).
//
// Main thread only (the day file itself is shared with Logger's writers on any thread).

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "engine/Component.h"

class ADLocalLog : public engine::GameBehaviour {
public:
    static constexpr std::string_view kTypeName = "ADLocalLog";
    std::string TypeName() const override { return std::string(kTypeName); }

    using HourRecords = std::map<std::int16_t, std::int32_t>;
    using FileRecords = std::map<std::string, HourRecords>;

    // The live component, or null.
    static ADLocalLog* Instance();
    // Whether the log folder is writable (nothing is buffered while false).
    static bool isEnable();
    // The address form of SendSegmentLogFile ({0} the uid, {1} the day file's name); the
    // scripts set it. Empty until set.
    static const std::string& logUrl();
    static void SetLogUrl(std::string url);
    // The day-file folder (ending in "/") and the index file; set when a component is created.
    static const std::string& basePath();
    static const std::string& recordFilePath();

    // Buffers content when enabled; otherwise drops it.
    static void AddLog(std::string content);
    static bool IsCanLog();
    // Length of basePath() + file. A plain file name only (std::invalid_argument otherwise); a
    // missing file throws std::runtime_error; a length past 32 bits throws std::overflow_error.
    static std::int32_t GetFileLength(const std::string& file);
    // The lines waiting for the next flush.
    static const std::vector<std::string>& caches();

    // The recorded offset of that day's hour, or -1.
    std::int32_t GetHourRecord(const std::string& day, int hour) const;
    // The byte range of the day file `filename` around the local moment dt: from the start of
    // dt's hour (the previous hour when dt lies in the first ten minutes and that hour is
    // recorded) to the start of the first recorded hour after dt's hour (after the next hour
    // when dt lies in the last ten minutes), or the file's end. False, with a warning, when the
    // start hour has no record.
    bool GetTimeInterval(const std::string& filename, std::chrono::system_clock::time_point dt,
                         std::int32_t& startPos, std::int32_t& endPos) const;
    const FileRecords& fileRecords() const { return fileRecords_; }
    const std::string& lastDay() const { return lastDay_; }
    std::int16_t lastHour() const { return lastHour_; }

    // ---- uploads (results come back as HTTP results of the id) ----
    // Posts bytes [start, end) of filepath as a multipart file section; false when refused.
    static bool SendFileSegmentToServer(const std::string& id, const std::string& url, const std::string& filepath,
                                        std::int32_t start, std::int32_t end, const std::string& fieldname);
    // Posts the whole file; false when it does not exist.
    static bool SendFileToServer(const std::string& id, const std::string& url, const std::string& filepath,
                                 const std::string& fieldname);
    // Posts the part of the day file around the moment `timestamp` (Unix seconds, read in
    // local time) to logUrl() under the id "SendLog" with the field "txt". An unset logUrl()
    // throws std::logic_error.
    void SendSegmentLogFile(const std::string& uid, std::int32_t timestamp);

    // The index file's text as records; std::exception for text that is not such an index.
    static FileRecords ParseIndex(const std::string& text);
    // The index file's text for these records (compact JSON, members in the order of their names).
    static std::string IndexText(const FileRecords& records);

    // Test aid: called after the new index is written and before it replaces the old one
    // (a crash there is what the tests make). Null by default.
    static void SetIndexReplaceHook(std::function<void()> hook);

protected:
    void Awake() override;
    void Update() override;
    void OnDestroy() override;

private:
    void Flush();
    void LoadIndex();
    void WriteIndex() const;

    std::string lastDay_;
    std::int16_t lastHour_ = -1;
    FileRecords fileRecords_;
    float passtime_ = 0.0f;
};
