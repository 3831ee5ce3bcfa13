/*
 * Defines plain enums and aggregate records, with no behaviour of their own, that carry settings
 * into the engine and results back through its callbacks. The enums have int as their underlying
 * type and are unscoped, so their values convert to int without a cast and can be written as
 * numbers in a call record. Nearly every record field has a default, so a caller fills in just
 * what differs. Optional fields tell "not given" apart from an empty text.
 */
#pragma once
// Values and records of the real-time audio service's interface (namespace trtc), passed by
// value between the app and the service.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace trtc {

// The numbers show up in recorded calls: "switchRole(21)" is a switch to the audience role.
enum TRTCRoleType : int { TRTCRoleAnchor = 20, TRTCRoleAudience = 21 };

enum TRTCAppScene : int {
    TRTCAppSceneVideoCall = 0,
    TRTCAppSceneLIVE = 1,
    TRTCAppSceneAudioCall = 2,
    TRTCAppSceneVoiceChatRoom = 3,
};

enum TRTCAudioQuality : int { TRTCAudioQualitySpeech = 1, TRTCAudioQualityDefault = 2, TRTCAudioQualityMusic = 3 };

enum TRTCBeautyStyle : int { TRTCBeautyStyleSmooth = 0, TRTCBeautyStyleNature = 1 };

// Unknown lies below the real device numbers because getDevicesList takes it as a request for
// every type.
enum TXMediaDeviceType : int {
    TXMediaDeviceTypeUnknown = -1,
    TXMediaDeviceTypeMic = 0,
    TXMediaDeviceTypeSpeaker = 1,
    TXMediaDeviceTypeCamera = 2,
};

// Video resolutions by number (the name gives width x height).
enum TRTCVideoResolution : int {
    // The numbers fall in bands by shape: 1 to 7 are square, 50 to 64 are 4:3 and 100 to 114 are
    // 16:9, so a larger number does not mean a larger picture.
    TRTCVideoResolution_120_120 = 1,
    TRTCVideoResolution_160_160 = 3,
    TRTCVideoResolution_270_270 = 5,
    TRTCVideoResolution_480_480 = 7,
    TRTCVideoResolution_160_120 = 50,
    TRTCVideoResolution_240_180 = 52,
    TRTCVideoResolution_280_210 = 54,
    TRTCVideoResolution_320_240 = 56,
    TRTCVideoResolution_400_300 = 58,
    TRTCVideoResolution_480_360 = 60,
    TRTCVideoResolution_640_480 = 62,
    TRTCVideoResolution_960_720 = 64,
    TRTCVideoResolution_160_90 = 100,
    TRTCVideoResolution_256_144 = 102,
    TRTCVideoResolution_320_180 = 104,
    TRTCVideoResolution_480_270 = 106,
    TRTCVideoResolution_640_360 = 108,
    TRTCVideoResolution_960_540 = 110,
    TRTCVideoResolution_1280_720 = 112,
    TRTCVideoResolution_1920_1080 = 114,
};

enum TRTCVideoResolutionMode : int { TRTCVideoResolutionModeLandscape = 0, TRTCVideoResolutionModePortrait = 1 };

enum TRTCVideoQosPreference : int { TRTCVideoQosPreferenceSmooth = 1, TRTCVideoQosPreferenceClear = 2 };

enum TRTCQosControlMode : int { TRTCQosControlModeClient = 0, TRTCQosControlModeServer = 1 };

// Voice changer choices 0 to 11.
enum TXVoiceChangeType : int {
    // The first value is written out and the rest count up from it, so inserting a name in the
    // middle would renumber all those after it.
    TXVoiceChangeType_0 = 0,
    TXVoiceChangeType_1,
    TXVoiceChangeType_2,
    TXVoiceChangeType_3,
    TXVoiceChangeType_4,
    TXVoiceChangeType_5,
    TXVoiceChangeType_6,
    TXVoiceChangeType_7,
    TXVoiceChangeType_8,
    TXVoiceChangeType_9,
    TXVoiceChangeType_10,
    TXVoiceChangeType_11,
};

// Room entry.
struct TRTCParams {
    std::uint32_t sdkAppId = 0;
    std::string userId;
    std::string userSig;
    // 0 stands for no numeric room; entry then needs a text in strRoomId.
    std::uint32_t roomId = 0;
    std::string strRoomId;
    TRTCRoleType role = TRTCRoleAnchor;
    std::optional<std::string> streamId;
    std::optional<std::string> userDefineRecordId;
    std::string privateMapKey;
    std::string businessInfo;
};

struct TRTCAudioVolumeEvaluateParams {
    std::uint32_t interval = 0;  // milliseconds; 0 switches the reports off
    bool enableVadDetection = false;
    bool enablePitchCalculation = false;
    bool enableSpectrumCalculation = false;
};

struct AudioMusicParam {
    int id = 0;
    std::string path;
    // For example, 0 plays the piece once and 2 plays it three times.
    int loopCount = 0;  // plays 1 + loopCount times
    bool publish = false;
    bool isShortFile = false;
    long long startTimeMS = 0;
    long long endTimeMS = -1;  // -1: to the end
};

struct TRTCVolumeInfo {
    std::string userId;
    std::uint32_t volume = 0;  // 0 to 100
    int vad = 0;
    float pitch = 0.0f;
    std::vector<float> spectrumData;
};

struct TRTCVideoEncParam {
    TRTCVideoResolution videoResolution = TRTCVideoResolution_640_360;
    // Orientation is kept apart from the resolution, whose names put the longer side first.
    TRTCVideoResolutionMode resMode = TRTCVideoResolutionModePortrait;
    std::uint32_t videoFps = 15;
    std::uint32_t videoBitrate = 600;
    std::uint32_t minVideoBitrate = 200;
    bool enableAdjustRes = false;
};

struct TRTCNetworkQosParam {
    TRTCVideoQosPreference preference = TRTCVideoQosPreferenceSmooth;
    TRTCQosControlMode controlMode = TRTCQosControlModeClient;
};

struct TXDeviceInfo {
    std::string deviceId;
    std::string deviceName;
    std::string deviceProperties;  // JSON text
};

struct TRTCQualityInfo {
    std::string userId;
    int quality = 0;
};

struct TRTCStatistics {
    std::uint32_t upLoss = 0;
    std::uint32_t downLoss = 0;
    std::uint32_t rtt = 0;
};

struct TRTCSpeedTestResult {
    bool success = false;
    std::string errMsg;
    std::string ip;
    int quality = 0;
    std::uint32_t rtt = 0;
};

}  // namespace trtc
