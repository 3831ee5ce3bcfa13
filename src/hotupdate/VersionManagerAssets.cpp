// The version manager's asset loading: typed synchronous loads, asynchronous loads,
// instantiation of templates, legacy animation clips and the preload of a whole group.

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "core/Logger.h"
#include "core/MultiLanguageUtil.h"
#include "engine/AnimationClip.h"
#include "engine/Scene.h"
#include "hotupdate/LegacyAnimation.h"
#include "hotupdate/ResourceManager.h"
#include "hotupdate/VersionManager.h"
#include "hotupdate/morvane/AssetManager.h"
#include "hotupdate/morvane/Loadable.h"
#include "hotupdate/morvane/Versions.h"

using morvane::Scripts::AssetManager;

namespace {

// LowerAscii, SimulationPath, DropCloneSuffix and PreloadType below are pure helpers of the loads,
// except that DropCloneSuffix changes the object it is given.
constexpr std::string_view kCloneSuffix = "(Clone)";

// The text is taken by value, so the caller's string stays as it was. The lambda takes unsigned
// char because std::tolower is undefined for negative values, which the bytes of UTF-8 text would
// give as plain char.
std::string LowerAscii(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

// Both conditions are needed: with an empty appName, GetRealAssetPath would look for a file name
// that ends in a bare "@@".
bool UsesSimulationPath() { return morvane::Versions::SimulationMode && !VersionManager::appName.empty(); }

// Outside simulation mode the path goes through unchanged, so callers can map every path without
// asking for the mode first.
std::string SimulationPath(const std::string& path) { return UsesSimulationPath() ? VersionManager::GetRealAssetPath(path) : path; }

// The instance's name without the engine's "(Clone)" ending.
void DropCloneSuffix(engine::GameObject& go) {
    const std::string& name = go.name();
    // The size test comes first because the subtraction is unsigned and would wrap for a name
    // shorter than the suffix. "Door(Clone)" has 11 characters and the suffix 7, so the comparison
    // starts at index 4 and "Door" is left.
    if (name.size() >= kCloneSuffix.size() && name.compare(name.size() - kCloneSuffix.size(), kCloneSuffix.size(), kCloneSuffix) == 0) {
        go.set_name(name.substr(0, name.size() - kCloneSuffix.size()));
    }
}

// The preload's type of an extension, or Any for a path that is not preloaded.
engine::AssetType PreloadType(const std::string& extension) {
    // The comparisons are exact, so the extension must arrive in lower case and without its dot,
    // as PreLoadGroupAsset prepares it.
    if (extension == "mp3" || extension == "wav" || extension == "ogg" || extension == "aiff") return engine::AssetType::Audio;
    if (extension == "prefab") return engine::AssetType::Template;
    if (extension == "lua") return engine::AssetType::Text;
    // Any doubles as the mark for "skip this path"; PreLoadGroupAsset tests for it.
    return engine::AssetType::Any;
}

}  // namespace

// ============================================================== synchronous loads

void VersionManager::LogTypedLoadError(const std::string& path, const std::string& what) {
    Logger::Error("[VersionManager] " + path + " does not load as the type asked for: " + what);
}

// The typed loads for text, bytes, audio and textures go through here and then cast the result. A
// missing handle and a load that did not reach Loaded both come back as null, so callers have one
// failure to test for.
std::shared_ptr<engine::Object> VersionManager::LoadObject(const std::string& path, engine::AssetType type) {
    std::shared_ptr<morvane::Asset> handle = AssetManager::Instance().LoadAsset(path, type);
    if (!handle || handle->status != morvane::LoadableStatus::Loaded) return nullptr;
    return handle->asset;
}

// No value means that the load failed or that the asset is no TextAsset. An empty text file is a
// success and gives an empty string, so callers must test the optional and not the length.
std::optional<std::string> VersionManager::LoadTextAsset(const std::string& path) {
    auto text = std::dynamic_pointer_cast<engine::TextAsset>(LoadObject(path, engine::AssetType::Text));
    if (!text) return std::nullopt;
    return std::string(text->text());
}

std::optional<std::string> VersionManager::LoadBytes(const std::string& path) {
    // Bytes come from the same TextAsset class as text; the requested type and the accessor
    // differ.
    auto text = std::dynamic_pointer_cast<engine::TextAsset>(LoadObject(path, engine::AssetType::Bytes));
    if (!text) return std::nullopt;
    return text->bytes();
}

// The path is mapped first, so in simulation mode the app's own variant of the clip is taken if
// such a file exists. A result of another type becomes null through the cast.
std::shared_ptr<engine::AudioClip> VersionManager::LoadAudioClip(const std::string& path) {
    return std::dynamic_pointer_cast<engine::AudioClip>(LoadObject(SimulationPath(path), engine::AssetType::Audio));
}

std::shared_ptr<uikit::UITexture> VersionManager::LoadUITexture(const std::string& path) {
    return LoadScriptableObject<uikit::UITexture>(path);
}

std::shared_ptr<engine::Texture2D> VersionManager::LoadTexture(const std::string& path) {
    return std::dynamic_pointer_cast<engine::Texture2D>(LoadObject(path, engine::AssetType::Texture));
}

std::shared_ptr<uikit::UIAtlas> VersionManager::LoadUIAtlas(const std::string& path) { return LoadScriptableObject<uikit::UIAtlas>(path); }

// ============================================================== asynchronous loads

void VersionManager::LoadAsync(const std::string& path, engine::AssetType type) {
    // The path is captured by copy because the completion may run after this call has returned and
    // the caller's string is gone.
    morvane::Asset::LoadAsync(SimulationPath(path), type, [path](morvane::Asset& loaded) {
        // A load can end as Loaded and still carry no asset, so both are tested. On failure the
        // error is logged and InitCallBack is not called.
        if (loaded.status != morvane::LoadableStatus::Loaded || !loaded.asset) {
            Logger::Error("[VersionManager.LoadAsync] " + path + " did not load: " + loaded.error);
            return;
        }
        auto templ = std::dynamic_pointer_cast<engine::GameObject>(loaded.asset);
        if (!templ) {
            // Nothing to instantiate: the asset itself is announced.
            Logger::Warning("[VersionManager.LoadAsync] " + path + " is no template; handed on as it is");
            ResourceManager::InitCallBack(path, ScriptObject(loaded.asset.get()));
            return;
        }
        // The instance is switched off before it is translated and announced, so whoever receives
        // it has to activate it. LoadAndInstance, in contrast, hands out an active object.
        auto instance = engine::Instantiate(*templ);
        instance->SetActive(false);
        MultiLanguageUtil::ChangeGameObjectLanuage(loaded.pathOrURL, instance.get(), MultiLanguageUtil::GetPlayerLanguageShort());
        // The announcement carries the path as the caller gave it, not the mapped one, so the
        // requester can match it to its call.
        ResourceManager::InitCallBack(path, ScriptObject(instance.get()));
    });
}

void VersionManager::LoadAudioClipAsync(const std::string& path) {
    morvane::Asset::LoadAsync(SimulationPath(path), engine::AssetType::Audio);
}

void VersionManager::LoadUITextureAsync(const std::string& path) {
    morvane::Asset::LoadAsync(path, engine::AssetType::Template);
    LoadAsync(path, engine::AssetType::Template);
}

void VersionManager::LoadAndInstanceAsync(const std::string& path) { morvane::Asset::LoadAsync(path, engine::AssetType::Any); }

// ============================================================== instantiation

engine::GameObject* VersionManager::LoadAndInstance(const std::string& path) {
    // The mapped path is used for the load and also for the DestroyBehaviour, the language change
    // and the callback, so all of them name the file that was really asked for.
    const std::string real = SimulationPath(path);
    auto templ = std::dynamic_pointer_cast<engine::GameObject>(LoadObject(real, engine::AssetType::Any));
    if (!templ) {
        Logger::Error("[VersionManager.LoadAndInstance] no template at " + real);
        return nullptr;
    }
    // The instance is renamed, activated, tagged with its asset path and translated before
    // InitCallBack runs, so listeners see it with these steps done.
    auto instance = engine::Instantiate(*templ);
    DropCloneSuffix(*instance);
    instance->SetActive(true);
    AddDestoyComponet(instance.get(), real);
    MultiLanguageUtil::ChangeGameObjectLanuage(real, instance.get(), MultiLanguageUtil::GetPlayerLanguageShort());
    if (InitCallBack.Count() > 0) InitCallBack(real, ScriptObject(instance.get()));
    return instance.get();
}

// The explicit std::string() picks the overload with three arguments; an empty name there means
// that the instance keeps its own.
engine::GameObject* VersionManager::LoadAndInstance(const std::string& path, engine::GameObject* parent) {
    return LoadAndInstance(path, std::string(), parent);
}

engine::GameObject* VersionManager::LoadAndInstance(const std::string& path, const std::string& name) {
    return LoadAndInstance(path, name, nullptr);
}

engine::GameObject* VersionManager::LoadAndInstance(const std::string& path, const std::string& name, engine::GameObject* parent) {
    engine::GameObject* go = LoadAndInstance(path);
    if (!go) return nullptr;
    // Position and scale are local values, so they are reset after the new parent is set. The
    // rotation is not reset.
    if (parent) {
        go->SetParent(parent, false);
        go->localPosition = {};
        go->localScale = {1.0f, 1.0f, 1.0f};
    }
    if (!name.empty()) go->set_name(name);
    // Listeners hear of this object twice. The first call came from LoadAndInstance(path), with
    // the mapped path and before parent and name were set; this one passes the path as given.
    if (InitCallBack.Count() > 0) InitCallBack(path, ScriptObject(go));
    return go;
}

void VersionManager::AddDestoyComponet(engine::GameObject* obj, const std::string& assetPath) {
    if (!engine::Object::IsAlive(obj)) return;
    // An object that already has the component keeps the asset path it was first given, so a
    // repeated call changes nothing.
    if (obj->GetComponent<morvane::Scripts::DestroyBehaviour>()) return;
    obj->AddComponent<morvane::Scripts::DestroyBehaviour>()->assetPath = assetPath;
}

void VersionManager::PlayAnimation(engine::GameObject* obj, const std::string& animationKey, const std::string& animationPath,
                                   bool ignoreTimeScale) {
    // The lambda holds animationPath by reference, so it must not be kept or called after
    // PlayAnimation has returned.
    auto load = [&animationPath]() -> std::shared_ptr<engine::AnimationClip> {
        return std::dynamic_pointer_cast<engine::AnimationClip>(LoadObject(animationPath, engine::AssetType::AnimationClip));
    };
    PlayLegacyAnimation(obj, animationKey, animationPath, ignoreTimeScale, load, "VersionManager.PlayAnimation");
}

void VersionManager::ReleaseCachedAssets() { AssetManager::Instance().ReleaseCachedAssets(); }

// ============================================================== group preload

void VersionManager::PreLoadGroupAsset(const std::string& group, const std::vector<std::string>& excludePaths) {
    if (!HasGroup(group)) return;
    // The total starts at zero, so a known group without assets reads as having nothing to load.
    LoadGroupAssetTotalCountDict[group] = 0;
    const std::vector<std::string> paths = morvane::Versions::GetGroupAssets({group});
    if (paths.empty()) return;
    std::vector<std::pair<std::string, engine::AssetType>> loads;
    for (const auto& path : paths) {
        // An excluded path is left out; the scan goes on with the paths behind it.
        if (std::find(excludePaths.begin(), excludePaths.end(), path) != excludePaths.end()) continue;
        const auto dot = path.find('.');
        if (dot == std::string::npos) continue;
        // For "UI/Click.MP3" the dot is at index 8, the text behind it is "MP3", and in lower case
        // it matches the audio type. A path that ends in its dot gives an empty extension and is
        // skipped below.
        const std::string extension = LowerAscii(path.substr(dot + 1));
        if (extension.empty()) continue;
        const engine::AssetType type = PreloadType(extension);
        if (type == engine::AssetType::Any) continue;
        loads.emplace_back(path, type);
    }
    // Both counters must stand before the first load starts: a completion may arrive during the
    // loop, and it raises an entry that exists but does not create one. Of five paths with one
    // excluded and one of an unlisted extension, the total is 3.
    LoadGroupAssetTotalCountDict[group] = static_cast<std::int32_t>(loads.size());
    LoadedGroupAssetCountDict[group] = 0;
    for (const auto& [path, type] : loads) {
        AssetManager::Instance().PreLoadAssetAsync(path, type, group, [](morvane::Asset& asset, const std::string& groupName) {
            auto it = LoadedGroupAssetCountDict.find(groupName);
            if (it == LoadedGroupAssetCountDict.end()) {
                Logger::Error("加载GroupAsset 设置已加载数量失败Path:" + asset.pathOrURL + " GroupName:" + groupName);
                return;
            }
            // This counts completion callbacks; the asset's status is not read here.
            ++it->second;
        });
    }
}

// The lookup uses find and not operator[], so asking for an unknown group gives 0 without adding
// an entry.
std::int32_t VersionManager::GetGroupAssetTotalCount(const std::string& groupName) {
    auto it = LoadGroupAssetTotalCountDict.find(groupName);
    return it == LoadGroupAssetTotalCountDict.end() ? 0 : it->second;
}

// Adding no entry matters here in particular, because the preload's completion takes the presence
// of an entry as the sign that the group was set up.
std::int32_t VersionManager::GetLoadedGroupAssetCount(const std::string& groupName) {
    auto it = LoadedGroupAssetCountDict.find(groupName);
    return it == LoadedGroupAssetCountDict.end() ? 0 : it->second;
}

// ============================================================== simulation-mode path

std::string VersionManager::GetRealAssetPath(const std::string& path) {
    std::filesystem::path p(path);
    // With appName "demo", "Assets/UI/Home.prefab" becomes "Assets/UI/Home@@demo.prefab": the mark
    // goes between stem and extension, and the folder stays.
    std::string file = p.stem().string() + "@@" + appName + p.extension().string();
    std::string joined = (p.parent_path() / file).string();
    // Joining paths on Windows puts in backslashes, while asset paths here are written with
    // forward slashes.
    std::replace(joined.begin(), joined.end(), '\\', '/');
    std::error_code ec;
    // The variant is used just when it exists as a regular file; otherwise the path comes back
    // untouched. The overload with an error code reports a failed check as false instead of
    // throwing.
    return std::filesystem::is_regular_file(joined, ec) ? joined : path;
}
