// Template labels: label files as tables of lines (sections, entries, escapes, line cuts), the
// label data read from the content bundles with theme merges, a template instance translated
// under the UI root and left alone elsewhere, and the per-language children of
// MultiLanguageChildUtil.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "core/MultiLanguageChildUtil.h"
#include "core/MultiLanguageUtil.h"
#include "core/PersistentDataMgr.h"
#include "engine/GameObject.h"
#include "engine/Resources.h"
#include "engine/Scene.h"
#include "lang_fixture.h"
#include "uikit/Widgets.h"

namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using namespace langtest;
using Sections = std::map<std::string, std::map<std::string, std::string>>;

// Sample files from the source tree. Tests copy their contents into the temporary folders or
// bundles and leave the originals alone.
const fs::path kData = fs::path(RADAV_TEST_DATA_DIR) / "lang";
// The path under which the English labels are looked up. The language code is upper case in the
// file name, though calls pass "en".
constexpr const char* kLabelAsset = "Assets/Arts/Config/Runtime/Language/PrefabLabelIn_EN.txt";

// Copies into ordered standard maps, so a whole parse result can be compared with a literal table
// in one check.
Sections AsSections(const YarrowhallLabelLanguageData& data) {
    Sections out;
    for (const auto& [key, labels] : data.allLabelData) out[key] = {labels.begin(), labels.end()};
    return out;
}

TEST(LangLabelParse, TableOfLines) {
    struct Case {
        const char* what;
        std::vector<std::string_view> lines;
        Sections expected;
    } cases[] = {
        {"a section and its entries",
         {"-------- Prefab:Assets/UI/Login.prefab", R"(Login/Title = "Hello")", R"(Login/Panel/Ok = "OK")"},
         {{"Assets/UI/Login", {{"Login/Title", "Hello"}, {"Login/Panel/Ok", "OK"}}}}},
        {"every .prefab leaves the key", {"-------- Prefab:Assets/a.prefab/B.prefab", R"(B/x = "1")"}, {{"Assets/a/B", {{"B/x", "1"}}}}},
        {"an empty line ends the section",
         {"-------- Prefab:A.prefab", R"(A/x = "1")", "", R"(A/y = "2")"},
         {{"A", {{"A/x", "1"}}}}},
        {"a line without the separator ends it",
         {"-------- Prefab:A.prefab", R"(A/x = "1")", "# comment", R"(A/y = "2")"},
         {{"A", {{"A/x", "1"}}}}},
        {"a header right after entries starts the next section",
         {"-------- Prefab:A.prefab", R"(A/x = "1")", "-------- Prefab:B.prefab", R"(B/y = "2")"},
         {{"A", {{"A/x", "1"}}}, {"B", {{"B/y", "2"}}}}},
        {"lines outside sections are ignored", {R"(A/x = "1")", "text"}, {}},
        {"escapes resolved",
         {"-------- Prefab:A.prefab", R"(A/n = "one\ntwo")", R"(A/t = "a\tb")", R"(A/q = "say \"hi\"")",
          R"(A/b = "back\\n")", R"(A/u = "\u00e9\x41\101")"},
         {{"A", {{"A/n", "one\ntwo"}, {"A/t", "a\tb"}, {"A/q", "say \"hi\""}, {"A/b", "back\\n"}, {"A/u", "\xC3\xA9" "AA"}}}}},
        {"a line that does not match is skipped, the section goes on",
         {"-------- Prefab:A.prefab", "A/x = no quotes", R"(A/bad = "\q")", R"(A/y = "2")"},
         {{"A", {{"A/y", "2"}}}}},
        {"the key runs to the last separator with a quote after it",
         {"-------- Prefab:A.prefab", R"(A/k = "say = "hi"")", R"(A/v = "x = ")"},
         {{"A", {{R"(A/k = "say)", "hi\""}, {"A/v", "x = "}}}}},
        {"later entries replace earlier ones",
         {"-------- Prefab:A.prefab", R"(A/x = "1")", R"(A/x = "2")", "", "-------- Prefab:A.prefab", R"(A/y = "3")"},
         {{"A", {{"A/x", "2"}, {"A/y", "3"}}}}},
        {"an empty section", {"-------- Prefab:A.prefab"}, {{"A", {}}}},
    };
    // Each row gets a new object, so no section carries over from the row before. The checks don't
    // stop the loop, and the row's text tells which one failed.
    for (const auto& c : cases) {
        YarrowhallLabelLanguageData data("en", c.lines);
        EXPECT_EQ(AsSections(data), c.expected) << c.what;
        EXPECT_EQ(data.language, "en");
    }
}

// The separator is chosen once for the whole text. A break at the end leaves an empty last line,
// which the parser takes as the end of a section, so a file closing with a break loses nothing.
TEST(LangLabelParse, LineCuts) {
    EXPECT_THAT(YarrowhallLabelLanguageData::SplitLines("a\r\nb\r\n"), ElementsAre("a", "b", ""));
    EXPECT_THAT(YarrowhallLabelLanguageData::SplitLines("a\nb"), ElementsAre("a", "b"));
    // "\r\n" wins as soon as it cuts the text at all.
    EXPECT_THAT(YarrowhallLabelLanguageData::SplitLines("a\nb\r\nc"), ElementsAre("a\nb", "c"));
    // Text without a break comes back whole, as one line.
    EXPECT_THAT(YarrowhallLabelLanguageData::SplitLines("single"), ElementsAre("single"));
}

// InterpretText adds to what the constructor parsed and clears nothing: A/x keeps "base", A/y is
// replaced by "theme", and section T is new.
TEST(LangLabelParse, ThemeLinesMergeIntoTheSameMap) {
    YarrowhallLabelLanguageData data("pt", {"-------- Prefab:A.prefab", R"(A/x = "base")", R"(A/y = "base")"});
    data.InterpretText({"-------- Prefab:A.prefab", R"(A/y = "theme")", "-------- Prefab:T.prefab", R"(T/z = "z")"});
    EXPECT_EQ(AsSections(data), (Sections{{"A", {{"A/x", "base"}, {"A/y", "theme"}}}, {"T", {{"T/z", "z"}}}}));
}

// Adds to the started engine a Login template, from which tests make instances to translate.
class LangLabelsTest : public LangEnv {
protected:
    void SetUp() override {
        LangEnv::SetUp();
        // The component type is registered before the template is loaded, because the template's
        // Flags object carries a MultiLanguageChildUtil.
        MultiLanguageChildUtil::RegisterComponent();
        WriteResource("UI/Login.prefab.json", ReadFile(kData / "Login.prefab.json"));
    }

    // A null parent puts the instance at the top of its own hierarchy. The name is set after
    // instantiation because label lookup goes by object paths, and tests choose names to check
    // that.
    std::shared_ptr<engine::GameObject> Instance(engine::GameObject* parent, const std::string& name) {
        auto tpl = engine::Resources::Load<engine::GameObject>("UI/Login");
        EXPECT_TRUE(tpl);
        auto go = engine::Instantiate(*tpl, parent);
        go->set_name(name);
        return go;
    }

    // The path starts below the instance, so "Panel/Title" here is "Login/Panel/Title" in the
    // label file. The child must exist and hold a UILabel, since neither lookup is checked.
    static std::string Text(engine::GameObject& go, const std::string& path) {
        return go.FindChild(path)->GetComponent<uikit::UILabel>()->text();
    }
};

// The flag of ReadLanguageLabelInfo says whether cached data may be used: true returns what an
// earlier call stored, false reads the asset again.
TEST_F(LangLabelsTest, LabelDataComesFromTheBundlesAndIsCached) {
    // No label asset: no sections.
    EXPECT_THAT(MultiLanguageUtil::ReadLanguageLabelInfo("en", true)->allLabelData, IsEmpty());
    // Added after the first read on purpose, so that the cached empty result and the asset now
    // differ.
    AddBundle({{kLabelAsset, ReadFile(kData / "PrefabLabelIn_EN.txt")}});
    // The cached (empty) data is kept until a rebuild is asked for.
    EXPECT_THAT(MultiLanguageUtil::ReadLanguageLabelInfo("en", true)->allLabelData, IsEmpty());
    auto data = MultiLanguageUtil::ReadLanguageLabelInfo("en", false);
    // The title still holds a backslash followed by an n here. It turns into a line break only
    // when the text is put on a label, as the instance test below shows.
    EXPECT_EQ(AsSections(*data), (Sections{{"Assets/UI/Login",
                                            {{"Login/Panel/Title", "Welcome\\nback"},
                                             {"Login/Panel/Hint", "Tap \"Start\""},
                                             {"Login/Flags", "not a label"}}},
                                           {"Assets/UI/Shop", {{"Shop/Buy", "Buy"}}}}));
    // Compares pointers, not contents: the rebuilt data has become the cached object.
    EXPECT_EQ(MultiLanguageUtil::ReadLanguageLabelInfo("en", true), data);
    // Lookup takes the section key, which is the prefab path without its extension. An unknown
    // path gives an empty map.
    EXPECT_EQ(MultiLanguageUtil::FindLableInfoByPath("Assets/UI/Shop", "en"), (std::map<std::string, std::string>{{"Shop/Buy", "Buy"}}));
    EXPECT_THAT(MultiLanguageUtil::FindLableInfoByPath("Assets/UI/None", "en"), IsEmpty());
}

// themeLanguageSign lists the themes already merged for a language. A theme enters it only after a
// merge, which is why one whose asset is missing can be tried again later.
TEST_F(LangLabelsTest, ThemeLabelsMergeOncePerThemeAndAMissingThemeIsTriedAgain) {
    // The base labels use "\r\n" and the theme's use "\n", so both line cuts are exercised through
    // the real reading path.
    AddBundle({{kLabelAsset, "-------- Prefab:Assets/UI/Shop.prefab\r\nShop/Buy = \"Buy\"\r\n"}});
    // Theme 7 has no label asset yet: nothing recorded.
    MultiLanguageUtil::ReadLanguageLabelInfo_Theme("en", "7");
    EXPECT_THAT(MultiLanguageUtil::themeLanguageSign("en"), IsEmpty());
    AddBundle({{"Assets/Slots/Themes/7/Language/PrefabLabelIn_EN.txt",
                "-------- Prefab:Assets/Slots/Themes/7/Reel.prefab\nReel/Spin = \"Spin\"\n"},
               {"Assets/Slots/Themes/8/Language/PrefabLabelIn_EN.txt", ""}});
    // The same call that found nothing before now succeeds, with no reset between them.
    MultiLanguageUtil::ReadLanguageLabelInfo_Theme("en", "7");
    EXPECT_THAT(MultiLanguageUtil::themeLanguageSign("en"), ElementsAre("7"));
    // The base section and the theme section sit in one object, so a lookup needs no knowledge of
    // themes.
    auto data = MultiLanguageUtil::ReadLanguageLabelInfo("en", true);
    EXPECT_EQ(data->allLabelData["Assets/Slots/Themes/7/Reel"]["Reel/Spin"], "Spin");
    EXPECT_EQ(data->allLabelData["Assets/UI/Shop"]["Shop/Buy"], "Buy");
    // A second read of the same theme merges nothing.
    data->allLabelData["Assets/Slots/Themes/7/Reel"]["Reel/Spin"] = "changed";
    // The value altered by hand serves as a marker: a second merge would put "Spin" back over it.
    MultiLanguageUtil::ReadLanguageLabelInfo_Theme("en", "7");
    EXPECT_EQ(data->allLabelData["Assets/Slots/Themes/7/Reel"]["Reel/Spin"], "changed");
    // An empty theme asset is not recorded either.
    MultiLanguageUtil::ReadLanguageLabelInfo_Theme("en", "8");
    EXPECT_THAT(MultiLanguageUtil::themeLanguageSign("en"), ElementsAre("7"));
    // A rebuild drops the merged themes.
    MultiLanguageUtil::ReadLanguageLabelInfo("en", false);
    EXPECT_THAT(MultiLanguageUtil::themeLanguageSign("en"), IsEmpty());
}

// The template path picks the section, "Assets/UI/Login", and each label's path in the hierarchy
// picks the entry. Where the instance hangs decides whether those paths fit, so the same template
// is tried under several parents.
TEST_F(LangLabelsTest, InstanceUnderTheUIRootIsTranslatedOneElsewhereIsNot) {
    AddBundle({{kLabelAsset, ReadFile(kData / "PrefabLabelIn_EN.txt")}});
    // The parent's name is what matters: this object is an ordinary one that is called "UIRoot".
    auto uiRoot = engine::GameObject::Create("UIRoot");
    auto other = engine::GameObject::Create("Elsewhere");

    // Under the UI root, renamed: the first path segment stands for the template's name.
    auto underRoot = Instance(uiRoot.get(), "Login(Clone)");
    // The object passed in is changed in place and returned. Its name "Login(Clone)" does not
    // occur in the label file, yet its labels are found.
    EXPECT_EQ(MultiLanguageUtil::ChangeGameObjectLanuage("Assets/UI/Login.prefab", underRoot.get(), "en"), underRoot.get());
    EXPECT_EQ(Text(*underRoot, "Panel/Title"), "Welcome\nback");
    EXPECT_EQ(Text(*underRoot, "Panel/Hint"), "Tap \"Start\"");  // inactive labels too
    EXPECT_EQ(Text(*underRoot, "Panel/Keep"), "Keep");            // not in its section

    // At the top of its hierarchy.
    auto top = Instance(nullptr, "Login");
    MultiLanguageUtil::ChangeGameObjectLanuage("Assets/UI/Login.prefab", top.get(), "en");
    EXPECT_EQ(Text(*top, "Panel/Title"), "Welcome\nback");

    // Under any other parent the paths do not match: the template's own texts stay.
    auto elsewhere = Instance(other.get(), "Login");
    MultiLanguageUtil::ChangeGameObjectLanuage("Assets/UI/Login.prefab", elsewhere.get(), "en");
    EXPECT_EQ(Text(*elsewhere, "Panel/Title"), "Title");
    EXPECT_EQ(Text(*elsewhere, "Panel/Hint"), "Hint");

    // Another language without a label file, another template, or no object: nothing changes.
    auto pt = Instance(uiRoot.get(), "Login");
    // The bundle holds English labels only, so "pt" has no sections to apply.
    MultiLanguageUtil::ChangeGameObjectLanuage("Assets/UI/Login.prefab", pt.get(), "pt");
    // The Shop section exists, but its one entry, Shop/Buy, fits no label of this instance.
    MultiLanguageUtil::ChangeGameObjectLanuage("Assets/UI/Shop.prefab", pt.get(), "en");
    EXPECT_EQ(Text(*pt, "Panel/Title"), "Title");
    EXPECT_EQ(MultiLanguageUtil::ChangeGameObjectLanuage("Assets/UI/Login.prefab", nullptr, "en"), nullptr);
}

// The component reads the stored language during engine steps, not when the value is set, so every
// change below is followed by a Step before the children are checked.
TEST_F(LangLabelsTest, ChildUtilShowsTheChildOfTheStoredLanguage) {
    auto go = Instance(nullptr, "Login");
    engine::GameObject& flags = *go->FindChild("Flags");
    auto util = flags.GetComponent<MultiLanguageChildUtil>();
    // Stops the test when the component is missing, since the lines below go through the pointer.
    ASSERT_TRUE(util);
    EXPECT_TRUE(util->isUpdate);
    // Checked on the untouched list first, so the positive result at the end comes from the entry
    // added there.
    EXPECT_FALSE(util->CheckDuplicated());
    PersistentDataMgr::SetString("SelectLanguage", "pt");
    engine::Engine::Get().Step(0.02f);  // starts
    EXPECT_EQ(util->curLanguage, "pt");
    EXPECT_FALSE(flags.FindChild("En")->activeSelf());
    EXPECT_TRUE(flags.FindChild("Pt")->activeSelf());
    // An entry with no target for the language shows none of its targets.
    EXPECT_FALSE(flags.FindChild("BannerEs")->activeSelf());

    // With isUpdate it follows a change of the stored language.
    PersistentDataMgr::SetString("SelectLanguage", "en");
    // One step is enough to switch: the new language's child is shown and the old one is hidden.
    engine::Engine::Get().Step(0.02f);
    EXPECT_EQ(util->curLanguage, "en");
    EXPECT_TRUE(flags.FindChild("En")->activeSelf());
    EXPECT_FALSE(flags.FindChild("Pt")->activeSelf());

    // Without it, the language applied last stays.
    util->isUpdate = false;
    // "es" is chosen because the template has a BannerEs child. If the component still followed
    // the store, the step would hide En and show the banner.
    PersistentDataMgr::SetString("SelectLanguage", "es");
    engine::Engine::Get().Step(0.02f);
    EXPECT_TRUE(flags.FindChild("En")->activeSelf());
    EXPECT_FALSE(flags.FindChild("BannerEs")->activeSelf());

    // Repeating the first entry gives the list two entries that are alike, which is what
    // CheckDuplicated reports.
    util->listData.push_back(util->listData.front());
    EXPECT_TRUE(util->CheckDuplicated());
}

// Each test has its own persistent folder, so nothing is stored under SelectLanguage here.
TEST_F(LangLabelsTest, ChildUtilWithoutStoredLanguageUsesEnglish) {
    auto go = Instance(nullptr, "Login");
    // The component applies a language only once it has started, which takes one step.
    engine::Engine::Get().Step(0.02f);
    auto util = go->FindChild("Flags")->GetComponent<MultiLanguageChildUtil>();
    EXPECT_EQ(util->curLanguage, "en");
    EXPECT_TRUE(go->FindChild("Flags/En")->activeSelf());
    EXPECT_FALSE(go->FindChild("Flags/Pt")->activeSelf());
}

}  // namespace
