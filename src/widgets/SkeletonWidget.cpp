/*
 * Keeps foreign effects in the toolkit's depth order by having a widget report a material, receive
 * a draw call for it and hand that call's render queue to the effect's real materials.
 * SkeletonWidget pulls the queue whenever it is about to render, while UIWidgetEffect is told of
 * changes through a callback. The skeleton side also owns material copies, whose references must
 * be let go before they are destroyed.
 */
#include "widgets/SkeletonWidget.h"

#include <algorithm>

#include <nlohmann/json.hpp>

#include "engine/Application.h"
#include "engine/GameObject.h"
#include "engine/Scene.h"
#include "widgets/SkeletonAtlasCopies.h"


// ---- EffectHostWidget

void EffectHostWidget::set_material(std::shared_ptr<engine::Material> material) {
    // Only the material changes here; unlike Report, this setter leaves the reported shader and
    // texture as they are.
    mMaterial = std::move(material);
    MarkAsChanged();
}

void EffectHostWidget::set_mainTexture(std::shared_ptr<engine::Texture> texture) {
    mMainTexture = std::move(texture);
    MarkAsChanged();
}

void EffectHostWidget::set_shader(std::shared_ptr<engine::Shader> shader) {
    mShader = std::move(shader);
    MarkAsChanged();
}

int EffectHostWidget::FillGeometry() const { return mMaterial || mMainTexture || mShader ? 4 : 0; }

void EffectHostWidget::OnFill(uikit::UIGeometry& g) const {
    // Points are appended, so geometry already in g is kept. Each uv follows from its point as ((x
    // + 1) / 2, (z + 1) / 2): (1, 0, -1) gets (1, 0).
    g.verts.insert(g.verts.end(), {{1.0f, 0.0f, 1.0f}, {1.0f, 0.0f, -1.0f}, {-1.0f, 0.0f, 1.0f}, {-1.0f, 0.0f, -1.0f}});
    g.uvs.insert(g.uvs.end(), {{1.0f, 1.0f}, {1.0f, 0.0f}, {0.0f, 1.0f}, {0.0f, 0.0f}});
    g.cols.insert(g.cols.end(), 4, engine::Color::white());
}

void EffectHostWidget::Report(const std::shared_ptr<engine::Material>& material) {
    mMaterial = material;
    if (material) {
        mShader = material->shader();
        mMainTexture = material->mainTexture();
    }
    MarkAsChanged();
}

// ---- SkeletonWidget

SkeletonWidget::~SkeletonWidget() = default;

float SkeletonWidget::alpha() const { return color().a; }

void SkeletonWidget::set_alpha(float alpha) {
    // An unchanged alpha stops here, so neither the widgets below nor the skeleton's colour are
    // touched.
    if (alpha == color().a) return;
    uikit::UIWidget::set_alpha(alpha);
    if (gameObject() != nullptr) {
        for (const auto& w : gameObject()->GetComponentsInChildren<uikit::UIWidget>()) {
            // The child search can return this widget too; its own change is left to the base call
            // above.
            if (w.get() != this) w->MarkAsChanged();
        }
    }
    if (skeleton::SkeletonAnimation* anim = _skeletonRenderer.get()) {
        if (skeleton::Skeleton* s = anim->skeleton()) s->color.a = alpha;
    }
}

void SkeletonWidget::set_IsTempMat(bool on) {
    if (on == isTempMat) return;
    isTempMat = on;
    if (on) {
        InstallCopies();
    } else {
        RemoveCopies();
    }
}

void SkeletonWidget::OnEnable() {
    uikit::UIWidget::OnEnable();
    if (!engine::Application::isPlaying()) return;
    // Each enabling in play mode turns the copies back on, so IsTempMat false lasts only until the
    // next one.
    isTempMat = true;
    // Needs the previous _skeletonRenderer, so it comes before the new lookup. It also resets
    // useDcMat_ when that was one of the old copies, which lets the loop below choose a new one.
    DropCopies();
    auto anim = gameObject() != nullptr ? gameObject()->GetComponent<skeleton::SkeletonAnimation>() : nullptr;
    _skeletonRenderer = anim.get();
    if (anim && anim->skeletonData) {
        _customMaterials = MakeAtlasCopies(*anim);
        for (const auto& [atlas, copy] : _customMaterials) {
            if (!useDcMat_) useDcMat_ = copy;
            // Nothing resets oriMat_, so it keeps the first atlas material met. With atlas
            // materials A and B, a reload replaces A's copy in useDcMat_ while oriMat_ remains A.
            if (!oriMat_) oriMat_ = atlas;
        }
    }
    // InstallCopies returns early without a skeleton, so the report is made here for that case as
    // well.
    Report(useDcMat_);
    InstallCopies();
}

void SkeletonWidget::InstallCopies() {
    skeleton::SkeletonAnimation* anim = _skeletonRenderer.get();
    if (!engine::Application::isPlaying() || anim == nullptr) return;
    InstallAtlasCopies(*anim, _customMaterials);
    useDcMat_ = _customMaterials.empty() ? nullptr : _customMaterials.front().second;
    Report(useDcMat_);
}

void SkeletonWidget::RemoveCopies() {
    skeleton::SkeletonAnimation* anim = _skeletonRenderer.get();
    if (!engine::Application::isPlaying() || anim == nullptr) return;
    // Only the map is emptied; the copies stay in _customMaterials, and switching on again reuses
    // them.
    anim->customMaterialOverride().clear();
    Report(oriMat_);
}

void SkeletonWidget::DropCopies() {
    for (const auto& [atlas, copy] : _customMaterials) {
        // Both members may share ownership of a copy about to be destroyed, so they are cleared
        // first and the widget does not go on reporting a dead material.
        if (copy == useDcMat_) useDcMat_.reset();
        if (copy == mMaterial) mMaterial.reset();
    }
    DestroyAtlasCopies(_skeletonRenderer.get(), _customMaterials);
}

void SkeletonWidget::OnDestroy() { DropCopies(); }

void SkeletonWidget::OnWillRenderObject() {
    if (!engine::Application::isPlaying()) return;
    uikit::UIDrawCall* dc = drawCall();
    skeleton::SkeletonAnimation* anim = _skeletonRenderer.get();
    if (dc == nullptr || anim == nullptr) return;
    const int queue = dc->renderQueue();
    if (isTempMat) {
        // Walks the map rather than this widget's list, so overrides installed by other code get
        // the queue too. Writing only on a difference spares unchanged materials a write every
        // render.
        for (const auto& [atlas, m] : anim->customMaterialOverride()) {
            if (engine::Object::IsAlive(m.get()) && m->renderQueue() != queue) m->set_renderQueue(queue);
        }
        return;
    }
    if (!anim->skeletonData) return;
    // The atlas materials themselves: every user of the atlas gets this queue.
    for (const auto& atlas : anim->skeletonData->atlases) {
        if (!atlas) continue;
        for (const auto& m : atlas->materials) {
            if (engine::Object::IsAlive(m.get()) && m->renderQueue() != queue) m->set_renderQueue(queue);
        }
    }
}

// ---- UIWidgetEffect

void UIWidgetEffect::Deserialize(const nlohmann::json& fields, engine::TemplateContext& context) {
    uikit::UIWidget::Deserialize(fields, context);
    // A missing key leaves the member as it was; the same holds for mRender.
    if (auto it = fields.find("curMaterial"); it != fields.end()) curMaterial = context.ResolveAsset<engine::Material>(*it);
    if (auto it = fields.find("mRender"); it != fields.end()) mRender = context.ResolveComponent<engine::Renderer>(*it);
}

void UIWidgetEffect::Awake() {
    if (curMaterial) {
        // Read before the callback is set, so oldRq_ records the queue the material had at Awake;
        // it stays 0 without a material.
        oldRq_ = curMaterial->renderQueue();
        Report(curMaterial);
    }
    // The draw call keeps a copy of this callback: it must find the widget gone, not call into it.
    std::weak_ptr<engine::Object> self = weak_from_this();
    // The captured this is used only after the lock succeeds, and alive then holds the widget
    // until the call ends.
    onRenderQueueChanged = [self, this](int queue) {
        auto alive = self.lock();
        if (!alive) return;
        OnQueueChanged(queue);
    };
}

void UIWidgetEffect::OnQueueChanged(int queue) {
    // A destroyed widget can still be in memory while something shares it, so the lock alone does
    // not stop a late call; this flag does.
    if (hasDestroyed_) {
        onRenderQueueChanged = nullptr;
        return;
    }
    // activeSelf looks at the object's own switch only, so an inactive parent does not block the
    // write.
    if (gameObject() != nullptr && gameObject()->activeSelf() && curMaterial) curMaterial->set_renderQueue(queue);
}

void UIWidgetEffect::OnDestroy() {
    hasDestroyed_ = true;
    // This clears the widget's own callback but not the copy in the draw call, which is why the
    // flag is set as well.
    onRenderQueueChanged = nullptr;
}
