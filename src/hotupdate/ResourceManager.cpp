#include "hotupdate/ResourceManager.h"

#include "core/RadavClientTrace.h"

// Completed by the hot-update work: only the members used so far.
ResourceManager& ResourceManager::getInstance() {
    static ResourceManager instance;
    return instance;
}

void ResourceManager::Update() { Corlanix::RadavClientTrace::Record("ResourceManager.Update"); }
