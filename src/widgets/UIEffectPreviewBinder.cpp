#include "widgets/UIEffectPreviewBinder.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <functional>
#include <limits>
#include <typeinfo>

#include <nlohmann/json.hpp>

#include "engine/Application.h"
#include "engine/ComponentFactory.h"
#include "engine/GameObject.h"
#include "engine/Scene.h"
#include "engine/Time.h"
#include "widgets/UIFxDepthAnchorWidget.h"

namespace {

using engine::GameObject;
using engine::Material;
using engine::MaterialPropertyBlock;
using engine::Component;
using engine::Object;
using engine::Renderer;
using engine::Vector4;
using skeleton::SkeletonAnimation;

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr Vector4 kNaN4{kNaN, kNaN, kNaN, kNaN};

// Clone id -> source, shared by every binder.
std::unordered_map<int, std::weak_ptr<Material>>& SourceByCloneId() {
    static std::unordered_map<int, std::weak_ptr<Material>> map;
    return map;
}

bool IsBlank(const std::string& s) {
    return std::all_of(s.begin(), s.end(), [](unsigned char c) { return std::isspace(c) != 0; });
}

bool AllNaN(Vector4 v) { return std::isnan(v.x) && std::isnan(v.y) && std::isnan(v.z) && std::isnan(v.w); }

// Equal within a squared distance of 1e-10; two unset (NaN) vectors are equal too.
bool SameClip(Vector4 a, Vector4 b) {
    if (AllNaN(a) && AllNaN(b)) return true;
    return (a - b).sqrMagnitude() < 1e-10f;
}

bool AlphaDiffers(float a, float b) {
    const float larger = std::max(std::fabs(a), std::fabs(b));
    return std::fabs(a - b) >= std::max(1e-6f * larger, 8.0f * std::numeric_limits<float>::denorm_min());
}

// 32-bit arithmetic that wraps.
std::int32_t Mul(std::int32_t h, std::uint32_t k) {
    return static_cast<std::int32_t>(static_cast<std::uint32_t>(h) * k);
}
std::int32_t Xor(std::int32_t h, std::int32_t v) {
    return static_cast<std::int32_t>(static_cast<std::uint32_t>(h) ^ static_cast<std::uint32_t>(v));
}

std::int32_t TextHash(const std::string& s) {
    return static_cast<std::int32_t>(static_cast<std::uint32_t>(std::hash<std::string>{}(s)));
}

const char* ModeName(uikit::RenderQueue mode) {
    switch (mode) {
        case uikit::RenderQueue::Automatic: return "Automatic";
        case uikit::RenderQueue::StartAt: return "StartAt";
        case uikit::RenderQueue::Explicit: return "Explicit";
    }
    return "Automatic";
}

const char* BoolText(bool b) { return b ? "True" : "False"; }

bool EndsWithIgnoringCase(const std::string& s, std::string_view suffix) {
    if (s.size() < suffix.size()) return false;
    for (size_t i = 0; i < suffix.size(); ++i) {
        const auto a = static_cast<unsigned char>(s[s.size() - suffix.size() + i]);
        const auto b = static_cast<unsigned char>(suffix[i]);
        if (std::tolower(a) != std::tolower(b)) return false;
    }
    return true;
}

// The component as a binder: an exact type test, cheaper than a cast in hierarchy walks.
const UIEffectPreviewBinder* AsBinder(const engine::Component* c) {
    return c != nullptr && typeid(*c) == typeid(UIEffectPreviewBinder) ? static_cast<const UIEffectPreviewBinder*>(c) : nullptr;
}

template <class T>
bool Alive(const std::shared_ptr<T>& p) {
    return Object::IsAlive(p.get());
}

// Calls visit(component, renderer) for every live renderer below `o` (itself first, then its
// children depth first) that `self` owns: the nearest binder on the renderer's object or above
// it, and on an object with several binders the first of them, owns its renderers. Renderer
// collection and the watch hash both walk through here, so they never disagree on an owner.
template <class Visit>
void VisitOwnedRenderers(const GameObject& o, const UIEffectPreviewBinder* self, Visit&& visit,
                         const UIEffectPreviewBinder* owner = nullptr) {
    if (owner == nullptr) owner = self;
    for (const auto& c : o.components()) {
        if (const UIEffectPreviewBinder* b = AsBinder(c.get())) {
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
    ptr = w;
    ref = w != nullptr ? w->weak_from_this() : std::weak_ptr<engine::Object>();
}

uikit::UIWidget* UIEffectPreviewBinder::WidgetRef::Get() const {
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
    EnsureDepthAnchorWidget();
    RefreshRenderers();
    CacheOriginalQueues();
    RebuildPropertyIds();
    ApplyIfPossible(true);
}

void UIEffectPreviewBinder::Update() {
    if (!isActiveAndEnabled()) return;
    const long long frame = engine::Time::frameCount();
    if (frame >= nextRendererSetPollFrame_) {
        nextRendererSetPollFrame_ = frame + RendererPollIntervalFrames;
        if (RefreshIfChildRenderersChanged()) return;
    }
    ApplyIfPossible(false);
}

void UIEffectPreviewBinder::LateUpdate() {
    if (!isActiveAndEnabled()) return;
    ApplyIfPossible(false);
    if (!boundSkeletons_.empty()) {
        EnsureDepthAnchorWidget();
        if (depthAnchorWidget() != nullptr) SyncSkeletonQueuesAndSortingNow();
    }
}

void UIEffectPreviewBinder::OnTransformChildrenChanged() { nextRendererSetPollFrame_ = 0; }

void UIEffectPreviewBinder::OnTransformParentChanged() {
    nextRendererSetPollFrame_ = 0;
    ClearBaseAndSignatureBookmarks();
    InvalidatePanelCache();
}

void UIEffectPreviewBinder::OnDisable() {
    TeardownSkeletonBinding();
    ClearUIAlphaFromAllRenderers();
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
    if (!engine::Application::isPlaying()) {
        RestoreAllMeshRendererPreviewMaterials(true);
        RestoreOriginalQueues();
        RestoreOriginalSortingForAllBindings();
        originalSorting_.clear();
    }
}

void UIEffectPreviewBinder::OnDestroy() {
    TeardownSkeletonBinding();
    ClearUIAlphaFromAllRenderers();
    lastAppliedUIAlpha_ = kNaN;
    ClearClippingFromAllRenderers();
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
    StartCoroutine([](std::weak_ptr<engine::Object> weak) -> engine::Routine {
        co_await engine::WaitForNextFrame{};
        auto alive = weak.lock();
        if (!alive || alive->IsDestroyed()) co_return;
        auto* binder = static_cast<UIEffectPreviewBinder*>(alive.get());
        if (binder->isActiveAndEnabled()) binder->EnsureDepthAnchorWidget();
    }(self));
}

// ---- panel lookup ----

uikit::UIPanel* UIEffectPreviewBinder::FindPanel() {
    const long long frame = engine::Time::frameCount();
    if (cachedPanelFrame_ == frame && cachedPanel_ != nullptr && !cachedPanelRef_.expired() && !cachedPanel_->IsDestroyed()) {
        return cachedPanel_;
    }
    if (cachedPanelFrame_ == frame && cachedPanel_ == nullptr) return nullptr;
    const uikit::UIWidget* locator = panelLocator_.Get();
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
        out.push_back(std::shared_ptr<Renderer>(c, r));
    });
    return out;
}

void UIEffectPreviewBinder::RefreshRenderers() {
    if (!std::isnan(lastAppliedUIAlpha_)) ApplyUIAlphaToAllRenderers(1.0f);
    lastAppliedUIAlpha_ = kNaN;

    std::vector<std::shared_ptr<Renderer>> owned = CollectOwnedRenderers();
    std::unordered_set<int> wanted;
    wanted.reserve(owned.size());
    for (const auto& r : owned) wanted.insert(r->GetInstanceID());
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
        isSkeletonDriven_[r->GetInstanceID()] = b.skeleton != nullptr;
        renderers_.push_back(r);
        bindings_.push_back(std::move(b));
    }
    ReconcileSkeletonCaches();
    rendererWatchHash_ = ComputeRendererWatchHash();
}

int UIEffectPreviewBinder::ComputeRendererWatchHash() const {
    const GameObject* root = gameObject();
    if (root == nullptr) return 0;
    std::int32_t h = 0;
    auto visitRenderer = [&](const Renderer& r) {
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
            skeletonRenderer = FindSkeletonFor(r);
            driven = skeletonRenderer != nullptr;
        }
        if (driven) {
            if (skeletonRenderer && skeletonRenderer->skeletonData) h = Xor(Mul(h, 7919), skeletonRenderer->skeletonData->id());
            return;
        }
        const auto& mats = r.sharedMaterials();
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
    if (hash != rendererWatchHash_ || renderers_.empty()) {
        RebuildAndReapply();
        return true;
    }
    return false;
}

void UIEffectPreviewBinder::RebuildAndReapply() {
    ++rebuilds_;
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
        b.hasOffsetComp = false;
        b.extraOffset = 0;
        if (renderer->gameObject() != nullptr) {
            if (auto offset = renderer->gameObject()->GetComponent<UIEffectRendererOffset>()) {
                b.hasOffsetComp = true;
                b.extraOffset = offset->extraOffset;
            }
        }
    }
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
    return a != nullptr && a->drawCall() != nullptr;
}

void UIEffectPreviewBinder::CacheOriginalQueues() {
    // A material recorded before keeps its first queue: while editing, the binder writes queues
    // into shared materials itself, and a later record would take those for the originals.
    auto previous = std::move(originalQueues_);
    originalQueues_.clear();
    originalQueueMin_ = std::numeric_limits<int>::max();
    bool any = false;
    auto record = [&](const std::shared_ptr<Material>& m) {
        if (!Alive(m) || originalQueues_.count(m.get()) != 0) return;
        int q = m->renderQueue();
        if (auto it = previous.find(m.get()); it != previous.end() && it->second.material.lock() == m) q = it->second.queue;
        originalQueues_[m.get()] = {m, q};
        originalQueueMin_ = std::min(originalQueueMin_, q);
        any = true;
    };
    for (const auto& b : bindings_) {
        if (!Alive(b.renderer)) continue;
        const std::vector<std::shared_ptr<Material>>* list = &b.renderer->sharedMaterials();
        if (b.meshRenderer != nullptr && !b.skeleton) {
            if (auto it = originalMeshSharedMaterials_.find(b.renderer->GetInstanceID()); it != originalMeshSharedMaterials_.end()) {
                list = &it->second;
            }
        }
        for (const auto& m : *list) record(m);
    }
    if (!any) originalQueueMin_ = 3000;
}

// ---- anchors ----

void UIEffectPreviewBinder::EnsureDepthAnchorWidget() {
    GameObject* self = gameObject();
    if (self == nullptr || IsDestroyed()) return;
    if (!Alive(depthAnchor_)) {
        depthAnchor_.reset();
        for (const auto& child : self->children()) {
            if (child->name() != DepthAnchorName || child->IsDestroyed()) continue;
            if (auto w = child->GetComponent<uikit::UIWidget>(); w && !w->IsDestroyed()) depthAnchor_ = w;
            break;
        }
    }
    if (depthAnchor_ && dynamic_cast<UIFxDepthAnchorWidget*>(depthAnchor_.get()) == nullptr) {
        const int depth = depthAnchor_->depth();
        GameObject* holder = depthAnchor_->gameObject();
        DestroyOwned(depthAnchor_.get());
        depthAnchor_.reset();
        if (holder != nullptr && !holder->IsDestroyed()) {
            auto replacement = holder->AddComponent<UIFxDepthAnchorWidget>();
            replacement->set_depth(depth);
            depthAnchor_ = replacement;
        }
        lastAppliedBaseQueue_ = kNothingApplied;
    }
    if (!depthAnchor_) {
        auto object = GameObject::Create(DepthAnchorName, self);
        object->layer = self->layer;
        object->set_hideFlags(MainAnchorHideFlags);
        auto anchor = object->AddComponent<UIFxDepthAnchorWidget>();
        anchor->set_depth(uiDepth);
        anchor->set_hideFlags(MainAnchorHideFlags);
        depthAnchor_ = anchor;
        lastAppliedBaseQueue_ = kNothingApplied;
        return;
    }
    GameObject* holder = depthAnchor_->gameObject();
    if (holder != nullptr && holder->hideFlags() != MainAnchorHideFlags) holder->set_hideFlags(MainAnchorHideFlags);
    if (depthAnchor_->hideFlags() != MainAnchorHideFlags) depthAnchor_->set_hideFlags(MainAnchorHideFlags);
    if (depthAnchor_->depth() != uiDepth) {
        depthAnchor_->set_depth(uiDepth);
        depthAnchor_->MarkAsChanged();
        ClearBaseAndSignatureBookmarks();
        if (uikit::UIPanel* p = PanelOf(depthAnchor_.get())) {
            p->SortWidgets();
            p->Refresh();
        }
        if (!guardSkeletonSyncReentry_) SyncSkeletonQueuesAndSortingNow();
    }
}

bool UIEffectPreviewBinder::SubAnchorsAreUpToDate() const {
    const size_t n = renderers_.size();
    if (n < 2) return subAnchors_.empty();
    if (subAnchors_.size() != n - 1) return false;
    for (size_t i = 1; i < n; ++i) {
        const auto& a = subAnchors_[i - 1];
        const auto& r = renderers_[i];
        if (!Alive(a) || !Alive(r) || a->gameObject() == nullptr || r->gameObject() == nullptr) return false;
        if (a->gameObject()->parent() != r->gameObject()) return false;
        if (a->depth() != uiDepth + static_cast<int>(i)) return false;
    }
    return true;
}

void UIEffectPreviewBinder::SweepOrphanSubAnchors() {
    GameObject* self = gameObject();
    if (self == nullptr) return;
    std::vector<const GameObject*> hosts;
    for (size_t i = 1; i < renderers_.size(); ++i) {
        if (Alive(renderers_[i]) && renderers_[i]->gameObject() != nullptr) hosts.push_back(renderers_[i]->gameObject());
    }
    std::vector<std::shared_ptr<GameObject>> doomed;
    struct Walk {
        static void Visit(GameObject& o, const std::vector<const GameObject*>& hosts, std::vector<std::shared_ptr<GameObject>>& out) {
            for (const auto& child : o.children()) {
                const std::string& name = child->name();
                if (name.rfind(SubAnchorNamePrefix, 0) == 0) {
                    out.push_back(child);
                    continue;
                }
                if (name == SubAnchorName && std::find(hosts.begin(), hosts.end(), &o) == hosts.end()) {
                    out.push_back(child);
                    continue;
                }
                Visit(*child, hosts, out);
            }
        }
    };
    Walk::Visit(*self, hosts, doomed);
    for (auto& o : doomed) DestroyOwned(o.get());
}

uikit::UIWidget* UIEffectPreviewBinder::FindOrCreateSubAnchorChild(Renderer* renderer, int depth, bool& changed) {
    GameObject* host = renderer->gameObject();
    if (host == nullptr) return nullptr;
    std::shared_ptr<GameObject> child;
    for (const auto& c : host->children()) {
        if (c->name() == SubAnchorName && !c->IsDestroyed()) {
            child = c;
            break;
        }
    }
    if (!child) {
        child = GameObject::Create(SubAnchorName, host);
        child->layer = host->layer;
        changed = true;
    }
    std::shared_ptr<uikit::UIWidget> widget = child->GetComponent<uikit::UIWidget>();
    if (widget && widget->IsDestroyed()) widget.reset();
    if (!widget) widget = child->AddComponent<UIFxDepthAnchorWidget>();
    child->set_hideFlags(SubAnchorHideFlags);
    widget->set_hideFlags(SubAnchorHideFlags);
    if (widget->depth() != depth) {
        widget->set_depth(depth);
        widget->MarkAsChanged();
        changed = true;
    }
    subAnchors_.push_back(widget);
    return widget.get();
}

void UIEffectPreviewBinder::EnsurePerRendererSubAnchors() {
    if (SubAnchorsAreUpToDate()) return;
    SweepOrphanSubAnchors();
    subAnchors_.clear();
    const size_t n = renderers_.size();
    if (n < 2) return;
    bool changed = false;
    for (size_t i = 1; i < n; ++i) {
        if (!Alive(renderers_[i]) || renderers_[i]->gameObject() == nullptr) {
            subAnchors_.push_back(nullptr);
            continue;
        }
        if (FindOrCreateSubAnchorChild(renderers_[i].get(), uiDepth + static_cast<int>(i), changed) == nullptr) {
            subAnchors_.push_back(nullptr);
        }
    }
    if (changed) {
        ClearBaseAndSignatureBookmarks();
        if (uikit::UIPanel* p = PanelOf(depthAnchorWidget())) {
            p->SortWidgets();
            p->Refresh();
        }
    }
}

uikit::UIWidget* UIEffectPreviewBinder::GetAnchorForRendererIndex(int index) const {
    uikit::UIWidget* main = depthAnchorWidget();
    if (index <= 0) return main;
    const size_t at = static_cast<size_t>(index - 1);
    if (at < subAnchors_.size() && Alive(subAnchors_[at])) return subAnchors_[at].get();
    return main;
}

bool UIEffectPreviewBinder::TryGetBaseQueue(uikit::UIWidget* widget, int& queue) {
    queue = 0;
    if (widget == nullptr || widget->IsDestroyed()) return false;
    uikit::UIPanel* panel = PanelOf(widget);
    if (panel == nullptr) return false;
    uikit::UIDrawCall* dc = widget->drawCall();
    if (dc == nullptr) {
        const long long frame = engine::Time::frameCount();
        if (lastPanelRebuildFrame_ != frame) {
            lastPanelRebuildFrame_ = frame;
            panel->RebuildAllDrawCalls();
        }
        dc = widget->drawCall();
        if (dc == nullptr) {
            queue = panel->startingRenderQueue + widget->depth();
            return true;
        }
    }
    queue = dc->renderQueue() + (panel->renderQueue() == uikit::RenderQueue::Explicit ? widget->depth() : 0);
    return true;
}

int UIEffectPreviewBinder::ComputeSortingSignature() {
    std::int32_t h = 527;
    uikit::UIWidget* main = depthAnchorWidget();
    if (uikit::UIPanel* p = PanelOf(main)) {
        h = Xor(h, static_cast<std::int32_t>(p->renderQueue()));
        h = Xor(Mul(h, 31), p->useSortingOrder ? 1 : 0);
        h = Xor(Mul(h, 31), p->sortingOrder);
        h = Xor(Mul(h, 31), p->sortingLayerName.empty() ? 0 : TextHash(p->sortingLayerName));
        h = Mul(h, 31);
    }
    h = Xor(h, static_cast<std::int32_t>(bindings_.size()));
    for (size_t i = 0; i < bindings_.size(); ++i) {
        uikit::UIWidget* a = GetAnchorForRendererIndex(static_cast<int>(i));
        const uikit::UIDrawCall* dc = a != nullptr ? a->drawCall() : nullptr;
        const std::int32_t depth = a != nullptr ? a->depth() : 0;
        const std::int32_t order = dc != nullptr ? dc->sortingOrder() : kNothingApplied;
        const std::int32_t rq = dc != nullptr ? dc->renderQueue() : kNothingApplied;
        h = Xor(Mul(Xor(Mul(Xor(Mul(h, 31), depth), 31), order), 31), rq);
    }
    return h;
}

// ---- apply ----

void UIEffectPreviewBinder::ApplyIfPossible(bool force) {
    EnsureDepthAnchorWidget();
    uikit::UIWidget* main = depthAnchorWidget();
    if (main == nullptr) return;
    EnsurePerRendererSubAnchors();

    const float alpha = std::clamp(main->finalAlpha(), 0.0f, 1.0f);
    const bool alphaChanged = std::isnan(lastAppliedUIAlpha_) || AlphaDiffers(alpha, lastAppliedUIAlpha_);

    int baseQueue = 0;
    if (!TryGetBaseQueue(main, baseQueue)) {
        if (alphaChanged) ApplyUIAlphaToAllRenderers(alpha);
        return;
    }
    Vector4 clipWorldPanel = kNaN4;
    Vector4 clipArea = kNaN4;
    std::string hint;
    ComputeClipVectors(clipWorldPanel, clipArea, hint);
    const bool clipChanged =
        enableClippingPreview && (!SameClip(clipWorldPanel, lastClipWorldPanel_) || !SameClip(clipArea, lastClipArea_));
    const int signature = ComputeSortingSignature();
    if (!force && !alphaChanged && !clipChanged && enableClippingPreview == lastEnableClippingPreview_ &&
        baseQueue == lastAppliedBaseQueue_ && signature == lastAppliedSortingSignature_) {
        return;
    }
    lastAppliedBaseQueue_ = baseQueue;
    lastAppliedSortingSignature_ = signature;
    lastEnableClippingPreview_ = enableClippingPreview;
    if (enableClippingPreview) {
        lastClipWorldPanel_ = clipWorldPanel;
        lastClipArea_ = clipArea;
    }

    const bool playing = engine::Application::isPlaying();
    for (size_t i = 0; i < bindings_.size(); ++i) {
        const RendererBinding& b = bindings_[i];
        if (!Alive(b.renderer)) continue;
        uikit::UIWidget* a = GetAnchorForRendererIndex(static_cast<int>(i));
        const bool skeletonQueued = Alive(b.skeleton) && MapFor(b.skeleton.get()) != nullptr;
        if (!skeletonQueued) {
            int slotQueue = baseQueue;
            int anchorQueue = 0;
            if (a != nullptr && a != main && TryGetBaseQueue(a, anchorQueue)) slotQueue = anchorQueue;
            const int queue = slotQueue + (b.hasOffsetComp ? b.extraOffset : 0);
            const std::vector<std::shared_ptr<Material>>* mats = nullptr;
            if (playing) {
                mats = &b.renderer->materials();
            } else if (b.meshRenderer != nullptr && !b.skeleton) {
                mats = EnsureMeshRendererPreviewMaterials(b.meshRenderer);
            } else {
                mats = &b.renderer->sharedMaterials();
            }
            if (mats != nullptr) {
                for (const auto& m : *mats) {
                    if (Alive(m)) m->set_renderQueue(queue);
                }
            }
        }
        ApplyRendererSortingForUI(b, a);
        if (enableClippingPreview) {
            PushClippingToRenderer(b.renderer.get(), clipWorldPanel, clipArea);
        } else {
            ClearClippingFromRenderer(b.renderer.get());
        }
    }
    if (alphaChanged) ApplyUIAlphaToAllRenderers(alpha);
}

void UIEffectPreviewBinder::RecordOriginalSorting(Renderer* renderer) {
    const int id = renderer->GetInstanceID();
    if (originalSorting_.count(id) == 0) originalSorting_[id] = {renderer->sortingOrder(), renderer->sortingLayerName()};
}

void UIEffectPreviewBinder::SetSortingFromAnchor(Renderer* renderer, uikit::UIWidget* anchor) {
    RecordOriginalSorting(renderer);
    uikit::UIPanel* panel = PanelOf(anchor);
    if (panel == nullptr) return;
    int order = 0;
    if (panel->renderQueue() == uikit::RenderQueue::Explicit) {
        order = anchor != nullptr ? anchor->depth() : uiDepth;
    } else {
        const uikit::UIDrawCall* dc = anchor != nullptr ? anchor->drawCall() : nullptr;
        order = dc != nullptr ? dc->sortingOrder() : 0;
    }
    const std::string layer = panel->useSortingOrder ? panel->sortingLayerName : std::string();
    if (renderer->sortingOrder() != order) renderer->set_sortingOrder(order);
    if (renderer->sortingLayerName() != (layer.empty() ? engine::SortingLayer::IDToName(0) : layer)) {
        renderer->set_sortingLayerName(layer);
    }
}

void UIEffectPreviewBinder::ApplyRendererSortingForUI(const RendererBinding& binding, uikit::UIWidget* anchor) {
    if (binding.meshRenderer == nullptr || binding.meshRenderer->IsDestroyed()) return;
    SetSortingFromAnchor(binding.meshRenderer, anchor);
}

// ---- clipping and alpha ----

int UIEffectPreviewBinder::UIAlphaPropertyId() {
    static const int id = engine::PropertyToID("_UIAlpha");
    return id;
}

void UIEffectPreviewBinder::RebuildPropertyIds() {
    auto id = [](const std::string& name) { return IsBlank(name) ? -1 : engine::PropertyToID(name); };
    clipPidWorldPanel_ = id(clipPropertyWorldPanel);
    clipPidArea_ = id(clipPropertyArea);
    clipPidOpenUI_ = id(clipPropertyOpenUI);
}

engine::MaterialPropertyBlock& UIEffectPreviewBinder::BlockFor(Renderer* renderer) { return mpbByRenderer_[renderer]; }

bool UIEffectPreviewBinder::FillClipFromCorners(const std::array<engine::Vector3, 4>& corners, const GameObject* reference,
                                                Vector4& clipWorldPanel, Vector4& clipArea) const {
    if (reference == nullptr) return false;
    const engine::Vector3 o = reference->TransformVector({clipCenterOffset.x, clipCenterOffset.y, 0.0f});
    const engine::Vector2 r = clipReduceSize;
    const float xMin = corners[0].x + o.x + r.x / 2.0f;
    const float xMax = corners[2].x + o.x - r.x / 2.0f;
    const float yMin = corners[0].y + o.y + r.y / 2.0f;
    const float yMax = corners[2].y + o.y - r.y / 2.0f;
    clipWorldPanel = {xMin, xMax, yMin, yMax};
    clipArea = {xMin, yMin, xMax, yMax};
    return true;
}

void UIEffectPreviewBinder::ComputeClipVectors(Vector4& clipWorldPanel, Vector4& clipArea, std::string& clipSourceHint) {
    clipWorldPanel = kNaN4;
    clipArea = kNaN4;
    clipSourceHint.clear();
    if (uikit::UIWidget* source = clipSource_.Get()) {
        FillClipFromCorners(source->worldCorners(), source->gameObject(), clipWorldPanel, clipArea);
        clipSourceHint = "裁剪参考 Widget";
        return;
    }
    uikit::UIPanel* panel = FindPanel();
    if (panel != nullptr && panel->clipping() != uikit::Clipping::None) {
        FillClipFromCorners(panel->worldCorners(), panel->gameObject(), clipWorldPanel, clipArea);
        clipSourceHint = "Panel 裁剪区域 (SoftClip/TextureMask)";
        return;
    }
    if (uikit::UIWidget* locator = panelLocator_.Get()) {
        FillClipFromCorners(locator->worldCorners(), locator->gameObject(), clipWorldPanel, clipArea);
        clipSourceHint = "面板定位 Widget（面板未开裁剪）";
        return;
    }
    if (panel != nullptr) {
        FillClipFromCorners(panel->worldCorners(), panel->gameObject(), clipWorldPanel, clipArea);
        clipSourceHint = "Panel 世界包围盒（无裁剪参考 Widget）";
    }
}

bool UIEffectPreviewBinder::TryGetClipPreviewVectors(Vector4& clipWorldPanel, Vector4& clipArea, std::string& clipSourceHint) {
    ComputeClipVectors(clipWorldPanel, clipArea, clipSourceHint);
    return !std::isnan(clipWorldPanel.x);
}

void UIEffectPreviewBinder::ApplyClippingProperties(Renderer* renderer, Vector4 worldPanel, Vector4 area, float open) {
    MaterialPropertyBlock& block = BlockFor(renderer);
    auto write = [&] {
        if (clipPidWorldPanel_ != -1) block.SetVector(clipPidWorldPanel_, worldPanel);
        if (clipPidArea_ != -1) block.SetVector(clipPidArea_, area);
        if (clipPidOpenUI_ != -1) block.SetFloat(clipPidOpenUI_, open);
    };
    renderer->GetPropertyBlock(block);
    write();
    renderer->SetPropertyBlock(block);
    const auto& mats = renderer->sharedMaterials();
    for (size_t i = 0; i < mats.size(); ++i) {
        if (!Alive(mats[i])) continue;
        renderer->GetPropertyBlock(block, static_cast<int>(i));
        if (block.isEmpty()) continue;
        write();
        renderer->SetPropertyBlock(block, static_cast<int>(i));
    }
}

void UIEffectPreviewBinder::PushClippingToRenderer(Renderer* renderer, Vector4 clipWorldPanel, Vector4 clipArea) {
    if (!Object::IsAlive(renderer) || std::isnan(clipWorldPanel.x) || std::isnan(clipArea.x)) return;
    ApplyClippingProperties(renderer, clipWorldPanel, clipArea, 1.0f);
}

void UIEffectPreviewBinder::ClearClippingFromRenderer(Renderer* renderer) {
    if (!Object::IsAlive(renderer)) return;
    ApplyClippingProperties(renderer, Vector4{}, ClipReleaseAreaXyXy, 0.0f);
}

void UIEffectPreviewBinder::ClearClippingFromAllRenderers() {
    for (const auto& r : renderers_) ClearClippingFromRenderer(r.get());
}

void UIEffectPreviewBinder::ApplyUIAlphaToRenderer(Renderer* renderer, float alpha) {
    if (!Object::IsAlive(renderer)) return;
    MaterialPropertyBlock& block = BlockFor(renderer);
    renderer->GetPropertyBlock(block);
    block.SetFloat(UIAlphaPropertyId(), alpha);
    renderer->SetPropertyBlock(block);
}

void UIEffectPreviewBinder::ApplyUIAlphaToAllRenderers(float alpha) {
    for (const auto& r : renderers_) ApplyUIAlphaToRenderer(r.get(), alpha);
    lastAppliedUIAlpha_ = alpha;
}

void UIEffectPreviewBinder::ClearUIAlphaFromAllRenderers() {
    if (!renderers_.empty() && !std::isnan(lastAppliedUIAlpha_)) ApplyUIAlphaToAllRenderers(1.0f);
}

// ---- skeletons ----

std::string UIEffectPreviewBinder::SkeletonFxStableMaterialDisplayName(const Material* source) {
    const std::string name = source != nullptr ? source->name() : std::string();
    if (name.empty()) return "(clone)";
    if (EndsWithIgnoringCase(name, "(clone)")) return name;
    return name + "(clone)";
}

UIEffectPreviewBinder::CloneMap* UIEffectPreviewBinder::MapFor(const SkeletonAnimation* skeletonRenderer) {
    if (skeletonRenderer == nullptr) return nullptr;
    auto it = skeletonOverrideMats_.find(skeletonRenderer->GetInstanceID());
    return it == skeletonOverrideMats_.end() ? nullptr : &it->second;
}

std::shared_ptr<Material> UIEffectPreviewBinder::MakeRegisteredClone(const std::shared_ptr<Material>& source) {
    auto clone = std::make_shared<Material>(*source);
    clone->set_name(SkeletonFxStableMaterialDisplayName(source.get()));
    clone->set_hideFlags(CloneHideFlags);
    fxOwnedSkeletonMaterialIds_.insert(clone->GetInstanceID());
    SourceByCloneId()[clone->GetInstanceID()] = source;
    return clone;
}

void UIEffectPreviewBinder::DestroyClone(const std::shared_ptr<Material>& clone) {
    if (!clone) return;
    fxOwnedSkeletonMaterialIds_.erase(clone->GetInstanceID());
    SourceByCloneId().erase(clone->GetInstanceID());
    if (!clone->IsDestroyed()) DestroyOwned(clone.get());
}

std::shared_ptr<Material> UIEffectPreviewBinder::EnsureOwnedClone(const std::shared_ptr<Material>& source, CloneMap* map,
                                                                  SkeletonAnimation* skeletonRenderer) {
    if (!Alive(source) || map == nullptr) return source;
    for (const auto& [src, clone] : *map) {
        if (src == source) return clone;
    }
    if (fxOwnedSkeletonMaterialIds_.count(source->GetInstanceID()) != 0) return source;
    if (originalQueues_.count(source.get()) == 0) {
        originalQueues_[source.get()] = {source, source->renderQueue()};
        originalQueueMin_ = std::min(originalQueueMin_, source->renderQueue());
    }
    auto clone = MakeRegisteredClone(source);
    map->emplace_back(source, clone);
    if (skeletonRenderer != nullptr) skeletonRenderer->customMaterialOverride()[source] = clone;
    return clone;
}

UIEffectPreviewBinder::CloneMap UIEffectPreviewBinder::BuildAtlasMaterialCloneMap(SkeletonAnimation* skeletonRenderer) {
    CloneMap map;
    if (skeletonRenderer == nullptr || !skeletonRenderer->skeletonData) return map;
    for (const auto& atlas : skeletonRenderer->skeletonData->atlases) {
        if (!atlas) continue;
        for (const auto& m : atlas->materials) {
            if (!Alive(m)) continue;
            if (std::any_of(map.begin(), map.end(), [&](const auto& e) { return e.first == m; })) continue;
            map.emplace_back(m, MakeRegisteredClone(m));
        }
    }
    return map;
}

int UIEffectPreviewBinder::GetRendererBindingIndexForSkeleton(const SkeletonAnimation* skeletonRenderer) const {
    const GameObject* own = skeletonRenderer != nullptr ? skeletonRenderer->gameObject() : nullptr;
    const bool objectHasRenderer = own != nullptr && own->GetComponent<Renderer>() != nullptr;
    int first = -1;
    for (size_t i = 0; i < bindings_.size(); ++i) {
        if (bindings_[i].skeleton.get() != skeletonRenderer) continue;
        if (first < 0) first = static_cast<int>(i);
        if (!objectHasRenderer || (bindings_[i].renderer && bindings_[i].renderer->gameObject() == own)) return static_cast<int>(i);
    }
    return first < 0 ? 0 : first;
}

uikit::UIWidget* UIEffectPreviewBinder::GetAnchorForSkeleton(const SkeletonAnimation* skeletonRenderer) const {
    return GetAnchorForRendererIndex(GetRendererBindingIndexForSkeleton(skeletonRenderer));
}

bool UIEffectPreviewBinder::TryGetBaseQueueForSkeleton(const SkeletonAnimation* skeletonRenderer, int& queue) {
    return TryGetBaseQueue(GetAnchorForSkeleton(skeletonRenderer), queue);
}

void UIEffectPreviewBinder::Subscribe(const std::shared_ptr<SkeletonAnimation>& skeletonRenderer) {
    Unsubscribe(skeletonRenderer.get());
    Subscription sub;
    sub.skeleton = skeletonRenderer;
    sub.rebuild = skeletonRenderer->OnRebuild.Add([this](SkeletonAnimation* s) { OnSkeletonRebuild(s); });
    sub.mesh = skeletonRenderer->OnMeshAndMaterialsUpdated.Add([this](SkeletonAnimation* s) { OnSkeletonMeshAndMaterialsUpdated(s); });
    skeletonSubscriptions_[skeletonRenderer->GetInstanceID()] = sub;
}

void UIEffectPreviewBinder::Unsubscribe(SkeletonAnimation* skeletonRenderer) {
    if (skeletonRenderer == nullptr) return;
    auto it = skeletonSubscriptions_.find(skeletonRenderer->GetInstanceID());
    if (it == skeletonSubscriptions_.end()) return;
    skeletonRenderer->OnRebuild.Remove(it->second.rebuild);
    skeletonRenderer->OnMeshAndMaterialsUpdated.Remove(it->second.mesh);
    skeletonSubscriptions_.erase(it);
}

void UIEffectPreviewBinder::ReconcileSkeletonCaches() {
    std::unordered_set<int> wanted;
    for (const auto& b : bindings_) {
        if (Alive(b.skeleton)) wanted.insert(b.skeleton->GetInstanceID());
    }
    for (size_t i = boundSkeletons_.size(); i-- > 0;) {
        auto s = boundSkeletons_[i];
        if (!Alive(s)) {
            boundSkeletons_.erase(boundSkeletons_.begin() + static_cast<std::ptrdiff_t>(i));
            continue;
        }
        if (wanted.count(s->GetInstanceID()) != 0) continue;
        Unsubscribe(s.get());
        if (auto it = skeletonOverrideMats_.find(s->GetInstanceID()); it != skeletonOverrideMats_.end()) {
            CloneMap clones = std::move(it->second);
            skeletonOverrideMats_.erase(it);
            for (const auto& [src, clone] : clones) {
                auto& overrides = s->customMaterialOverride();
                if (auto o = overrides.find(src); o != overrides.end() && o->second == clone) overrides.erase(o);
                DestroyClone(clone);
            }
        }
        boundSkeletons_.erase(boundSkeletons_.begin() + static_cast<std::ptrdiff_t>(i));
    }
    for (const auto& b : bindings_) {
        if (!Alive(b.skeleton)) continue;
        const int id = b.skeleton->GetInstanceID();
        const bool bound = std::find(boundSkeletons_.begin(), boundSkeletons_.end(), b.skeleton) != boundSkeletons_.end();
        if (skeletonOverrideMats_.count(id) == 0) {
            skeletonOverrideMats_[id] = BuildAtlasMaterialCloneMap(b.skeleton.get());
            if (!bound) boundSkeletons_.push_back(b.skeleton);
            Subscribe(b.skeleton);
        } else if (!bound) {
            boundSkeletons_.push_back(b.skeleton);
            Subscribe(b.skeleton);
        }
    }
}

void UIEffectPreviewBinder::EnsureSkeletonMeshUsesOverrideMaterials(SkeletonAnimation* skeletonRenderer, CloneMap& map) {
    engine::MeshRenderer* mr = skeletonRenderer->meshRenderer();
    if (mr == nullptr) return;
    const auto& current = mr->sharedMaterials();
    // Most frames every slot already holds an owned clone: nothing to build then.
    const bool allOwned = std::all_of(current.begin(), current.end(), [&](const auto& m) {
        return !Alive(m) || fxOwnedSkeletonMaterialIds_.count(m->GetInstanceID()) != 0;
    });
    if (allOwned) return;
    bool changed = false;
    std::vector<std::shared_ptr<Material>> list;
    list.reserve(current.size());
    for (const auto& m : current) {
        auto owned = EnsureOwnedClone(m, &map, skeletonRenderer);
        if (owned != m) changed = true;
        list.push_back(std::move(owned));
    }
    if (changed) mr->set_sharedMaterials(std::move(list));
}

void UIEffectPreviewBinder::ApplySkeletonOverridesForRenderer(SkeletonAnimation* skeletonRenderer, CloneMap& map, int baseQueue) {
    if (skeletonRenderer == nullptr) return;
    int offset = 0;
    for (const auto& b : bindings_) {
        if (b.skeleton.get() == skeletonRenderer && b.hasOffsetComp) {
            offset = b.extraOffset;
            break;
        }
    }
    EnsureSkeletonMeshUsesOverrideMaterials(skeletonRenderer, map);
    auto& overrides = skeletonRenderer->customMaterialOverride();
    const int queue = baseQueue + offset;
    for (const auto& [src, clone] : map) {
        if (!Alive(src) || !Alive(clone)) continue;
        if (clone->renderQueue() != queue) clone->set_renderQueue(queue);
        auto& entry = overrides[src];
        if (entry != clone) entry = clone;
        if (fxOwnedSkeletonMaterialIds_.count(clone->GetInstanceID()) != 0 &&
            clone->IsKeywordEnabled(SkeletonClipKeyword) != enableClippingPreview) {
            if (enableClippingPreview) {
                clone->EnableKeyword(SkeletonClipKeyword);
            } else {
                clone->DisableKeyword(SkeletonClipKeyword);
            }
        }
    }
    if (depthAnchorWidget() != nullptr) {
        if (engine::MeshRenderer* mr = skeletonRenderer->meshRenderer()) SetSortingFromAnchor(mr, GetAnchorForSkeleton(skeletonRenderer));
    }
    PushOrClearSkeletonUIClip(skeletonRenderer);
}

void UIEffectPreviewBinder::PushOrClearSkeletonUIClip(SkeletonAnimation* skeletonRenderer) {
    engine::MeshRenderer* mr = skeletonRenderer->meshRenderer();
    if (mr == nullptr) return;
    const int id = mr->GetInstanceID();
    const bool pushed = skeletonClipPushedRendererIds_.count(id) != 0;
    if (!enableClippingPreview) {
        if (lastSkeletonClipEnabled_ || pushed) {
            ClearClippingFromRenderer(mr);
            skeletonClipPushedRendererIds_.erase(id);
        }
        lastSkeletonClipEnabled_ = false;
        return;
    }
    Vector4 wp;
    Vector4 area;
    std::string hint;
    ComputeClipVectors(wp, area, hint);
    if (std::isnan(wp.x) || std::isnan(area.x)) return;
    if (SameClip(wp, lastSkeletonClipWp_) && SameClip(area, lastSkeletonClipArea_) && lastSkeletonClipEnabled_ && pushed) return;
    PushClippingToRenderer(mr, wp, area);
    lastSkeletonClipWp_ = wp;
    lastSkeletonClipArea_ = area;
    lastSkeletonClipEnabled_ = true;
    skeletonClipPushedRendererIds_.insert(id);
}

void UIEffectPreviewBinder::SyncSkeletonQueuesAndSortingNow() {
    if (boundSkeletons_.empty() || depthAnchorWidget() == nullptr) return;
    struct Guard {
        bool& flag;
        explicit Guard(bool& f) : flag(f) { flag = true; }
        ~Guard() { flag = false; }
    } guard(guardSkeletonSyncReentry_);
    auto skeletons = boundSkeletons_;
    for (const auto& s : skeletons) {
        if (!Alive(s)) continue;
        CloneMap* map = MapFor(s.get());
        int queue = 0;
        if (map == nullptr || !TryGetBaseQueueForSkeleton(s.get(), queue)) continue;
        ApplySkeletonOverridesForRenderer(s.get(), *map, queue);
    }
}

void UIEffectPreviewBinder::OnSkeletonRebuild(SkeletonAnimation* skeletonRenderer) {
    if (skeletonRenderer == nullptr || !isActiveAndEnabled()) return;
    CloneMap* map = MapFor(skeletonRenderer);
    if (map == nullptr) return;
    auto& overrides = skeletonRenderer->customMaterialOverride();
    for (const auto& [src, clone] : *map) {
        if (Alive(src) && Alive(clone)) overrides[src] = clone;
    }
}

void UIEffectPreviewBinder::OnSkeletonMeshAndMaterialsUpdated(SkeletonAnimation* skeletonRenderer) {
    if (skeletonRenderer == nullptr || !isActiveAndEnabled() || depthAnchorWidget() == nullptr) return;
    CloneMap* map = MapFor(skeletonRenderer);
    int queue = 0;
    if (map == nullptr || !TryGetBaseQueueForSkeleton(skeletonRenderer, queue)) return;
    ApplySkeletonOverridesForRenderer(skeletonRenderer, *map, queue);
}

void UIEffectPreviewBinder::TeardownSkeletonBinding() {
    for (const auto& s : boundSkeletons_) {
        if (!Alive(s)) continue;
        Unsubscribe(s.get());
        s->customMaterialOverride().clear();
    }
    for (auto& [id, sub] : skeletonSubscriptions_) {
        if (auto s = sub.skeleton.lock()) {
            s->OnRebuild.Remove(sub.rebuild);
            s->OnMeshAndMaterialsUpdated.Remove(sub.mesh);
        }
    }
    auto maps = std::move(skeletonOverrideMats_);
    skeletonOverrideMats_.clear();
    for (auto& [id, map] : maps) {
        for (const auto& [src, clone] : map) DestroyClone(clone);
    }
    boundSkeletons_.clear();
    skeletonSubscriptions_.clear();
    fxOwnedSkeletonMaterialIds_.clear();
}

void UIEffectPreviewBinder::NotifySkeletonDataChanged(SkeletonAnimation* skeletonRenderer) {
    if (skeletonRenderer == nullptr) return;
    const bool bound = std::any_of(boundSkeletons_.begin(), boundSkeletons_.end(),
                                   [&](const auto& s) { return s.get() == skeletonRenderer; });
    if (!bound) return;
    if (auto it = skeletonOverrideMats_.find(skeletonRenderer->GetInstanceID()); it != skeletonOverrideMats_.end()) {
        CloneMap old = std::move(it->second);
        skeletonOverrideMats_.erase(it);
        for (const auto& [src, clone] : old) DestroyClone(clone);
    }
    skeletonOverrideMats_[skeletonRenderer->GetInstanceID()] = BuildAtlasMaterialCloneMap(skeletonRenderer);
    SyncRendererWatchHash();
    ApplyIfPossible(true);
}

void UIEffectPreviewBinder::RegenerateClonesForSource(const std::shared_ptr<Material>& material) {
    if (!material || skeletonOverrideMats_.empty()) return;
    bool changed = false;
    for (auto& [skeletonId, map] : skeletonOverrideMats_) {
        for (auto& entry : map) {
            if (!entry.first || entry.first->GetInstanceID() != material->GetInstanceID()) continue;
            std::shared_ptr<Material> old = entry.second;
            const int queue = Alive(old) ? old->renderQueue() : material->renderQueue();
            auto fresh = MakeRegisteredClone(material);
            fresh->set_renderQueue(queue);
            entry.second = fresh;
            for (const auto& s : boundSkeletons_) {
                if (!Alive(s) || s->GetInstanceID() != skeletonId) continue;
                s->customMaterialOverride()[entry.first] = fresh;
                if (engine::MeshRenderer* mr = s->meshRenderer()) {
                    auto list = mr->sharedMaterials();
                    bool swapped = false;
                    for (auto& m : list) {
                        if (m && m == old) {
                            m = fresh;
                            swapped = true;
                        }
                    }
                    if (swapped) mr->set_sharedMaterials(std::move(list));
                }
            }
            if (enableClippingPreview) {
                fresh->EnableKeyword(SkeletonClipKeyword);
            } else {
                fresh->DisableKeyword(SkeletonClipKeyword);
            }
            DestroyClone(old);
            changed = true;
            break;
        }
    }
    if (changed) ApplyIfPossible(true);
}

void UIEffectPreviewBinder::CollectSkeletonSourceMaterials(std::vector<std::shared_ptr<Material>>* list) const {
    if (list == nullptr || skeletonOverrideMats_.empty()) return;
    std::unordered_set<int> seen;
    for (const auto& m : *list) {
        if (m) seen.insert(m->GetInstanceID());
    }
    for (const auto& [id, map] : skeletonOverrideMats_) {
        for (const auto& [src, clone] : map) {
            if (!Alive(src)) continue;
            const int sid = src->GetInstanceID();
            if (fxOwnedSkeletonMaterialIds_.count(sid) != 0 || SourceByCloneId().count(sid) != 0) continue;
            if (seen.insert(sid).second) list->push_back(src);
        }
    }
}

bool UIEffectPreviewBinder::TryGetSourceForClone(const Material* clone, std::shared_ptr<Material>& source) {
    source.reset();
    if (clone == nullptr) return false;
    auto it = SourceByCloneId().find(clone->GetInstanceID());
    if (it == SourceByCloneId().end()) return false;
    source = it->second.lock();
    if (!Alive(source)) {
        source.reset();
        return false;
    }
    return true;
}

std::shared_ptr<Material> UIEffectPreviewBinder::SkeletonCloneOf(const SkeletonAnimation* skeletonRenderer, const Material* source) const {
    if (skeletonRenderer == nullptr) return nullptr;
    auto it = skeletonOverrideMats_.find(skeletonRenderer->GetInstanceID());
    if (it == skeletonOverrideMats_.end()) return nullptr;
    for (const auto& [src, clone] : it->second) {
        if (src.get() == source) return clone;
    }
    return nullptr;
}

// ---- preview materials (editing) and restoration ----

void UIEffectPreviewBinder::DestroyMeshPreviewClone(const std::shared_ptr<Material>& clone) {
    if (!clone) return;
    fxOwnedMeshMaterialIds_.erase(clone->GetInstanceID());
    meshSourceByCloneId_.erase(clone->GetInstanceID());
    if (!clone->IsDestroyed()) DestroyOwned(clone.get());
}

void UIEffectPreviewBinder::DestroyPreviewClonesOf(int rendererId) {
    auto it = previewMeshMaterials_.find(rendererId);
    if (it == previewMeshMaterials_.end()) return;
    for (auto& c : it->second) {
        DestroyMeshPreviewClone(c);
        c.reset();
    }
}

bool UIEffectPreviewBinder::MeshPreviewSourcesChanged(const engine::MeshRenderer& renderer) const {
    const int id = renderer.GetInstanceID();
    auto rec = originalMeshSharedMaterials_.find(id);
    if (rec == originalMeshSharedMaterials_.end()) return true;
    const auto& current = renderer.sharedMaterials();
    if (current.size() != rec->second.size()) return true;
    auto clones = previewMeshMaterials_.find(id);
    for (size_t i = 0; i < current.size(); ++i) {
        const bool isRecorded = current[i] == rec->second[i];
        const bool isClone = clones != previewMeshMaterials_.end() && i < clones->second.size() && clones->second[i] &&
                             current[i] == clones->second[i];
        if (!isRecorded && !isClone) return true;
    }
    return false;
}

const std::vector<std::shared_ptr<Material>>* UIEffectPreviewBinder::EnsureMeshRendererPreviewMaterials(engine::MeshRenderer* meshRenderer) {
    if (!Object::IsAlive(meshRenderer)) return nullptr;
    const int id = meshRenderer->GetInstanceID();
    if (MeshPreviewSourcesChanged(*meshRenderer)) {
        std::vector<std::shared_ptr<Material>> record;
        const auto& current = meshRenderer->sharedMaterials();
        auto clones = previewMeshMaterials_.find(id);
        for (const auto& m : current) {
            std::shared_ptr<Material> entry = m;
            if (m && clones != previewMeshMaterials_.end() &&
                std::find(clones->second.begin(), clones->second.end(), m) != clones->second.end()) {
                if (auto src = meshSourceByCloneId_.find(m->GetInstanceID()); src != meshSourceByCloneId_.end()) entry = src->second;
            }
            record.push_back(std::move(entry));
        }
        originalMeshSharedMaterials_[id] = std::move(record);
        DestroyPreviewClonesOf(id);
    }
    const auto& record = originalMeshSharedMaterials_[id];
    auto& clones = previewMeshMaterials_[id];
    if (clones.size() != record.size()) {
        for (auto& c : clones) DestroyMeshPreviewClone(c);
        clones.assign(record.size(), nullptr);
    }
    for (size_t i = 0; i < record.size(); ++i) {
        if (!record[i]) {
            DestroyMeshPreviewClone(clones[i]);
            clones[i].reset();
            continue;
        }
        bool fresh = !clones[i];
        if (!fresh) {
            auto src = meshSourceByCloneId_.find(clones[i]->GetInstanceID());
            fresh = src == meshSourceByCloneId_.end() || src->second != record[i];
        }
        if (!fresh) continue;
        DestroyMeshPreviewClone(clones[i]);
        auto clone = std::make_shared<Material>(*record[i]);
        clone->set_name(record[i]->name() + "(UIFXClone)");
        clone->set_hideFlags(CloneHideFlags);
        fxOwnedMeshMaterialIds_.insert(clone->GetInstanceID());
        meshSourceByCloneId_[clone->GetInstanceID()] = record[i];
        clones[i] = std::move(clone);
    }
    if (meshRenderer->sharedMaterials() != clones) meshRenderer->set_sharedMaterials(clones);
    return &clones;
}

void UIEffectPreviewBinder::ReleaseMeshPreviewClones(int rendererId) {
    DestroyPreviewClonesOf(rendererId);
    previewMeshMaterials_.erase(rendererId);
}

void UIEffectPreviewBinder::RestoreMeshRendererPreviewMaterials(engine::MeshRenderer* meshRenderer, bool destroyClones) {
    if (meshRenderer == nullptr) return;
    const int id = meshRenderer->GetInstanceID();
    auto rec = originalMeshSharedMaterials_.find(id);
    if (rec != originalMeshSharedMaterials_.end() && !meshRenderer->IsDestroyed()) meshRenderer->set_sharedMaterials(rec->second);
    if (destroyClones) {
        ReleaseMeshPreviewClones(id);
        originalMeshSharedMaterials_.erase(id);
    }
}

void UIEffectPreviewBinder::RestoreAllMeshRendererPreviewMaterials(bool destroyClones) {
    for (const auto& b : bindings_) {
        if (b.meshRenderer != nullptr && !b.skeleton && Alive(b.renderer)) RestoreMeshRendererPreviewMaterials(b.meshRenderer, destroyClones);
    }
    if (destroyClones) {
        for (auto& [id, clones] : previewMeshMaterials_) {
            for (auto& c : clones) DestroyMeshPreviewClone(c);
        }
        originalMeshSharedMaterials_.clear();
        previewMeshMaterials_.clear();
        meshSourceByCloneId_.clear();
        fxOwnedMeshMaterialIds_.clear();
    }
}

void UIEffectPreviewBinder::RestoreOriginalQueues() {
    for (auto& [ptr, rec] : originalQueues_) {
        if (auto m = rec.material.lock(); Alive(m)) m->set_renderQueue(rec.queue);
    }
}

void UIEffectPreviewBinder::RestoreOriginalSorting(Renderer* renderer) {
    if (!Object::IsAlive(renderer)) return;
    auto it = originalSorting_.find(renderer->GetInstanceID());
    if (it == originalSorting_.end()) return;
    renderer->set_sortingOrder(it->second.sortingOrder);
    renderer->set_sortingLayerName(it->second.sortingLayerName);
    originalSorting_.erase(it);
}

void UIEffectPreviewBinder::RestoreOriginalSortingForAllBindings() {
    for (const auto& b : bindings_) RestoreOriginalSorting(b.renderer.get());
}

void UIEffectPreviewBinder::RestoreDroppedRendererState(const std::unordered_set<int>* wanted) {
    const bool editing = !engine::Application::isPlaying();
    for (const auto& b : bindings_) {
        if (!Alive(b.renderer)) continue;
        if (wanted != nullptr && wanted->count(b.renderer->GetInstanceID()) != 0) continue;
        if (editing && b.meshRenderer != nullptr && !b.skeleton) RestoreMeshRendererPreviewMaterials(b.meshRenderer, true);
        RestoreOriginalSorting(b.renderer.get());
    }
}

// ---- diagnostics ----

std::string UIEffectPreviewBinder::GetPath(const GameObject* transform) {
    if (transform == nullptr) return "null";
    std::vector<const std::string*> names;
    for (const GameObject* o = transform; o != nullptr; o = o->parent()) names.push_back(&o->name());
    std::string path;
    for (size_t i = names.size(); i-- > 0;) {
        path += *names[i];
        if (i != 0) path += '/';
    }
    return path;
}

bool UIEffectPreviewBinder::TryGetSlotDepthRange(int& lo, int& hi) const {
    lo = uiDepth;
    if (renderers_.empty()) {
        hi = uiDepth;
        return false;
    }
    hi = uiDepth + static_cast<int>(renderers_.size()) - 1;
    return true;
}

void UIEffectPreviewBinder::CollectWidgetsCollidingWithSlots(std::vector<uikit::UIWidget*>* list) {
    if (list == nullptr) return;
    int lo = 0;
    int hi = 0;
    if (!TryGetSlotDepthRange(lo, hi) || lo == hi) return;
    uikit::UIPanel* panel = PanelOf(depthAnchorWidget());
    if (panel == nullptr) return;
    for (uikit::UIWidget* w : panel->widgets()) {
        if (!Object::IsAlive(w) || w->depth() < lo || w->depth() > hi) continue;
        if (w == depthAnchorWidget()) continue;
        if (std::any_of(subAnchors_.begin(), subAnchors_.end(), [&](const auto& a) { return a.get() == w; })) continue;
        list->push_back(w);
    }
}

void UIEffectPreviewBinder::CollectParticleRenderersWithNonZeroOrder(std::vector<Renderer*>* list) const {
    if (list == nullptr) return;
    for (const auto& r : renderers_) {
        if (Alive(r) && dynamic_cast<engine::ParticleSystemRenderer*>(r.get()) != nullptr && r->sortingOrder() != 0) {
            list->push_back(r.get());
        }
    }
}

std::string UIEffectPreviewBinder::GetDebugReport() {
    std::string out;
    out.reserve(1024);
    auto line = [&](const std::string& text) {
        out += text;
        out += '\n';
    };
    const GameObject* self = gameObject();
    line("[UI FX] UIEffectPreviewBinder report");
    line("Binder: " + GetPath(self) + "  (id=" + std::to_string(GetInstanceID()) + ")");
    line(std::string("ActiveInHierarchy: ") + BoolText(self != nullptr && self->activeInHierarchy()) + ", Enabled: " + BoolText(enabled()));
    line(std::string("Mode: ") + (engine::Application::isPlaying() ? "PlayMode" : "EditMode"));
    line("UI Depth: " + std::to_string(uiDepth));
    const uikit::UIWidget* locator = panelLocator_.Get();
    line("PanelLocatorWidget: " + (locator != nullptr ? GetPath(locator->gameObject()) : std::string("(auto)")));
    uikit::UIWidget* main = depthAnchorWidget();
    line("DepthAnchor: " + (main != nullptr ? GetPath(main->gameObject()) : std::string("null")));
    uikit::UIPanel* panel = FindPanel();
    line("Panel: " + (panel != nullptr ? GetPath(panel->gameObject()) : std::string("null")) +
         "  (id=" + std::to_string(panel != nullptr ? panel->GetInstanceID() : 0) + ")");
    if (panel != nullptr) {
        line(std::string("Panel.renderQueue mode: ") + ModeName(panel->renderQueue()) +
             ", startingRenderQueue: " + std::to_string(panel->startingRenderQueue) +
             ", drawCalls: " + std::to_string(panel->drawCalls().size()) +
             ", layer: " + std::to_string(panel->gameObject() != nullptr ? panel->gameObject()->layer : 0));
    }
    int baseQueue = 0;
    if (!TryGetBaseQueue(main, baseQueue)) baseQueue = 0;
    line("BaseQueue (anchor-driven): " + std::to_string(baseQueue));
    const uikit::UIDrawCall* dc = main != nullptr ? main->drawCall() : nullptr;
    line("DepthAnchor.drawCall: " +
         (dc != nullptr ? std::to_string(dc->renderQueue()) : std::string("null (fallback: startingRenderQueue + depth)")));
    line("Skeletons (material override): " + std::to_string(boundSkeletons_.size()));
    line("minOriginalQueue: " + std::to_string(originalQueueMin_));
    line("Renderers: " + std::to_string(renderers_.size()));

    const std::string worldName = IsBlank(clipPropertyWorldPanel) ? "_WorldPanelClipArea" : clipPropertyWorldPanel;
    const std::string areaName = IsBlank(clipPropertyArea) ? "_Area" : clipPropertyArea;
    const int worldId = engine::PropertyToID(worldName);
    const int areaId = engine::PropertyToID(areaName);
    int count = 0;
    int lo = 0;
    int hi = 0;
    int missing = 0;
    for (const auto& r : renderers_) {
        if (!Alive(r)) continue;
        for (const auto& m : r->sharedMaterials()) {
            if (!Alive(m)) continue;
            const int q = m->renderQueue();
            lo = count == 0 ? q : std::min(lo, q);
            hi = count == 0 ? q : std::max(hi, q);
            ++count;
            if (m->shader() && !m->HasProperty(areaId) && !m->HasProperty(worldId)) ++missing;
        }
    }
    line("Materials(shared): " + std::to_string(count) + ", renderQueueRange: [" + std::to_string(lo) + ", " + std::to_string(hi) + "]");
    line(std::string("ClippingPreview: ") + BoolText(enableClippingPreview));
    if (!enableClippingPreview) return out;

    const uikit::UIWidget* source = clipSource_.Get();
    line("ClipSourceWidget: " + (source != nullptr ? GetPath(source->gameObject()) : std::string("(自动：Panel 裁剪或回退 Widget)")));
    Vector4 wp;
    Vector4 area;
    std::string hint;
    const bool valid = TryGetClipPreviewVectors(wp, area, hint);
    line("ClipResolvedFrom: " + (valid && !hint.empty() ? hint : std::string("(无效)")));
    line("ClipProps: worldPanel='" + worldName + "', area='" + areaName + "'");
    line("ClipWorldPanel(lastApplied): " + engine::ToString(lastClipWorldPanel_));
    line("ClipArea(lastApplied): " + engine::ToString(lastClipArea_));
    line("ClipWorldPanel(current): " + engine::ToString(wp));
    line("ClipArea(current): " + engine::ToString(area));
    line("MissingClipPropMaterials: " + std::to_string(missing));
    return out;
}

void RegisterEffectBinderComponents() {
    engine::ComponentFactory::Register<UIEffectPreviewBinder>("UIEffectPreviewBinder");
    engine::ComponentFactory::Register<UIFxDepthAnchorWidget>("UIFxDepthAnchorWidget");
    engine::ComponentFactory::Register<UIEffectRendererOffset>("UIEffectRendererOffset");
}

namespace {
const bool kRegistered = (RegisterEffectBinderComponents(), true);
}  // namespace
