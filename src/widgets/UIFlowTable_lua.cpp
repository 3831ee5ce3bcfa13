// The flow table for the scripts.

#include "lua/Class.h"
#include "widgets/UIFlowTable.h"
#include "widgets/UILoopScrollView_lua.h"

// Bases are declared before the flow table that names UITable as its parent. The reference goes
// through its accessors, so a script reads null after the widget is destroyed. Assigning a
// property does no layout by itself; Reposition does.
void BindFlowTable(lua::State& state) {
    lua::Class<engine::Component, engine::Object>(state, "engine.Component");
    lua::Class<uikit::UIWidget, engine::Component>(state, "UIWidget");
    lua::Class<uikit::UITable, engine::Component>(state, "UITable");
    lua::Class<UIFlowTable, uikit::UITable>(state, "UIFlowTable")
        .Property<&UIFlowTable::maxLineWidth>("maxLineWidth")
        .Property("lineWidthReference", [](UIFlowTable& t) { return t.lineWidthReference(); },
                  [](UIFlowTable& t, uikit::UIWidget* w) { t.set_lineWidthReference(w); })
        .Property<&UIFlowTable::wrapOversizedItem>("wrapOversizedItem")
        .Method("Reposition", [](UIFlowTable& t) { t.Reposition(); });
}
