#pragma once
// Asset loading from bundles with reference counts. Handles are shared per asset path (and per
// bundle file); each load adds a reference and Release() drops one. A handle nobody uses any
// more, and the bundles nothing else uses, are unloaded on a later update.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "engine/AssetBundle.h"
#include "engine/Object.h"

namespace morvane {

struct ManifestBundle;

enum class LoadableStatus { Wait, Loading, Loaded, FailedToLoad, Unloaded };

class Loadable : public std::enable_shared_from_this<Loadable> {
public:
    virtual ~Loadable() = default;

    std::string pathOrURL;
    LoadableStatus status = LoadableStatus::Wait;
    std::string error;
    float progress = 0.0f;

    bool isDone() const { return status == LoadableStatus::Loaded || status == LoadableStatus::FailedToLoad || status == LoadableStatus::Unloaded; }
    int referenceCount() const { return references_; }
    virtual std::string TypeName() const = 0;

    // Drops one reference (logged "Release {0} {1}.").
    void Release();

    // Per frame: advances loading handles and unloads unused ones. Called by the Updater.
    static void UpdateAll();
    // Unloads and forgets every handle (tests, restarts).
    static void ClearAll();

protected:
    friend class Asset;
    friend class Bundle;
    void Retain() { ++references_; }
    void Fail(std::string message);
    void RunCompleted();
    virtual void Advance() {}
    virtual void Unload() {}

    std::vector<std::function<void(Loadable&)>> completed_;
    int references_ = 0;
};

// A bundle handle: the engine bundle and the handles of its dependencies.
class Bundle : public Loadable {
public:
    std::string TypeName() const override { return "Bundle"; }
    std::shared_ptr<engine::AssetBundle> assetBundle;
    std::shared_ptr<ManifestBundle> info;
    // The file of a raw bundle (not a container).
    std::string rawPath;

    // Loads (or joins) the bundle and its dependencies; each call adds a reference.
    static std::shared_ptr<Bundle> Load(const std::shared_ptr<ManifestBundle>& bundle, bool async);

private:
    struct Source {
        std::string path;
        std::uint64_t offset = 0;
        std::string url;  // set when the file has to be fetched first
    };
    static std::shared_ptr<Bundle> LoadInternal(const std::shared_ptr<ManifestBundle>& bundle, bool async,
                                                std::vector<std::string>& chain);
    Source ResolveSource();
    void StartOpen(bool async);
    // Opens the bundle file of source_: at once, or as a load that later frames finish.
    void OpenSource(bool async);
    void Open(const Source& source);

public:
    void Advance() override;
    void Unload() override;
    // The bundle's downloaded file cannot be opened or read (`why`): it says so naming the file,
    // removes it and queues a new download of it, so that a later load finds it whole. A
    // built-in file only fails. Returns the message.
    std::string Damaged(const std::string& why);

private:

    bool async_ = false;
    std::vector<std::shared_ptr<Bundle>> dependencies_;
    std::shared_ptr<engine::AssetBundleCreateRequest> request_;
    std::shared_ptr<class Download> transfer_;
    Source source_;
    bool opened_ = false;
};

class Asset : public Loadable {
public:
    std::string TypeName() const override { return "Asset"; }
    std::shared_ptr<engine::Object> asset;
    engine::AssetType type = engine::AssetType::Any;

    static std::shared_ptr<Asset> Load(const std::string& path, engine::AssetType type = engine::AssetType::Any);
    static std::shared_ptr<Asset> LoadAsync(const std::string& path, engine::AssetType type = engine::AssetType::Any,
                                            std::function<void(Asset&)> completed = {});

private:
    static std::shared_ptr<Asset> LoadInternal(const std::string& path, engine::AssetType type, bool async,
                                               std::function<void(Asset&)> completed);
    void TakeAsset();

public:
    void Advance() override;
    void Unload() override;

private:

    std::shared_ptr<Bundle> bundle_;
    std::string assetPath_;
    bool async_ = false;
};

}  // namespace morvane
