#pragma once
// The voice room's settings, for the voice-room manager and the scripts: the user id and room id
// (kept in the engine's preference store under "UserID" and "RoomID", without the app's key
// prefix, so they survive restarts), the network-environment number ("NetEnv"), the role and
// scene, the local audio and video flags, and audio and video parameters with change events.
//
// Five values notify: every write of roleType, voiceChangeType, earMonitorVolume, videoEncParam
// and qosParams stores the value and then raises its event (changed or not) when a handler is
// subscribed. appScene and the four local flags are plain values. Handler lists are replaced
// atomically (see AtomicEvent); the values themselves are not guarded. Used on the main thread.

#include <map>
#include <mutex>
#include <string>

#include "trtc/TRTCTypes.h"
#include "engine/AtomicEvent.h"

namespace TRTCVoiceRoom {

// Bitrate range of a video resolution, kilobits a second.
struct VideoResBitrateTable {
    int defaultBitrate = 0;
    int minBitrate = 0;
    int maxBitrate = 0;
    bool operator==(const VideoResBitrateTable&) const = default;
};

// The five handler types: no arguments, no result (the scripts build them from functions).
using ChangeRoleHandler = std::function<void()>;
using ChangeVoiceChangerHandler = std::function<void()>;
using ChangeEarMonitorVolumeHandler = std::function<void()>;
using ChangeVideoEncParamHandler = std::function<void()>;
using ChangeQosParamHandler = std::function<void()>;
using SettingsEvent = engine::AtomicEvent<>;

class TRTCDataManager {
public:
    static constexpr const char* kUserIdKey = "UserID";
    static constexpr const char* kRoomIdKey = "RoomID";
    static constexpr const char* kNetEnvKey = "NetEnv";

    // The process-wide instance, created on first use (creation guarded by a lock).
    static TRTCDataManager* GetInstance();

    // "UserID", or when none is stored a fresh random number in [10000000, 99999999) as text,
    // drawn at every such call and not stored.
    std::string GetUserID() const;
    void SetUserID(const std::string& userID);
    // "RoomID", or empty.
    std::string GetRoomID() const;
    void SetRoomID(const std::string& roomID);
    // "NetEnv", or 0.
    int GetNetEnv() const;
    void SetNetEnv(int netEnv);

    // The row of a resolution; std::out_of_range (key not found) for one without a row.
    VideoResBitrateTable GetBitrateInfo(int resolution) const;

    // captureAudio true, the other three flags false; raises nothing.
    void ResetLocalAVFlag();
    bool IsTRTCRoleAnchor() const { return roleType_ == trtc::TRTCRoleAnchor; }
    bool IsTRTCRoleAudience() const { return roleType_ == trtc::TRTCRoleAudience; }

    // Plain values.
    trtc::TRTCAppScene appScene = trtc::TRTCAppSceneVoiceChatRoom;
    bool captureVideo = false;
    bool muteLocalVideo = false;
    bool captureAudio = true;
    bool muteLocalAudio = false;

    // Notifying values.
    trtc::TRTCRoleType roleType() const { return roleType_; }
    void set_roleType(trtc::TRTCRoleType value);
    trtc::TXVoiceChangeType voiceChangeType() const { return voiceChangeType_; }
    void set_voiceChangeType(trtc::TXVoiceChangeType value);
    int earMonitorVolume() const { return earMonitorVolume_; }
    void set_earMonitorVolume(int value);
    const trtc::TRTCVideoEncParam& videoEncParam() const { return videoEncParam_; }
    void set_videoEncParam(const trtc::TRTCVideoEncParam& value);
    const trtc::TRTCNetworkQosParam& qosParams() const { return qosParams_; }
    void set_qosParams(const trtc::TRTCNetworkQosParam& value);

    SettingsEvent DoRoleChange;
    SettingsEvent DoVoiceChange;
    SettingsEvent DoEarMonitorVolumeChange;
    SettingsEvent DoVideoEncParamChange;
    SettingsEvent DoQosParamChange;

    const std::map<int, VideoResBitrateTable>& mVideoResBitrateDict() const { return bitrates_; }

private:
    TRTCDataManager();

    trtc::TRTCRoleType roleType_ = trtc::TRTCRoleAudience;
    trtc::TXVoiceChangeType voiceChangeType_ = trtc::TXVoiceChangeType_0;
    int earMonitorVolume_ = 100;
    trtc::TRTCVideoEncParam videoEncParam_;
    trtc::TRTCNetworkQosParam qosParams_;
    std::map<int, VideoResBitrateTable> bitrates_;
};

}  // namespace TRTCVoiceRoom
