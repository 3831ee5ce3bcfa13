// The scripts' side of ADLocalLog. GetTimeInterval takes the moment as Unix seconds and gives
// back (found, startPos, endPos).

#include <chrono>
#include <cstdint>
#include <string>
#include <tuple>

#include "core/ADLocalLog.h"
#include "core/Util_lua.h"
#include "engine/Component.h"
#include "lua/Class.h"
#include "lua/State.h"

// The static entries work without a live component, apart from needing the state that Awake sets
// up. The method entries need an object, which scripts get from Instance, and that is null before
// creation and after destruction.
void BindADLocalLogLua(lua::State& state) {
    using L = ADLocalLog;
    lua::Class<L, engine::Component>(state, "ADLocalLog")
        .StaticProperty("Instance", [] { return L::Instance(); })
        .StaticProperty("isEnable", [] { return L::isEnable(); })
        .StaticProperty(
            "logUrl", [] { return L::logUrl(); }, [](std::string url) { L::SetLogUrl(std::move(url)); })
        .Static("AddLog", [](std::string content) { L::AddLog(std::move(content)); })
        .Static<&L::IsCanLog>("IsCanLog")
        .Static<&L::GetFileLength>("GetFileLength")
        .Static<&L::SendFileSegmentToServer>("SendFileSegmentToServer")
        .Static<&L::SendFileToServer>("SendFileToServer")
        .Method<&L::GetHourRecord>("GetHourRecord")
        .Method("GetTimeInterval",
                [](L& log, const std::string& filename, double unixSeconds) {
                    std::int32_t start = 0;
                    std::int32_t end = 0;
                    // Goes through a double-based duration so that fractions of a second are
                    // accepted, then truncates to the clock's own tick.
                    const auto dt = std::chrono::system_clock::time_point(
                        std::chrono::duration_cast<std::chrono::system_clock::duration>(
                            std::chrono::duration<double>(unixSeconds)));
                    // When the start hour has no record, the lookup has already set start to -1
                    // and leaves end alone, so scripts receive (false, -1, 0) and must test the
                    // first value.
                    const bool found = log.GetTimeInterval(filename, dt, start, end);
                    return std::make_tuple(found, start, end);
                })
        .Method<&L::SendSegmentLogFile>("SendSegmentLogFile");
}
