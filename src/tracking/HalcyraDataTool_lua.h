#pragma once
// The scripts' side of HalcyraDataTool.

namespace lua {
class State;
}

void BindHalcyraDataTool(lua::State& state);
