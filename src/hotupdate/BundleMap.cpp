/*
 * Answers which bundle holds an asset, what a bundle lists and which bundles it needs, from one
 * map loaded on the first getInstance. LoadConfig takes the JSON text out of one bundle file and
 * the engine manifest out of another, then Build parses the text with FromJson and inverts the
 * asset lists into assetMap. Ownership and lists come from the JSON, dependencies from the
 * manifest. When the JSON cannot be loaded, its queries give empty or false answers.
 */
#include "hotupdate/BundleMap.h"

#include <stdexcept>

#include "core/AppConst.h"
#include "core/LocalHotfix.h"
#include "core/Logger.h"
#include "core/RadavConst.h"
#include "core/Util.h"
#include "engine/Assets.h"

namespace Corlanix {

std::unique_ptr<YarrowhallAssetbundleConfig> YarrowhallAssetbundleConfig::s_instantce;

namespace {

// A missing or null key gives an empty list, while a wrong type throws, so a malformed map is
// refused as a whole. The bundle argument serves only the message.
std::vector<std::string> StringList(const nlohmann::json& object, const char* key, const std::string& bundle) {
    std::vector<std::string> out;
    auto it = object.find(key);
    if (it == object.end() || it->is_null()) return out;
    if (!it->is_array()) throw std::runtime_error("AssetBundles: \"" + std::string(key) + "\" of " + bundle + " is not an array");
    for (auto& v : *it) {
        if (!v.is_string()) throw std::runtime_error("AssetBundles: \"" + std::string(key) + "\" of " + bundle + " holds a non-text");
        out.push_back(v.get<std::string>());
    }
    return out;
}

}  // namespace

U4AssetbundleRoot U4AssetbundleRoot::FromJson(const std::string& text) {
    // Member order matters (the first bundle that lists an asset owns it).
    auto j = nlohmann::ordered_json::parse(text, nullptr, false);
    // The third argument, false, turns parse exceptions off; broken text comes back as a discarded
    // value and is reported here.
    if (j.is_discarded() || !j.is_object()) throw std::runtime_error("AssetBundles: not a JSON object");
    U4AssetbundleRoot root;
    auto list = j.find("assetbundle");
    if (list == j.end() || list->is_null()) return root;
    if (!list->is_object()) throw std::runtime_error("AssetBundles: \"assetbundle\" is not an object");
    for (auto it = list->begin(); it != list->end(); ++it) {
        if (!it->is_object()) throw std::runtime_error("AssetBundles: entry " + it.key() + " is not an object");
        // Copied into a plain json, the type StringList takes; arrays keep their order in it.
        nlohmann::json entry = *it;
        U4AssetBundle bundle;
        // The key is the default, and a "name" that is not a text is ignored. Find compares the
        // key, not this name.
        bundle.name = it.key();
        if (auto n = entry.find("name"); n != entry.end() && n->is_string()) bundle.name = n->get<std::string>();
        if (auto b = entry.find("isbase"); b != entry.end()) {
            if (!b->is_boolean()) throw std::runtime_error("AssetBundles: \"isbase\" of " + it.key() + " is not a flag");
            bundle.isbase = b->get<bool>();
        }
        for (auto& d : StringList(entry, "depend", it.key())) bundle.AddDepend(d);
        for (auto& a : StringList(entry, "assets", it.key())) bundle.AddAssets(a);
        root.assetbundle.emplace_back(it.key(), std::move(bundle));
    }
    return root;
}

// The result points into the vector, so it must not be kept across a Build or Reset.
const U4AssetBundle* U4AssetbundleRoot::Find(const std::string& bundle) const {
    for (auto& [name, b] : assetbundle) {
        if (name == bundle) return &b;
    }
    return nullptr;
}

YarrowhallAssetbundleConfig& YarrowhallAssetbundleConfig::getInstance() {
    if (!s_instantce) {
        s_instantce = std::make_unique<YarrowhallU4AssetbundleConfig>();
        // Runs once per instance: after a failed load the empty map stays, without a retry, until
        // Reset.
        s_instantce->LoadConfig();
    }
    return *s_instantce;
}

// References taken from an earlier getInstance dangle after this.
void YarrowhallAssetbundleConfig::Reset() { s_instantce.reset(); }

bool YarrowhallAssetbundleConfig::IsKnownBundle(const std::string& bundle) {
    auto* map = dynamic_cast<YarrowhallU4AssetbundleConfig*>(s_instantce.get());
    return map && map->assetbundles.Find(bundle) != nullptr;
}

void YarrowhallU4AssetbundleConfig::Build(const std::string& json) {
    assetbundles = U4AssetbundleRoot::FromJson(json);
    assetMap.clear();
    for (auto& [name, bundle] : assetbundles.assetbundle) {
        // emplace leaves an existing entry alone: if ui and then shop list icon.png, it stays with
        // ui.
        for (auto& asset : bundle.assets) assetMap.emplace(asset, name);
    }
}

void YarrowhallU4AssetbundleConfig::LoadConfig() {
    // In debug mode without the local hotfix nothing is loaded, and the map stays empty.
    if (ScriptFramework::AppConst::DebugMode() && !LocalHotfix::isLocalHotfix) return;
    // A missing or broken map leaves it empty: every bundle load then reports its asset as not
    // found, and built-in resources still load.
    std::string json;
    try {
        auto infoPath = ScriptFramework::Util::GetBundleLocalPathByName(RadavConst::LocalInfoBundleName());
        std::string error;
        auto info = engine::AssetBundle::LoadFromFile(infoPath, 0, &error);
        if (!info) {
            Logger::Error("[YarrowhallU4AssetbundleConfig] bundle map not loaded: " + infoPath + " " + error);
            return;
        }
        auto text = info->LoadAsset<engine::TextAsset>("AssetBundles");
        // Copied out before Unload(true), which destroys the assets loaded from the bundle.
        if (text) json = std::string(text->text());
        info->Unload(true);
        if (!text) {
            Logger::Error("[YarrowhallU4AssetbundleConfig] no AssetBundles text in " + infoPath);
            return;
        }
        auto manifestPath = ScriptFramework::Util::GetEngineBundleLocalPath("AssetBundle");
        auto manifestBundle = engine::AssetBundle::LoadFromFile(manifestPath, 0, &error);
        if (manifestBundle) {
            mainfest = manifestBundle->LoadAsset<engine::AssetBundleManifest>("AssetBundleManifest");
            // Unload(false) leaves the loaded manifest usable, as GetAllDependencies reads it
            // later.
            manifestBundle->Unload(false);
        }
        // The map is still built without the manifest; GetAllDependencies then returns an empty
        // list.
        if (!mainfest) Logger::Error("[YarrowhallU4AssetbundleConfig] engine bundle manifest not loaded: " + manifestPath);
        Build(json);
    } catch (const std::exception& e) {
        assetbundles = {};
        assetMap.clear();
        Logger::Error(std::string("[YarrowhallU4AssetbundleConfig] bundle map not loaded: ") + e.what());
    }
}

// Asks the engine manifest; the "depend" lists parsed from the JSON are not consulted.
std::vector<std::string> YarrowhallU4AssetbundleConfig::GetAllDependencies(const std::string& bundle) {
    if (!mainfest) return {};
    return mainfest->GetAllDependencies(bundle);
}

bool YarrowhallU4AssetbundleConfig::HasPrefab(const std::string& asset) { return assetMap.count(asset) > 0; }

std::string YarrowhallU4AssetbundleConfig::GetAssetBundleName(const std::string& asset) {
    auto it = assetMap.find(asset);
    return it == assetMap.end() ? std::string() : it->second;
}

std::vector<std::string> YarrowhallU4AssetbundleConfig::GetAssetsList(const std::string& bundle) {
    auto* b = assetbundles.Find(bundle);
    return b ? b->assets : std::vector<std::string>{};
}

bool YarrowhallU4AssetbundleConfig::IsBaseBundle(const std::string& bundle) {
    auto* b = assetbundles.Find(bundle);
    return b && b->isbase;
}

}  // namespace Corlanix
