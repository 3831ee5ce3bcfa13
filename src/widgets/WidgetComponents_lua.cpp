/*
 * Runs the six script binders of this area in turn on one state.
 */
#include "widgets/WidgetComponents_lua.h"

void BindWidgetComponents(lua::State& state) {
    BindTimeScaleIndependent(state);
    BindDepthUnifier(state);
    BindLineComponents(state);
    BindGuideMask(state);
    BindScreenBlur(state);
    BindClipFeeders(state);
}
