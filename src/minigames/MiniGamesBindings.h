#pragma once
// The mini-games' classes for the scripts: the ball-drop game (VuzirBallManager_lua.cpp); the
// object pool, the slot reels, their theme and amount texts, and the brush scratch card
// (SlotsAndScratch_lua.cpp).

namespace lua {
class State;
}

namespace VuzirBallGame {
void BindVuzirBall(lua::State& state);
}

void BindSlotsAndScratch(lua::State& state);
