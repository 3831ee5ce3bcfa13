#pragma once
// Loaded assets by path: templates held once per path and unloaded 30 s after their last user
// went away; other assets cached until ReleaseCachedAssets; group preloads.

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "engine/AssetBundle.h"
#include "engine/Component.h"
#include "hotupdate/morvane/Loadable.h"

namespace morvane::Scripts {

class AssetManager {
public:
    static AssetManager& Instance();

    std::map<std::string, std::shared_ptr<Asset>> assetReferences;
    std::vector<std::shared_ptr<Asset>> cachedAsset;
    std::vector<std::shared_ptr<Asset>> preloadAsset;
    std::map<std::string, float> delayedUnloadTimers;
    float delayedUnloadTime = 30.0f;

    std::shared_ptr<Asset> LoadAsset(const std::string& path, engine::AssetType type);
    void PreLoadAssetAsync(const std::string& path, engine::AssetType type, const std::string& groupName,
                           std::function<void(Asset&, const std::string&)> callback);
    void ReleaseAsset(const std::string& path);
    void ReleaseCachedAssets();
    // Counts the unload timers down by the engine's frame time.
    void Update();
    void Update(float deltaTime);

    // Forgets everything (tests).
    void Reset();
};

// On instances made from a template: releases the template's asset when destroyed.
class DestroyBehaviour : public engine::GameBehaviour {
public:
    std::string assetPath;
    std::string TypeName() const override { return "morvane.Scripts.DestroyBehaviour"; }
    std::shared_ptr<engine::Component> Clone() const override { return engine::CloneOf(*this); }

protected:
    void OnDestroy() override;
};

}  // namespace morvane::Scripts
