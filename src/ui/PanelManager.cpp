#include "ui/PanelManager.h"

#include "core/RadavClientTrace.h"

// Completed by the UI views work: only the members used so far.
PanelManager& PanelManager::getInstance() {
    static PanelManager instance;
    return instance;
}

void PanelManager::CreatePanel(const std::string& path, const std::string& /*name*/, bool /*isScene*/) {
    Corlanix::RadavClientTrace::Record("PanelManager.CreatePanel:" + path);
}
