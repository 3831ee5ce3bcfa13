#pragma once
// Where the Lua host meets the delegates and loaders of other parts: the host's wiring, which
// the root installs at start-up. No Lua dependency.

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/LuaModule.h"

namespace LuaModuleHookups {

// Hooks the Lua host's handlers onto their delegates, in the order of the handler table;
// returns the unhook actions in the same order.
std::vector<LuaModule::Unhook> HookHandlers();

// Clears the delegates that the scripts set and that the host clears on release.
void ClearScriptDelegates();

// Reader of built-in scripts by name. While no version manifest is loaded (development runs,
// tools) it asks `searchFolders`, the state's lookup of its search paths on the file system;
// from the first loaded manifest on only what the manifests list is found, and a miss is a
// miss (the "Lua Miss!" error names the filled patterns).
using ScriptReader = LuaModule::ScriptReader;
ScriptReader BuiltInScriptReader(ScriptReader searchFolders);
// Reader and decipherer of downloaded script files (plain script bytes); empty while the
// script-file loader is not hooked up.
ScriptReader DownloadedScriptReader();

// The host's wiring: the binding list (RegisterBindings), the functions above, and the
// script-file loader's search folders.
std::shared_ptr<LuaModule::Wiring> HostWiring();

}  // namespace LuaModuleHookups
