/*
 * Holds the voice room's settings in one process-wide object: ids and the network number go
 * straight to the preference store, the rest lives in memory until the process ends. TRTCManager
 * writes the role and flags as the room changes and reads them back when it enters a room or
 * applies audio. The notifying setters store first and raise second, so a handler that reads the
 * setting sees the new value.
 */
#include "voice/TRTCDataManager.h"

#include <atomic>
#include <memory>
#include <random>
#include <stdexcept>

#include "engine/Preferences.h"

namespace TRTCVoiceRoom {

namespace {

// Null until the instance is fully built; the release store pairs with the acquire load in
// GetInstance.
std::atomic<TRTCDataManager*> sharedInstance{nullptr};
std::mutex sLock;

}  // namespace

// Double-checked creation: once the pointer is published, calls return without the lock.
TRTCDataManager* TRTCDataManager::GetInstance() {
    TRTCDataManager* instance = sharedInstance.load(std::memory_order_acquire);
    if (instance) return instance;
    std::lock_guard guard(sLock);
    // Another thread may have created it while this one waited; the lock already orders this read.
    instance = sharedInstance.load(std::memory_order_relaxed);
    if (!instance) {
        // Lives to the end of the process, as a plain singleton does.
        static std::unique_ptr<TRTCDataManager> holder(new TRTCDataManager());
        instance = holder.get();
        sharedInstance.store(instance, std::memory_order_release);
    }
    return instance;
}

TRTCDataManager::TRTCDataManager() {
    // Each row is default, minimum, maximum: resolution 62 defaults to 700 within 250 to 1000.
    bitrates_ = {
        {1, {150, 40, 200}},     {3, {250, 40, 300}},     {5, {300, 100, 400}},    {7, {500, 200, 1000}},
        {50, {150, 40, 200}},    {52, {200, 80, 300}},    {54, {200, 100, 300}},   {56, {400, 100, 400}},
        {58, {400, 200, 800}},   {60, {500, 200, 800}},   {62, {700, 250, 1000}},  {64, {1000, 200, 1600}},
        {104, {300, 80, 300}},   {106, {400, 200, 800}},  {108, {600, 200, 1000}}, {110, {900, 400, 1600}},
        {112, {1250, 500, 2000}}, {114, {2000, 1000, 3000}},
    };
    // Fields are assigned directly, not through the setters, so construction raises no event.
    appScene = trtc::TRTCAppSceneVoiceChatRoom;
    roleType_ = trtc::TRTCRoleAudience;
    voiceChangeType_ = trtc::TXVoiceChangeType_0;
    earMonitorVolume_ = 100;
    videoEncParam_ = trtc::TRTCVideoEncParam{trtc::TRTCVideoResolution_640_360, trtc::TRTCVideoResolutionModePortrait,
                                             15, 600, 200, false};
    qosParams_ = trtc::TRTCNetworkQosParam{trtc::TRTCVideoQosPreferenceSmooth, trtc::TRTCQosControlModeClient};
    captureVideo = false;
    muteLocalVideo = false;
    captureAudio = true;
    muteLocalAudio = false;
}

// Two calls without a stored id give different ids; a caller that needs a stable one must store it
// with SetUserID.
std::string TRTCDataManager::GetUserID() const {
    if (engine::Preferences::HasKey(kUserIdKey)) return engine::Preferences::GetString(kUserIdKey);
    // One generator a thread, so concurrent calls share no generator state.
    thread_local std::mt19937 random{std::random_device{}()};
    // Both bounds are inclusive, so each draw has eight digits.
    std::uniform_int_distribution<int> draw(10000000, 99999998);
    return std::to_string(draw(random));
}

void TRTCDataManager::SetUserID(const std::string& userID) { engine::Preferences::SetString(kUserIdKey, userID); }

std::string TRTCDataManager::GetRoomID() const { return engine::Preferences::GetString(kRoomIdKey, ""); }

void TRTCDataManager::SetRoomID(const std::string& roomID) { engine::Preferences::SetString(kRoomIdKey, roomID); }

int TRTCDataManager::GetNetEnv() const { return engine::Preferences::GetInt(kNetEnvKey, 0); }

void TRTCDataManager::SetNetEnv(int netEnv) { engine::Preferences::SetInt(kNetEnvKey, netEnv); }

// Returns a copy, so changing the result leaves the table as it is.
VideoResBitrateTable TRTCDataManager::GetBitrateInfo(int resolution) const {
    auto it = bitrates_.find(resolution);
    if (it == bitrates_.end()) {
        throw std::out_of_range("The given key '" + std::to_string(resolution) + "' was not present in the dictionary.");
    }
    return it->second;
}

// Touches only the stored flags; stopping or muting the actual audio and video is up to the
// caller.
void TRTCDataManager::ResetLocalAVFlag() {
    captureVideo = false;
    muteLocalVideo = false;
    captureAudio = true;
    muteLocalAudio = false;
}

// Writing the current role again still raises the event.
void TRTCDataManager::set_roleType(trtc::TRTCRoleType value) {
    roleType_ = value;
    DoRoleChange.Raise();
}

void TRTCDataManager::set_voiceChangeType(trtc::TXVoiceChangeType value) {
    voiceChangeType_ = value;
    DoVoiceChange.Raise();
}

void TRTCDataManager::set_earMonitorVolume(int value) {
    earMonitorVolume_ = value;
    DoEarMonitorVolumeChange.Raise();
}

void TRTCDataManager::set_videoEncParam(const trtc::TRTCVideoEncParam& value) {
    videoEncParam_ = value;
    DoVideoEncParamChange.Raise();
}

void TRTCDataManager::set_qosParams(const trtc::TRTCNetworkQosParam& value) {
    qosParams_ = value;
    DoQosParamChange.Raise();
}

}  // namespace TRTCVoiceRoom
