// Curved scroll scaling, the depth offset of a widget group and the click sparks, at fixed
// 1/60 s frames; scroll views, panels and particle effects come from templates.

#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string>
#include <vector>

#include "engine/Random.h"
#include "engine/Rendering.h"
#include "support/ui_test_support.h"
#include "widgets/CurvedScrollView.h"
#include "widgets/DepthUnifier.h"
#include "widgets/LuminMouseSpark.h"

namespace {

using uitest::At;
using uitest::Comp;
using uitest::json;
using uitest::Object;

// ---- curved scroll ----

class CurvedTest : public uitest::UITest {
public:
    // Spawns a view whose clip area is 1000 by 400 around 0, with three items below the grid. The
    // movement is 0 for horizontal, 1 for vertical and 2 for free, and it is part of the
    // template's name, so one test can spawn several kinds without one template standing in for
    // another.
    engine::GameObject& View(int movement) {
        json items = json::array({At(Object("A"), -500, 0), At(Object("B"), 0, 0), At(Object("C"), 250, 100)});
        json view = Object("View",
                           json::array({Comp("UIPanel", {{"clipping", 1}, {"clipRegion", {0, 0, 1000, 400}}}),
                                        Comp("UIScrollView", {{"movement", movement}}),
                                        Comp("CurvedScrollView", {{"parent", {{"$ref", "View/Grid"}}},
                                                                  {"scrollView", {{"$ref", "View"}, {"component", "UIScrollView"}}}})}),
                           json::array({Object("Grid", json::array(), items)}));
        return *Spawn(Object("UI", json::array({Comp("UIRoot")}), json::array({view})), "UI/View" + std::to_string(movement))
                    .FindChild("View");
    }
};

TEST_F(CurvedTest, HorizontalItemsScaleByTheirPlaceAcrossTheClipArea) {
    engine::GameObject& view = View(0);
    Step();
    auto scale = [&](const char* item) { return view.FindChild(std::string("Grid/") + item)->localScale; };
    // The clip area runs from -500 to 500 and the scale is (x + 500) / 1000, so A at -500 gets 0,
    // B at 0 gets 0.5 and C at 250 gets 0.75. Only x and y take the scale; z stays 1.
    EXPECT_EQ(scale("A"), (engine::Vector3{0.0f, 0.0f, 1.0f})) << "left edge";
    EXPECT_NEAR(scale("B").x, 0.5f, 1e-5f);
    EXPECT_NEAR(scale("C").x, 0.75f, 1e-5f);
    EXPECT_EQ(scale("C").z, 1.0f);

    // A late item is not scaled; scrolling rescales the others.
    auto late = engine::GameObject::Create("Late", view.FindChild("Grid"));
    // Within the clip area the move brings A to -250 and C to 500, hence 0.25 and 1. No Step()
    // follows, so the rescaling has to happen during the move itself.
    view.GetComponent<uikit::UIScrollView>()->MoveRelative({250.0f, 0.0f, 0.0f});
    EXPECT_NEAR(scale("A").x, 0.25f, 1e-5f);
    EXPECT_NEAR(scale("C").x, 1.0f, 1e-5f) << "the right edge";
    EXPECT_EQ(late->localScale, (engine::Vector3{1.0f, 1.0f, 1.0f}));
    // The list of items was taken before Late was created and is not extended, which is why Late
    // keeps its scale of 1.
    EXPECT_EQ(view.GetComponent<CurvedScrollView>()->childs().size(), 3u);

    // Destroyed: the panel's clip moves no longer reach it.
    auto* panel = view.GetComponent<uikit::UIPanel>().get();
    // The count is compared with its earlier value, not with 0, since others may listen to the
    // same panel.
    const int before = panel->onClipMove.Count();
    engine::DestroyImmediate(view.GetComponent<CurvedScrollView>().get());
    EXPECT_EQ(panel->onClipMove.Count(), before - 1);
    // A handler still attached would see A at -350 and scale it to 0.15; the old 0.25 shows that
    // none ran.
    view.GetComponent<uikit::UIScrollView>()->MoveRelative({-100.0f, 0.0f, 0.0f});
    EXPECT_NEAR(scale("A").x, 0.25f, 1e-5f);
}

TEST_F(CurvedTest, VerticalViewsUseTheHeightAndFreeViewsAreLeftAlone) {
    engine::GameObject& vertical = View(1);
    Step();
    // Here the height counts, from -200 to 200: A at y 0 gets 200 / 400 = 0.5 and C at y 100 gets
    // 300 / 400 = 0.75. By its x, A would have got 0.
    EXPECT_NEAR(vertical.FindChild("Grid/A")->localScale.x, 0.5f, 1e-5f);
    EXPECT_NEAR(vertical.FindChild("Grid/C")->localScale.y, 0.75f, 1e-5f);
    engine::GameObject& free = View(2);
    Step();
    EXPECT_EQ(free.FindChild("Grid/A")->localScale, (engine::Vector3{1.0f, 1.0f, 1.0f}));
}

// ---- depth offset ----

class DepthTest : public uitest::UITest {
public:
    // Builds a group with depths 1 (itself), 5 (A) and 3 (the inactive Hidden), beside a sibling B
    // at 10 that the unifier does not cover. With the offset of 100, A goes from 5 to 105 and so
    // passes B, which makes the change visible in the draw order. Without a panel the tree gets a
    // template name of its own.
    engine::GameObject& Group(bool withPanel = true) {
        json textureA = {{"type", "UITexture"}, {"fields", {{"depth", 5}, {"mainTexture", {{"$asset", "Tex/A"}, {"type", "Texture2D"}}}}}};
        json textureB = {{"type", "UITexture"}, {"fields", {{"depth", 10}, {"mainTexture", {{"$asset", "Tex/B"}, {"type", "Texture2D"}}}}}};
        json hidden = Object("Hidden", json::array({Comp("UIWidget", {{"depth", 3}})}));
        hidden["active"] = false;
        json group = Object("Group", json::array({Comp("DepthUnifier", {{"depthOffset", 100}}), Comp("UIWidget", {{"depth", 1}})}),
                            json::array({Object("A", json::array({textureA})), hidden}));
        json comps = withPanel ? json::array({Comp("UIRoot"), Comp("UIPanel")}) : json::array({Comp("UIRoot")});
        return *Spawn(Object("UI", comps, json::array({group, Object("B", json::array({textureB}))})),
                      withPanel ? "UI/Depth" : "UI/DepthBare")
                    .FindChild("Group");
    }
    void SetUp() override {
        UITest::SetUp();
        // The textures are written before any test calls Group(), whose template refers to them by
        // these paths.
        WriteTexture("Tex/A", 1, 1);
        WriteTexture("Tex/B", 1, 1);
    }
    // Flattens the panel's draw calls, in their order, into the names of the widgets they draw.
    // The group's own widget and the inactive Hidden do not show up in it.
    static std::vector<std::string> DrawOrder(uikit::UIPanel& panel) {
        std::vector<std::string> names;
        for (const auto& dc : panel.drawCalls()) {
            for (auto* w : dc->widgets()) names.push_back(w->gameObject()->name());
        }
        return names;
    }
    static int Depth(engine::GameObject& group, const char* path) {
        // An empty path stands for the group itself. A wrong path is not caught here, so it has to
        // name an existing child with a widget.
        engine::GameObject* go = *path ? group.FindChild(path) : &group;
        return go->GetComponent<uikit::UIWidget>()->depth();
    }
};

TEST_F(DepthTest, AdjustAddsTheOffsetOnceRecoverTakesItAwayAndTheDrawOrderFollowsAtOnce) {
    engine::GameObject& group = Group();
    auto unifier = group.GetComponent<DepthUnifier>();
    auto& panel = *group.parent()->GetComponent<uikit::UIPanel>();
    Step();
    EXPECT_EQ(DrawOrder(panel), (std::vector<std::string>{"A", "B"}));
    // Taken after the first frame, so that the initial build is not counted among the rebuilds
    // below.
    const int rebuilds = panel.rebuildCount();

    unifier->AdjustOffset();
    // The second call must change nothing: adding twice would give the group 201, and a second
    // refresh would raise the rebuild count by 2.
    unifier->AdjustOffset();
    EXPECT_TRUE(unifier->IsAdjusted());
    EXPECT_EQ(Depth(group, ""), 101);
    EXPECT_EQ(Depth(group, "A"), 105);
    EXPECT_EQ(Depth(group, "Hidden"), 103) << "inactive widgets too";
    EXPECT_EQ(DrawOrder(panel), (std::vector<std::string>{"B", "A"})) << "rebuilt at once";
    EXPECT_EQ(panel.rebuildCount(), rebuilds + 1);

    unifier->Recover();
    // Likewise without effect; a second subtraction would leave the group at -99.
    unifier->Recover();
    EXPECT_FALSE(unifier->IsAdjusted());
    EXPECT_EQ(Depth(group, ""), 1);
    EXPECT_EQ(Depth(group, "A"), 5);
    EXPECT_EQ(DrawOrder(panel), (std::vector<std::string>{"A", "B"}));
    EXPECT_EQ(panel.rebuildCount(), rebuilds + 2);
}

TEST_F(DepthTest, AWidgetAddedWhileAdjustedEndsLowerAndTheOffsetCannotChangeMeanwhile) {
    // The refused change below logs an error, which the fixture would otherwise count against the
    // test.
    expectNoErrors = false;
    engine::GameObject& group = Group();
    auto unifier = group.GetComponent<DepthUnifier>();
    unifier->AdjustOffset();
    auto late = engine::GameObject::Create("Late", &group)->AddComponent<uikit::UIWidget>();
    late->set_depth(7);
    // Refused while adjusted, because Recover() takes away the current offset: with 50 in place of
    // 100, A would end at 55 and not at 5.
    unifier->set_DepthOffset(50);
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(errors[0], "Depth offset cannot be adjusted while widgets are adjusted. SceneNode: Group");
    EXPECT_EQ(unifier->DepthOffset(), 100);
    unifier->Recover();
    // Recover() subtracts from the widgets it finds below the group at that moment, not from a
    // list kept by AdjustOffset(). Late never had the 100 added, so it ends at 7 - 100 = -93.
    EXPECT_EQ(late->depth(), -93);
    EXPECT_EQ(Depth(group, "A"), 5) << "what was added is taken away";
    unifier->set_DepthOffset(50);
    EXPECT_EQ(unifier->DepthOffset(), 50);
}

TEST_F(DepthTest, WithoutPanelTheDepthsChangeAndTheRefreshIsSkipped) {
    // The tree has a UIRoot but no UIPanel, so there is nothing to rebuild; the depths must still
    // go to 105 and back.
    engine::GameObject& group = Group(false);
    auto unifier = group.GetComponent<DepthUnifier>();
    unifier->AdjustOffset();
    EXPECT_EQ(Depth(group, "A"), 105);
    unifier->Recover();
    EXPECT_EQ(Depth(group, "A"), 5);
    Step();
}

// ---- click sparks ----

class SparkTest : public uitest::UITest {
public:
    // Both templates have to exist before Sparks() spawns a component that refers to them. Spark
    // has a second particle system in its child Glow, while Star has just one; neither loops, so
    // each play comes to an end.
    void SetUp() override {
        UITest::SetUp();
        // Alive 2 s after each start: 1 s of emission and 1 s of particle life.
        WriteJson("Effects/Spark.prefab.json",
                  Object("Spark", json::array({Comp("ParticleSystem", {{"duration", 1}, {"loop", false}, {"startLifetime", 1}})}),
                         json::array({Object("Glow", json::array({Comp("ParticleSystem", {{"duration", 1}, {"loop", false}, {"startLifetime", 1}})}))})));
        WriteJson("Effects/Star.prefab.json",
                  Object("Star", json::array({Comp("ParticleSystem", {{"duration", 1}, {"loop", false}, {"startLifetime", 1}})})));
    }
    // Places the component at (30, 40) below a layer and steps one frame, after which its pools
    // are filled. The layer is kept in layer_, because used instances are expected to move there
    // from below the component.
    LuminMouseSpark& Sparks(json entries) {
        json spark = At(Object("Sparks", json::array({Comp("LuminMouseSpark", {{"particleEntries", entries}})})), 30, 40);
        engine::GameObject& layer = Spawn(Object("Layer", json::array(), json::array({spark})), "UI/Sparks");
        layer_ = &layer;
        Step();
        return *layer.FindChild("Sparks")->GetComponent<LuminMouseSpark>();
    }
    static json Entry(const char* path, int pool) {
        return {{"effectTemplate", {{"$asset", path}, {"type", "GameObject"}}}, {"poolSize", pool}};
    }
    // Raised with no object under the pointer: a spark does not depend on having hit something.
    static void Click() { uikit::UICamera::Click(nullptr); }
    // Counts the active instances of an entry; an instance that is idle is inactive, whatever its
    // parent is.
    static int Busy(const LuminMouseSpark& s, int entry) {
        int n = 0;
        for (auto* p : s.instances(entry)) n += p->gameObject()->activeSelf() ? 1 : 0;
        return n;
    }
    engine::GameObject* layer_ = nullptr;
};

TEST_F(SparkTest, TheSixthClickRestartsTheFirstInstanceWhichReturnsOnlyOnce) {
    LuminMouseSpark& s = Sparks(json::array({Entry("Effects/Spark", 5)}));
    ASSERT_EQ(s.instances(0).size(), 5u);
    EXPECT_EQ(s.idle(0).size(), 5u);
    for (auto* p : s.instances(0)) {
        EXPECT_FALSE(p->gameObject()->activeSelf());
        EXPECT_EQ(p->gameObject()->parent(), s.gameObject()) << "made below the component";
        EXPECT_EQ(s.lastUsedTime(p), 0.0);
    }
    std::vector<engine::ParticleSystem*> started;
    // The clicks fall on frames 0, 10, 20, 30 and 40. The gaps give each instance its own start
    // time, so the least recently started one is clearly the first; clicks in a single frame would
    // leave a tie.
    for (int i = 0; i < 5; ++i) {
        Click();
        started.push_back(s.instances(0)[static_cast<std::size_t>(i)]);
        Step(10);
    }
    EXPECT_TRUE(s.idle(0).empty());
    engine::ParticleSystem* first = s.instances(0)[0];
    EXPECT_EQ(s.returnToken(first), 1);
    Click();  // all busy: the least recently started one plays again
    // The token goes up with each start. It tells the return that belongs to the first play from
    // the one that belongs to the restart.
    EXPECT_EQ(s.returnToken(first), 2);
    EXPECT_EQ(s.lastUsedTime(first), engine::Time::time());
    EXPECT_TRUE(first->isPlaying());
    EXPECT_TRUE(first->gameObject()->GetComponentInChildren<engine::ParticleSystem>()->isPlaying());
    EXPECT_EQ(first->gameObject()->parent(), layer_) << "a child of the component's object's parent";
    EXPECT_EQ(first->gameObject()->position(), (engine::Vector3{30.0f, 40.0f, 0.0f}));

    // Past the end of the first play: the restarted instance is still busy, the others return.
    Step(115);
    std::vector<engine::ParticleSystem*> idle = s.idle(0);
    EXPECT_EQ(idle.size(), 4u);
    EXPECT_EQ(std::count(idle.begin(), idle.end(), first), 0);
    // Frame 175 is past the restart's end at 170. A set of the same size as the list proves that
    // no instance is in it twice, which would let two clicks take the same one.
    Step(10);
    idle = s.idle(0);
    ASSERT_EQ(idle.size(), 5u);
    EXPECT_EQ(std::set<engine::ParticleSystem*>(idle.begin(), idle.end()).size(), 5u) << "nothing is returned twice";
    // A long wait after the last end, to catch a late return that would add an instance again.
    Step(200);
    EXPECT_EQ(s.idle(0).size(), 5u);
    for (auto* p : s.instances(0)) {
        EXPECT_FALSE(p->gameObject()->activeSelf());
        EXPECT_EQ(p->gameObject()->parent(), layer_) << "they stay where their first use put them";
    }
}

TEST_F(SparkTest, AReturnedInstanceIsReusedBeforeABusyOne) {
    LuminMouseSpark& s = Sparks(json::array({Entry("Effects/Spark", 2)}));
    engine::ParticleSystem* a = s.instances(0)[0];
    engine::ParticleSystem* b = s.instances(0)[1];
    Click();
    // The first instance plays from frame 0 to 120 and the second from 60 to 180. After 60 + 66 =
    // 126 frames only the first is back.
    Step(60);
    Click();
    Step(66);  // a has ended and gone back; b plays on
    EXPECT_EQ(s.idle(0), (std::vector<engine::ParticleSystem*>{a}));
    Click();
    EXPECT_TRUE(a->isPlaying());
    EXPECT_EQ(s.returnToken(a), 2);
    EXPECT_EQ(s.returnToken(b), 1) << "the busy one is left alone";
}

TEST_F(SparkTest, AClickAndADragStartInOneFrameEmitTwoSparksFromSeededKinds) {
    LuminMouseSpark& s = Sparks(json::array({Entry("Effects/Spark", 3), Entry("Effects/Star", 3)}));
    // With two kinds, a draw of 1 picks Star and 0 picks Spark: the click starts a Star, the drag
    // a Spark and the next click a second Star. Without the fixed draws the counts below would
    // vary.
    std::vector<std::uint32_t> draws{1, 0, 1};
    std::size_t next = 0;
    engine::Random::SetSource([&] { return draws[next++ % draws.size()]; });
    Click();
    uikit::UICamera::DragStart(nullptr, {});
    EXPECT_EQ(Busy(s, 0), 1);
    EXPECT_EQ(Busy(s, 1), 1);
    Click();
    EXPECT_EQ(Busy(s, 1), 2) << "the third draw names the second kind";
    // The source refers to draws and next, which are locals of this test, so it has to be removed
    // before they go out of scope.
    engine::Random::SetSource(nullptr);

    // While the toolkit ignores input, nothing is raised; destroyed, the component hears nothing.
    uikit::UICamera::set_ignoreAllEvents(true);
    Click();
    uikit::UICamera::set_ignoreAllEvents(false);
    // Still the three sparks from before, so the ignored click started none. The flag is shared by
    // the whole toolkit and is therefore put back right after the click.
    EXPECT_EQ(Busy(s, 0) + Busy(s, 1), 3);
    const int subscribers = uikit::UICamera::onClick().Count();
    // From here on s may refer to a freed component, so the remaining checks ask the camera's
    // events instead.
    engine::DestroyImmediate(s.gameObject());
    EXPECT_EQ(uikit::UICamera::onClick().Count(), subscribers - 1);
    EXPECT_EQ(uikit::UICamera::onDragStart().Count(), 0);
    // A subscription left behind would call into the destroyed component here.
    Click();
}

TEST_F(SparkTest, WithoutEntriesClicksDoNothing) {
    LuminMouseSpark& s = Sparks(json::array());
    // There is no kind to draw from, so the click must stop before it picks one. Asking for entry
    // 0 of an empty list gives an empty result, not a failure.
    Click();
    Step();
    EXPECT_TRUE(s.instances(0).empty());
}

}  // namespace
