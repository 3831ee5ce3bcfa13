#pragma once
// The scripts' side of Zt.RuRidevadizMgr.

namespace lua {
class State;
}

void BindRuRidevadizMgr(lua::State& state);
