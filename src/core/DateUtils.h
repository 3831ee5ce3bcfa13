#pragma once
// Unix time stamps shown as dates by culture. A time stamp is a signed 32-bit count of seconds
// since 1970-01-01 00:00 UTC, shown in the device's local time zone. A culture is named like
// "pt-BR" or "en-US"; an unknown name throws std::invalid_argument.
//
// Patterns follow the culture's own data. Year fix: a pattern without "yyyy" has every "yy"
// replaced by "yyyy", so short dates show four-digit years.

#include <chrono>
#include <ctime>
#include <cstdint>
#include <string>

class DateUtils {
public:
    DateUtils() = delete;

    // With includeYear the culture's short date pattern (after the year fix), without it the
    // culture's month-day pattern; formatted in that culture.
    static std::string TimeStamp2YMD(std::int32_t timeStamp, bool includeYear, const std::string& areaName);
    // The culture's short date pattern (after the year fix), formatted in the process's current
    // culture (its month names and digits).
    static std::string TimeStamp2ShortDate(std::int32_t timeStamp, const std::string& areaName);
    // The culture's twelve month names joined by ",".
    static std::string GetMonthNames(const std::string& areaName);

    // The patterns themselves (after the year fix), as used above.
    static std::string ShortDatePattern(const std::string& areaName);
    static std::string MonthDayPattern(const std::string& areaName);
    // The year fix on its own.
    static std::string FixYear(std::string pattern);

    // The calendar fields of a moment in the device's local time zone.
    static std::tm LocalTime(std::chrono::system_clock::time_point when);
    // That moment by a strftime pattern ("%Y-%m-%d %H:%M:%S"), with ".mmm" milliseconds after
    // it when asked; "" when the pattern gives nothing or more than 63 characters.
    static std::string LocalText(std::chrono::system_clock::time_point when, const char* pattern, bool millis = false);
};
