#pragma once
// The telemetry SDK's performance collector.
// Completed by the telemetry SDK work: only the members used so far.

#include <string>

class RuRidevadizMgr {
public:
    static void Init(int id, const std::string& path);
    static void EnableQuickDebug(const std::string& serverBaseUrl, int projectAppId, float intervalSeconds,
                                 bool captureScreenshot);
    static void SetQuickDebugPathDepth(const std::string& op, int depth);
};
