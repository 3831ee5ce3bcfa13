#include "core/Util.h"

#include <mutex>
#include <utility>

#include "core/RootServices.h"
#include "engine/Resources.h"

namespace ScriptFramework {

namespace {

std::mutex g_lock;
Util::Collector g_luaCollector;

}  // namespace

void Util::ClearMemory() {
    // Native memory is released as its owners go; what is left to do is the engine's unloading
    // of unused assets and the script state's collection.
    engine::Resources::UnloadUnusedAssets();
    if (!RootServices::HasModule("LuaModule")) {
        return;
    }
    Collector collect;
    {
        std::lock_guard lock(g_lock);
        collect = g_luaCollector;
    }
    if (collect) {
        collect();
    }
}

void Util::SetLuaCollector(Collector collector) {
    std::lock_guard lock(g_lock);
    g_luaCollector = std::move(collector);
}

}  // namespace ScriptFramework
