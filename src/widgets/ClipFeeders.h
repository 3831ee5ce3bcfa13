#pragma once
// Feed a clip rectangle into effect renderers, which the widget toolkit does not clip itself.
// The effect shaders read "_WorldPanelClipArea" (left x, right x, bottom y, top y in world
// space) and "_OpenUIClip" (1 when the panel clips, 0 when not).
//
// ModifyRenderClip clips one renderer, or one sprite, to the rectangle of a widget (m_widget,
// the own widget when unset), at Start, on every enable and every frame (Update); the kind:
//   Skeleton (2, default)  a property block with _WorldPanelClipArea = the widget's world
//                          corners shifted by the world offset of the local point (centerX,
//                          centerY) from the widget's origin; the materials stay shared.
//   UIShader (3)           the own sprite draws its clip window: draw type ModifyClip,
//                          modifyClipReduceSize = reduceSize, modifyClipOffset = (centerX, centerY).
//                          Without a sprite: the error "ModifyClipType.UIShader 没有Sprite组件".
//   ModifyShader (1)       not done here: an error naming the widget's object points to
//                          ModifyRenderClipByPanel on the effect's root.
// Each error is logged once per component (not every frame). Any other kind does nothing;
// without a widget nothing happens. The scripts read and write centerX, centerY, m_clipType,
// m_widget and reduceSize (ClipFeeders_lua.cpp); a change shows at the next update.
//
// ModifyRenderClipByPanel, on an effect's root, takes before the first frame every renderer on
// its object and below (inactive ones too) whose object carries a UIInvisibleWidget and no
// ModifyRenderClip, grouped by the panel that contains it (renderers outside every panel are
// left out), and then writes into each renderer's material (its own copy while playing, the
// shared material otherwise) the panel's world corners and _OpenUIClip: at set-up, every frame
// in LateUpdate, and at once whenever a panel raises onClipMove. It unsubscribes when
// destroyed; destroyed renderers and panels are skipped. Nothing is restored. Main thread only.

#include <memory>
#include <string>
#include <vector>

#include "engine/Component.h"
#include "engine/Multicast.h"
#include "engine/Rendering.h"
#include "uikit/Widgets.h"
#include "widgets/SceneRef.h"

enum class ModifyClipType { ModifyShader = 1, Skeleton = 2, UIShader = 3 };

class ModifyRenderClip : public engine::GameBehaviour, public engine::ReferenceHolder {
public:
    static constexpr const char* kNoSpriteError = "ModifyClipType.UIShader 没有Sprite组件";

    ModifyRenderClip() = default;
    // A copy keeps the settings, not what it looked up.
    ModifyRenderClip(const ModifyRenderClip& other)
        : engine::GameBehaviour(other),
          m_clipType(other.m_clipType),
          centerX(other.centerX),
          centerY(other.centerY),
          reduceSize(other.reduceSize),
          m_widget(other.m_widget) {}
    std::string TypeName() const override { return "ModifyRenderClip"; }
    std::shared_ptr<engine::Component> Clone() const override { return engine::CloneOf(*this); }
    // {"m_clipType": 2, "centerX": 0, "centerY": 0, "reduceSize": [0, 0],
    //  "m_widget": {"$ref": "path", "component": "UISprite"}}
    void Deserialize(const nlohmann::json& fields, engine::TemplateContext& context) override;
    void RemapReferences(const engine::InstanceMap& map) override { m_widget.Remap(map); }

    ModifyClipType m_clipType = ModifyClipType::Skeleton;
    float centerX = 0.0f;
    float centerY = 0.0f;
    engine::Vector2 reduceSize{};
    SceneRef<uikit::UIWidget> m_widget;
    engine::Renderer* renderer() const { return m_renderer.get(); }
    uikit::UISprite* basicSprite() const { return m_basicSprite.get(); }

    // One refresh now (what every update does).
    void RefreshClip();

protected:
    void Start() override;
    void OnEnable() override;
    void Update() override;

private:
    SceneRef<engine::Renderer> m_renderer;
    SceneRef<uikit::UISprite> m_basicSprite;
    engine::MaterialPropertyBlock block_;
    bool noSpriteLogged_ = false;
    bool modifyShaderLogged_ = false;
};

class ModifyRenderClipByPanel : public engine::GameBehaviour {
public:
    ModifyRenderClipByPanel() = default;
    // A copy starts without renderers; it finds its own.
    ModifyRenderClipByPanel(const ModifyRenderClipByPanel& other) : engine::GameBehaviour(other) {}
    ~ModifyRenderClipByPanel() override;
    std::string TypeName() const override { return "ModifyRenderClipByPanel"; }
    std::shared_ptr<engine::Component> Clone() const override { return engine::CloneOf(*this); }

    // The renderers fed for the panel (empty for a panel it does not feed).
    std::vector<engine::Renderer*> RenderersOf(const uikit::UIPanel* panel) const;
    int panelCount() const { return static_cast<int>(m_panelRendererMap.size()); }
    // Writes the clip of one panel into its renderers.
    void PushClip(uikit::UIPanel* panel);

protected:
    void Start() override;
    void LateUpdate() override;
    void OnDestroy() override;

private:
    struct Entry {
        SceneRef<uikit::UIPanel> panel;
        std::vector<std::weak_ptr<engine::Renderer>> renderers;
        std::uint64_t token = 0;
    };
    void Unsubscribe();
    std::vector<Entry> m_panelRendererMap;
};
