#pragma once
// The scripts' side of Zt.ZtProfilerLifecycleCapture.

namespace lua {
class State;
}

void BindZtProfilerLifecycleCapture(lua::State& state);
