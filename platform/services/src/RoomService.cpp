/*
 * Simulates the TRTC voice-room SDK inside the process, with RoomService as the handle that
 * scripts it. LocalCloud implements the SDK interfaces, while RoomService::Impl holds the room,
 * audio, music and peer state that both sides share. Room calls change that state and queue their
 * callbacks on ServiceLoop; Deliver then hands them to the registered callbacks. A ticker, started
 * on demand, produces volume reports and music progress from the loop's clock. Leaving, destroying
 * or resetting raises a generation number, by which queued answers to room calls recognise that
 * they are stale.
 */
#include "trtc/RoomService.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <fstream>
#include <map>
#include <set>

#include "engine/Engine.h"
#include "services/CallRecord.h"
#include "services/ServiceLoop.h"

namespace trtc {

// A code that is not listed gives an empty string, not a placeholder name.
std::string ErrorName(int code) {
    switch (code) {
        case ERR_NULL: return "ERR_NULL";
        case ERR_ROOM_ENTER_FAIL: return "ERR_ROOM_ENTER_FAIL";
        case ERR_ENTER_ROOM_PARAM_NULL: return "ERR_ENTER_ROOM_PARAM_NULL";
        case ERR_SDK_APPID_INVALID: return "ERR_SDK_APPID_INVALID";
        case ERR_ROOM_ID_INVALID: return "ERR_ROOM_ID_INVALID";
        case ERR_USER_ID_INVALID: return "ERR_USER_ID_INVALID";
        case ERR_USER_SIG_INVALID: return "ERR_USER_SIG_INVALID";
        case ERR_ROOM_REQUEST_ENTER_ROOM_TIMEOUT: return "ERR_ROOM_REQUEST_ENTER_ROOM_TIMEOUT";
        case ERR_MUSIC_FILE_NOT_FOUND: return "ERR_MUSIC_FILE_NOT_FOUND";
        default: return {};
    }
}

std::string WarningName(int code) {
    switch (code) {
        case WARNING_NULL: return "WARNING_NULL";
        case WARNING_MICROPHONE_DEVICE_EMPTY: return "WARNING_MICROPHONE_DEVICE_EMPTY";
        default: return {};
    }
}

namespace {

// Duration of a RIFF/WAVE file in milliseconds; -1 for anything else.
long long WavDurationMs(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return -1;
    char riff[12];
    if (!in.read(riff, 12) || std::memcmp(riff, "RIFF", 4) != 0 || std::memcmp(riff + 8, "WAVE", 4) != 0) return -1;
    std::uint32_t byteRate = 0;
    // Chunks may come in varying order, so they are walked one by one. The bound of 64 ends the
    // walk on a file that consists of endless small chunks.
    for (int guard = 0; guard < 64; ++guard) {
        char header[8];
        if (!in.read(header, 8)) return -1;
        std::uint32_t size = 0;
        // The size is stored little-endian and copied as it is, so this relies on a little-endian
        // machine, as does the byte rate below.
        std::memcpy(&size, header + 4, 4);
        if (std::memcmp(header, "fmt ", 4) == 0) {
            char fmt[16];
            if (size < 16 || !in.read(fmt, 16)) return -1;
            std::memcpy(&byteRate, fmt + 8, 4);
            // Skips what is left of the format chunk. Chunks are padded to an even length: size 18
            // leaves 2 bytes to skip, and size 17 leaves 1 plus 1 for padding.
            in.seekg(size - 16 + (size & 1), std::ios::cur);
        } else if (std::memcmp(header, "data", 4) == 0) {
            // The byte rate comes from the format chunk, so a data chunk that precedes it cannot
            // be measured.
            if (byteRate == 0) return -1;
            // Widened before the multiplication, which would overflow 32 bits from about 4.3
            // million bytes on. With 88200 bytes at 44100 bytes per second the result is 2000.
            return static_cast<long long>(size) * 1000 / byteRate;
        } else {
            in.seekg(size + (size & 1), std::ios::cur);
        }
    }
    return -1;
}

bool Readable(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return static_cast<bool>(in);
}

}  // namespace

// One track being played or paused. Its position is not stored but derived from the clock, so
// pausing, resuming and seeking work by moving the two time marks.
struct Music {
    AudioMusicParam param;
    // Stays -1 for a file that is not a readable WAVE; such a track has no known end and plays
    // until it is stopped.
    long long durationMs = -1;
    double startedAt = 0;   // clock seconds at (virtual) position 0
    double pausedAt = -1;   // clock seconds when paused, -1 while playing
    // Clock seconds of the last progress callback, -1 before the first.
    double lastProgress = -1;
    long long PositionMs(double now) const {
        // While paused the clock is frozen at pausedAt. With startedAt 10 and a clock of 12.5 the
        // position is 2500. It counts on through repeats, so callers reduce it by the duration
        // where they need the place within the file.
        const double at = pausedAt >= 0 ? pausedAt : now;
        long long pos = static_cast<long long>(std::llround((at - startedAt) * 1000.0));
        // A negative start time puts startedAt in the future; the position then holds at 0 until
        // the clock catches up.
        if (pos < 0) pos = 0;
        return pos;
    }
};

// State shared by the handle and the engine. It outlives each LocalCloud, which is why queued
// tasks refer to it and not to the engine.
struct RoomService::Impl {
    std::uint32_t appId = 0;
    // Issued signatures by user id; enterRoom accepts no others.
    std::map<std::string, std::string> sigs;
    std::vector<TXDeviceInfo> devices{{"mic-0", "Built-in Microphone", "{}"}, {"spk-0", "Built-in Speaker", "{}"}};
    std::uint32_t micLevel = 50;
    std::map<std::string, std::unique_ptr<Peer>> peers;
    std::vector<std::string> calls;
    // Not owned: TheCloud() owns the engine, whose destructor clears this pointer.
    LocalCloud* cloud = nullptr;  // the engine of the process, when created

    // Local engine state.
    bool inRoom = false;
    std::string room;
    TRTCParams params;
    TRTCRoleType role = TRTCRoleAnchor;
    bool audioStarted = false;
    bool audioMuted = false;
    bool preview = false;
    // Milliseconds between volume reports; 0 turns them off.
    std::uint32_t interval = 0;
    // Clock seconds at which the next volume report is due.
    double nextReport = 0;
    std::vector<std::string> loopback;
    std::map<int, Music> music;
    std::map<int, std::shared_ptr<ITXMusicPlayObserver>> observers;
    // Id of the running ticker, 0 when there is none.
    int ticker = 0;
    // Bumped when the engine leaves its room or is destroyed: answers queued before no longer land.
    unsigned generation = 0;

    void Record(std::string call) { services::RecordCall(calls, std::move(call)); }
    void Deliver(const std::function<void(ITRTCCloudCallback&)>& fn);
    void EnsureTicker();
    void Tick();
};

namespace {

std::string Text(bool b) { return b ? "true" : "false"; }

// The string id wins over the number. Number 42 and string "42" give the same key and so the same
// room. Neither one set gives an empty key, which enterRoom refuses.
std::string RoomKey(const TRTCParams& p) {
    if (!p.strRoomId.empty()) return p.strRoomId;
    return p.roomId == 0 ? std::string() : std::to_string(p.roomId);
}

}  // namespace

// One object serves as engine, device manager and audio-effect manager. It keeps a reference to
// Impl, so the Impl object must stay at its address for as long as the engine lives.
class LocalCloud final : public ITRTCCloud, public ITXDeviceManager, public ITXAudioEffectManager {
public:
    explicit LocalCloud(RoomService::Impl& s) : s_(s) {}
    ~LocalCloud() override {
        if (s_.cloud == this) s_.cloud = nullptr;
    }

    std::vector<ITRTCCloudCallback*> callbacks;

    void addCallback(ITRTCCloudCallback* callback) override {
        s_.Record("addCallback");
        if (callback) callbacks.push_back(callback);
    }
    void removeCallback(ITRTCCloudCallback* callback) override {
        s_.Record("removeCallback");
        // Takes out one registration. A callback that was added twice needs two removals.
        auto it = std::find(callbacks.begin(), callbacks.end(), callback);
        if (it != callbacks.end()) callbacks.erase(it);
    }

    void enterRoom(const TRTCParams& p, TRTCAppScene scene) override {
        // The signature goes to the service only: not into the record.
        s_.Record("enterRoom(sdkAppId=" + std::to_string(p.sdkAppId) + ",userId=" + p.userId +
                  ",roomId=" + std::to_string(p.roomId) + ",strRoomId=" + p.strRoomId +
                  ",role=" + std::to_string(static_cast<int>(p.role)) + ",scene=" + std::to_string(static_cast<int>(scene)) + ")");
        int code = ERR_NULL;
        const std::string key = RoomKey(p);
        // The checks run in a fixed order and the first failure is reported. With no app id set on
        // the handle each entry is refused here, whatever the parameters say.
        if (s_.appId == 0 || p.sdkAppId != s_.appId) {
            code = ERR_SDK_APPID_INVALID;
        } else if (p.userId.empty()) {
            code = ERR_USER_ID_INVALID;
        } else if (p.userSig.empty() || s_.sigs.count(p.userId) == 0 || s_.sigs[p.userId] != p.userSig) {
            code = ERR_USER_SIG_INVALID;
        } else if (key.empty()) {
            code = ERR_ROOM_ID_INVALID;
        }
        const double asked = services::ServiceLoop::Now();
        // Remembered so that an exit or a destroyed engine between this call and its answer makes
        // the answer void.
        const unsigned gen = s_.generation;
        // The tasks capture the shared state, not this: the engine may be gone when they run.
        auto& s = s_;
        // A refused entry is answered twice, first by onError with the name of the code and then
        // by onEnterRoom with the code in place of the elapsed time. The stored parameters and
        // role stay untouched.
        if (code != ERR_NULL) {
            services::ServiceLoop::Post([&s, gen, code] {
                if (!s.cloud || s.generation != gen) return;
                s.Deliver([code](ITRTCCloudCallback& c) {
                    c.onError(static_cast<TXLiteAVError>(code), ErrorName(code), nullptr);
                });
                s.Deliver([code](ITRTCCloudCallback& c) { c.onEnterRoom(code); });
            });
            return;
        }
        // Stored at once, while inRoom and room change when the queued entry lands.
        s_.params = p;
        s_.role = p.role;
        services::ServiceLoop::Post([&s, gen, key, asked] {
            if (!s.cloud || s.generation != gen) return;
            s.inRoom = true;
            s.room = key;
            // The first volume report comes a full interval after the entry: with 300 ms, 0.3
            // seconds later.
            s.nextReport = services::ServiceLoop::Now() + s.interval / 1000.0;
            // Time between request and entry in milliseconds: asked at 5.0 and entered at 5.02
            // gives 20.
            const int elapsed = static_cast<int>(std::llround((services::ServiceLoop::Now() - asked) * 1000.0));
            s.Deliver([elapsed](ITRTCCloudCallback& c) { c.onEnterRoom(elapsed); });
            // Peers that were in the room before are announced after the local entry, each with
            // its audio state if it is on. Peers entering later announce themselves in
            // Peer::Enter.
            for (auto& [id, peer] : s.peers) {
                if (peer->room() != key) continue;
                const std::string user = id;
                const bool audio = peer->audio();
                s.Deliver([user](ITRTCCloudCallback& c) { c.onRemoteUserEnterRoom(user); });
                if (audio) s.Deliver([user](ITRTCCloudCallback& c) { c.onUserAudioAvailable(user, true); });
            }
        });
    }

    void exitRoom() override {
        s_.Record("exitRoom");
        // Raised before gen is read below, so an entry still pending becomes void while the exit's
        // own answer remains valid.
        ++s_.generation;
        const bool was = s_.inRoom;
        s_.inRoom = false;
        s_.room.clear();
        auto& s = s_;
        const unsigned gen = s_.generation;
        // Leaving without being in a room gives no onExitRoom. This includes an exit that
        // overtakes its own pending entry.
        if (!was) return;
        services::ServiceLoop::Post([&s, gen] {
            if (!s.cloud || s.generation != gen) return;
            s.Deliver([](ITRTCCloudCallback& c) { c.onExitRoom(0); });
        });
    }

    void switchRole(TRTCRoleType role) override {
        s_.Record("switchRole(" + std::to_string(static_cast<int>(role)) + ")");
        // The role applies at once, for instance to the next volume report; only the confirmation
        // is queued.
        s_.role = role;
        auto& s = s_;
        const unsigned gen = s_.generation;
        services::ServiceLoop::Post([&s, gen] {
            if (!s.cloud || s.generation != gen) return;
            s.Deliver([](ITRTCCloudCallback& c) { c.onSwitchRole(ERR_NULL, ""); });
        });
    }

    void enableAudioVolumeEvaluation(std::uint32_t interval) override {
        s_.Record("enableAudioVolumeEvaluation(" + std::to_string(interval) + ")");
        SetInterval(interval);
    }
    void enableAudioVolumeEvaluation(bool enable, TRTCAudioVolumeEvaluateParams params) override {
        s_.Record("enableAudioVolumeEvaluation(" + Text(enable) + ",interval=" + std::to_string(params.interval) +
                  ",vad=" + Text(params.enableVadDetection) + ",pitch=" + Text(params.enablePitchCalculation) +
                  ",spectrum=" + Text(params.enableSpectrumCalculation) + ")");
        // Switching off is expressed as interval 0, so both overloads share the same path.
        SetInterval(enable ? params.interval : 0);
    }

    void startLocalAudio(TRTCAudioQuality quality) override {
        s_.Record("startLocalAudio(" + std::to_string(static_cast<int>(quality)) + ")");
        s_.audioStarted = true;
    }
    void stopLocalAudio() override {
        s_.Record("stopLocalAudio");
        s_.audioStarted = false;
    }
    void muteLocalAudio(bool mute) override {
        s_.Record("muteLocalAudio(" + Text(mute) + ")");
        s_.audioMuted = mute;
    }
    void muteAllRemoteAudio(bool mute) override { s_.Record("muteAllRemoteAudio(" + Text(mute) + ")"); }
    void muteRemoteAudio(std::string userId, bool mute) override {
        s_.Record("muteRemoteAudio(" + userId + "," + Text(mute) + ")");
    }
    void setRemoteAudioVolume(std::string userId, int volume) override {
        s_.Record("setRemoteAudioVolume(" + userId + "," + std::to_string(volume) + ")");
    }
    void setAudioCaptureVolume(int volume) override {
        s_.Record("setAudioCaptureVolume(" + std::to_string(volume) + ")");
        // The record above keeps the requested number, while the value read back is limited: 200
        // is recorded as 200 and stored as 150.
        captureVolume_ = std::clamp(volume, 0, 150);
    }
    int getAudioCaptureVolume() override { return captureVolume_; }
    void setAudioPlayoutVolume(int volume) override {
        s_.Record("setAudioPlayoutVolume(" + std::to_string(volume) + ")");
        playoutVolume_ = std::clamp(volume, 0, 150);
    }
    int getAudioPlayoutVolume() override { return playoutVolume_; }

    void startLocalPreview(bool frontCamera, void* view) override {
        s_.Record(std::string("startLocalPreview(") + Text(frontCamera) + "," + (view ? "view" : "null") + ")");
        s_.preview = true;
        front_ = frontCamera;
    }
    void stopLocalPreview() override {
        s_.Record("stopLocalPreview");
        s_.preview = false;
    }
    void muteLocalVideo(bool mute) override { s_.Record("muteLocalVideo(" + Text(mute) + ")"); }
    void setBeautyStyle(TRTCBeautyStyle style, std::uint32_t beauty, std::uint32_t white, std::uint32_t ruddiness) override {
        s_.Record("setBeautyStyle(" + std::to_string(static_cast<int>(style)) + "," + std::to_string(beauty) + "," +
                  std::to_string(white) + "," + std::to_string(ruddiness) + ")");
    }

    bool sendCustomCmdMsg(int cmdId, const std::uint8_t* data, std::uint32_t dataSize, bool reliable, bool ordered) override {
        s_.Record("sendCustomCmdMsg(" + std::to_string(cmdId) + "," + std::to_string(dataSize) + "," + Text(reliable) +
                  "," + Text(ordered) + ")");
        // Refused outside a room, for empty data and for more than 1000 bytes. The attempt is
        // recorded in any case.
        if (!s_.inRoom || data == nullptr || dataSize == 0 || dataSize > 1000) return false;
        const std::string bytes(reinterpret_cast<const char*>(data), dataSize);
        for (auto& [id, peer] : s_.peers) {
            // Goes to peers in the same room. A peer with the local user's own id is left out, so
            // the sender does not receive its message.
            if (peer->room() == s_.room && id != s_.params.userId) peer->received_.push_back(bytes);
        }
        return true;
    }

    void startSystemAudioLoopback(std::string deviceName) override {
        s_.Record("startSystemAudioLoopback(" + deviceName + ")");
        s_.loopback.push_back(deviceName);
    }
    void stopSystemAudioLoopback() override {
        s_.Record("stopSystemAudioLoopback");
        s_.loopback.clear();
    }

    ITXDeviceManager* getDeviceManager() override { return this; }
    ITXAudioEffectManager* getAudioEffectManager() override { return this; }

    // Device manager.
    int switchCamera(bool frontCamera) override {
        s_.Record("switchCamera(" + Text(frontCamera) + ")");
        front_ = frontCamera;
        return 0;
    }
    bool isFrontCamera() override { return front_; }
    std::vector<TXDeviceInfo> getDevicesList(TXMediaDeviceType type) override {
        s_.Record("getDevicesList(" + std::to_string(static_cast<int>(type)) + ")");
        // The unknown type means no filter. Otherwise devices are told apart by the start of their
        // id: "mic-0" counts as a microphone, and types other than microphone and speaker look for
        // "cam".
        if (type == TXMediaDeviceTypeUnknown) return s_.devices;
        std::vector<TXDeviceInfo> out;
        const char* prefix = type == TXMediaDeviceTypeMic ? "mic" : type == TXMediaDeviceTypeSpeaker ? "spk" : "cam";
        for (const auto& d : s_.devices) {
            if (d.deviceId.rfind(prefix, 0) == 0) out.push_back(d);
        }
        return out;
    }

    // Audio-effect manager.
    void enableVoiceEarMonitor(bool enable) override { s_.Record("enableVoiceEarMonitor(" + Text(enable) + ")"); }
    void setMusicObserver(int musicId, std::shared_ptr<ITXMusicPlayObserver> observer) override {
        s_.Record("setMusicObserver(" + std::to_string(musicId) + ")");
        // A null observer removes the entry. Stopping a track does not, so an observer can be set
        // once and serve several starts of the same id.
        if (observer) {
            s_.observers[musicId] = std::move(observer);
        } else {
            s_.observers.erase(musicId);
        }
    }
    void startPlayMusic(AudioMusicParam p) override {
        s_.Record("startPlayMusic(id=" + std::to_string(p.id) + ",path=" + p.path + ",loopCount=" +
                  std::to_string(p.loopCount) + ",publish=" + Text(p.publish) + ",isShortFile=" + Text(p.isShortFile) +
                  ",startTimeMS=" + std::to_string(p.startTimeMS) + ",endTimeMS=" + std::to_string(p.endTimeMS) + ")");
        const int id = p.id;
        const bool readable = Readable(p.path);
        // A track already playing under this id is replaced only if the new file opens; otherwise
        // it goes on and the observer hears the error code.
        if (readable) {
            Music m;
            m.param = p;
            m.durationMs = WavDurationMs(p.path);
            // Moves the start back so that the position begins at the requested time: at clock 20
            // with startTimeMS 1500, startedAt is 18.5 and the position 1500.
            m.startedAt = services::ServiceLoop::Now() - p.startTimeMS / 1000.0;
            s_.music[id] = m;
            s_.EnsureTicker();
        }
        auto observer = s_.observers.count(id) ? s_.observers[id] : nullptr;
        if (!observer) return;
        const int code = readable ? 0 : ERR_MUSIC_FILE_NOT_FOUND;
        // The task holds the observer itself, so it stays alive for onStart even if it is
        // unregistered in between.
        services::ServiceLoop::Post([observer, id, code] { observer->onStart(id, code); });
    }
    void stopPlayMusic(int id) override {
        s_.Record("stopPlayMusic(" + std::to_string(id) + ")");
        s_.music.erase(id);
    }
    void pausePlayMusic(int id) override {
        s_.Record("pausePlayMusic(" + std::to_string(id) + ")");
        auto it = s_.music.find(id);
        // Pausing a paused track keeps the first pause time, so the position does not jump.
        if (it != s_.music.end() && it->second.pausedAt < 0) it->second.pausedAt = services::ServiceLoop::Now();
    }
    void resumePlayMusic(int id) override {
        s_.Record("resumePlayMusic(" + std::to_string(id) + ")");
        auto it = s_.music.find(id);
        if (it == s_.music.end() || it->second.pausedAt < 0) return;
        // Shifts the start by the length of the pause. Started at 10, paused at 13 and resumed at
        // 18 gives 15, so the position is 3000 both before and after.
        it->second.startedAt += services::ServiceLoop::Now() - it->second.pausedAt;
        it->second.pausedAt = -1;
    }
    // Gives the place within the file: 5000 ms into a looping file of 2000 ms is 1000. An id that
    // is not playing gives -1.
    long long getMusicCurrentPosInMS(int id) override {
        auto it = s_.music.find(id);
        if (it == s_.music.end()) return -1;
        long long pos = it->second.PositionMs(services::ServiceLoop::Now());
        if (it->second.durationMs > 0) pos %= it->second.durationMs;
        return pos;
    }
    long long getMusicDurationInMS(std::string path) override { return WavDurationMs(path); }
    void seekMusicToPosInMS(int id, int pts) override {
        s_.Record("seekMusicToPosInMS(" + std::to_string(id) + "," + std::to_string(pts) + ")");
        auto it = s_.music.find(id);
        if (it == s_.music.end()) return;
        // A paused track is measured from its pause time, so the target holds until it resumes.
        // Paused at 13 and moved to 1000, startedAt becomes 12. Negative targets count as 0.
        const double now = it->second.pausedAt >= 0 ? it->second.pausedAt : services::ServiceLoop::Now();
        it->second.startedAt = now - std::max(pts, 0) / 1000.0;
    }
    void setAllMusicVolume(int volume) override { s_.Record("setAllMusicVolume(" + std::to_string(volume) + ")"); }

private:
    void SetInterval(std::uint32_t interval) {
        // Intervals under 100 ms are raised to 100, while 0 stays 0 because it means off.
        s_.interval = interval == 0 ? 0 : std::max<std::uint32_t>(interval, 100);
        s_.nextReport = services::ServiceLoop::Now() + s_.interval / 1000.0;
        // The ticker is not removed when reports are switched off again; Tick checks the interval
        // itself and music may still need it.
        if (s_.interval > 0) s_.EnsureTicker();
    }

    RoomService::Impl& s_;
    int captureVolume_ = 100;
    int playoutVolume_ = 100;
    bool front_ = true;
};

void RoomService::Impl::Deliver(const std::function<void(ITRTCCloudCallback&)>& fn) {
    if (!cloud) return;
    // A callback removed by an earlier one in this delivery is not called.
    const auto list = cloud->callbacks;
    for (auto* c : list) {
        // A callback may destroy the engine, so this is tested again before each call. Callbacks
        // added during the delivery are not in the copied list and wait for the next one.
        if (!cloud) return;
        if (std::find(cloud->callbacks.begin(), cloud->callbacks.end(), c) == cloud->callbacks.end()) continue;
        fn(*c);
    }
}

// Volume reports and music share a single ticker, so calling this again is harmless. It captures
// this, so the ticker must be removed before the state goes away.
void RoomService::Impl::EnsureTicker() {
    if (ticker != 0) return;
    ticker = services::ServiceLoop::AddTicker([this] { Tick(); });
}

void RoomService::Impl::Tick() {
    const double now = services::ServiceLoop::Now();
    // The small tolerance lets a tick count as due when rounding leaves the clock a hair below the
    // planned time.
    if (interval > 0 && inRoom && cloud && now + 1e-9 >= nextReport) {
        // Counted from now and not from the planned time, so a late tick leads to one report and
        // not to a burst of catching up.
        nextReport = now + interval / 1000.0;
        std::vector<TRTCVolumeInfo> volumes;
        TRTCVolumeInfo local;
        local.userId = params.userId;
        // The local user is listed in each report, but with volume 0 unless audio is started, not
        // muted and the role is anchor.
        local.volume = (audioStarted && !audioMuted && role == TRTCRoleAnchor) ? micLevel : 0;
        volumes.push_back(local);
        std::uint32_t total = local.volume;
        for (auto& [id, peer] : peers) {
            // Peers without audio are left out completely, unlike the silent local user.
            if (peer->room() != room || !peer->audio()) continue;
            TRTCVolumeInfo info;
            info.userId = id;
            info.volume = peer->volume();
            volumes.push_back(info);
            // The total is the loudest volume, not the sum: 50 and 80 give 80.
            total = std::max(total, peer->volume());
        }
        const auto count = static_cast<std::uint32_t>(volumes.size());
        Deliver([&](ITRTCCloudCallback& c) { c.onUserVoiceVolume(volumes, count, total); });
    }
    // Finished tracks are collected and erased after the loop, since erasing the current entry
    // would break the iteration.
    std::vector<int> done;
    for (auto& [id, m] : music) {
        if (m.pausedAt >= 0) continue;
        const long long pos = m.PositionMs(now);
        // The copied pointer keeps the observer alive even if it unregisters itself from within
        // its callback.
        auto obs = observers.count(id) ? observers[id] : nullptr;
        if (m.durationMs > 0) {
            // loopCount counts repeats after the first pass, and negative values count as 0. A
            // 1500 ms file with loopCount 2 ends at 4500; an endTimeMS of 4000 would end it there
            // instead, as it is compared with the position across all passes.
            long long end = m.durationMs * (static_cast<long long>(std::max(m.param.loopCount, 0)) + 1);
            if (m.param.endTimeMS > 0) end = std::min(end, m.param.endTimeMS);
            if (pos >= end) {
                done.push_back(id);
                if (obs) obs->onComplete(id, 0);
                continue;
            }
        }
        // Progress is reported on the first tick and then no more often than every 0.2 seconds.
        if (obs && (m.lastProgress < 0 || now - m.lastProgress >= 0.2)) {
            m.lastProgress = now;
            obs->onPlayProgress(id, m.durationMs > 0 ? pos % m.durationMs : pos, m.durationMs);
        }
    }
    for (int id : done) music.erase(id);
}

// ---- the test handle ---------------------------------------------------------------------------

RoomService::RoomService() : impl_(std::make_unique<Impl>()) {
    // The static makes the registration happen once. The listener asks for Instance() when the
    // engine shuts down, not while this constructor is still running.
    static const int listener = engine::Engine::AddShutdownListener([] { RoomService::Instance().Reset(); });
    static_cast<void>(listener);
}

RoomService& RoomService::Instance() {
    static RoomService service;
    return service;
}

void RoomService::SetAppId(std::uint32_t appId) { impl_->appId = appId; }
void RoomService::IssueUserSig(const std::string& userId, const std::string& userSig) { impl_->sigs[userId] = userSig; }
void RoomService::SetDevices(std::vector<TXDeviceInfo> devices) { impl_->devices = std::move(devices); }
// Levels are limited to 100, as they are for peers.
void RoomService::SetMicrophoneLevel(std::uint32_t level) { impl_->micLevel = std::min<std::uint32_t>(level, 100); }

// Creates the peer on first use. Each one is held by its own pointer, so the reference stays valid
// while others are added, but not beyond Reset.
RoomService::Peer& RoomService::PeerOf(const std::string& userId) {
    auto& slot = impl_->peers[userId];
    if (!slot) {
        slot = std::make_unique<Peer>();
        slot->userId_ = userId;
    }
    return *slot;
}

namespace {
RoomService::Impl& RoomImpl() { return RoomService::Instance().impl(); }
// True only while the engine exists, the local user has entered and the peer is in that same room.
// Peer changes elsewhere stay silent.
bool SharesRoom(const RoomService::Peer& p) { return RoomImpl().inRoom && RoomImpl().cloud && p.room() == RoomImpl().room; }
}  // namespace

void RoomService::Peer::Enter(const std::string& room) {
    // Leaving first means listeners hear the departure before the arrival, even when the peer
    // enters the same room again.
    if (!room_.empty()) Leave();
    room_ = room;
    if (!SharesRoom(*this)) return;
    // The task works on copies, because Reset may destroy the peer before it runs.
    const std::string user = userId_;
    const bool audio = audio_;
    services::ServiceLoop::Post([user, audio] {
        RoomImpl().Deliver([&](ITRTCCloudCallback& c) { c.onRemoteUserEnterRoom(user); });
        if (audio) RoomImpl().Deliver([&](ITRTCCloudCallback& c) { c.onUserAudioAvailable(user, true); });
    });
}

void RoomService::Peer::Leave(int reason) {
    if (room_.empty()) return;
    // Must be worked out before room_ is cleared, since it compares the two rooms.
    const bool shared = SharesRoom(*this);
    room_.clear();
    if (!shared) return;
    const std::string user = userId_;
    services::ServiceLoop::Post([user, reason] {
        RoomImpl().Deliver([&](ITRTCCloudCallback& c) { c.onRemoteUserLeaveRoom(user, reason); });
    });
}

void RoomService::Peer::SetAudio(bool available) {
    // Setting the same state again gives no callback. A change outside the shared room is stored
    // and announced once the two meet.
    if (audio_ == available) return;
    audio_ = available;
    if (!SharesRoom(*this)) return;
    const std::string user = userId_;
    services::ServiceLoop::Post([user, available] {
        RoomImpl().Deliver([&](ITRTCCloudCallback& c) { c.onUserAudioAvailable(user, available); });
    });
}

void RoomService::Peer::SetVolume(std::uint32_t volume) { volume_ = std::min<std::uint32_t>(volume, 100); }

void RoomService::Peer::SendCommand(int cmdId, const std::string& bytes) {
    if (!SharesRoom(*this)) return;
    const std::string user = userId_;
    // Numbers run separately for each peer and count only commands sent while sharing the room, so
    // the receiver sees no gaps from the others.
    const std::uint32_t seq = ++seq_;
    services::ServiceLoop::Post([user, cmdId, seq, bytes] {
        std::vector<std::uint8_t> data(bytes.begin(), bytes.end());
        const auto size = static_cast<std::uint32_t>(data.size());
        RoomImpl().Deliver([&](ITRTCCloudCallback& c) { c.onRecvCustomCmdMsg(user, cmdId, seq, data, size); });
    });
}

bool RoomService::inRoom() const { return impl_->inRoom; }
std::string RoomService::room() const { return impl_->room; }
const TRTCParams& RoomService::lastParams() const { return impl_->params; }
TRTCRoleType RoomService::role() const { return impl_->role; }
bool RoomService::localAudioStarted() const { return impl_->audioStarted; }
bool RoomService::localAudioMuted() const { return impl_->audioMuted; }
bool RoomService::localPreview() const { return impl_->preview; }
std::uint32_t RoomService::volumeInterval() const { return impl_->interval; }
std::vector<std::string> RoomService::loopbackDevices() const { return impl_->loopback; }
// Includes paused tracks; a track leaves the list when it is stopped or finishes. The ids come in
// ascending order.
std::vector<int> RoomService::playingMusic() const {
    std::vector<int> ids;
    for (const auto& [id, m] : impl_->music) ids.push_back(id);
    return ids;
}
const std::vector<std::string>& RoomService::calls() const { return impl_->calls; }
void RoomService::ClearCalls() { impl_->calls.clear(); }

namespace {
// The sole owner of the engine; the pointer in Impl only observes it.
std::unique_ptr<LocalCloud>& TheCloud() {
    static std::unique_ptr<LocalCloud> cloud;
    return cloud;
}
}  // namespace

void RoomService::Reset() {
    // The engine goes first, because its destructor still writes to the state that is replaced
    // below.
    TheCloud().reset();
    // The ticker id would be lost with the old state, leaving a ticker that nothing could remove.
    if (impl_->ticker != 0) services::ServiceLoop::RemoveTicker(impl_->ticker);
    // Carried over the reset. Starting again from the default could match the number held by a
    // task queued earlier, which would then act on the new state.
    const unsigned generation = impl_->generation + 1;
    *impl_ = Impl();
    impl_->generation = generation;
}

// ---- the shared engine -------------------------------------------------------------------------

ITRTCCloud* ITRTCCloud::getTRTCShareInstance() {
    // Created on first request and then shared. After a destroy or Reset the next call makes a new
    // engine, so older pointers must not be used.
    auto& cloud = TheCloud();
    if (!cloud) {
        cloud = std::make_unique<LocalCloud>(RoomImpl());
        RoomImpl().cloud = cloud.get();
    }
    return cloud.get();
}

void ITRTCCloud::destroyTRTCShareInstance() {
    auto& cloud = TheCloud();
    if (!cloud) return;
    // Recorded only if an engine exists; without one the function does nothing.
    RoomImpl().Record("destroyTRTCShareInstance");
    // Ends the session but, unlike Reset, keeps the app id, signatures, devices, peers and
    // recorded calls, so a new engine can enter again without further setup.
    ++RoomImpl().generation;
    RoomImpl().inRoom = false;
    RoomImpl().room.clear();
    RoomImpl().music.clear();
    RoomImpl().interval = 0;
    // Destroying the engine also clears the pointer in Impl, after which Deliver reaches nobody.
    cloud.reset();
}

}  // namespace trtc
