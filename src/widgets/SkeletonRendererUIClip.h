#pragma once
// Makes a skeleton shown inside clipping panels clip like the widgets around it. Every enabling
// gives the skeleton private copies of its atlas materials ("[temp]" + name, hide flags 60),
// installed in its override map while isClip is on. Every frame (LateUpdate), with isClip, it
// finds the panel containing its object, gives every copy the shader "Hidden/Unlit/Skeleton n"
// (n = the panel's clip count, at most 2; looked up only when the name differs), and walks from
// that panel through its parents writing, for the i-th clipping panel met (i < 3):
//
//   _ClipOffset<i> = (-px, -py, 0, 0)              the panel's negated world position
//   _ClipRange<i>  = (-cx / hx, -cy / hy, 1 / hx, 1 / hy)
//   _ClipArgs<i>   = (hx / softness x, hy / softness y, sin t, cos t)
//
// with (cx, cy) and (hx, hy) the centre and half size of the panel's final clip region times
// s, a sharpness of 1000 where the softness (times s) is 0, and t = -(the panel's world z
// rotation wrapped into -180..180) in radians. The scale s: with the screen aspect a and the
// panel's UI root of manual size W x H, u = 2a / W and v = 2 / H; s = min(u, v) when a < W / H,
// else max(u, v). Outside every panel, or without a UI root, a frame does nothing. Slots that
// no panel fills keep what they held.
//
// Disabling empties the override map (the skeleton draws its atlas materials again); the
// copies of a previous enabling are taken out of the map and destroyed before new ones are
// made, and the last ones when the component is destroyed. Without a skeleton or data no
// copies are made. Main thread only.

#include <array>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "engine/Component.h"
#include "engine/Rendering.h"
#include "skeleton/Skeleton.h"
#include "uikit/Widgets.h"
#include "widgets/SceneRef.h"
#include "widgets/SkeletonAtlasCopies.h"

class SkeletonRendererUIClip : public engine::GameBehaviour {
public:
    static constexpr const char* kClipShaderPrefix = "Hidden/Unlit/Skeleton ";
    // The least half size written: a panel of width or height 0 (or a region that is not
    // finite, whose centre is then taken as 0) clips to this, so everything is clipped and the
    // shader inputs stay finite.
    static constexpr float kMinClipHalfSize = 1e-4f;
    using CopyList = AtlasCopyList;

    SkeletonRendererUIClip() = default;
    SkeletonRendererUIClip(const SkeletonRendererUIClip& other) : engine::GameBehaviour(other), isClip(other.isClip) {}
    std::string TypeName() const override { return "SkeletonRendererUIClip"; }
    std::shared_ptr<engine::Component> Clone() const override { return engine::CloneOf(*this); }
    // {"isClip": true}
    void Deserialize(const nlohmann::json& fields, engine::TemplateContext& context) override;

    bool IsClip() const { return isClip; }
    void set_IsClip(bool on);
    const CopyList& customMaterials() const { return _customMaterials; }
    uikit::UIPanel* panel() const { return _panel.get(); }
    // The per-frame work now.
    void UpdateClip();
    // The scale s above for a screen aspect and a root size.
    static float ClipScale(float aspect, float rootWidth, float rootHeight);

    // Property ids of the three clip slots, made once for all instances.
    static const std::array<int, 3>& clipRangeIds();
    static const std::array<int, 3>& clipArgsIds();
    static const std::array<int, 3>& clipOffsetIds();

protected:
    void OnEnable() override;
    void OnDisable() override;
    void OnDestroy() override;
    void LateUpdate() override;

private:
    void Install();
    void Remove();
    void DropCopies();
    SceneRef<uikit::UIPanel> _panel;
    SceneRef<skeleton::SkeletonAnimation> _skeletonRenderer;
    CopyList _customMaterials;
    bool isClip = true;
};
