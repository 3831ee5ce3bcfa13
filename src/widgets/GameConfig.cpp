/*
 * Serves tween and group configurations from one keyed cache and loads them on a miss. Both
 * getters go through Lookup and differ only in type and folder. A successful load is entered in
 * cache_ and paths_ together, a failed one gives its reference back at once, and ClearTweenCache
 * walks paths_ to give back the rest. The constructors claim the instance pointer; OnDestroy and
 * the destructor let go of it.
 */
#include "widgets/GameConfig.h"

#include <algorithm>

#include "engine/Debug.h"
#include "hotupdate/VersionManager.h"
#include "hotupdate/morvane/AssetManager.h"

namespace {
GameConfig* g_instance = nullptr;

// Gives back one reference a data-asset load took in the asset manager.
void ReleaseLoad(const std::string& path) {
    auto& cached = morvane::Scripts::AssetManager::Instance().cachedAsset;
    // The search runs from the back, so the newest entry for the path goes and older ones stay.
    auto it = std::find_if(cached.rbegin(), cached.rend(), [&](const auto& a) { return a && a->pathOrURL == path; });
    if (it == cached.rend()) return;
    // This copy keeps the asset alive past the erase, which may drop the last other owner and
    // invalidates the iterator.
    std::shared_ptr<morvane::Asset> handle = *it;
    // A reverse iterator's base() lies one element further on: with A, B, C and a match on B,
    // base() is C, and stepping once first gives B.
    cached.erase(std::next(it).base());
    if (handle->referenceCount() > 0) handle->Release();
}
}  // namespace

GameConfig::GameConfig() { g_instance = this; }

GameConfig::GameConfig(const GameConfig& other) : engine::GameBehaviour(other) { g_instance = this; }

GameConfig::~GameConfig() {
    // A newer component may have taken over the pointer, and it must survive the end of this one.
    if (g_instance == this) g_instance = nullptr;
}

GameConfig* GameConfig::Instance() { return g_instance; }

void GameConfig::OnDestroy() {
    ClearTweenCache();
    if (g_instance == this) g_instance = nullptr;
}

template <class T>
std::shared_ptr<T> GameConfig::Lookup(const std::string& key, const char* folder) {
    if (auto it = cache_.find(key); it != cache_.end()) return std::dynamic_pointer_cast<T>(it->second);
    const std::string path = std::string(folder) + key + ".asset";
    std::shared_ptr<T> loaded;
    try {
        loaded = VersionManager::LoadScriptableObject<T>(path);
    } catch (const std::exception& e) {
        engine::Debug::LogError(std::string("GameConfig: ") + e.what());
        ReleaseLoad(path);
        return nullptr;
    }
    if (!loaded) {
        ReleaseLoad(path);
        return nullptr;
    }
    cache_[key] = loaded;
    paths_[key] = path;
    return loaded;
}

std::shared_ptr<RadavTween::TAnimData> GameConfig::GetTweenConfig(const std::string& key) {
    return Lookup<RadavTween::TAnimData>(key, kTweenFolder);
}

std::shared_ptr<RadavTween::TGroupAnimData> GameConfig::GetGroupConfig(const std::string& key) {
    return Lookup<RadavTween::TGroupAnimData>(key, kGroupFolder);
}

void GameConfig::ClearTweenCache() {
    for (const auto& [key, path] : paths_) ReleaseLoad(path);
    paths_.clear();
    cache_.clear();
}
