#pragma once
// The voice room of the scripts: one room at a time on the real-time audio service
// (trtc::ITRTCCloud). A component on the scene object "TRTCManager", kept across scene loads; the
// room, streams and devices belong to the service's engine, the settings (user id, room id,
// role, scene) to TRTCDataManager. The service calls back through ITRTCCloudCallback, which the
// manager implements, and the callbacks that matter become events for the scripts (see
// VoiceEvents): "OnTRTCEnterRoom", "OnTRTCExitRoom", "OnTRTCSwitchRole", "OnTRTCRemoteUserChange",
// "OnTRTCRemoteUserAudioChange", "onTRTCUserVoiceVolume", "onRecvCustomCmdMsg" and, from music,
// "OnTRTCComplete".
//
// Without a service engine (no "trtcAppid" setting, or one that is not an unsigned 32-bit
// decimal number) every operation does nothing, the volume getters answer 0, and destroying
// the object touches no service. User signatures go to the service only and are never logged.
// Main thread only.

#include <cstdint>
#include <memory>
#include <string>

#include <nlohmann/json.hpp>

#include "engine/Component.h"
#include "trtc/ITRTCCloud.h"

class NativeModule;

namespace TRTCVoiceRoom {

// Parses an unsigned 32-bit decimal number (digits only, leading zeros allowed); throws
// std::invalid_argument for text that is not one ("Input string was not in a correct format.")
// and std::out_of_range above 4294967295.
std::uint32_t ParseUInt32(const std::string& text);

class TRTCManager : public engine::GameBehaviour, public trtc::ITRTCCloudCallback {
public:
    static constexpr const char* kObjectName = "TRTCManager";
    static constexpr const char* kRecordAudio = "android.permission.RECORD_AUDIO";
    std::string TypeName() const override { return "TRTCVoiceRoom.TRTCManager"; }

    // The live manager; a new object "TRTCManager" with the component when there is none.
    static TRTCManager* Instance();

    // Reads "trtcAppid"; when it parses, takes the service's shared engine and registers as its
    // callback (once: a second call registers nothing again).
    void OnInit();

    // Stores user and room, sets the role (audience or anchor; raises the role event), enters
    // the room in the stored scene and turns volume reports on (300 ms). A room id that is not
    // an unsigned 32-bit decimal number throws before anything is stored or sent.
    void OnEnterRoomClick(const std::string& userID, const std::string& roomID, const std::string& userSig,
                          bool isAudience);
    // The same as anchor in the voice chat-room scene; then asks for the microphone permission
    // when it is not granted.
    void OnEnterChatRoomClick(const std::string& userID, const std::string& roomID, const std::string& userSig);
    void OnLeaveRoomClick();
    void SwitchToAudience();
    void SwitchToAnchor();
    void OnRoleRoomClick();
    void OnSendCustomMsgClick(const std::string& dataStr);

    void OnToggleMic(bool value);
    void OnToggleCamera(bool value);
    void OnToggleEnableEarMonitor(bool value);
    void OnToggleMuteLocalVideo(bool value);
    void OnToggleMuteLocalAudio(bool value);
    void OnToggleMuteRemoteAudio(bool value);
    void OnToggleShowUserVolume(bool value);
    void OnToggleSwitchCamera(bool value);
    void OnToggleBeauty(bool value);
    void OnToggleMuteRemoteVideo(bool) {}
    void OnToggleSendSEIMsg(bool) {}
    void OnToggleSetMixTranscodingConfig(bool) {}
    void OnToggleSetGSensorMode(bool) {}

    int GetAudioPlayoutVolume(bool unused);
    void SetAudioPlayoutVolume(int value);
    int GetAudioCaptureVolume(bool unused);
    void SetAudioCaptureVolume(int value);
    // The playback volume of one remote user.
    void SetAudioCaptureVolume(const std::string& userId, int value);
    void OnMuteRemoteAudio(const std::string& userId, bool mute);
    void OnMuteRemoteVideo(const std::string&, bool) {}
    // True: loop-back on every device of the device list, in list order; false: off.
    void OnStartSystemAudioLoopback(bool value);

    // Music: played once, published, from start to end; its start is reported as
    // "OnTRTCComplete" {"id", "errCode"}.
    void startPlayMusicClick(int music_id, const std::string& musicUrl);
    void stopPlayMusicClick(int music_id);
    void pausePlayMusicClick(int music_id);
    void resumePlayMusicClick(int music_id);
    int getMusicCurrentPosInMSClick(int music_id);
    int getMusicDurationInMSClick(const std::string& musicUrl);
    void seekMusicToPosInMSClick(int music_id, int posInMS);
    void setAllMusicVolumeClick(int volume);

    // The service's callbacks.
    void onError(trtc::TXLiteAVError errCode, std::string errMsg, void* arg) override;
    void onWarning(trtc::TXLiteAVWarning warningCode, std::string warningMsg, void* arg) override;
    void onEnterRoom(int result) override;
    void onExitRoom(int reason) override;
    void onSwitchRole(trtc::TXLiteAVError errCode, std::string errMsg) override;
    void onRemoteUserEnterRoom(std::string userId) override;
    void onRemoteUserLeaveRoom(std::string userId, int reason) override;
    void onUserAudioAvailable(std::string userId, bool available) override;
    void onUserVoiceVolume(std::vector<trtc::TRTCVolumeInfo> userVolumes, std::uint32_t userVolumesCount,
                           std::uint32_t totalVolume) override;
    void onRecvCustomCmdMsg(std::string userId, int cmdID, std::uint32_t seq, std::vector<std::uint8_t> message,
                            std::uint32_t messageSize) override;
    // Handlers of the service's web variant: nothing.
    void onRemoteUserLeaveRoomWeb(const std::string&) {}
    void onMicListWeb(const std::string&) {}
    void onSpeakerListWeb(const std::string&) {}
    void onCurrentSpeakerWeb(const std::string&) {}
    void onCurrentMicWeb(const std::string&) {}
    void onUserAudioAvailableWeb(const std::string&) {}
    // Extras of the service's older interface: nothing.
    void onStartPublishCDNStream(int, std::string) {}
    void onStopPublishCDNStream(int, std::string) {}
    void onSpeedTest(trtc::TRTCSpeedTestResult, std::uint32_t, std::uint32_t) {}
    void onSnapshotComplete(std::string, int, const std::uint8_t*, std::uint32_t, std::uint32_t, std::uint32_t) {}

    // The service app id; 0 until OnInit parses it. The scripts may read and write it.
    std::uint32_t trtcAppid = 0;
    // Whether the manager has a service engine.
    bool hasEngine() const { return mTRTCCloud != nullptr; }

protected:
    // A manager placed in a scene becomes the instance when there is none.
    void Awake() override;
    void OnDestroy() override;

private:
    void EnterRoom(const std::string& userID, const std::string& roomID, const std::string& userSig,
                   trtc::TRTCRoleType role, trtc::TRTCAppScene scene, bool fixedScene);
    void SetLocalAVStatus();
    void RequestRecordAudio();
    void Send(const nlohmann::ordered_json& event);

    trtc::ITRTCCloud* mTRTCCloud = nullptr;
    trtc::ITXDeviceManager* mDeviceManager = nullptr;
    std::weak_ptr<NativeModule> _nativeMoudle;
};

// The observer of one started piece of music: its start goes to the scripts as
// "OnTRTCComplete"; progress and completion do nothing.
class MusicPlayObserver : public trtc::ITXMusicPlayObserver {
public:
    void onStart(int id, int errCode) override;
    void onPlayProgress(int, long long, long long) override {}
    void onComplete(int, int) override {}
};

}  // namespace TRTCVoiceRoom
