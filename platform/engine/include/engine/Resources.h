#pragma once
// Built-in resources: assets loaded by path and type from the app's built-in resource folder
// (Application::resourcesPath()).
//
// A path names a file below that folder without its extension, segments separated by "/"
// ("Data/ChannelData", "UI/Reservation/Prefab/Loading"). The file is found by trying the
// extensions of the requested type in this order (docs/formats.md, "Resources"):
//
//   template (GameObject)   ".prefab.json"
//   data object             ".asset.json"
//   texture                 ".tex"
//   audio clip              ".wav"
//   animation clip          ".anim.json"
//   material                ".mat.json"
//   shader                  ".shader.json" (registered by name when loaded, see Shader::Find)
//   text asset              ".txt", ".json", ".bytes"
//
// and, for a load of any type, all of them in the order above.
//
// Load gives nothing when no file of the type exists (also for a path that is empty, absolute,
// or contains "..", "\" or NUL: it cannot name a built-in resource), and throws ResourceError
// when the file exists but cannot be read as its type. A loaded asset is kept and the same
// object is returned by later loads until UnloadUnusedAssets drops it.
//
// A template is a GameObject tree outside any scene; Instantiate makes scene objects from it.
// Main thread only.

#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <type_traits>

#include "engine/AnimationClip.h"
#include "engine/Assets.h"
#include "engine/AsyncOperation.h"

namespace engine {

class GameObject;
class Material;
class Shader;

class Resources {
public:
    // The asset of type T at `path`, or nothing. T is GameObject (a template), TextAsset,
    // Texture2D, AudioClip, AnimationClip, DataObject or a typed data object (see DataObject::As), or Object
    // (any type).
    template <class T>
    static std::shared_ptr<T> Load(std::string_view path);

    static std::shared_ptr<Object> Load(std::string_view path, ResourceType type = ResourceType::Any);

    // The file a load of `path` would read, or an empty path when there is none.
    static std::filesystem::path Resolve(std::string_view path, ResourceType type = ResourceType::Any);

    // Forgets loaded assets that nobody else holds. Completes at once.
    static std::shared_ptr<AsyncOperation> UnloadUnusedAssets();
    // Forgets every loaded asset (the engine calls it at shutdown).
    static void Reset();

private:
    static void Remember(std::string_view path, ResourceType type, std::shared_ptr<Object> asset);
};

template <class T>
std::shared_ptr<T> Resources::Load(std::string_view path) {
    if constexpr (std::is_same_v<T, GameObject>) {
        return std::static_pointer_cast<T>(Load(path, ResourceType::Template));
    } else if constexpr (std::is_same_v<T, Object>) {
        return Load(path, ResourceType::Any);
    } else if constexpr (std::is_same_v<T, TextAsset>) {
        return std::static_pointer_cast<T>(Load(path, ResourceType::Text));
    } else if constexpr (std::is_same_v<T, Texture2D>) {
        return std::static_pointer_cast<T>(Load(path, ResourceType::Texture));
    } else if constexpr (std::is_same_v<T, AudioClip>) {
        return std::static_pointer_cast<T>(Load(path, ResourceType::Audio));
    } else if constexpr (std::is_same_v<T, AnimationClip>) {
        return std::static_pointer_cast<T>(Load(path, ResourceType::Animation));
    } else if constexpr (std::is_same_v<T, Material> || std::is_same_v<T, Shader>) {
        return std::static_pointer_cast<T>(Load(path, std::is_same_v<T, Material> ? ResourceType::Material : ResourceType::Shader));
    } else if constexpr (std::is_same_v<T, DataObject>) {
        return std::static_pointer_cast<T>(Load(path, ResourceType::DataObject));
    } else {
        static_assert(std::is_base_of_v<DataObject, T>, "Resources::Load: not a resource type");
        auto data = std::static_pointer_cast<DataObject>(Load(path, ResourceType::DataObject));
        auto typed = DataObject::As<T>(data);
        // The typed object replaces the plain one, so later loads return the same object.
        if (typed && typed != data) Remember(path, ResourceType::DataObject, typed);
        return typed;
    }
}

}  // namespace engine
