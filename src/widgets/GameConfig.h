#pragma once
// The cache of tween configurations, a component on one scene object: the last one created is
// `Instance` (until it is destroyed). Configurations are found by key under
// "Assets/Arts/Config/Runtime/TweenAnimation/" (groups under its "GroupAnimation/" folder),
// loaded once through the version manager and kept under the bare key, one cache for both
// kinds. Main thread only.
//
// A configuration that does not load, or does not read (downloaded content: a ResourceError),
// gives none and is not cached; the reading error goes to the engine log. A key already cached as
// the other kind gives none. ClearTweenCache empties the cache and gives back the asset
// references its loads took.

#include <map>
#include <memory>
#include <string>

#include "engine/Assets.h"
#include "engine/Component.h"
#include "widgets/TAnimData.h"

class GameConfig : public engine::GameBehaviour {
public:
    static constexpr const char* kTweenFolder = "Assets/Arts/Config/Runtime/TweenAnimation/";
    static constexpr const char* kGroupFolder = "Assets/Arts/Config/Runtime/TweenAnimation/GroupAnimation/";

    GameConfig();
    // A copy (an instantiated template) starts with an empty cache and becomes the instance.
    GameConfig(const GameConfig& other);
    ~GameConfig() override;
    std::string TypeName() const override { return "GameConfig"; }
    std::shared_ptr<engine::Component> Clone() const override { return engine::CloneOf(*this); }

    static GameConfig* Instance();

    std::shared_ptr<RadavTween::TAnimData> GetTweenConfig(const std::string& key);
    std::shared_ptr<RadavTween::TGroupAnimData> GetGroupConfig(const std::string& key);
    void ClearTweenCache();

    // Key -> the loaded asset (tween or group configuration).
    const std::map<std::string, std::shared_ptr<engine::DataObject>>& tweenAnimsCache() const { return cache_; }

protected:
    void OnDestroy() override;

private:
    template <class T>
    std::shared_ptr<T> Lookup(const std::string& key, const char* folder);

    std::map<std::string, std::shared_ptr<engine::DataObject>> cache_;
    std::map<std::string, std::string> paths_;  // key -> the asset path its load took a reference on
};
