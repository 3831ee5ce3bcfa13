/*
 * Gives each skeleton bound to the binder private copies of its atlas materials, so that render
 * queue and clip keyword can be set without touching the shared sources. ReconcileSkeletonCaches
 * builds the copies and subscribes to the skeleton's events; those events and
 * SyncSkeletonQueuesAndSortingNow then lead to ApplySkeletonOverridesForRenderer, which writes
 * queue, keyword, sorting and clipping. The source-to-clone lists are held per skeleton instance
 * id, while a registry shared by all binders leads from a clone's id back to its source. Clones
 * are made by MakeRegisteredClone and must go through DestroyClone, which undoes both
 * registrations.
 */
#include "widgets/UIEffectBinderHelpers.h"

#include <cctype>

using namespace effect_binder;

namespace {

// Clone id -> source, shared by every binder.
std::unordered_map<int, std::weak_ptr<Material>>& SourceByCloneId() {
    // Weak pointers keep the registry from holding a source alive; TryGetSourceForClone handles
    // the case where one has gone.
    static std::unordered_map<int, std::weak_ptr<Material>> map;
    return map;
}

bool EndsWithIgnoringCase(const std::string& s, std::string_view suffix) {
    if (s.size() < suffix.size()) return false;
    for (size_t i = 0; i < suffix.size(); ++i) {
        // Aligns the suffix with the end of s, which the size check above makes possible. The
        // unsigned casts matter because std::tolower is undefined for negative values other than
        // EOF.
        const auto a = static_cast<unsigned char>(s[s.size() - suffix.size() + i]);
        const auto b = static_cast<unsigned char>(suffix[i]);
        if (std::tolower(a) != std::tolower(b)) return false;
    }
    return true;
}

}  // namespace

// ---- skeletons ----

std::string UIEffectPreviewBinder::SkeletonFxStableMaterialDisplayName(const Material* source) {
    const std::string name = source != nullptr ? source->name() : std::string();
    if (name.empty()) return "(clone)";
    // Keeps the suffix from piling up when a source is itself named as a clone: "Fire" becomes
    // "Fire(clone)", while "Fire(Clone)" is returned as it is.
    if (EndsWithIgnoringCase(name, "(clone)")) return name;
    return name + "(clone)";
}

// Returns a pointer into skeletonOverrideMats_. It survives the insertion of other skeletons, but
// not the erasure of this one's entry, so do not keep it across calls that may rebuild the clones.
// Null means that no entry exists, which differs from an existing but empty list.
UIEffectPreviewBinder::CloneMap* UIEffectPreviewBinder::MapFor(const SkeletonAnimation* skeletonRenderer) {
    if (skeletonRenderer == nullptr) return nullptr;
    auto it = skeletonOverrideMats_.find(skeletonRenderer->GetInstanceID());
    return it == skeletonOverrideMats_.end() ? nullptr : &it->second;
}

// The source must not be null. The new id goes into two places: the binder's own set, which
// answers whether this binder made the material, and the shared registry, which answers that for
// all binders.
std::shared_ptr<Material> UIEffectPreviewBinder::MakeRegisteredClone(const std::shared_ptr<Material>& source) {
    auto clone = std::make_shared<Material>(*source);
    clone->set_name(SkeletonFxStableMaterialDisplayName(source.get()));
    clone->set_hideFlags(CloneHideFlags);
    fxOwnedSkeletonMaterialIds_.insert(clone->GetInstanceID());
    SourceByCloneId()[clone->GetInstanceID()] = source;
    return clone;
}

// Accepts null. Both registrations are removed even if the engine has already destroyed the clone;
// only the destruction itself is skipped then.
void UIEffectPreviewBinder::DestroyClone(const std::shared_ptr<Material>& clone) {
    if (!clone) return;
    fxOwnedSkeletonMaterialIds_.erase(clone->GetInstanceID());
    SourceByCloneId().erase(clone->GetInstanceID());
    if (!clone->IsDestroyed()) DestroyOwned(clone.get());
}

std::shared_ptr<Material> UIEffectPreviewBinder::EnsureOwnedClone(const std::shared_ptr<Material>& source, CloneMap* map,
                                                                  SkeletonAnimation* skeletonRenderer) {
    // Without a live source or a list to store the clone in, the input goes back unchanged, so
    // callers can use the result directly as a material slot.
    if (!Alive(source) || map == nullptr) return source;
    for (const auto& [src, clone] : *map) {
        if (src == source) return clone;
    }
    // The material is already one of this binder's clones, as happens when a mesh slot was
    // replaced earlier. Without this check each pass would clone the clone.
    if (fxOwnedSkeletonMaterialIds_.count(source->GetInstanceID()) != 0) return source;
    // Remembers the source's queue the first time it is seen here and keeps the running minimum in
    // step with the new record.
    if (originalQueues_.count(source.get()) == 0) {
        originalQueues_[source.get()] = {source, source->renderQueue()};
        originalQueueMin_ = std::min(originalQueueMin_, source->renderQueue());
    }
    auto clone = MakeRegisteredClone(source);
    map->emplace_back(source, clone);
    // The list is the binder's own record; this entry is what tells the skeleton to use the clone
    // in place of the source.
    if (skeletonRenderer != nullptr) skeletonRenderer->customMaterialOverride()[source] = clone;
    return clone;
}

// Only creates the clones. Installing them as overrides is left to OnSkeletonRebuild or
// ApplySkeletonOverridesForRenderer. A skeleton that is null or has no data yields an empty list.
UIEffectPreviewBinder::CloneMap UIEffectPreviewBinder::BuildAtlasMaterialCloneMap(SkeletonAnimation* skeletonRenderer) {
    CloneMap map;
    if (skeletonRenderer == nullptr || !skeletonRenderer->skeletonData) return map;
    for (const auto& atlas : skeletonRenderer->skeletonData->atlases) {
        if (!atlas) continue;
        for (const auto& m : atlas->materials) {
            if (!Alive(m)) continue;
            // Atlases may share a material; one clone per source keeps lookups by source
            // unambiguous.
            if (std::any_of(map.begin(), map.end(), [&](const auto& e) { return e.first == m; })) continue;
            map.emplace_back(m, MakeRegisteredClone(m));
        }
    }
    return map;
}

// Several bindings can name the same skeleton. The one whose renderer sits on the skeleton's own
// object wins, otherwise the first. If bindings 1 and 3 name it and only the renderer of 3 is on
// that object, the result is 3. With no match at all the result is 0, which selects the main
// anchor.
int UIEffectPreviewBinder::GetRendererBindingIndexForSkeleton(const SkeletonAnimation* skeletonRenderer) const {
    const GameObject* own = skeletonRenderer != nullptr ? skeletonRenderer->gameObject() : nullptr;
    const bool objectHasRenderer = own != nullptr && own->GetComponent<Renderer>() != nullptr;
    int first = -1;
    for (size_t i = 0; i < bindings_.size(); ++i) {
        if (bindings_[i].skeleton.get() != skeletonRenderer) continue;
        if (first < 0) first = static_cast<int>(i);
        // If the skeleton's object has no renderer there is nothing to prefer, so the first
        // matching binding is returned at once.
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
    // Removes earlier handlers first, so that subscribing twice does not run them twice per event.
    Unsubscribe(skeletonRenderer.get());
    Subscription sub;
    sub.skeleton = skeletonRenderer;
    // Both handlers capture this, so they have to be removed before the binder goes away. The
    // returned tokens are kept because Remove needs them.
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

// Brings lists and subscriptions in line with bindings_ in two passes: first it releases skeletons
// that are no longer bound, then it sets up those that are new. Skeletons that stay bound keep
// their clones.
void UIEffectPreviewBinder::ReconcileSkeletonCaches() {
    std::unordered_set<int> wanted;
    for (const auto& b : bindings_) {
        if (Alive(b.skeleton)) wanted.insert(b.skeleton->GetInstanceID());
    }
    // Walks backwards so that erasing index i does not shift the entries still to be visited.
    for (size_t i = boundSkeletons_.size(); i-- > 0;) {
        auto s = boundSkeletons_[i];
        if (!Alive(s)) {
            boundSkeletons_.erase(boundSkeletons_.begin() + static_cast<std::ptrdiff_t>(i));
            continue;
        }
        if (wanted.count(s->GetInstanceID()) != 0) continue;
        Unsubscribe(s.get());
        if (auto it = skeletonOverrideMats_.find(s->GetInstanceID()); it != skeletonOverrideMats_.end()) {
            // Takes the list out of the map before destroying clones, so a lookup through MapFor
            // meanwhile finds no half-destroyed list.
            CloneMap clones = std::move(it->second);
            skeletonOverrideMats_.erase(it);
            for (const auto& [src, clone] : clones) {
                auto& overrides = s->customMaterialOverride();
                // Removes the override only while it still points to this clone; a replacement set
                // by someone else stays.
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
        // The test is for an entry, not for clones, so a skeleton without atlas materials is not
        // rebuilt on each pass. A skeleton named by two bindings is set up at the first and
        // skipped at the second.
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
        // Dead or empty slots count as done, since EnsureOwnedClone would return them unchanged
        // anyway.
        return !Alive(m) || fxOwnedSkeletonMaterialIds_.count(m->GetInstanceID()) != 0;
    });
    if (allOwned) return;
    bool changed = false;
    std::vector<std::shared_ptr<Material>> list;
    list.reserve(current.size());
    for (const auto& m : current) {
        // May append to the list for materials that were not in the atlases, and also sets the
        // skeleton's override for them. Each slot yields one entry, so slot order and count are
        // preserved.
        auto owned = EnsureOwnedClone(m, &map, skeletonRenderer);
        if (owned != m) changed = true;
        list.push_back(std::move(owned));
    }
    if (changed) mr->set_sharedMaterials(std::move(list));
}

void UIEffectPreviewBinder::ApplySkeletonOverridesForRenderer(SkeletonAnimation* skeletonRenderer, CloneMap& map, int baseQueue) {
    if (skeletonRenderer == nullptr) return;
    // The first binding of this skeleton that has an offset decides for all its materials. A base
    // queue of 3005 with an offset of 2 puts every live clone at 3007.
    int offset = 0;
    for (const auto& b : bindings_) {
        if (b.skeleton.get() == skeletonRenderer && b.hasOffsetComp) {
            offset = b.extraOffset;
            break;
        }
    }
    // Has to run before the loop below, because it can add clones to the list that also need the
    // queue and keyword.
    EnsureSkeletonMeshUsesOverrideMaterials(skeletonRenderer, map);
    auto& overrides = skeletonRenderer->customMaterialOverride();
    const int queue = baseQueue + offset;
    for (const auto& [src, clone] : map) {
        if (!Alive(src) || !Alive(clone)) continue;
        // This method also runs from the mesh update event, so values are written only where they
        // differ.
        if (clone->renderQueue() != queue) clone->set_renderQueue(queue);
        // Indexing creates an empty entry when the source has no override yet; that differs from
        // the clone and is filled on the next line.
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
        // The enabled flag is shared by all skeletons and drops at the first one handled. The set
        // of pushed renderer ids lets the remaining ones still notice that they have clipping to
        // clear.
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
    // A NaN in either x component means there is no usable clip, so nothing is pushed and the
    // remembered values stay as they were.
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
    // Clears the flag on leaving the scope, also when an exception passes through. While it is
    // set, EnsureDepthAnchorWidget does not start another sync from inside this one.
    struct Guard {
        bool& flag;
        explicit Guard(bool& f) : flag(f) { flag = true; }
        ~Guard() { flag = false; }
    } guard(guardSkeletonSyncReentry_);
    // Iterates over a copy, so changes to boundSkeletons_ during the calls cannot invalidate the
    // loop; the copy also keeps the skeletons allocated.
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
    // Only puts the overrides back after a rebuild. Queue, sorting and clipping follow with the
    // mesh update event.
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

// Handlers are detached before clones are destroyed, so no skeleton event can reach a list that is
// being taken apart.
void UIEffectPreviewBinder::TeardownSkeletonBinding() {
    for (const auto& s : boundSkeletons_) {
        if (!Alive(s)) continue;
        Unsubscribe(s.get());
        // Clears the skeleton's whole override table, not only the entries this binder added.
        s->customMaterialOverride().clear();
    }
    // Unsubscribe erased the entries it handled, so this loop meets only subscriptions whose
    // skeleton was not live in boundSkeletons_.
    for (auto& [id, sub] : skeletonSubscriptions_) {
        if (auto s = sub.skeleton.lock()) {
            s->OnRebuild.Remove(sub.rebuild);
            s->OnMeshAndMaterialsUpdated.Remove(sub.mesh);
        }
    }
    auto maps = std::move(skeletonOverrideMats_);
    // A moved-from map has an unspecified content, so it is emptied explicitly.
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
    // The old clones belong to the materials of the previous skeleton data, so the whole list is
    // dropped and rebuilt from the current atlases rather than patched.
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
            // Matches by instance id. A source occurs once per list, which is why the loop can
            // stop after the first hit.
            if (!entry.first || entry.first->GetInstanceID() != material->GetInstanceID()) continue;
            std::shared_ptr<Material> old = entry.second;
            // The replacement takes over the queue already applied to the old clone, so it keeps
            // its place in the draw order. If the old clone is dead, the source's queue is used.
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
                        // Slots hold the clone directly and do not follow the override table, so
                        // they have to be swapped separately.
                        if (m && m == old) {
                            m = fresh;
                            swapped = true;
                        }
                    }
                    if (swapped) mr->set_sharedMaterials(std::move(list));
                }
            }
            // Set explicitly both ways, so the result does not depend on the keywords of the
            // source.
            if (enableClippingPreview) {
                fresh->EnableKeyword(SkeletonClipKeyword);
            } else {
                fresh->DisableKeyword(SkeletonClipKeyword);
            }
            // Comes last, once the list, the override and the mesh slots point to the fresh clone.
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
    // Seeding with the ids already in the caller's list lets this method append without producing
    // duplicates.
    for (const auto& m : *list) {
        if (m) seen.insert(m->GetInstanceID());
    }
    for (const auto& [id, map] : skeletonOverrideMats_) {
        for (const auto& [src, clone] : map) {
            if (!Alive(src)) continue;
            const int sid = src->GetInstanceID();
            // A clone can itself appear as a source; those of this binder and those registered by
            // other binders are both left out.
            if (fxOwnedSkeletonMaterialIds_.count(sid) != 0 || SourceByCloneId().count(sid) != 0) continue;
            if (seen.insert(sid).second) list->push_back(src);
        }
    }
}

// Also resolves clones made by other binders, since the registry is shared. On false the output is
// null, including when the source has been destroyed since.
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
    // Compares addresses and does not check liveness, so the caller may get a clone that the
    // engine has already destroyed.
    for (const auto& [src, clone] : it->second) {
        if (src.get() == source) return clone;
    }
    return nullptr;
}
