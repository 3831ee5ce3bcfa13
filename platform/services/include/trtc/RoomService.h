#pragma once
// The in-process real-time audio service behind ITRTCCloud: it keeps the rooms, their members
// and the local engine's audio, video and music state, and answers as the real service does,
// always in a later frame (services::ServiceLoop):
//   - enterRoom checks the app id (the one set with SetAppId), the user id, the signature (the
//     one issued to that user with IssueUserSig) and the room (a number other than 0, or a room
//     text), then answers onEnterRoom with the milliseconds the entry took on the engine's
//     clock, followed by onRemoteUserEnterRoom (and onUserAudioAvailable) for each member
//     already there; a refused entry answers onError and onEnterRoom with the negative code;
//   - exitRoom answers onExitRoom(0), switchRole onSwitchRole(0, "");
//   - while volume evaluation is on and the engine is in a room, onUserVoiceVolume comes every
//     interval with the local user (the level set with SetMicrophoneLevel while local audio is
//     published) and every member whose audio is on;
//   - custom commands reach every other member of the room;
//   - music from a readable file starts with onStart(id, 0) and ends with onComplete(id, 0)
//     when its duration is known (WAV files); a file that cannot be read answers
//     onStart(id, ERR_MUSIC_FILE_NOT_FOUND).
// Other members are played by tests through Peer. Every call into the engine is recorded in
// order (without the signature; the latest 4096) for tests to read. Main thread only;
// forgotten at engine shutdown and by Reset.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "trtc/ITRTCCloud.h"

namespace trtc {

class LocalCloud;

class RoomService {
public:
    static RoomService& Instance();

    // The service's accounts.
    void SetAppId(std::uint32_t appId);
    void IssueUserSig(const std::string& userId, const std::string& userSig);
    // The devices the device manager lists (default: one microphone and one speaker).
    void SetDevices(std::vector<TXDeviceInfo> devices);
    // What the local microphone hears, 0 to 100 (default 50).
    void SetMicrophoneLevel(std::uint32_t level);

    // Another member of a room, played by a test.
    class Peer {
    public:
        const std::string& userId() const { return userId_; }
        // Enters a room ("42" or a room text) and turns its audio on or off.
        void Enter(const std::string& room);
        void Leave(int reason = 0);
        void SetAudio(bool available);
        void SetVolume(std::uint32_t volume);
        void SendCommand(int cmdId, const std::string& bytes);
        // The commands this member received, in order.
        const std::vector<std::string>& received() const { return received_; }
        const std::string& room() const { return room_; }
        bool audio() const { return audio_; }
        std::uint32_t volume() const { return volume_; }

    private:
        friend class RoomService;
        friend class LocalCloud;
        std::string userId_;
        std::string room_;
        bool audio_ = false;
        std::uint32_t volume_ = 0;
        std::uint32_t seq_ = 0;
        std::vector<std::string> received_;
    };
    Peer& PeerOf(const std::string& userId);

    // What the local engine is doing.
    bool inRoom() const;
    std::string room() const;  // the room text ("42"), empty outside a room
    const TRTCParams& lastParams() const;
    TRTCRoleType role() const;
    bool localAudioStarted() const;
    bool localAudioMuted() const;
    bool localPreview() const;
    std::uint32_t volumeInterval() const;
    std::vector<std::string> loopbackDevices() const;
    // Music ids playing now.
    std::vector<int> playingMusic() const;

    // Every call into the engine, in order, e.g. "switchRole(21)".
    const std::vector<std::string>& calls() const;
    void ClearCalls();

    // Nothing kept: no accounts, rooms, peers or engine state; the shared engine is destroyed
    // (whoever holds it must be gone). Engine shutdown does this too.
    void Reset();

    struct Impl;
    Impl& impl() { return *impl_; }

private:
    RoomService();
    std::unique_ptr<Impl> impl_;
};

}  // namespace trtc
