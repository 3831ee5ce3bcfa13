#pragma once
// The scripts' view of the voice rooms: TRTCVoiceRoom.TRTCDataManager (with the service's
// records it hands out) and TRTCVoiceRoom.TRTCManager. Defined in the area's Lua bindings
// library (radav_voice_lua).

namespace lua {
class State;
}

namespace TRTCVoiceRoom {

void BindTRTCDataManager(lua::State& state);
void BindTRTCManager(lua::State& state);
// All of the above, in that order.
void RegisterVoiceBindings(lua::State& state);

}  // namespace TRTCVoiceRoom
