// Draw calls of the toolkit's panels: which widgets get one, batching of neighbours, render
// queues in the three modes across panels, sorting orders, the render hooks, world corners of
// widgets and panels, the panel lookups.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "engine/Debug.h"
#include "engine/Engine.h"
#include "engine/Rendering.h"
#include "engine/Scene.h"
#include "engine/Template.h"
#include "uikit/UIKit.h"

namespace {

using engine::GameObject;
using ::testing::ElementsAre;

// Builds small widget trees, from JSON or by hand, lets the panels batch them and compares the
// resulting draw calls as short strings. Panels are brought up to date in two ways: Engine::Step
// runs the render pass over all of them, which the automatic queues across panels need, while
// Refresh or RebuildAllDrawCalls acts on one panel at once. Changes to depth, activity or position
// therefore show in the draw calls only after one of these. Other tests check corners, panel
// lookups, filled geometry and angle wrapping, some of which need no pass at all.
class DrawCallsTest : public ::testing::Test {
protected:
    void SetUp() override {
        uikit::RegisterComponents();
        engine::Engine::Start();
        engine::Debug::SetConsoleOutput(false);
    }
    void TearDown() override { engine::Engine::Shutdown(); }

    // The resolver returns null for every resource, so a scene has to be self-contained and refer
    // to its own objects with $ref. The caller must keep the returned pointer, as it holds the
    // root of the tree.
    std::shared_ptr<GameObject> Scene(const std::string& json) {
        auto tmpl = engine::Template::Parse(json, "UI", "test", [](std::string_view, engine::ResourceType) { return nullptr; });
        return engine::Instantiate(*tmpl);
    }
    // Gives one string for each draw call in the panel's order, the queue followed by the widget
    // names run together: L1 and L2 batched at queue 3000 become "3000:L1L2".
    static std::vector<std::string> Calls(const uikit::UIPanel& p) {
        std::vector<std::string> out;
        for (const auto& dc : p.drawCalls()) {
            std::string s = std::to_string(dc->renderQueue()) + ":";
            for (auto* w : dc->widgets()) s += w->gameObject()->name();
            out.push_back(s);
        }
        return out;
    }
};

// A list of children without the enclosing brackets, so it is not valid JSON until a test wraps
// it. Besides the drawable widgets it holds three that must yield no draw call: Plain has nothing
// to draw, Blank has only spaces as text, and S2 names a sprite the atlas does not have.
const char* kWidgets = R"(
  {"name": "L1", "components": [{"type": "UILabel", "fields": {"text": "a", "depth": 1}}]},
  {"name": "L2", "components": [{"type": "UILabel", "fields": {"text": "b", "depth": 2}}]},
  {"name": "Plain", "components": [{"type": "UIWidget", "fields": {"depth": 3}}]},
  {"name": "Blank", "components": [{"type": "UILabel", "fields": {"text": "  ", "depth": 4}}]},
  {"name": "Atlas", "components": [{"type": "UIAtlas", "fields": {"sprites": [{"name": "btn", "width": 4, "height": 4}]}}]},
  {"name": "S1", "components": [{"type": "UISprite", "fields": {"atlas": {"$ref": "Atlas", "component": "UIAtlas"}, "spriteName": "btn", "depth": 5}}]},
  {"name": "L3", "components": [{"type": "UILabel", "fields": {"text": "c", "depth": 6}}]},
  {"name": "S2", "components": [{"type": "UISprite", "fields": {"atlas": {"$ref": "Atlas", "component": "UIAtlas"}, "spriteName": "none", "depth": 7}}]}
)";

TEST_F(DrawCallsTest, NeighboursOfTheSameMaterialShareADrawCall) {
    auto ui = Scene(std::string(R"({"components": [{"type": "UIPanel"}], "children": [)") + kWidgets + "]}");
    auto& panel = *ui->GetComponent<uikit::UIPanel>();
    EXPECT_TRUE(panel.drawCalls().empty());  // built in the render pass
    engine::Engine::Get().Step(0.1f);
    // S1 at depth 5 has another material and separates L3 from the first two labels, so L3 needs a
    // draw call of its own despite sharing their material. Plain and Blank lie between L2 and S1
    // without using up a queue.
    EXPECT_THAT(Calls(panel), ElementsAre("3000:L1L2", "3001:S1", "3002:L3"));
    // Depth decides, stably; the panel is rebuilt in the next render pass.
    ui->FindChild("L3")->GetComponent<uikit::UILabel>()->set_depth(0);
    EXPECT_TRUE(panel.isDirty());
    engine::Engine::Get().Step(0.1f);
    // At depth 0 L3 sorts before L1, so all three labels are neighbours. Three draw calls become
    // two, and S1 stays at 3001.
    EXPECT_THAT(Calls(panel), ElementsAre("3000:L3L1L2", "3001:S1"));
    ui->FindChild("S1")->SetActive(false);
    // Rebuilds at once, without waiting for a frame, so the deactivated sprite is already gone in
    // the next check.
    panel.RebuildAllDrawCalls();
    EXPECT_THAT(Calls(panel), ElementsAre("3000:L3L1L2"));
    const int rebuilds = panel.rebuildCount();
    engine::Engine::Get().Step(0.1f);
    // A frame in which nothing changed must not rebuild the panel.
    EXPECT_EQ(panel.rebuildCount(), rebuilds);
}

TEST_F(DrawCallsTest, QueuesInTheThreeModes) {
    // In the fields renderQueue 1 counts upwards from startingRenderQueue and 2 gives all draw
    // calls that one queue; panels that leave it out are numbered automatically. Only Start also
    // sets a sorting order and layer.
    auto ui = Scene(R"({"components": [], "children": [
      {"name": "Auto1", "components": [{"type": "UIPanel", "fields": {"depth": 0}}], "children": [
        {"name": "a", "components": [{"type": "UILabel", "fields": {"text": "a", "depth": 1}}]},
        {"name": "t", "components": [{"type": "UIWidget", "fields": {"depth": 2}}]},
        {"name": "b", "components": [{"type": "UILabel", "fields": {"text": "b", "depth": 3}, "id": 9}]}]},
      {"name": "Start", "components": [{"type": "UIPanel", "fields": {"depth": 1, "renderQueue": 1, "startingRenderQueue": 4000,
          "useSortingOrder": true, "sortingOrder": 7, "sortingLayerName": "Top"}}], "children": [
        {"name": "c", "components": [{"type": "UILabel", "fields": {"text": "c", "depth": 1}}]}]},
      {"name": "Explicit", "components": [{"type": "UIPanel", "fields": {"depth": 2, "renderQueue": 2, "startingRenderQueue": 3500}}]},
      {"name": "Auto2", "components": [{"type": "UIPanel", "fields": {"depth": 3}}], "children": [
        {"name": "d", "components": [{"type": "UILabel", "fields": {"text": "d", "depth": 1}}]}]}
    ]})");
    engine::SortingLayer::Add("Top");
    auto panel = [&](const char* n) { return ui->FindChild(n)->GetComponent<uikit::UIPanel>(); };
    // Explicit: two draw calls (a texture between two labels), one queue.
    auto ex = panel("Explicit");
    auto tex = std::make_shared<engine::Texture2D>(1, 1);
    auto l1 = GameObject::Create("e1", ex->gameObject());
    l1->AddComponent<uikit::UILabel>()->set_text("x");
    auto t1 = GameObject::Create("e2", ex->gameObject())->AddComponent<uikit::UITexture>();
    t1->set_mainTexture(tex);
    // Depth 5 sorts the texture after the label, and its different material forces a second draw
    // call.
    t1->set_depth(5);
    engine::Engine::Get().Step(0.1f);
    // The plain widget t lies between a and b in depth but draws nothing, so it does not split
    // their batch.
    EXPECT_THAT(Calls(*panel("Auto1")), ElementsAre("3000:ab"));
    EXPECT_THAT(Calls(*panel("Start")), ElementsAre("4000:c"));
    EXPECT_THAT(Calls(*ex), ElementsAre("3500:e1", "3500:e2"));
    // Automatic numbering runs on from panel to panel in depth order and passes over Start and
    // Explicit: Auto1 takes 3000, so Auto2 begins at 3001.
    EXPECT_THAT(Calls(*panel("Auto2")), ElementsAre("3001:d"));
    // For an automatic panel the pass writes the assigned queue into this field, so a value set
    // there by hand does not last.
    EXPECT_EQ(panel("Auto2")->startingRenderQueue, 3001);
    EXPECT_EQ(panel("Start")->drawCalls()[0]->sortingOrder(), 7);
    EXPECT_EQ(panel("Start")->drawCalls()[0]->sortingLayerName(), "Top");
    EXPECT_EQ(panel("Auto1")->drawCalls()[0]->sortingOrder(), 0);
    // Each draw call owns a copy of its material at its own queue.
    const auto& m = panel("Auto2")->drawCalls()[0]->dynamicMaterial();
    EXPECT_EQ(m->renderQueue(), 3001);
    EXPECT_NE(m, panel("Auto2")->drawCalls()[0]->baseMaterial());
    // A new draw call in the first automatic panel moves the later ones.
    GameObject::Create("new", panel("Auto1")->gameObject())->AddComponent<uikit::UITexture>()->set_mainTexture(tex);
    engine::Engine::Get().Step(0.1f);
    EXPECT_THAT(Calls(*panel("Auto1")), ElementsAre("3000:new", "3001:ab"));
    EXPECT_THAT(Calls(*panel("Auto2")), ElementsAre("3002:d"));
    // The composite order lists the draw calls.
    std::vector<int> queues;
    for (const auto& item : engine::Graphics::CompositeOrder()) queues.push_back(item.renderQueue);
    // Six items: two from Auto1, one from Auto2, two from Explicit sharing 3500, and the one from
    // Start last.
    EXPECT_THAT(queues, ElementsAre(3000, 3001, 3002, 3500, 3500, 4000));
}

TEST_F(DrawCallsTest, DrawCallsHandTheirMaterialToTheWidgetsRenderHooks) {
    auto ui = Scene(R"({"components": [{"type": "UIPanel"}], "children": [
        {"name": "a", "components": [{"type": "UILabel", "fields": {"text": "a"}}]},
        {"name": "h", "components": [{"type": "UILabel", "fields": {"text": "h", "depth": 3}}]}]})");
    auto label = ui->FindChild("a")->GetComponent<uikit::UILabel>();
    label->hideIfOffScreen = true;
    std::vector<engine::Material*> seen;
    // The hook runs once per frame in which the label is drawn, hence two entries after two steps.
    label->onRender.Add([&](engine::Material* m) { seen.push_back(m); });
    engine::Engine::Get().Step(0.1f);
    engine::Engine::Get().Step(0.1f);
    ASSERT_EQ(seen.size(), 2u);
    // The material seen in the first frame is still the draw call's after the second, so an
    // unchanged frame keeps it.
    EXPECT_EQ(seen[0], label->drawCall()->dynamicMaterial().get());
    // Off screen, a widget that hides there gets no draw call.
    auto& panel = *ui->GetComponent<uikit::UIPanel>();
    panel.set_clipping(uikit::Clipping::SoftClip);
    panel.set_baseClipRegion({0, 0, 50, 50});
    // The clip region is 50 wide around 0 and ends at x = 25, so a label at 500 is far outside.
    // The label h stays within it and keeps its draw call.
    ui->FindChild("a")->localPosition = {500, 0, 0};
    panel.Refresh();
    EXPECT_EQ(label->drawCall(), nullptr);
    EXPECT_NE(ui->FindChild("h")->GetComponent<uikit::UILabel>()->drawCall(), nullptr);
}

TEST_F(DrawCallsTest, WorldCornersAndLookups) {
    // The root's scale and position turn a local x into 1 + 0.01 * x and a local y into 0.01 * y;
    // the world values below follow from this.
    auto ui = Scene(R"({"localScale": [0.01, 0.01, 1], "localPosition": [1, 0, 0],
      "components": [{"type": "UIRoot", "fields": {"manualWidth": 1000, "manualHeight": 500}}, {"type": "UIPanel"}], "children": [
        {"name": "W", "localPosition": [100, 50, 0], "components": [{"type": "UIWidget", "fields": {"width": 200, "height": 100}}]},
        {"name": "Clip", "localPosition": [0, 100, 0], "components": [{"type": "UIPanel", "fields": {"clipping": 1, "clipRegion": [10, 0, 40, 20]}}],
         "children": [{"name": "Inner", "components": [{"type": "UIPanel", "fields": {"clipping": 1}}]}]}]})");
    auto w = ui->FindChild("W")->GetComponent<uikit::UIWidget>();
    const auto c = w->worldCorners();
    // Allows for rounding, since 0.01 has no exact float value. It compares x and y only.
    auto near = [](engine::Vector3 a, engine::Vector3 b) {
        return std::fabs(a.x - b.x) < 1e-4 && std::fabs(a.y - b.y) < 1e-4;
    };
    // W is centred on (100, 50) and measures 200 by 100, so it spans 0 to 200 and 0 to 100
    // locally, which is 1 to 3 and 0 to 1 in the world. The corners run from bottom left to top
    // left, top right and bottom right.
    EXPECT_TRUE(near(c[0], {1.0f, 0.0f, 0}));
    EXPECT_TRUE(near(c[1], {1.0f, 1.0f, 0}));
    EXPECT_TRUE(near(c[2], {3.0f, 1.0f, 0}));
    EXPECT_TRUE(near(c[3], {3.0f, 0.0f, 0}));
    auto root = ui->GetComponent<uikit::UIPanel>();
    const auto rc = root->worldCorners();  // no clipping: the UI root's size
    // Half of 1000 by 500, scaled, is 5 by 2.5 around the root at x = 1, which gives -4 to 6 and
    // -2.5 to 2.5.
    EXPECT_TRUE(near(rc[0], {-4.0f, -2.5f, 0}));
    EXPECT_TRUE(near(rc[2], {6.0f, 2.5f, 0}));
    auto clip = ui->FindChild("Clip")->GetComponent<uikit::UIPanel>();
    const auto cc = clip->worldCorners();
    // The clip region's centre (10, 0) is added to the panel's position (0, 100). With a size of
    // 40 by 20 it covers -10 to 30 and 90 to 110 locally, so 0.9 to 1.3 and 0.9 to 1.1 in the
    // world.
    EXPECT_TRUE(near(cc[0], {1.0f - 0.1f, 0.9f, 0}));
    EXPECT_TRUE(near(cc[2], {1.3f, 1.1f, 0}));
    EXPECT_EQ(clip->parentPanel(), root.get());
    auto inner = ui->FindChild("Clip/Inner")->GetComponent<uikit::UIPanel>();
    // Counts the panel itself and the clipping panels above it: Inner and Clip make 2, and the
    // root, which does not clip, adds nothing.
    EXPECT_EQ(inner->clipCount(), 2);
    EXPECT_EQ(root->clipCount(), 0);
    // The search starts at the object itself, so Inner finds its own panel, while W has none and
    // reaches the root's.
    EXPECT_EQ(uikit::UIPanel::Find(ui->FindChild("Clip/Inner")), inner.get());
    EXPECT_EQ(uikit::UIPanel::Find(ui->FindChild("W")), root.get());
    EXPECT_EQ(w->panel(), root.get());
    EXPECT_EQ(uikit::UIRoot::Find(ui->FindChild("W"))->manualWidth, 1000);
    // A widget moved below another panel belongs to that one.
    ui->FindChild("W")->SetParent(ui->FindChild("Clip"));
    // The new parent counts immediately, without a step or Refresh, and both panels' widget lists
    // follow.
    EXPECT_EQ(w->panel(), clip.get());
    EXPECT_THAT(clip->widgets(), ElementsAre(w.get()));
    EXPECT_TRUE(root->widgets().empty());
}

// ---- geometry buffer, post-fill and queue-change callbacks

TEST_F(DrawCallsTest, FilledGeometryIsKeptInPanelSpaceAndAFrozenOneIsOnlyTransformed) {
    auto ui = GameObject::Create("UI");
    // The panel is moved off the origin so that panel space and world space differ: the first
    // vertex is at x = 10 - 2 = 8 for the panel but at 108 in the world.
    ui->localPosition = {100, 0, 0};
    ui->AddComponent<uikit::UIPanel>();
    auto go = GameObject::Create("Tex", ui.get());
    go->localPosition = {10, 20, 0};
    auto tex = go->AddComponent<uikit::UITexture>();
    tex->set_mainTexture(std::make_shared<engine::Texture2D>(2, 2, engine::TextureFormat::RGBA32, false, "T"));
    tex->set_width(4);
    tex->set_height(2);
    int fills = 0;
    int lastCount = -1;
    tex->onPostFill = [&](uikit::UIWidget* w, int count, const auto& verts, const auto& uvs, const auto& cols) {
        EXPECT_EQ(w, tex.get());
        EXPECT_EQ(verts.size(), uvs.size());
        EXPECT_EQ(verts.size(), cols.size());
        lastCount = count;
        ++fills;
    };
    auto* panel = ui->GetComponent<uikit::UIPanel>().get();
    panel->Refresh();
    EXPECT_EQ(fills, 1);
    EXPECT_EQ(lastCount, 4);
    ASSERT_EQ(tex->geometry().rtpVerts.size(), 4u);
    EXPECT_EQ(tex->geometry().verts[0], (engine::Vector3{-2, -1, 0}));
    EXPECT_EQ(tex->geometry().rtpVerts[0], (engine::Vector3{8, 19, 0})) << "in the panel's space";

    // Filling off: the geometry is the widget's own, never cleared, only moved with it.
    tex->fillGeometry = false;
    tex->geometry().verts = {{0, 0, 0}, {0, 1, 0}, {1, 1, 0}, {1, 0, 0}};
    // A new width would normally change the filled corners; with filling off, the four vertices
    // set above must survive it.
    tex->set_width(50);
    go->localPosition = {0, 0, 0};
    panel->Refresh();
    EXPECT_EQ(fills, 1);
    EXPECT_EQ(tex->geometry().verts.size(), 4u);
    // With the object now at the panel's origin, the panel-space vertex equals the widget's own
    // (1, 1). A transform left over from the old position would give (11, 21).
    EXPECT_EQ(tex->geometry().rtpVerts[2], (engine::Vector3{1, 1, 0}));
    ASSERT_NE(tex->drawCall(), nullptr);
    tex->geometry().Clear();
    panel->Refresh();
    EXPECT_EQ(tex->drawCall(), nullptr) << "nothing to draw";
}

TEST_F(DrawCallsTest, ADrawCallCallsItsFirstWidgetsQueueCallbackOnEveryChange) {
    auto ui = GameObject::Create("UI");
    auto* panel = ui->AddComponent<uikit::UIPanel>().get();
    panel->set_renderQueue(uikit::RenderQueue::StartAt);
    panel->startingRenderQueue = 3001;
    auto a = GameObject::Create("A", ui.get())->AddComponent<uikit::UILabel>();
    a->set_text("a");
    std::vector<int> heard;
    a->onRenderQueueChanged = [&](int q) { heard.push_back(q); };
    auto b = GameObject::Create("B", ui.get())->AddComponent<uikit::UILabel>();
    b->set_text("b");
    // Sorts b after a within the shared batch, which makes a the first widget and the one whose
    // callback is used.
    b->set_depth(1);
    int second = 0;
    b->onRenderQueueChanged = [&](int) { ++second; };
    panel->Refresh();
    // Receiving its first queue already counts as a change for a new draw call.
    EXPECT_THAT(heard, ElementsAre(3001));
    EXPECT_EQ(second, 0) << "the batch's later widget is not asked";
    panel->Refresh();
    EXPECT_THAT(heard, ElementsAre(3001)) << "the same queue again: no call";
    // Clearing the widget's callback does not silence the existing draw call, so whatever the
    // callback captured is still used by the next queue change.
    a->onRenderQueueChanged = nullptr;
    panel->startingRenderQueue = 3007;
    panel->Refresh();
    EXPECT_THAT(heard, ElementsAre(3001, 3007)) << "the draw call kept its own copy";
}

TEST(UIMathWrapAngle, IntoMinus180To180) {
    struct Case {
        float in, out;
    };
    // Both ends are kept as they are: 180 stays 180 and -180 stays -180. Others shift by whole
    // turns: 190 - 360 = -170, 720 takes two turns to reach 0, and -540 + 360 = -180 is left at
    // the lower end.
    for (const Case& c : {Case{0, 0}, Case{180, 180}, Case{-180, -180}, Case{190, -170}, Case{350, -10}, Case{-190, 170}, Case{720, 0},
                          Case{-540, -180}, Case{359.5f, -0.5f}}) {
        EXPECT_FLOAT_EQ(uikit::UIMath::WrapAngle(c.in), c.out) << c.in;
    }
}

}  // namespace
