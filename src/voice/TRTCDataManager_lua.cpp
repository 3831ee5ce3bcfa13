// TRTCDataManager for the scripts. Its five events read as delegate objects (e:Add(fn),
// e:Remove(fn), e:Clear(), e.count; a script function is the handler); assigning a function
// replaces the list with that one handler, assigning nil empties it.

#include "core/YarrowhallDelegates_lua.h"
#include "lua/Class.h"
#include "voice/TRTCDataManager.h"
#include "voice/VoiceBindings.h"

namespace TRTCVoiceRoom {

namespace {

// Builds the read side of an event property. The closure keeps a pointer to member and gives the
// address of the event inside the manager, so a script adds and removes handlers on the live event
// and not on a copy. The address stays good because the shared manager lives until the process
// ends.
auto EventGetter(SettingsEvent TRTCDataManager::*member) {
    return [member](TRTCDataManager& m) { return &(m.*member); };
}

// Builds the write side: an assignment replaces the whole handler list, including handlers added
// from C++.
auto EventSetter(SettingsEvent TRTCDataManager::*member) {
    return [member](TRTCDataManager& m, lua::Function fn) {
        SettingsEvent& e = m.*member;
        // The old list goes first. ForgetDelegate then gets the event's address before the new
        // handler is added, so the new one is not part of what is dropped.
        e.Clear();
        lua::detail::ForgetDelegate(&e);
        // The closure holds its own copy of the function, which it needs because it outlives this
        // call. For nil, fn is not valid and the event stays empty.
        if (fn.valid()) e.Add([fn] { fn.Call(); });
    };
}

// Registers the plain records that the manager's properties and methods pass to and from scripts.
void BindRecords(lua::State& state) {
    // New lets a script build a record, fill it and assign it to videoEncParam. Only that
    // assignment goes through the setter and raises the event; writing a field of a record does
    // not.
    lua::Class<trtc::TRTCVideoEncParam>(state, "trtc.TRTCVideoEncParam")
        .Static("New", [] { return trtc::TRTCVideoEncParam{}; })
        .Property<&trtc::TRTCVideoEncParam::videoResolution>("videoResolution")
        .Property<&trtc::TRTCVideoEncParam::resMode>("resMode")
        .Property<&trtc::TRTCVideoEncParam::videoFps>("videoFps")
        .Property<&trtc::TRTCVideoEncParam::videoBitrate>("videoBitrate")
        .Property<&trtc::TRTCVideoEncParam::minVideoBitrate>("minVideoBitrate")
        .Property<&trtc::TRTCVideoEncParam::enableAdjustRes>("enableAdjustRes");
    // Follows the same pattern as the record above, for qosParams.
    lua::Class<trtc::TRTCNetworkQosParam>(state, "trtc.TRTCNetworkQosParam")
        .Static("New", [] { return trtc::TRTCNetworkQosParam{}; })
        .Property<&trtc::TRTCNetworkQosParam::preference>("preference")
        .Property<&trtc::TRTCNetworkQosParam::controlMode>("controlMode");
    // Has no New: scripts get rows from GetBitrateInfo and have no call that takes one.
    lua::Class<VideoResBitrateTable>(state, "TRTCVoiceRoom.VideoResBitrateTable")
        .Property<&VideoResBitrateTable::defaultBitrate>("defaultBitrate")
        .Property<&VideoResBitrateTable::minBitrate>("minBitrate")
        .Property<&VideoResBitrateTable::maxBitrate>("maxBitrate");
}

}  // namespace

// Entry point that registers the records, the event type and then the manager.
void BindTRTCDataManager(lua::State& state) {
    // The record and event types come before the class whose members use them.
    BindRecords(state);
    lua::BindDelegate<SettingsEvent>(state, "TRTCVoiceRoom.SettingsEvent");
    // Properties given a getter and a setter, such as roleType, raise their event on a script's
    // write; those given a data member, such as captureAudio, just store. The events use the
    // closures above because assigning to them means replacing handlers.
    lua::Class<TRTCDataManager>(state, "TRTCVoiceRoom.TRTCDataManager")
        .Static<&TRTCDataManager::GetInstance>("GetInstance")
        .Method<&TRTCDataManager::GetUserID>("GetUserID")
        .Method<&TRTCDataManager::SetUserID>("SetUserID")
        .Method<&TRTCDataManager::GetRoomID>("GetRoomID")
        .Method<&TRTCDataManager::SetRoomID>("SetRoomID")
        .Method<&TRTCDataManager::GetNetEnv>("GetNetEnv")
        .Method<&TRTCDataManager::SetNetEnv>("SetNetEnv")
        .Method<&TRTCDataManager::GetBitrateInfo>("GetBitrateInfo")
        .Method<&TRTCDataManager::ResetLocalAVFlag>("ResetLocalAVFlag")
        .Method<&TRTCDataManager::IsTRTCRoleAnchor>("IsTRTCRoleAnchor")
        .Method<&TRTCDataManager::IsTRTCRoleAudience>("IsTRTCRoleAudience")
        .Property<&TRTCDataManager::appScene>("appScene")
        .Property<&TRTCDataManager::roleType, &TRTCDataManager::set_roleType>("roleType")
        .Property<&TRTCDataManager::voiceChangeType, &TRTCDataManager::set_voiceChangeType>("voiceChangeType")
        .Property<&TRTCDataManager::earMonitorVolume, &TRTCDataManager::set_earMonitorVolume>("earMonitorVolume")
        .Property<&TRTCDataManager::videoEncParam, &TRTCDataManager::set_videoEncParam>("videoEncParam")
        .Property<&TRTCDataManager::qosParams, &TRTCDataManager::set_qosParams>("qosParams")
        .Property<&TRTCDataManager::captureVideo>("captureVideo")
        .Property<&TRTCDataManager::muteLocalVideo>("muteLocalVideo")
        .Property<&TRTCDataManager::captureAudio>("captureAudio")
        .Property<&TRTCDataManager::muteLocalAudio>("muteLocalAudio")
        .Property("DoRoleChange", EventGetter(&TRTCDataManager::DoRoleChange), EventSetter(&TRTCDataManager::DoRoleChange))
        .Property("DoVoiceChange", EventGetter(&TRTCDataManager::DoVoiceChange),
                  EventSetter(&TRTCDataManager::DoVoiceChange))
        .Property("DoEarMonitorVolumeChange", EventGetter(&TRTCDataManager::DoEarMonitorVolumeChange),
                  EventSetter(&TRTCDataManager::DoEarMonitorVolumeChange))
        .Property("DoVideoEncParamChange", EventGetter(&TRTCDataManager::DoVideoEncParamChange),
                  EventSetter(&TRTCDataManager::DoVideoEncParamChange))
        .Property("DoQosParamChange", EventGetter(&TRTCDataManager::DoQosParamChange),
                  EventSetter(&TRTCDataManager::DoQosParamChange));
}

}  // namespace TRTCVoiceRoom
