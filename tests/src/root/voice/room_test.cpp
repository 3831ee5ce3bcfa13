// The voice-room manager over the in-process room service, on the root object with a real
// native module: room entry as a table of cases, callbacks to exact event texts, the role's
// audio calls in order, peers, volumes, commands, music, a missing app id and destruction.

#include "voice_fixture.h"

#include <fstream>
#include <ostream>

#include "core/NativeModule.h"
#include "root/RadavClientBoot.h"
#include "core/ThirdPartyConst.h"
#include "engine/Permission.h"
#include "trtc/RoomService.h"
#include "voice/TRTCDataManager.h"
#include "voice/TRTCManager.h"

namespace {

using TRTCVoiceRoom::TRTCDataManager;
using TRTCVoiceRoom::TRTCManager;

// Tests run the real TRTCManager against the room service singleton, which records each call as
// text. Answers arrive during Step(), and Take() returns and empties the events sent to scripts.
// TRTCDataManager holds the stored user, room, role and switches, which the tests read or preset.
class RoomTest : public voicetest::VoiceTest {
protected:
    void SetUp() override {
        VoiceTest::SetUp();
        service().SetAppId(kAppId);
        service().IssueUserSig("alice", "sig-alice-secret");
    }
    static trtc::RoomService& service() { return trtc::RoomService::Instance(); }
    // Clears the calls made by OnInit, so tests can compare the complete call list with exactly
    // what they caused.
    TRTCManager* Ready() {
        TRTCManager* m = TRTCManager::Instance();
        m->OnInit();
        service().ClearCalls();
        return m;
    }
};

using Lines = std::vector<std::string>;

// For a refused case, where enters is false, room and role are unused and left at 0.
struct EntryCase {
    bool chatRoom;
    bool audience;
    const char* roomId;
    bool enters;
    std::uint32_t room;
    int role;
};
// Readable, stable test names: the case's own values, not its bytes.
void PrintTo(const EntryCase& c, std::ostream* os) {
    *os << (c.chatRoom ? "chat" : "voice") << (c.audience ? " audience" : " anchor") << " room \"" << c.roomId << '"';
}

class RoomEntryTest : public RoomTest, public ::testing::WithParamInterface<EntryCase> {};

TEST_P(RoomEntryTest, EntersWithTheRoleSceneAndRoomOrRefusesBeforeStoringAnything) {
    const EntryCase c = GetParam();
    TRTCManager* m = Ready();
    TRTCDataManager* s = TRTCDataManager::GetInstance();
    // Recognisable earlier values, so that a refused entry can be shown to have overwritten
    // nothing. The role is set before the listener is added, so this change is not counted.
    s->SetUserID("before");
    s->SetRoomID("7");
    s->set_roleType(trtc::TRTCRoleAudience);
    int roleEvents = 0;
    const auto t = s->DoRoleChange.Add([&] { ++roleEvents; });
    // The chat entry has no audience argument; c.audience affects only the plain entry.
    auto enter = [&] {
        if (c.chatRoom) {
            m->OnEnterChatRoomClick("alice", c.roomId, "sig-alice-secret");
        } else {
            m->OnEnterRoomClick("alice", c.roomId, "sig-alice-secret", c.audience);
        }
    };
    // A bad room id throws before anything is stored, announced or sent, so the caller can catch
    // it and still rely on the old state.
    if (!c.enters) {
        EXPECT_ANY_THROW(enter());
        EXPECT_EQ(s->GetUserID(), "before");
        EXPECT_EQ(s->GetRoomID(), "7");
        EXPECT_EQ(roleEvents, 0);
        EXPECT_TRUE(service().calls().empty()) << ::testing::PrintToString(service().calls());
        // Removed on both ways out, because the listener refers to the local roleEvents.
        s->DoRoleChange.Remove(t);
        return;
    }
    enter();
    s->DoRoleChange.Remove(t);
    // Raised once even in the audience cases, where the stored role already was audience:
    // listeners are told of each entry, not only of a real change.
    EXPECT_EQ(roleEvents, 1);
    EXPECT_EQ(s->GetUserID(), "alice");
    // The stored id keeps the caller's spelling, such as "00042", while the service gets the
    // parsed number 42 in both of its room fields.
    EXPECT_EQ(s->GetRoomID(), c.roomId);
    const std::string room = std::to_string(c.room);
    EXPECT_EQ(service().calls(),
              (Lines{"enterRoom(sdkAppId=1400188366,userId=alice,roomId=" + room + ",strRoomId=" + room +
                         ",role=" + std::to_string(c.role) + ",scene=3)",
                     "enableAudioVolumeEvaluation(true,interval=300,vad=false,pitch=false,spectrum=false)"}));
    // Checked through the parameters because the recorded call text leaves the signature out.
    EXPECT_EQ(service().lastParams().userSig, "sig-alice-secret");
    EXPECT_EQ(static_cast<int>(s->roleType()), c.role);
    // Only the chat entry asks for the microphone here; the plain entry makes no request, even as
    // anchor.
    EXPECT_EQ(engine::Permission::Requests(),
              c.chatRoom ? Lines{"android.permission.RECORD_AUDIO"} : Lines{});
}

// Room ids must fit an unsigned 32-bit number: 4294967295 is the largest accepted and 4294967296
// is one too many. Leading zeros are allowed, while a sign, letters or an empty text are refused.
// The chat entry enters as role 20 in both its accepted rows, whatever the audience flag says.
INSTANTIATE_TEST_SUITE_P(Rooms, RoomEntryTest,
                         ::testing::Values(EntryCase{false, true, "42", true, 42, 21},
                                           EntryCase{false, false, "00042", true, 42, 20},
                                           EntryCase{false, true, "4294967295", true, 4294967295u, 21},
                                           EntryCase{true, true, "42", true, 42, 20},
                                           EntryCase{true, false, "00042", true, 42, 20},
                                           EntryCase{false, false, "4294967296", false, 0, 0},
                                           EntryCase{false, true, "-1", false, 0, 0},
                                           EntryCase{true, false, "abc", false, 0, 0},
                                           EntryCase{false, false, "", false, 0, 0}));

TEST_F(RoomTest, TheStoredSceneIsUsedByThePlainEntryOnly) {
    TRTCManager* m = Ready();
    TRTCDataManager::GetInstance()->appScene = trtc::TRTCAppSceneLIVE;
    m->OnEnterRoomClick("alice", "5", "sig-alice-secret", false);
    m->OnEnterChatRoomClick("alice", "5", "sig-alice-secret");
    EXPECT_NE(service().calls()[0].find("scene=1)"), std::string::npos) << service().calls()[0];
    // Each entry makes two calls, enterRoom and then the volume evaluation, so the second entry's
    // enterRoom is at index 2.
    EXPECT_NE(service().calls()[2].find("scene=3)"), std::string::npos) << service().calls()[2];
}

TEST_F(RoomTest, ARealEntryAnswersInALaterFrameAndAppliesTheRoleAudio) {
    TRTCManager* m = Ready();
    m->OnEnterRoomClick("alice", "42", "sig-alice-secret", false);
    EXPECT_TRUE(Take().empty()) << "never inside the causing call";
    // Drops the calls of the entry itself; what remains after the Step was made by the handler of
    // the answer.
    service().ClearCalls();
    Step();
    EXPECT_EQ(Take(), (Lines{R"({"Method":"OnTRTCEnterRoom","result":50})"}));
    // An anchor gets local audio started first and unmuted after it, with video stopped and muted.
    // The audio is applied only once the room has answered.
    EXPECT_EQ(service().calls(),
              (Lines{"stopLocalPreview", "muteLocalVideo(true)", "startLocalAudio(1)", "muteLocalAudio(false)"}));
    EXPECT_TRUE(Logged("Log: *********测试用  打开本地音频*********"));
    EXPECT_TRUE(service().inRoom());

    // Volume reports every 300 ms: the local user and each member with audio on.
    auto& bob = service().PeerOf("bob");
    // Volume and audio are set before bob enters, so his entry brings both the user event and the
    // audio event in one frame.
    bob.SetVolume(30);
    bob.SetAudio(true);
    bob.Enter("42");
    Step();
    EXPECT_EQ(Take(), (Lines{R"({"Method":"OnTRTCRemoteUserChange","userId":"bob","enter":true})",
                             R"({"Method":"OnTRTCRemoteUserAudioChange","userId":"bob","available":true})"}));
    // Matches the 300 ms interval requested at entry, so at least one report is due.
    StepFor(0.3f);
    const auto volumes = Take();
    ASSERT_FALSE(volumes.empty());
    // The list is JSON text inside a JSON string, with the local user ahead of the remote one.
    EXPECT_EQ(volumes.back(),
              R"({"Method":"onTRTCUserVoiceVolume","data":"[{\"userId\":\"alice\",\"volume\":50,\"vad\":0},{\"userId\":\"bob\",\"volume\":30,\"vad\":0}]"})");

    // Commands both ways.
    m->OnSendCustomMsgClick("hi bob");
    // An outgoing command reaches the peer at once, whereas an incoming one waits for a Step.
    EXPECT_EQ(bob.received(), (Lines{"hi bob"}));
    bob.SendCommand(1, "hello");
    Step();
    auto got = Take();
    // Volume reports may arrive in the same frame, so the event is searched for instead of
    // compared with the whole list.
    EXPECT_NE(std::find(got.begin(), got.end(), R"({"Method":"onRecvCustomCmdMsg","data":"hello"})"), got.end());

    bob.Leave();
    m->OnLeaveRoomClick();
    Step();
    got = Take();
    EXPECT_NE(std::find(got.begin(), got.end(), R"({"Method":"OnTRTCRemoteUserChange","userId":"bob","enter":false})"),
              got.end());
    // The exit event comes last, after bob's departure.
    EXPECT_EQ(got.back(), R"({"Method":"OnTRTCExitRoom","result":0})");
}

TEST_F(RoomTest, ARefusedEntrySendsNothingAndTouchesNoAudio) {
    TRTCManager* m = Ready();
    m->OnEnterRoomClick("alice", "42", "wrong-signature", false);
    // Cleared after the attempt, so the empty list below shows that the refusal itself leads to no
    // audio or video call.
    service().ClearCalls();
    Step();
    EXPECT_TRUE(Take().empty());
    EXPECT_TRUE(service().calls().empty());
    EXPECT_TRUE(Logged("Log: **TRTC**onError ERR_USER_SIG_INVALID, ERR_USER_SIG_INVALID"));
    EXPECT_TRUE(Logged("Log: **TRTC**onEnterRoom -3320"));
    // The rejected signature must not leak into the log through the error messages.
    for (const auto& line : log) EXPECT_EQ(line.find("wrong-signature"), std::string::npos) << line;
}

TEST_F(RoomTest, CallbacksBecomeExactEventTexts) {
    TRTCManager* m = Ready();
    struct Case {
        std::function<void()> call;
        Lines events;
    };
    // Holds two bad bytes: 0xFF is never valid in UTF-8 and 0xC3 begins a sequence that does not
    // follow. Each becomes its own U+FFFD.
    std::vector<std::uint8_t> invalid{'o', 'k', 0xFF, 0xC3};
    // The callbacks are called directly, so no Step is needed. A negative entry result and an
    // error send no event, while 0 does. Counts passed beside a container are capped by what it
    // holds: a size of 99 for five bytes gives "hello", a size of 2 gives "he", and a user count
    // of 5 with one entry reports one user.
    const std::vector<Case> cases = {
        {[&] { m->onEnterRoom(-1); }, {}},
        {[&] { m->onEnterRoom(0); }, {R"({"Method":"OnTRTCEnterRoom","result":0})"}},
        {[&] { m->onExitRoom(2); }, {R"({"Method":"OnTRTCExitRoom","result":2})"}},
        {[&] { m->onRemoteUserEnterRoom("bob"); }, {R"({"Method":"OnTRTCRemoteUserChange","userId":"bob","enter":true})"}},
        {[&] { m->onRemoteUserLeaveRoom("bob", 1); }, {R"({"Method":"OnTRTCRemoteUserChange","userId":"bob","enter":false})"}},
        {[&] { m->onUserAudioAvailable("bob", false); },
         {R"({"Method":"OnTRTCRemoteUserAudioChange","userId":"bob","available":false})"}},
        {[&] { m->onUserVoiceVolume({}, 0, 0); }, {R"({"Method":"onTRTCUserVoiceVolume","data":"[]"})"}},
        {[&] { m->onUserVoiceVolume({{"a", 10, 1, 0, {}}, {"b", 20, -1, 0, {}}}, 2, 20); },
         {R"({"Method":"onTRTCUserVoiceVolume","data":"[{\"userId\":\"a\",\"volume\":10,\"vad\":1},{\"userId\":\"b\",\"volume\":20,\"vad\":-1}]"})"}},
        {[&] { m->onUserVoiceVolume({{"a", 10, 0, 0, {}}}, 5, 10); },
         {R"({"Method":"onTRTCUserVoiceVolume","data":"[{\"userId\":\"a\",\"volume\":10,\"vad\":0}]"})"}},
        {[&] { m->onRecvCustomCmdMsg("bob", 0, 1, {'h', 'e', 'l', 'l', 'o'}, 5); },
         {R"({"Method":"onRecvCustomCmdMsg","data":"hello"})"}},
        {[&] { m->onRecvCustomCmdMsg("bob", 0, 1, {'h', 'e', 'l', 'l', 'o'}, 99); },
         {R"({"Method":"onRecvCustomCmdMsg","data":"hello"})"}},
        {[&] { m->onRecvCustomCmdMsg("bob", 0, 1, {'h', 'e', 'l', 'l', 'o'}, 2); },
         {R"({"Method":"onRecvCustomCmdMsg","data":"he"})"}},
        {[&] { m->onRecvCustomCmdMsg("bob", 0, 1, invalid, 4); },
         {"{\"Method\":\"onRecvCustomCmdMsg\",\"data\":\"ok\xEF\xBF\xBD\xEF\xBF\xBD\"}"}},
        {[&] { m->onError(trtc::ERR_ROOM_ENTER_FAIL, "x", nullptr); }, {}},
    };
    for (std::size_t i = 0; i < cases.size(); ++i) {
        cases[i].call();
        // Take() empties the list after each case, so an extra event can't slip into the next one.
        EXPECT_EQ(Take(), cases[i].events) << "case " << i;
    }
    EXPECT_TRUE(Logged("Log: **TRTC**onEnterRoom -1"));
    EXPECT_TRUE(Logged("Log: **TRTC**onExitRoom 2"));
}

TEST_F(RoomTest, RoleSwitchesAnswerWithTheStoredRoleAndItsAudio) {
    TRTCManager* m = Ready();
    TRTCDataManager::GetInstance()->set_roleType(trtc::TRTCRoleAnchor);
    m->OnRoleRoomClick();  // anchor -> audience
    EXPECT_EQ(service().calls(), (Lines{"switchRole(21)"}));
    // The stored role flips at once, before the service answers; the answer's handler then reads
    // it to choose the event text and the audio calls.
    EXPECT_TRUE(TRTCDataManager::GetInstance()->IsTRTCRoleAudience());
    service().ClearCalls();
    Step();
    EXPECT_EQ(Take(), (Lines{R"({"Method":"OnTRTCSwitchRole","isAnchor":"No"})"}));
    // The mirror of the anchor's list: audio is stopped and then muted.
    EXPECT_EQ(service().calls(), (Lines{"stopLocalPreview", "muteLocalVideo(true)", "stopLocalAudio", "muteLocalAudio(true)"}));
    EXPECT_TRUE(Logged("Log: **TRTC**onSwitchRole 0, "));

    // Granted before the switch to anchor, the direction that needs the microphone.
    engine::Permission::Grant("android.permission.RECORD_AUDIO");
    service().ClearCalls();
    m->OnRoleRoomClick();  // audience -> anchor, permission held: no request
    Step();
    // The event text is compared letter for letter, "Yse" included, so changing it changes what
    // receivers get.
    EXPECT_EQ(Take(), (Lines{R"({"Method":"OnTRTCSwitchRole","isAnchor":"Yse"})"}));
    EXPECT_EQ(service().calls(), (Lines{"switchRole(20)", "stopLocalPreview", "muteLocalVideo(true)",
                                        "startLocalAudio(1)", "muteLocalAudio(false)"}));
    EXPECT_TRUE(engine::Permission::Requests().empty());
}

TEST_F(RoomTest, TogglesLoopbackAndPassThroughsReachTheEngineInOrder) {
    TRTCManager* m = Ready();
    // One microphone and one speaker, so that the loopback can be seen to start for both.
    service().SetDevices({{"mic-1", "Mic A", "{}"}, {"spk-1", "Speaker B", "{}"}});
    TRTCDataManager* s = TRTCDataManager::GetInstance();
    m->OnToggleMic(false);
    EXPECT_FALSE(s->captureAudio);
    m->OnToggleCamera(true);
    EXPECT_TRUE(s->captureVideo);
    m->OnToggleMuteLocalVideo(true);
    m->OnToggleMuteLocalAudio(true);
    EXPECT_TRUE(s->muteLocalVideo && s->muteLocalAudio);
    m->OnToggleMuteRemoteAudio(true);
    // The switch is passed on as an interval: true becomes 300 and false becomes 0.
    m->OnToggleShowUserVolume(true);
    m->OnToggleShowUserVolume(false);
    // The value is inverted on its way: true reaches the service as switchCamera(false).
    m->OnToggleSwitchCamera(true);
    m->OnToggleBeauty(true);
    m->OnToggleBeauty(false);
    m->OnToggleEnableEarMonitor(true);
    m->SetAudioPlayoutVolume(80);
    m->SetAudioCaptureVolume(70);
    // The overload with a user id sets the volume of that remote user, not the local capture
    // volume.
    m->SetAudioCaptureVolume("bob", 40);
    m->OnMuteRemoteAudio("bob", true);
    // Asks for the device list with -1 and starts the loopback once per device found, by device
    // name. Switching off takes a single stop call.
    m->OnStartSystemAudioLoopback(true);
    m->OnStartSystemAudioLoopback(false);
    EXPECT_EQ(service().calls(),
              (Lines{"stopLocalAudio", "startLocalPreview(true,null)", "muteLocalVideo(true)", "muteLocalAudio(true)",
                     "muteAllRemoteAudio(true)", "enableAudioVolumeEvaluation(300)", "enableAudioVolumeEvaluation(0)",
                     "switchCamera(false)", "setBeautyStyle(0,9,9,9)", "setBeautyStyle(0,0,0,0)",
                     "enableVoiceEarMonitor(true)", "setAudioPlayoutVolume(80)", "setAudioCaptureVolume(70)",
                     "setRemoteAudioVolume(bob,40)", "muteRemoteAudio(bob,true)", "getDevicesList(-1)",
                     "startSystemAudioLoopback(Mic A)", "startSystemAudioLoopback(Speaker B)", "stopSystemAudioLoopback"}));
    EXPECT_EQ(m->GetAudioPlayoutVolume(false), 80);
    EXPECT_EQ(m->GetAudioCaptureVolume(true), 70);
}

TEST_F(RoomTest, MusicFromAReadableFileStartsAndAMissingOneFails) {
    TRTCManager* m = Ready();
    // One second of 8 kHz 16-bit mono silence.
    const auto wav = resources_ / "tune.wav";
    {
        // The sizes follow from the format: 8000 samples of 2 bytes are 16000 bytes, and the RIFF
        // size adds 36 for the header fields after it. The integers are written in the host's byte
        // order, which must be little-endian for a valid WAV.
        std::ofstream out(wav, std::ios::binary);
        auto u32 = [&](std::uint32_t v) { out.write(reinterpret_cast<const char*>(&v), 4); };
        auto u16 = [&](std::uint16_t v) { out.write(reinterpret_cast<const char*>(&v), 2); };
        out.write("RIFF", 4); u32(36 + 16000); out.write("WAVEfmt ", 8); u32(16); u16(1); u16(1); u32(8000); u32(16000);
        u16(2); u16(16); out.write("data", 4); u32(16000);
        out << std::string(16000, '\0');
    }
    m->startPlayMusicClick(3, wav.string());
    // The observer is set before playback starts, so that the first report can't be missed.
    EXPECT_EQ(service().calls(),
              (Lines{"setMusicObserver(3)", "startPlayMusic(id=3,path=" + wav.string() +
                                                ",loopCount=0,publish=true,isShortFile=false,startTimeMS=0,endTimeMS=-1)"}));
    EXPECT_EQ(m->getMusicDurationInMSClick(wav.string()), 1000);
    Step();
    // The event arrives in the frame after the start, long before the one-second piece is over, so
    // a result of 0 here tells of a successful start.
    EXPECT_EQ(Take(), (Lines{R"({"Method":"OnTRTCComplete","id":3,"errCode":0})"}));
    StepFor(0.5f);
    // Half a second plus the earlier Step, with 60 ms of tolerance for whole frames.
    EXPECT_NEAR(m->getMusicCurrentPosInMSClick(3), 550, 60);
    m->startPlayMusicClick(4, (resources_ / "absent.mp3").string());
    Step();
    EXPECT_EQ(Take(), (Lines{R"({"Method":"OnTRTCComplete","id":4,"errCode":-4001})"}));
    StepFor(1.0f);
    // The further second takes the first piece past its 1000 ms, and the missing file never
    // counted as playing.
    EXPECT_TRUE(service().playingMusic().empty()) << "the piece ended";
}

TEST_F(RoomTest, ASecondInitRegistersNothingAgain) {
    TRTCManager* m = Ready();
    m->OnInit();
    // Its event is taken and dropped, so that only the real entry is counted below.
    m->onEnterRoom(0);  // direct, as before
    Take();
    service().PeerOf("bob").Enter("9");
    m->OnEnterRoomClick("alice", "9", "sig-alice-secret", true);
    Step();
    const auto got = Take();
    // A callback registered twice would deliver the entry event twice.
    EXPECT_EQ(std::count(got.begin(), got.end(), std::string(R"({"Method":"OnTRTCEnterRoom","result":50})")), 1);
    EXPECT_EQ(std::count(service().calls().begin(), service().calls().end(), std::string("addCallback")), 0);
}

struct BadId {
    const char* value;
};
void PrintTo(const BadId& b, std::ostream* os) { *os << "app id \"" << b.value << '"'; }
// Runs the manager with app ids that can't be used, in which case it has no engine and its
// operations must turn into no-ops.
class MissingAppIdTest : public RoomTest, public ::testing::WithParamInterface<BadId> {};

TEST_P(MissingAppIdTest, EveryOperationDoesNothingAndDestroyIsSafe) {
    // Start-up made and started the manager with the good id: a fresh one reads the bad id.
    engine::DestroyImmediate(TRTCManager::Instance()->gameObject());
    service().ClearCalls();
    // Written before the next Instance() and OnInit(), since the id is read while the new manager
    // starts.
    WriteAppId(GetParam().value);
    TRTCManager* m = TRTCManager::Instance();
    m->OnInit();
    EXPECT_FALSE(m->hasEngine());
    // With a valid room id the entry returns quietly, even though there is no engine to enter
    // with.
    m->OnEnterRoomClick("alice", "42", "sig", false);
    // A bad room id is the caller's error whatever the configuration; nothing is stored.
    EXPECT_THROW(m->OnEnterChatRoomClick("bob", "abc", "sig"), std::invalid_argument);
    EXPECT_NE(TRTCDataManager::GetInstance()->GetUserID(), "bob");
    m->OnRoleRoomClick();
    m->OnToggleMic(true);
    m->OnStartSystemAudioLoopback(true);
    m->startPlayMusicClick(1, "x");
    m->OnSendCustomMsgClick("x");
    // The getters fall back to 0 when there is no engine to ask.
    EXPECT_EQ(m->GetAudioCaptureVolume(false), 0);
    EXPECT_EQ(m->GetAudioPlayoutVolume(false), 0);
    EXPECT_TRUE(service().calls().empty()) << ::testing::PrintToString(service().calls());
    engine::DestroyImmediate(m->gameObject());
    // Without an engine there is no callback to remove and no shared instance to destroy, so
    // destruction makes no service call either.
    EXPECT_TRUE(service().calls().empty());
    Step();
}

// Not a number, empty, negative, and one above the largest unsigned 32-bit value.
INSTANTIATE_TEST_SUITE_P(Settings, MissingAppIdTest,
                         ::testing::Values(BadId{"abc"}, BadId{""}, BadId{"-5"}, BadId{"4294967296"}));

TEST_F(RoomTest, DestroyingTheObjectEndsTheEngineAndInstanceMakesANewOne) {
    TRTCManager* m = Ready();
    auto* first = m->gameObject();
    TRTCDataManager::GetInstance()->captureVideo = true;
    engine::DestroyImmediate(first);
    // The callback is removed before the shared instance is destroyed, so the service can't call
    // into a manager that is going away.
    EXPECT_EQ(service().calls(), (Lines{"removeCallback", "destroyTRTCShareInstance"}));
    // Destruction also resets the stored data, so switches from the old session don't carry over
    // to the next manager.
    EXPECT_FALSE(TRTCDataManager::GetInstance()->captureVideo);
    TRTCManager* again = TRTCManager::Instance();
    EXPECT_NE(again, m);
    EXPECT_EQ(again->gameObject()->name(), "TRTCManager");
    EXPECT_TRUE(engine::Object::IsAlive(again));
}

TEST_F(RoomTest, EventsAreDroppedWithoutANativeModule) {
    TRTCManager* m = Ready();
    // Events reach scripts through the native module; without it the callback must simply return.
    root_->RemoveAllModules();
    m->onEnterRoom(0);
    EXPECT_TRUE(Take().empty());
}

}  // namespace
