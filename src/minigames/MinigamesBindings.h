#pragma once
// The mini-games' classes for the scripts: the object pool, the slot reels and their theme, the
// amount texts and the brush scratch card.

namespace lua {
class State;
}

void BindMinigames(lua::State& state);
