// The first start's language choice from the process locale, through the road each platform
// takes: on Android the Java layer's Util.getSystemLanguage, elsewhere the engine's language.
// Both read the one set of device facts, so the same locale stores the same choice.

#include <cstdlib>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "core/MultiLanguageUtil.h"
#include "core/PersistentDataMgr.h"
#include "root/RadavClientBoot.h"
#include "engine/Application.h"
#include "engine/DeviceFacts.h"
#include "java/AndroidApp.h"
#include "lang_fixture.h"
#include "sdk/NativeToolkit.h"
#include "sdk/SDKUtils.h"

namespace {

using namespace langtest;

// Sets LC_ALL for the test and puts the old value back.
class LocaleScope {
public:
    LocaleScope() {
        if (const char* v = std::getenv("LC_ALL")) old_ = v;
    }
    ~LocaleScope() {
        if (old_) {
            ::setenv("LC_ALL", old_->c_str(), 1);
        } else {
            ::unsetenv("LC_ALL");
        }
        engine::Device::Reload();
    }
    void Set(const std::string& locale) {
        ::setenv("LC_ALL", locale.c_str(), 1);
        engine::Device::Reload();
    }

private:
    std::optional<std::string> old_;
};

class LangFirstStartTest : public LangEnv {
protected:
    void SetUp() override {
        LangEnv::SetUp();
        java::AndroidApp::Reset();
        MultiLanguageUtil::SetPlatformLanguageSource(&PlatformSystemLanguage);
    }
    // The app's folders follow the platform: the language list is written where it reads it.
    void OnPlatform(engine::RuntimePlatform platform) {
        engine::Application::SetPlatform(platform);
        ScriptFramework::Util::ResetCachedPaths();
        WriteFile(LanguageDir() / "SupportLanguage.txt", R"({"common":"en,pt,ph,id,zh,th"})");
    }
    std::string FirstStart() {
        PersistentDataMgr::DeleteKey(MultiLanguageUtil::SELECT_LANGUAGE_KEY);
        MultiLanguageUtil::GetPlayerLanguageShort();
        return PersistentDataMgr::GetString(MultiLanguageUtil::SELECT_LANGUAGE_KEY);
    }
};

TEST_F(LangFirstStartTest, TheProcessLocaleChoosesTheSameLanguageOnAndroidAndOnWindows) {
    struct Row {
        const char* locale;
        const char* stored;
    } rows[] = {
        {"pt_BR.UTF-8", "pt"}, {"id_ID.UTF-8", "id"},  // Java says "in"; the app's alias makes it "id"
        {"fil_PH.UTF-8", "ph"}, {"zh_TW.UTF-8", "zh"}, {"th_TH", "th"},
        {"de_DE.UTF-8", "en"},  // not in the app's list
        {"C", "en"},            // a locale that names no language
    };
    LocaleScope locale;
    for (auto platform : {engine::RuntimePlatform::Android, engine::RuntimePlatform::WindowsPlayer}) {
        for (const auto& row : rows) {
            SCOPED_TRACE(std::string(engine::ToString(platform)) + " " + row.locale);
            OnPlatform(platform);
            locale.Set(row.locale);
            EXPECT_EQ(FirstStart(), row.stored);
        }
    }
}

TEST_F(LangFirstStartTest, OneChangedFactIsTheSameAnswerOnEveryRoad) {
    LocaleScope locale;
    locale.Set("pt_BR.UTF-8");
    OnPlatform(engine::RuntimePlatform::Android);
    auto roads = [] {
        return std::string(engine::ToIsoCode(engine::Application::systemLanguage())) + "|" + SDKUtils::GetSystemLanguage() +
               "|" + NativeToolkit::GetLanguageCode() + "|" + SDKUtils::GetSystemCountry() + "|" + NativeToolkit::GetCountryCode();
    };
    EXPECT_EQ(roads(), "pt|pt|pt|BR|BR");
    engine::Device::Update([](engine::DeviceFacts& f) {
        f.language = "th";
        f.country = "TH";
    });
    EXPECT_EQ(roads(), "th|th|th|TH|TH");
    engine::Application::SetSystemLanguage(engine::SystemLanguage::Indonesian);
    EXPECT_EQ(roads(), "id|in|in|TH|TH") << "Java writes Indonesian as \"in\"";
}

}  // namespace
