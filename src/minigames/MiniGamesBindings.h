#pragma once
// The mini-games' classes for the scripts (VuzirBallManager_lua.cpp).

namespace lua {
class State;
}

namespace VuzirBallGame {
void BindVuzirBall(lua::State& state);
}
