#pragma once
// A straight line between two points drawn by a texture widget (authored `line`): DrawLine turns
// the object to the line's angle with the x axis (positive when the line rises, else negative),
// colours the widget and gives it the line's length in widget units (length / worldScale, a
// positive scale) and the depth; BeginTweenAlpha replays the authored alpha tween. Main thread only.

#include <memory>
#include <string>

#include "engine/Component.h"
#include "engine/Math.h"
#include "engine/Template.h"

namespace uikit {
class UITexture;
class TweenAlpha;
}  // namespace uikit

class PachinkoCommonLineItem : public engine::GameBehaviour, public engine::ReferenceHolder {
public:
    PachinkoCommonLineItem() = default;
    PachinkoCommonLineItem(const PachinkoCommonLineItem&) = default;
    std::string TypeName() const override { return "PachinkoCommonLineItem"; }
    std::shared_ptr<engine::Component> Clone() const override { return engine::CloneOf(*this); }
    // {"line": {"$ref": "Line", "component": "UITexture"}, "lineTweenAlpha": {"$ref": "Line",
    //  "component": "TweenAlpha"}}
    void Deserialize(const nlohmann::json& fields, engine::TemplateContext& context) override;
    void RemapReferences(const engine::InstanceMap& map) override;

    engine::Vector3 startPosition{};
    engine::Vector3 endPosition{};
    engine::Color color = engine::Color::white();
    uikit::UITexture* line = nullptr;
    uikit::TweenAlpha* lineTweenAlpha = nullptr;

    // Refuses what LineWidgetWidth (LineComponents.h) refuses, leaving the line as it was.
    void DrawLine(engine::Vector3 start, engine::Vector3 end, engine::Color colour, float worldScale, int depth);
    void BeginTweenAlpha();
};
