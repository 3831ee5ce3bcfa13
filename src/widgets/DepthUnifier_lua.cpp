// DepthUnifier for the scripts.

#include "engine/Component.h"
#include "lua/Class.h"
#include "widgets/DepthUnifier.h"
#include "widgets/WidgetComponents_lua.h"

// A script's write to DepthOffset goes through set_DepthOffset and so meets the same refusal while
// the offset is applied. IsAdjusted is read-only here: AdjustOffset and Recover change it.
void BindDepthUnifier(lua::State& state) {
    using D = DepthUnifier;
    lua::Class<engine::Component, engine::Object>(state, "engine.Component");
    lua::Class<D, engine::Component>(state, "DepthUnifier")
        .Property("DepthOffset", [](D& d) { return d.DepthOffset(); }, [](D& d, int offset) { d.set_DepthOffset(offset); })
        .Property("IsAdjusted", [](D& d) { return d.IsAdjusted(); })
        .Method<&D::AdjustOffset>("AdjustOffset")
        .Method<&D::Recover>("Recover");
}
