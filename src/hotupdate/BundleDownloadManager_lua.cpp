/*
 * Exposes the bundle manager to scripts: its singleton, the shared download members and the
 * counted bundle table.
 */
#include <map>
#include <string>

#include "engine/AssetBundle.h"
#include "hotupdate/BaseDownloadManager_lua.h"
#include "hotupdate/BundleDownloadManager.h"

void BindBundleDownloadManagerLua(lua::State& state) {
    using B = BundleDownloadManager;
    lua::Class<engine::AssetBundle, engine::Object>(state, "engine.AssetBundle")
        .Property("isUnloaded", [](engine::AssetBundle& b) { return b.isUnloaded(); });
    lua::Class<B> c(state, "BundleDownloadManager");
    BindBaseDownloadMembers(c)
        .StaticProperty("Instance", [] { return B::Instance(); })
        .Method("Initialize", [](B& b, const std::string& url) { b.Initialize(url); })
        .Static("AddBundle", [](const std::string& path) -> engine::AssetBundle* { return B::AddBundle(path).get(); })
        .Static("RemoveBundle", [](const std::string& path) { B::RemoveBundle(path); })
        .Property("DownloadPath", [](B& b) { return b.DownloadPath; }, [](B& b, const std::string& path) { b.DownloadPath = path; })
        .StaticProperty("loadedBundles", [] {
            // Each read builds a new map of bare pointers, so changing it does not touch the
            // manager's table. The pointers own nothing: the entry in loadedBundles keeps a bundle
            // alive, so a script must not use one after the RemoveBundle that drops the last
            // count.
            std::map<std::string, engine::AssetBundle*> bundles;
            for (const auto& [path, bundle] : B::loadedBundles) bundles[path] = bundle.get();
            return bundles;
        })
        .StaticProperty("loadedBundlesCount", [] { return B::loadedBundlesCount; });
}
