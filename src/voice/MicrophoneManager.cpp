/*
 * Gathers encoded voice frames during a recording, thins them by a random draw, and joins what is
 * left into one byte stream when the recording ends. RecordingStart must come before the frames,
 * because it swaps in an empty list and re-arms the flag that RecordingEnd tests. The stop calls
 * set that flag first and then stop the device, which is how a finished recording is told from a
 * cancelled one. MicrophoneManager hands the stream to the native module, while
 * LocalVoiceController keeps just the length and discards the frames. Recording calls do nothing
 * when there is no input device.
 */
#include "voice/MicrophoneManager.h"

#include <nlohmann/json.hpp>

#include "core/NativeModule.h"
#include "core/RootServices.h"
#include "engine/Debug.h"
#include "engine/GameObject.h"
#include "engine/Scene.h"
#include "java/Java.h"
#include "java/QuorvenixUtil.h"

namespace Brindlecove::VoIP {

// ---- shared by the two controllers ----

VoiceMessageController::VoiceMessageController() : voiceArr_(FastList<VoicePacketWrapper>::Obtain()) {}

VoiceMessageController::~VoiceMessageController() {
    if (voiceArr_) voiceArr_->Release();
}

// One generator serves both controllers. It is seeded from the system on first use, and
// SeedDropDraws reseeds this same object, which makes later draws repeatable.
std::mt19937& VoiceMessageController::Random() {
    static std::mt19937 random{std::random_device{}()};
    return random;
}

void VoiceMessageController::KeepOrDrop(VoicePacketWrapper&& encodedFrame) {
    // Uniform in [0, 1], both ends included.
    const double draw = static_cast<double>(Random()()) / static_cast<double>(std::mt19937::max());
    // With PacketLoss 0.1, a draw of 0.05 drops the frame and 0.5 keeps it. Because the test
    // includes equality, a PacketLoss of 0 still drops a draw of exactly 0, and 1 drops every
    // frame.
    if (draw <= static_cast<double>(PacketLoss)) return;
    voiceArr_->Add(std::move(encodedFrame));
}

// Swaps the list rather than emptying it, so a reference obtained earlier from frames() points to
// a list that is already back in the pool and must not be used after this call.
void VoiceMessageController::FreshFrames() {
    if (voiceArr_) voiceArr_->Release();
    voiceArr_ = FastList<VoicePacketWrapper>::Obtain();
}

// Leaves the gathered frames in place; the caller has to call FreshFrames afterwards, or the next
// message would begin with them.
std::vector<std::uint8_t> VoiceMessageController::AssembleMessage() {
    auto bytes = FastList<std::uint8_t>::Obtain();
    for (const VoicePacketWrapper& frame : *voiceArr_) frame.AppendRecord(*bytes);
    // The bytes are copied out before Release, since a list returned to the pool may be handed to
    // another user.
    std::vector<std::uint8_t> message = bytes->ToArray();
    bytes->Release();
    return message;
}

// Null when there is no input device or it is of another kind, so callers have to check the
// result.
MicrophoneInputDevice* VoiceMessageController::Microphone() const {
    return dynamic_cast<MicrophoneInputDevice*>(AudioInputDevice());
}

void VoiceMessageController::SetMicphoneRecordingMode(int level) {
    auto* mic = Microphone();
    if (!mic) return;
    // Level 1 is narrow and 3 is ultra-wide; every other value, including 2 and out-of-range ones,
    // means wide.
    mic->Mode = level == 1 ? FrequencyMode::Narrow : level == 3 ? FrequencyMode::UltraWide : FrequencyMode::Wide;
}

void VoiceMessageController::SetMaxRecordingTime(int recordingTime) {
    if (auto* mic = Microphone()) mic->maxRecordTime = recordingTime;
}

// ---- MicrophoneManager ----

namespace {
// Held weakly so that this slot does not keep the manager alive after its scene object is gone.
std::weak_ptr<MicrophoneManager>& InstanceSlot() {
    static std::weak_ptr<MicrophoneManager> instance;
    return instance;
}
std::shared_ptr<NativeModule>& TestModule() {
    static std::shared_ptr<NativeModule> module;
    return module;
}
}  // namespace

std::shared_ptr<MicrophoneManager> MicrophoneManager::Instance() {
    // The pointer can still lock after the engine has destroyed the object behind it, so both the
    // component and its game object are checked. If either is dead, a new set is built below and
    // replaces the slot.
    if (auto live = InstanceSlot().lock(); live && engine::Object::IsAlive(live) &&
                                           engine::Object::IsAlive(live->gameObject())) {
        return live;
    }
    auto object = engine::GameObject::Create("MicrophoneManager");
    engine::DontDestroyOnLoad(object.get());
    object->AddComponent<MicrophoneInputDevice>();
    object->AddComponent<EngineAudioPlayer>();
    auto manager = object->AddComponent<MicrophoneManager>();
    InstanceSlot() = manager;
    return manager;
}

void MicrophoneManager::UseNativeModule(std::shared_ptr<NativeModule> module) { TestModule() = std::move(module); }

std::shared_ptr<NativeModule> MicrophoneManager::Native() {
    // Tested before the cached module, so a test module takes effect even after a real one was
    // found; passing null to UseNativeModule brings the real one back.
    if (TestModule()) return TestModule();
    // Only a successful lookup sticks: a null result is looked up again on the next call.
    if (!_nativeMoudle) {
        _nativeMoudle = RootServices::FindModule<NativeModule>("NativeModule");
    }
    return _nativeMoudle;
}

void MicrophoneManager::TryStartRecording() {
    engine::Debug::Log("[VoiceInput] CS TryStartRecording");
    if (auto* mic = AudioInputDevice()) mic->StartRecording();
}

void MicrophoneManager::FinishRecording() {
    engine::Debug::Log("[VoiceInput] CS FinishRecording");
    // Set before the stop, so that RecordingEnd sees the right value even if it runs inside
    // StopRecording.
    needFinishCallBack_ = true;
    if (auto* mic = AudioInputDevice()) mic->StopRecording();
}

void MicrophoneManager::CancelRecording() {
    engine::Debug::Log("[VoiceInput] CS CancelRecording");
    // Makes RecordingEnd return before it builds or sends a message.
    needFinishCallBack_ = false;
    if (auto* mic = AudioInputDevice()) mic->StopRecording();
}

void MicrophoneManager::RecordingStart() {
    engine::Debug::Log("[VoiceInput] CS RecordingStart");
    VoiceControllerBase::RecordingStart();
    FreshFrames();
    // Re-arms the flag, so a cancel affects just the recording it was called for.
    needFinishCallBack_ = true;
    try {
        const nlohmann::json state = {{"stateCode", "0"}};
        auto native = Native();
        // Thrown to reach the catch below: a missing module is logged like any other failure here
        // and does not stop the recording.
        if (!native) throw std::runtime_error("no native module");
        native->NotifyHandle(std::string("OnRecordingStart"), state.dump());
    } catch (const std::exception& e) {
        engine::Debug::LogWarning(std::string("[VoiceInput] ") + e.what());
    }
}

void MicrophoneManager::OnAudioDataEncoded(VoicePacketWrapper encodedFrame) { KeepOrDrop(std::move(encodedFrame)); }

void MicrophoneManager::RecordingEnd(int length) {
    if (!needFinishCallBack_) {
        engine::Debug::Log("[VoiceInput] CS RecordingEnd skipped(cancel) length=" + std::to_string(length));
        return;
    }
    std::vector<std::uint8_t> message = AssembleMessage();
    engine::Debug::Log("[VoiceInput] CS RecordingEnd length=" + std::to_string(length) +
                       " byteLen=" + std::to_string(message.size()));
    auto data = std::make_shared<VoiceData>(length, std::move(message));
    // Done before the module lookup, so the old frames are gone even when no module is found and
    // the message is lost.
    FreshFrames();
    auto native = Native();
    if (!native) {
        engine::Debug::LogWarning("[VoiceInput] no native module for OnRecordingFinish");
        return;
    }
    native->NotifyHandle(std::string("OnRecordingFinish"), ScriptObject(data));
}

std::shared_ptr<engine::AudioClip> MicrophoneManager::Decode(int seconds, const std::vector<std::uint8_t>* allData) {
    return ReadMessage(allData, seconds);
}

void MicrophoneManager::NoRecordingPermission() {
    engine::Debug::LogWarning("[VoiceInput] CS NoRecordingPermission");
    try {
        java::AndroidJavaClass(java::QuorvenixUtil::kClassName).CallStatic("RequestRecordPermission");
    } catch (const java::JavaException& e) {
        engine::Debug::LogWarning(std::string("[VoiceInput] RequestRecordPermission failed: ") + e.what());
    }
}

// ---- LocalVoiceController ----

void LocalVoiceController::StartRecording() {
    if (auto* mic = AudioInputDevice()) mic->StartRecording();
}

// The choice lasts for one recording, because RecordingStart sets the flag back to true.
void LocalVoiceController::StopRecording(bool callBack) {
    isCallBack_ = callBack;
    if (auto* mic = AudioInputDevice()) mic->StopRecording();
}

std::shared_ptr<engine::AudioClip> LocalVoiceController::Decode(const std::vector<std::uint8_t>* allData, int seconds) {
    return ReadMessage(allData, seconds);
}

EngineAudioPlayer* LocalVoiceController::GetSpeaker() const { return dynamic_cast<EngineAudioPlayer*>(AudioOutputDevice()); }

void LocalVoiceController::RecordingStart() {
    VoiceControllerBase::RecordingStart();
    FreshFrames();
    isCallBack_ = true;
}

void LocalVoiceController::RecordingEnd(int length) {
    // A suppressed end leaves recordLength_ at the value of the last reported recording.
    if (!isCallBack_) return;
    recordLength_ = length;
    engine::Debug::Log("RecordingEnd copy start");
    FreshFrames();
}

std::string LocalVoiceController::ToHexString(const std::vector<std::uint8_t>* bytes) {
    static constexpr char kDigits[] = "0123456789ABCDEF";
    std::string text;
    if (bytes == nullptr) return text;
    text.reserve(bytes->size() * 2);
    for (std::uint8_t b : *bytes) {
        // High half first: 0x3F gives index 3 and then 15, so "3F".
        text.push_back(kDigits[b >> 4]);
        text.push_back(kDigits[b & 15]);
    }
    return text;
}

namespace {
int HexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}
}  // namespace

// Skipped characters do not break a pair. "1A-2" leaves the digits 1A2 with one discarded; the
// unpaired 2 is then dropped as well, giving the single byte 26 and a count of 2.
std::vector<std::uint8_t> LocalVoiceController::GetBytes(const std::string& hexString, int& discarded) {
    discarded = 0;
    std::string digits;
    for (char c : hexString) {
        if (HexValue(c) >= 0) {
            digits.push_back(c);
        } else {
            ++discarded;
        }
    }
    if (digits.size() % 2 != 0) {
        digits.pop_back();
        ++discarded;
    }
    std::vector<std::uint8_t> bytes(digits.size() / 2);
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        bytes[i] = static_cast<std::uint8_t>(HexValue(digits[2 * i]) * 16 + HexValue(digits[2 * i + 1]));
    }
    return bytes;
}

// "F" gives 15 and "7f" gives 7 * 16 + 15 = 127. The two-digit limit keeps the value within 255,
// so the final cast loses nothing.
std::uint8_t LocalVoiceController::HexToByte(const std::string& hex) {
    if (hex.empty() || hex.size() > 2) throw ArgumentOutOfRangeError("hex");
    int value = 0;
    for (char c : hex) {
        const int v = HexValue(c);
        if (v < 0) throw ArgumentOutOfRangeError("hex");
        value = value * 16 + v;
    }
    return static_cast<std::uint8_t>(value);
}

}  // namespace Brindlecove::VoIP
