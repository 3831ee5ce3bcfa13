#include "tracking/HalcyraAnalyseSystem.h"

#include "core/RadavClientTrace.h"

// Completed by the tracking SDK work: only the members used so far.
void HalcyraAnalyseSystem::Init() { Corlanix::RadavClientTrace::Record("HalcyraAnalyseSystem.Init"); }

void HalcyraAnalyseSystem::ReportEvent(const EventData& eventData) {
    if (eventData.event_name.empty()) return;
    std::string call = "HalcyraAnalyseSystem.ReportEvent:" + eventData.event_name;
    if (eventData.event_properties) {
        call += ' ';
        call += eventData.event_properties->dump();
    }
    Corlanix::RadavClientTrace::Record(std::move(call));
}
