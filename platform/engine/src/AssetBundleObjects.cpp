// Turning stored assets into engine objects, and unloading them.

#include <string>

#include "engine/AnimationClip.h"
#include "engine/AssetBundle.h"
#include "engine/Video.h"
#include "engine/Assets.h"
#include "engine/GameObject.h"
#include "engine/Scene.h"
#include "engine/Template.h"

namespace engine {

namespace {

// Resource kinds without an asset type of their own (Material, Shader) fall through to Any, so a
// lookup for them is not narrowed by kind.
AssetType FromResourceType(ResourceType type) {
    switch (type) {
        case ResourceType::Template: return AssetType::Template;
        case ResourceType::DataObject: return AssetType::DataObject;
        case ResourceType::Texture: return AssetType::Texture;
        case ResourceType::Audio: return AssetType::Audio;
        case ResourceType::Text: return AssetType::Text;
        case ResourceType::Animation: return AssetType::AnimationClip;
        case ResourceType::Material:
        case ResourceType::Shader:
        case ResourceType::Any: break;
    }
    return AssetType::Any;
}

}  // namespace

std::shared_ptr<Object> AssetBundle::Decode(const AssetBundleEntry& entry) {
    // For a file-backed bundle, held owns the bytes that the view below points into, so it must
    // stay in scope until decoding ends. For an in-memory bundle it stays empty and the view
    // points straight into data_, where the entry's offset and size must fit.
    const std::string held = file_ ? Bytes(entry) : std::string();
    const std::string_view bytes = file_ ? std::string_view(held)
                                         : std::string_view(data_.data() + entry.offset, static_cast<std::size_t>(entry.size));
    const std::string source = (path_.empty() ? name() : path_) + ":" + entry.name;
    const std::string assetName = AssetNameFromPath(entry.name);
    try {
        switch (entry.type) {
            case AssetType::Text:
            case AssetType::Bytes: return std::make_shared<TextAsset>(assetName, std::string(bytes));
            case AssetType::DataObject: return DataObject::Parse(bytes, assetName, source);
            case AssetType::Texture: return Texture2D::Decode(bytes, assetName, source);
            case AssetType::Audio: return AudioClip::DecodeWav(bytes, assetName, source);
            case AssetType::BundleManifest: return AssetBundleManifest::FromJson(bytes);
            case AssetType::AnimationClip: return AnimationClip::Parse(bytes, assetName, source);
            case AssetType::VideoClip: return VideoClip::Decode(bytes, assetName, entry.name);
            case AssetType::Template: {
                // A template's asset references name other assets of the same bundle.
                AssetResolver resolver = [this](std::string_view path, ResourceType type) -> std::shared_ptr<Object> {
                    // References go back through LoadAsset, so loading one template can load
                    // further assets first. The lambda holds a bare this and must not outlive the
                    // bundle.
                    return LoadAsset(path, FromResourceType(type));
                };
                return Template::Parse(bytes, assetName, source, resolver);
            }
            case AssetType::Any: break;
        }
    } catch (const ResourceError& e) {
        // The text of a ResourceError already begins with its source, so it is passed on
        // unchanged; the two handlers below add the source themselves.
        throw AssetBundleError(e.what());
    } catch (const VideoFormatError& e) {
        throw AssetBundleError(source + ": " + e.what());
    } catch (const std::invalid_argument& e) {
        throw AssetBundleError(source + ": " + e.what());
    }
    throw AssetBundleError(source + ": unknown asset type");
}

void AssetBundle::Unload(bool unloadAllLoadedObjects) {
    // Only the first call has an effect: after Unload(false), a later Unload(true) returns here
    // and destroys nothing.
    if (unloaded_) return;
    unloaded_ = true;
    // The cache moves to a local, which keeps the objects alive through the loop below while the
    // bundle itself is already empty.
    auto loaded = std::move(loaded_);
    loaded_.clear();
    data_.clear();
    data_.shrink_to_fit();
    file_.reset();
    if (!unloadAllLoadedObjects) return;
    // Object trees made from templates are destroyed; other assets are released here and end
    // when their last holder lets go.
    for (auto& [name, object] : loaded) {
        if (dynamic_cast<GameObject*>(object.get()) != nullptr) DestroyImmediate(object.get());
    }
}

}  // namespace engine
