#pragma once
// The telemetry SDK's performance collector.
// Completed by the telemetry SDK work: only the members used so far.

#include <string>
#include <vector>

class RuRidevadizMgr {
public:
    static void Init(int id, const std::string& path);
    static void EnableQuickDebug(const std::string& serverBaseUrl, int projectAppId, float intervalSeconds,
                                 bool captureScreenshot);
    static void SetQuickDebugPathDepth(const std::string& op, int depth);
    // Queues a script's tracking event JSON to ride along with the next collect report (debug
    // mode). Built whole by the performance-collector work: for now the queue only holds them.
    static void AppendTrackingEventJson(const std::string& eventJson);
    static const std::vector<std::string>& PendingTrackingEvents();
    static void ClearPendingTrackingEvents();
};
