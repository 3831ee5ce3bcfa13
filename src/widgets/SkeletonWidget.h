#pragma once
// Two widgets that carry an effect the toolkit cannot draw into the toolkit's depth order. Each
// reports a material so that it gets a draw call of its own, fills the effect quad (four
// points in the plane y = 0, which the UI camera sees edge-on: no pixel), and passes the queue
// of its draw call on to the effect's materials.
//
// SkeletonWidget, on the object of a skeleton (skeleton::SkeletonAnimation): every enabling,
// while playing, makes private copies of the skeleton's atlas materials (named "[temp]" + the
// atlas material's name, hide flags 60), reports the first as its material (with its shader and
// texture) and installs them in the skeleton's override map; every render of the skeleton
// gives the installed copies its draw call's queue. IsTempMat false empties the override map
// and reports the first atlas material ever met (oriMat); with it off, renders write the queue
// into the atlas materials themselves, shared with every other user of the atlas. Its alpha is
// the skeleton's. The copies of a previous enabling are taken out of the map and destroyed
// before new ones are made, and the last ones when the widget is destroyed, so an avatar
// frame's reload (disable, enable) keeps the number of materials steady. Without a skeleton or
// without data it makes no copies; outside play mode it makes none and writes nothing.
//
// UIWidgetEffect holds an effect's material (curMaterial): it reports it, and its draw call
// tells it every new queue (onRenderQueueChanged), which it writes into curMaterial while its
// object is active itself. Once destroyed it writes nothing; the draw call may still hold the
// callback, which then finds the widget gone.
//
// UIInvisibleWidgetOri, the placeholder the banner effect sets a depth on, is in
// InvisibleWidgets.h. Main thread only.

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "engine/Assets.h"
#include "engine/Rendering.h"
#include "skeleton/Skeleton.h"
#include "uikit/Widgets.h"
#include "widgets/InvisibleWidgets.h"
#include "widgets/SceneRef.h"
#include "widgets/SkeletonAtlasCopies.h"

// The effect quad and the plain material, texture and shader fields both widgets report.
class EffectHostWidget : public uikit::UIWidget {
public:
    EffectHostWidget() = default;
    EffectHostWidget(const EffectHostWidget& other)
        : uikit::UIWidget(other), mMaterial(other.mMaterial), mMainTexture(other.mMainTexture), mShader(other.mShader) {}
    std::shared_ptr<engine::Material> material() const override { return mMaterial; }
    void set_material(std::shared_ptr<engine::Material> material) override;
    std::shared_ptr<engine::Texture> mainTexture() const override { return mMainTexture; }
    void set_mainTexture(std::shared_ptr<engine::Texture> texture) override;
    std::shared_ptr<engine::Shader> shader() const override { return mShader; }
    void set_shader(std::shared_ptr<engine::Shader> shader) override;
    // 4 while it reports a material, a texture or a shader, else 0 (nothing to draw with).
    int FillGeometry() const override;
    // (1, 0, 1), (1, 0, -1), (-1, 0, 1), (-1, 0, -1), white.
    void OnFill(uikit::UIGeometry& geometry) const override;

protected:
    // Reports a material with its shader and main texture (none for none).
    void Report(const std::shared_ptr<engine::Material>& material);
    std::shared_ptr<engine::Material> mMaterial;
    std::shared_ptr<engine::Texture> mMainTexture;
    std::shared_ptr<engine::Shader> mShader;
};

class SkeletonWidget : public EffectHostWidget {
public:
    using CopyList = AtlasCopyList;

    SkeletonWidget() = default;
    // A copy keeps the settings; it makes its own copies when enabled.
    SkeletonWidget(const SkeletonWidget& other) : EffectHostWidget(other), isTempMat(other.isTempMat) {}
    ~SkeletonWidget() override;
    std::string TypeName() const override { return "SkeletonWidget"; }
    std::shared_ptr<engine::Component> Clone() const override { return engine::CloneOf(*this); }

    float alpha() const override;
    // A different value: stored, the widget and the widgets below it redraw, the skeleton's
    // colour takes the alpha.
    void set_alpha(float alpha) override;
    bool IsTempMat() const { return isTempMat; }
    void set_IsTempMat(bool on);

    // Atlas material -> private copy, in atlas order (the copies of the last enabling).
    const CopyList& customMaterials() const { return _customMaterials; }
    const std::shared_ptr<engine::Material>& useDcMat() const { return useDcMat_; }
    const std::shared_ptr<engine::Material>& oriMat() const { return oriMat_; }
    skeleton::SkeletonAnimation* skeletonRenderer() const { return _skeletonRenderer.get(); }

protected:
    void OnEnable() override;
    void OnDestroy() override;
    void OnWillRenderObject() override;

private:
    void InstallCopies();
    void RemoveCopies();
    // Takes this widget's copies out of the override map and destroys them.
    void DropCopies();
    SceneRef<skeleton::SkeletonAnimation> _skeletonRenderer;
    CopyList _customMaterials;
    std::shared_ptr<engine::Material> useDcMat_;
    std::shared_ptr<engine::Material> oriMat_;
    bool isTempMat = true;
};

class UIWidgetEffect : public EffectHostWidget, public engine::ReferenceHolder {
public:
    UIWidgetEffect() = default;
    UIWidgetEffect(const UIWidgetEffect& other)
        : EffectHostWidget(other), ReferenceHolder(other), mRender(other.mRender), curMaterial(other.curMaterial) {}
    std::string TypeName() const override { return "UIWidgetEffect"; }
    std::shared_ptr<engine::Component> Clone() const override { return engine::CloneOf(*this); }
    // {"curMaterial": {"$asset": ..., "type": "Material"}, "mRender": {"$ref": ..., "component": ...}}
    void Deserialize(const nlohmann::json& fields, engine::TemplateContext& context) override;
    void RemapReferences(const engine::InstanceMap& map) override { mRender.Remap(map); }

    SceneRef<engine::Renderer> mRender;  // designer-set; the widget does not use it
    std::shared_ptr<engine::Material> curMaterial;
    int oldRq() const { return oldRq_; }
    bool hasDestroyed() const { return hasDestroyed_; }

protected:
    void Awake() override;
    void OnDestroy() override;

private:
    void OnQueueChanged(int queue);
    int oldRq_ = 0;
    bool hasDestroyed_ = false;
};
