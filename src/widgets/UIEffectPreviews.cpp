/*
 * Gives mesh renderers private material clones for editing and puts back what the binder changed:
 * shared materials, render queues and sorting. For each renderer id it keeps two lists of equal
 * length, the recorded source materials and their clones, plus a map from clone id to source.
 * EnsureMeshRendererPreviewMaterials fills these and assigns the clones; the restore methods
 * assign the sources again and may destroy the clones. Sources must be recorded before clones are
 * destroyed, because the record is worked out from the clone map.
 */
#include "widgets/UIEffectBinderHelpers.h"

#include "engine/Application.h"

using namespace effect_binder;

// ---- preview materials (editing) and restoration ----

void UIEffectPreviewBinder::DestroyMeshPreviewClone(const std::shared_ptr<Material>& clone) {
    if (!clone) return;
    fxOwnedMeshMaterialIds_.erase(clone->GetInstanceID());
    meshSourceByCloneId_.erase(clone->GetInstanceID());
    if (!clone->IsDestroyed()) DestroyOwned(clone.get());
}

// Empties the slots but keeps the list and its length, so EnsureMeshRendererPreviewMaterials can
// refill it; ReleaseMeshPreviewClones also drops the entry.
void UIEffectPreviewBinder::DestroyPreviewClonesOf(int rendererId) {
    auto it = previewMeshMaterials_.find(rendererId);
    if (it == previewMeshMaterials_.end()) return;
    for (auto& c : it->second) {
        DestroyMeshPreviewClone(c);
        c.reset();
    }
}

// A slot counts as unchanged when it holds either its recorded source or the clone made for that
// same slot. With record [A, B] and clones [A', B'], a renderer showing [A', B] is unchanged,
// while [B', A'] or a different slot count is a change.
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
            // A slot that holds one of our clones is recorded as that clone's source; otherwise
            // the next clone would be made from a clone and a restore would leave preview
            // materials behind. The whole list is searched, so swapped slots [B', A'] are recorded
            // as [B, A].
            if (m && clones != previewMeshMaterials_.end() &&
                std::find(clones->second.begin(), clones->second.end(), m) != clones->second.end()) {
                if (auto src = meshSourceByCloneId_.find(m->GetInstanceID()); src != meshSourceByCloneId_.end()) entry = src->second;
            }
            record.push_back(std::move(entry));
        }
        originalMeshSharedMaterials_[id] = std::move(record);
        // Comes after the loop above, which still needs the clone-to-source entries that this call
        // erases.
        DestroyPreviewClonesOf(id);
    }
    const auto& record = originalMeshSharedMaterials_[id];
    auto& clones = previewMeshMaterials_[id];
    // True on the first call, when the list is still empty, and whenever the slot count has
    // changed.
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
        // An existing clone is reused only while its source is still the one recorded for this
        // slot, so edits made to a clone last across calls.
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
    // Compares pointers slot by slot, so repeated calls with nothing new do not assign the list
    // again. The returned pointer refers to the map's own list and dies when that entry is erased.
    if (meshRenderer->sharedMaterials() != clones) meshRenderer->set_sharedMaterials(clones);
    return &clones;
}

void UIEffectPreviewBinder::ReleaseMeshPreviewClones(int rendererId) {
    DestroyPreviewClonesOf(rendererId);
    previewMeshMaterials_.erase(rendererId);
}

// With destroyClones false the record and clones stay, so a later
// EnsureMeshRendererPreviewMaterials can assign the same clones again. The sources go back first,
// so a live renderer is not left holding destroyed clones.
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
        // Catches clones kept for renderer ids that the bindings no longer cover.
        for (auto& [id, clones] : previewMeshMaterials_) {
            for (auto& c : clones) DestroyMeshPreviewClone(c);
        }
        originalMeshSharedMaterials_.clear();
        previewMeshMaterials_.clear();
        meshSourceByCloneId_.clear();
        fxOwnedMeshMaterialIds_.clear();
    }
}

// Materials are held weakly, so those already gone are skipped. The records stay, and calling this
// again writes the same queues.
void UIEffectPreviewBinder::RestoreOriginalQueues() {
    for (auto& [ptr, rec] : originalQueues_) {
        if (auto m = rec.material.lock(); Alive(m)) m->set_renderQueue(rec.queue);
    }
}

// Uses up the record: a second call for the same renderer does nothing until its sorting is
// recorded again.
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

// Works on the current bindings, so it must run before they are replaced by the new set. Sorting
// is restored in both modes, preview materials only while editing and only for mesh renderers
// without a skeleton.
void UIEffectPreviewBinder::RestoreDroppedRendererState(const std::unordered_set<int>* wanted) {
    const bool editing = !engine::Application::isPlaying();
    for (const auto& b : bindings_) {
        if (!Alive(b.renderer)) continue;
        if (wanted != nullptr && wanted->count(b.renderer->GetInstanceID()) != 0) continue;
        if (editing && b.meshRenderer != nullptr && !b.skeleton) RestoreMeshRendererPreviewMaterials(b.meshRenderer, true);
        RestoreOriginalSorting(b.renderer.get());
    }
}
