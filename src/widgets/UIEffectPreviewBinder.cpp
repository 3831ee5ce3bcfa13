/*
 * Collects the renderers a binder owns, keeps a binding for each and drives the passes that apply
 * queues, sorting, clipping and alpha to them. OnEnable collects and applies by force; Update and
 * LateUpdate then apply without force. A hash over the owned renderers and their materials,
 * compared at intervals, tells Update when the set has to be rebuilt. Bookmarks record what was
 * last applied, with NaN or kNothingApplied for nothing. OnDisable and OnDestroy undo alpha and
 * clipping and reset or drop the cached state.
 */
#include "widgets/UIEffectPreviewBinder.h"

#include <typeinfo>

#include <nlohmann/json.hpp>

#include "engine/Application.h"
#include "engine/ComponentFactory.h"
#include "engine/Scene.h"
#include "engine/Time.h"
#include "widgets/UIEffectBinderHelpers.h"
#include "widgets/UIFxDepthAnchorWidget.h"

using namespace effect_binder;

namespace {

// The component as a binder: an exact type test, cheaper than a cast in hierarchy walks.
const UIEffectPreviewBinder* AsBinder(const engine::Component* c) {
    // The null test must come first, because typeid on a dereferenced null pointer throws. A class
    // derived from UIEffectPreviewBinder does not match here, so it would not count as an owner.
    return c != nullptr && typeid(*c) == typeid(UIEffectPreviewBinder) ? static_cast<const UIEffectPreviewBinder*>(c) : nullptr;
}

// Calls visit(component, renderer) for every live renderer below `o` (itself first, then its
// children depth first) that `self` owns: the nearest binder on the renderer's object or above
// it, and on an object with several binders the first of them, owns its renderers. Renderer
// collection and the watch hash both walk through here, so they never disagree on an owner.
template <class Visit>
void VisitOwnedRenderers(const GameObject& o, const UIEffectPreviewBinder* self, Visit&& visit,
                         const UIEffectPreviewBinder* owner = nullptr) {
    // Only the outermost call comes without an owner; the recursion passes down the nearest binder
    // found so far.
    if (owner == nullptr) owner = self;
    for (const auto& c : o.components()) {
        if (const UIEffectPreviewBinder* b = AsBinder(c.get())) {
            // With two binders on one object the first listed becomes the owner and is passed on
            // to the children, so the second collects nothing from this object or from below it.
            owner = b;
            break;
        }
    }
    if (owner == self) {
        for (const auto& c : o.components()) {
            if (Renderer* r = c->AsRenderer(); r != nullptr && !r->IsDestroyed()) visit(c, r);
        }
    }
    for (const auto& child : o.children()) VisitOwnedRenderers(*child, self, visit, owner);
}

}  // namespace

// ---- UIEffectRendererOffset ----

void UIEffectRendererOffset::Deserialize(const nlohmann::json& fields, engine::TemplateContext& context) {
    context.Read(fields, "extraOffset", extraOffset);
}

// ---- references ----

void UIEffectPreviewBinder::WidgetRef::Set(uikit::UIWidget* w) {
    // The raw pointer keeps the widget's type and the weak reference tracks its lifetime, so the
    // two must be set together.
    ptr = w;
    ref = w != nullptr ? w->weak_from_this() : std::weak_ptr<engine::Object>();
}

uikit::UIWidget* UIEffectPreviewBinder::WidgetRef::Get() const {
    // The lock lasts only for this call, and the returned pointer keeps nothing alive. Callers
    // therefore ask again each time instead of storing the result.
    auto o = ref.lock();
    return o && !o->IsDestroyed() ? ptr : nullptr;
}

// ---- construction and settings ----

UIEffectPreviewBinder::UIEffectPreviewBinder()
    : lastClipWorldPanel_(kNaN4), lastClipArea_(kNaN4), lastAppliedUIAlpha_(kNaN), lastSkeletonClipWp_(kNaN4),
      lastSkeletonClipArea_(kNaN4) {
    renderers_.reserve(64);
    bindings_.reserve(64);
}

// Copies the settings only. Renderers, bindings, subscriptions and bookmarks start empty, so the
// copy collects its own in OnEnable. The two widget references still point at the original's
// widgets until RemapReferences moves them.
UIEffectPreviewBinder::UIEffectPreviewBinder(const UIEffectPreviewBinder& other)
    : engine::GameBehaviour(other),
      engine::ReferenceHolder(other),
      uiDepth(other.uiDepth),
      enableClippingPreview(other.enableClippingPreview),
      clipCenterOffset(other.clipCenterOffset),
      clipReduceSize(other.clipReduceSize),
      clipPropertyWorldPanel(other.clipPropertyWorldPanel),
      clipPropertyArea(other.clipPropertyArea),
      clipPropertyOpenUI(other.clipPropertyOpenUI),
      panelLocator_(other.panelLocator_),
      clipSource_(other.clipSource_),
      lastClipWorldPanel_(kNaN4),
      lastClipArea_(kNaN4),
      lastAppliedUIAlpha_(kNaN),
      lastSkeletonClipWp_(kNaN4),
      lastSkeletonClipArea_(kNaN4) {}

UIEffectPreviewBinder::~UIEffectPreviewBinder() {
    // A skeleton may outlive the binder, so its events must not keep handlers that belong to it. A
    // skeleton that is already gone fails the lock and needs no removal.
    for (auto& [id, sub] : skeletonSubscriptions_) {
        if (auto s = sub.skeleton.lock()) {
            s->OnRebuild.Remove(sub.rebuild);
            s->OnMeshAndMaterialsUpdated.Remove(sub.mesh);
        }
    }
}

void UIEffectPreviewBinder::Deserialize(const nlohmann::json& fields, engine::TemplateContext& context) {
    context.Read(fields, "uiDepth", uiDepth);
    if (auto it = fields.find("panelLocatorWidget"); it != fields.end()) {
        panelLocator_.Set(context.ResolveComponent<uikit::UIWidget>(*it));
    }
    context.Read(fields, "enableClippingPreview", enableClippingPreview);
    if (auto it = fields.find("clipSourceWidget"); it != fields.end()) {
        clipSource_.Set(context.ResolveComponent<uikit::UIWidget>(*it));
    }
    auto vec2 = [&](const char* key, engine::Vector2& out) {
        std::vector<float> v;
        context.Read(fields, key, v);
        // An empty list keeps the current value. [4, 6] gives x 4 and y 6, while a list of three
        // numbers goes to context.Fail.
        if (v.empty()) return;
        if (v.size() != 2) context.Fail(key, "a 2-D vector needs 2 numbers");
        out = {v[0], v[1]};
    };
    vec2("clipCenterOffset", clipCenterOffset);
    vec2("clipReduceSize", clipReduceSize);
    context.Read(fields, "clipPropertyWorldPanel", clipPropertyWorldPanel);
    context.Read(fields, "clipPropertyArea", clipPropertyArea);
    context.Read(fields, "clipPropertyOpenUI", clipPropertyOpenUI);
}

void UIEffectPreviewBinder::RemapReferences(const engine::InstanceMap& map) {
    // Get filters out a dead widget before the map sees it, and Set renews the pointer and the
    // weak reference together.
    if (uikit::UIWidget* w = panelLocator_.Get()) panelLocator_.Set(map.Map(w));
    if (uikit::UIWidget* w = clipSource_.Get()) clipSource_.Set(map.Map(w));
}

uikit::UIWidget* UIEffectPreviewBinder::panelLocatorWidget() const { return panelLocator_.Get(); }
void UIEffectPreviewBinder::set_panelLocatorWidget(uikit::UIWidget* widget) { panelLocator_.Set(widget); }
uikit::UIWidget* UIEffectPreviewBinder::clipSourceWidget() const { return clipSource_.Get(); }
void UIEffectPreviewBinder::set_clipSourceWidget(uikit::UIWidget* widget) { clipSource_.Set(widget); }

uikit::UIWidget* UIEffectPreviewBinder::depthAnchorWidget() const { return Alive(depthAnchor_) ? depthAnchor_.get() : nullptr; }

void UIEffectPreviewBinder::DestroyOwned(engine::Object* object) const {
    if (object == nullptr) return;
    if (engine::Application::isPlaying()) {
        engine::Destroy(object);
    } else {
        engine::DestroyImmediate(object);
    }
}

void UIEffectPreviewBinder::ClearBaseAndSignatureBookmarks() {
    lastAppliedBaseQueue_ = kNothingApplied;
    lastAppliedSortingSignature_ = kNothingApplied;
}

// ---- lifecycle ----

void UIEffectPreviewBinder::OnEnable() {
    // The renderers must be known before their queues are cached, and the queues are cached before
    // the forced apply, so that the cache holds the values from before this pass. The property ids
    // also have to exist by then, or clip values would have nowhere to go.
    EnsureDepthAnchorWidget();
    RefreshRenderers();
    CacheOriginalQueues();
    RebuildPropertyIds();
    ApplyIfPossible(true);
}

void UIEffectPreviewBinder::Update() {
    if (!isActiveAndEnabled()) return;
    const long long frame = engine::Time::frameCount();
    // Hashing walks the whole hierarchy, so it runs only at intervals. With an interval of 10, a
    // check at frame 100 puts the next one at frame 110, unless a hierarchy change sets the mark
    // to 0 and so makes the next Update check at once.
    if (frame >= nextRendererSetPollFrame_) {
        nextRendererSetPollFrame_ = frame + RendererPollIntervalFrames;
        // A rebuild ends with a forced apply of its own, so the ordinary one is skipped.
        if (RefreshIfChildRenderersChanged()) return;
    }
    ApplyIfPossible(false);
}

void UIEffectPreviewBinder::LateUpdate() {
    if (!isActiveAndEnabled()) return;
    // The second apply of the frame picks up changes that other components made after this Update.
    ApplyIfPossible(false);
    if (!boundSkeletons_.empty()) {
        EnsureDepthAnchorWidget();
        // The skeleton sync needs a live anchor, so the anchor is ensured first and then tested,
        // in case none could be made.
        if (depthAnchorWidget() != nullptr) SyncSkeletonQueuesAndSortingNow();
    }
}

void UIEffectPreviewBinder::OnTransformChildrenChanged() { nextRendererSetPollFrame_ = 0; }

void UIEffectPreviewBinder::OnTransformParentChanged() {
    nextRendererSetPollFrame_ = 0;
    ClearBaseAndSignatureBookmarks();
    // Another parent can mean another panel, and the panel found earlier in this frame would
    // otherwise still be returned.
    InvalidatePanelCache();
}

void UIEffectPreviewBinder::OnDisable() {
    TeardownSkeletonBinding();
    ClearUIAlphaFromAllRenderers();
    // NaN may be set only after the clear: ClearUIAlphaFromAllRenderers does nothing when the
    // bookmark is already NaN, and the renderers would keep their faded alpha.
    lastAppliedUIAlpha_ = kNaN;
    ClearClippingFromAllRenderers();
    skeletonClipPushedRendererIds_.clear();
    lastSkeletonClipWp_ = kNaN4;
    lastSkeletonClipArea_ = kNaN4;
    lastSkeletonClipEnabled_ = false;
    lastClipWorldPanel_ = kNaN4;
    lastClipArea_ = kNaN4;
    lastEnableClippingPreview_ = false;
    ClearBaseAndSignatureBookmarks();
    // In play mode the queues, sorting and preview materials stay as applied, and originalSorting_
    // is kept. Elsewhere they are put back, and the sorting record is emptied only after the
    // restore.
    if (!engine::Application::isPlaying()) {
        RestoreAllMeshRendererPreviewMaterials(true);
        RestoreOriginalQueues();
        RestoreOriginalSortingForAllBindings();
        originalSorting_.clear();
    }
}

void UIEffectPreviewBinder::OnDestroy() {
    TeardownSkeletonBinding();
    // If OnDisable has already run, the alpha bookmark is NaN and this call does nothing.
    ClearUIAlphaFromAllRenderers();
    lastAppliedUIAlpha_ = kNaN;
    ClearClippingFromAllRenderers();
    // Unlike OnDisable, this restores the mesh preview materials in play mode too.
    RestoreAllMeshRendererPreviewMaterials(true);
    skeletonOverrideMats_.clear();
    boundSkeletons_.clear();
    skeletonSubscriptions_.clear();
    fxOwnedSkeletonMaterialIds_.clear();
    originalSorting_.clear();
}

void UIEffectPreviewBinder::ScheduleDepthAnchorRebuildAfterChildDestroy() {
    if (!isActiveAndEnabled()) return;
    std::weak_ptr<engine::Object> self = weak_from_this();
    // The lambda captures nothing and takes the weak reference as a parameter, because parameters
    // are copied into the coroutine frame while captures would vanish with the temporary lambda.
    // Holding it weakly also keeps the wait from prolonging the binder's life.
    StartCoroutine([](std::weak_ptr<engine::Object> weak) -> engine::Routine {
        co_await engine::WaitForNextFrame{};
        auto alive = weak.lock();
        if (!alive || alive->IsDestroyed()) co_return;
        auto* binder = static_cast<UIEffectPreviewBinder*>(alive.get());
        // The binder may have been disabled during the frame that was waited for.
        if (binder->isActiveAndEnabled()) binder->EnsureDepthAnchorWidget();
    }(self));
}

// ---- panel lookup ----

uikit::UIPanel* UIEffectPreviewBinder::FindPanel() {
    const long long frame = engine::Time::frameCount();
    if (cachedPanelFrame_ == frame && cachedPanel_ != nullptr && !cachedPanelRef_.expired() && !cachedPanel_->IsDestroyed()) {
        return cachedPanel_;
    }
    // A search that found no panel is cached for the frame as well. A cached panel that was
    // destroyed within the frame passes both tests and leads to a new search.
    if (cachedPanelFrame_ == frame && cachedPanel_ == nullptr) return nullptr;
    const uikit::UIWidget* locator = panelLocator_.Get();
    // With a locator set, the search starts at its object, so the binder can follow a panel that
    // is not above itself.
    const GameObject* from = locator != nullptr ? locator->gameObject() : gameObject();
    cachedPanel_ = uikit::UIPanel::Find(from);
    cachedPanelRef_ = cachedPanel_ != nullptr ? cachedPanel_->weak_from_this() : std::weak_ptr<engine::Object>();
    cachedPanelFrame_ = frame;
    return cachedPanel_;
}

uikit::UIPanel* UIEffectPreviewBinder::PanelOf(uikit::UIWidget* widget) {
    if (widget != nullptr) {
        if (uikit::UIPanel* p = widget->panel(); p != nullptr && !p->IsDestroyed()) return p;
    }
    return FindPanel();
}

// ---- renderer discovery ----

std::shared_ptr<SkeletonAnimation> UIEffectPreviewBinder::FindSkeletonFor(const Renderer& renderer) {
    const GameObject* o = renderer.gameObject();
    if (o == nullptr) return nullptr;
    if (auto s = o->GetComponent<SkeletonAnimation>()) return s;
    for (const GameObject* p = o->parent(); p != nullptr; p = p->parent()) {
        // An inactive ancestor is passed over, but the walk goes on above it. The renderer's own
        // object is accepted without this test.
        if (!p->activeInHierarchy()) continue;
        if (auto s = p->GetComponent<SkeletonAnimation>()) return s;
    }
    return nullptr;
}

std::vector<std::shared_ptr<Renderer>> UIEffectPreviewBinder::CollectOwnedRenderers() const {
    std::vector<std::shared_ptr<Renderer>> out;
    const GameObject* root = gameObject();
    if (root == nullptr) return out;
    VisitOwnedRenderers(*root, this, [&out](const std::shared_ptr<Component>& c, Renderer* r) {
        // The aliasing constructor shares ownership with the component while pointing at its
        // Renderer part, so no second control block arises.
        out.push_back(std::shared_ptr<Renderer>(c, r));
    });
    return out;
}

void UIEffectPreviewBinder::RefreshRenderers() {
    // Alpha goes back to 1 while renderers_ still lists the old set; a renderer that leaves the
    // set would otherwise keep its last faded value.
    if (!std::isnan(lastAppliedUIAlpha_)) ApplyUIAlphaToAllRenderers(1.0f);
    lastAppliedUIAlpha_ = kNaN;

    std::vector<std::shared_ptr<Renderer>> owned = CollectOwnedRenderers();
    std::unordered_set<int> wanted;
    wanted.reserve(owned.size());
    for (const auto& r : owned) wanted.insert(r->GetInstanceID());
    // Has to run before the lists below are cleared, because they still describe the renderers
    // that are about to be dropped.
    RestoreDroppedRendererState(&wanted);

    renderers_.clear();
    bindings_.clear();
    mpbByRenderer_.clear();
    skeletonClipPushedRendererIds_.clear();
    isSkeletonDriven_.clear();
    for (auto& r : owned) {
        RendererBinding b;
        b.renderer = r;
        b.meshRenderer = dynamic_cast<engine::MeshRenderer*>(r.get());
        b.skeleton = FindSkeletonFor(*r);
        if (auto offset = r->gameObject()->GetComponent<UIEffectRendererOffset>()) {
            b.hasOffsetComp = true;
            b.extraOffset = offset->extraOffset;
        }
        // False is stored too, so the watch hash can tell a known renderer without a skeleton from
        // one it has not met.
        isSkeletonDriven_[r->GetInstanceID()] = b.skeleton != nullptr;
        renderers_.push_back(r);
        bindings_.push_back(std::move(b));
    }
    ReconcileSkeletonCaches();
    // Taken last, because the hash reads isSkeletonDriven_ and bindings_. The result is the
    // baseline for later polls.
    rendererWatchHash_ = ComputeRendererWatchHash();
}

int UIEffectPreviewBinder::ComputeRendererWatchHash() const {
    const GameObject* root = gameObject();
    if (root == nullptr) return 0;
    std::int32_t h = 0;
    auto visitRenderer = [&](const Renderer& r) {
        // Each step multiplies before it mixes, so the order of renderers counts as well as their
        // ids. For a first renderer with id 5, h goes from 0 to 1, then to 397 xor 5, which is
        // 392.
        h = Xor(Mul(Xor(Mul(h, 397), 1), 397), r.GetInstanceID());
        bool driven = false;
        std::shared_ptr<SkeletonAnimation> skeletonRenderer;
        if (auto it = isSkeletonDriven_.find(r.GetInstanceID()); it != isSkeletonDriven_.end()) {
            driven = it->second;
            if (driven) {
                for (const auto& b : bindings_) {
                    if (b.renderer.get() == &r) {
                        skeletonRenderer = b.skeleton;
                        break;
                    }
                }
            }
        } else {
            // A renderer missing from the map was added after the last refresh, so its skeleton is
            // looked up in the hierarchy.
            skeletonRenderer = FindSkeletonFor(r);
            driven = skeletonRenderer != nullptr;
        }
        if (driven) {
            // For a skeleton's renderer only the skeleton data counts. Its materials are left out,
            // so swapping them does not cause a rebuild.
            if (skeletonRenderer && skeletonRenderer->skeletonData) h = Xor(Mul(h, 7919), skeletonRenderer->skeletonData->id());
            return;
        }
        const auto& mats = r.sharedMaterials();
        // The count includes empty slots, so adding one changes the hash although the loop below
        // skips it.
        h = Xor(Mul(h, 7919), static_cast<std::int32_t>(mats.size()));
        for (const auto& slot : mats) {
            if (!Alive(slot)) continue;
            // A preview clone counts as its source, so the binder's own clones are no change.
            const Material* m = slot.get();
            if (!fxOwnedMeshMaterialIds_.empty() && fxOwnedMeshMaterialIds_.count(m->GetInstanceID()) != 0) {
                if (auto src = meshSourceByCloneId_.find(m->GetInstanceID()); src != meshSourceByCloneId_.end() && Alive(src->second)) {
                    m = src->second.get();
                }
            }
            const std::int32_t shaderId = m->shader() ? m->shader()->GetInstanceID() : 0;
            h = Xor(Mul(Xor(Mul(Xor(Mul(h, 7919), m->GetInstanceID()), 7919), shaderId), 7919), m->passCount());
        }
    };
    VisitOwnedRenderers(*root, this, [&](const std::shared_ptr<Component>&, const Renderer* r) { visitRenderer(*r); });
    return h;
}

bool UIEffectPreviewBinder::RefreshIfChildRenderersChanged() {
    const int hash = ComputeRendererWatchHash();
    // An empty list counts as a change, so a binder without renderers rebuilds at each poll until
    // it finds one.
    if (hash != rendererWatchHash_ || renderers_.empty()) {
        RebuildAndReapply();
        return true;
    }
    return false;
}

void UIEffectPreviewBinder::RebuildAndReapply() {
    ++rebuilds_;
    // The preview materials are put back first, so that the refresh meets the source materials
    // instead of the binder's clones.
    if (!engine::Application::isPlaying()) RestoreAllMeshRendererPreviewMaterials(true);
    RefreshRenderers();
    CacheOriginalQueues();
    RebuildPropertyIds();
    ClearBaseAndSignatureBookmarks();
    ApplyIfPossible(true);
}

void UIEffectPreviewBinder::NotifyRendererExtraOffsetChanged(Renderer* renderer) {
    if (renderer == nullptr) return;
    bool found = false;
    for (auto& b : bindings_) {
        if (b.renderer.get() != renderer) continue;
        found = true;
        // Reset before the lookup, so a binding whose offset component was removed falls back to
        // 0.
        b.hasOffsetComp = false;
        b.extraOffset = 0;
        if (renderer->gameObject() != nullptr) {
            if (auto offset = renderer->gameObject()->GetComponent<UIEffectRendererOffset>()) {
                b.hasOffsetComp = true;
                b.extraOffset = offset->extraOffset;
            }
        }
    }
    // An unknown renderer calls for a full refresh, which reads the offset components again for
    // the whole set.
    if (!found) RefreshRenderers();
    ClearBaseAndSignatureBookmarks();
    ApplyIfPossible(true);
}

void UIEffectPreviewBinder::MarkDirtyAndApply() {
    ClearBaseAndSignatureBookmarks();
    ApplyIfPossible(true);
}

bool UIEffectPreviewBinder::IsReady() const {
    const uikit::UIWidget* a = depthAnchorWidget();
    // A live anchor is not enough; it must also have been given a draw call.
    return a != nullptr && a->drawCall() != nullptr;
}

void RegisterEffectBinderComponents() {
    engine::ComponentFactory::Register<UIEffectPreviewBinder>("UIEffectPreviewBinder");
    engine::ComponentFactory::Register<UIFxDepthAnchorWidget>("UIFxDepthAnchorWidget");
    engine::ComponentFactory::Register<UIEffectRendererOffset>("UIEffectRendererOffset");
}

namespace {
// The comma expression turns the void call into a value for a constant, so registration runs
// during static initialization.
const bool kRegistered = (RegisterEffectBinderComponents(), true);
}  // namespace
