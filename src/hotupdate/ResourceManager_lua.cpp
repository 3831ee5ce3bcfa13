/*
 * Registers the shared ResourceManager with the Lua state as Corlanix.ResourceManager. A script
 * gets the instance from getInstance and calls methods on it. Each lambda passes its arguments on
 * to the C++ object, so loading and caching rules stay there and no state is kept here. A name
 * registered more than once, such as LoadAndInstance or GCPrefab, has one entry for each argument
 * list, so scripts can leave out trailing arguments without the binding inventing defaults for
 * them.
 */
#include <string>

#include "engine/GameObject.h"
#include "hotupdate/HotUpdateBindings.h"
#include "hotupdate/ResourceManager.h"
#include "lua/Class.h"
#include "lua/Stack.h"
#include "lua/State.h"

void BindResourceManagerLua(lua::State& state) {
    using R = ResourceManager;
    // Explicit arrow types fix what Lua receives: Load gives the raw pointer behind its handle,
    // the texture, animation and audio loaders give the common engine::Object*, and LoadTexture2D
    // gives lua::Bytes.
    lua::Class<R>(state, "Corlanix.ResourceManager")
        .Static("getInstance", [] { return R::SharedInstance(); })
        .StaticProperty("appName", [] { return R::appName(); })
        .Method("OnRelease", [](R& r) { r.OnRelease(); })
        .Method("Update", [](R& r) { r.Update(); })
        .Method("UnloadAssetbundles", [](R& r) { r.UnloadAssetbundles(); })
        .Method("Load", [](R& r, const std::string& path) -> engine::GameObject* { return r.Load(path).get(); })
        .Method("LoadAndInstance", [](R& r, const std::string& path) { return r.LoadAndInstance(path); })
        .Method("LoadAndInstance", [](R& r, const std::string& path, const std::string& name, engine::GameObject* parent) {
            // The parent goes through as a pointer, null included, so what a missing parent means
            // is settled by ResourceManager.
            return r.LoadAndInstance(path, name, parent);
        })
        .Method("InstanceGameObject", [](R& r, engine::GameObject* prefab, const std::string& name, engine::GameObject* parent) -> engine::GameObject* {
            // InstanceGameObject takes a reference, which must not be made from null; a nil prefab
            // therefore yields a null result without reaching the manager.
            return prefab ? r.InstanceGameObject(*prefab, name, parent) : nullptr;
        })
        .Method("LoadAsync", [](R& r, const std::string& name) { return r.LoadAsync(name); })
        .Method("LoadAsync", [](R& r, const std::string& name, const std::string& typeStr) { return r.LoadAsync(name, typeStr); })
        .Method("LoadAndInstanceInBundle", [](R& r, const std::string& path) { return r.LoadAndInstanceInBundle(path); })
        .Method("LoadAndInstanceInBundle", [](R& r, const std::string& path, const std::string& name) { return r.LoadAndInstanceInBundle(path, name); })
        .Method("LoadAndInstanceInBundle", [](R& r, const std::string& path, const std::string& name, engine::GameObject* parent) {
            return r.LoadAndInstanceInBundle(path, name, parent);
        })
        .Method("LoadTexture", [](R& r, const std::string& path) -> engine::Object* { return r.LoadTexture(path); })
        .Method("LoadAnimation", [](R& r, const std::string& path) -> engine::Object* { return r.LoadAnimation(path); })
        .Method("LoadTexture2D", [](R& r, const std::string& path) -> lua::Bytes { return r.LoadTexture2D(path); })
        .Method("PlayAnimation", [](R& r, engine::GameObject* obj, const std::string& key, const std::string& path, bool ignoreTimeScale) {
            r.PlayAnimation(obj, key, path, ignoreTimeScale);
        })
        .Method("LoadAudio", [](R& r, const std::string& path, bool isAB) -> engine::Object* { return r.LoadAudio(path, isAB); })
        .Method("LoadTextAsset", [](R& r, const std::string& path) { return r.LoadTextAsset(path); })
        .Method("LoadTextAssetBundle", [](R& r, const std::string& file, const std::string& name) { return r.LoadTextAssetBundle(file, name); })
        .Method("GCPrefab", [](R& r) { r.GCPrefab(); })
        .Method("GCPrefab", [](R& r, const std::string& name) { r.GCPrefab(name); })
        .Method("GetRealAssetPath", [](R& r, const std::string& path) { return r.GetRealAssetPath(path); });
}
