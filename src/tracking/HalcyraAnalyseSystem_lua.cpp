/*
 * Registers HalcyraAnalyseSystem with the script state as a class of static functions and
 * properties, each forwarding to the C++ side.
 */
#include "tracking/HalcyraAnalyseSystem_lua.h"

#include "lua/Class.h"
#include "lua/State.h"
#include "tracking/HalcyraAnalyseSystem.h"

void BindHalcyraAnalyseSystem(lua::State& state) {
    using H = HalcyraAnalyseSystem;
    // ReportEvent takes text, which selects the JSON overload; the EventData form is not bound.
    // The EventReportUrlDic lambda returns by value, so its caller gets a copy.
    lua::Class<H>(state, "HalcyraAnalyseSystem")
        .Static("GetInstance", [] { return H::GetInstance(); })
        .Static("SetAppEventReportUrlDic", [](const std::string& json) { H::SetAppEventReportUrlDic(json); })
        .Static("ReportEvent", [](const std::string& json) { H::ReportEvent(json); })
        .Static("SetUserId", [](std::int64_t uid) { H::SetUserId(uid); })
        .Static("SetUserProperties", [](const std::string& json) { H::SetUserProperties(json); })
        .StaticProperty(
            "EditorReportEnabled", [] { return H::EditorReportEnabled; }, [](bool on) { H::EditorReportEnabled = on; })
        .StaticProperty("EventReportUrlDic", [] { return H::EventReportUrlDic(); });
}
