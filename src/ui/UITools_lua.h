#pragma once
// The scripts' view of the UI functions: UITools, IMO, UIEventHandle and the toolkit's panels
// and widgets. The Lua host calls BindUI once when it registers its bound classes.

namespace lua {
class State;
}

void BindUI(lua::State& state);
