#pragma once
// The module registry as every module's Initialize sees it. The root object RadavClient
// implements it; modules are kept in insertion order and owned by the registry.

#include <memory>
#include <string>

#include "core/IGameModule.h"

namespace Corlanix {

class IGameModuleManager {
public:
    virtual ~IGameModuleManager() = default;

    // Refuses a second module of the same name (logs an error, returns false). Adding does not
    // initialise.
    virtual bool AddModule(std::shared_ptr<IGameModule> module) = 0;
    // Releases the module of that name (OnRelease) and then removes it; nothing when absent.
    virtual void RemoveModule(const std::string& name) = 0;
    // Releases every module in insertion order, then empties the registry.
    virtual void RemoveAllModules() = 0;
    // The module registered under name, or nullptr.
    virtual std::shared_ptr<IGameModule> FindModule(const std::string& name) const = 0;
    virtual bool HasModule(const std::string& name) const = 0;
    virtual int ModuleCount() const = 0;
};

}  // namespace Corlanix
