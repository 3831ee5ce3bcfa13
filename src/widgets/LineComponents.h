#pragma once
// Three small components.
//
//   LineItem     draws a straight line between two points with a stretched toolkit texture
//                widget (turned about z to the line's angle, as wide as the line is long over
//                the world scale, rounded down) and can fade it in with its alpha tween.
//   TestFollow   keeps its object on another object (aim), or on the aim's local position plus
//                an offset turned into world space by the aim's parent.
//   LightDirSet  every frame writes a light direction taken from its own orientation into the
//                vector "_LightDir" of the shared materials of the active mesh renderers below
//                its target: every object using those materials sees the change.
// Main thread only.

#include <memory>
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

#include "engine/Component.h"
#include "engine/Math.h"
#include "engine/Template.h"
#include "uikit/Controls.h"
#include "uikit/Widgets.h"
#include "widgets/SceneRef.h"

// The width, in widget units, of a line widget drawn from start to end: floor(length /
// worldScale), the largest int when that does not fit. Points that are not finite, or a
// worldScale of 0 or less (or not finite), throw std::invalid_argument naming `caller`: the
// line drawers check this before they change anything.
int LineWidgetWidth(std::string_view caller, engine::Vector3 start, engine::Vector3 end, float worldScale);

// The drawing of the line components (LineItem, PachinkoCommonLineItem): refuses what
// LineWidgetWidth refuses, changing nothing; else turns `self` about z to the line's angle
// (LineItem::AngleOf, positive when the line rises, else negative) and gives `widget`, when
// there is one, the colour, the width and the depth.
void DrawLineWidget(std::string_view caller, engine::GameObject& self, uikit::UITexture* widget, engine::Vector3 start,
                    engine::Vector3 end, engine::Color colour, float worldScale, int depth);
// Replays a line's alpha tween from its start (nothing without one).
void ReplayLineFade(uikit::TweenAlpha* tween);

class LineItem : public engine::GameBehaviour, public engine::ReferenceHolder {
public:
    LineItem() = default;
    LineItem(const LineItem&) = default;
    std::string TypeName() const override { return "LineItem"; }
    std::shared_ptr<engine::Component> Clone() const override { return engine::CloneOf(*this); }
    // {"line": {"$ref": "Line", "component": "UITexture"}, "lineTweenAlpha": {"$ref": "Line", "component": "TweenAlpha"}}
    void Deserialize(const nlohmann::json& fields, engine::TemplateContext& context) override;
    void RemapReferences(const engine::InstanceMap& map) override;

    engine::Vector3 startPosition{};
    engine::Vector3 endPosition{};
    engine::Color color = engine::Color::white();
    SceneRef<uikit::UITexture> line;
    SceneRef<uikit::TweenAlpha> lineTweenAlpha;

    // The angle of d = end - start against the x axis, 0 to 180 degrees (0 below 1e-15 length).
    static float AngleOf(engine::Vector3 d);
    // Refuses what LineWidgetWidth refuses, leaving the line as it was.
    void DrawLine(engine::Vector3 startPos, engine::Vector3 endPos, engine::Color lineColor, float worldScale, int depth);
    void BeginTweenAlpha();
};

class TestFollow : public engine::GameBehaviour, public engine::ReferenceHolder {
public:
    TestFollow() = default;
    TestFollow(const TestFollow&) = default;
    std::string TypeName() const override { return "TestFollow"; }
    std::shared_ptr<engine::Component> Clone() const override { return engine::CloneOf(*this); }
    // {"aim": {"$ref": "Target"}, "offset": [0, 10, 0]}
    void Deserialize(const nlohmann::json& fields, engine::TemplateContext& context) override;
    void RemapReferences(const engine::InstanceMap& map) override { m_aim.Remap(map); }

    engine::GameObject* aim() const { return m_aim.get(); }
    // Stores the aim and moves the object onto it at once.
    void set_aim(engine::GameObject* aim);
    engine::Vector3 offset() const { return m_offset; }
    // Stores the offset and, with an aim and a non-zero offset, moves the object to the offset
    // point at once.
    void set_offset(engine::Vector3 offset);

private:
    void Update() override;
    static bool IsZero(engine::Vector3 v) { return v.sqrMagnitude() < 1e-10f; }
    engine::Vector3 OffsetPoint(const engine::GameObject& aim) const;

    SceneRef<engine::GameObject> m_aim;
    engine::Vector3 m_offset{};
};

class LightDirSet : public engine::GameBehaviour, public engine::ReferenceHolder {
public:
    LightDirSet() = default;
    LightDirSet(const LightDirSet&) = default;
    std::string TypeName() const override { return "LightDirSet"; }
    std::shared_ptr<engine::Component> Clone() const override { return engine::CloneOf(*this); }
    // {"target": {"$ref": "Model"}}
    void Deserialize(const nlohmann::json& fields, engine::TemplateContext& context) override;
    void RemapReferences(const engine::InstanceMap& map) override { target.Remap(map); }

    SceneRef<engine::GameObject> target;
    // The direction written now: the own transform applied as a vector to its negated forward.
    engine::Vector3 LightDirection() const;

private:
    void Update() override;
};
