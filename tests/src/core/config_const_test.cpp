// RadavConst texts, the server region code and its first-use storage, the client version label,
// the outside-service keys and the framework constants.

#include <string>

#include <gtest/gtest.h>

#include "core/AppConst.h"
#include "core/AppData.h"
#include "core/LuaConst.h"
#include "core/PersistentDataMgr.h"
#include "core/RadavConst.h"
#include "core/ThirdPartyConst.h"
#include "engine/Preferences.h"
#include "engine/SystemInfo.h"
#include "util_test_env.h"

namespace {

using coretest::EngineEnv;
using ScriptFramework::AppConst;

// Writes the settings before the engine starts and replaces the abort with a counter, so a failed
// initialization lets the test run on. A test that needs a channel record writes it before it
// first touches RadavConst, because that first use reads the record and stores a server code.
class ConstTest : public EngineEnv {
protected:
    void SetUp() override {
        EngineEnv::SetUp();
        WriteSettings();
        StartEngine();
        AppData::SetAbortHandler([this](const std::string&, const std::string&) { ++aborts_; });
    }
    // The lambda keeps its own copy of the code, since the source is called after this method has
    // returned.
    void UseLanguage(std::string code) {
        RadavConst::SetSystemLanguageSource([code] { return code; });
    }
    int aborts_ = 0;
};

TEST_F(ConstTest, TextsHoldTheirBuiltInValues) {
    WriteChannel("2011");
    const std::pair<const char*, const char*> expected[] = {
        {"SvnVersionKey", "SvnVersionKey"},
        {"NewUpdateInfoFile", "NewUpdate.txt"},
        {"LuaInfoFileName", "LuaVersionFile.txt"},
        {"LuaVersionFileName", "Lua_MD5"},
        {"ServerInfoBundleName", "Info"},
        {"LocalInfoBundleName", "Info_Local"},
        {"LocalFileVersionName", "Info_Version"},
        {"LanguageBundleName", "language"},
        {"CSLanguageZipName", "CSLanguage.zip"},
        {"SupportLanguage", "SupportLanguage"},
        {"SupportLanguageFileName", "SupportLanguage.txt"},
        {"CSLanguageVersionFileName", "CSLanguageVersion.txt"},
        {"SupportLanguageBundleName", "Language/SupportLanguage"},
        {"PrefabLabelLanguage", "PrefabLabelIn_{0}"},
        {"PrefabLabelLanguageBundleName", "Language/PrefabLabelIn_{0}"},
        {"DeviceTimeStampKey", "DeviceTimeStampKey"},
        {"RunningKey", "RunningKey"},
        {"LoadingViewPath", "UI/Reservation/Prefab/Loading"},
        {"UpdateTextPath", "UI/Reservation/Prefab/UpdateText"},
        {"TipsViewPath", "UI/Reservation/Prefab/LocalTipsPanel"},
        {"NetDetectionViewPath", "UI/Reservation/Prefab/UINetWorkDetection"},
        {"CSLanguageVersionKey", "CSLanguageVersionKey"},
        {"NewUpdateURLProtocolKey", "NewUpdateURLProtocolKey"},
        {"NewUpdateURLHostKey", "NewUpdateURLHostKey"},
        {"NewUpdateURLPathKey", "NewUpdateURLPathKey"},
        {"NewUpdateURLValidCount", "NewUpdateURLValidCount"},
        {"LocalNewUpdateVersionKey", "IsSkipLocalNewUpdateKey"},
        {"ZtReporterID", "2011"},
        {"NewUpdateURLProtocol", "https"},
        {"NewUpdateURLPath", "version/upgrade/client_update_config"},
        // Deployment settings, from the built-in settings object.
        {"NewUpdateURLHost", "api.test.example"},
        {"ZtReporterUrl", "https://report.test.example/"},
        {"CDNNewUpdateURL", "https://cdn.test.example/game_config/br_hot_update_url"},
    };
    for (const auto& [name, value] : expected) {
        EXPECT_EQ(RadavConst::Get(name), value) << name;
    }
    // The table above holds 33 texts; the 34th is InGameConsolePrefabPath, checked on the next
    // line by its beginning only. A new text changes this number.
    EXPECT_EQ(RadavConst::Names().size(), 34u);
    EXPECT_EQ(RadavConst::InGameConsolePrefabPath().rfind("UI/", 0), 0u);
    EXPECT_EQ(RadavConst::RunningKey(), "RunningKey");
    EXPECT_THROW(RadavConst::Get("NoSuchText"), std::invalid_argument);
}

TEST_F(ConstTest, ScriptsMayOverwriteAllButFourTexts) {
    WriteChannel("2011");
    RadavConst::Set("LoadingViewPath", "UI/Other");
    EXPECT_EQ(RadavConst::LoadingViewPath(), "UI/Other");
    RadavConst::SetNewUpdateURLHost("api.other.example");
    EXPECT_EQ(RadavConst::Get("NewUpdateURLHost"), "api.other.example");
    for (const char* fixed : {"UpdateTextPath", "InGameConsolePrefabPath", "ZtReporterID", "ZtReporterUrl"}) {
        EXPECT_TRUE(RadavConst::IsReadOnly(fixed)) << fixed;
        // Kept so that a Set which threw only after writing would still be caught.
        const std::string before = RadavConst::Get(fixed);
        EXPECT_THROW(RadavConst::Set(fixed, "changed"), std::invalid_argument) << fixed;
        EXPECT_EQ(RadavConst::Get(fixed), before);
    }
    EXPECT_FALSE(RadavConst::IsReadOnly("TipsViewPath"));
}

TEST_F(ConstTest, MissingSettingsLeaveTheAddressesEmptyWithAnError) {
    // Removing the file after the engine has started is early enough, because the settings are not
    // read until a text is first used.
    std::filesystem::remove(resources_ / "Data/AppSettings.asset.json");
    WriteChannel("2011");
    EXPECT_EQ(RadavConst::NewUpdateURLHost(), "");
    // The error names the text that was left empty; texts with built-in values, such as the path
    // below, do not depend on the settings.
    EXPECT_TRUE(HasMessageContaining(engine::LogType::Error, "NewUpdateURLHost"));
    EXPECT_EQ(RadavConst::NewUpdateURLPath(), "version/upgrade/client_update_config");
}

// ---- server region code ----

struct ServerCodeCase {
    const char* channel;
    const char* stored;    // "ServerCode" stored by the scripts after the first use ("" none)
    const char* language;  // device language
    const char* expected;
};

class ServerCodeTest : public ConstTest, public ::testing::WithParamInterface<ServerCodeCase> {};

// The order of steps matters: channel and language must be in place before the first use, which
// picks a code and stores it. Only then is the scripts' code stored, so that it overwrites the
// first choice.
TEST_P(ServerCodeTest, ChosenByChannelStoredCodeAndLanguage) {
    const ServerCodeCase& c = GetParam();
    WriteChannel(c.channel);
    UseLanguage(c.language);
    (void)RadavConst::RunningKey();  // first use: the choice made now is stored
    // A code the scripts store later is returned unchanged (for channels without a fixed one).
    if (*c.stored != '\0') PersistentDataMgr::SetString("ServerCode", c.stored);
    EXPECT_EQ(RadavConst::GetServerCode(), c.expected);
}

// In these rows 2001 gives pt, and 1003 and 2003 give es, whatever is stored or spoken. 2005 gives
// es unless the language is pt, and 2011 gives pt unless it is es; letter case does not matter, as
// "PT" and "ES" show. A stored code wins on channels without a fixed one: with 2011 and "en" the
// first use stores pt, the scripts replace it with mx, and mx is returned.
INSTANTIATE_TEST_SUITE_P(
    Channels, ServerCodeTest,
    ::testing::Values(ServerCodeCase{"2001", "es", "es", "pt"}, ServerCodeCase{"2001", "", "en", "pt"},
                      ServerCodeCase{"1003", "pt", "pt", "es"}, ServerCodeCase{"2003", "", "pt", "es"},
                      ServerCodeCase{"2005", "", "en", "es"}, ServerCodeCase{"2005", "", "PT", "pt"},
                      ServerCodeCase{"1009", "", "pt", "pt"}, ServerCodeCase{"2101", "", "", "es"},
                      ServerCodeCase{"2011", "", "en", "pt"}, ServerCodeCase{"2011", "", "ES", "es"},
                      ServerCodeCase{"2011", "", "", "pt"}, ServerCodeCase{"2011", "mx", "en", "mx"},
                      ServerCodeCase{"2004", "br", "es", "br"}),
    [](const auto& tp) {
        // Test names must be unique and free of empty parts, so an empty value becomes "none" and
        // the index is added, as in ch2001_stored_es_lang_es_0.
        return std::string("ch") + tp.param.channel + "_stored_" + (*tp.param.stored ? tp.param.stored : "none") +
               "_lang_" + (*tp.param.language ? tp.param.language : "none") + "_" + std::to_string(tp.index);
    });

TEST_F(ConstTest, FirstChoiceIsStoredAndKept) {
    WriteChannel("2011");
    UseLanguage("es");
    EXPECT_EQ(RadavConst::TipsViewPath(), "UI/Reservation/Prefab/LocalTipsPanel");  // first use
    EXPECT_EQ(engine::Preferences::GetString("ServerCode"), "es");
    UseLanguage("pt");
    // The code stored at first use outlives the change of language, which counts only while
    // nothing is stored.
    EXPECT_EQ(RadavConst::GetServerCode(), "es");
}

TEST_F(ConstTest, SetServerConfigStoresOnlyPtOrEs) {
    WriteChannel("2011");
    // GetServerCode would hand mx back as stored on this channel, but SetServerConfig accepts only
    // its two codes and replaces it.
    engine::Preferences::SetString("ServerCode", "mx");
    RadavConst::SetServerConfig();
    EXPECT_EQ(engine::Preferences::GetString("ServerCode"), "pt");
}

TEST_F(ConstTest, NoChannelRecordStillGivesACodeAfterTheAbort) {
    UseLanguage("es");
    // The counting handler returns, so the call carries on without a record and follows the
    // language. The count of 1 shows that the failure is not raised again.
    EXPECT_EQ(RadavConst::GetServerCode(), "es");
    EXPECT_EQ(aborts_, 1);
}

// ---- client version label ----

struct LabelCase {
    const char* name;
    const char* channel;
    const char* branch;
    int svn;            // the record's number
    int stored;         // "SvnVersionKey" (-1: not stored)
    int moduleCtl;
    const char* storedCode;
    bool debug;
    bool localHotfix;
    const char* expected;
};

class LabelTest : public ConstTest, public ::testing::WithParamInterface<LabelCase> {};

TEST_P(LabelTest, BuildsTheVersionLabel) {
    const LabelCase& c = GetParam();
    WriteChannel(c.channel, c.branch, c.svn, c.moduleCtl, "1.0.5");
    // Stored before RadavConst is first used; an empty text counts as no code, so the channel
    // decides, pt for 2001 and es for 2003.
    engine::Preferences::SetString("ServerCode", c.storedCode);
    // With -1 the key stays unset, and the label falls back to the record's own number.
    if (c.stored >= 0) engine::Preferences::SetInt("SvnVersionKey", c.stored);
    // Both flags are static, so every row sets both and takes nothing over from the row before.
    AppConst::SetDebugMode(c.debug);
    LocalHotfix::isLocalHotfix = c.localHotfix;
    EXPECT_EQ(RadavConst::GetClientVersionLabel(), c.expected);
}

// The first row reads: version 1.0.5 after a V, branch main, the stored 120 in place of the
// record's 7, code pt, and Standard for moduleCtl 1, where 0 gives Pro. An empty branch keeps its
// separator, hence the double underscore. Debug leaves out branch and number and puts DEV after
// the code. A local hotfix leaves out branch and code, keeps the number, and takes precedence over
// debug: the last row has both flags and no DEV.
INSTANTIATE_TEST_SUITE_P(
    Labels, LabelTest,
    ::testing::Values(
        LabelCase{"release", "2011", "main", 7, 120, 1, "pt", false, false, "V1.0.5_main_120_pt_Standard"},
        LabelCase{"release_pro", "2011", "main", 7, 120, 0, "pt", false, false, "V1.0.5_main_120_pt_Pro"},
        LabelCase{"record_number", "2001", "main", 7, -1, 1, "", false, false, "V1.0.5_main_7_pt_Standard"},
        LabelCase{"empty_branch", "2003", "", 7, 9, 1, "", false, false, "V1.0.5__9_es_Standard"},
        LabelCase{"debug", "2011", "main", 7, 120, 0, "es", true, false, "V1.0.5_es_DEV_Pro"},
        LabelCase{"hotfix", "2011", "main", 7, 120, 1, "pt", false, true, "V1.0.5_HotUp_120_Standard"},
        LabelCase{"hotfix_debug", "2011", "main", 7, 120, 0, "pt", true, true, "V1.0.5_HotUp_120_Pro"}),
    [](const auto& tp) { return std::string(tp.param.name); });

// Without a channel record there is no version to show, so the label is empty text and not a
// partial one.
TEST_F(ConstTest, NoRecordNoLabel) {
    EXPECT_EQ(RadavConst::GetClientVersionLabel(), "");
}

TEST_F(ConstTest, AstcSupportIsTheDevicesAnswerForAstc6x6) {
    WriteChannel("2011");
    EXPECT_FALSE(RadavConst::IsSupportASTC()) << "this machine's headless device";
    struct Case {
        std::vector<engine::TextureFormat> formats;
        bool supported;
    } cases[] = {
        {{engine::TextureFormat::RGBA32, engine::TextureFormat::ASTC_6x6}, true},
        {{engine::TextureFormat::ASTC_4x4}, false},
        {{}, false},
    };
    for (const auto& c : cases) {
        // Copies the current device and changes only its formats. IsSupportASTC has to ask the
        // device on each call; an answer kept from the first one would fail here.
        engine::DeviceInfo device = engine::SystemInfo::info();
        device.supportedTextureFormats = c.formats;
        engine::SystemInfo::SetInfo(device);
        EXPECT_EQ(RadavConst::IsSupportASTC(), c.supported) << c.formats.size();
    }
}

// ---- outside-service keys ----

TEST_F(ConstTest, OutsideServiceKeysFirstEntryWins) {
    // adjustAppKey appears twice on purpose; the map keeps the first and drops the later one, so
    // three entries leave a size of 2.
    WriteResource("Data/SDKConfigData.asset.json", R"({"$type": "Halcyra.SDK.SDKConfigData", "sdkConfigInfo": [
        {"key": "adjustAppKey", "val": "first"},
        {"key": "trtcAppid", "val": "1400000000"},
        {"key": "adjustAppKey", "val": "second"}]})");
    std::string val = "untouched";
    EXPECT_TRUE(ThirdPartyConst::TryGetValue("adjustAppKey", val));
    EXPECT_EQ(val, "first");
    EXPECT_TRUE(ThirdPartyConst::TryGetValue("trtcAppid", val));
    EXPECT_EQ(val, "1400000000");
    // Reset to a marker, so that a failed lookup writing to val would show.
    val = "untouched";
    EXPECT_FALSE(ThirdPartyConst::TryGetValue("fcmAppidpt", val));
    EXPECT_EQ(val, "untouched");
    EXPECT_EQ(ThirdPartyConst::sdkCfgDataMap().size(), 2u);
}

struct BadSdkConfig {
    const char* name;
    const char* content;  // nullptr: no file
};

class SdkConfigFailureTest : public ConstTest, public ::testing::WithParamInterface<BadSdkConfig> {};

TEST_P(SdkConfigFailureTest, FindsNoKeyAndSaysWhy) {
    if (GetParam().content != nullptr) WriteResource("Data/SDKConfigData.asset.json", GetParam().content);
    std::string val;
    // The key is in none of the broken files, so false alone would prove little; the logged error
    // is what shows that the file was refused.
    EXPECT_FALSE(ThirdPartyConst::TryGetValue("adjustAppKey", val));
    EXPECT_TRUE(HasMessageContaining(engine::LogType::Error, "Data/SDKConfigData"));
    // Emptied so that the second lookup is judged by itself: the failure is remembered and not
    // logged again.
    ClearMessages();
    EXPECT_FALSE(ThirdPartyConst::TryGetValue("adjustAppKey", val));
    EXPECT_TRUE(Messages().empty());  // said once
}

// A single entry that lacks val, or holds a number there, is enough to raise the error, just as a
// missing or unreadable file is.
INSTANTIATE_TEST_SUITE_P(Configs, SdkConfigFailureTest,
                         ::testing::Values(BadSdkConfig{"absent", nullptr}, BadSdkConfig{"broken", "{\"sdkConfigInfo\": ["},
                                           BadSdkConfig{"not_a_list", R"({"sdkConfigInfo": {"key": "a"}})"},
                                           BadSdkConfig{"entry_without_val", R"({"sdkConfigInfo": [{"key": "a"}]})"},
                                           BadSdkConfig{"number_val", R"({"sdkConfigInfo": [{"key": "a", "val": 5}]})"}),
                         [](const auto& tp) { return std::string(tp.param.name); });

// ---- framework constants ----

TEST_F(ConstTest, FrameworkConstants) {
    EXPECT_FALSE(AppConst::DebugMode());
    AppConst::SetDebugMode(true);
    EXPECT_TRUE(AppConst::DebugMode());
    EXPECT_TRUE(AppConst::ExampleMode);
    EXPECT_FALSE(AppConst::UpdateMode);
    EXPECT_FALSE(AppConst::LuaByteMode);
    EXPECT_TRUE(AppConst::LuaBundleMode);
    EXPECT_EQ(AppConst::TimerInterval, 1);
    EXPECT_EQ(AppConst::GameFrameRate, 30);
    EXPECT_STREQ(AppConst::AppName, "ScriptFramework");
    EXPECT_STREQ(AppConst::LuaTempDir, "Lua/");
    EXPECT_STREQ(AppConst::AppPrefix, "ScriptFramework_");
    // Finding the port at index 16, the length of the text before it, shows that it follows the
    // host directly.
    EXPECT_EQ(std::string(AppConst::WebUrl).find(":6688"), std::string("http://localhost").size());
    // The starting values are read before the setters below overwrite them.
    EXPECT_EQ(AppConst::UserId(), "");
    EXPECT_EQ(AppConst::SocketPort(), 0);
    AppConst::SetSocketPort(9000);
    AppConst::SetSocketAddress("127.0.0.1");
    AppConst::SetUserId("u1");
    EXPECT_EQ(AppConst::SocketPort(), 9000);
    EXPECT_EQ(AppConst::SocketAddress(), "127.0.0.1");
    EXPECT_EQ(AppConst::UserId(), "u1");
    EXPECT_EQ(AppConst::FrameworkRoot(), engine::Application::dataPath() + "/ScriptFramework");
    EXPECT_STREQ(YarrowhallAppUtil::osDir, "android");
    EXPECT_STREQ(YarrowhallAppUtil::iosDis, "ios");
    EXPECT_STREQ(YarrowhallAppUtil::windonsDis, "win");
    EXPECT_STREQ(LuaConst::gameLuaDir, "Assets/Scripts_lua");
    EXPECT_STREQ(LuaConst::slotsDir, "Assets/Slots");
    EXPECT_EQ(std::string(LuaConst::bindingLuaDir).rfind("Assets/ScriptFramework/", 0), 0u);
}

}  // namespace
