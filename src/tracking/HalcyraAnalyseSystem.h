#pragma once
// The app's analytics facade over the event-tracking SDK.
// Completed by the tracking SDK work: only the members used so far.

#include <optional>
#include <string>

#include <nlohmann/json.hpp>

class HalcyraAnalyseSystem {
public:
    struct EventData {
        std::string event_name;
        std::optional<nlohmann::json> event_properties;  // none: no properties
    };

    // Makes sure the tracking SDK is initialised.
    static void Init();
    // Reports one event (a record without a name is ignored).
    static void ReportEvent(const EventData& eventData);
};
