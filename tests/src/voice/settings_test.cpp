// Voice-room settings: preference-backed ids across a store restart, the bitrate table, the
// notifying values and their handler lists, the local flags.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

#include <unistd.h>

#include "engine/Engine.h"
#include "engine/Preferences.h"
#include "voice/TRTCDataManager.h"

namespace {

using TRTCVoiceRoom::TRTCDataManager;
using TRTCVoiceRoom::VideoResBitrateTable;

// The manager is one object for the whole process: m_ is fetched once and stays valid across an
// engine restart, while the preference store starts and stops with the engine. State set on the
// manager in one test can therefore still be there in the next, so the fixture clears the role
// handlers at both ends.
class SettingsTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The process id keeps test processes that run at the same time out of each other's
        // folder. A folder left by an earlier process with the same id is removed before the
        // engine starts on it.
        root_ = std::filesystem::temp_directory_path() / ("radav_voice_settings_" + std::to_string(::getpid()));
        std::filesystem::remove_all(root_);
        Start();
        engine::Preferences::DeleteAll();
        m_ = TRTCDataManager::GetInstance();
        m_->DoRoleChange.Clear();
    }
    void TearDown() override {
        // Role handlers in these tests capture locals of the test body by reference. They must be
        // gone before another test writes the role, or a raise would call into dead stack frames.
        m_->DoRoleChange.Clear();
        engine::Engine::Shutdown();
        std::filesystem::remove_all(root_);
    }
    // Kept apart from SetUp so that a test can shut the engine down and start it again on the same
    // root, which is how the restart test gets its saved preferences back.
    void Start() {
        engine::EngineConfig config;
        config.persistentRoot = root_.string();
        engine::Engine::Start(config);
    }
    std::filesystem::path root_;
    TRTCDataManager* m_ = nullptr;
};

TEST_F(SettingsTest, AFreshInstallHasNoRoomNoNetEnvAndARandomEightDigitUserEachRead) {
    EXPECT_EQ(m_->GetRoomID(), "");
    EXPECT_EQ(m_->GetNetEnv(), 0);
    std::vector<std::string> drawn;
    for (int i = 0; i < 50; ++i) {
        const std::string id = m_->GetUserID();
        ASSERT_EQ(id.size(), 8u) << id;
        const long n = std::stol(id);
        // The range is half open: the smallest id is 10000000 and the largest is 99999998, so the
        // text always has eight digits without padding.
        EXPECT_GE(n, 10000000);
        EXPECT_LT(n, 99999999);
        drawn.push_back(id);
    }
    EXPECT_FALSE(engine::Preferences::HasKey("UserID")) << "the default is never stored";
    // std::unique drops only neighbouring repeats, so the list has to be sorted first. The
    // distance to its result is then the number of distinct ids. Asking for more than 1 tolerates
    // chance repeats among the 50 draws but fails if one id is handed out each time.
    std::sort(drawn.begin(), drawn.end());
    EXPECT_GT(std::unique(drawn.begin(), drawn.end()) - drawn.begin(), 1) << "drawn anew at each read";
    EXPECT_EQ(TRTCDataManager::GetInstance(), m_);
}

TEST_F(SettingsTest, IdsAndNetEnvLiveInThePreferenceFileWithoutPrefixAcrossARestart) {
    m_->SetUserID("u-77");
    // The leading zeros show that the room id is kept as text. Stored as a number it would come
    // back as "42".
    m_->SetRoomID("00042");
    m_->SetNetEnv(2);
    engine::Engine::Shutdown();  // saves the store
    Start();
    // Reading the store directly under the bare key names, past the manager's getters, proves the
    // keys carry no prefix. The getters alone would agree with any prefix they add themselves.
    EXPECT_EQ(engine::Preferences::GetString("UserID"), "u-77");
    EXPECT_EQ(engine::Preferences::GetString("RoomID"), "00042");
    EXPECT_EQ(engine::Preferences::GetInt("NetEnv"), 2);
    EXPECT_EQ(m_->GetUserID(), "u-77");
    EXPECT_EQ(m_->GetRoomID(), "00042");
    EXPECT_EQ(m_->GetNetEnv(), 2);
}

TEST_F(SettingsTest, TheBitrateTableHasEighteenRowsAndNoneFor100Or102) {
    EXPECT_EQ(m_->mVideoResBitrateDict().size(), 18u);
    EXPECT_EQ(m_->GetBitrateInfo(112), (VideoResBitrateTable{1250, 500, 2000}));
    EXPECT_EQ(m_->GetBitrateInfo(1), (VideoResBitrateTable{150, 40, 200}));
    EXPECT_EQ(m_->GetBitrateInfo(114), (VideoResBitrateTable{2000, 1000, 3000}));
    // The lookup is strict: an id without a row throws rather than giving a zero or default row,
    // and this covers the gaps in the table as well as zero and negative ids.
    for (int missing : {100, 102, 0, -1}) {
        EXPECT_THROW(m_->GetBitrateInfo(missing), std::out_of_range) << missing;
    }
}

TEST_F(SettingsTest, EveryWriteRaisesItsEventInSubscriptionOrderChangedOrNot) {
    std::vector<std::string> heard;
    m_->DoRoleChange.Add([&] { heard.push_back("a"); });
    m_->DoRoleChange.Add([&] { heard.push_back("b"); });
    m_->set_roleType(trtc::TRTCRoleAnchor);
    // The second write repeats the value, yet both handlers run again, which gives a, b, a, b.
    // Handlers must therefore not take a raise as proof that the value differs.
    m_->set_roleType(trtc::TRTCRoleAnchor);
    EXPECT_EQ(heard, (std::vector<std::string>{"a", "b", "a", "b"}));
    EXPECT_TRUE(m_->IsTRTCRoleAnchor());
    EXPECT_FALSE(m_->IsTRTCRoleAudience());

    // Plain values raise nothing.
    heard.clear();
    m_->appScene = trtc::TRTCAppSceneLIVE;
    m_->captureVideo = true;
    EXPECT_TRUE(heard.empty());
    m_->appScene = trtc::TRTCAppSceneVoiceChatRoom;

    int qos = 0;
    const auto token = m_->DoQosParamChange.Add([&] { ++qos; });
    m_->set_qosParams(trtc::TRTCNetworkQosParam{trtc::TRTCVideoQosPreferenceClear, trtc::TRTCQosControlModeServer});
    EXPECT_EQ(qos, 1);
    EXPECT_EQ(m_->qosParams().preference, trtc::TRTCVideoQosPreferenceClear);
    // Removal matters beyond the count: the handler captures the local qos, and the fixture clears
    // only DoRoleChange. Left in place, it would outlive this test on the shared manager.
    m_->DoQosParamChange.Remove(token);
    m_->set_qosParams(trtc::TRTCNetworkQosParam{});
    EXPECT_EQ(qos, 1);
}

TEST_F(SettingsTest, AHandlerThatUnsubscribesWhileRaisedChangesOnlyTheNextRaise) {
    std::vector<std::string> heard;
    // Declared before the first handler, which captures it by reference. The handler then sees the
    // token assigned further down, not the 0 it starts with.
    TRTCVoiceRoom::SettingsEvent::Token second = 0;
    m_->DoRoleChange.Add([&] {
        heard.push_back("first");
        // This runs in both raises. In the first it removes a handler that is still due to run,
        // and in the second it passes a token that is already gone, which has to be harmless.
        m_->DoRoleChange.Remove(second);
    });
    second = m_->DoRoleChange.Add([&] { heard.push_back("second"); });
    m_->set_roleType(trtc::TRTCRoleAudience);
    EXPECT_EQ(heard, (std::vector<std::string>{"first", "second"})) << "the raise runs its snapshot";
    heard.clear();
    m_->set_roleType(trtc::TRTCRoleAudience);
    EXPECT_EQ(heard, (std::vector<std::string>{"first"}));
}

TEST_F(SettingsTest, ResetLocalAVFlagLeavesOnlyCaptureAudioOn) {
    int raised = 0;
    m_->DoRoleChange.Add([&] { ++raised; });
    // Each flag is first set to the opposite of what the reset should leave, so a flag the reset
    // skips shows up as a failure.
    m_->captureVideo = true;
    m_->muteLocalVideo = true;
    m_->captureAudio = false;
    m_->muteLocalAudio = true;
    m_->ResetLocalAVFlag();
    EXPECT_FALSE(m_->captureVideo);
    EXPECT_FALSE(m_->muteLocalVideo);
    EXPECT_TRUE(m_->captureAudio);
    EXPECT_FALSE(m_->muteLocalAudio);
    EXPECT_EQ(raised, 0);
}

}  // namespace
