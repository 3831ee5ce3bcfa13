#pragma once
// Components on an effect's object that write a render queue into the materials of the
// object's renderers, so that the effect draws in the widget toolkit's depth order: a fixed
// number, or the queue of a widget's draw call, usually an invisible placeholder
// (InvisibleWidgets.h) at the wanted depth. "Every render" below is the engine's notification
// that a camera is about to draw a renderer of the object (once per camera per visible renderer).
//
//   ModifyRenderQ             "RenderQ" (3000) into the first material copy, once before the first frame.
//   ModifyRenderQPanelOri     the queue of "bindTarget"'s draw call (the own widget when unset)
//                             into the first material copy, every render.
//   ModifyRenderQPanel        Q + "offset" + S - R into every material copy of the ordinary
//                             renderers, every render; Q the reference widget's draw-call
//                             queue, S the own UIInvisibleWidget's depth, R the reference
//                             widget's depth (the nearest UIInvisibleWidgetRoot on the object
//                             or above, else the own UIInvisibleWidget).
//   ModifyRenderQPanelShare   the same into the shared materials of the last ordinary renderer
//                             of the object (the material assets themselves: every user of
//                             the asset gets the queue, the last render of a frame decides).
//   PSShareMatInstanceRenderQ the same into copies shared, per share key "shareFlag" + "_" +
//                             material name + "&" + reference depth, by every component with
//                             that key; counted per material slot and destroyed with the last user.
//
// A skeleton on the object (the last three) gets, at set-up, a copy of every material of its
// atlases; every render gives each copy "offset" + (its renderer's start queue - 3000) + Q +
// S - R and installs it in the skeleton's override map. The component owns these copies: when
// it is destroyed it takes them out of the override map and destroys them.
//
// Without an own UIInvisibleWidget and without a root the set-up logs the warning
// "ModifyRenderQPanel error. No Widget or UIInvisibleWidget." once and the component stays
// inert. Renderers and skeletons are looked up once, before the first frame; destroyed ones
// are skipped. Nothing is restored on disable. Main thread only.

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "engine/Component.h"
#include "engine/Rendering.h"
#include "skeleton/Skeleton.h"
#include "uikit/Widgets.h"
#include "widgets/InvisibleWidgets.h"
#include "widgets/SceneRef.h"

class ModifyRenderQ : public engine::GameBehaviour {
public:
    std::string TypeName() const override { return "ModifyRenderQ"; }
    std::shared_ptr<engine::Component> Clone() const override { return engine::CloneOf(*this); }
    // {"RenderQ": 3000}
    void Deserialize(const nlohmann::json& fields, engine::TemplateContext& context) override;
    int RenderQ = 3000;

protected:
    void Start() override;
};

class ModifyRenderQPanelOri : public engine::GameBehaviour, public engine::ReferenceHolder {
public:
    ModifyRenderQPanelOri() = default;
    ModifyRenderQPanelOri(const ModifyRenderQPanelOri& other) : engine::GameBehaviour(other), bindTarget(other.bindTarget) {}
    std::string TypeName() const override { return "ModifyRenderQPanelOri"; }
    std::shared_ptr<engine::Component> Clone() const override { return engine::CloneOf(*this); }
    // {"bindTarget": {"$ref": "path", "component": "UISprite"}}
    void Deserialize(const nlohmann::json& fields, engine::TemplateContext& context) override;
    void RemapReferences(const engine::InstanceMap& map) override { bindTarget.Remap(map); }

    SceneRef<uikit::UIWidget> bindTarget;
    int renderQueue_ReadOnly = 0;

protected:
    void Start() override;
    void OnWillRenderObject() override;

private:
    SceneRef<engine::Renderer> _renderer;
};

// The shared part of the three panel followers.
class RenderQPanelFollower : public engine::GameBehaviour {
public:
    // A copy keeps the settings, not the set-up.
    RenderQPanelFollower(const RenderQPanelFollower& other)
        : engine::GameBehaviour(other), offset(other.offset), mode_(other.mode_) {}
    // {"offset": 1}
    void Deserialize(const nlohmann::json& fields, engine::TemplateContext& context) override;

    int offset = 0;
    UIInvisibleWidget* selfwidget() const { return selfwidget_.get(); }
    uikit::UIWidget* widget() const { return widget_.get(); }
    // The ordinary renderers driven (empty before set-up, or without any).
    std::vector<engine::Renderer*> renderers() const;
    // The skeleton's override copies: atlas material -> copy (empty when none).
    const skeleton::SkeletonAnimation::MaterialMap& SkeletonCopies(const skeleton::SkeletonAnimation& anim) const;
    // The skeleton offset recorded for the skeleton (0 when it is not driven).
    int SkeletonOffset(const skeleton::SkeletonAnimation& anim) const;

    static constexpr const char* kNoWidgetWarning = "ModifyRenderQPanel error. No Widget or UIInvisibleWidget.";

protected:
    enum class Mode { Copies, Shared, ShareRegistry };
    explicit RenderQPanelFollower(Mode mode) : mode_(mode) {}
    void Start() override;
    void OnWillRenderObject() override;
    void OnDestroy() override;
    // PSShareMatInstanceRenderQ: puts shared copies into the renderer's slots.
    virtual void ShareMaterials(engine::Renderer& renderer) { static_cast<void>(renderer); }

    struct SkeletonEntry {
        std::weak_ptr<skeleton::SkeletonAnimation> anim;
        int skeletonOffset = 0;
        bool hasCopies = false;
        skeleton::SkeletonAnimation::MaterialMap copies;
    };
    std::vector<std::weak_ptr<engine::Renderer>> rendererDic_;
    std::vector<SkeletonEntry> skeletonAnimDic_;

private:
    Mode mode_ = Mode::Copies;
    SceneRef<UIInvisibleWidget> selfwidget_;
    SceneRef<uikit::UIWidget> widget_;
};

class ModifyRenderQPanel : public RenderQPanelFollower {
public:
    ModifyRenderQPanel() : RenderQPanelFollower(Mode::Copies) {}
    std::string TypeName() const override { return "ModifyRenderQPanel"; }
    std::shared_ptr<engine::Component> Clone() const override { return engine::CloneOf(*this); }
};

class ModifyRenderQPanelShare : public RenderQPanelFollower {
public:
    ModifyRenderQPanelShare() : RenderQPanelFollower(Mode::Shared) {}
    std::string TypeName() const override { return "ModifyRenderQPanelShare"; }
    std::shared_ptr<engine::Component> Clone() const override { return engine::CloneOf(*this); }
};

class PSShareMatInstanceRenderQ : public RenderQPanelFollower {
public:
    PSShareMatInstanceRenderQ() : RenderQPanelFollower(Mode::ShareRegistry) {}
    PSShareMatInstanceRenderQ(const PSShareMatInstanceRenderQ& other) : RenderQPanelFollower(other), shareFlag(other.shareFlag) {}
    std::string TypeName() const override { return "PSShareMatInstanceRenderQ"; }
    std::shared_ptr<engine::Component> Clone() const override { return engine::CloneOf(*this); }
    // {"shareFlag": "hall", "offset": 1}
    void Deserialize(const nlohmann::json& fields, engine::TemplateContext& context) override;

    std::string shareFlag;
    // The process-wide registry: share key -> copy, share key -> slots counted over all live users.
    static const std::map<std::string, std::shared_ptr<engine::Material>>& renderShareMatInsDict();
    static const std::map<std::string, int>& counterRenderShareMatInsDict();
    // The keys this component took at set-up, one per slot (what its destruction gives back).
    const std::vector<std::string>& takenKeys() const { return takenKeys_; }

protected:
    void Start() override;
    void OnDestroy() override;
    void ShareMaterials(engine::Renderer& renderer) override;

private:
    int setupDepth_ = 0;
    std::vector<std::string> takenKeys_;
};
