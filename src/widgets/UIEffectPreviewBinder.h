#pragma once
// Puts the renderers of a visual effect (particles, meshes, skeletal animations) that lives in
// a UI into the widget toolkit's depth order, clipping and alpha.
//
// The binder keeps a hidden anchor widget (UIFxDepthAnchorWidget, object "__FXDepthAnchor")
// at depth uiDepth for slot 0 and one more ("__FXSubAnchor" below renderer i) at uiDepth + i
// for every further renderer; each anchor has a draw call of its own among the panel's draw
// calls. The binder copies those draw calls' render queues into the renderers' materials and
// their sorting into the mesh renderers, so that widgets of lower depth draw below the effect
// and widgets of higher depth above it. It feeds the panel's clip rectangle and the UI alpha
// to the renderers' shaders through property blocks ("_UIAlpha", "_WorldPanelClipArea",
// "_Area", "_OpenUIClip"), gives skeleton renderers private clones of their atlas materials
// through their override maps (keyword "_UI_CLIP_INPUT" while clipping), previews in an
// authoring tool (engine not playing) on per-renderer clones without touching shared assets,
// and can describe its state in a report.
//
// Per frame, when nothing changed, it only compares the anchor's alpha, the base queue, the
// clip rectangle and a sorting signature with what it applied last; it writes materials,
// sorting and blocks only on a change (or when forced). The renderer set is checked every 5
// frames by a hash of instance ids, material slots and shader data; a change rebuilds.
//
// Missing objects are skipped, never reported; without a main anchor nothing is applied, and
// without a panel only the alpha. Scratch lists are local to each call, so an event raised by
// another binder inside a step cannot disturb this one. Main thread only.

#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "engine/Component.h"
#include "engine/Math.h"
#include "engine/Rendering.h"
#include "engine/Template.h"
#include "skeleton/Skeleton.h"
#include "uikit/Widgets.h"

class UIFxDepthAnchorWidget;

// Raises its renderer's render queue by extraOffset steps above the renderer's slot queue. It
// has no behaviour of its own: the binder reads it when it builds its bindings and when told
// (NotifyRendererExtraOffsetChanged).
class UIEffectRendererOffset : public engine::Component {
public:
    UIEffectRendererOffset() = default;
    UIEffectRendererOffset(const UIEffectRendererOffset&) = default;
    std::string TypeName() const override { return "UIEffectRendererOffset"; }
    std::shared_ptr<engine::Component> Clone() const override { return engine::CloneOf(*this); }
    // {"extraOffset": 2}
    void Deserialize(const nlohmann::json& fields, engine::TemplateContext& context) override;
    int extraOffset = 0;
};

class UIEffectPreviewBinder : public engine::GameBehaviour, public engine::ReferenceHolder {
public:
    static constexpr const char* DepthAnchorName = "__FXDepthAnchor";
    static constexpr const char* SubAnchorName = "__FXSubAnchor";
    static constexpr const char* SubAnchorNamePrefix = "__FXSubAnchor_";
    static constexpr int RendererPollIntervalFrames = 5;
    static constexpr const char* EditorPrefKeyShowFxAnchorsInHierarchy = "UIEffectTools.ShowFxAnchorsInHierarchy";
    static constexpr const char* SkeletonClipKeyword = "_UI_CLIP_INPUT";
    // Hide flags of what the binder makes: main anchor; sub-anchors; material clones.
    static constexpr int MainAnchorHideFlags = 9;
    static constexpr int SubAnchorHideFlags = 61;
    static constexpr int CloneHideFlags = 60;

    // One bound renderer, in slot order.
    struct RendererBinding {
        std::shared_ptr<engine::Renderer> renderer;
        engine::MeshRenderer* meshRenderer = nullptr;  // the same renderer when it is a mesh renderer
        std::shared_ptr<skeleton::SkeletonAnimation> skeleton;
        int extraOffset = 0;
        bool hasOffsetComp = false;
    };

    UIEffectPreviewBinder();
    // A copy keeps the settings (references remapped by the copy's tree), not the working state.
    UIEffectPreviewBinder(const UIEffectPreviewBinder& other);
    ~UIEffectPreviewBinder() override;
    std::string TypeName() const override { return "UIEffectPreviewBinder"; }
    std::shared_ptr<engine::Component> Clone() const override { return engine::CloneOf(*this); }
    // {"uiDepth": 10, "panelLocatorWidget": {"$ref": ..., "component": "UIWidget"},
    //  "enableClippingPreview": true, "clipSourceWidget": ..., "clipCenterOffset": [x, y],
    //  "clipReduceSize": [x, y], "clipPropertyWorldPanel": "...", "clipPropertyArea": "...",
    //  "clipPropertyOpenUI": "..."}
    void Deserialize(const nlohmann::json& fields, engine::TemplateContext& context) override;
    void RemapReferences(const engine::InstanceMap& map) override;

    // ---- settings ----
    int uiDepth = 0;
    uikit::UIWidget* panelLocatorWidget() const;
    void set_panelLocatorWidget(uikit::UIWidget* widget);
    bool enableClippingPreview = false;
    uikit::UIWidget* clipSourceWidget() const;
    void set_clipSourceWidget(uikit::UIWidget* widget);
    engine::Vector2 clipCenterOffset{};
    engine::Vector2 clipReduceSize{};
    std::string clipPropertyWorldPanel = "_WorldPanelClipArea";
    std::string clipPropertyArea = "_Area";
    std::string clipPropertyOpenUI = "_OpenUIClip";

    // ---- operations (also for the scripts) ----
    void EnsureDepthAnchorWidget();
    void EnsurePerRendererSubAnchors();
    void RefreshRenderers();
    bool RefreshIfChildRenderersChanged();
    void RefreshAfterShaderOrMaterialChange() { RebuildAndReapply(); }
    void NotifyRendererExtraOffsetChanged(engine::Renderer* renderer);
    void MarkDirtyAndApply();
    bool IsReady() const;
    void ScheduleDepthAnchorRebuildAfterChildDestroy();

    // ---- the binder's own steps ----
    void ApplyIfPossible(bool force);
    bool TryGetBaseQueue(uikit::UIWidget* widget, int& queue);
    uikit::UIWidget* GetAnchorForRendererIndex(int index) const;
    uikit::UIPanel* FindPanel();
    void RebuildAndReapply();
    void CacheOriginalQueues();
    int ComputeRendererWatchHash() const;
    int ComputeSortingSignature();
    void ApplyRendererSortingForUI(const RendererBinding& binding, uikit::UIWidget* anchor);
    void InvalidatePanelCache() { cachedPanelFrame_ = -1; }
    void SyncRendererWatchHash() { rendererWatchHash_ = ComputeRendererWatchHash(); }

    // ---- clipping and alpha ----
    void ComputeClipVectors(engine::Vector4& clipWorldPanel, engine::Vector4& clipArea, std::string& clipSourceHint);
    bool TryGetClipPreviewVectors(engine::Vector4& clipWorldPanel, engine::Vector4& clipArea, std::string& clipSourceHint);
    void PushClippingToRenderer(engine::Renderer* renderer, engine::Vector4 clipWorldPanel, engine::Vector4 clipArea);
    void ClearClippingFromRenderer(engine::Renderer* renderer);
    void ClearClippingFromAllRenderers();
    void ApplyUIAlphaToRenderer(engine::Renderer* renderer, float alpha);
    void ApplyUIAlphaToAllRenderers(float alpha);
    void ClearUIAlphaFromAllRenderers();
    void RebuildPropertyIds();
    static int UIAlphaPropertyId();
    // The area vector that releases clipping.
    static constexpr engine::Vector4 ClipReleaseAreaXyXy{-1e8f, -1e8f, 1e8f, 1e8f};

    // ---- skeletons ----
    void SyncSkeletonQueuesAndSortingNow();
    void ReconcileSkeletonCaches();
    void TeardownSkeletonBinding();
    void NotifySkeletonDataChanged(skeleton::SkeletonAnimation* skeletonRenderer);
    void RegenerateClonesForSource(const std::shared_ptr<engine::Material>& material);
    void CollectSkeletonSourceMaterials(std::vector<std::shared_ptr<engine::Material>>* list) const;
    static bool TryGetSourceForClone(const engine::Material* clone, std::shared_ptr<engine::Material>& source);
    uikit::UIWidget* GetAnchorForSkeleton(const skeleton::SkeletonAnimation* skeletonRenderer) const;
    bool TryGetBaseQueueForSkeleton(const skeleton::SkeletonAnimation* skeletonRenderer, int& queue);
    static std::string SkeletonFxStableMaterialDisplayName(const engine::Material* source);

    // ---- preview materials and restoration (editing) ----
    const std::vector<std::shared_ptr<engine::Material>>* EnsureMeshRendererPreviewMaterials(engine::MeshRenderer* meshRenderer);
    void RestoreMeshRendererPreviewMaterials(engine::MeshRenderer* meshRenderer, bool destroyClones);
    void RestoreAllMeshRendererPreviewMaterials(bool destroyClones);
    void ReleaseMeshPreviewClones(int rendererId);
    void RestoreOriginalQueues();
    void RestoreOriginalSorting(engine::Renderer* renderer);
    void RestoreOriginalSortingForAllBindings();
    // `wanted`: renderer instance ids that stay bound; nullptr: none stays.
    void RestoreDroppedRendererState(const std::unordered_set<int>* wanted);

    // ---- diagnostics ----
    std::string GetDebugReport();
    static std::string GetPath(const engine::GameObject* transform);
    bool TryGetSlotDepthRange(int& lo, int& hi) const;
    void CollectWidgetsCollidingWithSlots(std::vector<uikit::UIWidget*>* list);
    void CollectParticleRenderersWithNonZeroOrder(std::vector<engine::Renderer*>* list) const;
    bool ShouldAutoWatchRendererHierarchy() const { return isActiveAndEnabled(); }

    // ---- read-only views for callers and tests ----
    const std::vector<RendererBinding>& rendererBindings() const { return bindings_; }
    int rendererCount() const { return static_cast<int>(bindings_.size()); }
    uikit::UIWidget* depthAnchorWidget() const;
    const std::vector<std::shared_ptr<uikit::UIWidget>>& perRendererSubAnchors() const { return subAnchors_; }
    int originalQueueMin() const { return originalQueueMin_; }
    int boundSkeletonCount() const { return static_cast<int>(boundSkeletons_.size()); }
    // The binder's clone of `source` for that skeleton, or nullptr.
    std::shared_ptr<engine::Material> SkeletonCloneOf(const skeleton::SkeletonAnimation* skeletonRenderer,
                                                      const engine::Material* source) const;
    int rebuildCount() const { return rebuilds_; }

protected:
    void OnEnable() override;
    void OnDisable() override;
    void OnDestroy() override;
    void OnTransformChildrenChanged() override;
    void OnTransformParentChanged() override;

private:
    struct RendererSortingState {
        int sortingOrder = 0;
        std::string sortingLayerName;
    };
    struct WidgetRef {
        uikit::UIWidget* ptr = nullptr;
        std::weak_ptr<engine::Object> ref;
        void Set(uikit::UIWidget* w);
        uikit::UIWidget* Get() const;
    };
    struct QueueRecord {
        std::weak_ptr<engine::Material> material;
        int queue = 0;
    };
    using CloneMap = std::vector<std::pair<std::shared_ptr<engine::Material>, std::shared_ptr<engine::Material>>>;
    struct Subscription {
        std::weak_ptr<skeleton::SkeletonAnimation> skeleton;
        engine::Multicast<skeleton::SkeletonAnimation*>::Token rebuild = 0;
        engine::Multicast<skeleton::SkeletonAnimation*>::Token mesh = 0;
    };

    void Update() override;
    void LateUpdate() override;

    // Owned renderers below the binder's object, in hierarchy order.
    std::vector<std::shared_ptr<engine::Renderer>> CollectOwnedRenderers() const;
    static std::shared_ptr<skeleton::SkeletonAnimation> FindSkeletonFor(const engine::Renderer& renderer);
    engine::MaterialPropertyBlock& BlockFor(engine::Renderer* renderer);
    void ApplyClippingProperties(engine::Renderer* renderer, engine::Vector4 worldPanel, engine::Vector4 area, float open);
    bool FillClipFromCorners(const std::array<engine::Vector3, 4>& corners, const engine::GameObject* reference,
                             engine::Vector4& clipWorldPanel, engine::Vector4& clipArea) const;
    uikit::UIPanel* PanelOf(uikit::UIWidget* widget);
    void ClearBaseAndSignatureBookmarks();
    void DestroyOwned(engine::Object* object) const;
    uikit::UIWidget* FindOrCreateSubAnchorChild(engine::Renderer* renderer, int depth, bool& changed);
    bool SubAnchorsAreUpToDate() const;
    void SweepOrphanSubAnchors();
    void RecordOriginalSorting(engine::Renderer* renderer);
    void SetSortingFromAnchor(engine::Renderer* renderer, uikit::UIWidget* anchor);

    // skeletons
    CloneMap* MapFor(const skeleton::SkeletonAnimation* skeletonRenderer);
    std::shared_ptr<engine::Material> EnsureOwnedClone(const std::shared_ptr<engine::Material>& source, CloneMap* map,
                                                       skeleton::SkeletonAnimation* skeletonRenderer);
    std::shared_ptr<engine::Material> MakeRegisteredClone(const std::shared_ptr<engine::Material>& source);
    void DestroyClone(const std::shared_ptr<engine::Material>& clone);
    CloneMap BuildAtlasMaterialCloneMap(skeleton::SkeletonAnimation* skeletonRenderer);
    int GetRendererBindingIndexForSkeleton(const skeleton::SkeletonAnimation* skeletonRenderer) const;
    void ApplySkeletonOverridesForRenderer(skeleton::SkeletonAnimation* skeletonRenderer, CloneMap& map, int baseQueue);
    void EnsureSkeletonMeshUsesOverrideMaterials(skeleton::SkeletonAnimation* skeletonRenderer, CloneMap& map);
    void PushOrClearSkeletonUIClip(skeleton::SkeletonAnimation* skeletonRenderer);
    void Subscribe(const std::shared_ptr<skeleton::SkeletonAnimation>& skeletonRenderer);
    void Unsubscribe(skeleton::SkeletonAnimation* skeletonRenderer);
    void OnSkeletonRebuild(skeleton::SkeletonAnimation* skeletonRenderer);
    void OnSkeletonMeshAndMaterialsUpdated(skeleton::SkeletonAnimation* skeletonRenderer);

    // preview
    bool MeshPreviewSourcesChanged(const engine::MeshRenderer& renderer) const;
    void DestroyMeshPreviewClone(const std::shared_ptr<engine::Material>& clone);
    void DestroyPreviewClonesOf(int rendererId);

    WidgetRef panelLocator_;
    WidgetRef clipSource_;

    std::vector<std::shared_ptr<engine::Renderer>> renderers_;
    std::vector<RendererBinding> bindings_;
    std::shared_ptr<uikit::UIWidget> depthAnchor_;
    std::vector<std::shared_ptr<uikit::UIWidget>> subAnchors_;
    std::unordered_map<const engine::Material*, QueueRecord> originalQueues_;
    int originalQueueMin_ = 3000;
    std::unordered_map<int, RendererSortingState> originalSorting_;
    std::unordered_map<const engine::Renderer*, engine::MaterialPropertyBlock> mpbByRenderer_;
    std::unordered_map<int, bool> isSkeletonDriven_;

    static constexpr int kNothingApplied = INT32_MIN;
    int lastAppliedBaseQueue_ = kNothingApplied;
    int lastAppliedSortingSignature_ = kNothingApplied;
    bool lastEnableClippingPreview_ = false;
    engine::Vector4 lastClipWorldPanel_;
    engine::Vector4 lastClipArea_;
    float lastAppliedUIAlpha_;

    std::weak_ptr<engine::Object> cachedPanelRef_;
    uikit::UIPanel* cachedPanel_ = nullptr;
    long long cachedPanelFrame_ = -1;
    long long lastPanelRebuildFrame_ = -1;
    int rendererWatchHash_ = 0;
    long long nextRendererSetPollFrame_ = 0;

    int clipPidWorldPanel_ = -1;
    int clipPidArea_ = -1;
    int clipPidOpenUI_ = -1;

    // skeletons
    std::vector<std::shared_ptr<skeleton::SkeletonAnimation>> boundSkeletons_;
    std::unordered_map<int, CloneMap> skeletonOverrideMats_;
    std::unordered_set<int> fxOwnedSkeletonMaterialIds_;
    std::unordered_map<int, Subscription> skeletonSubscriptions_;
    std::unordered_set<int> skeletonClipPushedRendererIds_;
    engine::Vector4 lastSkeletonClipWp_;
    engine::Vector4 lastSkeletonClipArea_;
    bool lastSkeletonClipEnabled_ = false;
    bool guardSkeletonSyncReentry_ = false;

    // preview (editing)
    std::unordered_map<int, std::vector<std::shared_ptr<engine::Material>>> originalMeshSharedMaterials_;
    std::unordered_map<int, std::vector<std::shared_ptr<engine::Material>>> previewMeshMaterials_;
    std::unordered_map<int, std::shared_ptr<engine::Material>> meshSourceByCloneId_;
    std::unordered_set<int> fxOwnedMeshMaterialIds_;

    int rebuilds_ = 0;
};

// Registers UIEffectPreviewBinder, UIFxDepthAnchorWidget and UIEffectRendererOffset with the
// component factory.
void RegisterEffectBinderComponents();
