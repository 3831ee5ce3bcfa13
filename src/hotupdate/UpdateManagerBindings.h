#pragma once
// The scripts' view of the version-information record: the record type "NewUpdateData" (every
// field but SlotsPath, which stays with the app) and AppData.NewUpdateData. Defined in the
// area's Lua bindings library (radav_hotupdate_lua); the Lua host registers it.

namespace lua {
class State;
}

void BindUpdateManagerLua(lua::State& state);
