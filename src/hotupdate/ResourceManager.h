#pragma once
// The script-facing loader of built-in resources and of the app's own bundles (through the
// bundle map, dependencies first). Instantiated templates get the player's language; every
// finished load is handed to InitCallBack; loaded bundles and assets stay for the run.
// Main thread only; every load is synchronous.

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "core/YarrowhallDelegates.h"
#include "engine/AnimationClip.h"
#include "engine/AssetBundle.h"
#include "engine/Assets.h"
#include "engine/GameObject.h"

class ResourceManager {
public:
    static ResourceManager& getInstance();
    // The same instance, shared: what the scripts hold (it stays valid for them after OnRelease).
    static std::shared_ptr<ResourceManager> SharedInstance();

    // Called after every finished load with the path and the result (the Lua host hooks the
    // scripts' "LuaAPI.UI.OnNotify" onto it).
    static inline YarrowhallDelegates::ObjectDelegate InitCallBack;

    // The channel record's app name without blanks, in lower case; set in debug mode and in
    // the editor only.
    static const std::string& appName();

    // Where a failure that the app cannot start past goes: the dialog id, the error code and the
    // log text (the UI's start-up failure dialog, InitErrorTipsHelper::Show, which the root object
    // installs at start-up). The one such failure here: "VFileNotFound", when debug mode or the
    // editor finds no channel record, reported once per new instance. Without one installed the
    // failure is logged as an error.
    using FailureReport =
        std::function<void(const std::string& tipsId, const std::string& errorCode, const std::string& logMessage)>;
    static void SetFailureReport(FailureReport report);

    // Unloads the bundles queued for unloading; the root object calls it every frame.
    void Update();
    void UnloadAssetbundles();
    // Unloads everything: the queue, every loaded bundle (objects taken from them stay) and
    // the asset cache; the next getInstance() starts afresh.
    void OnRelease();

    // Built-in template at the real path, or nothing.
    std::shared_ptr<engine::GameObject> Load(const std::string& path);
    engine::GameObject* LoadAndInstance(const std::string& path);
    engine::GameObject* LoadAndInstance(const std::string& path, const std::string& name, engine::GameObject* parent);
    engine::GameObject* InstanceGameObject(const engine::GameObject& prefab, const std::string& name, engine::GameObject* parent);

    // Bundle load of an asset path (typeStr is not used). A template comes back instantiated.
    engine::Object* LoadAsync(const std::string& name, const std::string& typeStr = {});
    engine::GameObject* LoadAndInstanceInBundle(const std::string& path);
    engine::GameObject* LoadAndInstanceInBundle(const std::string& path, const std::string& name);
    engine::GameObject* LoadAndInstanceInBundle(const std::string& path, const std::string& name, engine::GameObject* parent);
    // Bundle loads (LoadAsync) of a texture or an animation clip; nothing when the asset is
    // missing or of another type.
    engine::Texture2D* LoadTexture(const std::string& path);
    engine::AnimationClip* LoadAnimation(const std::string& path);
    // The built-in texture at the real path as a JPEG file at quality 100; empty (and an error
    // logged) when there is none or it cannot be read.
    std::vector<std::uint8_t> LoadTexture2D(const std::string& path);
    // Plays the clip under `animationKey` on `obj`, adding the legacy animation component and
    // the clip (LoadAnimation of `animationPath`, only when the key has no clip yet) as needed;
    // with `ignoreTimeScale` the real-time component is added or restarted at time 0 and enabled.
    void PlayAnimation(engine::GameObject* obj, const std::string& animationKey, const std::string& animationPath,
                       bool ignoreTimeScale);
    engine::AudioClip* LoadAudio(const std::string& path, bool isAB);
    std::string LoadTextAsset(const std::string& path);
    std::string LoadTextAssetBundle(const std::string& filePath, const std::string& textassetName);

    // On the root object: end of frame, full collection and unloading of unused assets.
    void GCPrefab();
    // On the root object: 2 s later forget `name` in the asset cache and unload unused assets.
    void GCPrefab(const std::string& name);

    std::string GetRealAssetPath(const std::string& path);

    // What is loaded (tests and the scripts' diagnostics).
    const std::map<std::string, std::shared_ptr<engine::Object>>& loadedAssets() const { return loadedAssets_; }
    const std::map<std::string, std::shared_ptr<engine::AssetBundle>>& loadedAssetbundles() const { return loadedAssetbundles_; }
    std::vector<std::shared_ptr<engine::AssetBundle>>& unloadAssetbundles() { return unloadAssetbundles_; }

private:
    ResourceManager();

    void LoadBundle(const std::string& bundleName);
    std::shared_ptr<engine::AssetBundle> OpenBundle(const std::string& bundleName);
    void TakeAssets(const std::string& bundleName, engine::AssetBundle* bundle);
    engine::Object* Finish(const std::string& path, const std::shared_ptr<engine::Object>& asset);
    void DrainUnloadQueue();

    std::map<std::string, std::shared_ptr<engine::Object>> loadedAssets_;
    std::map<std::string, std::shared_ptr<engine::AssetBundle>> loadedAssetbundles_;
    std::vector<std::shared_ptr<engine::AssetBundle>> unloadAssetbundles_;
    // Set by the constructor; reported once the instance is in place, since the report's dialog
    // loads through this manager.
    bool missingChannel_ = false;
};
