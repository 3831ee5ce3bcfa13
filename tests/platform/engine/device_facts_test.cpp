// The device facts: made from the process locale and the machine, changed in one place for the
// engine's own readers, and the one free-space reader.

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "engine/Application.h"
#include "engine/DeviceFacts.h"
#include "engine/SystemInfo.h"

namespace {

namespace fs = std::filesystem;

// Sets the locale variables for one test and puts them back.
class EnvScope {
public:
    EnvScope() {
        for (const char* name : kNames) saved_[Index(name)] = Get(name);
    }
    // A variable that was not set is unset again instead of being set to an empty string. The
    // Reload afterwards rebuilds the facts from the restored environment and drops changes a test
    // made through Update or the setters.
    ~EnvScope() {
        for (const char* name : kNames) {
            const auto& v = saved_[Index(name)];
            v ? ::setenv(name, v->c_str(), 1) : ::unsetenv(name);
        }
        engine::Device::Reload();
    }
    // A null value unsets the variable. Only the names in kNames are saved and put back.
    void Set(const char* name, const char* value) { value ? ::setenv(name, value, 1) : ::unsetenv(name); }

private:
    // The position of a name here is its slot in saved_, so the list, the loop in Index and the
    // array size have to agree.
    static constexpr const char* kNames[] = {"LC_ALL", "LC_MESSAGES", "LANG", "TZ"};
    static int Index(const char* name) {
        for (int i = 0; i < 4; ++i)
            if (std::string(kNames[i]) == name) return i;
        return 0;
    }
    // Copies the value, because the pointer from getenv may become invalid once setenv changes the
    // variable.
    static std::optional<std::string> Get(const char* name) {
        const char* v = std::getenv(name);
        return v ? std::optional<std::string>(v) : std::nullopt;
    }
    std::optional<std::string> saved_[4];
};

TEST(DeviceFacts, LocalesAreReadAsTheEngineReadsThem) {
    struct Row {
        const char* locale;
        const char* language;
        const char* country;
    } rows[] = {
        {"pt_BR.UTF-8", "pt", "BR"}, {"zh_TW", "zh", "TW"}, {"de", "de", ""}, {"sr_RS@latin", "sr", "RS"},
        {"EN-us", "en", "US"},       {"C", "", ""},         {"POSIX", "", ""}, {"", "", ""},
    };
    for (const auto& r : rows) {
        const auto parts = engine::ParseLocale(r.locale);
        EXPECT_EQ(parts.language, r.language) << r.locale;
        EXPECT_EQ(parts.country, r.country) << r.locale;
    }

    EnvScope env;
    // LC_ALL goes first because a value from the surrounding environment would win over
    // LC_MESSAGES.
    env.Set("LC_ALL", nullptr);
    env.Set("LC_MESSAGES", "th_TH.UTF-8");  // the first one set wins
    env.Set("LANG", "fr_FR.UTF-8");
    // The leading colon is allowed in TZ and is not part of the zone name expected below.
    env.Set("TZ", ":Asia/Bangkok");
    engine::Device::Reload();
    const auto f = engine::Device::Facts();
    EXPECT_EQ(f.language, "th");
    EXPECT_EQ(f.country, "TH");
    EXPECT_EQ(f.timeZone, "Asia/Bangkok");
    EXPECT_EQ(engine::Application::systemLanguage(), engine::SystemLanguage::Thai);
    EXPECT_EQ(f.deviceId.size(), 32u);
    EXPECT_EQ(f.androidId, f.deviceId.substr(0, 16));
    EXPECT_EQ(f.advertisingId.size(), 36u);
    // In the 8-4-4-4-12 form of a UUID, index 14 is the version digit: 8 + 1 + 4 + 1.
    EXPECT_EQ(f.advertisingId[14], '4');
    EXPECT_EQ(engine::Device::FromMachine().deviceId, f.deviceId) << "stable for the machine";

    // The language part is "zh" for both kinds of Chinese; the country HK decides for the
    // traditional one.
    env.Set("LC_MESSAGES", "zh_HK.UTF-8");
    engine::Device::Reload();
    EXPECT_EQ(engine::Application::systemLanguage(), engine::SystemLanguage::ChineseTraditional);
}

TEST(DeviceFacts, TheEngineSettersChangeTheOneFact) {
    EnvScope env;
    engine::Device::Reload();
    engine::Application::SetSystemLanguage(engine::SystemLanguage::Portuguese);
    EXPECT_EQ(engine::Device::Facts().language, "pt");
    // With HK left in place, "zh" would still read as traditional Chinese, so choosing the
    // simplified one also has to move the country to CN.
    engine::Device::Update([](engine::DeviceFacts& f) { f.country = "HK"; });
    engine::Application::SetSystemLanguage(engine::SystemLanguage::ChineseSimplified);
    EXPECT_EQ(engine::Application::systemLanguage(), engine::SystemLanguage::ChineseSimplified);
    EXPECT_EQ(engine::Device::Facts().country, "CN");
    engine::Application::SetDeviceUniqueIdentifier("dev-1");
    EXPECT_EQ(engine::Device::Facts().deviceId, "dev-1");
    EXPECT_EQ(engine::SystemInfo::deviceUniqueIdentifier(), "dev-1");
    engine::Application::SetInternetReachability(engine::NetworkReachability::NotReachable);
    EXPECT_EQ(engine::Device::Facts().network, engine::NetworkReachability::NotReachable);
    engine::Device::Reload();
    EXPECT_EQ(engine::Application::internetReachability(), engine::NetworkReachability::ViaLocalAreaNetwork);
    EXPECT_NE(engine::Device::Facts().deviceId, "dev-1");
}

// Has no EnvScope, so it calls Reload itself, at the start and again to drop the fixed value.
TEST(DeviceFacts, FreeSpaceIsMeasuredAtTheNearestFolderAndMayBeFixed) {
    engine::Device::Reload();
    const fs::path root = fs::temp_directory_path();
    const auto here = engine::Device::Space(root.string());
    ASSERT_TRUE(here.has_value());
    EXPECT_GT(here->totalBytes, 0);
    EXPECT_LE(here->freeBytes, here->totalBytes);
    const auto deeper = engine::Device::Space((root / "no" / "such" / "folder").string());
    ASSERT_TRUE(deeper.has_value()) << "the nearest existing folder is measured";
    // Compares the total size, since free space can change between two calls while other programs
    // write.
    EXPECT_EQ(deeper->totalBytes, here->totalBytes);
    EXPECT_TRUE(engine::Device::Space("").has_value()) << "\"\" is the root";

    // Replaces just the free figure; the total is still measured.
    engine::Device::Update([](engine::DeviceFacts& f) { f.fixedFreeBytes = 42; });
    EXPECT_EQ(engine::Device::Space(root.string())->freeBytes, 42);
    EXPECT_EQ(engine::Device::Space(root.string())->totalBytes, here->totalBytes);
    engine::Device::Reload();
    EXPECT_NE(engine::Device::Space(root.string())->freeBytes, 42);
}

}  // namespace
