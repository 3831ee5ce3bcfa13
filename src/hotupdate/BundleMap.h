#pragma once
// The resource manager's bundle map: which bundle owns an asset path, what a bundle lists and
// depends on. Built once from the text asset "AssetBundles" in "Info_Local.assetbundle" and the
// engine's bundle manifest in the bundle file "AssetBundle", both in the downloaded-bundle
// folder.

#include <map>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include <nlohmann/json.hpp>

#include "engine/AssetBundle.h"

namespace Corlanix {

struct U4AssetBundle {
    std::string name;
    bool isbase = false;
    std::vector<std::string> depend;
    std::vector<std::string> assets;

    void AddDepend(std::string bundle) { depend.push_back(std::move(bundle)); }
    void AddAssets(std::string asset) { assets.push_back(std::move(asset)); }
};

struct U4AssetbundleRoot {
    // Bundle name -> bundle, in the order of the JSON list.
    std::vector<std::pair<std::string, U4AssetBundle>> assetbundle;

    // Parses {"assetbundle": {name: {"name","isbase","depend","assets"}}}. Throws
    // std::runtime_error naming the fault on a malformed list.
    static U4AssetbundleRoot FromJson(const std::string& text);
    const U4AssetBundle* Find(const std::string& bundle) const;
};

class YarrowhallAssetbundleConfig {
public:
    virtual ~YarrowhallAssetbundleConfig() = default;

    virtual void LoadConfig() = 0;
    virtual std::vector<std::string> GetAllDependencies(const std::string& bundle) = 0;
    virtual bool HasPrefab(const std::string& asset) = 0;
    virtual std::string GetAssetBundleName(const std::string& asset) = 0;
    virtual std::vector<std::string> GetAssetsList(const std::string& bundle) = 0;
    virtual bool IsBaseBundle(const std::string& bundle) = 0;

    // The single map, created and loaded on first use.
    static YarrowhallAssetbundleConfig& getInstance();
    // Forgets the map (tests and restarts); the next getInstance() loads it again.
    static void Reset();
    // Whether the map, when it is loaded already, names this bundle (no load is started).
    static bool IsKnownBundle(const std::string& bundle);

protected:
    static std::unique_ptr<YarrowhallAssetbundleConfig> s_instantce;
};

class YarrowhallU4AssetbundleConfig : public YarrowhallAssetbundleConfig {
public:
    std::shared_ptr<engine::AssetBundleManifest> mainfest;
    U4AssetbundleRoot assetbundles;
    std::unordered_map<std::string, std::string> assetMap;

    void LoadConfig() override;
    std::vector<std::string> GetAllDependencies(const std::string& bundle) override;
    bool HasPrefab(const std::string& asset) override;
    std::string GetAssetBundleName(const std::string& asset) override;
    std::vector<std::string> GetAssetsList(const std::string& bundle) override;
    bool IsBaseBundle(const std::string& bundle) override;

    // Fills the map from the JSON list (first bundle listing an asset owns it).
    void Build(const std::string& json);
};

}  // namespace Corlanix
