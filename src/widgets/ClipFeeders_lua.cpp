// ModifyRenderClip for the scripts: its settings as properties (the clip kind as its number,
// the widget as a UIWidget object, nil for none).

#include "engine/Component.h"
#include "lua/Class.h"
#include "uikit/Widgets.h"
#include "widgets/ClipFeeders.h"
#include "widgets/WidgetComponents_lua.h"

void BindClipFeeders(lua::State& state) {
    using C = ModifyRenderClip;
    lua::Class<engine::Component, engine::Object>(state, "engine.Component");
    lua::Class<uikit::UIWidget, engine::Component>(state, "UIWidget");
    lua::Class<C, engine::Component>(state, "ModifyRenderClip")
        .Property<&C::centerX>("centerX")
        .Property<&C::centerY>("centerY")
        .Property("m_clipType", [](C& c) { return static_cast<int>(c.m_clipType); },
                  [](C& c, int type) { c.m_clipType = static_cast<ModifyClipType>(type); })
        .Property("m_widget", [](C& c) { return c.m_widget.get(); }, [](C& c, uikit::UIWidget* w) { c.m_widget = w; })
        .Property<&C::reduceSize>("reduceSize");
}
