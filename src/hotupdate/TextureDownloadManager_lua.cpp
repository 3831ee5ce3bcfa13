/*
 * Registers the shared TextureDownloadManager with Lua, on top of the common download members. A
 * script that changes DownloadPath must call Initialize for the cache directory to follow.
 */
#include <string>

#include "hotupdate/BaseDownloadManager_lua.h"
#include "hotupdate/TextureDownloadManager.h"

void BindTextureDownloadManagerLua(lua::State& state) {
    using T = TextureDownloadManager;
    lua::Class<T> c(state, "TextureDownloadManager");
    BindBaseDownloadMembers(c)
        .StaticProperty("Instance", [] { return T::Instance(); })
        .Method("Initialize", [](T& m) { m.Initialize(); })
        .Property("DownloadPath", [](T& m) { return m.DownloadPath; }, [](T& m, const std::string& path) { m.DownloadPath = path; });
}
