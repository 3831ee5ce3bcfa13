// The channel record: present, absent and malformed (each failure aborts the start-up once
// with "Failed initialization! Code:1"), and an abort path that reads the configuration again.

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/AppData.h"
#include "core/ChannelData.h"
#include "core/RadavConst.h"
#include "core/ThirdPartyConst.h"
#include "util_test_env.h"

namespace {

using coretest::EngineEnv;

struct Abort {
    std::string code;
    std::string log;
};

class ChannelTest : public EngineEnv {
protected:
    void SetUp() override {
        EngineEnv::SetUp();
        StartEngine();
        AppData::SetAbortHandler([this](const std::string& code, const std::string& log) {
            aborts_.push_back({code, log});
        });
    }
    std::vector<Abort> aborts_;
};

TEST_F(ChannelTest, ThePresentRecordIsReadOnceAndKept) {
    WriteChannel("2011", "beta", 120, 0, "1.2.3");
    const auto first = AppData::ChannelData();
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first->ChannelID, "2011");
    EXPECT_EQ(first->Version, "1.2.3");
    EXPECT_EQ(first->Branch, "beta");
    EXPECT_EQ(first->Svn, 120);
    EXPECT_EQ(first->ModuleCtl, 0);
    EXPECT_EQ(first->AppName, "Radav Test");
    EXPECT_EQ(first->ToString(),
              "ChannelID:2011 - Version:1.2.3 - Branch:beta - Svn:120 - ModuleCtl:0 - AppName:Radav Test");
    WriteChannel("2001");  // read once: a changed file is not read again
    EXPECT_EQ(AppData::ChannelData(), first);
    EXPECT_TRUE(aborts_.empty());
}

TEST_F(ChannelTest, TheBuiltInRecordOfTheAppIsReadable) {
    // The app's own built-in resource folder.
    StopEngine();
    engine::EngineConfig config;
    config.resourcesRoot = std::string(RADAV_SOURCE_DIR) + "/assets/Resources";
    config.clock = std::make_shared<engine::ManualClock>(coretest::DefaultWallTime());
    engine::Engine::Start(config);
    engine::Debug::SetConsoleOutput(false);
    const auto data = AppData::ChannelData();
    ASSERT_NE(data, nullptr);
    EXPECT_FALSE(data->ChannelID.empty());
    EXPECT_FALSE(data->Version.empty());
    EXPECT_TRUE(aborts_.empty());
    std::string key;
    EXPECT_TRUE(ThirdPartyConst::TryGetValue("trtcAppid", key));
    EXPECT_EQ(RadavConst::NewUpdateURLPath(), "version/upgrade/client_update_config");
    EXPECT_FALSE(RadavConst::NewUpdateURLHost().empty());
    EXPECT_EQ(RadavConst::ZtReporterUrl().rfind("https://", 0), 0u);
    EXPECT_EQ(RadavConst::ZtReporterUrl().back(), '/');
}

TEST_F(ChannelTest, ScriptsMayReplaceTheRecord) {
    auto replacement = std::make_shared<Halcyra::ChannelData>();
    replacement->ChannelID = "2003";
    AppData::SetChannelData(replacement);
    EXPECT_EQ(AppData::ChannelData(), replacement);
    EXPECT_TRUE(aborts_.empty());  // nothing was loaded
}

struct BadRecord {
    const char* name;
    const char* file;     // written under Data/ (nullptr: no file)
    const char* content;
    const char* cause;    // part of the log text handed to the abort
};

class ChannelFailureTest : public ChannelTest, public ::testing::WithParamInterface<BadRecord> {};

TEST_P(ChannelFailureTest, AbortsOnceWithCodeOne) {
    const BadRecord& c = GetParam();
    if (c.file != nullptr) WriteResource(std::string("Data/") + c.file, c.content);
    EXPECT_EQ(AppData::ChannelData(), nullptr);
    ASSERT_EQ(aborts_.size(), 1u);
    EXPECT_EQ(aborts_[0].code, "Failed initialization! Code:1");
    EXPECT_NE(aborts_[0].log.find(c.cause), std::string::npos) << aborts_[0].log;
    EXPECT_TRUE(HasMessageContaining(engine::LogType::Error, "Failed initialization! Code:1"));
    // Later reads give none without a second abort (and without crashing).
    EXPECT_EQ(AppData::ChannelData(), nullptr);
    EXPECT_EQ(aborts_.size(), 1u);
}

const BadRecord kBadRecords[] = {
    {"absent", nullptr, nullptr, "is missing"},
    {"broken_json", "ChannelData.asset.json", "{\"ChannelID\": \"2011\",", "Data/ChannelData"},
    {"wrong_field_type", "ChannelData.asset.json", R"({"ChannelID": 2011, "Version": "1.0"})", "ChannelID"},
    {"svn_out_of_range", "ChannelData.asset.json", R"({"ChannelID": "2011", "Svn": 9999999999})", "Svn"},
    {"not_an_object", "ChannelData.asset.json", R"(["2011"])", "Data/ChannelData"},
    {"other_data_type", "ChannelData.asset.json", R"({"$type": "Halcyra.SDK.SDKConfigData"})",
     "Halcyra.SDK.SDKConfigData"},
};

INSTANTIATE_TEST_SUITE_P(Records, ChannelFailureTest, ::testing::ValuesIn(kBadRecords),
                         [](const auto& tp) { return std::string(tp.param.name); });

TEST_F(ChannelTest, TheAbortPathMayReadTheConfigurationAgain) {
    // No channel record: the first use of RadavConst reads it (server code), which aborts; the
    // abort handler reads the record, the texts and the version label again, as the failure
    // dialog does. Nothing recurses or deadlocks, and the abort happens once.
    std::string seenPath;
    std::string seenLabel = "unset";
    bool sawRecord = true;
    AppData::SetAbortHandler([&](const std::string& code, const std::string& log) {
        aborts_.push_back({code, log});
        sawRecord = AppData::ChannelData() != nullptr;
        seenPath = RadavConst::LoadingViewPath();
        seenLabel = RadavConst::GetClientVersionLabel();
        (void)RadavConst::GetServerCode();
    });
    EXPECT_EQ(RadavConst::TipsViewPath(), "UI/Reservation/Prefab/LocalTipsPanel");
    ASSERT_EQ(aborts_.size(), 1u);
    EXPECT_FALSE(sawRecord);
    EXPECT_EQ(seenPath, "UI/Reservation/Prefab/Loading");
    EXPECT_EQ(seenLabel, "");
    EXPECT_EQ(RadavConst::GetClientVersionLabel(), "");
    EXPECT_EQ(aborts_.size(), 1u);
}

}  // namespace
