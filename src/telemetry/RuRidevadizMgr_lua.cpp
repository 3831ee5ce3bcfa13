/*
 * Publishes the telemetry manager to scripts under the name Zt.RuRidevadizMgr. Its entries are
 * thin lambdas that hold no state: a script call passes through one and lands on a static member
 * of the manager, apart from Update and ResetReportClock, which act on an instance. Strings come
 * in as optionals and are nearly all flattened to empty text on the way, so the manager alone
 * decides what empty means; SetPingUrl, for one, takes it as a return to the default addresses.
 * Getters hand the manager's result straight back.
 */
#include "telemetry/RuRidevadizMgr_lua.h"

#include <optional>

#include "lua/Class.h"
#include "lua/State.h"
#include "telemetry/RuRidevadizMgr.h"

// Text keeps a string that was not given apart from an empty one until the lambda runs.
// StartSnapshot is the one entry that passes the optional on unflattened, so there the manager can
// still tell no label from an empty label.
void BindRuRidevadizMgr(lua::State& state) {
    using M = Zt::RuRidevadizMgr;
    using Text = std::optional<std::string>;
    // None of the lambdas catches anything, so a Java failure inside GetUsedMemoryMB or the
    // storage getters leaves the lambda as a C++ exception.
    lua::Class<M, engine::Component>(state, "Zt.RuRidevadizMgr")
        .Static("Init", [](int id, const Text& path) { M::Init(id, path.value_or("")); })
        .Static("SetReportInterval", [](float seconds) { M::SetReportInterval(seconds); })
        .Static("ReportNow", [] { M::ReportNow(); })
        .Static("SetMemorySampleInterval", [](float seconds) { M::SetMemorySampleInterval(seconds); })
        .Static("SetHotfixVersion", [](const Text& v) { M::SetHotfixVersion(v.value_or("")); })
        .Static("GetOrvessaSdkVersion", [] { return M::GetOrvessaSdkVersion(); })
        .Static("SetCustomData", [](const Text& data) { M::SetCustomData(data.value_or("")); })
        .Static("SetSceneID", [](const Text& scene) { M::SetSceneID(scene.value_or("")); })
        .Static("ShutDown", [] { M::ShutDown(); })
        .Static("Pause", [] { M::Pause(); })
        .Static("Resume", [] { M::Resume(); })
        .Static("SetUid", [](const Text& uid) { M::SetUid(uid.value_or("")); })
        .Static("GetRiskSnapshotJson", [] { return M::GetRiskSnapshotJson(); })
        .Static("ForceRefreshRiskSnapshot", [] { return M::ForceRefreshRiskSnapshot(); })
        .Static("GetDeviceInfo", [](int key) { return M::GetDeviceInfo(key); })
        .Static("SetLagThreshold", [](float seconds) { M::SetLagThreshold(seconds); })
        .Static("StartSnapshot", [](const Text& label) { M::StartSnapshot(label); })
        .Static("EndSnapshot", [] { M::EndSnapshot(); })
        .Static("SetPingUrl", [](const Text& url) { M::SetPingUrl(url.value_or("")); })
        .Static("GetUsedMemoryMB", [] { return M::GetUsedMemoryMB(); })
        .Static("GetAvailableMemoryPercent", [] { return M::GetAvailableMemoryPercent(); })
        .Static("GetUsedMemoryPercent", [] { return M::GetUsedMemoryPercent(); })
        .Static("GetAvailableStorageMB", [] { return M::GetAvailableStorageMB(); })
        .Static("GetAvailableStorageKB", [] { return M::GetAvailableStorageKB(); })
        .Static("GetTotalStorageMB", [] { return M::GetTotalStorageMB(); })
        .Static("GetThermalStatusString", [] { return M::GetThermalStatusString(); })
        // By argument count: (address), (address, period), (address, project id, period), (all four).
        .Static("EnableQuickDebug", [](const Text& url) { M::EnableQuickDebug(url.value_or(""), 5.0f); })
        .Static("EnableQuickDebug", [](const Text& url, float interval) { M::EnableQuickDebug(url.value_or(""), interval); })
        .Static("EnableQuickDebug", [](const Text& url, int appId, float interval) {
            // With three arguments the interval moves from second to third place and the project
            // id takes its old position, so a script cannot simply append the id to a two-argument
            // call. The screenshot switch is passed as false here.
            M::EnableQuickDebug(url.value_or(""), appId, interval, false);
        })
        .Static("EnableQuickDebug", [](const Text& url, int appId, float interval, bool screenshot) {
            // Of the four forms, this one alone lets the script choose the screenshot switch.
            M::EnableQuickDebug(url.value_or(""), appId, interval, screenshot);
        })
        .Static("DisableQuickDebug", [] { M::DisableQuickDebug(); })
        .Static("SetQuickDebugInterval", [](float seconds) { M::SetQuickDebugInterval(seconds); })
        .Static("SetQuickDebugScreenshot", [](bool on) { M::SetQuickDebugScreenshot(on); })
        .Static("SetQuickDebugStack", [](const Text& op, const Text& name) {
            // The two strings are flattened separately, so a call without a name still reaches the
            // manager with its op intact.
            M::SetQuickDebugStack(op.value_or(""), name.value_or(""));
        })
        .Static("SetQuickDebugPathDepth", [](const Text& op, int depth) { M::SetQuickDebugPathDepth(op.value_or(""), depth); })
        .Static("AppendTrackingEventJson", [](const Text& json) { M::AppendTrackingEventJson(json.value_or("")); })
        .StaticProperty("IsInited", [] { return M::IsInited(); })
        .StaticProperty("IsPaused", [] { return M::IsPaused(); })
        .StaticProperty("AppId", [] { return M::AppId(); })
        .StaticProperty("ReportPath", [] { return M::ReportPath(); })
        .StaticProperty("ZtExtremeOverviewEnabled", [] { return M::ZtExtremeOverviewEnabled(); })
        .StaticProperty("PingUrl", [] { return M::PingUrl(); })
        .StaticProperty("Uid", [] { return M::Uid(); })
        .StaticProperty("IsQuickDebugEnabled", [] { return M::IsQuickDebugEnabled(); })
        .Method("Update", [](M& m) { m.Update(); })
        .Method("ResetReportClock", [](M& m) { m.ResetReportClock(); });
}
