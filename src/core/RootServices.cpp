/*
 * Keeps the installed root object and failure handler in one static record and forwards requests
 * to them. Lookups give null or false while no host is installed, so callers can ask at any time.
 */
#include "core/RootServices.h"

#include <utility>

#include "core/CoroutineManager.h"
#include "core/Logger.h"
#include "engine/Application.h"

namespace {

// The host is a plain pointer that is not owned here, so the root must clear it with
// SetHost(nullptr) before it is destroyed.
struct Installed {
    RootServices::Host* host = nullptr;
    RootServices::AbortHandler abort;
};

Installed& State() {
    static Installed installed;
    return installed;
}

}  // namespace

RootServices::Host* RootServices::host() { return State().host; }
void RootServices::SetHost(Host* root) { State().host = root; }

engine::GameBehaviour* RootServices::RoutineHost() {
    Host* root = host();
    return root ? &root->RoutineHost() : nullptr;
}

std::shared_ptr<Corlanix::IGameModule> RootServices::FindModule(const std::string& name) {
    Host* root = host();
    return root ? root->FindModule(name) : nullptr;
}

bool RootServices::HasModule(const std::string& name) {
    Host* root = host();
    return root && root->HasModule(name);
}

void RootServices::SetAbortHandler(AbortHandler handler) { State().abort = std::move(handler); }

void RootServices::AbortErrorHandler(const std::string& errorCode, const std::string& logMessage) {
    // Calls a copy, so a handler that installs another one while running does not destroy itself.
    if (AbortHandler handler = State().abort) {
        handler(errorCode, logMessage);
        return;
    }
    Logger::Error("[AbortError][" + errorCode + "] " + logMessage);
    Corlanix::CoroutineManager::StopAllCoroutine();
}

void RootServices::QuitApplication() { engine::Application::Quit(); }

// The short form reports a step that is not a download, with empty size and speed texts.
void RootServices::UpdateProgress(const std::string& info, float progress) {
    UpdateProgress(info, progress, false, std::string(), std::string());
}

void RootServices::UpdateProgress(const std::string& info, float progress, bool isDownload, const std::string& sizeStr,
                                  const std::string& speedStr) {
    if (!updateProgress) return;
    updateProgress(info, progress, isDownload, sizeStr, speedStr);
}

void RootServices::Reset() {
    SetHost(nullptr);
    updateProgress.Clear();
}
