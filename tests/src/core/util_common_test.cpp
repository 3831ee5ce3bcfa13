// CommonUtils: key-value files under the data root, version comparison, speed texts, escaping,
// the upper-case MD5 and the small lookups.

#include <cctype>
#include <locale>
#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "core/CommonUtils.h"
#include "core/Util.h"
#include "util_test_env.h"

namespace {

using coretest::EngineEnv;
using coretest::ReadFile;
using coretest::WriteFile;
namespace fs = std::filesystem;

// Drives CommonUtils against a started engine and checks both what it returns and what it leaves
// on disk. Every test gets a new fixture and its own SetUp run, then calls the static functions
// directly. DataRoot() and Json() look at the files without going through CommonUtils, so a wrong
// write cannot be hidden by a matching wrong read. The table tests at the end need no files, but
// share the engine state, such as reachability and device language, which they set before each
// call.
class CommonUtilsTest : public EngineEnv {
protected:
    void SetUp() override {
        EngineEnv::SetUp();
        StartEngine();
    }
    // Spelled out by hand instead of asking Util::DataPath(), so the tests also notice when the
    // folder itself moves.
    fs::path DataRoot() const { return root_ / "persistent" / "scriptframework"; }
    // Comparing parsed values keeps key order and spacing out of the checks. Parsing throws on
    // empty or malformed text, so tests of such files compare the raw bytes instead.
    nlohmann::json Json(const std::string& file) { return nlohmann::json::parse(ReadFile(DataRoot() / file)); }
};

// ---- key-value files ----

TEST_F(CommonUtilsTest, FileRootIsTheDataRoot) {
    EXPECT_EQ(CommonUtils::FileRootPath(), ScriptFramework::Util::DataPath());
}

TEST_F(CommonUtilsTest, GetFileContentCreatesAMissingFileAndItsFolder) {
    // Reading has a side effect: the missing file and both folders above it are created, and "" is
    // returned. The next check relies on this call.
    EXPECT_EQ(CommonUtils::GetFileContent("cfg/sub/settings.json"), "");
    EXPECT_TRUE(fs::is_regular_file(DataRoot() / "cfg/sub/settings.json"));
    CommonUtils::SaveFileContent("cfg/sub/settings.json", "{\"a\":\"1\"}");
    EXPECT_EQ(CommonUtils::GetFileContent("cfg/sub/settings.json"), "{\"a\":\"1\"}");
    CommonUtils::SaveFileContent("cfg/sub/settings.json", "x");  // replaces
    EXPECT_EQ(CommonUtils::GetFileContent("cfg/sub/settings.json"), "x");
    // No ".tmp" sibling may remain once the saves have returned.
    EXPECT_FALSE(fs::exists(DataRoot() / "cfg/sub/settings.json.tmp"));
}

// The steps build on one file, so their order matters: each check sees what the earlier saves and
// deletions left.
TEST_F(CommonUtilsTest, SimpleFiles) {
    EXPECT_EQ(CommonUtils::GetByFile("simple.json", "k", "default"), "default");
    CommonUtils::SaveToFile("simple.json", "k", "v");
    CommonUtils::SaveToFile("simple.json", "n", "中文");
    EXPECT_EQ(CommonUtils::GetByFile("simple.json", "k", "default"), "v");
    EXPECT_EQ(CommonUtils::GetByFile("simple.json", "n", ""), "中文");
    EXPECT_EQ(CommonUtils::GetByFile("simple.json", "other", "d"), "d");
    EXPECT_EQ(Json("simple.json"), (nlohmann::json{{"k", "v"}, {"n", "中文"}}));

    // Only the named key goes; "n" must survive the rewrite, including its non-ASCII text.
    CommonUtils::DelByFile("simple.json", "k");
    EXPECT_EQ(Json("simple.json"), (nlohmann::json{{"n", "中文"}}));

    // SaveKeyFile replaces the whole content, while SaveToFile merges: {"n": ...} becomes {"only":
    // "1"} and "n" is lost.
    CommonUtils::SaveKeyFile("simple.json", "only", "1");
    EXPECT_EQ(Json("simple.json"), (nlohmann::json{{"only", "1"}}));

    CommonUtils::DelByFile("fresh.json", "x");  // empty file: "{}"
    EXPECT_EQ(ReadFile(DataRoot() / "fresh.json"), "{}");
}

TEST_F(CommonUtilsTest, NumbersInAFileReadAsTheirText) {
    // The file is written by hand because the save calls used here take string values only.
    // Scalars are read as their JSON text, so 12 gives "12" and true gives "true".
    WriteFile(DataRoot() / "typed.json", R"({"n": 12, "f": true, "o": {"x": "y"}})");
    EXPECT_EQ(CommonUtils::GetByFile("typed.json", "n", ""), "12");
    EXPECT_EQ(CommonUtils::GetByFile("typed.json", "f", ""), "true");
    // A nested object has no plain text form, so the read throws instead of falling back to the
    // default.
    EXPECT_THROW(CommonUtils::GetByFile("typed.json", "o", ""), std::runtime_error);
}

// Player files have two levels, player id and then key. The default is returned when either level
// is missing: "1002" exists but has no "vip", and "1003" does not exist at all.
TEST_F(CommonUtilsTest, PlayerFiles) {
    EXPECT_EQ(CommonUtils::GetPlayerInfo("players/info.json", "1001", "level", "0"), "0");
    EXPECT_TRUE(fs::is_regular_file(DataRoot() / "players/info.json"));  // created empty
    EXPECT_EQ(ReadFile(DataRoot() / "players/info.json"), "");
    CommonUtils::SavePlayerInfo("players/info.json", "1001", "level", "5");
    CommonUtils::SavePlayerInfo("players/info.json", "1001", "vip", "1");
    CommonUtils::SavePlayerInfo("players/info.json", "1002", "level", "2");
    EXPECT_EQ(CommonUtils::GetPlayerInfo("players/info.json", "1001", "level", "0"), "5");
    EXPECT_EQ(CommonUtils::GetPlayerInfo("players/info.json", "1001", "vip", "0"), "1");
    EXPECT_EQ(CommonUtils::GetPlayerInfo("players/info.json", "1002", "vip", "0"), "0");
    EXPECT_EQ(CommonUtils::GetPlayerInfo("players/info.json", "1003", "level", "0"), "0");
    // Comparing the whole file shows that values are stored as strings ("5", not 5), that a second
    // save for "1001" keeps the first, and that the failed lookups added no entries.
    EXPECT_EQ(Json("players/info.json"),
              (nlohmann::json{{"1001", {{"level", "5"}, {"vip", "1"}}}, {"1002", {{"level", "2"}}}}));
}

TEST_F(CommonUtilsTest, MalformedJsonIsReportedAndNeverRepaired) {
    // Cut off after the comma, so the text starts like a usable object but cannot be parsed.
    const std::string broken = "{\"k\": \"v\",";
    WriteFile(DataRoot() / "broken.json", broken);
    EXPECT_THROW(CommonUtils::GetByFile("broken.json", "k", ""), std::runtime_error);
    EXPECT_THROW(CommonUtils::SaveToFile("broken.json", "k", "w"), std::runtime_error);
    EXPECT_THROW(CommonUtils::DelByFile("broken.json", "k"), std::runtime_error);
    EXPECT_THROW(CommonUtils::SavePlayerInfo("broken.json", "1", "k", "w"), std::runtime_error);
    // The write calls must fail before touching the file. Its bytes are compared as they are,
    // since Json() would throw on this content.
    EXPECT_EQ(ReadFile(DataRoot() / "broken.json"), broken);
    // Well-formed JSON is not enough: the top level must be an object, so an array is refused as
    // well.
    WriteFile(DataRoot() / "list.json", "[1,2]");
    EXPECT_THROW(CommonUtils::GetByFile("list.json", "k", ""), std::runtime_error);
}

TEST_F(CommonUtilsTest, FileNamesMustStayUnderTheDataRoot) {
    // The names cover a parent step, an absolute path, a path that enters "a" but climbs out by
    // two, a backslash and the empty name. All four entry points must refuse each of them.
    for (const char* bad : {"../outside.json", "/tmp/abs.json", "a/../../x.json", "a\\b.json", ""}) {
        EXPECT_THROW(CommonUtils::GetFileContent(bad), std::invalid_argument) << bad;
        EXPECT_THROW(CommonUtils::SaveFileContent(bad, "x"), std::invalid_argument) << bad;
        EXPECT_THROW(CommonUtils::SaveToFile(bad, "k", "v"), std::invalid_argument) << bad;
        EXPECT_THROW(CommonUtils::SaveKeyFile(bad, "k", "v"), std::invalid_argument) << bad;
    }
    // From persistent/scriptframework, "../outside.json" would land in persistent, so this looks
    // for a write made before the exception.
    EXPECT_FALSE(fs::exists(root_ / "persistent" / "outside.json"));
}

// ---- versions ----

TEST_F(CommonUtilsTest, CompareVersionTable) {
    struct Case {
        const char* a;
        const char* b;
        int expected;
    };
    const Case cases[] = {
        {"1.2", "1.2.0", 0}, {"1.10", "1.9", 1}, {"2", "10", -1},      {"1.0.5", "1.0.5", 0},
        {"1.0.6", "1.0.5", 1}, {"0.9.9", "1.0", -1}, {"1.2.0.1", "1.2", 1}, {"01.2", "1.2", 0},
        {"2147483647", "1", 1},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(CommonUtils::CompareVersion(c.a, c.b), c.expected) << c.a << " vs " << c.b;
        // Swapping the arguments must flip the sign, and equality stays 0.
        EXPECT_EQ(CommonUtils::CompareVersion(c.b, c.a), -c.expected) << c.b << " vs " << c.a;
    }
    // The other argument is a valid "1", so the exception can only come from the bad text. Both
    // positions are tried because each argument has to be checked. 2147483648 is one above the
    // largest accepted part.
    for (const char* bad : {"", "1..2", "1.a", "1.2 ", "v1", "1.2.", "2147483648", "0x10"}) {
        EXPECT_THROW(CommonUtils::CompareVersion(bad, "1"), std::invalid_argument) << bad;
        EXPECT_THROW(CommonUtils::CompareVersion("1", bad), std::invalid_argument) << bad;
    }
}

// ---- speed texts ----

TEST_F(CommonUtilsTest, TransformNetSpeedStrTable) {
    struct Case {
        double distance;
        double time;
        const char* expected;
    };
    // The rate is distance / time in MB/s: 3 / 2 gives "1.5MB/s" and 1 / 2 gives 0.5 * 1024 =
    // "512KB/s". Exactly 1 still shows as 1024KB, and 0.001 as 1048B. Digits are cut, not rounded:
    // 1.99 gives 1.9, and 0.0015 * 1024 = 1.536 gives 1KB. A whole number of megabytes has no
    // ".0".
    const Case cases[] = {
        {3, 2, "1.5MB/s"},       {1, 2, "512KB/s"},   {0.001, 1, "1048B/s"},  {2.3, 1, "2.3MB/s"},
        {1.99, 1, "1.9MB/s"},    {4, 2, "2MB/s"},     {1, 1, "1024KB/s"},     {0, 5, "0B/s"},
        {1234.56, 1, "1234.5MB/s"}, {0.0015, 1, "1KB/s"}, {0.0000005, 1, "0B/s"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(CommonUtils::TransformNetSpeedStr(c.distance, c.time), c.expected) << c.distance << "/" << c.time;
    }
    // Time must be above zero and distance must not be negative; a distance of 0 is valid and
    // appears in the table as "0B/s".
    EXPECT_THROW(CommonUtils::TransformNetSpeedStr(1, 0), std::invalid_argument);
    EXPECT_THROW(CommonUtils::TransformNetSpeedStr(1, -1), std::invalid_argument);
    EXPECT_THROW(CommonUtils::TransformNetSpeedStr(-1, 1), std::invalid_argument);
}

TEST_F(CommonUtilsTest, SpeedTextIsCultureInvariant) {
    // A process-wide locale with a decimal comma does not change the texts.
    struct DecimalComma : std::numpunct<char> {
        char do_decimal_point() const override { return ','; }
    };
    // The new locale takes ownership of the facet, so there is no delete. The call returns the
    // locale it replaces, which is kept for the restore below.
    const std::locale previous = std::locale::global(std::locale(std::locale::classic(), new DecimalComma));
    // The rate 1.5 needs a decimal separator, so formatting that followed the global locale would
    // give "1,5MB/s" here.
    EXPECT_EQ(CommonUtils::TransformNetSpeedStr(3, 2), "1.5MB/s");
    EXPECT_EQ(CommonUtils::TransformNetSpeedStr(1, 2), "512KB/s");
    // The global locale belongs to the process, so it has to go back before other tests format
    // numbers.
    std::locale::global(previous);
}

// ---- escaping, MD5, lookups ----

TEST_F(CommonUtilsTest, EscapeURLTable) {
    // Spaces become "+", and other escaped bytes become "%" with upper-case hex digits. "-", "_",
    // "." and "*" pass through, while "~" does not. Escaping works on UTF-8 bytes, so "ç" gives
    // two groups.
    const std::pair<const char*, const char*> cases[] = {
        {"abcXYZ019", "abcXYZ019"},
        {"a b", "a+b"},
        {"a/b?c=d&e", "a%2Fb%3Fc%3Dd%26e"},
        {"-_.*~", "-_.*%7E"},
        {"ç", "%C3%A7"},
        {"", ""},
    };
    for (const auto& [in, out] : cases) EXPECT_EQ(CommonUtils::EscapeURL(in), out) << in;
}

// For ASCII text the result matches Util::md5 apart from letter case. The last input is split into
// two literals because a "b" directly after \xA7 would be read as part of the hex escape.
TEST_F(CommonUtilsTest, CreateMD5HashIsTheUpperCaseDigestOfAsciiBytes) {
    EXPECT_EQ(CommonUtils::CreateMD5Hash("abc"), "900150983CD24FB0D6963F7D28E17F72");
    std::string lower = ScriptFramework::Util::md5("https://cdn.example/a.png");
    std::string upper = CommonUtils::CreateMD5Hash("https://cdn.example/a.png");
    // The cast to unsigned char is needed because std::toupper is undefined for negative char
    // values other than EOF.
    for (char& c : lower) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    EXPECT_EQ(upper, lower);
    // Every non-ASCII character counts as one "?".
    EXPECT_EQ(CommonUtils::CreateMD5Hash("a\xC3\xA7" "b\xE4\xB8\xAD"), CommonUtils::CreateMD5Hash("a?b?"));
}

TEST_F(CommonUtilsTest, WifiMeansLocalAreaNetwork) {
    using engine::NetworkReachability;
    // Of the three reachability values only the local network counts as Wi-Fi; a carrier
    // connection gives false even though the network is reachable.
    engine::Application::SetInternetReachability(NetworkReachability::ViaLocalAreaNetwork);
    EXPECT_TRUE(CommonUtils::IsWifiConnect());
    engine::Application::SetInternetReachability(NetworkReachability::ViaCarrierDataNetwork);
    EXPECT_FALSE(CommonUtils::IsWifiConnect());
    engine::Application::SetInternetReachability(NetworkReachability::NotReachable);
    EXPECT_FALSE(CommonUtils::IsWifiConnect());
}

TEST_F(CommonUtilsTest, KeyCodeNumbers) {
    // Names are matched without regard to case: "Z" gives 122, the code of the lower-case letter,
    // and "Return" gives 13.
    const std::pair<const char*, int> cases[] = {{"a", 97},     {"Z", 122},      {"0", 48},     {"9", 57},
                                                 {"escape", 27}, {"Return", 13}, {"space", 32}, {"backspace", 8},
                                                 {"tab", 9},    {"delete", 127}};
    for (const auto& [name, code] : cases) EXPECT_EQ(CommonUtils::GetKeyCodeNum(name), code) << name;
    // An unknown or empty name throws, so callers never receive a placeholder code.
    EXPECT_THROW(CommonUtils::GetKeyCodeNum("nokey"), std::invalid_argument);
    EXPECT_THROW(CommonUtils::GetKeyCodeNum(""), std::invalid_argument);
    CommonUtils::ReportException("name", "message", "stack");  // an empty hook
}

TEST_F(CommonUtilsTest, EngineLanguageCodeFollowsTheDeviceLanguage) {
    engine::Application::SetSystemLanguage(engine::SystemLanguage::Portuguese);
    EXPECT_EQ(CommonUtils::GetLangASEngineLanguageCode(), static_cast<int>(engine::SystemLanguage::Portuguese));
    engine::Application::SetSystemLanguage(engine::SystemLanguage::Unknown);
    // Unknown is expected as a literal 0, not as a cast of the enum value like the language above.
    EXPECT_EQ(CommonUtils::GetLangASEngineLanguageCode(), 0);
    // Codes ignore case ("PT"), and both "tl" and "fil" lead to Filipino. An unrecognised or empty
    // code gives Unknown instead of an exception.
    const std::pair<const char*, engine::SystemLanguage> codes[] = {
        {"en", engine::SystemLanguage::English}, {"PT", engine::SystemLanguage::Portuguese},
        {"tl", engine::SystemLanguage::Filipino}, {"fil", engine::SystemLanguage::Filipino},
        {"xx", engine::SystemLanguage::Unknown},  {"", engine::SystemLanguage::Unknown}};
    for (const auto& [code, language] : codes) EXPECT_EQ(engine::SystemLanguageFromCode(code), language) << code;
    EXPECT_STREQ(engine::ToIsoCode(engine::SystemLanguage::Indonesian), "id");
}

}  // namespace
