// TRTCManager for the scripts: every member, the public app id and the service callbacks.

#include "lua/Class.h"
#include "voice/TRTCManager.h"
#include "voice/VoiceBindings.h"

namespace TRTCVoiceRoom {

namespace {

// A service callback the manager ignores: callable with any arguments, doing nothing.
void BindIgnored(lua::State& state, const char* name) {
    // The lambda captures nothing, so it converts to a plain lua_CFunction. It never looks at its
    // arguments, which is why any number and type of them is accepted, and the 0 tells Lua that no
    // results come back.
    lua_pushcfunction(state.L(), [](lua_State*) -> int { return 0; });
    // No C++ function is named in this call: the function pushed just above is what gets stored
    // under the name, so the push has to come first.
    lua::detail::AddMember(state.L(), &lua::ClassOf<TRTCManager>(), "methods", name, nullptr);
}

// Names bound without a typed signature, so no argument is ever converted. That suits the last
// four, whose C++ methods are empty but take a record or a raw byte pointer. None of these names
// is also bound as a method of the manager below; a callback that gains real behaviour has to
// leave this list when it gets its own binding.
constexpr const char* kIgnoredCallbacks[] = {
    "onSwitchRoom", "onConnectOtherRoom", "onDisconnectOtherRoom", "onUserVideoAvailable", "onUserSubStreamAvailable",
    "onFirstVideoFrame", "onFirstAudioFrame", "onSendFirstLocalVideoFrame", "onSendFirstLocalAudioFrame",
    "onNetworkQuality", "onStatistics", "onSpeedTestResult", "onConnectionLost", "onTryToReconnect",
    "onConnectionRecovery", "onCameraDidReady", "onMicDidReady", "onDeviceChange", "onTestMicVolume",
    "onTestSpeakerVolume", "onAudioDeviceCaptureVolumeChanged", "onAudioDevicePlayoutVolumeChanged",
    "onMissCustomCmdMsg", "onRecvSEIMsg", "onStartPublishing", "onStopPublishing", "onSetMixTranscodingConfig",
    "onStartPublishMediaStream", "onUpdatePublishMediaStream", "onStopPublishMediaStream", "onCdnStreamStateChanged",
    "onScreenCaptureStarted", "onScreenCapturePaused", "onScreenCaptureResumed", "onScreenCaptureStoped",
    "onStartPublishCDNStream", "onStopPublishCDNStream", "onSpeedTest", "onSnapshotComplete"};

}  // namespace

// Members whose C++ signature serves the scripts as it stands are bound by member pointer. A
// lambda stands in where the name is overloaded or an argument needs converting: enum codes,
// unsigned counts, raw bytes and the opaque pointer. Callbacks without any effect go through
// BindIgnored.
void BindTRTCManager(lua::State& state) {
    using M = TRTCManager;
    // The volume record gets its own class because onUserVoiceVolume takes a list of them. New
    // lets a script build such a list itself and raise the callback without the service.
    lua::Class<trtc::TRTCVolumeInfo>(state, "trtc.TRTCVolumeInfo")
        .Static("New", [](const std::string& userId, double volume, int vad) {
            trtc::TRTCVolumeInfo info;
            info.userId = userId;
            // A negative double has no defined conversion to an unsigned type, so it becomes 0
            // before the cast. The fraction is cut, not rounded: -5 gives 0 and 37.9 gives 37.
            info.volume = static_cast<std::uint32_t>(volume < 0 ? 0 : volume);
            info.vad = vad;
            return info;
        })
        .Property<&trtc::TRTCVolumeInfo::userId>("userId")
        .Property<&trtc::TRTCVolumeInfo::volume>("volume")
        .Property<&trtc::TRTCVolumeInfo::vad>("vad");
    lua::Class<M, engine::Object>(state, "TRTCVoiceRoom.TRTCManager")
        .Static<&M::Instance>("Instance")
        .Method<&M::OnInit>("OnInit")
        .Method<&M::OnEnterRoomClick>("OnEnterRoomClick")
        .Method<&M::OnEnterChatRoomClick>("OnEnterChatRoomClick")
        .Method<&M::OnLeaveRoomClick>("OnLeaveRoomClick")
        .Method<&M::SwitchToAudience>("SwitchToAudience")
        .Method<&M::SwitchToAnchor>("SwitchToAnchor")
        .Method<&M::OnRoleRoomClick>("OnRoleRoomClick")
        .Method<&M::OnSendCustomMsgClick>("OnSendCustomMsgClick")
        .Method<&M::OnToggleMic>("OnToggleMic")
        .Method<&M::OnToggleCamera>("OnToggleCamera")
        .Method<&M::OnToggleEnableEarMonitor>("OnToggleEnableEarMonitor")
        .Method<&M::OnToggleMuteLocalVideo>("OnToggleMuteLocalVideo")
        .Method<&M::OnToggleMuteLocalAudio>("OnToggleMuteLocalAudio")
        .Method<&M::OnToggleMuteRemoteAudio>("OnToggleMuteRemoteAudio")
        .Method<&M::OnToggleShowUserVolume>("OnToggleShowUserVolume")
        .Method<&M::OnToggleSwitchCamera>("OnToggleSwitchCamera")
        .Method<&M::OnToggleBeauty>("OnToggleBeauty")
        .Method<&M::OnToggleMuteRemoteVideo>("OnToggleMuteRemoteVideo")
        .Method<&M::OnToggleSendSEIMsg>("OnToggleSendSEIMsg")
        .Method<&M::OnToggleSetMixTranscodingConfig>("OnToggleSetMixTranscodingConfig")
        .Method<&M::OnToggleSetGSensorMode>("OnToggleSetGSensorMode")
        .Method<&M::GetAudioPlayoutVolume>("GetAudioPlayoutVolume")
        .Method<&M::SetAudioPlayoutVolume>("SetAudioPlayoutVolume")
        .Method<&M::GetAudioCaptureVolume>("GetAudioCaptureVolume")
        .Method("SetAudioCaptureVolume", [](M& m, int value) { m.SetAudioCaptureVolume(value); })
        .Method("SetAudioCaptureVolume", [](M& m, const std::string& userId, int value) {
            // Both forms of SetAudioCaptureVolume share one script name. They need lambdas because
            // a bare member pointer would be ambiguous between the overloads; this one takes a
            // user id first and concerns that remote user's playback, not the local capture.
            m.SetAudioCaptureVolume(userId, value);
        })
        .Method<&M::OnMuteRemoteAudio>("OnMuteRemoteAudio")
        .Method<&M::OnMuteRemoteVideo>("OnMuteRemoteVideo")
        .Method<&M::OnStartSystemAudioLoopback>("OnStartSystemAudioLoopback")
        .Method<&M::startPlayMusicClick>("startPlayMusicClick")
        .Method<&M::stopPlayMusicClick>("stopPlayMusicClick")
        .Method<&M::pausePlayMusicClick>("pausePlayMusicClick")
        .Method<&M::resumePlayMusicClick>("resumePlayMusicClick")
        .Method<&M::getMusicCurrentPosInMSClick>("getMusicCurrentPosInMSClick")
        .Method<&M::getMusicDurationInMSClick>("getMusicDurationInMSClick")
        .Method<&M::seekMusicToPosInMSClick>("seekMusicToPosInMSClick")
        .Method<&M::setAllMusicVolumeClick>("setAllMusicVolumeClick")
        // The service's callbacks, reachable as the service would call them.
        .Method("onError", [](M& m, int code, const std::string& msg) {
            // Scripts pass the code as a plain integer, and the cast does not check that it is a
            // named enum value. The opaque argument is null since a script has no such pointer to
            // give.
            m.onError(static_cast<trtc::TXLiteAVError>(code), msg, nullptr);
        })
        .Method("onWarning", [](M& m, int code, const std::string& msg) {
            m.onWarning(static_cast<trtc::TXLiteAVWarning>(code), msg, nullptr);
        })
        .Method<&M::onEnterRoom>("onEnterRoom")
        .Method<&M::onExitRoom>("onExitRoom")
        .Method("onSwitchRole", [](M& m, int code, const std::string& msg) {
            // Takes the same unchecked integer-to-enum route as onError, but this callback has no
            // opaque argument to fill.
            m.onSwitchRole(static_cast<trtc::TXLiteAVError>(code), msg);
        })
        .Method<&M::onRemoteUserEnterRoom>("onRemoteUserEnterRoom")
        .Method<&M::onRemoteUserLeaveRoom>("onRemoteUserLeaveRoom")
        .Method<&M::onUserAudioAvailable>("onUserAudioAvailable")
        .Method("onRecvCustomCmdMsg", [](M& m, const std::string& userId, int cmdId, int seq, const lua::Bytes& message,
                                         int messageSize) {
            // The script's bytes are copied into a vector because the callback takes its message
            // by value; the copy is then moved in, so the data is duplicated once only. Zero bytes
            // inside the message survive, as the range and not a terminator sets the length.
            std::vector<std::uint8_t> bytes(message.begin(), message.end());
            // The sequence number is reinterpreted, so -1 arrives as 4294967295, while a negative
            // size is raised to 0. The size is handed over as its own argument and is not derived
            // from the vector.
            m.onRecvCustomCmdMsg(userId, cmdId, static_cast<std::uint32_t>(seq), std::move(bytes),
                                 static_cast<std::uint32_t>(messageSize < 0 ? 0 : messageSize));
        })
        .Method("onUserVoiceVolume", [](M& m, std::vector<trtc::TRTCVolumeInfo> volumes, int count, int total) {
            // Without the clamp a count or total of -1 would turn into 4294967295 in the unsigned
            // parameters; with it the callback sees 0. The list is already this lambda's own copy,
            // so it can be moved on.
            m.onUserVoiceVolume(std::move(volumes), static_cast<std::uint32_t>(count < 0 ? 0 : count),
                                static_cast<std::uint32_t>(total < 0 ? 0 : total));
        })
        .Method<&M::onRemoteUserLeaveRoomWeb>("onRemoteUserLeaveRoomWeb")
        .Method<&M::onMicListWeb>("onMicListWeb")
        .Method<&M::onSpeakerListWeb>("onSpeakerListWeb")
        .Method<&M::onCurrentSpeakerWeb>("onCurrentSpeakerWeb")
        .Method<&M::onCurrentMicWeb>("onCurrentMicWeb")
        .Method<&M::onUserAudioAvailableWeb>("onUserAudioAvailableWeb")
        .Property<&M::trtcAppid>("trtcAppid");
    // Runs after the class is set up, so these names join the members registered above under the
    // same class key.
    for (const char* name : kIgnoredCallbacks) BindIgnored(state, name);
}

// Fills the one Lua state it is given with the whole area, so callers need not know the separate
// binders.
void RegisterVoiceBindings(lua::State& state) {
    BindTRTCDataManager(state);
    BindTRTCManager(state);
    BindIMManager(state);
}

}  // namespace TRTCVoiceRoom
