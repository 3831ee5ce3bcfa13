#pragma once
// The tutorial's darkened overlay: a toolkit texture widget (the first in the component's object
// or below it) drawn with a mask shader that leaves a hole, shaped like a target widget, over
// that widget. The scripts point it at a target (ShowMask) and take it away (ResetMask); the
// values reach the shader at the overlay's next render, through the render hook the component
// keeps on the overlay widget while it is enabled.
//
// Inputs written on the overlay draw call's material:
//   "vertexOffset"               (start offset + m_offset, 0): the component's place relative to
//                                its panel in the UI root's local units, plus the extra offset
//   "internalClipAtten"          (atten, 1, 0, 0) while showing; (0.5, 0, 0, 0) after a reset
//   "internalWorldToMaskMatrix"  area matrix x target's world-to-local x overlay's local-to-world:
//                                a point of the overlay's local space into the target's
//                                rectangle as 0..1 (scaled by 1 / m_scale around its pivot)
//   "_MaskTex"                   the target's picture: a sprite's atlas texture, a texture
//                                widget's texture, none for a plain widget
//   "_Offset"                    a sprite's rectangle in its atlas (w/W, h/H, x/W, (H-y-h)/H);
//                                (1, 1, 0, 0) otherwise
//   keyword "UseSpriteMask"      on for a sprite target
// A target that is not of the declared kind (a sprite request for a texture widget, say) is fed
// as a plain widget.
//
// Re-feeding: at a render whose material differs from the last fed one (with a target); on every
// render while following: for followTargetDuration seconds (positive), always (negative) or
// never (0). A new request does not reset a running follow's timer. Regaining focus re-feeds the
// last material with a target set. Main thread only.

#include <memory>
#include <string>

#include "engine/Component.h"
#include "engine/Math.h"
#include "engine/Multicast.h"
#include "engine/Rendering.h"
#include "uikit/Widgets.h"
#include "widgets/SceneRef.h"

class GuideMask : public engine::GameBehaviour {
public:
    enum class MaskType { Widget = 0, Sprite = 1, Texture = 2 };

    GuideMask() = default;
    // A copy finds its overlay and panel when it is enabled.
    GuideMask(const GuideMask& other) : GameBehaviour(other) {}
    ~GuideMask() override;
    std::string TypeName() const override { return "GuideMask"; }
    std::shared_ptr<engine::Component> Clone() const override { return engine::CloneOf(*this); }

    // ---- for the scripts ----
    // maskType is a MaskType number; another number is taken as a plain widget.
    void ShowMask(float atten, uikit::UIWidget* target, int maskType, float alpha, float followTargetDuration, float scale,
                  engine::Vector3 offset);
    void ResetMask();

    // ---- internal, visible for tests ----
    void ShowMask(engine::Material* material, float atten, MaskType maskType, uikit::UIWidget* target);
    void SetSpriteMask(engine::Material* material, float atten, uikit::UIWidget* target);
    void SetTextureMask(engine::Material* material, float atten, uikit::UIWidget* target);
    void SetWidgetMask(engine::Material* material, float atten, uikit::UIWidget* target);
    engine::Matrix4x4 GetMaskAreaMatrix(const uikit::UIWidget& target) const;
    void OnRender(engine::Material* material);

    // ---- state ----
    const engine::Matrix4x4& maskAreaMatrix() const { return m_MaskAreaMatrix; }
    uikit::UITexture* overlay() const { return m_texture.get(); }
    uikit::UIPanel* panel() const { return m_uiPanel.get(); }
    engine::Vector3 startVertexOffset() const { return m_startVertexOffset; }
    MaskType maskType() const { return curretnMaskType; }
    float atten() const { return currentAtten; }
    uikit::UIWidget* target() const { return currentTarget.get(); }
    float alpha() const { return currentAlpha; }
    bool alwaysFollow() const { return isAlwaysFollow; }
    bool tempFollowing() const { return tempFollow; }
    float followDuration() const { return targetTweenDuration; }
    float followTimer() const { return timer; }
    engine::Material* material() const { return currentMaterial.get(); }
    engine::Vector3 offset() const { return m_offset; }
    float scale() const { return m_scale; }

protected:
    void OnEnable() override;
    void OnDisable() override;
    void OnApplicationFocus(bool focused) override;

private:
    void Update() override;
    void Unhook();

    engine::Matrix4x4 m_MaskAreaMatrix;
    SceneRef<uikit::UITexture> m_texture;
    SceneRef<uikit::UIPanel> m_uiPanel;
    engine::Vector3 m_startVertexOffset{};
    MaskType curretnMaskType = MaskType::Widget;
    float currentAtten = 0.0f;
    SceneRef<uikit::UIWidget> currentTarget;
    float currentAlpha = 1.0f;
    bool isAlwaysFollow = false;
    float targetTweenDuration = 0.0f;
    bool tempFollow = false;
    float timer = 0.0f;
    SceneRef<engine::Material> currentMaterial;
    engine::Vector3 m_offset{};
    float m_scale = 1.0f;

    SceneRef<uikit::UITexture> hooked_;
    engine::Multicast<engine::Material*>::Token token_ = 0;
};
