// The effect binder's diagnostics: the report text in its three shapes, widgets that share
// depths with its slots, particle renderers with a sorting order of their own.

#include "support/fx_test_support.h"

namespace {

using namespace fxtest;

// Reports are compared as whole strings, so wording, line order and number formats are all part of
// the contract. Instance ids are known only at run time and are read from the live objects through
// this helper. The tests go from a binder without a panel, to one with a panel and clipping
// switched on, to the queries that collect colliding widgets and ordered particle renderers. Each
// spawns its tree and steps it before asking, since the answers depend on slots the binder has
// already applied.
std::string Id(const engine::Object& o) { return std::to_string(o.GetInstanceID()); }

TEST_F(FxTest, ReportWithoutPanel) {
    Spawn(BinderObject("Fx", 10, json::array({RendererObject("A", "MeshRenderer", {"Materials/FxA"})})));
    Step(2);
    // The binder sits on the spawned root itself, hence the empty path.
    auto& b = Binder("");
    // Without a panel there is no draw call to follow: the base queue is 0 and the material keeps
    // its own 3000, which gives the range [3000, 3000].
    EXPECT_EQ(b.GetDebugReport(),
              "[UI FX] UIEffectPreviewBinder report\n"
              "Binder: Fx(Clone)  (id=" + Id(b) + ")\n"
              "ActiveInHierarchy: True, Enabled: True\n"
              "Mode: PlayMode\n"
              "UI Depth: 10\n"
              "PanelLocatorWidget: (auto)\n"
              "DepthAnchor: Fx(Clone)/__FXDepthAnchor\n"
              "Panel: null  (id=0)\n"
              "BaseQueue (anchor-driven): 0\n"
              "DepthAnchor.drawCall: null (fallback: startingRenderQueue + depth)\n"
              "Skeletons (material override): 0\n"
              "minOriginalQueue: 3000\n"
              "Renderers: 1\n"
              "Materials(shared): 1, renderQueueRange: [3000, 3000]\n"
              "ClippingPreview: False\n");
}

TEST_F(FxTest, ReportWithPanelClippingOffAndOn) {
    json fx = BinderObject("Fx", 10, json::array({RendererObject("A", "MeshRenderer", {"Materials/FxA", "Materials/Plain"}),
                                                   RendererObject("P", "ParticleSystemRenderer", {"Materials/FxB"})}));
    // The panel starts at 3100, which the label takes. The two slots follow at 3101 and 3102,
    // giving three draw calls, a base queue of 3101 and the range [3101, 3102].
    json root = PanelRoot(json::array({Label("Below", 5), fx}), {{"renderQueue", 1}, {"startingRenderQueue", 3100}, {"clipping", 1},
                                                                 {"clipRegion", {0, 0, 400, 200}}});
    root["layer"] = 5;
    Spawn(root);
    Step(2);
    auto& b = Binder("Fx");
    // This part is shared by both comparisons, because switching the clipping preview on must
    // change nothing but the lines after it.
    const std::string head =
        "[UI FX] UIEffectPreviewBinder report\n"
        "Binder: UI(Clone)/Fx  (id=" + Id(b) + ")\n"
        "ActiveInHierarchy: True, Enabled: True\n"
        "Mode: PlayMode\n"
        "UI Depth: 10\n"
        "PanelLocatorWidget: (auto)\n"
        "DepthAnchor: UI(Clone)/Fx/__FXDepthAnchor\n"
        "Panel: UI(Clone)  (id=" + Id(Panel()) + ")\n"
        "Panel.renderQueue mode: StartAt, startingRenderQueue: 3100, drawCalls: 3, layer: 5\n"
        "BaseQueue (anchor-driven): 3101\n"
        "DepthAnchor.drawCall: 3101\n"
        "Skeletons (material override): 0\n"
        "minOriginalQueue: 3101\n"
        "Renderers: 2\n"
        "Materials(shared): 3, renderQueueRange: [3101, 3102]\n";
    EXPECT_EQ(b.GetDebugReport(), head + "ClippingPreview: False\n");

    b.enableClippingPreview = true;
    b.clipPropertyArea = "";
    // The clip values are applied during a step, and the lastApplied lines report what was written
    // then.
    Step(1);
    // The region is centred on 0, 0 with size 400 x 200, so x runs from -200 to 200 and y from
    // -100 to 100. The two vectors order these differently: ClipWorldPanel is min x, max x, min y,
    // max y, while ClipArea is min x, min y, max x, max y. One of the three materials has no clip
    // properties and is counted in the last line.
    EXPECT_EQ(b.GetDebugReport(), head +
                                      "ClippingPreview: True\n"
                                      "ClipSourceWidget: (自动：Panel 裁剪或回退 Widget)\n"
                                      "ClipResolvedFrom: Panel 裁剪区域 (SoftClip/TextureMask)\n"
                                      "ClipProps: worldPanel='_WorldPanelClipArea', area='_Area'\n"
                                      "ClipWorldPanel(lastApplied): (-200.0, 200.0, -100.0, 100.0)\n"
                                      "ClipArea(lastApplied): (-200.0, -100.0, 200.0, 100.0)\n"
                                      "ClipWorldPanel(current): (-200.0, 200.0, -100.0, 100.0)\n"
                                      "ClipArea(current): (-200.0, -100.0, 200.0, 100.0)\n"
                                      "MissingClipPropMaterials: 1\n");
}

TEST_F(FxTest, WidgetsCollidingWithTheSlots) {
    struct Case {
        int renderers;
        std::vector<std::string> colliding;
    };
    for (const Case& c : {Case{1, {}}, Case{3, {"Eleven"}}}) {
        SCOPED_TRACE(c.renderers);
        json renderers = json::array();
        for (int i = 0; i < c.renderers; ++i) renderers.push_back(RendererObject("R" + std::to_string(i), "MeshRenderer", {"Materials/FxA"}));
        // Each case has its own path, so the second spawn cannot pick up the first one's template.
        Spawn(PanelRoot(json::array({Label("Ten", 10), Label("Eleven", 11), Label("Thirteen", 13), BinderObject("Fx", 10, renderers)})),
              "UI/Collide" + std::to_string(c.renderers));
        Step(2);
        int lo = 0;
        int hi = 0;
        EXPECT_TRUE(Binder("Fx").TryGetSlotDepthRange(lo, hi));
        EXPECT_EQ(lo, 10);
        // The range includes both ends: one renderer covers 10 to 10, three cover 10 to 12.
        // "Thirteen" therefore lies just above the larger range.
        EXPECT_EQ(hi, 9 + c.renderers);
        std::vector<uikit::UIWidget*> found;
        Binder("Fx").CollectWidgetsCollidingWithSlots(&found);
        std::vector<std::string> names;
        for (auto* w : found) names.push_back(w->gameObject()->name());
        // "Ten" shares slot 0's depth but the range of three starts there too.
        if (c.renderers == 3) {
            EXPECT_EQ(names, (std::vector<std::string>{"Ten", "Eleven"}));
        } else {
            EXPECT_EQ(names, c.colliding);
        }
        // The tree goes at once, so that its panel and widgets are not around when the next case
        // spawns.
        engine::DestroyImmediate(spawned_.get());
    }
}

TEST_F(FxTest, ParticleRenderersWithTheirOwnSortingOrder) {
    json p = RendererObject("P", "ParticleSystemRenderer", {"Materials/FxA"});
    // Set before the spawn, so the order counts as authored. The default panel mode leaves it at
    // 4, which is what the query looks for.
    p["components"][0]["fields"]["sortingOrder"] = 4;
    Spawn(PanelRoot(json::array({BinderObject("Fx", 10, json::array({RendererObject("M", "MeshRenderer", {"Materials/FxA"}), p,
                                                                     RendererObject("Q", "ParticleSystemRenderer", {"Materials/FxA"})}))})));
    Step(2);
    std::vector<engine::Renderer*> found;
    Binder("Fx").CollectParticleRenderersWithNonZeroOrder(&found);
    // M is not a particle renderer and Q has order 0, so P alone qualifies.
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found[0], &R("Fx/P"));
    EXPECT_EQ(UIEffectPreviewBinder::GetPath(nullptr), "null");
    EXPECT_EQ(UIEffectPreviewBinder::GetPath(&At("Fx/P")), "UI(Clone)/Fx/P");
    EXPECT_TRUE(Binder("Fx").ShouldAutoWatchRendererHierarchy());
}

}  // namespace
