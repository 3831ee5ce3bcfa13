#include "widgets/PachinkoCommonLineItem.h"

#include <algorithm>
#include <cmath>

#include <nlohmann/json.hpp>

#include "engine/GameObject.h"
#include "uikit/Controls.h"
#include "uikit/Widgets.h"
#include "widgets/LineComponents.h"

void PachinkoCommonLineItem::Deserialize(const nlohmann::json& fields, engine::TemplateContext& context) {
    if (auto it = fields.find("line"); it != fields.end()) line = context.ResolveComponent<uikit::UITexture>(*it);
    if (auto it = fields.find("lineTweenAlpha"); it != fields.end())
        lineTweenAlpha = context.ResolveComponent<uikit::TweenAlpha>(*it);
}

void PachinkoCommonLineItem::RemapReferences(const engine::InstanceMap& map) {
    line = map.Map(line);
    lineTweenAlpha = map.Map(lineTweenAlpha);
}

void PachinkoCommonLineItem::DrawLine(engine::Vector3 start, engine::Vector3 end, engine::Color colour,
                                      float worldScale, int depth) {
    const int width = LineWidgetWidth("PachinkoCommonLineItem.DrawLine", start, end, worldScale);
    startPosition = start;
    endPosition = end;
    color = colour;
    const engine::Vector3 d = end - start;
    const float length = d.magnitude();
    float angle = 0.0f;
    if (length >= 1e-15f) angle = std::acos(std::clamp(d.x / length, -1.0f, 1.0f)) * 57.29577951308232f;
    if (!(d.y > 0.0f)) angle = -angle;
    gameObject()->localEulerAngles = {0.0f, 0.0f, angle};
    if (!engine::Object::IsAlive(line)) return;
    line->set_color(colour);
    line->set_width(width);
    line->set_depth(depth);
}

void PachinkoCommonLineItem::BeginTweenAlpha() {
    if (!engine::Object::IsAlive(lineTweenAlpha)) return;
    lineTweenAlpha->set_enabled(true);
    lineTweenAlpha->ResetToBeginning();
    lineTweenAlpha->PlayForward();
}
