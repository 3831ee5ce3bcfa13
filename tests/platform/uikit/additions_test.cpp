// The members this app adds to the toolkit: the sprite's clip window, language pictures and
// presets, the texture notification, the label's effect styles, presets and symbol-size tags,
// grey widgets and colour without alpha, deferred and spread tables, the wrap content's item
// places, inputs selected on request, the scroll view's glide and pull-to-refresh, and sliders
// inside scroll views.

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "engine/ComponentFactory.h"
#include "engine/Debug.h"
#include "engine/Engine.h"
#include "engine/Scene.h"
#include "engine/Template.h"
#include "engine/Time.h"
#include "uikit/UIKit.h"

namespace {

using engine::GameObject;
using engine::Vector2;
using engine::Vector3;
using uikit::UIDriver;

// Each test gets a freshly started engine on a 1080 x 1920 screen whose time moves only through
// Step, so springs, deferred layouts and presets advance by exact frames. Tests build small object
// trees from JSON with Spawn, write fields or send touches, and then either read the widget state
// or call OnFill and inspect the vertices it produced. The trees stay alive in roots_ until the
// fixture is destroyed.
class AdditionsTest : public ::testing::Test {
protected:
    void SetUp() override {
        uikit::RegisterComponents();
        // The fixture keeps its own pointer to the clock it hands to the engine, because Step has
        // to advance that same clock.
        clock_ = std::make_shared<engine::ManualClock>();
        engine::EngineConfig config;
        config.clock = clock_;
        config.screenWidth = 1080;
        config.screenHeight = 1920;
        engine::Engine::Start(config);
        engine::Debug::SetConsoleOutput(false);
    }
    void TearDown() override {
        // The language services are static on UISprite and would outlive the test. One test
        // installs lambdas that capture its local variables by reference, so they have to be
        // dropped before another sprite can call them.
        uikit::UISprite::SetLanguageServices({});
        engine::Engine::Shutdown();
    }
    // The clock is advanced first and by the same dt that the engine receives, so the time read
    // during a frame and that frame's delta agree. The default is one frame at 60 per second; 120
    // calls make two seconds.
    void Step(float dt = 1.0f / 60.0f) {
        clock_->Advance(dt);
        engine::Engine::Get().Step(dt);
    }
    GameObject* Spawn(const std::string& json) {
        // The resolver answers null for every outside resource, so the JSON can only use objects
        // and components it defines itself, linked with $ref by id or by path.
        auto tmpl = engine::Template::Parse(json, "Root", "test", [](std::string_view, engine::ResourceType) { return nullptr; });
        // The vector owns the tree and the caller gets a plain pointer. That pointer survives
        // later Spawn calls, since growing the vector moves the shared pointers and not the
        // objects.
        roots_.push_back(engine::Instantiate(*tmpl));
        return roots_.back().get();
    }
    std::shared_ptr<engine::ManualClock> clock_;
    std::vector<std::shared_ptr<GameObject>> roots_;
};

// ---- sprites ----

TEST_F(AdditionsTest, TheClipWindowFillOfTwoByTwoTiles) {
    // A 16 x 16 picture at (0, 0) of a 64 x 64 atlas, drawn 32 x 32: 2 x 2 tiles of T = 16.
    GameObject* root = Spawn(R"({"components": [{"type": "UIAtlas", "id": 1, "fields": {"textureWidth": 64, "textureHeight": 64,
          "sprites": [{"name": "win", "x": 0, "y": 0, "width": 16, "height": 16}]}}],
        "children": [{"name": "S", "components": [{"type": "UISprite", "fields": {"atlas": {"$ref": 1}, "spriteName": "win",
          "type": 5, "width": 32, "height": 32, "modifyClipReduceSize": [4, 4], "modifyClipOffset": [2, 0]}}]}]})");
    auto sprite = root->FindChild("S")->GetComponent<uikit::UISprite>();
    uikit::UIGeometry g;
    sprite->OnFill(g);
    // Four tiles of four vertices each: the reduced size shrinks the tiles but does not change how
    // many there are.
    ASSERT_EQ(g.verts.size(), 16u);
    // Inner rectangle u 0..0.25, v 0.75..1; shrunk by (2 / 16) of its size on each side, moved by
    // 2 / 16 of its size on x: u 0.0625..0.25, v 0.78125..0.96875.
    const float u0 = 0.0625f, u1 = 0.25f, v0 = 0.78125f, v1 = 0.96875f;
    // The 32 x 32 widget is centred on the origin, so its first tile covers -16..0 on both axes. A
    // reduction of 4 takes 2 from each side, which leaves -14..-2. Tiles run left to right, bottom
    // row first. The clip offset of 2 on x appears only in the texture coordinates, not in these
    // positions.
    struct Tile {
        float x0, y0, x1, y1;
    } tiles[] = {{-14, -14, -2, -2}, {2, -14, 14, -2}, {-14, 2, -2, 14}, {2, 2, 14, 14}};
    for (int t = 0; t < 4; ++t) {
        const auto& e = tiles[t];
        const size_t q = static_cast<size_t>(t) * 4;
        // The corners of a quad go bottom left, top left, top right, bottom right. Vertices q and
        // q + 2 are therefore opposite corners, and checking their texture coordinates is enough
        // to fix the whole rectangle.
        EXPECT_EQ(g.verts[q], (Vector3{e.x0, e.y0, 0})) << t;
        EXPECT_EQ(g.verts[q + 1], (Vector3{e.x0, e.y1, 0})) << t;
        EXPECT_EQ(g.verts[q + 2], (Vector3{e.x1, e.y1, 0})) << t;
        EXPECT_EQ(g.verts[q + 3], (Vector3{e.x1, e.y0, 0})) << t;
        EXPECT_FLOAT_EQ(g.uvs[q].x, u0);
        EXPECT_FLOAT_EQ(g.uvs[q].y, v0);
        EXPECT_FLOAT_EQ(g.uvs[q + 2].x, u1);
        EXPECT_FLOAT_EQ(g.uvs[q + 2].y, v1);
        for (size_t v = q; v < q + 4; ++v) EXPECT_EQ(g.cols[v], engine::Color::white());
    }
    // The atlas material carries the atlas texture, whose size the coordinates are fractions of.
    auto atlas = root->GetComponent<uikit::UIAtlas>();
    // The texture has the same 64 x 64 size as the atlas fields used by the first fill, so the
    // second fill must give the same coordinates, here u0 again.
    atlas->texture = std::make_shared<engine::Texture2D>(64, 64, engine::TextureFormat::RGBA32, false);
    auto material = sprite->material();
    ASSERT_TRUE(material);
    EXPECT_EQ(material->GetTexture(engine::PropertyToID("_MainTex")), atlas->texture);
    g.Clear();
    sprite->OnFill(g);
    EXPECT_FLOAT_EQ(g.uvs[0].x, u0);

    // Writing the same clip size again marks the widget changed once.
    const int changes = sprite->changeCount();
    sprite->set_modifyClipReduceSize({6, 6});
    sprite->set_modifyClipReduceSize({6, 6});
    // 6.000001f is a different float from 6, so this write shows that the setter compares with a
    // tolerance. Only the step from 4 to 6 counts as a change.
    sprite->set_modifyClipReduceSize({6.000001f, 6});
    EXPECT_EQ(sprite->changeCount(), changes + 1);

    // The tiled fill cuts its last column and row with their texture coordinates.
    sprite->type = uikit::UISprite::Type::Tiled;
    // At 24 x 16 the sprite spans -12..12 by -8..8. The first tile takes the full 16 pixels,
    // -12..4, and the second only 8, 4..12. Vertex 6 is the top right corner of that cut tile, at
    // (12, 8), and its u is half of the picture's 0.25, which is 0.125.
    sprite->set_width(24);
    sprite->set_height(16);
    g.Clear();
    sprite->OnFill(g);
    ASSERT_EQ(g.verts.size(), 8u);
    EXPECT_EQ(g.verts[6], (Vector3{12, 8, 0}));
    EXPECT_FLOAT_EQ(g.uvs[6].x, 0.125f);
    // A picture smaller than 2 pixels draws no clip window.
    root->GetComponent<uikit::UIAtlas>()->sprites[0].width = 1;
    sprite->type = uikit::UISprite::Type::ModifyClip;
    g.Clear();
    sprite->OnFill(g);
    EXPECT_TRUE(g.verts.empty());
}

TEST_F(AdditionsTest, LanguagePicturesAndPresets) {
    std::vector<std::string> common{"EN", "th", "pt"};
    std::string chosen = "th";
    // Both services read the locals by reference each time they are called, so assigning to common
    // or chosen later in the test changes what the sprite sees without installing them again.
    uikit::UISprite::SetLanguageServices({[&] { return common; }, [&] { return chosen; }});
    GameObject* root = Spawn(R"({"components": [{"type": "UIAtlas", "id": 1, "fields": {"sprites": [
          {"name": "btn_ok_en", "width": 60, "height": 20}, {"name": "btn_ok_th", "width": 80, "height": 24},
          {"name": "pic_fil", "width": 10, "height": 10}, {"name": "pic_en", "width": 10, "height": 10}]}}],
        "children": [{"name": "S", "components": [{"type": "UISprite", "fields": {"atlas": {"$ref": 1}, "spriteName": "btn_ok_en",
          "isMulitLanguage": true, "isMulitLanguageSnap": true}}]}]})");
    auto sprite = root->FindChild("S")->GetComponent<uikit::UISprite>();
    // The reset strips the language suffix from the current sprite name and tries the rest with
    // each common code. The two lists stay parallel: a code without a picture keeps an empty
    // entry, so the index of a language in one list finds its picture in the other. The stored
    // codes are lower case, but the names are tried with the codes as given.
    sprite->ResetMuliteLanguage();
    EXPECT_EQ(sprite->commonSupLang(), (std::vector<std::string>{"en", "th", "pt"}));
    EXPECT_EQ(sprite->mulitLanguageList(), (std::vector<std::string>{"", "btn_ok_th", ""}))
        << "names take the codes as listed (btn_ok_EN is not in the atlas) and the atlas has no pt picture";
    // With "th" chosen, index 1 of the code list selects btn_ok_th. The snap flag then takes over
    // that picture's size, which is where the width of 80 comes from.
    sprite->InitLanguageList();
    EXPECT_EQ(sprite->spriteName(), "btn_ok_th");
    EXPECT_EQ(sprite->width(), 80) << "resized to the picture";
    chosen = "pt";
    sprite->InitLanguageList();
    EXPECT_EQ(sprite->spriteName(), "btn_ok_th") << "no pt picture: unchanged";
    chosen = "de";
    sprite->InitLanguageList();
    EXPECT_EQ(sprite->spriteName(), "btn_ok_th") << "a language the list lacks: unchanged";

    // Codes longer than two letters lose exactly their suffix; short names give empty lists.
    common = {"en", "fil"};
    // Removing "fil" leaves "pic_", which gives pic_en and pic_fil. Cutting a fixed two letters
    // would leave "pic_f" and find neither.
    sprite->set_spriteName("pic_fil");
    sprite->ResetMuliteLanguage();
    EXPECT_EQ(sprite->mulitLanguageList(), (std::vector<std::string>{"pic_en", "pic_fil"}));
    sprite->set_spriteName("ab");
    sprite->ResetMuliteLanguage();
    EXPECT_TRUE(sprite->mulitLanguageList().empty());
    EXPECT_TRUE(sprite->commonSupLang().empty());
    common.clear();
    // With the earlier codes this name would have produced pic_en and pic_fil again. The list
    // staying empty, as the "ab" step left it, shows that the reset stops before touching it.
    sprite->set_spriteName("pic_en");
    sprite->ResetMuliteLanguage();
    EXPECT_TRUE(sprite->mulitLanguageList().empty()) << "no common list: unchanged";

    // Presets are bookkeeping only.
    sprite->mPresetSprite = uikit::PresetSprite::Close;
    // Applying a preset records it as the old one and leaves the sprite name alone. The picture
    // belonging to a preset is available separately through PresetSpritePicture.
    sprite->SetPresetSprite();
    EXPECT_EQ(sprite->oldPresetSprite, uikit::PresetSprite::Close);
    EXPECT_EQ(sprite->spriteName(), "pic_en");
    EXPECT_STREQ(uikit::PresetSpritePicture(uikit::PresetSprite::Close), "common_icon_close02");
    sprite->mPresetSprite = uikit::PresetSprite::None;
    sprite->SetPresetSprite();
    EXPECT_EQ(sprite->oldPresetSprite, uikit::PresetSprite::None);
}

TEST_F(AdditionsTest, TextureNotificationsAndPresets) {
    GameObject* root = Spawn(R"({"components": [{"type": "UITexture"}]})");
    auto tex = root->GetComponent<uikit::UITexture>();
    std::vector<uikit::UITexture*> seen;
    tex->OnTextureChanged.Add([&](uikit::UITexture* t) { seen.push_back(t); });
    auto a = std::make_shared<engine::Texture2D>(4, 4, engine::TextureFormat::RGBA32, false);
    tex->set_mainTexture(a);
    tex->set_mainTexture(a);
    EXPECT_EQ(seen, (std::vector<uikit::UITexture*>{tex.get()})) << "the same picture again raises nothing";
    // Clearing the picture is a change like any other and notifies the listeners too, so a handler
    // must expect a widget whose texture is null.
    tex->set_mainTexture(nullptr);
    EXPECT_EQ(seen.size(), 2u);

    tex->mPresetTexture = uikit::PresetTexture::BottomBig;
    tex->SetPresetTexture();
    EXPECT_EQ(tex->oldPresetTexture, uikit::PresetTexture::BottomBig);
    tex->oldPresetTexture = uikit::PresetTexture::BottomBig;
    tex->mPresetTexture = uikit::PresetTexture::BottomBig;
    tex->SetPresetTexture();
    EXPECT_EQ(tex->oldPresetTexture, uikit::PresetTexture::BottomBig);
    EXPECT_STREQ(uikit::PresetTextureDisplayName(uikit::PresetTexture::BottomBig), "提示底框130%");
}

// ---- labels ----

struct Copy {
    float dx, dy;
    engine::Color colour;
};

// The copies under a one-glyph label, in draw order: offset from the text's quad and colour.
std::vector<Copy> CopiesOf(const uikit::UILabel& label) {
    uikit::UIGeometry g;
    label.OnFill(g);
    std::vector<Copy> out;
    // Fewer than four vertices means that no glyph was drawn, so there is no text quad to measure
    // from.
    if (g.verts.size() < 4) return out;
    // The glyph itself is drawn last, over its copies, so its quad is the final four vertices. Its
    // first corner is the reference that makes the offsets independent of where the label places
    // the text.
    const Vector3 text = g.verts[g.verts.size() - 4];
    // The strict comparison leaves out the last quad, the text. An outline has 5 quads or 20
    // vertices: the text starts at 16 and the loop visits 0, 4, 8 and 12, which gives 4 copies.
    for (size_t q = 0; q + 4 < g.verts.size(); q += 4) out.push_back({g.verts[q].x - text.x, g.verts[q].y - text.y, g.cols[q]});
    return out;
}

TEST_F(AdditionsTest, EffectStyles) {
    using E = uikit::UILabel::Effect;
    GameObject* root = Spawn(R"({"components": [{"type": "UILabel", "fields": {"text": "A", "width": 100, "height": 20,
        "effectColor": [1, 0, 0, 0.5], "effectColorDouble": [0, 0, 1, 1], "effectShadowColor": [0, 1, 0, 1]}}]})");
    auto label = root->GetComponent<uikit::UILabel>();
    label->set_alpha(0.5f);
    const engine::Color red{1, 0, 0, 0.25f};  // alpha x the final alpha
    // Each row lists the copies drawn under one glyph, and the budget is always that number plus
    // one for the glyph. In the styles named with four digits the digits are the distances up,
    // left, down and right: 1132 starts with (0, 1), (-1, 0), (0, -3), (2, 0). The filled outline
    // rounds its distance and fills the whole grid except the centre: (1.5, 0.4) becomes 2 and 0,
    // so 5 x 1 cells less one make 4 copies.
    struct Case {
        const char* what;
        E style;
        Vector2 distance;
        engine::Vector4 custom;
        int copies;
        std::vector<Vector2> first;  // leading offsets
        int budget;
    } cases[] = {
        {"none", E::None, {1, 1}, {}, 0, {}, 1},
        {"shadow", E::Shadow, {1, 1}, {}, 1, {{1, -1}}, 2},
        {"outline", E::Outline, {2, 1}, {}, 4, {{2, -1}, {-2, 1}, {2, 1}, {-2, -1}}, 5},
        {"outline8", E::Outline8, {1, 1}, {}, 8, {{1, -1}, {-1, 1}, {1, 1}, {-1, -1}, {-1, 0}, {1, 0}, {0, 1}, {0, -1}}, 9},
        {"1121: the axes, then one point a quarter", E::Outline1121, {1, 1}, {}, 8, {{0, 1}, {-1, 0}, {0, -2}, {1, 0}}, 9},
        {"1122", E::Outline1122, {1, 1}, {}, 8, {{0, 1}, {-1, 0}, {0, -2}, {2, 0}}, 9},
        {"1132: two points a quarter", E::Outline1132, {1, 1}, {}, 12, {{0, 1}, {-1, 0}, {0, -3}, {2, 0}}, 13},
        {"custom, all zero: nothing", E::Custom, {1, 1}, {0, 0, 0, 0}, 0, {}, 1},
        {"custom, even ring: the axes", E::Custom, {1, 1}, {2, 2, 2, 2}, 4, {{0, 2}, {-2, 0}, {0, -2}, {2, 0}}, 5},
        {"double outline: outer ring first", E::DoubleOutline, {1, 1}, {}, 16, {{0, 2}, {2, 2}, {2, 0}}, 17},
        {"filled outline (1.5, 0.4)", E::OutlineFill, {1.5f, 0.4f}, {}, 4, {{-2, 0}, {-1, 0}, {1, 0}, {2, 0}}, 5},
        {"filled outline (1, 1)", E::OutlineFill, {1, 1}, {}, 8, {{-1, -1}, {-1, 0}, {-1, 1}, {0, -1}}, 9},
        {"outline with shadow: the grown shadow, then the fill", E::OutlineShadow, {1, 1}, {}, 9, {}, 10},
    };
    for (const auto& c : cases) {
        // The fields are written directly and CopiesOf calls OnFill itself, so a row does not
        // depend on a frame passing. Style, distance and custom distance are all set each time so
        // that nothing is left over from the row before.
        label->effectStyle = c.style;
        label->effectDistance = c.distance;
        label->mCustomEffectDistance = c.custom;
        const auto copies = CopiesOf(*label);
        ASSERT_EQ(static_cast<int>(copies.size()), c.copies) << c.what;
        // Only the offsets listed in the row are compared. The total number of copies was checked
        // above, so a short list still pins down the order in which a ring begins.
        for (size_t i = 0; i < c.first.size(); ++i) {
            EXPECT_NEAR(copies[i].dx, c.first[i].x, 1e-5f) << c.what << " " << i;
            EXPECT_NEAR(copies[i].dy, c.first[i].y, 1e-5f) << c.what << " " << i;
        }
        EXPECT_EQ(label->QuadsPerCharacter(), c.budget) << c.what;
        // FillGeometry counts vertices, four for each quad. If the budget and the drawn copies
        // disagreed, the count would not match what OnFill produces.
        EXPECT_EQ(label->FillGeometry(), 4 * c.budget) << c.what << ": the budget counts every copy drawn";
        if (c.style == E::DoubleOutline) {
            EXPECT_EQ(copies[0].colour, (engine::Color{0, 0, 1, 0.5f})) << "outer ring in the second colour";
            // The 16 copies are two rings of 8, so index 8 is the first copy of the inner ring.
            // The outer ring lies at twice the distance and comes first, so the inner one is
            // painted over it.
            EXPECT_EQ(copies[8].colour, red);
            EXPECT_NEAR(copies[8].dy, 1.0f, 1e-6f) << "inner ring at the inner distance";
        } else if (c.style == E::OutlineShadow) {
            EXPECT_EQ(copies[0].colour, (engine::Color{0, 1, 0, 0.5f}));
            EXPECT_EQ(copies[1].colour, red);
        } else if (c.copies > 0) {
            EXPECT_EQ(copies[0].colour, red) << c.what;
        }
    }
    // 1121's intermediate points lie a third of the way round each quarter.
    label->effectStyle = E::Outline1121;
    const auto ring = CopiesOf(*label);
    // Index 4 is the first copy after the four axis points and lies between up and left. A third
    // of that quarter is 30 degrees, so its offset is (-sin 30, cos 30), or (-0.5, 0.866). The
    // distance is still the (1, 1) of the last row.
    EXPECT_NEAR(ring[4].dx, -0.5f, 1e-5f);
    EXPECT_NEAR(ring[4].dy, std::sqrt(3.0f) / 2.0f, 1e-5f);
    // The grown shadow: the quad widened by |d| on each side and moved by the shadow distance.
    label->effectStyle = E::OutlineShadow;
    // The effect distance is still (1, 1), so the lower left corner first moves out by 1 on both
    // axes. The shadow then adds 3 on x and subtracts 4 on y, since a positive y distance points
    // down. The net offset from the text corner is (2, -5).
    label->set_effectShadowDistance({3, 4});
    uikit::UIGeometry g;
    label->OnFill(g);
    const Vector3 text = g.verts[g.verts.size() - 4];
    EXPECT_EQ(g.verts[0], (Vector3{text.x - 1 + 3, text.y - 1 - 4, 0}));
    EXPECT_EQ(label->GetOutlineFillLayerCount(), 9);
    label->effectDistance = {2.5f, 0.5f};
    EXPECT_EQ(label->GetOutlineFillLayerCount(), 5) << "2.5 and 0.5 round to even: (2 x 2 + 1) x 1";
}

TEST_F(AdditionsTest, PresetColoursAndSizes) {
    GameObject* root = Spawn(R"({"components": [{"type": "UILabel", "fields": {"usePresetColor": true, "presetColor": 2,
        "usePresetFontSize": true, "presetFontSize": 5}}]})");
    auto label = root->GetComponent<uikit::UILabel>();
    Step();  // applied before the first frame
    EXPECT_NEAR(label->color().r, 0x24 / 255.0f, 1e-6f);
    EXPECT_NEAR(label->color().b, 0x67 / 255.0f, 1e-6f);
    EXPECT_EQ(label->fontSize, 38);
    // The label remembers the last preset it applied and writes the colour only when the preset
    // differs from that. A colour set by hand therefore survives a repeated call.
    label->set_color(engine::Color::white());
    label->ApplyPresetColor();
    EXPECT_EQ(label->color(), engine::Color::white()) << "the same preset again does not restore it";
    engine::Color c;
    EXPECT_FALSE(label->TryMapPresetColor(uikit::PresetColor::None, c));
    EXPECT_TRUE(label->TryMapPresetColor(uikit::PresetColor::BlueBlack, c));
    EXPECT_EQ(label->oldPresetColor, uikit::PresetColor::BlueBlack);
    label->fontSize = 20;
    label->SetPresetFontSize();
    EXPECT_EQ(label->fontSize, 20) << "already applied";
    // The size follows the same rule as the colour: 20 was kept while the preset was unchanged,
    // and choosing another preset makes the next call write its size.
    label->mPresetFontSize = uikit::PresetFontSize::BigTitlePlusTwo;
    label->SetPresetFontSize();
    EXPECT_EQ(label->fontSize, 80);
}

TEST_F(AdditionsTest, SymbolSizeTags) {
    GameObject* root = Spawn(R"J({"components": [{"type": "UILabel", "fields": {"width": 200, "height": 20, "fontSize": 20,
        "symbols": [{"sequence": ":)", "width": 20, "height": 20, "advance": 22}]}}]})J");
    auto label = root->GetComponent<uikit::UILabel>();
    // Each quad is reduced to left, bottom, width and height, read from its first corner and the
    // opposite one. The helper also replaces the label's text, so later checks of printedText see
    // the text of the last call.
    const auto quads = [&](const std::string& text) {
        label->set_text(text);
        uikit::UIGeometry g;
        label->OnFill(g);
        std::vector<std::array<float, 4>> out;
        for (size_t q = 0; q < g.verts.size(); q += 4) {
            out.push_back({g.verts[q].x, g.verts[q].y, g.verts[q + 2].x - g.verts[q].x, g.verts[q + 2].y - g.verts[q].y});
        }
        return out;
    };
    // Tag names ignore case and allow spaces, and tags in a row act together on the next symbol
    // only. Width 40 on a 20 wide symbol is a scale of 2, so its advance of 22 becomes 44. The
    // height tag holds the other axis at 20.
    auto q = quads("[width=40][HEIGHT = 20]:):)");
    ASSERT_EQ(q.size(), 2u);
    EXPECT_EQ(q[0][2], 40.0f);
    EXPECT_EQ(q[0][3], 20.0f);
    EXPECT_EQ(q[1][0], q[0][0] + 44.0f) << "the advance follows the horizontal scale";
    EXPECT_EQ(q[1][2], 20.0f) << "the next symbol at its own size";
    q = quads("[height=40]:)");
    EXPECT_EQ(q[0][2], 40.0f) << "one value scales both ways";
    q = quads("[offsety=5]:)");
    // The label is 20 high and centred, so its top is at 10 and a 20 high symbol starts at -10.
    // The offset lifts it by 5, to -5.
    EXPECT_EQ(q[0][1], 10.0f - 20.0f + 5.0f);
    // The printer's measure and caret follow the same rule.
    uikit::TextPrinter::Settings s;
    s.symbols = &label->symbols;
    // The symbol counts with its scaled advance of 44 and the letter adds 10.
    EXPECT_EQ(uikit::TextPrinter::CalculatePrintedSize("[width=40]:)a", s).x, 44.0f + 10.0f);
    // Caret indices count the raw text: the tag has 10 characters and the symbol 2, so index 12
    // lies just after the symbol, at its scaled advance.
    EXPECT_EQ(uikit::TextPrinter::CaretPosition("[width=40]:)a", s, 12).x, 44.0f);
    EXPECT_EQ(label->printedText(), ":)") << "the tags are not printed";
    label->set_text("[width=4]x[ff0000]y[-]");
    EXPECT_EQ(label->printedText(), "xy");

    // Values from other players: not finite, huge, malformed.
    struct Hostile {
        const char* text;
        // The expected width of the symbol. 20 is its own size, used when the value is not finite,
        // overflows or is negative; 4096 is the upper limit for huge values. A negative entry
        // marks a malformed tag, for which only finite coordinates are checked.
        float width;
    } hostile[] = {
        {"[width=nan]:)", 20}, {"[width=inf]:)", 20}, {"[width=1e999]:)", 20}, {"[width=-1e9]:)", 20},
        {"[width=1e9]:)", 4096}, {"[width=40x]:)", -1}, {"[width=]:)", -1},
    };
    for (const auto& h : hostile) {
        q = quads(h.text);
        ASSERT_FALSE(q.empty()) << h.text;
        if (h.width > 0) {
            // The symbol is the last thing in each text, so its quad is at the back.
            EXPECT_EQ(q.back()[2], h.width) << h.text;
        }
        for (const auto& quad : q) {
            for (float v : quad) EXPECT_TRUE(std::isfinite(v)) << h.text;
        }
    }
    EXPECT_EQ(quads("[width=40x]:)").size(), 12u) << "a malformed tag is printed as text (11 glyphs), then the symbol";
}

// ---- widgets, tables, wrap contents, inputs ----

TEST_F(AdditionsTest, GreyWidgetsAndColourWithoutAlpha) {
    GameObject* root = Spawn(R"({"components": [{"type": "UIWidget"}]})");
    auto w = root->GetComponent<uikit::UIWidget>();
    w->set_isGray(true);
    EXPECT_EQ(w->shader()->name(), "Unlit/Transparent Grayed");
    const int changes = w->changeCount();
    w->set_isGray(true);
    EXPECT_EQ(w->changeCount(), changes);
    w->set_isGray(false);
    EXPECT_EQ(w->shader()->name(), "Unlit/Transparent Colored");
    w->set_color({1, 1, 1, 0.5f});
    const int before = w->changeCount();
    // The alpha passed in is ignored and the widget keeps its 0.5. With red, green and blue equal
    // there is nothing to write, so the widget is not marked changed.
    w->SetColorNoAlpha({1, 1, 1, 1});
    EXPECT_EQ(w->changeCount(), before) << "same red, green and blue";
    w->SetColorNoAlpha({0, 1, 0, 1});
    EXPECT_EQ(w->color(), (engine::Color{0, 1, 0, 0.5f}));
    EXPECT_FALSE(w->virtualWidget());
    EXPECT_FALSE(w->hasTable());
}

TEST_F(AdditionsTest, TablesRepositionNextFrameAndSpreadOverAnArea) {
    GameObject* root = Spawn(R"({"children": [{"name": "T",
        "components": [{"type": "UITable", "fields": {"columns": 3}}, {"type": "UIWidget", "fields": {"width": 600, "height": 50}}],
        "children": [{"name": "a", "components": [{"type": "UIWidget", "fields": {"width": 100, "height": 50}}]},
                     {"name": "b", "components": [{"type": "UIWidget", "fields": {"width": 100, "height": 50}}]},
                     {"name": "c", "components": [{"type": "UIWidget", "fields": {"width": 100, "height": 50}}]}]}]})");
    GameObject* t = root->FindChild("T");
    auto table = t->GetComponent<uikit::UITable>();
    auto widget = t->GetComponent<uikit::UIWidget>();
    // The first frame does the initial layout, after which the table disables itself. It also
    // marks its own widget and the child widgets as belonging to a table.
    Step();
    EXPECT_FALSE(table->enabled());
    EXPECT_TRUE(widget->hasTable());
    EXPECT_TRUE(root->FindChild("T/a")->GetComponent<uikit::UIWidget>()->hasTableInPraent());

    // Deferred: hidden this frame and the next, laid out and shown the frame after.
    t->FindChild("a")->localPosition = {999, 999, 0};
    // The child was moved far away beforehand, so its position tells exactly when the layout runs.
    // The request hides the widget at once, the first step leaves both as they are, and the second
    // one lays out and shows it again. The child then returns to (50, -25), the centre of a 100 x
    // 50 cell whose top left corner is the table's origin.
    table->set_repositionNextFrame(true);
    EXPECT_EQ(widget->alpha(), 0.0f);
    Step();
    EXPECT_EQ(widget->alpha(), 0.0f);
    EXPECT_EQ(t->FindChild("a")->localPosition.x, 999.0f);
    Step();
    EXPECT_EQ(widget->alpha(), 1.0f);
    EXPECT_EQ(t->FindChild("a")->localPosition, (Vector3{50, -25, 0}));
    EXPECT_FALSE(table->enabled());

    // Spread over 600: free 300 over 4 gaps, halved: RoundToInt(37.5) = 38.
    table->ifAverageByArea = true;
    widget->autoResizeAverageArea = true;
    widget->set_width(600);
    EXPECT_EQ(table->averageArea.x, 600.0f);
    // Each cell has this padding on both sides, so the centre of b lies after a's padding, width
    // and padding, its own left padding and half its width: 38 + 100 + 38 + 38 + 50 = 264. On y
    // the row is as high as the widget, 50 - 50 = 0, so there is nothing to share out.
    EXPECT_EQ(table->padding.x, 38.0f);
    EXPECT_EQ(table->padding.y, 0.0f) << "no height to spread over... the area's height is the widget's";
    EXPECT_EQ(t->FindChild("b")->localPosition.x, 38 + 100 + 38 + 38 + 50.0f);

    // A table without a widget gets a 2 x 2 one to hide with.
    GameObject* bare = Spawn(R"({"components": [{"type": "UITable"}]})");
    // Hiding works through a widget's alpha, so the table has to add a widget when its object has
    // none.
    bare->GetComponent<uikit::UITable>()->set_repositionNextFrame(true);
    auto added = bare->GetComponent<uikit::UIWidget>();
    ASSERT_TRUE(added);
    EXPECT_EQ(added->width(), 2);
    EXPECT_EQ(added->alpha(), 0.0f);
}

TEST_F(AdditionsTest, WrapContentItemsReportTheirOwnPlace) {
    GameObject* root = Spawn(R"({"children": [{"name": "SV", "components": [
          {"type": "UIPanel", "fields": {"clipping": 1, "clipRegion": [0, -100, 100, 200]}},
          {"type": "UIScrollView", "fields": {"movement": 1}}],
        "children": [{"name": "Wrap", "components": [{"type": "UIWrapContent", "fields": {"itemSize": 100}}],
          "children": [{"name": "I0"}]}]},
        {"name": "Loose", "components": [{"type": "UIWrapContent", "fields": {"itemSize": 100}}], "children": [{"name": "J0"}]}]})");
    auto wrap = root->FindChild("SV/Wrap")->GetComponent<uikit::UIWrapContent>();
    std::vector<float> got;
    wrap->onInitializeItemGo.Add([&](GameObject*, float i) { got.push_back(i); });
    // The reported place is the item's own y over the item size, -300 / 100 = -3. Items below the
    // origin therefore get negative numbers, and handlers must not use them directly as list
    // indices.
    root->FindChild("SV/Wrap/I0")->localPosition = {0, -300, 0};
    wrap->WrapContent();
    EXPECT_EQ(got, (std::vector<float>{-3})) << "no change of sign";
    auto loose = root->FindChild("Loose")->GetComponent<uikit::UIWrapContent>();
    int calls = 0;
    loose->onInitializeItemGo.Add([&](GameObject*, float) { ++calls; });
    loose->WrapContent();
    EXPECT_EQ(calls, 0) << "only with a scroll view";
}

TEST_F(AdditionsTest, InputsEditOnlyWhenSelectedByCode) {
    GameObject* root = Spawn(R"({"components": [{"type": "UIAtlas", "id": 1, "fields": {"sprites": [{"name": "on"}, {"name": "off"}]}}],
        "children": [{"name": "Input", "components": [{"type": "UIInput", "fields": {"label": {"$ref": "Input/Text", "component": "UILabel"},
            "bgSprite": {"$ref": "Input", "component": "UISprite"}, "selectSprName": "on", "unselectSprName": "off"}},
          {"type": "UISprite", "fields": {"atlas": {"$ref": 1}, "spriteName": "off"}}],
          "children": [{"name": "Text", "components": [{"type": "UILabel", "fields": {"supportEncoding": true}}]}]}]})");
    auto input = root->FindChild("Input")->GetComponent<uikit::UIInput>();
    auto label = root->FindChild("Input/Text")->GetComponent<uikit::UILabel>();
    auto bg = root->FindChild("Input")->GetComponent<uikit::UISprite>();
    int carets = 0;
    input->onCaretOn.Add([&] { ++carets; });
    UIDriver::Click(*root, "Input");
    UIDriver::Select(*root, "Input", true);
    EXPECT_FALSE(input->isSelected()) << "a tap does not open editing";
    EXPECT_TRUE(label->supportEncoding);
    // The tap's selection is dropped first, so the editing that follows comes from the request
    // alone.
    UIDriver::Select(*root, "Input", false);

    // Selecting from code is what opens editing. It switches the label's markup off, swaps the
    // background picture and raises the caret event once; losing focus restores the markup and the
    // picture. FocusInputField leads to the same selected state.
    input->set_zephSelected(true);
    EXPECT_TRUE(input->isSelected());
    EXPECT_TRUE(input->zephSelected());
    EXPECT_FALSE(input->zephTempSelect);
    EXPECT_FALSE(label->supportEncoding) << "markup off while editing";
    EXPECT_EQ(bg->spriteName(), "on");
    EXPECT_EQ(carets, 1);
    input->RemoveFocus();
    EXPECT_FALSE(input->isSelected());
    EXPECT_TRUE(label->supportEncoding);
    EXPECT_EQ(bg->spriteName(), "off");
    input->FocusInputField();
    EXPECT_TRUE(input->isSelected());
}

// ---- scroll views ----

class ScrollAdditionsTest : public AdditionsTest {
protected:
    // A vertical view 600 high (its top on the origin) over content 1000 high.
    void SetUp() override {
        AdditionsTest::SetUp();
        root_ = Spawn(R"({"children": [{"name": "SV", "components": [
              {"type": "UIPanel", "fields": {"clipping": 1, "clipRegion": [200, -300, 400, 600]}},
              {"type": "UIScrollView", "fields": {"movement": 1}}],
            "children": [{"name": "Content", "components": [{"type": "UIWidget", "fields": {"width": 400, "height": 1000}}]},
                         {"name": "Arrow"}, {"name": "Tip", "components": [{"type": "UILabel"}]}]}]})");
        // A 1000 high widget centred at -500 covers 0 to -1000, while the clip region centred at
        // -300 shows 0 to -600. The content starts flush with the head, and 400 units remain
        // hidden at the tail.
        root_->FindChild("SV/Content")->localPosition = {200, -500, 0};
        sv_ = root_->FindChild("SV")->GetComponent<uikit::UIScrollView>().get();
        arrow_ = root_->FindChild("SV/Arrow");
        tip_ = root_->FindChild("SV/Tip")->GetComponent<uikit::UILabel>().get();
        // The tip is a child of the scroll view, so without this it would count as content and
        // move the ends from which pulls are measured.
        tip_->excludeFromBounds = true;
        sv_->SetDragShowData(tip_, arrow_, "pull", "release", "loading");
        sv_->onSpringDirection.Add([this](uikit::SpringDirection d) { directions.push_back(d); });
        // One frame lets the components start before a test sends touches.
        Step();
    }
    // Sends the touch events directly with no frame between them, so springs do not run during the
    // drag. Total divided by steps is the size of each move, which matters because the last move
    // decides the glide. With release false the finger stays down and the caller can go on from
    // lastTouchPosition.
    void DragBy(Vector2 total, int steps, bool release = true) {
        GameObject* go = root_->FindChild("SV");
        Vector2 at = UIDriver::ScreenCentre();
        uikit::UICamera::Press(go, true, at);
        uikit::UICamera::DragStart(go, at);
        for (int i = 0; i < steps; ++i) {
            at = at + total * (1.0f / static_cast<float>(steps));
            uikit::UICamera::Drag(go, at);
        }
        if (!release) return;
        // The drag ends before the press is released; the tests that finish a touch by hand keep
        // the same order.
        uikit::UICamera::DragEnd(go);
        uikit::UICamera::Press(go, false, at);
    }
    GameObject* root_ = nullptr;
    uikit::UIScrollView* sv_ = nullptr;
    GameObject* arrow_ = nullptr;
    uikit::UILabel* tip_ = nullptr;
    std::vector<uikit::SpringDirection> directions;
};

TEST_F(ScrollAdditionsTest, PullToRefreshThresholds) {
    // 0.12 of a 1920 screen: 230.4. Half of it shows the arrow at 180 degrees.
    DragBy({0, -115.2f}, 4, false);
    EXPECT_EQ(sv_->sprState, uikit::UIScrollView::SpringReturnState::Normal);
    EXPECT_EQ(tip_->text(), "pull");
    EXPECT_NEAR(arrow_->localEulerAngles.z, 180.0f, 1e-3f);
    Vector2 at = uikit::UICamera::lastTouchPosition();
    // Both positions are measured from the same saved point, so the pulls do not add up: 115.2 +
    // 115 = 230.2 stays under the threshold of 230.4, and 115.2 + 116 = 231.2 passes it.
    uikit::UICamera::Drag(root_->FindChild("SV"), {at.x, at.y - 115.0f});
    EXPECT_EQ(sv_->sprState, uikit::UIScrollView::SpringReturnState::Normal) << "230.2: not yet";
    uikit::UICamera::Drag(root_->FindChild("SV"), {at.x, at.y - 116.0f});
    EXPECT_EQ(sv_->sprState, uikit::UIScrollView::SpringReturnState::ReadyRefresh);
    EXPECT_EQ(tip_->text(), "release");
    EXPECT_EQ(arrow_->localEulerAngles.z, 0.0f);
    // Further down, then released: Head, the arrow spins, the content springs back to the
    // threshold and stays there.
    at = uikit::UICamera::lastTouchPosition();
    // This brings the pull to 331.2, well past the threshold, so the spring back to the holding
    // position has some distance to cover.
    uikit::UICamera::Drag(root_->FindChild("SV"), {at.x, at.y - 100.0f});
    uikit::UICamera::DragEnd(root_->FindChild("SV"));
    uikit::UICamera::Press(root_->FindChild("SV"), false, {at.x, at.y - 100.0f});
    EXPECT_EQ(directions, (std::vector<uikit::SpringDirection>{uikit::SpringDirection::Head}));
    auto spin = arrow_->GetComponent<uikit::TweenRotation>();
    ASSERT_TRUE(spin);
    EXPECT_EQ(spin->to, (Vector3{0, 0, -360}));
    EXPECT_EQ(spin->style, uikit::UITweener::Style::Loop);
    for (int i = 0; i < 120; ++i) Step();
    EXPECT_EQ(sv_->sprState, uikit::UIScrollView::SpringReturnState::Refreshing);
    EXPECT_EQ(tip_->text(), "loading");
    // Pulling down makes the view's y negative, hence the minus signs in the checks. The upper
    // limit allows one unit for a spring that has not quite settled.
    const float held = root_->FindChild("SV")->localPosition.y;
    EXPECT_LE(-held, 230.4f + 1.0f);
    EXPECT_GT(-held, 150.0f) << "held near the threshold";
    // Ends the refresh. The arrow and the text are reset at once, while the state returns to
    // Normal only as the content springs home over the following frames. Going home is not a new
    // pull, so no second direction is reported.
    sv_->EnabelSpring();
    EXPECT_EQ(arrow_->localEulerAngles.z, 0.0f);
    EXPECT_EQ(tip_->text(), "pull");
    for (int i = 0; i < 120; ++i) Step();
    EXPECT_EQ(sv_->sprState, uikit::UIScrollView::SpringReturnState::Normal);
    EXPECT_NEAR(root_->FindChild("SV")->localPosition.y, 0.0f, 0.05f);
    EXPECT_EQ(directions.size(), 1u);
}

TEST_F(ScrollAdditionsTest, ShortPullsAndSideMovesReportNothing) {
    DragBy({0, -200}, 4);
    EXPECT_TRUE(directions.empty()) << "released short of the threshold";
    // The content must be back at rest before the next drag, because that drag's distance past the
    // end is counted from where it starts.
    for (int i = 0; i < 120; ++i) Step();
    // A tail pull past the threshold.
    DragBy({0, 700}, 7);
    // The first 400 of the 700 reveal the hidden content and the other 300 go past the tail, more
    // than the threshold of 230.4.
    EXPECT_EQ(directions, (std::vector<uikit::SpringDirection>{uikit::SpringDirection::Tail}));
    EXPECT_FALSE(arrow_->GetComponent<uikit::TweenRotation>()) << "only a head pull spins the arrow";
    for (int i = 0; i < 120; ++i) Step();
    // A horizontal view pulled sideways never spins the arrow.
    sv_->movement = uikit::UIScrollView::Movement::Horizontal;
    directions.clear();
    DragBy({500, 0}, 5);
    for (int i = 0; i < 60; ++i) Step();
    EXPECT_FALSE(arrow_->GetComponent<uikit::TweenRotation>());
    EXPECT_TRUE(sv_->HaveHide() == false) << "the content is as wide as the view";
}

TEST_F(ScrollAdditionsTest, TheGlideStartsBeyondTheStartValue) {
    // The start value is 15 and must be exceeded: 15 itself gives no glide. The glide is not
    // strictly proportional above it. The expected numbers fit 50 for each full 2 of the last
    // move: 16 gives 8 x 50 = 400 and 31.7 gives 15 x 50 = 750.
    struct Case {
        float last;
        float glide;
    } cases[] = {{15, 0}, {-15, 0}, {12, 0}, {16, 400}, {31.7f, 750}, {-31.7f, -750}};
    for (const auto& c : cases) {
        GameObject* go = root_->FindChild("SV");
        // The target is counted from the current position, so each case starts again at 200.
        go->localPosition = {0, 200, 0};
        // Setting the last move by hand and calling DragFinished tests the glide alone, without
        // touches or frames.
        sv_->mMovePower = {0, c.last};
        sv_->DragFinished();
        EXPECT_EQ(sv_->target.y, 200.0f + c.glide) << c.last;
        EXPECT_EQ(sv_->target.x, 0.0f) << "x does not move in a vertical view";
    }
    // Custom movement with x only: the y delta is ignored.
    sv_->movement = uikit::UIScrollView::Movement::Custom;
    sv_->customMovement = {1, 0};
    // Both axes are above the start value, so the unchanged y can only come from the custom
    // movement having no y part.
    sv_->mMovePower = {40, 40};
    sv_->DragFinished();
    EXPECT_EQ(sv_->target.x, 1000.0f);
    EXPECT_EQ(sv_->target.y, 200.0f);
    EXPECT_TRUE(sv_->canMoveHorizontally());
    EXPECT_FALSE(sv_->canMoveVertically());
}

TEST_F(ScrollAdditionsTest, TheEndNotification) {
    std::vector<uikit::SpringDirection> ends;
    sv_->onContentGoToEnd.Add([&](uikit::SpringDirection d) { ends.push_back(d); });
    // Called directly, it raises the event whatever the position, so the list already holds one
    // entry before the drag below.
    sv_->ContentGoToEnd(uikit::SpringDirection::Head);
    EXPECT_EQ(ends.size(), 1u);
    // A slow drag (no glide) that stops 80 short of the tail, within 0.15 of the view's 600: Tail.
    DragBy({0, 320}, 32);
    // The drag moves 10 at a time, under the glide's start value, so the content stays after 320
    // of the hidden 400. The remaining 80 are within 0.15 x 600 = 90 of the tail. The notification
    // comes during these frames, once the content has come to rest.
    for (int i = 0; i < 240; ++i) Step();
    ASSERT_EQ(ends.size(), 2u);
    EXPECT_EQ(ends[1], uikit::SpringDirection::Tail);
    EXPECT_EQ(sv_->storedDirection(), uikit::SpringDirection::Tail);
    // A short move in the middle stops far from both ends: nothing.
    root_->FindChild("SV")->localPosition = {0, 200, 0};
    // The clip offset must be the opposite of the position set above, so that the window stays in
    // place on the screen while the content moves. After the drag of 20 the view is 220 from the
    // head and 180 from the tail, both more than 90.
    root_->FindChild("SV")->GetComponent<uikit::UIPanel>()->set_clipOffset({0, -200});
    DragBy({0, 20}, 2);
    for (int i = 0; i < 240; ++i) Step();
    EXPECT_EQ(ends.size(), 2u) << "far from both ends";
    EXPECT_EQ(sv_->storedDirection(), uikit::SpringDirection::Non) << "reset by the press";
}

// ---- sliders ----

TEST_F(AdditionsTest, SlidersDecideOncePerTouch) {
    // A slider accepts a drag that runs along its own axis. Exactly 45 degrees still belongs to a
    // horizontal slider.
    struct Case {
        const char* what;
        uikit::UISlider::Direction direction;
        float degrees;  // from the horizontal
        bool zero;
        bool valid;
    } cases[] = {
        {"horizontal, 30 degrees", uikit::UISlider::Direction::Horizontal, 30, false, true},
        {"horizontal, 45 degrees", uikit::UISlider::Direction::Horizontal, 45, false, true},
        {"horizontal, 60 degrees", uikit::UISlider::Direction::Horizontal, 60, false, false},
        {"horizontal, straight down", uikit::UISlider::Direction::Horizontal, -90, false, false},
        {"vertical, 30 degrees", uikit::UISlider::Direction::Vertical, 30, false, false},
        {"vertical, 60 degrees", uikit::UISlider::Direction::Vertical, 60, false, true},
        {"vertical, straight up", uikit::UISlider::Direction::Vertical, 90, false, true},
        {"vertical, sideways", uikit::UISlider::Direction::Vertical, 0, false, false},
        {"horizontal, no movement", uikit::UISlider::Direction::Horizontal, 0, true, false},
        {"vertical, no movement", uikit::UISlider::Direction::Vertical, 0, true, false},
    };
    for (const auto& c : cases) {
        // The first drag's decision is stored in the slider, so each case needs a new one.
        GameObject* root = Spawn(R"({"components": [{"type": "UISlider"}]})");
        auto slider = root->GetComponent<uikit::UISlider>();
        slider->direction = c.direction;
        const float r = c.degrees * 3.14159265f / 180.0f;
        const Vector2 d = c.zero ? Vector2{} : Vector2{10.0f * std::cos(r), 10.0f * std::sin(r)};
        EXPECT_EQ(slider->DragVaild(d), c.valid) << c.what;
        if (c.zero) {
            // A drag without movement is refused but leaves the decision open, so the first real
            // movement of the touch can still settle it.
            EXPECT_TRUE(slider->mFirstDrag) << c.what << ": decides nothing";
            continue;
        }
        // Held until release, whatever the next drags do.
        EXPECT_EQ(slider->DragVaild({d.y, -d.x}), c.valid) << c.what;
        // Releasing the touch clears the stored decision, so the next touch is judged afresh. The
        // drag before it was turned by 90 degrees, which would have reversed the answer for 30 or
        // 60 degrees.
        slider->OnUIPress(false);
        EXPECT_TRUE(slider->mFirstDrag) << c.what;
    }
}

TEST_F(AdditionsTest, ASliderInsideAVerticalList) {
    GameObject* root = Spawn(R"({"children": [{"name": "SV", "components": [
          {"type": "UIPanel", "fields": {"clipping": 1, "clipRegion": [0, -100, 400, 200]}},
          {"type": "UIScrollView", "fields": {"movement": 1, "restrictWithinPanel": false}}],
        "children": [{"name": "Slider", "components": [{"type": "UIWidget", "fields": {"width": 200, "height": 20}},
          {"type": "UISlider", "fields": {"value": 0.5}}, {"type": "UIDragScrollView"}]},
          {"name": "Body", "components": [{"type": "UIWidget", "fields": {"width": 400, "height": 1000}}]}]}]})");
    GameObject* sliderGo = root->FindChild("SV/Slider");
    auto slider = sliderGo->GetComponent<uikit::UISlider>();
    // The drag component is given the slider by hand. At its first frame it marks the slider as
    // lying inside a scroll view, which the Step below makes happen.
    sliderGo->GetComponent<uikit::UIDragScrollView>()->slider = slider.get();
    GameObject* sv = root->FindChild("SV");
    Step();
    EXPECT_TRUE(slider->isDragSV);
    const Vector2 c = UIDriver::ScreenCentre();
    // 30 degrees: the slider's, until release.
    UIDriver::Drag(*root, "SV/Slider", c, {c.x + 40.0f, c.y + 23.09f}, 1);
    // The move of 40 right and 23.09 up is 30 degrees from the horizontal, so the horizontal
    // slider takes it and the list stays still. Over a 200 wide slider, 40 pixels add 0.2 to the
    // value.
    EXPECT_EQ(sv->localPosition.y, 0.0f);
    EXPECT_NEAR(slider->value(), 0.5f + 40.0f / 200.0f, 1e-4f);
    // 60 degrees: the list's.
    UIDriver::Drag(*root, "SV/Slider", c, {c.x + 20.0f, c.y + 34.64f}, 2);
    // 20 right and 34.64 up is 60 degrees, so the slider refuses and the list takes the full
    // vertical distance. The view does not restrict its content to the panel, so nothing pulls it
    // back. The slider keeps the 0.7 of the previous drag.
    EXPECT_NEAR(sv->localPosition.y, 34.64f, 1e-3f);
    EXPECT_NEAR(slider->value(), 0.7f, 1e-4f);
    // Pressing does not jump a slider inside a list.
    UIDriver::Press(*root, "SV/Slider");
    EXPECT_NEAR(slider->value(), 0.7f, 1e-4f);
}

}  // namespace
