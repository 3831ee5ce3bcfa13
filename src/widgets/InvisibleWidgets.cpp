/*
 * Builds the placeholder geometry that gives invisible widgets a place in the draw order, and
 * passes that place on to effects. Awake asks the virtual BuildsGeometry first, so a widget under
 * a root stays empty. The root instead takes its depth from those children in Start.
 * UIRenderWidget finds its renderer in Awake and copies the draw call's queue to it when about to
 * render.
 */
#include "widgets/InvisibleWidgets.h"

#include <nlohmann/json.hpp>

#include "engine/Application.h"
#include "engine/GameObject.h"

// ---- InvisibleWidgetBase

void InvisibleWidgetBase::Deserialize(const nlohmann::json& fields, engine::TemplateContext& context) {
    uikit::UIWidget::Deserialize(fields, context);
    // The qualified call goes past the overrides of set_material in derived classes, which ignore
    // their argument and would lose the configured material.
    if (auto it = fields.find("material"); it != fields.end()) uikit::UIWidget::set_material(context.ResolveAsset<engine::Material>(*it));
}

void InvisibleWidgetBase::Awake() {
    if (!BuildsGeometry()) return;
    mTex = std::make_shared<engine::Texture2D>(0, 0, engine::TextureFormat::RGBA32, false, "UIInvisibleWidgetTex");
    fillGeometry = false;
    uikit::UIGeometry& g = geometry();
    g.Clear();
    g.verts.insert(g.verts.end(), {{1.0f, 0.0f, 0.0f}, {2.0f, 0.0f, 0.0f}, {3.0f, 0.0f, 0.0f}, {4.0f, 0.0f, 0.0f}});
    g.ApplyTransform(engine::Matrix4x4::identity());
    g.uvs.insert(g.uvs.end(), {{0.0f, 0.0f}, {0.0f, 1.0f}, {1.0f, 1.0f}, {1.0f, 0.0f}});
    // One colour for each of the four vertices, matching the four uvs.
    g.cols.assign(4, engine::Color::white());
    MarkAsChanged();
}

// ---- UIInvisibleWidget

bool UIInvisibleWidget::BuildsGeometry() const {
    return gameObject() == nullptr || gameObject()->GetComponentInParent<UIInvisibleWidgetRoot>() == nullptr;
}

// ---- UIInvisibleWidgetRoot

int UIInvisibleWidgetRoot::FoldDepths(const std::vector<int>& depths) {
    int value = -1;
    for (int d : depths) {
        // Depths 5, 3, 7 run -1, 5, 3, 3 and give 3. A value of 0 or less never holds: 5, 0, 4
        // runs 5, 0, 4 and gives 4.
        if (value > 0 && value < d) continue;
        value = d;
    }
    return value;
}

void UIInvisibleWidgetRoot::Start() {
    if (gameObject() == nullptr) return;
    std::vector<int> depths;
    for (const auto& w : gameObject()->GetComponentsInChildren<UIInvisibleWidget>(false)) depths.push_back(w->depth());
    // With no active UIInvisibleWidget found the list is empty and the depth becomes -1.
    set_depth(FoldDepths(depths));
}

// ---- UIRenderWidget

void UIRenderWidget::Deserialize(const nlohmann::json& fields, engine::TemplateContext& context) {
    InvisibleWidgetBase::Deserialize(fields, context);
    if (auto it = fields.find("_mMat"); it != fields.end()) _mMat = context.ResolveAsset<engine::Material>(*it);
}

void UIRenderWidget::Awake() {
    InvisibleWidgetBase::Awake();
    if (gameObject() == nullptr) return;
    auto r = gameObject()->GetComponent<engine::Renderer>();
    _renderer = r.get();
}

void UIRenderWidget::OnWillRenderObject() {
    if (!engine::Application::isPlaying()) return;
    uikit::UIDrawCall* dc = drawCall();
    engine::Renderer* r = _renderer.get();
    if (dc == nullptr || r == nullptr) return;
    // The queue is read afresh on each call, so the materials keep up when the draw call's queue
    // changes.
    const int queue = dc->renderQueue();
    for (const auto& m : r->materials()) {
        if (m) m->set_renderQueue(queue);
    }
}
