// Widgets and panels: template fields, depth, size, colour, alpha, visibility against the clip
// region, clip moves, labels, sprites from atlases, textures, activation.

#include <gtest/gtest.h>

#include "engine/Debug.h"
#include "engine/Engine.h"
#include "engine/RenderTexture.h"
#include "engine/Resources.h"
#include "engine/Scene.h"
#include "engine/Template.h"
#include "uikit/UIKit.h"

namespace {

using engine::GameObject;

// Every outside resource resolves to null, so templates here have to be complete in themselves.
// What Parse throws passes through to the caller.
std::shared_ptr<GameObject> Parse(const std::string& json) {
    return engine::Template::Parse(json, "T", "test", [](std::string_view, engine::ResourceType) { return nullptr; });
}

class WidgetsTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Templates name component types as text, so the types have to be registered before a test
        // parses one.
        uikit::RegisterComponents();
        engine::Engine::Start();
        engine::Debug::SetConsoleOutput(false);
    }
    void TearDown() override { engine::Engine::Shutdown(); }
};

TEST_F(WidgetsTest, TemplatesCarryTheToolkitsComponents) {
    auto tmpl = Parse(R"({"components": [{"type": "UIPanel", "fields": {"depth": 4, "renderQueue": 1, "alpha": 0.5,
        "clipping": 1, "clipRegion": [0, 0, 200, 100], "clipOffset": [10, 0]}}],
      "children": [
        {"name": "Atlas", "components": [{"type": "UIAtlas", "fields": {"sprites": [{"name": "btn", "width": 64, "height": 32}]}}]},
        {"name": "Icon", "components": [{"type": "UISprite", "fields": {"atlas": {"$ref": "Atlas", "component": "UIAtlas"},
            "spriteName": "btn", "depth": 2, "color": [1, 0, 0, 0.5], "fillAmount": 2}}]},
        {"name": "Label", "components": [{"type": "UILabel", "fields": {"text": "[ff0000]Hi[-] [b]you[/b] [x]",
            "effectStyle": 2, "applyGradient": true, "gradientTop": [1, 1, 0]}}]}
      ]})");
    auto copy = engine::Instantiate(*tmpl);
    auto panel = copy->GetComponent<uikit::UIPanel>();
    EXPECT_EQ(panel->depth(), 4);
    EXPECT_EQ(panel->renderQueue(), uikit::RenderQueue::StartAt);
    EXPECT_EQ(panel->clipping(), uikit::Clipping::SoftClip);
    // The offset shifts the region's centre from 0 to x 10; half the width of 200 to the left
    // gives -90, half the height of 100 down gives -50.
    EXPECT_EQ(panel->finalClipRect(), (engine::Rect{-90, -50, 200, 100}));

    auto sprite = copy->FindChild("Icon")->GetComponent<uikit::UISprite>();
    ASSERT_NE(sprite->atlas(), nullptr);
    EXPECT_EQ(sprite->atlas()->gameObject(), copy->FindChild("Atlas")) << "the copy points at the copied atlas";
    EXPECT_EQ(sprite->depth(), 2);
    // The template's 2 is brought down to the upper limit of 1.
    EXPECT_FLOAT_EQ(sprite->fillAmount(), 1.0f);
    EXPECT_FLOAT_EQ(sprite->finalAlpha(), 0.25f) << "its alpha times its panel's";
    // Takes its size from the atlas entry "btn", 64 by 32.
    sprite->MakePixelPerfect();
    EXPECT_EQ(sprite->width(), 64);
    EXPECT_EQ(sprite->height(), 32);

    auto label = copy->FindChild("Label")->GetComponent<uikit::UILabel>();
    EXPECT_EQ(label->text(), "[ff0000]Hi[-] [b]you[/b] [x]") << "markup is kept as text";
    // Known tags are dropped from the printed text, but "[x]" is none of them and stays as plain
    // characters.
    EXPECT_EQ(label->printedText(), "Hi you [x]");
    EXPECT_EQ(label->effectStyle, uikit::UILabel::Effect::Outline);
    EXPECT_TRUE(label->applyGradient);
    // Three numbers are enough for a colour; the alpha is then 1.
    EXPECT_EQ(label->gradientTop, (engine::Color{1, 1, 0, 1}));
}

TEST_F(WidgetsTest, MalformedFieldsAreRefusedWithTheirPosition) {
    // One fault in each row: an enum number out of range, a rectangle of two numbers, a colour of
    // one, a click entry with a method and no target, a reference to a name that does not exist.
    // All are refused while parsing, without waiting for Instantiate.
    for (const char* json : {
             R"({"components": [{"type": "UIPanel", "fields": {"renderQueue": 5}}]})",
             R"({"components": [{"type": "UIPanel", "fields": {"clipRegion": [1, 2]}}]})",
             R"({"components": [{"type": "UIWidget", "fields": {"color": [1]}}]})",
             R"({"components": [{"type": "UIButton", "fields": {"onClick": [{"method": "X"}]}}]})",
             R"({"components": [{"type": "UISprite", "fields": {"atlas": {"$ref": "Nope"}}}]})",
         }) {
        EXPECT_THROW(Parse(json), engine::ResourceError) << json;
    }
}

TEST_F(WidgetsTest, VisibilityIsTestedAgainstThePanelsClipRegion) {
    auto root = GameObject::Create("Panel");
    auto panel = root->AddComponent<uikit::UIPanel>();
    auto item = GameObject::Create("Item", root.get());
    auto w = item->AddComponent<uikit::UIWidget>();
    w->set_width(20);
    w->set_height(20);
    EXPECT_TRUE(w->isVisible()) << "a panel that does not clip shows everything";
    panel->set_clipping(uikit::Clipping::SoftClip);
    panel->set_baseClipRegion({0, 0, 100, 100});
    // The region reaches from -50 to 50 and the widget is 20 wide: at x 60 its left edge is
    // exactly on 50 and still counts, at 71 it starts at 61 and is out.
    item->localPosition = {60, 0, 0};
    EXPECT_TRUE(w->isVisible()) << "touching the region";
    item->localPosition = {71, 0, 0};
    EXPECT_FALSE(w->isVisible());

    int moves = 0;
    panel->onClipMove.Add([&](uikit::UIPanel* p) {
        EXPECT_EQ(p, panel.get());
        ++moves;
    });
    // The region now spans -20 to 80, so the widget from 61 to 81 overlaps it again.
    panel->set_clipOffset({30, 0});
    EXPECT_TRUE(w->isVisible()) << "the region moved over it";
    panel->set_clipOffset({30, 0});
    EXPECT_EQ(moves, 1) << "no move, no event";
    item->SetActive(false);
    EXPECT_FALSE(w->isVisible());
}

TEST_F(WidgetsTest, SizesAndActivation) {
    auto go = GameObject::Create("W");
    auto w = go->AddComponent<uikit::UIWidget>();
    w->set_width(-5);
    EXPECT_EQ(w->width(), 0);
    // Read after the width was set, so that only the calls below are counted.
    const int before = w->changeCount();
    w->set_depth(3);
    w->set_alpha(0.5f);
    EXPECT_EQ(w->changeCount(), before + 2);
    go->SetActive(false);
    // Switching off and on again adds one change in all to the two made by the setters.
    uikit::UIToolkit::SetActive(go.get(), true);
    EXPECT_TRUE(go->activeSelf());
    EXPECT_EQ(w->changeCount(), before + 3) << "activation redraws";
    // Null has to be accepted; the check is simply that the call returns.
    uikit::UIToolkit::SetActive(nullptr, true);

    auto texture = go->AddComponent<uikit::UITexture>();
    texture->set_mainTexture(std::make_shared<engine::Texture2D>(8, 4));
    texture->MakePixelPerfect();
    EXPECT_EQ(texture->width(), 8);
    EXPECT_EQ(texture->height(), 4);
}

TEST_F(WidgetsTest, ATextureWidgetShowsARenderTexture) {
    auto ui = GameObject::Create("UI");
    auto& panel = *ui->AddComponent<uikit::UIPanel>();
    auto texture = GameObject::Create("Card", ui.get())->AddComponent<uikit::UITexture>();
    auto rt = std::make_shared<engine::RenderTexture>(16, 8);
    texture->set_mainTexture(rt);
    texture->MakePixelPerfect();
    EXPECT_EQ(texture->width(), 16);
    EXPECT_EQ(texture->FillGeometry(), 4);
    // The draw calls are looked at after a frame has run; the one widget gives one, which holds
    // the render texture itself, not a copy.
    engine::Engine::Get().Step(0.1f);
    ASSERT_EQ(panel.drawCalls().size(), 1u);
    EXPECT_EQ(panel.drawCalls()[0]->mainTexture(), rt);
}

}  // namespace
