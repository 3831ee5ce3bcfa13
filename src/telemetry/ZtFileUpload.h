#pragma once
// The telemetry SDK's file uploader.
// Completed by the telemetry SDK work: only the members used so far.

#include <functional>
#include <string>

class ZtFileUpload {
public:
    // The outcome of one upload: success and a message.
    using UploadCallback = std::function<void(bool success, const std::string& msg)>;

    static void Init(int appId, const std::string& path);

    // Uploads the local file under targetPath. The callback runs once, on the main thread at
    // the start of the next frame, never inside this call. Until the telemetry SDK's uploader
    // lands, the transfer is the start-up record's call "ZtFileUpload.UploadFile:<targetPath>,
    // <localPath>", made at that moment; its scripted answer is the outcome (success unless it
    // is 0; no answer: success). Without a running engine the callback gets false at once.
    static void UploadFile(const std::string& targetPath, const std::string& localPath, UploadCallback callback);
};
