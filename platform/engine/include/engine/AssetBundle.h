#pragma once
// Asset bundles: one container file of named, typed assets (texts and bytes, data objects,
// templates, textures, audio clips, animation clips, video clips, the bundle manifest), readable from a byte offset inside a
// larger file. The format is described in docs/formats.md ("Asset bundles").
//
// A container is refused with an AssetBundleError naming the fault when it is malformed or
// truncated; the reader never looks past the container's recorded end.

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "engine/AsyncOperation.h"
#include "engine/Object.h"

namespace engine {

class AssetBundleError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Type tag of an asset inside a container.
enum class AssetType : std::uint8_t {
    Any = 0,             // only as a request: any type
    Text = 1,            // TextAsset, UTF-8 text
    Bytes = 2,           // TextAsset, raw bytes
    DataObject = 3,      // DataObject, JSON fields
    Template = 4,        // object template (GameObject tree), the template JSON format
    Texture = 5,         // Texture2D, the texture format
    Audio = 6,           // AudioClip, the audio format
    BundleManifest = 7,  // AssetBundleManifest, JSON {"bundles":[{"name":..., "deps":[...]}]}
    AnimationClip = 8,   // AnimationClip, the animation clip JSON format
    VideoClip = 9,       // VideoClip (engine/Video.h), the video format
};

const char* ToString(AssetType type);

// The table of a container as read from its header.
struct AssetBundleEntry {
    std::string name;
    AssetType type = AssetType::Bytes;
    std::uint64_t offset = 0;  // from the container's start
    std::uint64_t size = 0;
};

// Writes containers (the content packer uses it).
class AssetBundleWriter {
public:
    void Add(std::string name, AssetType type, std::string bytes);
    // The whole container. Throws AssetBundleError on duplicate or empty names.
    std::string Build() const;

private:
    struct Item {
        std::string name;
        AssetType type;
        std::string bytes;
    };
    std::vector<Item> items_;
};

// Parses a container's header and table from `bytes` (the container, possibly followed by
// other data). Throws AssetBundleError. Returns the entries and the container's length.
std::vector<AssetBundleEntry> ParseAssetBundleTable(std::string_view bytes, std::uint64_t* containerLength = nullptr);

class AssetBundleManifest;
class AssetBundleCreateRequest;
class AssetBundleRequest;

class AssetBundle : public Object {
public:
    ~AssetBundle() override;
    std::string TypeName() const override { return "AssetBundle"; }

    // Opens the container that starts at `offset` in the file, reading its header and table
    // only: an asset's bytes are read from the file when the asset is loaded (the file stays
    // open until the bundle is unloaded). Nothing (and an error log, or `error` set) when the
    // file cannot be read or the container is malformed.
    static std::shared_ptr<AssetBundle> LoadFromFile(const std::string& path, std::uint64_t offset = 0,
                                                     std::string* error = nullptr);
    // The container bytes themselves. Throws AssetBundleError.
    static std::shared_ptr<AssetBundle> LoadFromMemory(std::string bytes, std::string name = {});
    // Opens (header and table) on a worker thread; completes on the main thread in PumpAsyncLoads().
    static std::shared_ptr<AssetBundleCreateRequest> LoadFromFileAsync(const std::string& path, std::uint64_t offset = 0);
    // Completes finished asynchronous loads (bundles and assets). Called once per frame.
    static void PumpAsyncLoads();
    // Bundles loaded and not unloaded.
    static std::vector<std::shared_ptr<AssetBundle>> GetAllLoadedAssetBundles();

    const std::string& path() const { return path_; }
    bool Contains(std::string_view name) const;
    std::vector<std::string> GetAllAssetNames() const;
    const std::vector<AssetBundleEntry>& entries() const { return entries_; }

    // The stored bytes of an asset, found by its full name, or nothing. A file that can no
    // longer give them (shortened, unreadable) throws AssetBundleError.
    std::optional<std::string> ReadAssetBytes(std::string_view name) const;

    // The asset object, by full name or by file name without extension; nothing when absent
    // or not of `type`. A malformed asset throws AssetBundleError. Objects are made once and
    // shared by later loads.
    std::shared_ptr<Object> LoadAsset(std::string_view name, AssetType type = AssetType::Any);
    template <class T>
    std::shared_ptr<T> LoadAsset(std::string_view name) {
        return std::dynamic_pointer_cast<T>(LoadAsset(name, AssetType::Any));
    }
    std::shared_ptr<AssetBundleRequest> LoadAssetAsync(std::string_view name, AssetType type = AssetType::Any);
    std::vector<std::shared_ptr<Object>> LoadAllAssets();

    // Closes the bundle; with `unloadAllLoadedObjects` the objects made from it are destroyed
    // too, otherwise they stay usable.
    void Unload(bool unloadAllLoadedObjects);
    bool isUnloaded() const { return unloaded_; }

    explicit AssetBundle(std::string name);

private:
    friend class AssetBundleManifest;
    class File;
    static std::shared_ptr<AssetBundle> OpenFile(const std::string& path, std::uint64_t offset);
    const AssetBundleEntry* Find(std::string_view name) const;
    // The stored bytes of an entry, from memory or read from the file.
    std::string Bytes(const AssetBundleEntry& entry) const;
    std::shared_ptr<Object> Decode(const AssetBundleEntry& entry);

    std::string path_;
    std::string data_;                // a bundle loaded from memory: the container
    std::shared_ptr<const File> file_;  // a bundle opened from a file
    std::vector<AssetBundleEntry> entries_;
    std::map<std::string, std::shared_ptr<Object>, std::less<>> loaded_;
    std::set<std::string> decoding_;
    bool unloaded_ = false;
};

// The engine's bundle manifest: bundles and their dependencies.
class AssetBundleManifest : public Object {
public:
    explicit AssetBundleManifest(std::string name) : Object(std::move(name)) {}
    std::string TypeName() const override { return "AssetBundleManifest"; }

    // Throws AssetBundleError on malformed JSON.
    static std::shared_ptr<AssetBundleManifest> FromJson(std::string_view text);
    std::string ToJson() const;

    std::vector<std::string> GetAllAssetBundles() const;
    std::vector<std::string> GetDirectDependencies(std::string_view bundle) const;
    // Direct and indirect dependencies, each once, nearest first; a cycle ends the walk.
    std::vector<std::string> GetAllDependencies(std::string_view bundle) const;
    void Add(std::string bundle, std::vector<std::string> deps);

private:
    std::vector<std::pair<std::string, std::vector<std::string>>> bundles_;
};

class AssetBundleCreateRequest : public AsyncOperation {
public:
    // The loaded bundle, or nothing when the load failed (see error()).
    const std::shared_ptr<AssetBundle>& assetBundle() const { return bundle_; }
    const std::string& error() const { return error_; }

private:
    friend class AssetBundle;
    friend struct AsyncLoads;
    void Finish(std::shared_ptr<AssetBundle> bundle, std::string error) {
        bundle_ = std::move(bundle);
        error_ = std::move(error);
        Complete();
    }
    std::shared_ptr<AssetBundle> bundle_;
    std::string error_;
};

class AssetBundleRequest : public AsyncOperation {
public:
    const std::shared_ptr<Object>& asset() const { return asset_; }
    const std::string& error() const { return error_; }

private:
    friend class AssetBundle;
    friend struct AsyncLoads;
    void Finish(std::shared_ptr<Object> asset, std::string error) {
        asset_ = std::move(asset);
        error_ = std::move(error);
        Complete();
    }
    std::shared_ptr<Object> asset_;
    std::string error_;
};

}  // namespace engine
