/*
 * Drives the TRTC voice room for the scripts: calls go down to the shared cloud object, and its
 * callbacks come back as JSON messages through the native module. OnInit must find a valid app id
 * and register this object first; until then mTRTCCloud is null and the room and audio calls do
 * nothing or answer 0. Role and local flags are kept in TRTCDataManager, and SetLocalAVStatus
 * applies the role to the audio once the service confirms an entry or reports a role switch.
 * OnDestroy undoes the registration.
 */
#include "voice/TRTCManager.h"

#include <algorithm>
#include <stdexcept>

#include "core/Logger.h"
#include "core/NativeModule.h"
#include "core/ThirdPartyConst.h"
#include "engine/GameObject.h"
#include "engine/Permission.h"
#include "engine/Scene.h"
#include "voice/TRTCDataManager.h"
#include "voice/VoiceEvents.h"

namespace TRTCVoiceRoom {

namespace {

// Weak, so the slot does not keep the component alive after its game object is gone.
std::weak_ptr<TRTCManager>& InstanceSlot() {
    static std::weak_ptr<TRTCManager> instance;
    return instance;
}

TRTCDataManager& Settings() { return *TRTCDataManager::GetInstance(); }

// Falls back to the number for a code without a known name.
std::string CodeText(int code, const std::string& name) { return name.empty() ? std::to_string(code) : name; }

}  // namespace

// Accepts decimal digits alone: no sign, no spaces, no empty text. Leading zeros pass, so "007"
// gives 7.
std::uint32_t ParseUInt32(const std::string& text) {
    if (text.empty() || !std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; })) {
        throw std::invalid_argument("Input string was not in a correct format.");
    }
    std::uint64_t value = 0;
    for (char c : text) {
        value = value * 10 + static_cast<std::uint64_t>(c - '0');
        // Checked at every digit: the value before a step is at most 4294967295, so times 10 plus
        // 9 fits 64 bits however long the text is. "4294967296" throws at its last digit.
        if (value > 0xFFFFFFFFull) throw std::out_of_range("Value was either too large or too small for a UInt32.");
    }
    return static_cast<std::uint32_t>(value);
}

// Returns the live instance or creates one on a new game object.
TRTCManager* TRTCManager::Instance() {
    auto current = InstanceSlot().lock();
    // A shared_ptr may still hold a component that the engine has destroyed, so a successful lock
    // is not enough.
    if (current && engine::Object::IsAlive(current.get())) return current.get();
    auto object = engine::GameObject::Create(kObjectName);
    auto component = object->AddComponent<TRTCManager>();
    InstanceSlot() = component;
    // Keeps the object, and with it the room, through scene changes.
    engine::DontDestroyOnLoad(object.get());
    return component.get();
}

// A missing or malformed app id leaves the service off without an error.
void TRTCManager::OnInit() {
    std::string text;
    if (!ThirdPartyConst::TryGetValue("trtcAppid", text)) return;
    try {
        trtcAppid = ParseUInt32(text);
    } catch (const std::exception&) {
        return;
    }
    if (mTRTCCloud != nullptr) return;  // already registered: every event would come twice
    mTRTCCloud = trtc::ITRTCCloud::getTRTCShareInstance();
    mTRTCCloud->addCallback(this);
}

// Stores the ids and role, then builds the parameters from the stored values.
void TRTCManager::EnterRoom(const std::string& userID, const std::string& roomID, const std::string& userSig,
                            trtc::TRTCRoleType role, trtc::TRTCAppScene scene, bool fixedScene) {
    // The room id is checked first, before anything is stored or sent, and whatever the
    // configuration: a bad id is the script's error also in an app without a service app id.
    ParseUInt32(roomID);
    if (!mTRTCCloud) return;
    TRTCDataManager& settings = Settings();
    settings.SetUserID(userID);
    settings.SetRoomID(roomID);
    // Raises DoRoleChange before the service is asked to enter.
    settings.set_roleType(role);

    trtc::TRTCParams params;
    params.sdkAppId = trtcAppid;
    // Both forms come from the parsed number, so a room id "007" is sent as 7 and "7".
    params.roomId = ParseUInt32(settings.GetRoomID());
    params.strRoomId = std::to_string(params.roomId);
    params.userId = settings.GetUserID();
    params.userSig = userSig;
    params.privateMapKey = "";
    params.businessInfo = "";
    params.role = settings.roleType();
    // The scene argument counts only with fixedScene; otherwise the stored appScene is used.
    mTRTCCloud->enterRoom(params, fixedScene ? scene : settings.appScene);

    trtc::TRTCAudioVolumeEvaluateParams volume;
    // Milliseconds between volume reports, which arrive in onUserVoiceVolume.
    volume.interval = 300;
    volume.enableVadDetection = false;
    volume.enablePitchCalculation = false;
    volume.enableSpectrumCalculation = false;
    mTRTCCloud->enableAudioVolumeEvaluation(true, volume);
}

// The scene passed here has no effect, as fixedScene is false.
void TRTCManager::OnEnterRoomClick(const std::string& userID, const std::string& roomID, const std::string& userSig,
                                   bool isAudience) {
    EnterRoom(userID, roomID, userSig, isAudience ? trtc::TRTCRoleAudience : trtc::TRTCRoleAnchor,
              trtc::TRTCAppSceneVoiceChatRoom, false);
}

void TRTCManager::OnEnterChatRoomClick(const std::string& userID, const std::string& roomID,
                                       const std::string& userSig) {
    ParseUInt32(roomID);  // a bad room id is the caller's error whatever the configuration
    // Returns before the permission request, so the user is not asked for the microphone when
    // there is no service.
    if (!mTRTCCloud) return;
    EnterRoom(userID, roomID, userSig, trtc::TRTCRoleAnchor, trtc::TRTCAppSceneVoiceChatRoom, true);
    RequestRecordAudio();
}

// Asks only if the permission is not yet granted, and does not wait for the answer.
void TRTCManager::RequestRecordAudio() {
    if (!engine::Permission::HasUserAuthorizedPermission(kRecordAudio)) {
        engine::Permission::RequestUserPermission(kRecordAudio);
    }
}

// The flags are reset at once, without waiting for onExitRoom.
void TRTCManager::OnLeaveRoomClick() {
    if (!mTRTCCloud) return;
    mTRTCCloud->exitRoom();
    Settings().ResetLocalAVFlag();
}

// The stored role changes right after the request; the audio follows later, when onSwitchRole
// calls SetLocalAVStatus.
void TRTCManager::SwitchToAudience() {
    if (!mTRTCCloud) return;
    mTRTCCloud->switchRole(trtc::TRTCRoleAudience);
    Settings().set_roleType(trtc::TRTCRoleAudience);
}

void TRTCManager::SwitchToAnchor() {
    if (!mTRTCCloud) return;
    mTRTCCloud->switchRole(trtc::TRTCRoleAnchor);
    Settings().set_roleType(trtc::TRTCRoleAnchor);
    // An anchor sends audio and needs the microphone; an audience member does not.
    RequestRecordAudio();
}

// Any role other than audience, not just anchor, switches to audience.
void TRTCManager::OnRoleRoomClick() {
    if (!mTRTCCloud) return;
    if (Settings().IsTRTCRoleAudience()) {
        SwitchToAnchor();
    } else {
        SwitchToAudience();
    }
}

void TRTCManager::OnSendCustomMsgClick(const std::string& dataStr) {
    if (!mTRTCCloud) return;
    // The length is passed explicitly, so text with zero bytes goes out whole. The two flags ask
    // for reliable and ordered delivery.
    mTRTCCloud->sendCustomCmdMsg(0, reinterpret_cast<const std::uint8_t*>(dataStr.data()),
                                 static_cast<std::uint32_t>(dataStr.size()), true, true);
}

// The flag follows the request and stays as it was when there is no service.
void TRTCManager::OnToggleMic(bool value) {
    if (!mTRTCCloud) return;
    if (value) {
        mTRTCCloud->startLocalAudio(trtc::TRTCAudioQualitySpeech);
    } else {
        mTRTCCloud->stopLocalAudio();
    }
    Settings().captureAudio = value;
}

void TRTCManager::OnToggleCamera(bool value) {
    if (!mTRTCCloud) return;
    if (value) {
        // Starts with the front camera and no view to draw into.
        mTRTCCloud->startLocalPreview(true, nullptr);
    } else {
        mTRTCCloud->stopLocalPreview();
    }
    Settings().captureVideo = value;
}

// Not recorded in the settings, unlike the microphone and camera toggles.
void TRTCManager::OnToggleEnableEarMonitor(bool value) {
    if (!mTRTCCloud) return;
    mTRTCCloud->getAudioEffectManager()->enableVoiceEarMonitor(value);
}

// Separate from OnToggleCamera: muting stops sending the picture but leaves capture running.
void TRTCManager::OnToggleMuteLocalVideo(bool value) {
    if (!mTRTCCloud) return;
    mTRTCCloud->muteLocalVideo(value);
    Settings().muteLocalVideo = value;
}

void TRTCManager::OnToggleMuteLocalAudio(bool value) {
    if (!mTRTCCloud) return;
    mTRTCCloud->muteLocalAudio(value);
    Settings().muteLocalAudio = value;
}

void TRTCManager::OnToggleMuteRemoteAudio(bool value) {
    if (!mTRTCCloud) return;
    mTRTCCloud->muteAllRemoteAudio(value);
}

void TRTCManager::OnToggleShowUserVolume(bool value) {
    if (!mTRTCCloud) return;
    // 300 ms matches the interval set in EnterRoom; 0 turns the reports off.
    mTRTCCloud->enableAudioVolumeEvaluation(static_cast<std::uint32_t>(value ? 300 : 0));
}

void TRTCManager::OnToggleSwitchCamera(bool value) {
    if (!mTRTCCloud) return;
    // switchCamera takes true for the front camera, so a value of true here selects the rear one.
    mTRTCCloud->getDeviceManager()->switchCamera(!value);
}

void TRTCManager::OnToggleBeauty(bool value) {
    if (!mTRTCCloud) return;
    // 9 is the strongest level and 0 switches the effect off; beauty, whitening and ruddiness
    // share it.
    const std::uint32_t level = value ? 9 : 0;
    mTRTCCloud->setBeautyStyle(trtc::TRTCBeautyStyleSmooth, level, level, level);
}

// 0 can mean silence or no service.
int TRTCManager::GetAudioPlayoutVolume(bool) { return mTRTCCloud ? mTRTCCloud->getAudioPlayoutVolume() : 0; }

void TRTCManager::SetAudioPlayoutVolume(int value) {
    if (mTRTCCloud) mTRTCCloud->setAudioPlayoutVolume(value);
}

int TRTCManager::GetAudioCaptureVolume(bool) { return mTRTCCloud ? mTRTCCloud->getAudioCaptureVolume() : 0; }

void TRTCManager::SetAudioCaptureVolume(int value) {
    if (mTRTCCloud) mTRTCCloud->setAudioCaptureVolume(value);
}

// This overload sets how loud one remote user is heard here, not the capture volume.
void TRTCManager::SetAudioCaptureVolume(const std::string& userId, int value) {
    if (mTRTCCloud) mTRTCCloud->setRemoteAudioVolume(userId, value);
}

void TRTCManager::OnMuteRemoteAudio(const std::string& userId, bool mute) {
    if (mTRTCCloud) mTRTCCloud->muteRemoteAudio(userId, mute);
}

void TRTCManager::OnStartSystemAudioLoopback(bool value) {
    if (!mTRTCCloud) return;
    if (!value) {
        mTRTCCloud->stopSystemAudioLoopback();
        return;
    }
    // Kept as a member until OnDestroy clears it together with the service.
    mDeviceManager = mTRTCCloud->getDeviceManager();
    for (const auto& device : mDeviceManager->getDevicesList(trtc::TXMediaDeviceTypeUnknown)) {
        mTRTCCloud->startSystemAudioLoopback(device.deviceName);
    }
}

// Plays one track under the caller's id, which the pause, resume, seek and stop calls then use.
void TRTCManager::startPlayMusicClick(int music_id, const std::string& musicUrl) {
    if (!mTRTCCloud) return;
    auto* effects = mTRTCCloud->getAudioEffectManager();
    // Set before playback starts, so that the start report is not missed; the id must equal
    // param.id.
    effects->setMusicObserver(music_id, std::make_shared<MusicPlayObserver>());
    trtc::AudioMusicParam param;
    param.id = music_id;
    param.path = musicUrl;
    param.loopCount = 0;
    // Remote users hear the music too.
    param.publish = true;
    param.isShortFile = false;
    param.startTimeMS = 0;
    param.endTimeMS = -1;
    effects->startPlayMusic(param);
}

void TRTCManager::stopPlayMusicClick(int music_id) {
    if (mTRTCCloud) mTRTCCloud->getAudioEffectManager()->stopPlayMusic(music_id);
}

void TRTCManager::pausePlayMusicClick(int music_id) {
    if (mTRTCCloud) mTRTCCloud->getAudioEffectManager()->pausePlayMusic(music_id);
}

void TRTCManager::resumePlayMusicClick(int music_id) {
    if (mTRTCCloud) mTRTCCloud->getAudioEffectManager()->resumePlayMusic(music_id);
}

// Gives 0 without a service, the same as at the start of a track.
int TRTCManager::getMusicCurrentPosInMSClick(int music_id) {
    return mTRTCCloud ? static_cast<int>(mTRTCCloud->getAudioEffectManager()->getMusicCurrentPosInMS(music_id)) : 0;
}

int TRTCManager::getMusicDurationInMSClick(const std::string& musicUrl) {
    return mTRTCCloud ? static_cast<int>(mTRTCCloud->getAudioEffectManager()->getMusicDurationInMS(musicUrl)) : 0;
}

void TRTCManager::seekMusicToPosInMSClick(int music_id, int posInMS) {
    if (mTRTCCloud) mTRTCCloud->getAudioEffectManager()->seekMusicToPosInMS(music_id, posInMS);
}

void TRTCManager::setAllMusicVolumeClick(int volume) {
    if (mTRTCCloud) mTRTCCloud->getAudioEffectManager()->setAllMusicVolume(volume);
}

// ---- local audio after entering and after role switches -----------------------------------------

void TRTCManager::SetLocalAVStatus() {
    if (!mTRTCCloud) return;
    const trtc::TRTCRoleType role = Settings().roleType();
    // Video is stopped and muted for every role; only the audio depends on it.
    mTRTCCloud->stopLocalPreview();
    mTRTCCloud->muteLocalVideo(true);
    if (role == trtc::TRTCRoleAnchor) {
        Logger::Log("*********测试用  打开本地音频*********");
        mTRTCCloud->startLocalAudio(trtc::TRTCAudioQualitySpeech);
    } else {
        mTRTCCloud->stopLocalAudio();
    }
    // Unmutes for an anchor, which clears a mute left from time as audience.
    mTRTCCloud->muteLocalAudio(role == trtc::TRTCRoleAudience);
}

// ---- events ---------------------------------------------------------------------------------------

void TRTCManager::Send(const nlohmann::ordered_json& event) {
    // The module is cached weakly and looked up again once it has gone.
    auto native = _nativeMoudle.lock();
    if (!native) {
        native = VoiceEvents::FindNativeModule();
        _nativeMoudle = native;
    }
    VoiceEvents::Send(native, event);
}

// Errors and warnings go to the log and are not sent to the scripts.
void TRTCManager::onError(trtc::TXLiteAVError errCode, std::string errMsg, void*) {
    Logger::Log("**TRTC**onError " + CodeText(errCode, trtc::ErrorName(errCode)) + ", " + errMsg);
}

void TRTCManager::onWarning(trtc::TXLiteAVWarning warningCode, std::string warningMsg, void*) {
    Logger::Log("**TRTC**onWarning " + CodeText(warningCode, trtc::WarningName(warningCode)) + ", " + warningMsg);
}

void TRTCManager::onEnterRoom(int result) {
    Logger::Log("**TRTC**onEnterRoom " + std::to_string(result));
    // A negative result is an error code: the entry failed, so no message is sent and the audio is
    // left alone.
    if (result < 0) return;
    Send({{"Method", "OnTRTCEnterRoom"}, {"result", result}});
    // Starts or stops the microphone by the role that EnterRoom stored.
    SetLocalAVStatus();
}

void TRTCManager::onExitRoom(int reason) {
    Send({{"Method", "OnTRTCExitRoom"}, {"result", reason}});
    Logger::Log("**TRTC**onExitRoom " + std::to_string(reason));
}

void TRTCManager::onSwitchRole(trtc::TXLiteAVError errCode, std::string errMsg) {
    Logger::Log("**TRTC**onSwitchRole " + std::to_string(static_cast<int>(errCode)) + ", " + errMsg);
    Send({{"Method", "OnTRTCSwitchRole"}, {"isAnchor", Settings().IsTRTCRoleAnchor() ? "Yse" : "No"}});
    // Reads the role from the settings, where SwitchToAnchor and SwitchToAudience have put it.
    SetLocalAVStatus();
}

// Entering and leaving share one message name; the enter field tells them apart.
void TRTCManager::onRemoteUserEnterRoom(std::string userId) {
    Send({{"Method", "OnTRTCRemoteUserChange"}, {"userId", userId}, {"enter", true}});
}

void TRTCManager::onRemoteUserLeaveRoom(std::string userId, int) {
    Send({{"Method", "OnTRTCRemoteUserChange"}, {"userId", userId}, {"enter", false}});
}

void TRTCManager::onUserAudioAvailable(std::string userId, bool available) {
    Send({{"Method", "OnTRTCRemoteUserAudioChange"}, {"userId", userId}, {"available", available}});
}

void TRTCManager::onUserVoiceVolume(std::vector<trtc::TRTCVolumeInfo> userVolumes, std::uint32_t userVolumesCount,
                                    std::uint32_t) {
    // At most the entries given, whatever count the peer claims.
    const std::size_t count = std::min<std::size_t>(userVolumesCount, userVolumes.size());
    nlohmann::ordered_json data = nlohmann::ordered_json::array();
    for (std::size_t i = 0; i < count; ++i) {
        const auto& v = userVolumes[i];
        data.push_back({{"userId", v.userId}, {"volume", v.volume}, {"vad", v.vad}});
    }
    // The list travels as JSON text inside the message, not as a nested array.
    Send({{"Method", "onTRTCUserVoiceVolume"}, {"data", VoiceEvents::ArrayText(data)}});
}

void TRTCManager::onRecvCustomCmdMsg(std::string, int, std::uint32_t, std::vector<std::uint8_t> message,
                                     std::uint32_t messageSize) {
    // At most the bytes given; invalid UTF-8 is written as U+FFFD.
    const std::size_t size = std::min<std::size_t>(messageSize, message.size());
    // Carries the bytes alone; the sender, command id and sequence number are dropped.
    Send({{"Method", "onRecvCustomCmdMsg"}, {"data", std::string(message.begin(), message.begin() + static_cast<long>(size))}});
}

// A component that was not made by Instance claims the slot here, unless a live one already holds
// it.
void TRTCManager::Awake() {
    auto current = InstanceSlot().lock();
    if (!current || !engine::Object::IsAlive(current.get())) {
        InstanceSlot() = std::static_pointer_cast<TRTCManager>(shared_from_this());
    }
}

void TRTCManager::OnDestroy() {
    auto current = InstanceSlot().lock();
    // Another instance may own the slot by now and must keep it.
    if (current.get() == this) InstanceSlot().reset();
    if (mTRTCCloud) {
        // Unregistered before the service is destroyed, so that it holds no pointer to this
        // object.
        mTRTCCloud->removeCallback(this);
        trtc::ITRTCCloud::destroyTRTCShareInstance();
        // Null again, so later calls fall into the guards and OnInit could register anew.
        mTRTCCloud = nullptr;
        mDeviceManager = nullptr;
    }
    Settings().ResetLocalAVFlag();
}

// Looks the module up at each report, as the observer keeps no link to the manager. The script
// gets OnTRTCComplete with the track's id when playback starts.
void MusicPlayObserver::onStart(int id, int errCode) {
    VoiceEvents::Send(VoiceEvents::FindNativeModule(), {{"Method", "OnTRTCComplete"}, {"id", id}, {"errCode", errCode}});
}

}  // namespace TRTCVoiceRoom
