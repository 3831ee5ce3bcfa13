/*
 * Chooses a report address by app name, starts OvraTracking with it and forwards events, user ids
 * and user properties. Init and the forwarding calls all go through EnsureOvraTrackingInitialized,
 * so whichever comes first starts the SDK. A forwarding call that finds no address is dropped. The
 * chosen address and the started flag are static and shared by all calls.
 */
#include "tracking/HalcyraAnalyseSystem.h"

#include "core/AppConst.h"
#include "core/AppData.h"
#include "core/RadavClientTrace.h"
#include "core/RadavConst.h"
#include "engine/Debug.h"
#include "telemetry/RuRidevadizMgr.h"
#include "tracking/OvraTracking.h"

namespace {

// The product-domain endpoint and the cloud-function endpoints of the tracking back end.
constexpr const char* kDomainEndpoint = "https://data.radav.example/report/?appid=5f3a9c1e7b24";
constexpr const char* kFunctionEndpoint = "https://track-fn.radav.example/report";
constexpr const char* kFunctionEndpointWithApp = "https://track-fn.radav.example/report?appid=9d4e2b7a1c60";

// The two tables differ in one entry: with es true "RadavPoker" maps to kFunctionEndpointWithApp,
// otherwise to kFunctionEndpoint. "RadavTruco", for example, has the same address in both.
HalcyraAnalyseSystem::UrlTable BuiltInTable(bool es) {
    HalcyraAnalyseSystem::UrlTable t;
    for (const char* app : {"RadavTruco", "RadavDomino", "RadavLudo", "RadavBuraco", "RadavCacheta", "RadavTranca", "RadavSueca", "RadavPoker"}) {
        t[app] = kFunctionEndpoint;
    }
    t["Radav"] = kDomainEndpoint;
    // Has to follow the loop, which has already stored the plain function endpoint under this key.
    if (es) t["RadavPoker"] = kFunctionEndpointWithApp;
    return t;
}

// Without channel data the name is empty. No built-in key is empty, so the lookup then finds
// nothing and the start fails with the logged error.
std::string AppName() {
    auto data = AppData::ChannelData();
    return data ? data->AppName : std::string();
}

}  // namespace

HalcyraAnalyseSystem::UrlTable& HalcyraAnalyseSystem::eventReportUrlDicPT() {
    static UrlTable table = BuiltInTable(false);
    return table;
}

HalcyraAnalyseSystem::UrlTable& HalcyraAnalyseSystem::eventReportUrlDicMX() {
    static UrlTable table = BuiltInTable(true);
    return table;
}

void HalcyraAnalyseSystem::ResetConfiguration() {
    eventReportUrlDicPT() = BuiltInTable(false);
    eventReportUrlDicMX() = BuiltInTable(true);
}

// Clears only this class's own record of the start. Emptying the address matters as much as the
// flag: a stored address would keep the next start from consulting the tables.
void HalcyraAnalyseSystem::ResetForTests() {
    s_reportUrl.clear();
    s_ovraInitialized = false;
}

std::shared_ptr<HalcyraAnalyseSystem> HalcyraAnalyseSystem::GetInstance() {
    static std::shared_ptr<HalcyraAnalyseSystem> instance = std::make_shared<HalcyraAnalyseSystem>();
    return instance;
}

const HalcyraAnalyseSystem::UrlTable& HalcyraAnalyseSystem::EventReportUrlDic() {
    // The server code is read on each call, but a change of code no longer affects reporting once
    // an address is stored in s_reportUrl.
    return RadavConst::GetServerCode() == "es" ? eventReportUrlDicMX() : eventReportUrlDicPT();
}

void HalcyraAnalyseSystem::SetAppEventReportUrlDic(const std::string&) {}

void HalcyraAnalyseSystem::Init(std::function<void()> onReadyForEvents) {
    Corlanix::RadavClientTrace::Record("HalcyraAnalyseSystem.Init");
    EnsureOvraTrackingInitialized(std::move(onReadyForEvents));
}

// Returns whether the SDK has been started. The callback is used only by the call that performs
// the start; once started, a later callback is dropped unrun. Init therefore has to come before
// the first event or user call if its callback matters, since those pass nullptr.
bool HalcyraAnalyseSystem::EnsureOvraTrackingInitialized(std::function<void()> onReadyForEvents) {
    if (s_ovraInitialized) return true;
    const std::string appName = AppName();
    // An address that is already set wins over the tables. When the app has no entry nothing is
    // stored, so each later call looks again and logs the error again.
    if (s_reportUrl.empty()) {
        const UrlTable& table = EventReportUrlDic();
        auto it = table.find(appName);
        if (it != table.end()) s_reportUrl = it->second;
    }
    if (s_reportUrl.empty()) {
        engine::Debug::LogError("[HalcyraAnalyseSystem] 未找到上报 URL，AppName: " + appName);
        return false;
    }
    Wexo_SDK::OvraTracking::SetDebugMode(ScriptFramework::AppConst::DebugMode());
    std::string channelId;
    if (auto data = AppData::ChannelData()) channelId = data->ChannelID;
    // The lambda owns copies of the channel id and the callback, so it does not depend on this
    // function's locals. ChannelID is set before the caller's callback runs, so events sent from
    // that callback come after the property.
    Wexo_SDK::OvraTracking::Init(s_reportUrl, [channelId, onReadyForEvents = std::move(onReadyForEvents)] {
        nlohmann::ordered_json props = nlohmann::ordered_json::object();
        props["ChannelID"] = channelId;
        Wexo_SDK::OvraTracking::SetUserProperties(props.dump());
        if (onReadyForEvents) onReadyForEvents();
    });
    s_ovraInitialized = true;
    return true;
}

// For {"event_name":"a","event_properties":{"k":1}} this reports "a" with the text {"k":1}.
// Properties that are absent, null, {} or an empty string lead to a report by name alone. Parse
// errors are caught here and logged, so they do not reach the calling script.
void HalcyraAnalyseSystem::ReportEvent(const std::string& eventJsonData) {
    if (eventJsonData.empty() || !EnsureOvraTrackingInitialized(nullptr)) return;
    try {
        // The ordered type keeps the script's key order, which dump() then reproduces in the
        // property text.
        const nlohmann::ordered_json obj = nlohmann::ordered_json::parse(eventJsonData);
        if (!obj.is_object()) throw std::invalid_argument("not a JSON object");
        std::string name;
        // A name that is not a string counts as missing and ends in the same warning.
        if (auto it = obj.find("event_name"); it != obj.end() && it->is_string()) name = it->get<std::string>();
        if (name.empty()) {
            engine::Debug::LogWarning("[HalcyraAnalyseSystem] ReportEvent: JSON 缺少 event_name");
            return;
        }
        std::string text;
        if (auto it = obj.find("event_properties"); it != obj.end() && !it->is_null() && !(it->is_object() && it->empty())) {
            // A string is taken as already serialised properties; dumping it would add quotes and
            // escapes around the JSON inside.
            text = it->is_string() ? it->get<std::string>() : it->dump();
        }
        const bool debug = ScriptFramework::AppConst::DebugMode();
        if (!text.empty()) {
            if (debug) {
                engine::Debug::Log("[HQS] " + name + " | props: " + text);
                Zt::RuRidevadizMgr::AppendTrackingEventJson(eventJsonData);
            }
            Wexo_SDK::OvraTracking::ReportEvent(name, text);
        } else {
            if (debug) {
                engine::Debug::Log("[HQS] " + name);
                Zt::RuRidevadizMgr::AppendTrackingEventJson(eventJsonData);
            }
            Wexo_SDK::OvraTracking::ReportEvent(name);
        }
    } catch (const std::exception& e) {
        engine::Debug::LogError(std::string("[HalcyraAnalyseSystem] ReportEvent 解析失败: ") + e.what());
    }
}

void HalcyraAnalyseSystem::ReportEvent(const EventData& eventData) {
    if (eventData.event_name.empty()) return;
    {
        // The start-up trace (a test aid, off by default) sees the app's reports.
        std::string call = "HalcyraAnalyseSystem.ReportEvent:" + eventData.event_name;
        if (eventData.event_properties) call += ' ' + eventData.event_properties->dump();
        Corlanix::RadavClientTrace::Record(std::move(call));
    }
    // Checked after the trace entry, so an event is traced even if no address is found and the
    // report is dropped.
    if (!EnsureOvraTrackingInitialized(nullptr)) return;
    const bool debug = ScriptFramework::AppConst::DebugMode();
    if (eventData.event_properties) {
        const std::string text = eventData.event_properties->dump();
        // An optional that holds {} or null falls through to the report by name alone, while an
        // empty array dumps as "[]" and is sent as properties.
        if (!text.empty() && text != "{}" && text != "null") {
            if (debug) engine::Debug::Log("[HQS] " + eventData.event_name + " | props: " + text);
            Wexo_SDK::OvraTracking::ReportEvent(eventData.event_name, text);
            return;
        }
    }
    if (debug) engine::Debug::Log("[HQS] " + eventData.event_name);
    Wexo_SDK::OvraTracking::ReportEvent(eventData.event_name);
}

void HalcyraAnalyseSystem::SetUserId(std::int64_t uid) {
    if (EnsureOvraTrackingInitialized(nullptr)) Wexo_SDK::OvraTracking::SetUserId(uid);
}

void HalcyraAnalyseSystem::SetUserProperties(const std::string& userPropertiesJson) {
    if (EnsureOvraTrackingInitialized(nullptr)) Wexo_SDK::OvraTracking::SetUserProperties(userPropertiesJson);
}
