#pragma once
// The scripts' view of the frame-animation player and the small effect components.

namespace lua {
class State;
}

// FrameAnimPlayer (Play, AnimationName, StartDelay, ConfigText, onFinish, IsAutoPlay),
// CrashLiner, TargetTrace and PachinkoCommonLineItem, with the callback types they use.
void BindAnimationComponents(lua::State& state);

// Each class's own part (FrameAnimPlayer_lua.cpp, CrashLiner_lua.cpp, TargetTrace_lua.cpp,
// PachinkoCommonLineItem_lua.cpp); BindAnimationComponents calls them.
void BindFrameAnimPlayerLua(lua::State& state);
void BindCrashLinerLua(lua::State& state);
void BindTargetTraceLua(lua::State& state);
void BindPachinkoCommonLineItemLua(lua::State& state);
