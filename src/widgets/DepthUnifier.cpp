/*
 * AdjustOffset and Recover are a guarded pair around Apply, which adds a signed delta to the
 * widgets' depths and then refreshes the panel. The adjusted_ flag makes repeated calls harmless:
 * with an offset of 100, a depth of 5 becomes 105 once, and Recover brings it back to 5.
 */
#include "widgets/DepthUnifier.h"

#include <nlohmann/json.hpp>

#include "engine/Debug.h"
#include "engine/GameObject.h"
#include "uikit/Widgets.h"

void DepthUnifier::Deserialize(const nlohmann::json& fields, engine::TemplateContext& context) {
    context.Read(fields, "depthOffset", depthOffset_);
}

void DepthUnifier::set_DepthOffset(int offset) {
    if (adjusted_) {
        engine::Debug::LogError("Depth offset cannot be adjusted while widgets are adjusted. SceneNode: " +
                                (gameObject() != nullptr ? gameObject()->name() : std::string()));
        return;
    }
    depthOffset_ = offset;
}

void DepthUnifier::AdjustOffset() {
    if (adjusted_) return;
    adjusted_ = true;
    Apply(depthOffset_);
}

void DepthUnifier::Recover() {
    if (!adjusted_) return;
    adjusted_ = false;
    Apply(-depthOffset_);
}

void DepthUnifier::Apply(int delta) {
    engine::GameObject* go = gameObject();
    if (go == nullptr) return;
    // The argument true includes widgets on inactive objects.
    for (const auto& w : go->GetComponentsInChildren<uikit::UIWidget>(true)) {
        w->set_depth(w->depth() + delta);
        w->MarkAsChanged();
    }
    uikit::UIPanel* panel = uikit::UIPanel::Find(go);
    if (panel == nullptr) return;
    panel->SetDirty();
    panel->RebuildAllDrawCalls();
}
