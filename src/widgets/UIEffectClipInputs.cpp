/*
 * Works out the clip rectangle for effects and writes it, together with the UI alpha, into the
 * property blocks of the renderers. ComputeClipVectors picks a source and FillClipFromCorners
 * turns its world corners into two vectors; PushClippingToRenderer and ClearClippingFromRenderer
 * then both write through ApplyClippingProperties. Each renderer has one reused block in
 * mpbByRenderer_, and NaN marks a clip or an alpha that is not set. RebuildPropertyIds has to run
 * before clip values are pushed and again after a property name changes.
 */
#include "widgets/UIEffectBinderHelpers.h"

using namespace effect_binder;

// ---- clipping and alpha ----

int UIEffectPreviewBinder::UIAlphaPropertyId() {
    static const int id = engine::PropertyToID("_UIAlpha");
    return id;
}

void UIEffectPreviewBinder::RebuildPropertyIds() {
    // A blank name gives -1, which ApplyClippingProperties skips, so emptying one name turns off
    // that input alone.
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
    // Corner 0 gives the minimum and corner 2 the maximum, and half the reduction comes off each
    // side. With x corners at -100 and 100, a world offset of 10 and a reduction of 20, x runs
    // from -80 to 100.
    const float xMin = corners[0].x + o.x + r.x / 2.0f;
    const float xMax = corners[2].x + o.x - r.x / 2.0f;
    const float yMin = corners[0].y + o.y + r.y / 2.0f;
    const float yMax = corners[2].y + o.y - r.y / 2.0f;
    // Both vectors hold the same rectangle in a different order, one for each shader property.
    clipWorldPanel = {xMin, xMax, yMin, yMax};
    clipArea = {xMin, yMin, xMax, yMax};
    return true;
}

// The first source found wins: the clip source widget, a panel that clips, the locator widget,
// then a panel without clipping. With none of them both vectors stay NaN, which
// TryGetClipPreviewVectors reports as false.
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
    // The block is read before it is written back, so properties set earlier, such as the UI
    // alpha, stay in it.
    renderer->GetPropertyBlock(block);
    write();
    renderer->SetPropertyBlock(block);
    const auto& mats = renderer->sharedMaterials();
    for (size_t i = 0; i < mats.size(); ++i) {
        if (!Alive(mats[i])) continue;
        renderer->GetPropertyBlock(block, static_cast<int>(i));
        // Slots without a block of their own are left without one; the write for the whole
        // renderer above is meant to serve them.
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
    // Clearing writes release values with the switch at 0 instead of removing the properties.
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
    // A NaN bookmark means that no alpha is in force, so there is nothing to undo. Otherwise the
    // bookmark ends at 1, not NaN.
    if (!renderers_.empty() && !std::isnan(lastAppliedUIAlpha_)) ApplyUIAlphaToAllRenderers(1.0f);
}
