// The in-process room service: entry checks and their codes, answers in a later frame, peers,
// commands, volume reports at their interval, loop-back devices and the shared engine's end.

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "engine/Engine.h"
#include "services/ServiceLoop.h"
#include "trtc/RoomService.h"

namespace {

using Lines = std::vector<std::string>;

// Turns each callback it overrides into one line of text, in the order of the calls, so a single
// comparison checks which answers came, with what arguments and in what order. Take() empties the
// list, so each comparison covers just what arrived since the one before.
class Recorder : public trtc::ITRTCCloudCallback {
public:
    void onError(trtc::TXLiteAVError code, std::string msg, void*) override {
        heard.push_back("onError(" + std::to_string(code) + "," + msg + ")");
    }
    void onEnterRoom(int result) override { heard.push_back("onEnterRoom(" + std::to_string(result) + ")"); }
    void onExitRoom(int reason) override { heard.push_back("onExitRoom(" + std::to_string(reason) + ")"); }
    void onSwitchRole(trtc::TXLiteAVError code, std::string) override {
        heard.push_back("onSwitchRole(" + std::to_string(code) + ")");
    }
    void onRemoteUserEnterRoom(std::string user) override { heard.push_back("enter(" + user + ")"); }
    void onRemoteUserLeaveRoom(std::string user, int reason) override {
        heard.push_back("leave(" + user + "," + std::to_string(reason) + ")");
    }
    void onUserAudioAvailable(std::string user, bool on) override {
        heard.push_back("audio(" + user + "," + (on ? "on" : "off") + ")");
    }
    // The loop is bounded by count and not by v.size(), so the sender must never give a count
    // above the number of entries. Levels of 70 for alice and 40 for bob read
    // "volume(alice=70;bob=40;)", in the order they were sent.
    void onUserVoiceVolume(std::vector<trtc::TRTCVolumeInfo> v, std::uint32_t count, std::uint32_t) override {
        std::string s = "volume(";
        for (std::uint32_t i = 0; i < count; ++i) s += v[i].userId + "=" + std::to_string(v[i].volume) + ";";
        heard.push_back(s + ")");
    }
    // The text is built from the first n bytes of m, so n must not exceed the vector's size. The
    // bytes of "pong" under command 7 from bob become "cmd(bob,7,pong)".
    void onRecvCustomCmdMsg(std::string user, int cmd, std::uint32_t, std::vector<std::uint8_t> m, std::uint32_t n) override {
        heard.push_back("cmd(" + user + "," + std::to_string(cmd) + "," + std::string(m.begin(), m.begin() + n) + ")");
    }
    Lines Take() {
        auto out = heard;
        heard.clear();
        return out;
    }
    Lines heard;
};

class RoomServiceTest : public ::testing::Test {
protected:
    // The engine starts on the manual clock before the service and the shared instance are used.
    // App id 1400 and the signature "s1" for alice are the values the entry checks accept; a case
    // that is to be refused departs from them. The recorder is a member, so it still exists while
    // TearDown shuts the engine down.
    void SetUp() override {
        clock_ = std::make_shared<engine::ManualClock>();
        engine::EngineConfig config;
        config.clock = clock_;
        engine::Engine::Start(config);
        service().SetAppId(1400);
        service().IssueUserSig("alice", "s1");
        cloud_ = trtc::ITRTCCloud::getTRTCShareInstance();
        cloud_->addCallback(&rec_);
    }
    void TearDown() override { engine::Engine::Shutdown(); }
    static trtc::RoomService& service() { return trtc::RoomService::Instance(); }
    // The clock moves before the frame runs, so whatever falls due within dt is delivered by this
    // very step and not by the next.
    void Step(double dt = 0.05) {
        clock_->Advance(dt);
        engine::Engine::Get().Step(static_cast<float>(dt));
    }
    static trtc::TRTCParams Params(std::uint32_t app, std::string user, std::string sig, std::uint32_t room) {
        trtc::TRTCParams p;
        p.sdkAppId = app;
        p.userId = std::move(user);
        p.userSig = std::move(sig);
        p.roomId = room;
        p.role = trtc::TRTCRoleAnchor;
        return p;
    }

    std::shared_ptr<engine::ManualClock> clock_;
    trtc::ITRTCCloud* cloud_ = nullptr;
    Recorder rec_;
};

TEST_F(RoomServiceTest, EntryIsCheckedAndAnsweredInALaterFrame) {
    struct Case {
        trtc::TRTCParams params;
        Lines answer;
    };
    // Each refused case has exactly one wrong field, so its code can come from one check only, and
    // it answers with an error followed by an entry result carrying the same negative code. The
    // accepted case must stay last, because all cases share one cloud and it leaves alice in the
    // room.
    const std::vector<Case> cases = {
        {Params(999, "alice", "s1", 42), {"onError(-3317,ERR_SDK_APPID_INVALID)", "onEnterRoom(-3317)"}},
        {Params(1400, "", "s1", 42), {"onError(-3319,ERR_USER_ID_INVALID)", "onEnterRoom(-3319)"}},
        {Params(1400, "alice", "s2", 42), {"onError(-3320,ERR_USER_SIG_INVALID)", "onEnterRoom(-3320)"}},
        {Params(1400, "alice", "s1", 0), {"onError(-3318,ERR_ROOM_ID_INVALID)", "onEnterRoom(-3318)"}},
        {Params(1400, "alice", "s1", 42), {"onEnterRoom(50)"}},
    };
    for (const auto& c : cases) {
        cloud_->enterRoom(c.params, trtc::TRTCAppSceneVoiceChatRoom);
        // Nothing may be heard before the step: a callback made inside enterRoom would reach the
        // caller while its own call is still running.
        EXPECT_TRUE(rec_.heard.empty());
        Step();
        EXPECT_EQ(rec_.Take(), c.answer);
    }
    EXPECT_TRUE(service().inRoom());
    EXPECT_EQ(service().room(), "42");
    // The signature must not appear in the service's record of calls, not even for the entry that
    // was accepted with it.
    for (const auto& call : service().calls()) EXPECT_EQ(call.find("s1"), std::string::npos) << call;
}

TEST_F(RoomServiceTest, PeersCommandsAndVolumesReachTheRoom) {
    auto& bob = service().PeerOf("bob");
    bob.SetAudio(true);
    bob.SetVolume(40);
    // Bob is in the room before alice, with his audio already on, so her entry has to report a
    // peer who was there first. His room is the text "42", which matches her numeric room 42.
    bob.Enter("42");
    cloud_->enterRoom(Params(1400, "alice", "s1", 42), trtc::TRTCAppSceneVoiceChatRoom);
    Step();
    EXPECT_EQ(rec_.Take(), (Lines{"onEnterRoom(50)", "enter(bob)", "audio(bob,on)"}));
    cloud_->startLocalAudio(trtc::TRTCAudioQualitySpeech);
    service().SetMicrophoneLevel(70);
    cloud_->enableAudioVolumeEvaluation(300);
    // Twelve steps of 0.05 s make 0.6 s, which holds two intervals of 300 ms and so gives two
    // reports.
    for (int i = 0; i < 12; ++i) Step();  // 0.6 s
    EXPECT_EQ(rec_.Take(), (Lines{"volume(alice=70;bob=40;)", "volume(alice=70;bob=40;)"}));
    // The microphone level stays at 70, yet a muted alice is reported as 0. She keeps her place in
    // the report, while bob, whose audio is off, drops out of it. Six steps make 0.3 s, hence one
    // report.
    cloud_->muteLocalAudio(true);
    bob.SetAudio(false);
    for (int i = 0; i < 6; ++i) Step();
    EXPECT_EQ(rec_.Take(), (Lines{"audio(bob,off)", "volume(alice=0;)"}));
    // An interval of 0 stops the reports, which keeps volume lines out of the comparisons below.
    cloud_->enableAudioVolumeEvaluation(0);

    const std::string hello = "hello";
    // The length is passed separately from the bytes. Bob has the message without a step in
    // between: sending is immediate, unlike the answers to the recorder.
    EXPECT_TRUE(cloud_->sendCustomCmdMsg(0, reinterpret_cast<const std::uint8_t*>(hello.data()), 5, true, true));
    EXPECT_EQ(bob.received(), (Lines{"hello"}));
    // Both are made in the same frame, and the command must still arrive before the departure.
    bob.SendCommand(7, "pong");
    bob.Leave(1);
    Step();
    EXPECT_EQ(rec_.Take(), (Lines{"cmd(bob,7,pong)", "leave(bob,1)"}));

    cloud_->switchRole(trtc::TRTCRoleAudience);
    cloud_->exitRoom();
    Step();
    EXPECT_EQ(rec_.Take(), (Lines{"onExitRoom(0)"})) << "the role answer of a room left is dropped";
    EXPECT_FALSE(cloud_->sendCustomCmdMsg(0, reinterpret_cast<const std::uint8_t*>(hello.data()), 5, true, true));
}

TEST_F(RoomServiceTest, DestroyingTheSharedEngineDropsItsPendingAnswers) {
    cloud_->enterRoom(Params(1400, "alice", "s1", 42), trtc::TRTCAppSceneVoiceChatRoom);
    // The entry was asked for but not yet answered, so the answer is still queued when the
    // instance goes. From here on cloud_ refers to the destroyed instance and must not be used;
    // the rest of the test goes through fresh.
    trtc::ITRTCCloud::destroyTRTCShareInstance();
    Step();
    EXPECT_TRUE(rec_.heard.empty());
    EXPECT_FALSE(service().inRoom());
    auto* fresh = trtc::ITRTCCloud::getTRTCShareInstance();
    EXPECT_NE(fresh, nullptr);
    EXPECT_EQ(fresh->getDeviceManager()->getDevicesList(trtc::TXMediaDeviceTypeMic).size(), 1u);
    EXPECT_EQ(fresh->getAudioEffectManager()->getMusicDurationInMS("/no/such/file.wav"), -1);
}

TEST(ServiceLoopTest, DelayedEntriesRunInTimeThenQueueOrder) {
    auto clock = std::make_shared<engine::ManualClock>();
    engine::EngineConfig config;
    config.clock = clock;
    engine::Engine::Start(config);
    std::vector<int> ran;
    // The later entry is posted first, so plain posting order would give 2 before 1. Both
    // callbacks write to ran by reference, which is why ran has to outlive the engine's frames.
    services::ServiceLoop::Post([&] { ran.push_back(2); }, 0.2);
    services::ServiceLoop::Post([&] {
        ran.push_back(1);
        services::ServiceLoop::Post([&] { ran.push_back(3); });  // posted during delivery: next frame
    });
    clock->Advance(0.1);
    engine::Engine::Get().Step(0.1f);
    EXPECT_EQ(ran, (std::vector<int>{1}));
    clock->Advance(0.1);
    engine::Engine::Get().Step(0.1f);
    EXPECT_EQ(ran, (std::vector<int>{1, 3, 2})) << "3 was due at 0.1, 2 at 0.2";
    services::ServiceLoop::Post([&] { ran.push_back(9); });
    engine::Engine::Shutdown();
    EXPECT_EQ(services::ServiceLoop::Pending(), 0) << "shutdown forgets what is queued";
}

}  // namespace
