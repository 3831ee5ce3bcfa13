#include "telemetry/ZtFileUpload.h"

#include <exception>
#include <utility>

#include "core/RadavClientTrace.h"
#include "engine/Engine.h"

// Completed by the telemetry SDK work: only the members used so far.
void ZtFileUpload::Init(int appId, const std::string& path) {
    Corlanix::RadavClientTrace::Record("ZtFileUpload.Init:" + std::to_string(appId) + "," + path);
}

void ZtFileUpload::UploadFile(const std::string& targetPath, const std::string& localPath, UploadCallback callback) {
    if (!engine::Engine::IsStarted()) {
        if (callback) callback(false, "ZtFileUpload not initialized");
        return;
    }
    engine::Engine::Get().Post([targetPath, localPath, callback = std::move(callback)] {
        bool success = true;
        std::string msg = "success";
        try {
            success = Corlanix::RadavClientTrace::Call("ZtFileUpload.UploadFile:" + targetPath + "," + localPath, 1) != 0;
            if (!success) msg = "upload failed";
        } catch (const std::exception& e) {
            success = false;
            msg = e.what();
        }
        if (callback) callback(success, msg);
    });
}
