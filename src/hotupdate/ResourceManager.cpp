/*
 * Loads resources for the scripts along two roads: built-in resources by path, and assets taken
 * from bundles. LoadAsync is the centre of the bundle road: it looks in the asset cache, on a miss
 * has LoadBundle open the bundle that the map names, and gives the asset to Finish, which
 * instantiates templates, applies the language and calls InitCallBack. The typed bundle loaders
 * cast its result. The app name and the failure report are kept outside the instance and so
 * outlast OnRelease, which drops the instance with its caches.
 */
#include "hotupdate/ResourceManager.h"

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <vector>

#include "core/AppConst.h"
#include "core/AppData.h"
#include "core/ChannelData.h"
#include "core/LocalHotfix.h"
#include "core/Localizable.h"
#include "core/Logger.h"
#include "core/MultiLanguageUtil.h"
#include "core/RootServices.h"
#include "core/Util.h"
#include "engine/Application.h"
#include "engine/Coroutine.h"
#include "engine/Resources.h"
#include "engine/Scene.h"
#include "hotupdate/BundleMap.h"
#include "hotupdate/LegacyAnimation.h"
#include "uikit/Widgets.h"

namespace {

// Shared: a script's handle keeps the instance it was given alive after OnRelease ends it here.
std::shared_ptr<ResourceManager>& InstanceSlot() {
    static std::shared_ptr<ResourceManager> instance;
    return instance;
}

ResourceManager::FailureReport& FailureReportSlot() {
    static ResourceManager::FailureReport report;
    return report;
}

void ReportFailure(const std::string& tipsId, const std::string& errorCode, const std::string& logMessage) {
    // An empty std::function tests as false, so before a report is installed the failure goes to
    // the log.
    if (const auto& report = FailureReportSlot()) {
        report(tipsId, errorCode, logMessage);
        return;
    }
    Logger::Error("[" + tipsId + "] " + errorCode + (logMessage.empty() ? "" : " " + logMessage));
}

// Stays empty until a constructor run finds a channel record; GetRealAssetPath takes an empty name
// as "no variant".
std::string& AppNameSlot() {
    static std::string name;
    return name;
}

bool IsEditor() { return engine::Application::platform() == engine::RuntimePlatform::Editor; }

// True when LoadAsync should read built-in resources instead of bundles. With the local hotfix on,
// debug mode goes through the bundles too.
bool DebugRoad() { return ScriptFramework::AppConst::DebugMode() && !LocalHotfix::isLocalHotfix; }

// Drops the last extension only: "ui/a.b.prefab" gives "a.b".
std::string FileStem(const std::string& path) {
    return std::filesystem::path(path).stem().string();
}

void ReplaceAll(std::string& text, const std::string& from, const std::string& to) {
    if (from.empty()) return;
    // The search goes on behind the inserted text. The replacement may contain the searched text,
    // as "login" in "login@@myapp", and starting again at the same place would never end.
    for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
        text.replace(at, from.size(), to);
    }
}

// Stored asset name: the file name without its extension(s), as the container records it.
std::string AssetStem(const std::string& path) { return engine::AssetNameFromPath(path); }

// What a listed asset path takes from its bundle: every asset of the bundle whose name (file
// name without extension) is the path's; with none, the single asset of that name; with one,
// that one; with several, the first template that carries a UI widget on itself or below, or
// nothing.
std::shared_ptr<engine::Object> TakeListedAsset(engine::AssetBundle& bundle, const std::string& path) {
    const std::string stem = AssetStem(path);
    std::vector<std::shared_ptr<engine::Object>> found;
    for (const auto& entry : bundle.entries()) {
        if (engine::AssetNameFromPath(entry.name) != stem) continue;
        // Entries that do not load are left out, so the counts below are of loaded objects.
        if (auto object = bundle.LoadAsset(entry.name)) found.push_back(std::move(object));
    }
    if (found.empty()) return bundle.LoadAsset(stem);
    if (found.size() == 1) return found.front();
    for (const auto& object : found) {
        auto go = std::dynamic_pointer_cast<engine::GameObject>(object);
        if (go && go->GetComponentInChildren<uikit::UIWidget>()) return object;
    }
    // TakeAssets then caches nothing for this path.
    return nullptr;
}

// Waiting for the end of the frame lets the running frame finish its work first. The collection
// goes before the unload because references it drops can leave more assets unused.
engine::Routine CollectAtEndOfFrame() {
    co_await engine::WaitForEndOfFrame{};
    ScriptFramework::Util::ClearMemory();
    co_await engine::Resources::UnloadUnusedAssets();
}

}  // namespace

ResourceManager::ResourceManager() {
    // Class start: only in debug mode and in the editor is the app's path variant needed.
    if (!ScriptFramework::AppConst::DebugMode() && !IsEditor()) return;
    auto channel = AppData::ChannelData();
    if (!channel) {
        missingChannel_ = true;
        return;
    }
    std::string name;
    // An app name "My App" becomes "myapp". The casts keep negative char values away from the
    // character functions.
    for (char c : channel->AppName) {
        if (!std::isspace(static_cast<unsigned char>(c))) name.push_back(static_cast<char>(std::tolower(static_cast<unsigned char>(c))));
    }
    AppNameSlot() = name;
}

// The reference does not keep the instance alive. Code that must hold on to it past OnRelease
// needs SharedInstance.
ResourceManager& ResourceManager::getInstance() { return *SharedInstance(); }

std::shared_ptr<ResourceManager> ResourceManager::SharedInstance() {
    auto& slot = InstanceSlot();
    if (!slot) {
        // The constructor is private, so make_shared cannot be used here.
        slot.reset(new ResourceManager());
        // The failure dialog loads its template through the instance: it must be in place first.
        if (slot->missingChannel_) ReportFailure("VFileNotFound", Localizable::VFileNotFound(), "");
    }
    return slot;
}

const std::string& ResourceManager::appName() { return AppNameSlot(); }

void ResourceManager::SetFailureReport(FailureReport report) { FailureReportSlot() = std::move(report); }

// Takes the list away before unloading, so a bundle queued in the meantime lands in the fresh list
// and waits for the next call. Unload(false) leaves the objects already taken from a bundle
// usable.
void ResourceManager::DrainUnloadQueue() {
    auto queue = std::move(unloadAssetbundles_);
    unloadAssetbundles_.clear();
    for (auto& bundle : queue) {
        if (bundle && !bundle->isUnloaded()) bundle->Unload(false);
    }
}

void ResourceManager::Update() {
    DrainUnloadQueue();
}

void ResourceManager::UnloadAssetbundles() { DrainUnloadQueue(); }

void ResourceManager::OnRelease() {
    DrainUnloadQueue();
    loadedAssets_.clear();
    for (auto& [name, bundle] : loadedAssetbundles_) {
        // A bundle that was also in the queue has been unloaded by the drain above; the test keeps
        // it from being unloaded twice.
        if (bundle && !bundle->isUnloaded()) bundle->Unload(false);
    }
    loadedAssetbundles_.clear();
    // The next getInstance() makes a new instance. Dropping this one may end this object (unless
    // a script still holds it): nothing may touch members after this line.
    InstanceSlot().reset();
}

// In debug mode an app may have its own variant of an asset: for app "myapp", "ui/login.prefab" is
// tried as "ui/login@@myapp.prefab". The plain path is returned when that variant does not
// resolve, so callers can use the result without checking.
std::string ResourceManager::GetRealAssetPath(const std::string& path) {
    if (!ScriptFramework::AppConst::DebugMode() || AppNameSlot().empty()) return path;
    auto stem = FileStem(path);
    if (stem.empty()) return path;
    std::string candidate = path;
    ReplaceAll(candidate, stem, stem + "@@" + AppNameSlot());
    if (!engine::Resources::Resolve(candidate).empty()) return candidate;
    return path;
}

std::shared_ptr<engine::GameObject> ResourceManager::Load(const std::string& path) {
    return engine::Resources::Load<engine::GameObject>(GetRealAssetPath(path));
}

engine::GameObject* ResourceManager::LoadAndInstance(const std::string& path) {
    auto prefab = Load(path);
    if (!prefab) {
        Logger::Error("[ResourceManager.LoadAndInstance] the game(path =  " + path + ") is null! ");
        return nullptr;
    }
    auto instance = engine::Instantiate(*prefab);
    instance->set_name(prefab->name());
    // Callers get what the language step returns, not the instance directly.
    return MultiLanguageUtil::ChangeGameObjectLanuage(path, instance.get(), MultiLanguageUtil::GetPlayerLanguageShort());
}

engine::GameObject* ResourceManager::LoadAndInstance(const std::string& path, const std::string& name, engine::GameObject* parent) {
    auto prefab = Load(path);
    if (!prefab) {
        Logger::Error("[ResourceManager.LoadAndInstance] the game(path = " + path + ") is null! ");
        return nullptr;
    }
    auto* go = InstanceGameObject(*prefab, name, parent);
    return MultiLanguageUtil::ChangeGameObjectLanuage(path, go, MultiLanguageUtil::GetPlayerLanguageShort());
}

// An empty name falls back to the template's. Position and scale are reset only under a parent,
// and the rotation is left alone. The language is not applied here; LoadAndInstance does that
// afterwards.
engine::GameObject* ResourceManager::InstanceGameObject(const engine::GameObject& prefab, const std::string& name, engine::GameObject* parent) {
    auto instance = engine::Instantiate(prefab);
    instance->set_name(name.empty() ? prefab.name() : name);
    if (parent) {
        instance->SetParent(parent, false);
        instance->localPosition = {};
        instance->localScale = {1.0f, 1.0f, 1.0f};
    }
    instance->SetActive(true);
    return instance.get();
}

std::shared_ptr<engine::AssetBundle> ResourceManager::OpenBundle(const std::string& bundleName) {
    std::string path;
    try {
        path = ScriptFramework::Util::GetEngineBundleLocalPath(bundleName);
        // The local copy goes before the one shipped with the app, and its presence alone decides.
        // The file check stands inside the try because it can throw, like the path helpers.
        if (!std::filesystem::is_regular_file(path)) path = ScriptFramework::Util::GetEngineBundleStreamingPath(bundleName);
    } catch (const std::exception& e) {
        Logger::Error("[ResourceManager] refused bundle name " + bundleName + ": " + e.what());
        return nullptr;
    }
    std::string error;
    auto bundle = engine::AssetBundle::LoadFromFile(path, 0, &error);
    if (!bundle) Logger::Error("[ResourceManager] bundle " + bundleName + " not opened: " + error);
    return bundle;
}

void ResourceManager::TakeAssets(const std::string& bundleName, engine::AssetBundle* bundle) {
    // Lets LoadBundle pass on the result of a failed open without a test of its own.
    if (!bundle) return;
    try {
        for (auto& asset : Corlanix::YarrowhallAssetbundleConfig::getInstance().GetAssetsList(bundleName)) {
            // The first asset taken for a path stays; a later bundle that lists the same path does
            // not replace it.
            if (loadedAssets_.count(asset)) continue;
            if (auto taken = TakeListedAsset(*bundle, asset)) loadedAssets_[asset] = std::move(taken);
        }
    } catch (const std::exception& e) {
        // A malformed asset leaves the rest of the bundle untaken; later loads report it missing.
        Logger::Warning("[ResourceManager] taking the assets of " + bundleName + " stopped: " + e.what());
    }
}

void ResourceManager::LoadBundle(const std::string& bundleName) {
    // A bundle whose opening failed is listed too, with a null handle, so it is not tried again
    // before OnRelease.
    if (loadedAssetbundles_.count(bundleName)) return;
    auto& map = Corlanix::YarrowhallAssetbundleConfig::getInstance();
    // Nearest first from the manifest; load the far ones first so each dependency finds its
    // own dependencies in place.
    auto deps = map.GetAllDependencies(bundleName);
    // If the map gives b, c for bundle a, the order of opening is c, b, a.
    for (auto it = deps.rbegin(); it != deps.rend(); ++it) {
        if (loadedAssetbundles_.count(*it) || *it == bundleName) continue;
        auto dep = OpenBundle(*it);
        // Recorded before its assets are loaded, so the handle is kept even when that loading
        // throws.
        loadedAssetbundles_[*it] = dep;
        if (dep) {
            try {
                // A failure here is only logged, and TakeAssets still runs for this bundle.
                dep->LoadAllAssets();
            } catch (const std::exception& e) {
                Logger::Warning("[ResourceManager] loading the assets of " + *it + " stopped: " + e.what());
            }
            TakeAssets(*it, dep.get());
        }
    }
    auto bundle = OpenBundle(bundleName);
    loadedAssetbundles_[bundleName] = bundle;
    TakeAssets(bundleName, bundle.get());
}

// A null asset passes through: the cast gives nothing, and InitCallBack is still called with a
// null result. Assets that are not templates are returned themselves, not as copies.
engine::Object* ResourceManager::Finish(const std::string& path, const std::shared_ptr<engine::Object>& asset) {
    engine::Object* result = asset.get();
    if (auto prefab = std::dynamic_pointer_cast<engine::GameObject>(asset)) {
        auto instance = engine::Instantiate(*prefab);
        instance->set_name(prefab->name());
        result = MultiLanguageUtil::ChangeGameObjectLanuage(path, instance.get(), MultiLanguageUtil::GetPlayerLanguageShort());
    }
    if (InitCallBack) InitCallBack(path, ScriptObject(result));
    return result;
}

engine::Object* ResourceManager::LoadAsync(const std::string& name, const std::string&) {
    if (DebugRoad()) {
        auto real = GetRealAssetPath(name);
        // The asked-for name is passed on, not the variant's path, so the language step and the
        // callback see the path the script used.
        return Finish(name, engine::Resources::Load(real));
    }
    // On a hit neither the bundle map nor any bundle is touched.
    if (!loadedAssets_.count(name)) {
        auto bundle = Corlanix::YarrowhallAssetbundleConfig::getInstance().GetAssetBundleName(name);
        if (!bundle.empty()) LoadBundle(bundle);
    }
    auto it = loadedAssets_.find(name);
    if (it == loadedAssets_.end()) {
        Logger::Error("LoadAsync error: no found =" + name);
        // Returns without Finish, so InitCallBack does not hear of this miss. On the debug road
        // above a missing asset does reach it, as null.
        return nullptr;
    }
    // An own handle keeps the asset alive through Finish, even if the callback there empties the
    // cache.
    auto asset = it->second;
    return Finish(name, asset);
}

engine::GameObject* ResourceManager::LoadAndInstanceInBundle(const std::string& path) {
    // An asset of another type gives null here, though the callback has already received it.
    return dynamic_cast<engine::GameObject*>(LoadAsync(path));
}

engine::GameObject* ResourceManager::LoadAndInstanceInBundle(const std::string& path, const std::string& name) {
    auto* go = LoadAndInstanceInBundle(path);
    if (go) go->set_name(name);
    return go;
}

engine::GameObject* ResourceManager::LoadAndInstanceInBundle(const std::string& path, const std::string& name, engine::GameObject* parent) {
    auto* go = LoadAndInstanceInBundle(path);
    if (!go) return nullptr;
    // An empty name keeps the template's name, while the overload with two arguments sets whatever
    // name it gets.
    if (!name.empty()) go->set_name(name);
    if (parent) {
        go->SetParent(parent, false);
        go->localPosition = {};
        go->localScale = {1.0f, 1.0f, 1.0f};
    }
    go->SetActive(true);
    return go;
}

engine::Texture2D* ResourceManager::LoadTexture(const std::string& path) {
    // Finish copies only templates, so on the bundle road this is the cached texture itself,
    // shared by all who load it.
    return dynamic_cast<engine::Texture2D*>(LoadAsync(path));
}

engine::AnimationClip* ResourceManager::LoadAnimation(const std::string& path) {
    return dynamic_cast<engine::AnimationClip*>(LoadAsync(path));
}

// Does not go through Finish, so InitCallBack is not called. Exceptions from loading or encoding
// are logged and end as an empty result.
std::vector<std::uint8_t> ResourceManager::LoadTexture2D(const std::string& path) {
    try {
        auto texture = engine::Resources::Load<engine::Texture2D>(GetRealAssetPath(path));
        if (!texture) {
            Logger::Error("[ResourceManager.LoadTexture2D] no built-in texture at " + path);
            return {};
        }
        return texture->EncodeToJPG(100);
    } catch (const std::exception& e) {
        Logger::Error("[ResourceManager.LoadTexture2D] " + path + ": " + e.what());
        return {};
    }
}

void ResourceManager::PlayAnimation(engine::GameObject* obj, const std::string& animationKey, const std::string& animationPath,
                                    bool ignoreTimeScale) {
    // The path is captured by reference, so this loader may run only while PlayAnimation is still
    // on the stack.
    auto load = [this, &animationPath]() -> std::shared_ptr<engine::AnimationClip> {
        engine::AnimationClip* clip = LoadAnimation(animationPath);
        // Joins the existing ownership of the clip. A new shared_ptr made from the raw pointer
        // would be a second owner and delete the clip twice. When nothing owns the clip any more,
        // the result is null.
        if (!clip) return nullptr;
        // The clip is held by the asset cache (or the built-in resources); the component shares it.
        return std::static_pointer_cast<engine::AnimationClip>(clip->weak_from_this().lock());
    };
    PlayLegacyAnimation(obj, animationKey, animationPath, ignoreTimeScale, load, "ResourceManager.PlayAnimation");
}

engine::AudioClip* ResourceManager::LoadAudio(const std::string& path, bool isAB) {
    if (isAB) return dynamic_cast<engine::AudioClip*>(LoadAsync(path));
    // The built-in road also ends in Finish, so the callback hears of the clip, or of null when
    // there is none.
    return dynamic_cast<engine::AudioClip*>(Finish(path, engine::Resources::Load<engine::AudioClip>(GetRealAssetPath(path))));
}

std::string ResourceManager::LoadTextAsset(const std::string& path) {
    auto text = engine::Resources::Load<engine::TextAsset>(GetRealAssetPath(path));
    // A missing asset and an empty text look the same to the caller, and nothing is logged.
    return text ? std::string(text->text()) : std::string();
}

// Takes the path of a file, not a bundle name, and uses neither the bundle map nor the caches. The
// bundle is opened for this one text and closed again.
std::string ResourceManager::LoadTextAssetBundle(const std::string& filePath, const std::string& textassetName) {
    std::shared_ptr<engine::AssetBundle> bundle;
    std::string result;
    try {
        std::string error;
        bundle = engine::AssetBundle::LoadFromFile(filePath, 0, &error);
        if (!bundle) throw std::runtime_error(error.empty() ? "cannot open " + filePath : error);
        auto text = bundle->LoadAsset<engine::TextAsset>(textassetName);
        if (text) {
            // The text is copied because Unload(true) below destroys the asset it belongs to.
            result = std::string(text->text());
        } else {
            Logger::Warning("在当前assetbundle（" + filePath + "）找不到文本资源" + textassetName + "!");
        }
    } catch (const std::exception& e) {
        Logger::Error(std::string("[ResourceManager.LoadTextAssetBundle] ") + e.what());
        result.clear();
    }
    // Stands behind the try so that the bundle is closed after a failure as well; that is why its
    // handle is declared outside.
    if (bundle && !bundle->isUnloaded()) bundle->Unload(true);
    return result;
}

void ResourceManager::GCPrefab() {
    // Without a routine host the request is dropped.
    if (auto* root = RootServices::RoutineHost()) root->StartCoroutine(CollectAtEndOfFrame());
}

void ResourceManager::GCPrefab(const std::string& name) {
    if (name.empty()) return;
    auto* root = RootServices::RoutineHost();
    if (!root) return;
    // The name is a parameter, not a capture: a coroutine copies its parameters into its own
    // frame, whereas captures would be gone with the temporary lambda long before the 2 seconds
    // are over.
    root->StartCoroutine([](std::string asset) -> engine::Routine {
        co_await engine::WaitForSeconds{2.0f};
        // The instance is looked up again after the wait, since the manager may have been released
        // meanwhile. Reading the slot does not create a new one, as getInstance() would.
        if (InstanceSlot()) InstanceSlot()->loadedAssets_.erase(asset);
        engine::Resources::UnloadUnusedAssets();
    }(name));
}
