#pragma once
// The app's analytics front over the tracking SDK (OvraTracking): picks the report address from
// the app's name (two tables, chosen by the server code: "es" or any other), starts the SDK once,
// turns the scripts' event JSON into reports, binds user ids and properties, adds "ChannelID"
// as a user property once the SDK is ready, and in debug mode logs each event with "[HQS] "
// and hands the scripts' events to the telemetry collector. Main thread.

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

class HalcyraAnalyseSystem {
public:
    struct EventData {
        std::string event_name;
        std::optional<nlohmann::json> event_properties;  // none: no properties
    };

    using UrlTable = std::map<std::string, std::string>;
    // Report addresses by app name: for every server code but "es", and for "es". Configuration:
    // tests may replace them.
    static UrlTable& eventReportUrlDicPT();
    static UrlTable& eventReportUrlDicMX();
    static inline std::string s_reportUrl;
    static inline bool s_ovraInitialized = false;
    static inline bool EditorReportEnabled = false;

    static std::shared_ptr<HalcyraAnalyseSystem> GetInstance();
    static void Init(std::function<void()> onReadyForEvents = nullptr);
    static bool EnsureOvraTrackingInitialized(std::function<void()> onReadyForEvents);
    static void SetAppEventReportUrlDic(const std::string& jsonData);
    // The scripts' form: {"event_name": ..., "event_properties": ...}.
    static void ReportEvent(const std::string& eventJsonData);
    // The app's form.
    static void ReportEvent(const EventData& eventData);
    static void SetUserId(std::int64_t uid);
    static void SetUserProperties(const std::string& userPropertiesJson);
    // The table for the current server code.
    static const UrlTable& EventReportUrlDic();
    // The built-in tables (what the process starts with).
    static void ResetConfiguration();
    // Forgets the start (tests start the SDK again on a fresh engine).
    static void ResetForTests();
};
