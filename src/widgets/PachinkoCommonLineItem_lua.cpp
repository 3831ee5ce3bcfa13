// PachinkoCommonLineItem for the scripts: DrawLine (points as x, y, z and the colour as r, g, b, a)
// and BeginTweenAlpha.

#include "lua/Class.h"
#include "widgets/AnimationComponents_lua.h"
#include "widgets/PachinkoCommonLineItem.h"

void BindPachinkoCommonLineItemLua(lua::State& state) {
    lua::Class<PachinkoCommonLineItem, engine::Component>(state, "PachinkoCommonLineItem")
        .Method("DrawLine",
                [](PachinkoCommonLineItem& item, float sx, float sy, float sz, float ex, float ey, float ez, float r,
                   float g, float b, float a, float worldScale, int depth) {
                    item.DrawLine({sx, sy, sz}, {ex, ey, ez}, {r, g, b, a}, worldScale, depth);
                })
        .Method<&PachinkoCommonLineItem::BeginTweenAlpha>("BeginTweenAlpha");
}
