#pragma once
// The scripts' view of this area's small components: the real-time clock and animation, the
// depth offset, the line and follower, the guide mask and the screen blur.

namespace lua {
class State;
}

void BindTimeScaleIndependent(lua::State& state);
void BindDepthUnifier(lua::State& state);
void BindLineComponents(lua::State& state);
void BindGuideMask(lua::State& state);
void BindScreenBlur(lua::State& state);
// ModifyRenderClip's settings.
void BindClipFeeders(lua::State& state);
// All of the above.
void BindWidgetComponents(lua::State& state);
