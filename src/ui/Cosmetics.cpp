/*
 * A cosmetic goes from a name to a picture in two stages. SetName empties the view, works out the
 * address and either loads the cached bundle at once or leaves the address pending until the
 * download listener reports it. StartLoadBundle then takes a bundle reference and hands the bundle
 * to the subclass's ShowBundle, while Reset and OnDestroy give that reference back. Frames and
 * banners prefer a skeleton and otherwise build one sprite copy per atlas, whereas chat bubbles
 * match atlases to fixed sprites by name. Scene objects are held weakly and looked up again at
 * each use, since they can be destroyed independently.
 */
#include "ui/Cosmetics.h"

#include <algorithm>

#include "core/Logger.h"
#include "engine/ComponentFactory.h"
#include "engine/Scene.h"
#include "hotupdate/BaseDownloadManager.h"
#include "hotupdate/BundleDownloadManager.h"
#include "skeleton/Skeleton.h"
#include "uikit/SpriteAnimation.h"
#include "widgets/SkeletonWidget.h"

namespace {

// Returns null both when the last owner is gone and when the object is still owned somewhere but
// the engine no longer counts it as alive. The result carries no ownership, so use it at once and
// do not store it.
template <class T>
T* Live(const std::weak_ptr<T>& ref) {
    auto p = ref.lock();
    return p && engine::Object::IsAlive(p.get()) ? p.get() : nullptr;
}

// The component must already be owned by a shared_ptr, or shared_from_this throws. Null gives an
// empty reference, which is how a setter clears a part.
template <class T>
std::weak_ptr<T> WeakOf(T* component) {
    if (!component) return {};
    return std::static_pointer_cast<T>(std::shared_ptr<engine::Object>(component->shared_from_this()));
}

std::weak_ptr<engine::GameObject> WeakObject(engine::GameObject* go) {
    if (!go) return {};
    return std::static_pointer_cast<engine::GameObject>(go->shared_from_this());
}

// A missing root, child or component gives an empty reference, so a template may lack parts and
// callers test for null later.
template <class T>
std::weak_ptr<T> ChildComponent(engine::GameObject* root, const char* path) {
    engine::GameObject* child = root ? root->FindChild(path) : nullptr;
    if (!child) return {};
    return child->GetComponent<T>();
}

}  // namespace

// ============================================================== shared

void CosmeticBase::Start() {
    // The callback captures a plain `this`, so it must be removed before the component goes;
    // `listener_` keeps the handle for that.
    listener_ = BaseDownloadManager::OnDownloadComplete.Add([this](const std::string& url, bool success) { StartLoadBundle(url, success); });
}

void CosmeticBase::OnDestroy() {
    BaseDownloadManager::OnDownloadComplete.Remove(listener_);
    listener_ = 0;
    // The reference is returned under the path it was taken with, so this has to happen before
    // `_localPath` is cleared.
    if (!_localPath.empty() && loadedBundle_) BundleDownloadManager::RemoveBundle(_localPath);
    loadedBundle_.reset();
    _localPath.clear();
    _pendingLoadPath.clear();
}

void CosmeticBase::SetName(const std::string& name) {
    // Runs first so that the previous bundle is given back and its address forgotten, even when
    // the same name is set again.
    Reset();
    auto* manager = BundleDownloadManager::Instance();
    _pendingLoadPath = manager->DownloadPath + name;
    // A separate copy is needed: StartLoadBundle takes its address by reference and clears
    // `_pendingLoadPath` midway, which would empty its own argument if the member were passed.
    const std::string address = _pendingLoadPath;
    if (manager->IsCachedLocally(address)) StartLoadBundle(address, true);
    else manager->StartDownload(address);
}

void CosmeticBase::StartLoadBundle(const std::string& url, bool success) {
    // If A is requested and then B, the completion of A differs from the pending address and is
    // dropped. A failed download leaves the address pending, so a later success for it still shows
    // the bundle.
    if (!success || _pendingLoadPath.empty() || url != _pendingLoadPath) return;
    std::string path = BundleDownloadManager::Instance()->GetCacheFilePath(url);
    // The normalised path is the key for both AddBundle and RemoveBundle, so `_localPath` must
    // keep exactly this spelling.
    std::replace(path.begin(), path.end(), '\\', '/');
    auto bundle = BundleDownloadManager::AddBundle(path);
    // Waiting is over either way: a later completion of the address adds no second reference.
    _pendingLoadPath.clear();
    if (!bundle) return;
    // Recorded before ShowBundle, so if showing throws, the next Reset or OnDestroy still returns
    // the reference.
    _localPath = path;
    loadedBundle_ = bundle;
    try {
        ShowBundle(*bundle);
    } catch (const std::exception& e) {
        Logger::Error("[" + TypeName() + "] " + url + " cannot be shown: " + e.what());
    }
}

void CosmeticBase::Reset() {
    _pendingLoadPath.clear();
    // `_localPath` is meaningful only while a bundle is held; without one there is no reference to
    // return, but the view is still emptied below.
    if (loadedBundle_) {
        BundleDownloadManager::RemoveBundle(_localPath);
        _localPath.clear();
    }
    loadedBundle_.reset();
    ResetView();
}

std::vector<std::shared_ptr<uikit::UIAtlas>> CosmeticBase::AtlasesOf(engine::AssetBundle& bundle) {
    std::vector<std::shared_ptr<uikit::UIAtlas>> atlases;
    for (const auto& entry : bundle.entries()) {
        // Filtering on the entry's type first avoids loading assets that cannot carry an atlas.
        if (entry.type != engine::AssetType::Template) continue;
        auto templ = std::dynamic_pointer_cast<engine::GameObject>(bundle.LoadAsset(entry.name, engine::AssetType::Template));
        if (!templ) continue;
        if (auto atlas = templ->GetComponent<uikit::UIAtlas>()) atlases.push_back(std::move(atlas));
    }
    return atlases;
}

std::vector<std::shared_ptr<skeleton::SkeletonDataAsset>> CosmeticBase::SkeletonsOf(engine::AssetBundle& bundle) {
    std::vector<std::shared_ptr<skeleton::SkeletonDataAsset>> found;
    for (const auto& entry : bundle.entries()) {
        if (entry.type != engine::AssetType::DataObject) continue;
        auto data = std::dynamic_pointer_cast<engine::DataObject>(bundle.LoadAsset(entry.name, engine::AssetType::DataObject));
        // Data objects of other types are passed over by their type name before the conversion is
        // tried, and a failed conversion is skipped as well.
        if (!data || data->dataType() != skeleton::SkeletonDataAsset::kTypeName) continue;
        if (auto typed = engine::DataObject::As<skeleton::SkeletonDataAsset>(data)) found.push_back(std::move(typed));
    }
    return found;
}

std::string CosmeticBase::FirstSpriteName(const uikit::UIAtlas& atlas) { return atlas.sprites.empty() ? std::string() : atlas.sprites.front().name; }

// Callers assign the atlas and sprite name first, because the frame list is rebuilt from the
// sprite here.
void CosmeticBase::PlaySpriteAnimation(uikit::UISprite& sprite) {
    auto* go = sprite.gameObject();
    auto anim = go->GetComponent<uikit::UISpriteAnimation>();
    if (!anim) anim = go->AddComponent<uikit::UISpriteAnimation>();
    anim->set_enabled(true);
    anim->RebuildSpriteList();
    anim->Play();
}

void CosmeticBase::StopSpriteAnimation(uikit::UISprite& sprite) {
    if (auto anim = sprite.gameObject()->GetComponent<uikit::UISpriteAnimation>()) anim->set_enabled(false);
}

// ============================================================== frames and banners

engine::GameObject* FrameCosmetic::skeletonObj() const { return Live(skeletonObj_); }

void FrameCosmetic::set_skeletonObj(engine::GameObject* obj) { skeletonObj_ = WeakObject(obj); }

// Dead copies stay in the result as null, so position i keeps matching atlas i.
std::vector<uikit::UISprite*> FrameCosmetic::bgList() const {
    std::vector<uikit::UISprite*> sprites;
    for (auto& ref : _bgList) {
        auto* go = Live(ref);
        sprites.push_back(go ? go->GetComponent<uikit::UISprite>().get() : nullptr);
    }
    return sprites;
}

void FrameCosmetic::ShowBundle(engine::AssetBundle& bundle) {
    skeletonRequest_ = SkeletonsOf(bundle);
    altasbgRequest_ = AtlasesOf(bundle);
    // Skeleton data wins when a bundle has both kinds. The atlases stay in `altasbgRequest_`, but
    // `isLoadAltas` is false, so ChangeSprAnimationAltas does nothing.
    if (!skeletonRequest_.empty()) {
        isLoadAltas = false;
        for (auto& ref : _bgList) {
            if (auto* go = Live(ref)) go->SetActive(false);
        }
        engine::GameObject* obj = skeletonObj();
        auto anim = obj ? obj->GetComponent<skeleton::SkeletonAnimation>() : nullptr;
        if (anim) {
            // The data must be in place before Initialize, since the state and skeleton used below
            // come from the component after that call.
            anim->skeletonData = skeletonRequest_.front()->GetSkeletonData();
            anim->Initialize(true);
            if (anim->skeletonData && !anim->skeletonData->animations.empty() && anim->state()) {
                anim->animationName = anim->skeletonData->animations.front()->name;
                anim->state()->SetAnimation(0, anim->animationName, true);
                // A zero-length update followed by Apply poses the skeleton at the start of the
                // animation before the object is activated.
                anim->state()->Update(0.0f);
                anim->state()->Apply(*anim->skeleton());
            }
        }
        if (obj) obj->SetActive(true);
        RefreshSkeletonWidget();
        return;
    }
    if (auto* obj = skeletonObj()) obj->SetActive(false);
    uikit::UISprite* templ = templateSprite();
    for (std::size_t i = 0; i < altasbgRequest_.size(); ++i) {
        // Slot i belongs to atlas i. A live copy is reused, a dead one is replaced in its slot,
        // and a missing one is appended, which lands at index i because earlier rounds filled the
        // slots before it.
        engine::GameObject* copy = i < _bgList.size() ? Live(_bgList[i]) : nullptr;
        if (!copy) {
            // Without a template no further copy can be made, so the loop stops and later atlases
            // get none.
            if (!templ) break;
            auto made = engine::Instantiate(*templ->gameObject(), gameObject());
            copy = made.get();
            if (i < _bgList.size()) _bgList[i] = WeakObject(copy);
            else _bgList.push_back(WeakObject(copy));
        }
        auto sprite = copy->GetComponent<uikit::UISprite>();
        if (!sprite) continue;
        sprite->set_atlas(altasbgRequest_[i].get());
        sprite->set_spriteName(FirstSpriteName(*altasbgRequest_[i]));
        if (i == 0) {
            // Activation is explicit because ResetView leaves the template inactive. The other
            // copies are prepared but stay hidden until ShowCopy reaches them.
            copy->SetActive(true);
            PlaySpriteAnimation(*sprite);
        } else {
            copy->SetActive(false);
        }
    }
    // Hides slots beyond the atlas count: with two atlases and five slots, slots 2 to 4 are
    // switched off.
    for (std::size_t i = altasbgRequest_.size(); i < _bgList.size(); ++i) {
        if (auto* go = Live(_bgList[i])) go->SetActive(false);
    }
    _loadIndex = 0;
    isLoadAltas = true;
}

// An index out of range or a destroyed copy shows nothing, and no other copy is tried instead.
void FrameCosmetic::ShowCopy(std::size_t index) {
    if (index >= _bgList.size()) return;
    engine::GameObject* go = Live(_bgList[index]);
    if (!go) return;
    go->SetActive(true);
    if (auto sprite = go->GetComponent<uikit::UISprite>()) PlaySpriteAnimation(*sprite);
}

void FrameCosmetic::ChangeSprAnimationAltas() {
    if (!CanChange() || altasbgRequest_.empty()) return;
    // Everything is hidden before the next copy is shown, so at most one is visible.
    for (auto& ref : _bgList) {
        if (auto* go = Live(ref)) go->SetActive(false);
    }
    ++_loadIndex;
    // With three atlases the index runs 0, 1, 2, 0. With a single atlas it wraps at once, and the
    // same copy is shown and played again.
    if (_loadIndex >= static_cast<int>(altasbgRequest_.size())) _loadIndex = 0;
    ShowCopy(static_cast<std::size_t>(_loadIndex));
}

void FrameCosmetic::ResetView() {
    altasbgRequest_.clear();
    skeletonRequest_.clear();
    isLoadAltas = false;
    _loadIndex = 0;
    if (engine::GameObject* obj = skeletonObj()) {
        if (auto anim = obj->GetComponent<skeleton::SkeletonAnimation>()) {
            obj->SetActive(false);
            // The animation name goes before Initialize below, so the component is not set up
            // again with the name of an animation from the old bundle.
            if (anim->valid() && anim->state()) anim->animationName.clear();
            if (anim->state()) anim->state()->ClearTracks();
            anim->skeletonData.reset();
            // Initialising again after the data is dropped rebuilds the component without the
            // skeleton of the bundle just given back.
            anim->Initialize(true);
        }
    }
    for (auto& ref : _bgList) {
        // The copies are destroyed, while the template below is only emptied and hidden, because
        // the next ShowBundle clones it.
        if (auto* go = Live(ref)) engine::Destroy(go);
    }
    _bgList.clear();
    if (uikit::UISprite* templ = templateSprite()) {
        templ->set_atlas(nullptr);
        templ->set_spriteName("");
        templ->gameObject()->SetActive(false);
        StopSpriteAnimation(*templ);
    }
}

// ---- HeadFrame

uikit::UISprite* HeadFrame::bgSprite() const { return Live(bgSprite_); }
void HeadFrame::set_bgSprite(uikit::UISprite* sprite) { bgSprite_ = WeakOf(sprite); }
SkeletonWidget* HeadFrame::skeletonWidget() const { return Live(skeletonWidget_); }
void HeadFrame::set_skeletonWidget(SkeletonWidget* widget) { skeletonWidget_ = WeakOf(widget); }

// Fills only the parts that are still empty, so those assigned before waking are kept. The
// skeleton object is looked up before the widget, which sits on it.
void HeadFrame::Awake() {
    if (!bgSprite()) bgSprite_ = ChildComponent<uikit::UISprite>(gameObject(), "bg");
    if (!skeletonObj()) skeletonObj_ = WeakObject(gameObject()->FindChild("skeleton"));
    if (!skeletonWidget()) {
        if (auto* obj = skeletonObj()) skeletonWidget_ = obj->GetComponent<SkeletonWidget>();
    }
}

void HeadFrame::RefreshSkeletonWidget() {
    SkeletonWidget* widget = skeletonWidget();
    if (!widget) return;
    if (uikit::UISprite* bg = bgSprite()) widget->set_depth(bg->depth());
    // Switching off and on takes the widget through enabling again now that the skeleton has been
    // replaced; setting true alone might change nothing.
    widget->set_enabled(false);
    widget->set_enabled(true);
}

// ---- BannerEffect

engine::GameObject* BannerEffect::bgSprite() const { return Live(bgSprite_); }
void BannerEffect::set_bgSprite(engine::GameObject* obj) { bgSprite_ = WeakObject(obj); }
UIInvisibleWidgetOri* BannerEffect::skeletonWidget() const { return Live(skeletonWidget_); }

uikit::UISprite* BannerEffect::templateSprite() const {
    engine::GameObject* bg = bgSprite();
    return bg ? bg->GetComponent<uikit::UISprite>().get() : nullptr;
}

void BannerEffect::Awake() {
    if (!bgSprite()) bgSprite_ = WeakObject(gameObject()->FindChild("bg"));
    if (!skeletonObj()) skeletonObj_ = WeakObject(gameObject()->FindChild("skeleton"));
}

void BannerEffect::Start() {
    // The base call registers the download listener. Without it, only bundles already cached would
    // be shown.
    CosmeticBase::Start();
    if (engine::GameObject* obj = skeletonObj()) skeletonWidget_ = obj->GetComponent<UIInvisibleWidgetOri>();
    UIInvisibleWidgetOri* widget = skeletonWidget();
    uikit::UISprite* sprite = templateSprite();
    // The depth is copied once here, as this class's RefreshSkeletonWidget does nothing when a
    // skeleton is loaded later.
    if (widget && sprite) widget->set_depth(sprite->depth());
}

// ============================================================== chat bubble

uikit::UISprite* ChatBubble::sprite(Part part) const { return Live(sprites_[part]); }
void ChatBubble::set_sprite(Part part, uikit::UISprite* sprite) { sprites_[part] = WeakOf(sprite); }

void ChatBubble::Awake() {
    // The order must match the values of Part, since the index serves for both. The background
    // child is called "bg", although its atlas is "bubblebg".
    const char* paths[5] = {kLeftTop, kRightTop, kLeftBottom, kRightBottom, "bg"};
    for (int i = 0; i < 5; ++i) {
        if (!sprite(static_cast<Part>(i))) sprites_[i] = ChildComponent<uikit::UISprite>(gameObject(), paths[i]);
    }
}

void ChatBubble::ShowBundle(engine::AssetBundle& bundle) {
    auto atlases = AtlasesOf(bundle);
    // Matches the name of the object carrying the atlas, not of a sprite inside it. The first
    // match wins, and null means the bundle lacks that piece.
    auto named = [&atlases](const char* name) -> std::shared_ptr<uikit::UIAtlas> {
        for (auto& a : atlases) {
            if (a->gameObject() && a->gameObject()->name() == name) return a;
        }
        return nullptr;
    };
    if (uikit::UISprite* bg = sprite(Background)) {
        auto atlas = named(kBackground);
        // A missing atlas clears the sprite instead of leaving the previous picture. The
        // background stays still, while the corners below are also animated.
        bg->set_atlas(atlas.get());
        bg->set_spriteName(atlas ? FirstSpriteName(*atlas) : std::string());
    }
    const std::pair<Part, const char*> corners[4] = {{LeftTop, kLeftTop}, {RightTop, kRightTop}, {LeftBottom, kLeftBottom}, {RightBottom, kRightBottom}};
    for (auto& [part, name] : corners) {
        uikit::UISprite* corner = sprite(part);
        if (!corner) continue;
        auto atlas = named(name);
        corner->set_atlas(atlas.get());
        corner->set_spriteName(atlas ? FirstSpriteName(*atlas) : std::string());
        PlaySpriteAnimation(*corner);
    }
}

// The five sprites belong to the template, so they are emptied and stopped but neither hidden nor
// destroyed, and the next bundle fills them again.
void ChatBubble::ResetView() {
    for (int i = 0; i < 5; ++i) {
        uikit::UISprite* s = sprite(static_cast<Part>(i));
        if (!s) continue;
        s->set_atlas(nullptr);
        s->set_spriteName("");
        StopSpriteAnimation(*s);
    }
}

void RegisterCosmetics() {
    // Each registered name equals what the class returns from TypeName, so keep the two in step.
    engine::ComponentFactory::Register<HeadFrame>("HeadFrame");
    engine::ComponentFactory::Register<BannerEffect>("BannerEffect");
    engine::ComponentFactory::Register<ChatBubble>("ChatBubble");
}
