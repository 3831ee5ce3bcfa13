// Clipping and alpha of the effect binder: the clip rectangle and its sources, the values
// written into renderer and per-slot property blocks, fades, releasing, nested panels.

#include "support/fx_test_support.h"

namespace {

using engine::PropertyToID;
using engine::Vector4;
using namespace fxtest;

// Compares component by component within 1e-4, which absorbs the rounding of pixel sizes scaled by
// 0.01. A NaN component fails the check, because no difference with NaN lies within a tolerance.
void ExpectVec(Vector4 v, Vector4 want) {
    EXPECT_NEAR(v.x, want.x, 1e-4);
    EXPECT_NEAR(v.y, want.y, 1e-4);
    EXPECT_NEAR(v.z, want.z, 1e-4);
    EXPECT_NEAR(v.w, want.w, 1e-4);
}

// A negative slot reads the block set on the renderer as a whole; 0 or more reads the block of
// that one material slot. Ask for the one the test is about: slot 0 is not the same block as the
// default.
engine::MaterialPropertyBlock BlockOf(const engine::Renderer& r, int slot = -1) {
    engine::MaterialPropertyBlock b;
    if (slot < 0) {
        r.GetPropertyBlock(b);
    } else {
        r.GetPropertyBlock(b, slot);
    }
    return b;
}

// The panel's root scaled to world units: 100 pixels a unit.
json ScaledRoot(json children, json panelFields) {
    json root = PanelRoot(std::move(children), std::move(panelFields));
    // Only x and y shrink. A clip region of 400 x 200 centred on the root therefore becomes x
    // -2..2 and y -1..1 in world units, the base of the expected numbers below.
    root["localScale"] = {0.01, 0.01, 1};
    return root;
}

// The region's half sizes are 2 and 1 units. The reduction (0.4, 0.2) is a total per axis, half of
// it taken from each side: 2 - 0.2 = 1.8 and 1 - 0.1 = 0.9.
TEST_F(FxTest, ClippingPanelGivesTheReducedWorldRectangle) {
    Spawn(ScaledRoot(json::array({BinderObject("Fx", 10, json::array({RendererObject("A", "MeshRenderer", {"Materials/FxA"})}),
                                               {{"enableClippingPreview", true}, {"clipReduceSize", {0.4, 0.2}}})}),
                     {{"clipping", 1}, {"clipRegion", {0, 0, 400, 200}}}));
    Step(2);
    Vector4 wp;
    Vector4 area;
    std::string hint;
    ASSERT_TRUE(Binder("Fx").TryGetClipPreviewVectors(wp, area, hint));
    // The same rectangle comes in two layouts: the first vector is (min x, max x, min y, max y),
    // the second (min x, min y, max x, max y). Mixing them up would still give plausible numbers.
    ExpectVec(wp, {-1.8f, 1.8f, -0.9f, 0.9f});
    ExpectVec(area, {-1.8f, -0.9f, 1.8f, 0.9f});
    const auto block = BlockOf(R("Fx/A"));
    ExpectVec(block.GetVector(PropertyToID("_WorldPanelClipArea")), {-1.8f, 1.8f, -0.9f, 0.9f});
    ExpectVec(block.GetVector(PropertyToID("_Area")), {-1.8f, -0.9f, 1.8f, 0.9f});
    EXPECT_EQ(block.GetFloat(PropertyToID("_OpenUIClip")), 1.0f);
    EXPECT_TRUE(ClipAdmits(R("Fx/A"), {1.7f, 0.0f, 0.0f}));
    // x 1.9 is inside the full region, which ends at 2, but outside the reduced one, which ends at
    // 1.8. A rejection here shows that the reduction reaches the renderer and not just the preview
    // vectors.
    EXPECT_FALSE(ClipAdmits(R("Fx/A"), {1.9f, 0.0f, 0.0f}));
}

// The cases pin the precedence. A source widget wins even over a clipping panel, a clipping panel
// wins over a locator, a locator counts once the panel does not clip, and the panel's bounds are
// the last resort.
TEST_F(FxTest, ClipSourceIsTheFirstThatApplies) {
    struct Case {
        const char* name;
        int panelClipping;
        bool clipSource;
        bool locator;
        const char* hint;
        Vector4 worldPanel;
    };
    // Panel clip region 400 x 200 at the origin; the source widget 100 x 50 at (100, 0); the
    // locator 60 x 40 at (-100, 0); the UI root 1280 x 720; all at 100 pixels a unit.
    const Case cases[] = {
        {"source widget", 1, true, true, "裁剪参考 Widget", {0.5f, 1.5f, -0.25f, 0.25f}},
        {"clipping panel", 1, false, true, "Panel 裁剪区域 (SoftClip/TextureMask)", {-2.0f, 2.0f, -1.0f, 1.0f}},
        {"locator", 0, false, true, "面板定位 Widget（面板未开裁剪）", {-1.3f, -0.7f, -0.2f, 0.2f}},
        {"panel bounds", 0, false, false, "Panel 世界包围盒（无裁剪参考 Widget）", {-6.4f, 6.4f, -3.6f, 3.6f}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Both widgets are in the scene in each case; only the binder's references to them, by id
        // 1 and 2, are added or left out. So what is tested is the reference, not the presence of
        // a widget.
        json src = {{"name", "Src"}, {"localPosition", {100, 0, 0}},
                    {"components", json::array({{{"type", "UIWidget"}, {"id", 1}, {"fields", {{"width", 100}, {"height", 50}}}}})}};
        json loc = {{"name", "Loc"}, {"localPosition", {-100, 0, 0}},
                    {"components", json::array({{{"type", "UIWidget"}, {"id", 2}, {"fields", {{"width", 60}, {"height", 40}}}}})}};
        json fields = {{"enableClippingPreview", true}};
        if (c.clipSource) fields["clipSourceWidget"] = {{"$ref", 1}};
        if (c.locator) fields["panelLocatorWidget"] = {{"$ref", 2}};
        Spawn(ScaledRoot(json::array({src, loc, BinderObject("Fx", 10, json::array({RendererObject("A", "MeshRenderer", {"Materials/FxA"})}), fields)}),
                         {{"clipping", c.panelClipping}, {"clipRegion", {0, 0, 400, 200}}}),
              std::string("UI/") + c.name);
        Step(2);
        Vector4 wp;
        Vector4 area;
        std::string hint;
        ASSERT_TRUE(Binder("Fx").TryGetClipPreviewVectors(wp, area, hint));
        EXPECT_EQ(hint, c.hint);
        // The source widget spans 50..150 pixels in x and -25..25 in y, which gives 0.5..1.5 and
        // -0.25..0.25. The locator spans -130..-70 and -20..20, the 1280 x 720 root -6.4..6.4 and
        // -3.6..3.6.
        ExpectVec(wp, c.worldPanel);
        // The area layout swaps the two middle components of the world panel layout, so one
        // expected vector serves both checks.
        ExpectVec(area, {c.worldPanel.x, c.worldPanel.z, c.worldPanel.y, c.worldPanel.w});
        ExpectVec(BlockOf(R("Fx/A")).GetVector(PropertyToID("_WorldPanelClipArea")), c.worldPanel);
        // The scene goes before the next case is spawned, so that two panels with the same child
        // names never stand side by side.
        engine::DestroyImmediate(spawned_.get());
    }
}

TEST_F(FxTest, NoPanelLeavesTheClipUnsetAndWritesOnlyTheAlpha) {
    Spawn(BinderObject("Fx", 10, json::array({RendererObject("A", "MeshRenderer", {"Materials/FxA"})}), {{"enableClippingPreview", true}}));
    Step(2);
    Vector4 wp;
    Vector4 area;
    std::string hint;
    // The binder sits on the spawned object itself, hence the empty path. With no panel above it
    // there is no rectangle to report, and the x left as NaN tells "unset" from a real rectangle
    // at 0.
    EXPECT_FALSE(Binder("").TryGetClipPreviewVectors(wp, area, hint));
    EXPECT_TRUE(std::isnan(wp.x));
    const auto block = BlockOf(R("A"));
    EXPECT_EQ(block.GetFloat(PropertyToID("_UIAlpha")), 1.0f);
    // The alpha is written even without a panel, but the clip property must be absent altogether,
    // not present with a zero or NaN vector.
    EXPECT_FALSE(block.HasVector(PropertyToID("_WorldPanelClipArea")));
}

// A property name of nothing but spaces switches off that one output. The other clip vector and
// the clip flag are still written.
TEST_F(FxTest, BlankAreaNameLeavesTheAreaUnwritten) {
    Spawn(ScaledRoot(json::array({BinderObject("Fx", 10, json::array({RendererObject("A", "MeshRenderer", {"Materials/FxA"})}),
                                               {{"enableClippingPreview", true}, {"clipPropertyArea", "  "}})}),
                     {{"clipping", 1}, {"clipRegion", {0, 0, 400, 200}}}));
    Step(2);
    const auto block = BlockOf(R("Fx/A"));
    EXPECT_FALSE(block.HasVector(PropertyToID("_Area")));
    // Guards against the blank text being taken literally as a property name.
    EXPECT_FALSE(block.HasVector(PropertyToID("  ")));
    EXPECT_TRUE(block.HasVector(PropertyToID("_WorldPanelClipArea")));
    EXPECT_EQ(block.GetFloat(PropertyToID("_OpenUIClip")), 1.0f);
}

TEST_F(FxTest, PerSlotBlocksPutThereByOtherCodeCarryTheClipToo) {
    Spawn(ScaledRoot(json::array({BinderObject("Fx", 10, json::array({RendererObject("A", "MeshRenderer", {"Materials/FxA", "Materials/FxB"})}))}),
                     {{"clipping", 1}, {"clipRegion", {0, 0, 400, 200}}}));
    // The binder runs a frame with clipping off before other code puts its block on slot 1, so
    // that block arrives after the binder has started.
    Step(1);
    engine::MaterialPropertyBlock own;
    own.SetFloat(PropertyToID("_Tint"), 0.5f);
    R("Fx/A").SetPropertyBlock(own, 1);
    Binder("Fx").enableClippingPreview = true;
    Step(2);
    const auto slot1 = BlockOf(R("Fx/A"), 1);
    // The clip values are merged into the block already there: a write that replaced it would lose
    // the tint of 0.5.
    EXPECT_EQ(slot1.GetFloat(PropertyToID("_Tint")), 0.5f);
    ExpectVec(slot1.GetVector(PropertyToID("_WorldPanelClipArea")), {-2.0f, 2.0f, -1.0f, 1.0f});
    EXPECT_EQ(slot1.GetFloat(PropertyToID("_OpenUIClip")), 1.0f);
    // A slot without a block of its own stays without one; the clip is added only to per-slot
    // blocks that already exist.
    EXPECT_TRUE(BlockOf(R("Fx/A"), 0).isEmpty());
}

TEST_F(FxTest, FadeWritesTheAlphaOnlyOnFramesWhereItChanged) {
    Spawn(PanelRoot(json::array({BinderObject("Fx", 10, json::array({RendererObject("A", "MeshRenderer", {"Materials/FxA"}),
                                                                     RendererObject("B", "ParticleSystemRenderer", {"Materials/FxB"})}))})));
    // Lets the start-up frames pass first, so that their block writes do not blur the counts taken
    // below.
    Step(12);
    for (float alpha : {0.75f, 0.75f, 0.5f, 0.5f, 0.5f, 0.0f}) {
        SCOPED_TRACE(alpha);
        // Read before the panel changes, this decides which count is expected. The repeated 0.75
        // and 0.5 must cost no write at all, while each step to a new value must cost at least
        // one.
        const float before = AlphaOf(R("Fx/A"));
        Panel().set_alpha(alpha);
        engine::Graphics::ResetStats();
        Step(1);
        // Exact comparison is fine here, since 0.75, 0.5 and 0 have exact float representations.
        // The mesh and the particle renderer must both follow.
        EXPECT_EQ(AlphaOf(R("Fx/A")), alpha);
        EXPECT_EQ(AlphaOf(R("Fx/B")), alpha);
        if (before == alpha) {
            EXPECT_EQ(engine::Graphics::stats().blockWrites, 0);
        } else {
            EXPECT_GT(engine::Graphics::stats().blockWrites, 0);
        }
    }
}

TEST_F(FxTest, SwitchingClippingOffReleasesOnce) {
    Spawn(ScaledRoot(json::array({BinderObject("Fx", 10, json::array({RendererObject("A", "MeshRenderer", {"Materials/FxA"})}),
                                               {{"enableClippingPreview", true}})}),
                     {{"clipping", 1}, {"clipRegion", {0, 0, 400, 200}}}));
    Step(12);
    // x 3 lies beyond the right edge at 2, so it is rejected while the clip is on. The same point
    // is admitted after the release.
    EXPECT_FALSE(ClipAdmits(R("Fx/A"), {3.0f, 0.0f, 0.0f}));
    Binder("Fx").enableClippingPreview = false;
    engine::Graphics::ResetStats();
    Step(1);
    const auto block = BlockOf(R("Fx/A"));
    ExpectVec(block.GetVector(PropertyToID("_WorldPanelClipArea")), {0, 0, 0, 0});
    // The released area is made huge instead of zero, so that it contains any ordinary point.
    // Floats near 1e8 are 8 apart, so the tolerance amounts to exact equality here.
    ExpectVec(block.GetVector(PropertyToID("_Area")), {-1e8f, -1e8f, 1e8f, 1e8f});
    EXPECT_EQ(block.GetFloat(PropertyToID("_OpenUIClip")), 0.0f);
    EXPECT_TRUE(ClipAdmits(R("Fx/A"), {3.0f, 0.0f, 0.0f}));
    // All the release values go out together in one block write for the single renderer.
    EXPECT_EQ(engine::Graphics::stats().blockWrites, 1);
    engine::Graphics::ResetStats();
    // The release must not repeat: once the values are written, idle frames with clipping off
    // leave the block alone.
    Step(5);
    EXPECT_EQ(engine::Graphics::stats().blockWrites, 0);
}

TEST_F(FxTest, DisablingReleasesAlphaAndClipButKeepsQueuesWhilePlaying) {
    Spawn(ScaledRoot(json::array({Label("Below", 5), BinderObject("Fx", 10, json::array({RendererObject("A", "MeshRenderer", {"Materials/FxA"})}),
                                                                  {{"enableClippingPreview", true}})}),
                     {{"clipping", 1}, {"clipRegion", {0, 0, 400, 200}}, {"alpha", 0.5}}));
    Step(3);
    EXPECT_EQ(AlphaOf(R("Fx/A")), 0.5f);
    R("Fx/A").set_sortingOrder(0);
    const auto queues = Queues(R("Fx/A"));
    Binder("Fx").set_enabled(false);
    // No frame is stepped after disabling, so the release has to happen within the call itself and
    // not at the next update.
    EXPECT_EQ(AlphaOf(R("Fx/A")), 1.0f);
    EXPECT_EQ(BlockOf(R("Fx/A")).GetFloat(PropertyToID("_OpenUIClip")), 0.0f);
    EXPECT_EQ(Queues(R("Fx/A")), queues);
    // Fixes the list to a real value, so that comparing it before and after cannot pass on two
    // empty lists.
    EXPECT_EQ(queues, std::vector<int>{3001});
}

TEST_F(FxTest, ProbesInNestedPanelsFollowTheNearestClippingPanel) {
    json inner = {{"name", "Inner"},
                  {"localPosition", {200, 0, 0}},
                  {"components", json::array({{{"type", "UIPanel"}, {"fields", {{"clipping", 1}, {"clipRegion", {0, 0, 400, 200}}, {"depth", 1}}}}})},
                  {"children", json::array({BinderObject("InnerFx", 10, json::array({RendererObject("B", "MeshRenderer", {"Materials/FxB"})}),
                                                         {{"enableClippingPreview", true}})})}};
    Spawn(ScaledRoot(json::array({BinderObject("OuterFx", 10, json::array({RendererObject("A", "MeshRenderer", {"Materials/FxA"})}),
                                               {{"enableClippingPreview", true}}),
                                  inner}),
                     {{"clipping", 1}, {"clipRegion", {0, 0, 400, 200}}}));
    Step(3);
    // The outer panel clips x -2..2, the inner one (moved by 2 units) x 0..4.
    struct Probe {
        const char* renderer;
        float x;
        bool admitted;
    };
    for (const Probe& p : {Probe{"OuterFx/A", -1.0f, true}, Probe{"OuterFx/A", 3.0f, false}, Probe{"Inner/InnerFx/B", -1.0f, false},
                           Probe{"Inner/InnerFx/B", 3.0f, true}, Probe{"Inner/InnerFx/B", 1.0f, true}}) {
        // y 0.5 is inside both panels' range of -1..1, so x alone decides. x 3 is outside the
        // outer clip yet admitted for the inner effect: the nearest panel's rectangle is used by
        // itself, not intersected with the outer one.
        EXPECT_EQ(ClipAdmits(R(p.renderer), {p.x, 0.5f, 0.0f}), p.admitted) << p.renderer << " at x " << p.x;
    }
    // The inner panel's own count takes in the outer clip as well, although the effect inside it
    // is cut by the inner rectangle alone.
    EXPECT_EQ(Comp<uikit::UIPanel>("Inner").clipCount(), 2);
}

}  // namespace
