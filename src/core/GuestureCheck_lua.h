#pragma once
// Shows GuestureCheck, LuaGameObjectBridge and UIContainer to the scripts.

namespace lua {
class State;
}

void BindMainRoad(lua::State& state);
