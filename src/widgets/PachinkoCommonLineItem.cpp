/*
 * Keeps the two authored widget pointers resolved and remapped, and hands drawing and fade replay
 * to the shared helpers DrawLineWidget and ReplayLineFade.
 */
#include "widgets/PachinkoCommonLineItem.h"

#include <nlohmann/json.hpp>

#include "engine/GameObject.h"
#include "uikit/Controls.h"
#include "uikit/Widgets.h"
#include "widgets/LineComponents.h"

void PachinkoCommonLineItem::Deserialize(const nlohmann::json& fields, engine::TemplateContext& context) {
    // A missing key leaves the pointer as it was.
    if (auto it = fields.find("line"); it != fields.end()) line = context.ResolveComponent<uikit::UITexture>(*it);
    if (auto it = fields.find("lineTweenAlpha"); it != fields.end())
        lineTweenAlpha = context.ResolveComponent<uikit::TweenAlpha>(*it);
}

void PachinkoCommonLineItem::RemapReferences(const engine::InstanceMap& map) {
    // Copying duplicates the raw pointers, so a copy refers to the source's widgets until they are
    // mapped here.
    line = map.Map(line);
    lineTweenAlpha = map.Map(lineTweenAlpha);
}

void PachinkoCommonLineItem::DrawLine(engine::Vector3 start, engine::Vector3 end, engine::Color colour,
                                      float worldScale, int depth) {
    // A destroyed widget is passed as null, never as a dangling pointer.
    DrawLineWidget("PachinkoCommonLineItem.DrawLine", *gameObject(), engine::Object::IsAlive(line) ? line : nullptr, start, end,
                   colour, worldScale, depth);
    startPosition = start;
    endPosition = end;
    color = colour;
}

void PachinkoCommonLineItem::BeginTweenAlpha() {
    ReplayLineFade(engine::Object::IsAlive(lineTweenAlpha) ? lineTweenAlpha : nullptr);
}
