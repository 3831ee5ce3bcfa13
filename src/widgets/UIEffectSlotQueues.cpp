/*
 * Places the bound renderers in the draw order of the UI. Each gets an anchor widget: the first
 * uses the main anchor at uiDepth, and renderer i uses subAnchors_[i - 1] at uiDepth + i.
 * ApplyIfPossible makes sure that the anchors exist, reads the queue their draw calls received
 * and, if something changed since the last pass, writes queue, sorting, clipping and alpha to the
 * renderers. The last applied values serve as bookmarks for that comparison, so code that moves an
 * anchor has to reset them. Queues and sorting found at first contact are recorded separately.
 */
#include "widgets/UIEffectBinderHelpers.h"

#include <functional>

#include "engine/Application.h"
#include "engine/Time.h"
#include "widgets/UIFxDepthAnchorWidget.h"

using namespace effect_binder;

namespace {

// The tolerance is relative: 0.5 and 0.5000001 count as equal, 0.5 and 0.501 do not. The tiny
// lower bound is needed for two zeros, where a tolerance of 0 would make the >= comparison true.
bool AlphaDiffers(float a, float b) {
    const float larger = std::max(std::fabs(a), std::fabs(b));
    return std::fabs(a - b) >= std::max(1e-6f * larger, 8.0f * std::numeric_limits<float>::denorm_min());
}

std::int32_t TextHash(const std::string& s) {
    // Cut to 32 bits to fit the signature. Use it only for comparisons within one run, as
    // std::hash promises no stable value beyond that.
    return static_cast<std::int32_t>(static_cast<std::uint32_t>(std::hash<std::string>{}(s)));
}

}  // namespace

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
        // The address alone is not enough, because a new material can be allocated where an old
        // one was freed. The earlier queue is reused only if the weak pointer still leads to the
        // same material.
        if (auto it = previous.find(m.get()); it != previous.end() && it->second.material.lock() == m) q = it->second.queue;
        originalQueues_[m.get()] = {m, q};
        originalQueueMin_ = std::min(originalQueueMin_, q);
        any = true;
    };
    for (const auto& b : bindings_) {
        if (!Alive(b.renderer)) continue;
        const std::vector<std::shared_ptr<Material>>* list = &b.renderer->sharedMaterials();
        // The slots of such a renderer may currently hold preview copies, so the saved list is
        // read instead where there is one.
        if (b.meshRenderer != nullptr && !b.skeleton) {
            if (auto it = originalMeshSharedMaterials_.find(b.renderer->GetInstanceID()); it != originalMeshSharedMaterials_.end()) {
                list = &it->second;
            }
        }
        for (const auto& m : *list) record(m);
    }
    // With nothing recorded the minimum would stay at the largest int, so a usable default takes
    // its place.
    if (!any) originalQueueMin_ = 3000;
}

// ---- anchors ----

void UIEffectPreviewBinder::EnsureDepthAnchorWidget() {
    // Works in stages: adopt an existing child, replace a widget of the wrong type, create what is
    // still missing, then correct flags and depth. Each stage can leave depthAnchor_ empty for the
    // creation step to fill.
    GameObject* self = gameObject();
    if (self == nullptr || IsDestroyed()) return;
    if (!Alive(depthAnchor_)) {
        depthAnchor_.reset();
        for (const auto& child : self->children()) {
            // Looks for an anchor left on the object before making a second one. The search ends
            // at the first live child of that name, even if it has no usable widget.
            if (child->name() != DepthAnchorName || child->IsDestroyed()) continue;
            if (auto w = child->GetComponent<uikit::UIWidget>(); w && !w->IsDestroyed()) depthAnchor_ = w;
            break;
        }
    }
    if (depthAnchor_ && dynamic_cast<UIFxDepthAnchorWidget*>(depthAnchor_.get()) == nullptr) {
        // Depth and holder are read first because the widget is destroyed before its replacement
        // is added.
        const int depth = depthAnchor_->depth();
        GameObject* holder = depthAnchor_->gameObject();
        DestroyOwned(depthAnchor_.get());
        depthAnchor_.reset();
        if (holder != nullptr && !holder->IsDestroyed()) {
            auto replacement = holder->AddComponent<UIFxDepthAnchorWidget>();
            replacement->set_depth(depth);
            depthAnchor_ = replacement;
        }
        // A new widget may get another draw call, so the queue applied last no longer counts as
        // current.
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
        // Depth decides the position within the panel. The bookmarks are dropped and the panel is
        // sorted and refreshed before skeleton queues are derived from the anchor again.
        ClearBaseAndSignatureBookmarks();
        if (uikit::UIPanel* p = PanelOf(depthAnchor_.get())) {
            p->SortWidgets();
            p->Refresh();
        }
        // Skipped while a skeleton sync is running, which would otherwise be entered a second
        // time.
        if (!guardSkeletonSyncReentry_) SyncSkeletonQueuesAndSortingNow();
    }
}

bool UIEffectPreviewBinder::SubAnchorsAreUpToDate() const {
    const size_t n = renderers_.size();
    // A single renderer needs no sub anchor, as it uses the main one. Three renderers with uiDepth
    // 10 need two, at depths 11 and 12.
    if (n < 2) return subAnchors_.empty();
    if (subAnchors_.size() != n - 1) return false;
    for (size_t i = 1; i < n; ++i) {
        const auto& a = subAnchors_[i - 1];
        const auto& r = renderers_[i];
        if (!Alive(a) || !Alive(r) || a->gameObject() == nullptr || r->gameObject() == nullptr) return false;
        // An anchor must hang directly below its renderer's object; after a reordering of
        // renderers_ it may still be alive but belong to another one.
        if (a->gameObject()->parent() != r->gameObject()) return false;
        if (a->depth() != uiDepth + static_cast<int>(i)) return false;
    }
    return true;
}

void UIEffectPreviewBinder::SweepOrphanSubAnchors() {
    GameObject* self = gameObject();
    if (self == nullptr) return;
    std::vector<const GameObject*> hosts;
    // Starts at 1 because the first renderer has no sub anchor of its own, so one found there is
    // swept.
    for (size_t i = 1; i < renderers_.size(); ++i) {
        if (Alive(renderers_[i]) && renderers_[i]->gameObject() != nullptr) hosts.push_back(renderers_[i]->gameObject());
    }
    std::vector<std::shared_ptr<GameObject>> doomed;
    struct Walk {
        static void Visit(GameObject& o, const std::vector<const GameObject*>& hosts, std::vector<std::shared_ptr<GameObject>>& out) {
            for (const auto& child : o.children()) {
                const std::string& name = child->name();
                // True for names that begin with the prefix. Those go wherever they are, while an
                // exact SubAnchorName goes only if its parent is not a current host.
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
    // Destruction waits until the walk is over, so that no child list changes while it is being
    // iterated.
    for (auto& o : doomed) DestroyOwned(o.get());
}

// Needs a non-null renderer and returns null only if it has no object. On success the widget is
// appended to subAnchors_; on null the caller must add the placeholder. The changed flag is set
// but not cleared, so it collects over several calls.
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
    // Emptied before the loop because the helper appends. The order of renderers_ gives each
    // anchor its index.
    subAnchors_.clear();
    const size_t n = renderers_.size();
    if (n < 2) return;
    bool changed = false;
    for (size_t i = 1; i < n; ++i) {
        if (!Alive(renderers_[i]) || renderers_[i]->gameObject() == nullptr) {
            // The placeholder keeps the later anchors at index i - 1.
            subAnchors_.push_back(nullptr);
            continue;
        }
        if (FindOrCreateSubAnchorChild(renderers_[i].get(), uiDepth + static_cast<int>(i), changed) == nullptr) {
            subAnchors_.push_back(nullptr);
        }
    }
    // One sort and refresh for all new or moved anchors, instead of one for each.
    if (changed) {
        ClearBaseAndSignatureBookmarks();
        if (uikit::UIPanel* p = PanelOf(depthAnchorWidget())) {
            p->SortWidgets();
            p->Refresh();
        }
    }
}

// Falls back to the main anchor for index 0, negative indexes, and sub anchors that are absent or
// dead, so the result is null only if the main anchor is.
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
        // A fresh widget has no draw call until the panel builds one. The frame number is shared
        // by all anchors of the binder, which limits this forced rebuild to one per frame.
        if (lastPanelRebuildFrame_ != frame) {
            lastPanelRebuildFrame_ = frame;
            panel->RebuildAllDrawCalls();
        }
        dc = widget->drawCall();
        if (dc == nullptr) {
            // Still no draw call: the queue is estimated from the panel. A starting queue of 3000
            // and depth 4 give 3004, reported as a success.
            queue = panel->startingRenderQueue + widget->depth();
            return true;
        }
    }
    // In Explicit mode the depth is added on top, so a draw call at 3000 and a widget at depth 4
    // give 3004. In other modes the draw call's queue is used alone.
    queue = dc->renderQueue() + (panel->renderQueue() == uikit::RenderQueue::Explicit ? widget->depth() : 0);
    return true;
}

// Condenses panel settings and the state of each anchor into one number, so ApplyIfPossible
// notices changes that leave the main anchor's queue as it was. Multiplying between the values
// makes their order count.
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
        // An anchor without a draw call contributes a marker, so the later arrival of one normally
        // changes the signature.
        const std::int32_t order = dc != nullptr ? dc->sortingOrder() : kNothingApplied;
        const std::int32_t rq = dc != nullptr ? dc->renderQueue() : kNothingApplied;
        h = Xor(Mul(Xor(Mul(Xor(Mul(h, 31), depth), 31), order), 31), rq);
    }
    return h;
}

// ---- apply ----

void UIEffectPreviewBinder::ApplyIfPossible(bool force) {
    // Anchors have to exist and be sorted before a queue can be read from them, so both ensure
    // steps come ahead of the comparisons.
    EnsureDepthAnchorWidget();
    uikit::UIWidget* main = depthAnchorWidget();
    if (main == nullptr) return;
    EnsurePerRendererSubAnchors();

    const float alpha = std::clamp(main->finalAlpha(), 0.0f, 1.0f);
    // NaN stands for no alpha applied yet and needs its own test, because comparisons with NaN are
    // false.
    const bool alphaChanged = std::isnan(lastAppliedUIAlpha_) || AlphaDiffers(alpha, lastAppliedUIAlpha_);

    int baseQueue = 0;
    if (!TryGetBaseQueue(main, baseQueue)) {
        // Alpha does not depend on a panel, so it is still applied when no queue can be
        // determined.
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
    // Nothing to do unless forced or one of the watched values moved. Clip changes count only
    // while clipping is on.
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
        // Such a skeleton gets its queue through its clones in ApplySkeletonOverridesForRenderer,
        // so the material loop is skipped. Sorting and clipping below still apply to its renderer.
        const bool skeletonQueued = Alive(b.skeleton) && MapFor(b.skeleton.get()) != nullptr;
        if (!skeletonQueued) {
            int slotQueue = baseQueue;
            int anchorQueue = 0;
            // A sub anchor replaces the base queue only if it has a queue of its own. With base
            // 3000, sub anchor 3002 and an offset of 1, the renderer's materials get 3003.
            if (a != nullptr && a != main && TryGetBaseQueue(a, anchorQueue)) slotQueue = anchorQueue;
            const int queue = slotQueue + (b.hasOffsetComp ? b.extraOffset : 0);
            const std::vector<std::shared_ptr<Material>>* mats = nullptr;
            if (playing) {
                mats = &b.renderer->materials();
            } else if (b.meshRenderer != nullptr && !b.skeleton) {
                // Plain mesh renderers are edited through preview materials, and the other kinds
                // through their shared ones. The result can be null, hence the check below.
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
    // Keeps the first values only; later calls would otherwise record what the binder itself has
    // set.
    if (originalSorting_.count(id) == 0) originalSorting_[id] = {renderer->sortingOrder(), renderer->sortingLayerName()};
}

void UIEffectPreviewBinder::SetSortingFromAnchor(Renderer* renderer, uikit::UIWidget* anchor) {
    // Comes before the first write and before the panel check, so the renderer's own sorting is
    // known even if no panel is found.
    RecordOriginalSorting(renderer);
    uikit::UIPanel* panel = PanelOf(anchor);
    if (panel == nullptr) return;
    int order = 0;
    // Explicit panels order by anchor depth, the others by the sorting order of the anchor's draw
    // call, or 0 while there is none.
    if (panel->renderQueue() == uikit::RenderQueue::Explicit) {
        order = anchor != nullptr ? anchor->depth() : uiDepth;
    } else {
        const uikit::UIDrawCall* dc = anchor != nullptr ? anchor->drawCall() : nullptr;
        order = dc != nullptr ? dc->sortingOrder() : 0;
    }
    const std::string layer = panel->useSortingOrder ? panel->sortingLayerName : std::string();
    if (renderer->sortingOrder() != order) renderer->set_sortingOrder(order);
    // An empty layer name is compared as the name of layer id 0, so a renderer already on that
    // layer is not written again on each pass.
    if (renderer->sortingLayerName() != (layer.empty() ? engine::SortingLayer::IDToName(0) : layer)) {
        renderer->set_sortingLayerName(layer);
    }
}

void UIEffectPreviewBinder::ApplyRendererSortingForUI(const RendererBinding& binding, uikit::UIWidget* anchor) {
    // Bindings without a live mesh renderer keep their sorting as it is.
    if (binding.meshRenderer == nullptr || binding.meshRenderer->IsDestroyed()) return;
    SetSortingFromAnchor(binding.meshRenderer, anchor);
}
