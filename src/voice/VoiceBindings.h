#pragma once
// The scripts' view of the voice rooms and the group chat: TRTCVoiceRoom.TRTCDataManager (with
// the service's records it hands out), TRTCVoiceRoom.TRTCManager and IMManager. Defined in the area's Lua bindings
// library (radav_voice_lua).

namespace lua {
class State;
}

namespace TRTCVoiceRoom {

void BindTRTCDataManager(lua::State& state);
void BindTRTCManager(lua::State& state);
void BindIMManager(lua::State& state);
// All of the above, in that order.
void RegisterVoiceBindings(lua::State& state);

}  // namespace TRTCVoiceRoom
