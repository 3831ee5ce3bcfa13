// The scripts' view of the core services: real LuaJIT running real scripts against the bound
// Logger, GameLogUtil, PersistentDataMgr, configuration and utilities.

#include <string>
#include <tuple>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "core/LuaException.h"
#include "core/Util_lua.h"
#include "engine/Preferences.h"
#include "engine/SecureStorage.h"
#include "lua/State.h"
#include "util_test_env.h"

namespace {

using coretest::EngineEnv;
using coretest::ReadFile;
using ::testing::HasSubstr;

// Runs script chunks in a real Lua state and checks the results from both sides: globals read back
// from the script, and the C++ services or files the script touched. SetUp writes the
// configuration, starts the engine and binds the services to a new state. A test then calls Run()
// with a chunk and reads its results with Global<T>(). The state lives for the whole test, so
// globals and changed settings carry over from one Run() to the next.
class CoreBindingsTest : public EngineEnv {
protected:
    // The settings, channel and resource files are written before StartEngine so that they are on
    // disk when the engine comes up. Binding comes last because it needs the state object.
    void SetUp() override {
        EngineEnv::SetUp();
        WriteSettings();
        WriteChannel("2011", "beta", 120, 1, "1.0.5");
        // "trtcAppid" is listed twice on purpose. The lookup test expects "1400", so the first
        // entry wins over the later "x".
        WriteResource("Data/SDKConfigData.asset.json",
                      R"({"sdkConfigInfo": [{"key": "trtcAppid", "val": "1400"}, {"key": "trtcAppid", "val": "x"}]})");
        StartEngine();
        state_ = std::make_unique<lua::State>();
        BindCoreServicesLua(*state_);
    }
    // The Lua state goes first, while the engine its bindings talk to is still up; only then does
    // the base class tear the engine down.
    void TearDown() override {
        state_.reset();
        EngineEnv::TearDown();
    }
    // Script errors leave here as LuaException, which the negative tests rely on.
    void Run(const std::string& chunk) { state_->DoString(chunk, "test"); }
    template <class T>
    T Global(const char* name) {
        // Reads a Lua global, so a chunk must not declare a result "local" if the test wants to
        // see it.
        return state_->Get(name).As<T>();
    }
    std::unique_ptr<lua::State> state_;
};

TEST_F(CoreBindingsTest, LoggerAndTheDayFile) {
    // The level is changed twice inside one chunk: None must drop the second error, and DebugLevel
    // is set again before the direct log line.
    Run(R"(
        level0 = Logger.Level
        Logger.Error("from script")
        Logger.Level = LogLevel.None
        Logger.Error("silenced")
        Logger.Level = LogLevel.DebugLevel
        GameLogUtil.WriteLogicLog("[script] line")
        root = GameLogUtil.RootPath
        length = GameLogUtil.GetFileLength("20260314")
    )");
    EXPECT_EQ(Global<int>("level0"), 0);
    const std::string file = ReadFile(LogicLogDir() / "20260314");
    // "silenced" must be absent, and both remaining lines land in the same day file. The exact
    // comparison works because the environment's clock gives a known day and time.
    EXPECT_EQ(file, "12:34:56@@from script\n12:34:56@@[script] line\n");
    // The script gets the length in bytes, the same count as the size of the text read back.
    EXPECT_EQ(Global<int>("length"), static_cast<int>(file.size()));
    EXPECT_EQ(Global<std::string>("root"), LogicLogDir().string() + "/");
    // A number that is no valid log level is refused by the assignment itself.
    EXPECT_THROW(Run("Logger.Level = 9"), LuaException);
}

TEST_F(CoreBindingsTest, BadFileNamesBecomeScriptErrors) {
    try {
        Run(R"(GameLogUtil.Write("../escape", "x"))");
        FAIL() << "no script error";
    } catch (const LuaException& e) {
        // The C++ exception must cross into Lua and back with its text intact, so the message is
        // checked and not only the type.
        EXPECT_THAT(e.message(), HasSubstr("refused file name"));
    }
    EXPECT_THROW(Run(R"(CommonUtils.SaveToFile("/abs.json", "k", "v"))"), LuaException);
}

TEST_F(CoreBindingsTest, PreferencesWithAndWithoutDefaults) {
    // The password key is renamed halfway: the first password is stored under the initial key, the
    // second under "Pwd". The reads of "Missing" cover a call with a default and one without.
    Run(R"(
        PersistentDataMgr.SetInt("RunningKey", 1)
        PersistentDataMgr.SetString(PersistentDataMgr.passwordKey, "s3cret")
        a = PersistentDataMgr.GetInt("RunningKey")
        b = PersistentDataMgr.GetInt("Missing", 42)
        c = PersistentDataMgr.GetString("Missing")
        d = PersistentDataMgr.GetString(PersistentDataMgr.passwordKey)
        PersistentDataMgr.passwordKey = "Pwd"
        PersistentDataMgr.SetString("Pwd", "renamed")
        e = PersistentDataMgr.HasKey("Missing")
    )");
    EXPECT_EQ(Global<int>("a"), 1);
    EXPECT_EQ(Global<int>("b"), 42);
    EXPECT_EQ(Global<std::string>("c"), "");
    EXPECT_EQ(Global<std::string>("d"), "s3cret");
    EXPECT_FALSE(Global<bool>("e"));
    // Neither password may reach the plain preferences. "Pwd" turns up in SecureStorage, so the
    // choice of store follows the current value of passwordKey, not one fixed name.
    EXPECT_FALSE(engine::Preferences::HasKey("Password"));
    EXPECT_FALSE(engine::Preferences::HasKey("Pwd"));
    EXPECT_EQ(engine::SecureStorage::Get("Pwd").value_or(""), "renamed");
}

TEST_F(CoreBindingsTest, ConfigurationSeenByTheScripts) {
    // TryGetValue returns a flag and the value; "missing" keeps only the flag. DebugMode is
    // switched on between the two label calls, so the same function is seen in both modes.
    Run(R"(
        path = RadavConst.LoadingViewPath
        RadavConst.TipsViewPath = "UI/Mine"
        tips = RadavConst.TipsViewPath
        found, key = ThirdPartyConst.TryGetValue("trtcAppid")
        missing = ThirdPartyConst.TryGetValue("nothing")
        label = RadavConst.GetClientVersionLabel()
        channel = AppData.ChannelData.ChannelID
        record = AppData.ChannelData:ToString()
        ScriptFramework.AppConst.DebugMode = true
        debugLabel = RadavConst.GetClientVersionLabel()
        frameRate = ScriptFramework.AppConst.GameFrameRate
        luaDir = LuaConst.gameLuaDir
    )");
    EXPECT_EQ(Global<std::string>("path"), "UI/Reservation/Prefab/Loading");
    EXPECT_EQ(Global<std::string>("tips"), "UI/Mine");
    EXPECT_TRUE(Global<bool>("found"));
    EXPECT_EQ(Global<std::string>("key"), "1400");
    EXPECT_FALSE(Global<bool>("missing"));
    // The version, "beta" and 120 come from the channel written in SetUp. In debug mode, checked
    // below, the branch and number drop out and "DEV" appears.
    EXPECT_EQ(Global<std::string>("label"), "V1.0.5_beta_120_pt_Standard");
    EXPECT_EQ(Global<std::string>("channel"), "2011");
    EXPECT_THAT(Global<std::string>("record"), HasSubstr("ChannelID:2011 - Version:1.0.5 - Branch:beta"));
    EXPECT_EQ(Global<std::string>("debugLabel"), "V1.0.5_pt_DEV_Standard");
    EXPECT_EQ(Global<int>("frameRate"), 30);
    EXPECT_EQ(Global<std::string>("luaDir"), "Assets/Scripts_lua");
    // The fixed texts cannot be overwritten.
    EXPECT_THROW(Run(R"(RadavConst.ZtReporterID = "1")"), LuaException);
    // Read after the refused assignment to show that the old value is still there, and that the
    // state remains usable after a script error.
    Run(R"(id = RadavConst.ZtReporterID)");
    EXPECT_EQ(Global<std::string>("id"), "2011");
    EXPECT_EQ(RadavConst::ZtReporterID(), "2011");
}

TEST_F(CoreBindingsTest, ScriptsMayOverwriteTheChannelRecord) {
    // The record is fetched, changed and assigned back, and the server code is asked for
    // afterwards, so it has to follow the new channel "2003" and not "2011" from SetUp.
    Run(R"(
        local record = AppData.ChannelData
        record.ChannelID = "2003"
        record.Svn = 9
        AppData.ChannelData = record
        code = RadavConst.GetServerCode()
    )");
    EXPECT_EQ(Global<std::string>("code"), "es");
    // The C++ side must see the script's changes too, not just a copy inside Lua.
    EXPECT_EQ(AppData::ChannelData()->ChannelID, "2003");
    EXPECT_EQ(AppData::ChannelData()->Svn, 9);
    // Field types are enforced: text in a numeric field raises an error in the script.
    EXPECT_THROW(Run(R"(AppData.ChannelData.Svn = "nine")"), LuaException);
}

TEST_F(CoreBindingsTest, UtilitiesSeenByTheScripts) {
    // One call or property from each group is enough here, since the detailed tables are tested in
    // C++. This chunk checks names, argument passing and return types across the binding.
    Run(R"(
        digest = ScriptFramework.Util.md5("abc")
        upper = CommonUtils.CreateMD5Hash("abc")
        cmp = CommonUtils.CompareVersion("1.10", "1.9")
        speed = CommonUtils.TransformNetSpeedStr(3, 2)
        url = ScriptFramework.Util.NewUpdateInfoUrl
        common = ScriptFramework.Util.AppContentPath(true)
        months = DateUtils.GetMonthNames("en-US")
        CommonUtils.SavePlayerInfo("p.json", "7", "lv", "3")
        lv = CommonUtils.GetPlayerInfo("p.json", "7", "lv", "0")
    )");
    EXPECT_EQ(Global<std::string>("digest"), "900150983cd24fb0d6963f7d28e17f72");
    EXPECT_EQ(Global<std::string>("upper"), "900150983CD24FB0D6963F7D28E17F72");
    EXPECT_EQ(Global<int>("cmp"), 1);
    EXPECT_EQ(Global<std::string>("speed"), "1.5MB/s");
    // Channel "2011" and branch "beta" from SetUp are joined with an underscore in the query.
    EXPECT_EQ(Global<std::string>("url"),
              "https://api.test.example/version/upgrade/client_update_config?channel=2011_beta");
    // With true, the path stops at the streaming folder and has no platform subfolder.
    EXPECT_EQ(Global<std::string>("common"), (root_ / "streaming").string() + "/");
    EXPECT_THAT(Global<std::string>("months"), HasSubstr("January,February"));
    EXPECT_EQ(Global<std::string>("lv"), "3");
    // Both calls fail on the content of their argument, not its type: "1.x" has a non-numeric
    // part, and "zz-ZZ" is no known culture.
    EXPECT_THROW(Run(R"(CommonUtils.CompareVersion("1.x", "1"))"), LuaException);
    EXPECT_THROW(Run(R"(DateUtils.GetMonthNames("zz-ZZ"))"), LuaException);
}

}  // namespace
