#pragma once
// Widgets that draw nothing visible but hold a draw call, and so a render queue, at their depth
// in the toolkit's order: the slot in which an effect (particles, meshes, skeletons) must draw
// to appear between the widgets below and above it. The render-queue followers
// (RenderQueueFollowers.h) and UIRenderWidget copy that queue into the effect's materials.
//
// Each owns a 0 x 0 texture of its own (its main texture; writes are ignored), so no two of
// them, nor one and an ordinary widget, ever share a draw call. On creation (Awake) each writes
// its geometry once: four collinear points (1, 0, 0) .. (4, 0, 0), which cover no pixel, with
// the toolkit's filling switched off, so the panel never clears or refills them and only
// applies the widget's transform again. A UIInvisibleWidget below (or on the object of) a
// UIInvisibleWidgetRoot decides at creation to build nothing: no texture, no geometry, no draw
// call; the followers then use the root's draw call. What was decided at creation is kept.
//
//   class                  material reported            shader reported    other
//   UIInvisibleWidget      none                         none               virtualWidget true
//   UIInvisibleWidgetOri   the widget's own ("material")  the toolkit's
//   UIInvisibleWidgetRoot  the widget's own ("material")  the toolkit's      depth from its children at Start
//   UIRenderWidget         "_mMat"                      the toolkit's      drives its renderer's queues
//
// Nothing is restored when disabled or destroyed. Main thread only.

#include <memory>
#include <string>

#include "engine/Assets.h"
#include "engine/Rendering.h"
#include "uikit/Widgets.h"
#include "widgets/SceneRef.h"

// The shared part: the own texture and the placeholder geometry.
class InvisibleWidgetBase : public uikit::UIWidget {
public:
    InvisibleWidgetBase() = default;
    // A copy makes its own texture and geometry when it wakes.
    InvisibleWidgetBase(const InvisibleWidgetBase& other) : uikit::UIWidget(other) {}
    std::shared_ptr<engine::Texture> mainTexture() const override { return mTex; }
    void set_mainTexture(std::shared_ptr<engine::Texture> texture) override { static_cast<void>(texture); }
    // {"material": {"$asset": "Materials/Fx", "type": "Material"}} besides the widget's fields.
    void Deserialize(const nlohmann::json& fields, engine::TemplateContext& context) override;
    // The texture made at creation (nullptr when the widget built nothing).
    const std::shared_ptr<engine::Texture2D>& ownTexture() const { return mTex; }

protected:
    void Awake() override;
    // Whether creation builds the texture and the geometry.
    virtual bool BuildsGeometry() const { return true; }

private:
    std::shared_ptr<engine::Texture2D> mTex;
};

class UIInvisibleWidget : public InvisibleWidgetBase {
public:
    std::string TypeName() const override { return "UIInvisibleWidget"; }
    std::shared_ptr<engine::Component> Clone() const override { return engine::CloneOf(*this); }
    std::shared_ptr<engine::Material> material() const override { return nullptr; }
    void set_material(std::shared_ptr<engine::Material> material) override { static_cast<void>(material); }
    std::shared_ptr<engine::Shader> shader() const override { return nullptr; }
    void set_shader(std::shared_ptr<engine::Shader> shader) override { static_cast<void>(shader); }
    bool virtualWidget() const override { return true; }

protected:
    bool BuildsGeometry() const override;
};

class UIInvisibleWidgetOri : public InvisibleWidgetBase {
public:
    std::string TypeName() const override { return "UIInvisibleWidgetOri"; }
    std::shared_ptr<engine::Component> Clone() const override { return engine::CloneOf(*this); }
    void set_material(std::shared_ptr<engine::Material> material) override { static_cast<void>(material); }
};

class UIInvisibleWidgetRoot : public InvisibleWidgetBase {
public:
    std::string TypeName() const override { return "UIInvisibleWidgetRoot"; }
    std::shared_ptr<engine::Component> Clone() const override { return engine::CloneOf(*this); }
    // The depth fold over the depths of the active UIInvisibleWidgets on the object and below,
    // in hierarchy order: start at -1; a running value above 0 and below the next depth stays,
    // anything else is replaced by it. The smallest positive depth when all are positive.
    static int FoldDepths(const std::vector<int>& depths);

protected:
    // Takes the fold of its children's depths (instead of the toolkit's start step).
    void Start() override;
};

class UIRenderWidget : public InvisibleWidgetBase {
public:
    UIRenderWidget() = default;
    UIRenderWidget(const UIRenderWidget& other) : InvisibleWidgetBase(other), _mMat(other._mMat) {}
    std::string TypeName() const override { return "UIRenderWidget"; }
    std::shared_ptr<engine::Component> Clone() const override { return engine::CloneOf(*this); }
    // {"_mMat": {"$asset": ..., "type": "Material"}} besides the fields of the base.
    void Deserialize(const nlohmann::json& fields, engine::TemplateContext& context) override;
    std::shared_ptr<engine::Material> material() const override { return _mMat; }
    void set_material(std::shared_ptr<engine::Material> material) override { static_cast<void>(material); }
    engine::Renderer* renderer() const { return _renderer.get(); }

protected:
    void Awake() override;
    // Playing, with a draw call and a renderer: every material copy of the renderer takes the
    // draw call's queue.
    void OnWillRenderObject() override;

private:
    std::shared_ptr<engine::Material> _mMat;
    SceneRef<engine::Renderer> _renderer;
};
