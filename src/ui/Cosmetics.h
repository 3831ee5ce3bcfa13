#pragma once
// Downloadable cosmetics of the panel templates: the avatar frame (HeadFrame), the banner
// effect (BannerEffect) and the chat-bubble skin (ChatBubble). Each shows one cosmetic asset
// bundle that the scripts name with SetName: the bundle's address is the bundle download
// manager's DownloadPath + the name, its file the manager's cache file of that address. A
// cached bundle shows in the same call; otherwise its download starts and the bundle shows when
// the download of exactly that address completes successfully (every component hears every
// completion of the download managers and acts only on the address it waits for; once shown
// it waits for nothing, so a later completion of the same address adds no second reference).
//
// Bundles are shared through the manager's reference counts (AddBundle / RemoveBundle): a new
// SetName, Reset and the component's end each give back the reference of the bundle on show.
//
// Frames and banners show the bundle's first skeleton data asset (a data object of the type
// "SkeletonDataAsset") on `skeletonObj`, looping its first animation; without skeleton data
// every sprite atlas of the bundle (a template carrying a UIAtlas, in bundle order) becomes a
// copy of `bgSprite` playing the atlas as a sprite-frame animation, copy 0 on show;
// ChangeSprAnimationAltas shows the next copy, back to 0 after the last. A chat bubble takes
// the five atlases "bubblebg", "lefttop", "righttop", "leftbottom" and "rightbottom" for its
// five sprites and plays the four corners.
//
// Main thread only.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "engine/AssetBundle.h"
#include "engine/Component.h"
#include "engine/GameObject.h"
#include "uikit/Widgets.h"

namespace skeleton {
class SkeletonDataAsset;
}
class SkeletonWidget;
class UIInvisibleWidgetOri;

// What the three cosmetics share: the address waited for, the bundle on show and the
// completion listener.
class CosmeticBase : public engine::GameBehaviour {
public:
    // Shows the cosmetic of that name (see above).
    void SetName(const std::string& name);
    // The completion listener: loads and shows the bundle when `url` is the address waited
    // for and the download succeeded; anything else is ignored.
    void StartLoadBundle(const std::string& url, bool success);
    // Forgets the address waited for, gives back the bundle and empties the view.
    void Reset();

    const std::string& pendingLoadPath() const { return _pendingLoadPath; }
    const std::string& localPath() const { return _localPath; }
    const std::shared_ptr<engine::AssetBundle>& loadedBundle() const { return loadedBundle_; }

protected:
    void Start() override;
    void OnDestroy() override;
    // Shows the loaded bundle.
    virtual void ShowBundle(engine::AssetBundle& bundle) = 0;
    // Empties the view (after the bundle was given back).
    virtual void ResetView() = 0;

    // The bundle's sprite atlases, in bundle order.
    static std::vector<std::shared_ptr<uikit::UIAtlas>> AtlasesOf(engine::AssetBundle& bundle);
    // The bundle's skeleton data assets, in bundle order.
    static std::vector<std::shared_ptr<skeleton::SkeletonDataAsset>> SkeletonsOf(engine::AssetBundle& bundle);
    // The name of the atlas's first sprite ("" when it has none).
    static std::string FirstSpriteName(const uikit::UIAtlas& atlas);
    // Enables, rebuilds and plays the sprite animation of the sprite's object (added when missing).
    static void PlaySpriteAnimation(uikit::UISprite& sprite);
    // Disables the sprite animation of the sprite's object, when there is one.
    static void StopSpriteAnimation(uikit::UISprite& sprite);

    std::string _pendingLoadPath;
    std::string _localPath;
    std::shared_ptr<engine::AssetBundle> loadedBundle_;

private:
    std::uint64_t listener_ = 0;
};

// Frames and banners: skeleton data or frame animations.
class FrameCosmetic : public CosmeticBase {
public:
    // Shows the next frame animation (only while frame animations are loaded).
    void ChangeSprAnimationAltas();

    engine::GameObject* skeletonObj() const;
    void set_skeletonObj(engine::GameObject* obj);
    bool isLoadAltas = false;
    int loadIndex() const { return _loadIndex; }
    const std::vector<std::shared_ptr<uikit::UIAtlas>>& altasbgRequest() const { return altasbgRequest_; }
    const std::vector<std::shared_ptr<skeleton::SkeletonDataAsset>>& skeletonRequest() const { return skeletonRequest_; }
    // The sprite copies, one per atlas shown so far.
    std::vector<uikit::UISprite*> bgList() const;

protected:
    void ShowBundle(engine::AssetBundle& bundle) override;
    void ResetView() override;
    // The template of the copies.
    virtual uikit::UISprite* templateSprite() const = 0;
    // After the skeleton is set up.
    virtual void RefreshSkeletonWidget() = 0;
    // Whether ChangeSprAnimationAltas may switch.
    virtual bool CanChange() const { return isLoadAltas; }
    void ShowCopy(std::size_t index);

    std::weak_ptr<engine::GameObject> skeletonObj_;
    int _loadIndex = 0;
    std::vector<std::shared_ptr<uikit::UIAtlas>> altasbgRequest_;
    std::vector<std::weak_ptr<engine::GameObject>> _bgList;
    std::vector<std::shared_ptr<skeleton::SkeletonDataAsset>> skeletonRequest_;
};

class HeadFrame : public FrameCosmetic {
public:
    std::string TypeName() const override { return "HeadFrame"; }
    // A copy finds its parts again when it wakes.
    std::shared_ptr<engine::Component> Clone() const override { return std::make_shared<HeadFrame>(); }
    uikit::UISprite* bgSprite() const;
    void set_bgSprite(uikit::UISprite* sprite);
    SkeletonWidget* skeletonWidget() const;
    void set_skeletonWidget(SkeletonWidget* widget);

protected:
    void Awake() override;
    uikit::UISprite* templateSprite() const override { return bgSprite(); }
    void RefreshSkeletonWidget() override;

private:
    std::weak_ptr<uikit::UISprite> bgSprite_;
    std::weak_ptr<SkeletonWidget> skeletonWidget_;
};

class BannerEffect : public FrameCosmetic {
public:
    std::string TypeName() const override { return "BannerEffect"; }
    std::shared_ptr<engine::Component> Clone() const override { return std::make_shared<BannerEffect>(); }
    // The object carrying the template sprite.
    engine::GameObject* bgSprite() const;
    void set_bgSprite(engine::GameObject* obj);
    UIInvisibleWidgetOri* skeletonWidget() const;

protected:
    void Awake() override;
    void Start() override;
    uikit::UISprite* templateSprite() const override;
    void RefreshSkeletonWidget() override {}
    bool CanChange() const override { return isLoadAltas && !altasbgRequest_.empty(); }

private:
    std::weak_ptr<engine::GameObject> bgSprite_;
    std::weak_ptr<UIInvisibleWidgetOri> skeletonWidget_;
};

class ChatBubble : public CosmeticBase {
public:
    std::string TypeName() const override { return "ChatBubble"; }
    std::shared_ptr<engine::Component> Clone() const override { return std::make_shared<ChatBubble>(); }
    static constexpr const char* kBackground = "bubblebg";
    static constexpr const char* kLeftTop = "lefttop";
    static constexpr const char* kRightTop = "righttop";
    static constexpr const char* kLeftBottom = "leftbottom";
    static constexpr const char* kRightBottom = "rightbottom";

    enum Part { LeftTop = 0, RightTop = 1, LeftBottom = 2, RightBottom = 3, Background = 4 };
    uikit::UISprite* sprite(Part part) const;
    void set_sprite(Part part, uikit::UISprite* sprite);

protected:
    void Awake() override;
    void ShowBundle(engine::AssetBundle& bundle) override;
    void ResetView() override;

private:
    std::weak_ptr<uikit::UISprite> sprites_[5];
};

// Registers the three with the engine's component factory. Parts not set in code are found
// when the component wakes, by child path of its object: HeadFrame and BannerEffect "bg" (the
// template sprite) and "skeleton" (its skeleton widget on that object), ChatBubble "bg",
// "lefttop", "righttop", "leftbottom" and "rightbottom".
void RegisterCosmetics();
