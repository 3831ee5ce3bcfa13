#pragma once
// The scripts' view of the UI functions: UITools, IMO, UIEventHandle and the toolkit's panels
// and widgets. The Lua host calls BindUI once when it registers its bound classes.

namespace lua {
class State;
}

void BindUI(lua::State& state);

// The red-dot tree (ui/RedPointManager_lua.cpp); BindUI calls it.
void BindRedPointLua(lua::State& state);

// The cosmetics and the bag icon (ui/Cosmetics_lua.cpp); BindUI calls it.
void BindCosmeticsLua(lua::State& state);
// UITools' skeletal animation and number rolls (ui/UIToolsAnimation_lua.cpp); BindUI calls it.
void BindUIToolsAnimation(lua::State& state);
// TweenUtil (ui/TweenUtil_lua.cpp); BindUI calls it.
void BindTweenUtil(lua::State& state);
// UITools' colour states, transforms, animator parameters and small tools
// (ui/UIToolsStates_lua.cpp); BindUI calls it.
void BindUIToolsStates(lua::State& state);
// The small views' script members (ui/SmallViews_lua.cpp); BindUI calls it.
void BindSmallViews(lua::State& state);
