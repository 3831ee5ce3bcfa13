// Localisation: the client-text files as tables of lines, the language list, the player's
// language choice as a table (listed, aliased, unlisted, list missing), the caches of the
// client texts, the start-up view texts of Localizable, and the language files the app ships.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <optional>
#include <set>

#include "core/Localizable.h"
#include "core/MultiLanguageUtil.h"
#include "core/MultiLanguageUtil_lua.h"
#include "core/PersistentDataMgr.h"
#include "lang_fixture.h"
#include "lua/State.h"

namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using namespace langtest;

// The helpers set up the three inputs of a language choice: the list file, the text files and the
// device language. The stored preference, the fourth, is set by the tests directly.
class LangTextsTest : public LangEnv {
protected:
    // Replaces the whole file, so a test can call it again to change or break the list halfway
    // through.
    void WriteList(const std::string& json) { WriteFile(LanguageDir() / "SupportLanguage.txt", json); }
    // The code goes into the file name as given and must already be in upper case: "PT" writes the
    // file that a lookup for "pt" reads.
    void WriteTexts(const std::string& upperCode, const std::string& text) {
        WriteFile(LanguageDir() / ("CSLocalizable_" + upperCode + ".txt"), text);
    }
    void Device(std::string code) {
        // The code is captured by copy because the source is called long after this helper has
        // returned.
        MultiLanguageUtil::SetPlatformLanguageSource([code] { return code; });
    }
};

// A line splits at its first " = ", blanks included, and the value then loses its first and last
// character, whatever they are. For A = B = "x" the key is A and the rest is B = "x"; dropping the
// B and the final quote leaves the odd value in the third row.
TEST(LangClientTextParse, TableOfLines) {
    struct Case {
        const char* what;
        std::vector<std::string> lines;
        std::map<std::string, std::string> expected;
    } cases[] = {
        {"plain entries", {R"(Tips = "Tips")", R"(Retry = "Try again")"}, {{"Tips", "Tips"}, {"Retry", "Try again"}}},
        {"a value holding the separator is kept whole", {R"(Q = "a = b = c")"}, {{"Q", "a = b = c"}}},
        {"the key ends at the first separator", {R"(A = B = "x")"}, {{"A", R"( = "x)"}}},
        {"first and last character dropped, no escapes resolved", {R"(N = "one\ntwo\"")"}, {{"N", R"(one\ntwo\")"}}},
        {"quotes not checked, only stripped", {"K = <v>"}, {{"K", "v"}}},
        {"empty value", {R"(E = "")"}, {{"E", ""}}},
        {"line without the separator skipped", {"no separator", "K=\"v\"", R"(T = "t")"}, {{"T", "t"}}},
        {"value shorter than two characters skipped", {"S = x", "S2 = "}, {}},
        {"key given twice: the later line wins", {R"(D = "1")", R"(D = "2")"}, {{"D", "2"}}},
        {"blanks kept in keys and values", {R"( Pad  = " v ")"}, {{" Pad ", " v "}}},
    };
    for (const auto& c : cases) {
        auto table = MultiLanguageUtil::ParseCSLocalizable(c.lines);
        // Copied into an ordered map to compare the table as a whole, so a surplus entry fails
        // just like a missing one.
        const std::map<std::string, std::string> got(table.begin(), table.end());
        EXPECT_EQ(got, c.expected) << c.what;
    }
}

TEST(LangClientTextParse, LinesOfAFile) {
    // The byte order mark is dropped, CR LF counts as one break, a lone CR or LF also breaks, and
    // the final break adds no empty line. The literal is written in two pieces because "a" is a
    // hex digit and would otherwise be read as part of the \xBF escape.
    EXPECT_THAT(MultiLanguageUtil::SplitTextLines("\xEF\xBB\xBF" "a\r\nb\nc\rd\n"), ElementsAre("a", "b", "c", "d"));
    EXPECT_THAT(MultiLanguageUtil::SplitTextLines("one"), ElementsAre("one"));
    EXPECT_THAT(MultiLanguageUtil::SplitTextLines(""), IsEmpty());
}

// The member named by the app key is used if the file has it, otherwise "common". An empty app key
// goes straight to "common", even when the file has a member with an empty name. Commas split and
// nothing is cleaned up: "en, pt,,id" gives four entries, one with a leading blank and one empty.
TEST(LangListParse, TableOfLists) {
    struct Case {
        const char* what;
        std::string text;
        std::string appKey;
        std::optional<std::vector<std::string>> expected;  // none: an error
    } cases[] = {
        {"the app's own member", R"({"common":"en","radavtest":"en,pt,ph"})", "radavtest", {{"en", "pt", "ph"}}},
        {"an app key absent from the file uses common", R"({"common":"en,es"})", "other", {{"en", "es"}}},
        {"no app key uses common", R"({"common":"en,es","":"pt"})", "", {{"en", "es"}}},
        {"nothing trimmed", R"({"common":"en, pt,,id"})", "", {{"en", " pt", "", "id"}}},
        {"an empty common gives nothing", R"({"common":""})", "", {{}}},
        {"no common and no app key", R"({"other":"en"})", "radavtest", std::nullopt},
        {"malformed JSON", R"({"common":"en")", "", std::nullopt},
        {"not an object", R"(["en"])", "", std::nullopt},
        {"a value that is not a text", R"({"common":["en"]})", "", std::nullopt},
    };
    for (const auto& c : cases) {
        if (c.expected) {
            EXPECT_EQ(MultiLanguageUtil::ParseLanguageList(c.text, c.appKey), *c.expected) << c.what;
        } else {
            // The parser throws on bad text, whereas GetSupportLanguage answers a broken file with
            // an empty list and a warning.
            EXPECT_THROW(MultiLanguageUtil::ParseLanguageList(c.text, c.appKey), std::runtime_error) << c.what;
        }
    }
}

TEST_F(LangTextsTest, SupportLanguageUsesTheAppKeyOfTheChannelRecord) {
    // "Radav Test" -> "radavtest".
    WriteList(R"({"common":"en","radavtest":"en,ph"})");
    EXPECT_THAT(MultiLanguageUtil::GetSupportLanguage(), ElementsAre("en", "ph"));
    // This name yields a key that the list lacks, so the answer falls back to "common".
    WriteChannel("Another App");
    EXPECT_THAT(MultiLanguageUtil::GetSupportLanguage(), ElementsAre("en"));
    // Cleared so that the warning checked below can only come from the broken list.
    ClearMessages();
    WriteList("{broken");
    EXPECT_THAT(MultiLanguageUtil::GetSupportLanguage(), IsEmpty());
    EXPECT_TRUE(Logged(engine::LogType::Warning, "SupportLanguage.txt"));
}

TEST_F(LangTextsTest, PlayerLanguageChoice) {
    // The "stored" column holds the main rule. With a usable list the result is saved, even when
    // it is only the fallback "en". With a missing, unreadable or empty list, "en" is returned but
    // not saved, so that a later call can still choose properly. Aliases are mapped before the
    // lookup: "fil" becomes "ph", which must itself be listed, and the comparison is
    // case-sensitive.
    struct Case {
        const char* what;
        std::optional<std::string> list;  // none: no list file
        std::string device;
        std::string chosen;
        bool stored;
    } cases[] = {
        {"listed", R"({"common":"en,pt"})", "pt", "pt", true},
        {"fil is ph", R"({"common":"en,ph"})", "fil", "ph", true},
        {"in is id", R"({"common":"en,id"})", "in", "id", true},
        {"alias not listed", R"({"common":"en,pt"})", "fil", "en", true},
        {"unlisted", R"({"common":"en,pt"})", "de", "en", true},
        {"case matters", R"({"common":"en,pt"})", "PT", "en", true},
        {"no device language", R"({"common":"en,pt"})", "", "en", true},
        {"list missing", std::nullopt, "pt", "en", false},
        {"list unreadable", "{", "pt", "en", false},
        {"list empty", R"({"common":""})", "pt", "en", false},
    };
    for (const auto& c : cases) {
        // Each row needs a clean start. A stored choice would be returned without looking at the
        // device or the list, and a list file left by the row before would spoil the rows that
        // write none. Removing a file that is not there is no error.
        PersistentDataMgr::DeleteKey(MultiLanguageUtil::SELECT_LANGUAGE_KEY);
        MultiLanguageUtil::Reset();
        fs::remove(LanguageDir() / "SupportLanguage.txt");
        if (c.list) WriteList(*c.list);
        Device(c.device);
        EXPECT_EQ(MultiLanguageUtil::GetPlayerLanguageShort(), c.chosen) << c.what;
        // The key is spelled out here instead of using the constant, so a changed constant, which
        // would orphan the choices players have already saved, makes the test fail.
        EXPECT_EQ(PersistentDataMgr::HasKey("SelectLanguage"), c.stored) << c.what;
        if (c.stored) {
            EXPECT_EQ(PersistentDataMgr::GetString("SelectLanguage"), c.chosen) << c.what;
        }
    }
}

TEST_F(LangTextsTest, StoredChoiceStaysAndAChoiceWithoutListIsMadeAgain) {
    Device("pt");
    // The list is not copied yet: "en" for now, nothing stored.
    EXPECT_EQ(MultiLanguageUtil::GetPlayerLanguageShort(), "en");
    WriteList(R"({"common":"en,pt"})");
    // Nothing was stored by the first call, so this one chooses again, now with a list that has
    // "pt", and saves the result.
    EXPECT_EQ(MultiLanguageUtil::GetPlayerLanguageShort(), "pt");
    EXPECT_THAT(MultiLanguageUtil::supportLanguage(), ElementsAre("en", "pt"));
    // From now on the stored value is the player's language, whatever the device or list say.
    Device("de");
    fs::remove(LanguageDir() / "SupportLanguage.txt");
    // "de" is unlisted and the list is gone, either of which would have given "en" in a fresh
    // choice.
    EXPECT_EQ(MultiLanguageUtil::GetPlayerLanguageShort(), "pt");
    // "es" was never in the list, yet it is returned as it stands: a stored value is not checked
    // against the list.
    PersistentDataMgr::SetString("SelectLanguage", "es");
    EXPECT_EQ(MultiLanguageUtil::GetPlayerLanguageShort(), "es");
    // These two go by the device and ignore the stored choice.
    EXPECT_EQ(MultiLanguageUtil::GetSystemLanguageShort(), "de");
    EXPECT_EQ(MultiLanguageUtil::FindLanguageShort(), "de");
}

// The last argument of GetCSLocalizableText decides where the text comes from: true accepts a
// table already in the cache, false reads the file again.
TEST_F(LangTextsTest, ClientTextsAreCachedPerLanguage) {
    // No file yet: empty texts, and nothing cached.
    EXPECT_EQ(MultiLanguageUtil::GetCSLocalizableText("pt", "Tips", true), "");
    WriteTexts("PT", "Tips = \"Dicas\"\nRetry = \"De novo\"\n");
    // The failed read above left no empty table behind, so even a call that accepts the cache
    // finds the new file.
    EXPECT_EQ(MultiLanguageUtil::GetCSLocalizableText("pt", "Tips", true), "Dicas");
    // An unknown key gives an empty text, not the key itself.
    EXPECT_EQ(MultiLanguageUtil::GetCSLocalizableText("pt", "Absent", true), "");
    // The cached table stays until a call asks for a reload.
    WriteTexts("PT", "Tips = \"Avisos\"\n");
    EXPECT_EQ(MultiLanguageUtil::GetCSLocalizableText("pt", "Tips", true), "Dicas");
    // A reload replaces the cached table as a whole and does not merge. The new file has no Retry,
    // so the next line finds none, although it accepts the cache.
    EXPECT_EQ(MultiLanguageUtil::GetCSLocalizableText("pt", "Tips", false), "Avisos");
    EXPECT_EQ(MultiLanguageUtil::GetCSLocalizableText("pt", "Retry", true), "");
    // A reload of a file that has gone gives empty texts.
    fs::remove(LanguageDir() / "CSLocalizable_PT.txt");
    EXPECT_EQ(MultiLanguageUtil::GetCSLocalizableText("pt", "Tips", false), "");
    // Codes name their file in upper case.
    WriteTexts("EN", "Tips = \"Tips\"\n");
    EXPECT_EQ(MultiLanguageUtil::GetCSLocalizableText("en", "Tips", true), "Tips");
}

TEST_F(LangTextsTest, LocalizableTextsInThePlayersLanguage) {
    // With the choice stored up front, these texts need neither a list file nor a device language.
    PersistentDataMgr::SetString("SelectLanguage", "pt");
    WriteTexts("PT", "CheckingVersion = \"Verificando\"\nUpdating = \"Atualizando\"\nLoading = \"Carregando\"\n"
                     "UpgradeTips = \"Baixar {0}? ({0})\"\nPCConnectAdministrator = \"Administrador\"\nRetry = \"De novo\"\n");
    EXPECT_EQ(Localizable::GetGameStateStr(GameStateType::AppStartup), "Verificando");
    EXPECT_EQ(Localizable::GetGameStateStr(GameStateType::AppUpdate), "Atualizando");
    EXPECT_EQ(Localizable::GetGameStateStr(GameStateType::AppRun), "Carregando");
    // 7 stands for a value with no text of its own; it gives an empty text and not an error.
    EXPECT_EQ(Localizable::GetGameStateStr(static_cast<GameStateType>(7)), "");
    // The argument is the current step, and the total is fixed by the method: 11 for the version
    // check and 1 for the update.
    EXPECT_EQ(Localizable::GetVersionCheckStr(3), "Verificando (3/11)");
    EXPECT_EQ(Localizable::GetUpdateCheckStr(1), "Atualizando (1/1)");
    // Both places marked {0} are filled, not just the first.
    EXPECT_EQ(Localizable::GetHotUpgradeTips("12.5MB"), "Baixar 12.5MB? (12.5MB)");
    EXPECT_EQ(Localizable::PCConnectAdministrator(), "Administrador");
    EXPECT_EQ(Localizable::Retry(), "De novo");
    // The file written above has no such entry.
    EXPECT_EQ(Localizable::Skip(), "");
    // Fixed texts do not depend on the language.
    EXPECT_EQ(Localizable::InitFaild(), "Failed initialization! Code:");
    EXPECT_EQ(Localizable::Confirm(), "Confirm");
    EXPECT_EQ(Localizable::VFileNotFound(), "Version file not found");
    EXPECT_EQ(Localizable::NoNetWorkTips(), "Tips:Make sure the network is valid before trying again.");
}

TEST_F(LangTextsTest, ShippedLanguageFilesCoverEveryListedLanguage) {
    const fs::path shipped = SourceDir() / "assets/StreamingAssets/CSLanguage";
    fs::create_directories(Streaming() / "CSLanguage");
    // GetCommonLanguage reads from the streaming-assets folder, so the shipped files are copied
    // there. Overwriting keeps a file already in that folder from stopping the copy.
    fs::copy(shipped, Streaming() / "CSLanguage", fs::copy_options::recursive | fs::copy_options::overwrite_existing);
    const std::vector<std::string> common = MultiLanguageUtil::GetCommonLanguage();
    // An assertion that ends the test, because front() on an empty list is undefined.
    ASSERT_GE(common.size(), 2u);
    EXPECT_EQ(common.front(), "en");
    // The shipped app's own member.
    std::vector<std::string> app = MultiLanguageUtil::ParseLanguageList(ReadFile(shipped / "SupportLanguage.txt"), "radav");
    // A set, so a language found in both lists is checked once.
    std::set<std::string> codes(common.begin(), common.end());
    codes.insert(app.begin(), app.end());
    // A text missing from a language file would reach the player as an empty string, so each of
    // these must be filled in for every code.
    const char* keys[] = {"CheckingVersion", "Updating", "Loading", "UpgradeTips", "DownLoadTips", "UseFlow",
                          "PCConnectAdministrator", "GoDownLoad", "ExitGame", "Update", "Retry", "AppOutDate",
                          "NewVersionApp", "Skip", "InitError", "NetWorkError", "UpgradeError", "ZipError", "Tips"};
    for (const auto& code : codes) {
        std::string upper = code;
        // The cast matters: std::toupper is undefined for a negative char.
        for (char& ch : upper) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
        const fs::path file = shipped / ("CSLocalizable_" + upper + ".txt");
        ASSERT_TRUE(fs::exists(file)) << file;
        auto table = MultiLanguageUtil::ParseCSLocalizable(MultiLanguageUtil::SplitTextLines(ReadFile(file)));
        // operator[] adds an empty text for a key that is not there, so a missing entry and an
        // empty one fail alike.
        for (const char* key : keys) EXPECT_FALSE(table[key].empty()) << code << " " << key;
        // The download size is put in at this mark; a translation without it would ask the player
        // without naming the size.
        EXPECT_NE(table["UpgradeTips"].find("{0}"), std::string::npos) << code;
    }
}

}  // namespace

// The scripts' view: the binding of MultiLanguageUtil through real LuaJIT.
TEST_F(LangTextsTest, ScriptsReachMultiLanguageUtil) {
    WriteList(R"({"common":"en,ph"})");
    WriteTexts("PH", "Tips = \"Paalala\"\n");
    Device("fil");
    lua::State state;
    // The binding must be in place before the script runs, since its first line reads the global
    // table.
    BindMultiLanguageUtil(state);
    // The device says "fil", and the script already sees "ph" from GetSystemLanguageShort, so the
    // alias is applied there too. Lua lists start at 1, which makes "ph" the second entry. Lookups
    // that find nothing give empty tables, not nil, so next() can be called on them, and a nil
    // object is accepted by the switch.
    state.DoString(R"(
        local M = MultiLanguageUtil
        assert(M.SELECT_LANGUAGE_KEY == "SelectLanguage" and M.DEFAULT_LANGUAGE == "en")
        assert(M.GetSystemLanguageShort() == "ph")
        local lang = M.GetPlayerLanguageShort()
        assert(lang == "ph", lang)
        assert(M.GetCSLocalizableText(lang, "Tips", true) == "Paalala")
        assert(M.GetCSLocalizableText(lang, "Nope", false) == "")
        local list = M.GetSupportLanguage()
        assert(#list == 2 and list[2] == "ph")
        local data = M.ReadLanguageLabelInfo("en", true)
        assert(data.language == "en" and next(data.allLabelData) == nil)
        assert(next(M.FindLableInfoByPath("Assets/UI/Login", "en")) == nil)
        assert(M.ChangeGameObjectLanuage("Assets/UI/Login.prefab", nil, "en") == nil)
    )", "=lang");
    // The choice made from the script has gone into the same preference store that the native side
    // reads.
    EXPECT_EQ(PersistentDataMgr::GetString("SelectLanguage"), "ph");
}
