// Pictures per language on a language switch: the common list read from the streaming-assets
// file "CSLanguage/SupportLanguage.txt", the chosen language from the preference store, and
// every multi-language sprite under a translated template, inactive ones included.

#include <gtest/gtest.h>

#include "core/MultiLanguageUtil.h"
#include "core/PersistentDataMgr.h"
#include "engine/GameObject.h"
#include "engine/Scene.h"
#include "engine/Template.h"
#include "lang_fixture.h"
#include "uikit/Widgets.h"

namespace {

using namespace langtest;

// Picture lists come before switches here: ResetMuliteLanguage() reads the language list and fills
// a sprite's own list, and ChangeGameObjectLanuage() later picks from it. A list file written
// after the reset has no effect until the next reset.
class LangSpritesTest : public LangEnv {
protected:
    // All three sprites share the atlas with id 1 through "$ref" and start on title_en; they
    // differ only in their flags and in being active. The pictures have different widths (100,
    // 120, 90), so a snap shows up as a changed width.
    std::shared_ptr<engine::GameObject> Screen() {
        auto tmpl = engine::Template::Parse(R"({"components": [{"type": "UIAtlas", "id": 1, "fields": {"sprites": [
              {"name": "title_en", "width": 100, "height": 40}, {"name": "title_th", "width": 120, "height": 40},
              {"name": "title_pt", "width": 90, "height": 40}]}}],
            "children": [
              {"name": "Shown", "components": [{"type": "UISprite", "fields": {"atlas": {"$ref": 1}, "spriteName": "title_en",
                 "isMulitLanguage": true, "isMulitLanguageSnap": true}}]},
              {"name": "Hidden", "active": false, "components": [{"type": "UISprite", "fields": {"atlas": {"$ref": 1},
                 "spriteName": "title_en", "isMulitLanguage": true}}]},
              {"name": "Plain", "components": [{"type": "UISprite", "fields": {"atlas": {"$ref": 1}, "spriteName": "title_en"}}]}]})",
                                            "Screen", "test", [](std::string_view, engine::ResourceType) { return nullptr; });
        return engine::Instantiate(*tmpl);
    }
    // The path must name a child that carries a UISprite. The reference is good only while the
    // caller holds the root.
    uikit::UISprite& Sprite(engine::GameObject& root, const char* path) {
        return *root.FindChild(path)->GetComponent<uikit::UISprite>();
    }
};

TEST_F(LangSpritesTest, ALanguageSwitchShowsEachSpritesPicture) {
    // The app's own member lists only "en", so the three pictures expected below prove that
    // sprites go by "common".
    WriteFile(Streaming() / "CSLanguage" / "SupportLanguage.txt", R"({"common": "en,th,pt", "radavtest": "en"})");
    auto root = Screen();
    for (const char* path : {"Shown", "Hidden", "Plain"}) Sprite(*root, path).ResetMuliteLanguage();
    EXPECT_EQ(Sprite(*root, "Shown").mulitLanguageList(), (std::vector<std::string>{"title_en", "title_th", "title_pt"}));
    EXPECT_TRUE(Sprite(*root, "Plain").mulitLanguageList().empty()) << "not a multi-language sprite";

    // Nothing stored: "en".
    MultiLanguageUtil::ChangeGameObjectLanuage("Assets/UI/Screen.prefab", root.get(), "en");
    EXPECT_EQ(Sprite(*root, "Shown").spriteName(), "title_en");

    PersistentDataMgr::SetString("SelectLanguage", "th");
    MultiLanguageUtil::ChangeGameObjectLanuage("Assets/UI/Screen.prefab", root.get(), "th");
    EXPECT_EQ(Sprite(*root, "Shown").spriteName(), "title_th");
    // 120 is the atlas width of title_th, against 100 for title_en.
    EXPECT_EQ(Sprite(*root, "Shown").width(), 120) << "snapped to the picture";
    EXPECT_EQ(Sprite(*root, "Hidden").spriteName(), "title_th") << "inactive sprites switch too";
    EXPECT_EQ(Sprite(*root, "Plain").spriteName(), "title_en");

    // "id" is in neither the list nor the atlas. The picture stays at title_th from the step
    // before and does not fall back to title_en.
    PersistentDataMgr::SetString("SelectLanguage", "id");
    MultiLanguageUtil::ChangeGameObjectLanuage("Assets/UI/Screen.prefab", root.get(), "id");
    EXPECT_EQ(Sprite(*root, "Shown").spriteName(), "title_th") << "a language the list lacks keeps the picture";
}

TEST_F(LangSpritesTest, AMissingOrBrokenListLeavesThePictures) {
    auto root = Screen();
    // No list file exists at this point, and the reset has to cope without throwing.
    Sprite(*root, "Shown").ResetMuliteLanguage();
    EXPECT_TRUE(Sprite(*root, "Shown").mulitLanguageList().empty());
    EXPECT_TRUE(Logged(engine::LogType::Warning, "SupportLanguage")) << "the failure is logged";
    WriteFile(Streaming() / "CSLanguage" / "SupportLanguage.txt", "{not json");
    Sprite(*root, "Shown").ResetMuliteLanguage();
    PersistentDataMgr::SetString("SelectLanguage", "th");
    // The atlas does hold title_th, but with an empty list the switch has nothing to pick from.
    MultiLanguageUtil::ChangeGameObjectLanuage("Assets/UI/Screen.prefab", root.get(), "th");
    EXPECT_EQ(Sprite(*root, "Shown").spriteName(), "title_en");
}

}  // namespace
