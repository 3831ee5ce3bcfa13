#pragma once
// Time stamps and the persistent-data path of the tracking SDK.
// OvraTimeTickUtil: Unix times from the engine's clock (so a test's manual clock drives them),
// optionally shifted by the server-clock difference, and short elapsed-time texts.
// OvraEnginePaths: the engine's persistent-data folder, read once on the main thread and then
// readable from any thread (read again after the engine shuts down).

#include <cstdint>
#include <string>

namespace Wexo_SDK {

class OvraTimeTickUtil {
public:
    // Whole seconds since 1970-01-01 UTC, truncated toward zero.
    static std::int64_t GetEventTimesTamp();
    // The same plus diffSeconds when isNeedServerTime.
    static std::int64_t GetEventTimesTamp(bool isNeedServerTime, std::int64_t diffSeconds);
    static std::int64_t GetEventTimesTampMilliseconds();
    // "{n}秒" below 60 s (fractions kept), then floored minutes, hours, days, months of 30 days
    // and years of 360 days.
    static std::string GetTimeLongAgo(double t);
};

class OvraEnginePaths {
public:
    // Reads and keeps the folder on the first call; later calls do nothing.
    static void WarmupPersistentDataPath();
    // The kept folder (warming up when needed); "" when the engine gave none.
    static std::string PersistentDataPath();
};

}  // namespace Wexo_SDK
