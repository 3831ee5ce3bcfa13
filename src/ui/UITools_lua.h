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
