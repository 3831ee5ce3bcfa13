#pragma once
// The telemetry SDK's file uploader.
// Completed by the telemetry SDK work: only the members used so far.

#include <string>

class ZtFileUpload {
public:
    static void Init(int appId, const std::string& path);
};
