/*
 * Computes clip rectangles in world space and hands them to renderers as shader properties, or
 * sets up a sprite to clip itself. ModifyRenderClip follows one widget: Start looks up the
 * components it needs, and each refresh computes and writes the clip anew. ModifyRenderClipByPanel
 * follows panels: Start builds a table from panel to renderers, and both the frame update and the
 * panels' clip-move callbacks run PushClip over it. The table also holds the subscription tokens,
 * which must be given back before the component goes.
 */
#include "widgets/ClipFeeders.h"

#include <algorithm>

#include <nlohmann/json.hpp>

#include "engine/Application.h"
#include "engine/Debug.h"
#include "engine/GameObject.h"
#include "widgets/InvisibleWidgets.h"

namespace {

// The static inside the function asks for the id at the first call, not while the program starts,
// and later calls reuse it.
int ClipAreaId() {
    static const int id = engine::PropertyToID("_WorldPanelClipArea");
    return id;
}
int OpenClipId() {
    static const int id = engine::PropertyToID("_OpenUIClip");
    return id;
}

}  // namespace

// ---- ModifyRenderClip

void ModifyRenderClip::Deserialize(const nlohmann::json& fields, engine::TemplateContext& context) {
    // Starts from the current kind, so a missing key keeps it. A number other than 1, 2 or 3 is
    // stored as it is and matches no case in RefreshClip.
    int type = static_cast<int>(m_clipType);
    context.Read(fields, "m_clipType", type);
    m_clipType = static_cast<ModifyClipType>(type);
    context.Read(fields, "centerX", centerX);
    context.Read(fields, "centerY", centerY);
    std::vector<float> v;
    context.Read(fields, "reduceSize", v);
    // An empty list here means the key is missing or lists nothing, and reduceSize keeps its
    // value. Any other length than two is reported through Fail.
    if (!v.empty()) {
        if (v.size() != 2) context.Fail("reduceSize", "expected two numbers");
        reduceSize = {v[0], v[1]};
    }
    if (auto it = fields.find("m_widget"); it != fields.end()) m_widget = context.ResolveComponent<uikit::UIWidget>(*it);
}

void ModifyRenderClip::Start() {
    engine::GameObject* go = gameObject();
    if (go == nullptr) return;
    if (!m_widget) m_widget = go->GetComponent<uikit::UIWidget>().get();
    m_renderer = go->GetComponent<engine::Renderer>().get();
    m_basicSprite = go->GetComponent<uikit::UISprite>().get();
    // Applies the clip as soon as the components are known, without waiting for the first Update.
    if (m_widget) RefreshClip();
}

void ModifyRenderClip::OnEnable() {
    if (m_widget) RefreshClip();
}

void ModifyRenderClip::Update() {
    if (m_widget) RefreshClip();
}

void ModifyRenderClip::RefreshClip() {
    uikit::UIWidget* widget = m_widget.get();
    if (widget == nullptr || widget->gameObject() == nullptr) return;
    const engine::GameObject& wgo = *widget->gameObject();
    switch (m_clipType) {
        case ModifyClipType::UIShader: {
            uikit::UISprite* sprite = m_basicSprite.get();
            if (sprite == nullptr) {
                if (!noSpriteLogged_) engine::Debug::LogError(kNoSpriteError);
                noSpriteLogged_ = true;
                return;
            }
            // Refreshes come every frame, so the type is set and the sprite marked only when it
            // differs; otherwise the sprite would count as changed on every frame.
            if (sprite->type != uikit::UISprite::Type::ModifyClip) {
                sprite->type = uikit::UISprite::Type::ModifyClip;
                sprite->MarkAsChanged();
            }
            sprite->set_modifyClipReduceSize(reduceSize);
            sprite->set_modifyClipOffset({centerX, centerY});
            return;
        }
        case ModifyClipType::Skeleton: {
            engine::Renderer* r = m_renderer.get();
            if (r == nullptr) return;
            const auto corners = widget->worldCorners();
            // The world point of (centerX, centerY) less the widget's world position: the local
            // offset through the widget's rotation and scale.
            engine::Vector3 shift{};
            // With both offsets 0 the shift is zero anyway and the transform is skipped. At a
            // world scale of 0.01 without rotation, centerX 50 becomes a shift of 0.5.
            if (centerX != 0.0f || centerY != 0.0f) shift = wgo.TransformVector({centerX, centerY, 0.0f});
            const float dx = shift.x;
            const float dy = shift.y;
            // The block is a member reused by every refresh; clearing it first leaves only the
            // vector set next.
            block_.Clear();
            // The order is left, right, bottom, top. A widget from (1, 2) to (5, 4) with a shift
            // of (0.5, 0) gives (1.5, 5.5, 2, 4).
            block_.SetVector(ClipAreaId(), {corners[0].x + dx, corners[2].x + dx, corners[0].y + dy, corners[2].y + dy});
            r->SetPropertyBlock(block_);
            return;
        }
        case ModifyClipType::ModifyShader:
            if (!modifyShaderLogged_) {
                engine::Debug::LogError(wgo.name() +
                                        ": ModifyRenderClip does not clip with ModifyClipType.ModifyShader; add ModifyRenderClipByPanel "
                                        "to the effect's root node instead");
            }
            modifyShaderLogged_ = true;
            return;
    }
}

// ---- ModifyRenderClipByPanel

ModifyRenderClipByPanel::~ModifyRenderClipByPanel() { Unsubscribe(); }

std::vector<engine::Renderer*> ModifyRenderClipByPanel::RenderersOf(const uikit::UIPanel* panel) const {
    std::vector<engine::Renderer*> out;
    for (const auto& e : m_panelRendererMap) {
        if (e.panel.get() != panel) continue;
        for (const auto& w : e.renderers) {
            // Renderers that have gone since Start are left out, so the result can be shorter than
            // the stored list. The pointers returned own nothing.
            if (auto r = w.lock(); r && !r->IsDestroyed()) out.push_back(r.get());
        }
    }
    return out;
}

void ModifyRenderClipByPanel::Start() {
    engine::GameObject* go = gameObject();
    if (go == nullptr) return;
    for (const auto& r : go->GetComponentsInChildren<engine::Renderer>(true)) {
        engine::GameObject* owner = r->gameObject();
        if (owner == nullptr || !owner->GetComponent<UIInvisibleWidget>() || owner->GetComponent<ModifyRenderClip>()) continue;
        uikit::UIPanel* panel = uikit::UIPanel::Find(owner);
        if (panel == nullptr) continue;
        // Each panel gets a single entry, so one subscription serves all its renderers.
        auto it = std::find_if(m_panelRendererMap.begin(), m_panelRendererMap.end(),
                               [&](const Entry& e) { return e.panel.get() == panel; });
        if (it == m_panelRendererMap.end()) {
            m_panelRendererMap.push_back(Entry{panel, {}, 0});
            // push_back can move the vector's storage and make old iterators invalid, so the
            // iterator is taken afresh.
            it = m_panelRendererMap.end() - 1;
        }
        it->renderers.push_back(r);
    }
    // A separate pass after the grouping, so that the first push for a panel already reaches all
    // of its renderers.
    for (auto& e : m_panelRendererMap) {
        uikit::UIPanel* panel = e.panel.get();
        if (panel == nullptr || e.renderers.empty()) continue;
        PushClip(panel);
        // The callback holds a bare `this`, so the subscription must not outlive the component.
        // The token kept here is what Unsubscribe needs to remove it.
        e.token = panel->onClipMove.Add([this](uikit::UIPanel* moved) { PushClip(moved); });
    }
}

void ModifyRenderClipByPanel::LateUpdate() {
    for (const auto& e : m_panelRendererMap) {
        // Runs whether or not the panel raised onClipMove, so a change of its corners or clipping
        // mode that raises no event still reaches the materials by the next LateUpdate.
        if (uikit::UIPanel* panel = e.panel.get(); panel != nullptr && !e.renderers.empty()) PushClip(panel);
    }
}

void ModifyRenderClipByPanel::OnDestroy() { Unsubscribe(); }

void ModifyRenderClipByPanel::Unsubscribe() {
    for (auto& e : m_panelRendererMap) {
        if (uikit::UIPanel* panel = e.panel.get(); panel != nullptr && e.token != 0) panel->onClipMove.Remove(e.token);
        // Zeroing the token lets this run twice, as it does when OnDestroy is followed by the
        // destructor: the second pass removes nothing.
        e.token = 0;
    }
}

void ModifyRenderClipByPanel::PushClip(uikit::UIPanel* panel) {
    if (!engine::Object::IsAlive(panel) || IsDestroyed()) return;
    const auto corners = panel->worldCorners();
    const engine::Vector4 area{corners[0].x, corners[2].x, corners[0].y, corners[2].y};
    // The area is written even when the panel does not clip; this flag is what tells the shader
    // whether to use it.
    const float open = panel->clipping() != uikit::Clipping::None ? 1.0f : 0.0f;
    const bool playing = engine::Application::isPlaying();
    for (const auto& e : m_panelRendererMap) {
        if (e.panel.get() != panel) continue;
        for (const auto& w : e.renderers) {
            auto r = w.lock();
            if (!r || r->IsDestroyed()) continue;
            // Renderers under different panels can share one material. While playing, each needs
            // its own copy, or the last push would set the rectangle for all of them. Outside play
            // no copies are made, and the write lands in the shared material.
            std::shared_ptr<engine::Material> m = playing ? r->material() : r->sharedMaterial();
            if (!engine::Object::IsAlive(m.get())) continue;
            m->SetVector(ClipAreaId(), area);
            m->SetFloat(OpenClipId(), open);
        }
    }
}
