/*
 * Describes the binder's state as text and finds objects likely to upset its depth order. The
 * report gathers hierarchy paths, panel and queue values, material statistics and, when clipping
 * is on, the clip vectors last applied beside those computed now. Two collectors list widgets
 * lying in the depth range of the renderer slots and particle renderers with a sorting order of
 * their own. Both append to the caller's list without clearing it and accept a null list.
 */
#include "widgets/UIEffectBinderHelpers.h"

#include "engine/Application.h"
#include "widgets/UIFxDepthAnchorWidget.h"

using namespace effect_binder;

namespace {

const char* ModeName(uikit::RenderQueue mode) {
    switch (mode) {
        case uikit::RenderQueue::Automatic: return "Automatic";
        case uikit::RenderQueue::StartAt: return "StartAt";
        case uikit::RenderQueue::Explicit: return "Explicit";
    }
    // Reached only for a value outside the named modes.
    return "Automatic";
}

const char* BoolText(bool b) { return b ? "True" : "False"; }

}  // namespace

// ---- diagnostics ----

std::string UIEffectPreviewBinder::GetPath(const GameObject* transform) {
    // Names are gathered from the object up to its root and then joined backwards, so [Fx, Panel,
    // Root] becomes "Root/Panel/Fx".
    if (transform == nullptr) return "null";
    std::vector<const std::string*> names;
    for (const GameObject* o = transform; o != nullptr; o = o->parent()) names.push_back(&o->name());
    std::string path;
    // The index is unsigned, so it is tested before being decremented; the loop still handles
    // index 0, the object itself, which gets no slash after it.
    for (size_t i = names.size(); i-- > 0;) {
        path += *names[i];
        if (i != 0) path += '/';
    }
    return path;
}

// Both ends are inclusive: uiDepth 10 with three renderers gives 10 to 12. With no renderers both
// ends are set to uiDepth and the result is false.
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
    // One renderer gives lo equal to hi, so a single slot lists nothing.
    if (!TryGetSlotDepthRange(lo, hi) || lo == hi) return;
    uikit::UIPanel* panel = PanelOf(depthAnchorWidget());
    if (panel == nullptr) return;
    for (uikit::UIWidget* w : panel->widgets()) {
        if (!Object::IsAlive(w) || w->depth() < lo || w->depth() > hi) continue;
        // The binder's own anchors lie in this range by design and are not collisions.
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

// Lines are written in a fixed order, and the clip details at the end appear only while
// enableClippingPreview is set.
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
    // A failed lookup is reported as 0, whatever the call may have left in the variable.
    if (!TryGetBaseQueue(main, baseQueue)) baseQueue = 0;
    line("BaseQueue (anchor-driven): " + std::to_string(baseQueue));
    const uikit::UIDrawCall* dc = main != nullptr ? main->drawCall() : nullptr;
    line("DepthAnchor.drawCall: " +
         (dc != nullptr ? std::to_string(dc->renderQueue()) : std::string("null (fallback: startingRenderQueue + depth)")));
    line("Skeletons (material override): " + std::to_string(boundSkeletons_.size()));
    line("minOriginalQueue: " + std::to_string(originalQueueMin_));
    line("Renderers: " + std::to_string(renderers_.size()));

    // Blank property names fall back to the defaults, so the check below and the printed names
    // refer to the same properties.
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
        // Counts material slots, not distinct materials: one material used in two slots adds 2.
        for (const auto& m : r->sharedMaterials()) {
            if (!Alive(m)) continue;
            const int q = m->renderQueue();
            // The first material sets both ends; starting from 0 would pin the lower end there.
            // Queues 3000 and 3005 give [3000, 3005], and no materials give [0, 0].
            lo = count == 0 ? q : std::min(lo, q);
            hi = count == 0 ? q : std::max(hi, q);
            ++count;
            // A material counts as lacking clip support only when it has a shader with neither
            // property; having one of the two is enough.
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
    // Computes the vectors afresh, so a difference between the "current" and "lastApplied" lines
    // below shows a clip change that has not reached the renderers.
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
