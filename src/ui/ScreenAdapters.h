#pragma once
// Screen-aspect adapters, set on templates by the designers. Templates are laid out for a 16:9
// screen; phones are often wider. Four width adapters interpolate one layout value between the
// value designed for 16:9 (min) and the one for 20:9 (max) and follow the aspect while it
// changes: a grid's cell width, an object's local x position, its local scale and a widget's
// width. UIBGAdapt picks one of two backgrounds once, when its object wakes.
//
// All arithmetic is single precision, as the templates were tuned with it:
//   aspect  screen width / height, 0 when the height is 0 or less;
//   t       (aspect - 16/9) / (20/9 - 16/9), the divisor being the float difference 0.44444454,
//           then t = min(t, 1). There is no lower bound: a screen narrower than 16:9 continues
//           the line below the min value (4:3 gives t = -1), as the templates expect.
//   value   min + t x (max - min) (per component for the scale; the widget's width rounded to
//           the nearest integer, halves to the even one).
// Applying first makes sure the values are set: when hasInitializedValues is clear and min and
// max are both zero (approximately for floats, by the engine's vector equality for the scale,
// exactly for the widths) the target's current value becomes both and the flag says whether a
// target exists; otherwise the flag is set. The aspect is stored in lastScreenAspect even when
// nothing is applied (aspect 0, no target). Each frame the adapter applies again when the
// aspect is not approximately the last one. Approximately: |b - a| < max(1e-6 x max(|a|, |b|),
// 8 x the smallest positive float).
//
// Hooks: created (grid and widget adapters find their target), enabled (apply), every frame
// (refresh). OnValidate and Reset are the authoring tool's (values edited: apply; reset: find
// the target, take the current value as min and max). Template fields: the target reference,
// the min and max values, "hasInitializedValues" and "lastScreenAspect". Main thread only.

#include <cstdint>
#include <memory>
#include <string>

#include <nlohmann/json_fwd.hpp>

#include "engine/Component.h"
#include "engine/GameObject.h"
#include "engine/Math.h"
#include "engine/Template.h"
#include "uikit/Layout.h"
#include "uikit/Widgets.h"
#include "widgets/SceneRef.h"

// The arithmetic the adapters share.
namespace ScreenAspect {
constexpr float MinScreenAspect = 16.0f / 9.0f;  // 1.7777778
constexpr float MaxScreenAspect = 20.0f / 9.0f;  // 2.2222223
// width / height as floats; 0 when the height is 0 or less.
float AspectOf(int width, int height);
// AspectOf the engine's screen.
float GetCurrentScreenAspect();
float GetLerpValue(float aspect);
bool Approximately(float a, float b);
}  // namespace ScreenAspect

class UIScreenWidthGridAdapter : public engine::GameBehaviour, public engine::ReferenceHolder {
public:
    std::string TypeName() const override { return "UIScreenWidthGridAdapter"; }
    std::shared_ptr<engine::Component> Clone() const override { return engine::CloneOf(*this); }
    // {"targetGrid": {"$ref": "", "component": "UIGrid"}, "minCellWidth": 200, "maxCellWidth": 240}
    void Deserialize(const nlohmann::json& fields, engine::TemplateContext& context) override;
    void RemapReferences(const engine::InstanceMap& map) override { targetGrid.Remap(map); }

    SceneRef<uikit::UIGrid> targetGrid;
    float minCellWidth = 0.0f;
    float maxCellWidth = 0.0f;
    bool hasInitializedValues = false;
    float lastScreenAspect = 0.0f;

    void ApplyCellWidth();
    void ApplyCellWidth(float aspect);
    bool SetCurrentCellWidthToMinAndMax();
    void SetMinCellWidthFromCurrent();
    void SetMaxCellWidthFromCurrent();
    void InitGrid();
    static float GetLerpValue(float aspect) { return ScreenAspect::GetLerpValue(aspect); }
    static float GetCurrentScreenAspect() { return ScreenAspect::GetCurrentScreenAspect(); }
    void OnValidate() { ApplyCellWidth(); }
    void Reset();

protected:
    void Awake() override { InitGrid(); }
    void OnEnable() override { ApplyCellWidth(); }

private:
    void Update() override;
};

class UIScreenWidthLocalPositionXAdapter : public engine::GameBehaviour, public engine::ReferenceHolder {
public:
    std::string TypeName() const override { return "UIScreenWidthLocalPositionXAdapter"; }
    std::shared_ptr<engine::Component> Clone() const override { return engine::CloneOf(*this); }
    // {"targetTransform": {"$ref": "Child"}, "minLocalPositionX": 0, "maxLocalPositionX": 100}
    void Deserialize(const nlohmann::json& fields, engine::TemplateContext& context) override;
    void RemapReferences(const engine::InstanceMap& map) override { targetTransform.Remap(map); }

    // The object moved (the adapter's own when unset), looked up on every use.
    SceneRef<engine::GameObject> targetTransform;
    float minLocalPositionX = 0.0f;
    float maxLocalPositionX = 0.0f;
    bool hasInitializedValues = false;
    float lastScreenAspect = 0.0f;

    void ApplyLocalPositionX();
    void ApplyLocalPositionX(float aspect);
    bool SetCurrentLocalPositionXToMinAndMax();
    void SetMinLocalPositionXFromCurrent();
    void SetMaxLocalPositionXFromCurrent();
    engine::GameObject* GetTargetTransform() const;
    static float GetLerpValue(float aspect) { return ScreenAspect::GetLerpValue(aspect); }
    static float GetCurrentScreenAspect() { return ScreenAspect::GetCurrentScreenAspect(); }
    void OnValidate() { ApplyLocalPositionX(); }
    void Reset() { hasInitializedValues = SetCurrentLocalPositionXToMinAndMax(); }

protected:
    void OnEnable() override { ApplyLocalPositionX(); }

private:
    void Update() override;
};

class UIScreenWidthLocalScaleAdapter : public engine::GameBehaviour, public engine::ReferenceHolder {
public:
    std::string TypeName() const override { return "UIScreenWidthLocalScaleAdapter"; }
    std::shared_ptr<engine::Component> Clone() const override { return engine::CloneOf(*this); }
    // {"targetTransform": {"$ref": "Child"}, "minLocalScale": [1, 1, 1], "maxLocalScale": [1.2, 1.2, 1]}
    void Deserialize(const nlohmann::json& fields, engine::TemplateContext& context) override;
    void RemapReferences(const engine::InstanceMap& map) override { targetTransform.Remap(map); }

    SceneRef<engine::GameObject> targetTransform;
    engine::Vector3 minLocalScale{};
    engine::Vector3 maxLocalScale{};
    bool hasInitializedValues = false;
    float lastScreenAspect = 0.0f;

    void ApplyLocalScale();
    void ApplyLocalScale(float aspect);
    bool SetCurrentLocalScaleToMinAndMax();
    void SetMinLocalScaleFromCurrent();
    void SetMaxLocalScaleFromCurrent();
    engine::GameObject* GetTargetTransform() const;
    static float GetLerpValue(float aspect) { return ScreenAspect::GetLerpValue(aspect); }
    static float GetCurrentScreenAspect() { return ScreenAspect::GetCurrentScreenAspect(); }
    void OnValidate() { ApplyLocalScale(); }
    void Reset() { hasInitializedValues = SetCurrentLocalScaleToMinAndMax(); }

protected:
    void OnEnable() override { ApplyLocalScale(); }

private:
    void Update() override;
};

class UIScreenWidthWidgetAdapter : public engine::GameBehaviour, public engine::ReferenceHolder {
public:
    std::string TypeName() const override { return "UIScreenWidthWidgetAdapter"; }
    std::shared_ptr<engine::Component> Clone() const override { return engine::CloneOf(*this); }
    // {"targetWidget": {"$ref": "", "component": "UISprite"}, "minWidgetWidth": 100, "maxWidgetWidth": 200}
    void Deserialize(const nlohmann::json& fields, engine::TemplateContext& context) override;
    void RemapReferences(const engine::InstanceMap& map) override { targetWidget.Remap(map); }

    SceneRef<uikit::UIWidget> targetWidget;
    std::int32_t minWidgetWidth = 0;
    std::int32_t maxWidgetWidth = 0;
    bool hasInitializedValues = false;
    float lastScreenAspect = 0.0f;

    void ApplyWidth();
    void ApplyWidth(float aspect);
    bool SetCurrentWidthToMinAndMax();
    void SetMinWidthFromCurrent();
    void SetMaxWidthFromCurrent();
    void InitWidget();
    static float GetLerpValue(float aspect) { return ScreenAspect::GetLerpValue(aspect); }
    static float GetCurrentScreenAspect() { return ScreenAspect::GetCurrentScreenAspect(); }
    void OnValidate() { ApplyWidth(); }
    void Reset();

protected:
    void Awake() override { InitWidget(); }
    void OnEnable() override { ApplyWidth(); }

private:
    void Update() override;
};

// Shows bg2 on a screen at least 16:9 wide (width / height >= 1.7777778), else bg1, once when
// its object wakes; it does not look again. Template fields "bg1", "bg2" (object references).
class UIBGAdapt : public engine::GameBehaviour, public engine::ReferenceHolder {
public:
    std::string TypeName() const override { return "UIBGAdapt"; }
    std::shared_ptr<engine::Component> Clone() const override { return engine::CloneOf(*this); }
    void Deserialize(const nlohmann::json& fields, engine::TemplateContext& context) override;
    void RemapReferences(const engine::InstanceMap& map) override {
        bg1.Remap(map);
        bg2.Remap(map);
    }
    SceneRef<engine::GameObject> bg1;
    SceneRef<engine::GameObject> bg2;

protected:
    void Awake() override;
};

// Registers the adapters with the template factory (the root object's boot calls it).
void RegisterScreenAdapters();
