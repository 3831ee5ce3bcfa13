// The device language where no platform bridge gives one: the engine's device language, so the
// player-language choice works off the device as well; a platform source set later wins.

#include <optional>
#include <string>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "core/MultiLanguageUtil.h"
#include "core/PersistentDataMgr.h"
#include "engine/Application.h"
#include "lang_fixture.h"

namespace {

using namespace langtest;
using engine::SystemLanguage;

class LangDefaultTest : public LangEnv {
protected:
    void SetUp() override {
        LangEnv::SetUp();
        WriteFile(LanguageDir() / "SupportLanguage.txt", R"({"common":"en,pt,ph,id,zh"})");
    }
    std::string Choose() {
        PersistentDataMgr::DeleteKey(MultiLanguageUtil::SELECT_LANGUAGE_KEY);
        return MultiLanguageUtil::GetPlayerLanguageShort();
    }
};

TEST_F(LangDefaultTest, TheEngineDeviceLanguageChoosesWithoutAPlatformSource) {
    struct Case {
        SystemLanguage device;
        std::string shortCode;
        std::string chosen;
    } cases[] = {
        {SystemLanguage::Portuguese, "pt", "pt"},
        {SystemLanguage::Filipino, "ph", "ph"},
        {SystemLanguage::Indonesian, "id", "id"},
        {SystemLanguage::ChineseTraditional, "zh", "zh"},
        {SystemLanguage::German, "de", "en"},  // not in the app's list
        {SystemLanguage::Unknown, "", "en"},
    };
    for (const auto& c : cases) {
        engine::Application::SetSystemLanguage(c.device);
        EXPECT_EQ(MultiLanguageUtil::GetSystemLanguageShort(), c.shortCode) << c.shortCode;
        EXPECT_EQ(MultiLanguageUtil::FindLanguageShort(), c.shortCode) << c.shortCode;
        EXPECT_EQ(Choose(), c.chosen) << c.shortCode;
        EXPECT_EQ(PersistentDataMgr::GetString(MultiLanguageUtil::SELECT_LANGUAGE_KEY), c.chosen) << c.shortCode;
    }
}

TEST_F(LangDefaultTest, APlatformSourceOverridesTheEngineAndResetBringsItBack) {
    engine::Application::SetSystemLanguage(SystemLanguage::Portuguese);
    MultiLanguageUtil::SetPlatformLanguageSource([] { return std::string("in"); });
    EXPECT_EQ(MultiLanguageUtil::GetSystemLanguageShort(), "id");
    EXPECT_EQ(Choose(), "id");
    // A platform that gives no language is taken at its word: no fall-back to the engine.
    MultiLanguageUtil::SetPlatformLanguageSource([] { return std::string(); });
    EXPECT_EQ(MultiLanguageUtil::GetSystemLanguageShort(), "");
    EXPECT_EQ(Choose(), "en");
    MultiLanguageUtil::Reset();
    EXPECT_EQ(MultiLanguageUtil::GetSystemLanguageShort(), "pt");
    EXPECT_EQ(Choose(), "pt");
}

}  // namespace
