// GuideMask for the scripts: ShowMask and ResetMask.

#include "engine/Component.h"
#include "lua/Class.h"
#include "uikit/Widgets.h"
#include "widgets/GuideMask.h"
#include "widgets/WidgetComponents_lua.h"

// Besides GuideMask this registers the component and widget classes it builds on.
void BindGuideMask(lua::State& state) {
    using G = GuideMask;
    lua::Class<engine::Component, engine::Object>(state, "engine.Component");
    lua::Class<uikit::UIWidget, engine::Component>(state, "UIWidget");
    // ShowMask is overloaded, so its bare member pointer would be ambiguous; the lambda selects
    // the seven-argument form for scripts and leaves the material one out.
    lua::Class<G, engine::Component>(state, "GuideMask")
        .Method("ShowMask", [](G& g, float atten, uikit::UIWidget* target, int maskType, float alpha, float follow, float scale,
                               engine::Vector3 offset) { g.ShowMask(atten, target, maskType, alpha, follow, scale, offset); })
        .Method<&G::ResetMask>("ResetMask");
}
