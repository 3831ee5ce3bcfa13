#pragma once
// The scripts' side of HalcyraAnalyseSystem.

namespace lua {
class State;
}

void BindHalcyraAnalyseSystem(lua::State& state);
