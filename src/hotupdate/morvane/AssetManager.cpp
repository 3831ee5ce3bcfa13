/*
 * Keeps loaded assets by path and puts off the last release of a template. LoadAsset records
 * templates in assetReferences and other types in cachedAsset; ReleaseAsset gives up a reference
 * or, at the last one, starts a timer that Update counts down before releasing. Update therefore
 * has to be called regularly for templates to be let go.
 */
#include "hotupdate/morvane/AssetManager.h"

#include "engine/Time.h"
#include "hotupdate/morvane/Log.h"

namespace morvane::Scripts {

AssetManager& AssetManager::Instance() {
    static AssetManager instance;
    return instance;
}

std::shared_ptr<Asset> AssetManager::LoadAsset(const std::string& path, engine::AssetType type) {
    auto handle = Asset::Load(path, type);
    if (type == engine::AssetType::Template || type == engine::AssetType::Any) {
        auto it = assetReferences.find(path);
        if (it != assetReferences.end() && it->second == handle) {
            // Each path holds one reference: a new load cancels the unload timer.
            delayedUnloadTimers.erase(path);
            handle->Release();
        } else if (it != assetReferences.end()) {
            Log::Error("AssetManager.LoadAsset: assetReferences already contains key " + path);
            it->second = handle;
        } else {
            assetReferences[path] = handle;
        }
    } else {
        cachedAsset.push_back(handle);
    }
    return handle;
}

void AssetManager::PreLoadAssetAsync(const std::string& path, engine::AssetType type, const std::string& groupName,
                                     std::function<void(Asset&, const std::string&)> callback) {
    Asset::LoadAsync(path, type, [this, callback, groupName](Asset& asset) {
        if (callback) callback(asset, groupName);
        // The preload list shares ownership of the asset, so it stays alive after the callback
        // until Reset clears the list.
        preloadAsset.push_back(std::static_pointer_cast<Asset>(asset.shared_from_this()));
    });
}

void AssetManager::ReleaseAsset(const std::string& path) {
    auto it = assetReferences.find(path);
    if (it == assetReferences.end()) return;
    if (it->second->referenceCount() > 1) {
        it->second->Release();
    } else {
        // A path whose timer is already running starts again from the full delay.
        delayedUnloadTimers[path] = delayedUnloadTime;
    }
}

void AssetManager::Update() { Update(engine::Time::deltaTime()); }

void AssetManager::Update(float deltaTime) {
    for (auto it = delayedUnloadTimers.begin(); it != delayedUnloadTimers.end();) {
        // The release comes on the Update after the timer has reached zero: 30 s in steps of 10 s
        // reads 20, 10, 0, and the fourth call releases.
        if (it->second > 0.0f) {
            it->second -= deltaTime;
            ++it;
            continue;
        }
        if (auto ref = assetReferences.find(it->first); ref != assetReferences.end()) {
            ref->second->Release();
            assetReferences.erase(ref);
        }
        it = delayedUnloadTimers.erase(it);
    }
}

void AssetManager::ReleaseCachedAssets() {
    for (auto& a : cachedAsset) a->Release();
    cachedAsset.clear();
}

void AssetManager::Reset() {
    // The pointers are dropped without calling Release, unlike in ReleaseCachedAssets.
    assetReferences.clear();
    cachedAsset.clear();
    preloadAsset.clear();
    delayedUnloadTimers.clear();
    delayedUnloadTime = 30.0f;
}

void DestroyBehaviour::OnDestroy() { AssetManager::Instance().ReleaseAsset(assetPath); }

}  // namespace morvane::Scripts
