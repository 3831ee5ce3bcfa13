#pragma once
// A module registry that holds nothing, for tests that run one module on its own.

#include <memory>
#include <string>

#include "core/IGameModuleManager.h"

class NoModules : public Corlanix::IGameModuleManager {
public:
    bool AddModule(std::shared_ptr<Corlanix::IGameModule>) override { return false; }
    void RemoveModule(const std::string&) override {}
    void RemoveAllModules() override {}
    std::shared_ptr<Corlanix::IGameModule> FindModule(const std::string&) const override { return nullptr; }
    bool HasModule(const std::string&) const override { return false; }
    int ModuleCount() const override { return 0; }
};
