#pragma once
// The real-time audio service's interface: what the app calls (ITRTCCloud with its device and
// audio-effect managers) and what it is called back with (ITRTCCloudCallback,
// ITXMusicPlayObserver). A real SDK implements these; this build ships an in-process one
// (trtc/RoomService.h) that keeps rooms, members and music in memory.
//
// Every callback comes on the main thread in a later frame than the call that caused it.
// User signatures are handed to the service only; the in-process service never writes one to a
// log or to its call record.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "trtc/TRTCTypes.h"

namespace trtc {

// Error codes the service reports (negative; onError and onEnterRoom carry them).
enum TXLiteAVError : int {
    ERR_NULL = 0,
    ERR_ROOM_ENTER_FAIL = -3301,
    ERR_ENTER_ROOM_PARAM_NULL = -3316,
    ERR_SDK_APPID_INVALID = -3317,
    ERR_ROOM_ID_INVALID = -3318,
    ERR_USER_ID_INVALID = -3319,
    ERR_USER_SIG_INVALID = -3320,
    ERR_ROOM_REQUEST_ENTER_ROOM_TIMEOUT = -3308,
    ERR_MUSIC_FILE_NOT_FOUND = -4001,
};
// Warning codes (onWarning).
enum TXLiteAVWarning : int { WARNING_NULL = 0, WARNING_MICROPHONE_DEVICE_EMPTY = 1201 };
// The code's name ("ERR_USER_SIG_INVALID"); empty for a code without one.
std::string ErrorName(int code);
std::string WarningName(int code);

// All callbacks; each does nothing unless overridden.
class ITRTCCloudCallback {
public:
    virtual ~ITRTCCloudCallback() = default;
    virtual void onError(TXLiteAVError /*errCode*/, std::string /*errMsg*/, void* /*arg*/) {}
    virtual void onWarning(TXLiteAVWarning /*warningCode*/, std::string /*warningMsg*/, void* /*arg*/) {}
    virtual void onEnterRoom(int /*result*/) {}
    virtual void onExitRoom(int /*reason*/) {}
    virtual void onSwitchRole(TXLiteAVError /*errCode*/, std::string /*errMsg*/) {}
    virtual void onSwitchRoom(TXLiteAVError /*errCode*/, std::string /*errMsg*/) {}
    virtual void onConnectOtherRoom(std::string /*userId*/, TXLiteAVError /*errCode*/, std::string /*errMsg*/) {}
    virtual void onDisconnectOtherRoom(TXLiteAVError /*errCode*/, std::string /*errMsg*/) {}
    virtual void onRemoteUserEnterRoom(std::string /*userId*/) {}
    virtual void onRemoteUserLeaveRoom(std::string /*userId*/, int /*reason*/) {}
    virtual void onUserVideoAvailable(std::string /*userId*/, bool /*available*/) {}
    virtual void onUserSubStreamAvailable(std::string /*userId*/, bool /*available*/) {}
    virtual void onUserAudioAvailable(std::string /*userId*/, bool /*available*/) {}
    virtual void onFirstVideoFrame(std::string /*userId*/, int /*streamType*/, int /*width*/, int /*height*/) {}
    virtual void onFirstAudioFrame(std::string /*userId*/) {}
    virtual void onSendFirstLocalVideoFrame(int /*streamType*/) {}
    virtual void onSendFirstLocalAudioFrame() {}
    virtual void onNetworkQuality(TRTCQualityInfo /*localQuality*/, std::vector<TRTCQualityInfo> /*remoteQuality*/,
                                  std::uint32_t /*remoteQualityCount*/) {}
    virtual void onStatistics(TRTCStatistics /*statis*/) {}
    virtual void onSpeedTestResult(TRTCSpeedTestResult /*result*/) {}
    virtual void onConnectionLost() {}
    virtual void onTryToReconnect() {}
    virtual void onConnectionRecovery() {}
    virtual void onCameraDidReady() {}
    virtual void onMicDidReady() {}
    virtual void onDeviceChange(std::string /*deviceId*/, TXMediaDeviceType /*type*/, int /*state*/) {}
    virtual void onTestMicVolume(std::uint32_t /*volume*/) {}
    virtual void onTestSpeakerVolume(std::uint32_t /*volume*/) {}
    virtual void onAudioDeviceCaptureVolumeChanged(std::uint32_t /*volume*/, bool /*muted*/) {}
    virtual void onAudioDevicePlayoutVolumeChanged(std::uint32_t /*volume*/, bool /*muted*/) {}
    // userVolumes holds at least userVolumesCount entries.
    virtual void onUserVoiceVolume(std::vector<TRTCVolumeInfo> /*userVolumes*/, std::uint32_t /*userVolumesCount*/,
                                   std::uint32_t /*totalVolume*/) {}
    // message holds at least messageSize bytes.
    virtual void onRecvCustomCmdMsg(std::string /*userId*/, int /*cmdID*/, std::uint32_t /*seq*/,
                                    std::vector<std::uint8_t> /*message*/, std::uint32_t /*messageSize*/) {}
    virtual void onMissCustomCmdMsg(std::string /*userId*/, int /*cmdId*/, int /*errCode*/, int /*missed*/) {}
    virtual void onRecvSEIMsg(std::string /*userId*/, std::vector<std::uint8_t> /*message*/, std::uint32_t /*messageSize*/) {}
    virtual void onStartPublishing(int /*err*/, std::string /*errMsg*/) {}
    virtual void onStopPublishing(int /*err*/, std::string /*errMsg*/) {}
    virtual void onSetMixTranscodingConfig(int /*errCode*/, std::string /*errMsg*/) {}
    virtual void onStartPublishMediaStream(std::string /*taskId*/, int /*code*/, std::string /*message*/,
                                           std::string /*extraInfo*/) {}
    virtual void onUpdatePublishMediaStream(std::string /*taskId*/, int /*code*/, std::string /*message*/,
                                            std::string /*extraInfo*/) {}
    virtual void onStopPublishMediaStream(std::string /*taskId*/, int /*code*/, std::string /*message*/,
                                          std::string /*extraInfo*/) {}
    virtual void onCdnStreamStateChanged(std::string /*cdnUrl*/, int /*status*/, int /*code*/, std::string /*msg*/,
                                         std::string /*extraInfo*/) {}
    virtual void onScreenCaptureStarted() {}
    virtual void onScreenCapturePaused(int /*reason*/) {}
    virtual void onScreenCaptureResumed(int /*reason*/) {}
    virtual void onScreenCaptureStoped(int /*reason*/) {}
};

class ITXMusicPlayObserver {
public:
    virtual ~ITXMusicPlayObserver() = default;
    virtual void onStart(int id, int errCode) = 0;
    virtual void onPlayProgress(int id, long long curPtsMS, long long durationMS) = 0;
    virtual void onComplete(int id, int errCode) = 0;
};

class ITXDeviceManager {
public:
    virtual ~ITXDeviceManager() = default;
    // 0 on success.
    virtual int switchCamera(bool frontCamera) = 0;
    virtual bool isFrontCamera() = 0;
    // The devices of one type; TXMediaDeviceTypeUnknown lists every device.
    virtual std::vector<TXDeviceInfo> getDevicesList(TXMediaDeviceType type) = 0;
};

class ITXAudioEffectManager {
public:
    virtual ~ITXAudioEffectManager() = default;
    virtual void enableVoiceEarMonitor(bool enable) = 0;
    // The observer of one music id (replacing an earlier one of that id; nullptr removes it).
    virtual void setMusicObserver(int musicId, std::shared_ptr<ITXMusicPlayObserver> observer) = 0;
    virtual void startPlayMusic(AudioMusicParam musicParam) = 0;
    virtual void stopPlayMusic(int id) = 0;
    virtual void pausePlayMusic(int id) = 0;
    virtual void resumePlayMusic(int id) = 0;
    // Position of a playing piece; -1 for an id that is not playing.
    virtual long long getMusicCurrentPosInMS(int id) = 0;
    // Duration of a music file; -1 when it cannot be read.
    virtual long long getMusicDurationInMS(std::string path) = 0;
    virtual void seekMusicToPosInMS(int id, int pts) = 0;
    virtual void setAllMusicVolume(int volume) = 0;
};

class ITRTCCloud {
public:
    virtual ~ITRTCCloud() = default;

    // The process-wide engine, created on first use; destroyTRTCShareInstance ends it (its
    // room is left without callbacks) and the next getTRTCShareInstance creates a new one.
    static ITRTCCloud* getTRTCShareInstance();
    static void destroyTRTCShareInstance();

    // Callbacks are delivered to every added callback in the order added; adding one twice
    // delivers to it twice.
    virtual void addCallback(ITRTCCloudCallback* callback) = 0;
    virtual void removeCallback(ITRTCCloudCallback* callback) = 0;

    virtual void enterRoom(const TRTCParams& params, TRTCAppScene scene) = 0;
    virtual void exitRoom() = 0;
    virtual void switchRole(TRTCRoleType role) = 0;

    // interval in milliseconds (0: off; below 100 becomes 100).
    virtual void enableAudioVolumeEvaluation(std::uint32_t interval) = 0;
    virtual void enableAudioVolumeEvaluation(bool enable, TRTCAudioVolumeEvaluateParams params) = 0;

    virtual void startLocalAudio(TRTCAudioQuality quality) = 0;
    virtual void stopLocalAudio() = 0;
    virtual void muteLocalAudio(bool mute) = 0;
    virtual void muteAllRemoteAudio(bool mute) = 0;
    virtual void muteRemoteAudio(std::string userId, bool mute) = 0;
    virtual void setRemoteAudioVolume(std::string userId, int volume) = 0;
    virtual void setAudioCaptureVolume(int volume) = 0;
    virtual int getAudioCaptureVolume() = 0;
    virtual void setAudioPlayoutVolume(int volume) = 0;
    virtual int getAudioPlayoutVolume() = 0;

    // view: the render target; nullptr renders nowhere.
    virtual void startLocalPreview(bool frontCamera, void* view) = 0;
    virtual void stopLocalPreview() = 0;
    virtual void muteLocalVideo(bool mute) = 0;
    virtual void setBeautyStyle(TRTCBeautyStyle style, std::uint32_t beauty, std::uint32_t white, std::uint32_t ruddiness) = 0;

    // Sends data to the other members of the room; false when not in a room or the data is
    // empty or above 1000 bytes.
    virtual bool sendCustomCmdMsg(int cmdId, const std::uint8_t* data, std::uint32_t dataSize, bool reliable,
                                  bool ordered) = 0;

    virtual void startSystemAudioLoopback(std::string deviceName) = 0;
    virtual void stopSystemAudioLoopback() = 0;

    virtual ITXDeviceManager* getDeviceManager() = 0;
    virtual ITXAudioEffectManager* getAudioEffectManager() = 0;
};

}  // namespace trtc
