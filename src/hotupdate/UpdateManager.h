#pragma once
// The hot-update handler: version-information request, app-update decision and resource update.
// Completed by the hot-update work: only the members used so far.

#include "engine/Coroutine.h"

class UpdateManager {
public:
    static UpdateManager& getInstance();

    // One version-information request; retryCount is used only in log lines.
    static engine::Routine RequestVersionInfo(bool showProgress, int retryCount);

private:
    UpdateManager() = default;
};
