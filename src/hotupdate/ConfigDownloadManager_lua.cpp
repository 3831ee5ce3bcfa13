/*
 * Lets Lua scripts read the config downloader through Instance and call Initialize on it, next to
 * the shared base members.
 */
#include "hotupdate/BaseDownloadManager_lua.h"
#include "hotupdate/ConfigDownloadManager.h"

void BindConfigDownloadManagerLua(lua::State& state) {
    using C = ConfigDownloadManager;
    lua::Class<C> c(state, "ConfigDownloadManager");
    BindBaseDownloadMembers(c)
        .StaticProperty("Instance", [] { return C::Instance(); })
        .Method("Initialize", [](C& m) { m.Initialize(); });
}
