#pragma once
// A module of the running app: created once, initialised once when the app enters the run
// state, ticked once per frame while the app runs and released at the end. Modules are held by
// name in the registry of the root object (IGameModuleManager).

#include <string>

namespace Corlanix {

class IGameModuleManager;

class IGameModule {
public:
    virtual ~IGameModule() = default;

    // The module's registry key (for example "LuaModule").
    virtual std::string Name() const = 0;
    // Called once when the app enters the run state, with the registry; true when ready.
    virtual bool Initialize(IGameModuleManager& owner) = 0;
    // Called once when the module is removed or the app ends: let go of everything, unhook.
    virtual void OnRelease() = 0;
    // The per-frame tick: the frame time and the unscaled frame time, in seconds.
    virtual void OnUpdate(float deltaTime, float uncaleTime) = 0;
};

}  // namespace Corlanix
