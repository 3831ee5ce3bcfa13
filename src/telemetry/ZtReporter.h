#pragma once
// The telemetry SDK's error reporter.
// Completed by the telemetry SDK work: only the members used so far.

#include <string>

class ZtReporter {
public:
    static void Init(int appId, const std::string& path);
};
