#include "hotupdate/UpdateManager.h"

#include <string>

#include "core/RadavClientTrace.h"

// Completed by the hot-update work: only the members used so far.
UpdateManager& UpdateManager::getInstance() {
    static UpdateManager instance;
    return instance;
}

engine::Routine UpdateManager::RequestVersionInfo(bool showProgress, int retryCount) {
    Corlanix::RadavClientTrace::Record(std::string("UpdateManager.RequestVersionInfo:") +
                                       (showProgress ? "True" : "False") + "," + std::to_string(retryCount));
    co_return;
}
