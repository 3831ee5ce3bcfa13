// The effect binder in a real panel: render queues and sorting of its renderers against the
// widgets' draw calls (checked on the composite order), what idle frames write, rebuilds on
// a changed renderer set, lost and foreign anchors, and the scripts' view through LuaJIT.

#include "support/fx_test_support.h"

#include <functional>

#include "lua/State.h"
#include "widgets/UIEffectPreviewBinder_lua.h"

namespace {

using namespace fxtest;

// Tests a binder that slots effect renderers between the widgets of a panel by means of depth
// anchors. Each test describes a panel as JSON, spawns it, steps frames and then reads queues,
// depths, draw calls or counters. The parameterised part runs the rows of a table through one
// body, where labels at depths 5, 20 and 30 surround a binder that starts at 10. Later tests step
// exact frame counts, because rebuilds, polls and texture clean-up happen at fixed frames.
struct QueueCase {
    const char* name;
    // Merged into the panel's setup; an empty object leaves the fixture's defaults.
    json panel;                                   // panel fields
    std::function<json()> effect;                 // the binder's object
    std::function<void(FxTest&)> change;          // before the checked frames (may be empty)
    // One inner entry per material slot, so a renderer with two materials lists two queues.
    // TwoMaterialsEndEqual expects 3001 in both, which means that slots of one renderer are not
    // spread over several queues.
    std::vector<std::pair<std::string, std::vector<int>>> queues;  // renderer path -> queues
    std::vector<std::pair<std::string, int>> sortingOrders;       // mesh renderer path -> order
    // The first entry is a bare object name here, not a path as in the two lists above.
    std::vector<std::tuple<std::string, std::string, std::string>> between;  // renderer, below, above
};

// The parameter is a row index into QueueCases(), not the row itself.
class EffectBinderQueues : public FxTest, public ::testing::WithParamInterface<int> {};

// Builds the table anew on every call. Row names become part of the test names, so they must be
// unique and made of letters and digits.
std::vector<QueueCase> QueueCases() {
    return {
        {"ThreeSlots", json::object(),
         [] {
             // Renderers take consecutive queues in child order, A 3001, B 3002 and C 3003,
             // whatever their kind. The mesh renderers' sorting order stays 0 in this panel mode.
             return BinderObject("Fx", 10, json::array({RendererObject("A", "MeshRenderer", {"Materials/FxA"}),
                                                        RendererObject("B", "ParticleSystemRenderer", {"Materials/FxB"}),
                                                        RendererObject("C", "MeshRenderer", {"Materials/FxC"})}));
         },
         nullptr,
         {{"Fx/A", {3001}}, {"Fx/B", {3002}}, {"Fx/C", {3003}}},
         {{"Fx/A", 0}, {"Fx/C", 0}},
         {{"A", "Below", "Above"}, {"B", "Below", "Above"}, {"C", "Below", "Above"}}},
        {"ExtraOffset", json::object(),
         [] {
             // A lone renderer gets 3001 in the other automatic cases; the extra offset of 2 makes
             // it 3003.
             return BinderObject("Fx", 10, json::array({RendererObject("A", "MeshRenderer", {"Materials/FxA"}, json::array(),
                                                                       json::array({{{"type", "UIEffectRendererOffset"},
                                                                                     {"fields", {{"extraOffset", 2}}}}}))}));
         },
         nullptr,
         {{"Fx/A", {3003}}},
         {},
         {}},
        {"ExplicitMode", {{"renderQueue", 2}, {"startingRenderQueue", 3500}},
         [] {
             // Here the queue is computed from numbers and not from a draw call: 3500 + depth 10 +
             // index gives 3510 and 3511. The sorting order follows the same count without the
             // base, 10 and 11.
             return BinderObject("Fx", 10, json::array({RendererObject("A", "MeshRenderer", {"Materials/FxA"}),
                                                        RendererObject("B", "MeshRenderer", {"Materials/FxB"})}));
         },
         nullptr,
         {{"Fx/A", {3510}}, {"Fx/B", {3511}}},
         {{"Fx/A", 10}, {"Fx/B", 11}},
         {}},
        {"AnchorWithoutDrawCall", {{"renderQueue", 1}, {"startingRenderQueue", 4000}},
         [] { return BinderObject("Fx", 10, json::array({RendererObject("A", "MeshRenderer", {"Materials/FxA"})})); },
         // A disabled panel draws nothing: the anchor finds no draw call after the rebuild.
         [](FxTest& t) {
             // The panel has to be disabled before the forced rebuild, or the anchor would still
             // find its draw call. The fallback is the panel's starting queue plus uiDepth, 4000 +
             // 10 = 4010.
             t.Panel().set_enabled(false);
             t.Binder("Fx").MarkDirtyAndApply();
         },
         {{"Fx/A", {4010}}},
         {},
         {}},
        {"TwoMaterialsEndEqual", json::object(),
         [] { return BinderObject("Fx", 10, json::array({RendererObject("A", "MeshRenderer", {"Materials/FxA", "Materials/FxC"})})); },
         nullptr,
         {{"Fx/A", {3001, 3001}}},
         {},
         {{"A", "Below", "Above"}}},
        {"NestedBinder", json::object(),
         [] {
             // The inner binder's depth of 15 lies between the outer 10 and the label at 20, so B
             // follows A by one queue and both stay between Below and Above.
             return BinderObject("Fx", 10,
                                 json::array({RendererObject("A", "MeshRenderer", {"Materials/FxA"}),
                                              BinderObject("Inner", 15, json::array({RendererObject("B", "MeshRenderer", {"Materials/FxB"})}))}));
         },
         nullptr,
         {{"Fx/A", {3001}}, {"Fx/Inner/B", {3002}}},
         {},
         {{"A", "Below", "Above"}, {"B", "Below", "Above"}}},
        {"UiDepthChanged", json::object(),
         [] { return BinderObject("Fx", 10, json::array({RendererObject("A", "MeshRenderer", {"Materials/FxA"})})); },
         // Below and Above then sit side by side and share one draw call.
         [](FxTest& t) { t.Binder("Fx").uiDepth = 25; },
         {{"Fx/A", {3001}}},
         {},
         {{"A", "Above", "Top"}}},
        {"SkeletonDrivenParticleKeepsQueues", json::object(),
         [] {
             // Sparks hangs below a renderer driven by a skeleton. It is expected to stay at 3100
             // and not be moved to 3001 like an ordinary first renderer.
             json skel = RendererObject("Hero", "MeshRenderer", {},
                                        json::array({RendererObject("Sparks", "ParticleSystemRenderer", {"Materials/FxB"})}),
                                        json::array({{{"type", "SkeletonAnimation"},
                                                      {"fields", {{"skeletonDataAsset", {{"$asset", "Skeletons/Hero"}, {"type", "DataObject"}}}}}}}));
             return BinderObject("Fx", 10, json::array({skel}));
         },
         nullptr,
         {{"Fx/Hero/Sparks", {3100}}},
         {},
         {}},
    };
}

TEST_P(EffectBinderQueues, QueuesAndSortingFollowTheAnchors) {
    const QueueCase c = QueueCases()[static_cast<size_t>(GetParam())];
    SCOPED_TRACE(c.name);
    Spawn(PanelRoot(json::array({Label("Below", 5), c.effect(), Label("Above", 20), Label("Top", 30)}), c.panel));
    Step(3);
    // The change is applied to a panel that has already settled, so the row checks the move from
    // one state to another and not just a first build. Three more frames let the new depth reach
    // the draw calls.
    if (c.change) {
        c.change(*this);
        Step(3);
    }
    for (const auto& [path, queues] : c.queues) EXPECT_EQ(Queues(R(path)), queues) << path;
    for (const auto& [path, order] : c.sortingOrders) EXPECT_EQ(R(path).sortingOrder(), order) << path;
    for (const auto& [r, below, above] : c.between) EXPECT_TRUE(DrawsBetween(r, below, above));
}

// The upper bound is exclusive and taken from the table, so a new row is run without touching this
// line.
INSTANTIATE_TEST_SUITE_P(Cases, EffectBinderQueues, ::testing::Range(0, static_cast<int>(QueueCases().size())),
                         [](const auto& param) { return std::string(QueueCases()[static_cast<size_t>(param.param)].name); });

TEST_F(FxTest, SubAnchorsSitBelowTheirRenderersAtTheFollowingDepths) {
    Spawn(PanelRoot(json::array({BinderObject("Fx", 10, json::array({RendererObject("A", "MeshRenderer", {"Materials/FxA"}),
                                                                      RendererObject("B", "MeshRenderer", {"Materials/FxB"}),
                                                                      RendererObject("C", "MeshRenderer", {"Materials/FxC"})}))})));
    Step(2);
    // The first renderer is served by the main anchor at uiDepth, so A has no sub anchor. Each
    // later renderer gets one at uiDepth plus its index: 10 + 1 for B and 10 + 2 for C.
    auto& main = Comp<UIFxDepthAnchorWidget>("Fx/__FXDepthAnchor");
    EXPECT_EQ(main.depth(), 10);
    EXPECT_EQ(main.hideFlags(), 9);
    EXPECT_EQ(At("Fx/__FXDepthAnchor").hideFlags(), 9);
    EXPECT_EQ(At("Fx/A").FindChild("__FXSubAnchor"), nullptr);
    for (auto [path, depth] : {std::pair{"Fx/B/__FXSubAnchor", 11}, std::pair{"Fx/C/__FXSubAnchor", 12}}) {
        auto& sub = Comp<UIFxDepthAnchorWidget>(path);
        EXPECT_EQ(sub.depth(), depth) << path;
        EXPECT_EQ(sub.hideFlags(), 61);
        EXPECT_EQ(At(path).hideFlags(), 61);
        // Asserted and not just expected, because the comparison below would prove nothing with
        // null draw calls.
        ASSERT_NE(sub.drawCall(), nullptr);
    }
    // Each anchor carries a texture of its own, so each has a draw call of its own.
    auto* b = Comp<UIFxDepthAnchorWidget>("Fx/B/__FXSubAnchor").drawCall();
    auto* c = Comp<UIFxDepthAnchorWidget>("Fx/C/__FXSubAnchor").drawCall();
    EXPECT_NE(b, c);
    EXPECT_NE(main.drawCall(), b);
    EXPECT_NE(main.mainTexture()->name(), Comp<UIFxDepthAnchorWidget>("Fx/B/__FXSubAnchor").mainTexture()->name());
    EXPECT_TRUE(Binder("Fx").IsReady());
}

TEST_F(FxTest, IdleFramesWriteNothing) {
    // Clipping is switched on in both the panel and the binder, and both a mesh and a particle
    // renderer are present, so the paths that could write every frame are active.
    Spawn(PanelRoot(json::array({Label("Below", 5),
                                 BinderObject("Fx", 10, json::array({RendererObject("A", "MeshRenderer", {"Materials/FxA"}),
                                                                     RendererObject("B", "ParticleSystemRenderer", {"Materials/FxB"})}),
                                              {{"enableClippingPreview", true}}),
                                 Label("Above", 20)}),
                    {{"clipping", 1}, {"clipRegion", {0, 0, 400, 300}}}));
    Step(12);  // past the first renderer poll, which sees the per-renderer instances once
    // Counters and baselines are taken after the warm-up, so writes made while building do not
    // count.
    engine::Graphics::ResetStats();
    const int liveMaterials = engine::Material::liveCount();
    const int rebuilds = Binder("Fx").rebuildCount();
    // Ten frames are enough to include renderer polls, so a poll that finds no change must leave
    // queues, blocks and materials alone as well.
    Step(10);
    EXPECT_EQ(engine::Graphics::stats().blockWrites, 0);
    EXPECT_EQ(engine::Graphics::stats().renderQueueWrites, 0);
    EXPECT_EQ(engine::Graphics::stats().materialCopies, 0);
    EXPECT_EQ(engine::Material::liveCount(), liveMaterials);
    EXPECT_EQ(Binder("Fx").rebuildCount(), rebuilds);
}

TEST_F(FxTest, FirstPollRebuildsOnceForThePerRendererInstances) {
    Spawn(PanelRoot(json::array({BinderObject("Fx", 10, json::array({RendererObject("A", "MeshRenderer", {"Materials/FxA"})}))})));
    Step(1);
    // The renderer now holds a copy of its material, and the queue is written to that copy.
    // Writing to the loaded asset would change it for every other user.
    EXPECT_EQ(R("Fx/A").sharedMaterial()->name(), "FxA (Instance)");
    EXPECT_EQ(Binder("Fx").rebuildCount(), 1);
    // The shared asset keeps its queue.
    EXPECT_EQ(engine::Resources::Load<engine::Material>("Materials/FxA")->renderQueue(), 3000);
    // These frames cover several polls. The count stays at 1, so the binder does not take the
    // copies it made itself for a change in the renderer set.
    Step(20);
    EXPECT_EQ(Binder("Fx").rebuildCount(), 1);
}

TEST_F(FxTest, RendererSetChangesRebuildWithinFivePolledFrames) {
    Spawn(PanelRoot(json::array({BinderObject("Fx", 10, json::array({RendererObject("A", "MeshRenderer", {"Materials/FxA"}),
                                                                     RendererObject("Hero", "MeshRenderer", {}, json::array(),
                                                                                    json::array({{{"type", "SkeletonAnimation"},
                                                                                                  {"fields", {{"skeletonDataAsset", {{"$asset", "Skeletons/Hero"}, {"type", "DataObject"}}}}}}}))}))})));
    Step(12);
    // The reference stays good through the test: the changes touch renderers and their data, never
    // the binder.
    auto& binder = Binder("Fx");
    struct Change {
        const char* what;
        std::function<void()> apply;
        // False for the skeleton's renderer, whose materials are swapped by the animation as a
        // matter of course; replacing the skeleton data does count as a change.
        bool rebuilds;
    };
    // The steps build on each other in this order: the shader is changed on the material put in
    // just before, and the added renderer is still there for the final count.
    const std::vector<Change> changes = {
        {"material swapped", [&] { R("Fx/A").set_sharedMaterial(engine::Resources::Load<engine::Material>("Materials/FxC")); }, true},
        {"shader swapped", [&] { R("Fx/A").sharedMaterial()->set_shader(engine::Shader::Find("FX/Plain")); }, true},
        {"skeleton-driven materials swapped",
         [&] { R("Fx/Hero").set_sharedMaterial(engine::Resources::Load<engine::Material>("Materials/FxB")); }, false},
        {"new skeleton data",
         [&] {
             auto& s = Comp<skeleton::SkeletonAnimation>("Fx/Hero");
             s.skeletonData = skeleton::SkeletonData::FromJson(json{{"atlases", json::array()}}, "Other");
         },
         true},
        {"renderer added", [&] { engine::GameObject::Create("New", &At("Fx"))->AddComponent<engine::LineRenderer>(); }, true},
    };
    for (const auto& change : changes) {
        SCOPED_TRACE(change.what);
        // Read afresh for each change, because rebuilds from earlier steps are still in the total.
        const int before = binder.rebuildCount();
        change.apply();
        Step(5);
        EXPECT_EQ(binder.rebuildCount() > before, change.rebuilds);
        // Lets any follow-up rebuild finish here, so that it cannot be credited to the next change
        // in the list.
        Step(6);
    }
    // A, Hero and New. The skeleton-driven renderer is counted although a swap of its materials is
    // ignored.
    EXPECT_EQ(binder.rendererCount(), 3);
}

// Two binders on one object: the first owns the renderers, for collection and for the watch
// alike, so the owner sees a material swap and the other one never takes the renderer.
TEST_F(FxTest, OfTwoBindersOnOneObjectTheFirstOwnsTheRenderersAndSeesTheirChanges) {
    json fx = BinderObject("Fx", 10, json::array({RendererObject("A", "MeshRenderer", {"Materials/FxA"})}));
    // Adds a second binder to the same object with depth 40, which lies between Above at 20 and
    // Top at 50. If it took the renderer, A would end up in a different slot.
    fx["components"].push_back({{"type", "UIEffectPreviewBinder"}, {"fields", {{"uiDepth", 40}}}});
    Spawn(PanelRoot(json::array({Label("Below", 5), fx, Label("Above", 20), Label("Top", 50)})));
    Step(12);
    const auto binders = At("Fx").GetComponents<UIEffectPreviewBinder>();
    ASSERT_EQ(binders.size(), 2u);
    UIEffectPreviewBinder& first = *binders[0];
    UIEffectPreviewBinder& second = *binders[1];
    EXPECT_EQ(first.rendererCount(), 1);
    EXPECT_EQ(second.rendererCount(), 0);
    const int firstBefore = first.rebuildCount();
    Step(10);
    EXPECT_EQ(first.rebuildCount(), firstBefore) << "idle: nothing changed";
    // Saved as the target: after the swap the new material must end with this same queue.
    const std::vector<int> applied = Queues(R("Fx/A"));

    auto swapped = engine::Resources::Load<engine::Material>("Materials/FxC");
    // A precondition of the last check. If the new material already had the expected queue, that
    // check would pass without the binder doing anything.
    ASSERT_NE(swapped->renderQueue(), applied.at(0)) << "the new material comes with a queue of its own";
    R("Fx/A").set_sharedMaterial(swapped);
    Step(5);
    EXPECT_GT(first.rebuildCount(), firstBefore) << "the owner saw the swap";
    EXPECT_EQ(second.rendererCount(), 0);
    // The rebuild is checked first, and two more frames then give the queue time to be applied to
    // the new material.
    Step(2);
    EXPECT_EQ(Queues(R("Fx/A")), applied) << "the new material gets the owner's queue";
}

TEST_F(FxTest, BinderWithoutRenderersKeepsItsAnchorAndPollsEveryFiveFrames) {
    Spawn(PanelRoot(json::array({BinderObject("Fx", 10, json::array())})));
    Step(1);
    const int first = Binder("Fx").rebuildCount();
    Step(10);
    // With no renderers the binder rebuilds at each poll, looking for some that may have appeared:
    // 10 frames at one poll per 5 give 2.
    EXPECT_EQ(Binder("Fx").rebuildCount(), first + 2);
    EXPECT_NE(Binder("Fx").depthAnchorWidget(), nullptr);
    // An empty binder still counts as ready, so callers waiting on it are not held up.
    EXPECT_TRUE(Binder("Fx").IsReady());
}

TEST_F(FxTest, LostMainAnchorIsBackOneFrameLater) {
    Spawn(PanelRoot(json::array({BinderObject("Fx", 10, json::array({RendererObject("A", "MeshRenderer", {"Materials/FxA"})}))})));
    Step(2);
    // Holding the pointer keeps the C++ object alive, so IsDestroyed can still be asked after the
    // anchor that used the texture is gone.
    auto texture = Comp<UIFxDepthAnchorWidget>("Fx/__FXDepthAnchor").mainTexture();
    // Other code destroys the anchor object at once, between frames.
    engine::DestroyImmediate(&At("Fx/__FXDepthAnchor"));
    EXPECT_FALSE(texture->IsDestroyed()) << "the anchor's texture goes with the next frame, not at once";
    EXPECT_EQ(At("Fx").FindChild("__FXDepthAnchor"), nullptr);
    Step(1);
    EXPECT_TRUE(texture->IsDestroyed());
    // The routine waits one frame; the frame after it the anchor is back.
    Step(1);
    ASSERT_NE(At("Fx").FindChild("__FXDepthAnchor"), nullptr);
    EXPECT_EQ(Comp<UIFxDepthAnchorWidget>("Fx/__FXDepthAnchor").depth(), 10);
    Step(1);
    // The returned anchor does not bring the old texture back to life.
    EXPECT_TRUE(texture->IsDestroyed());
    EXPECT_TRUE(Binder("Fx").IsReady());
}

TEST_F(FxTest, ForeignWidgetOnTheAnchorObjectIsReplacedKeepingItsDepth) {
    // The label has the name that the binder looks for, so its object is taken as the anchor
    // object. Depth 14 differs from the binder's 10 to make the later move visible.
    json anchor = Label("__FXDepthAnchor", 14);
    Spawn(PanelRoot(json::array({BinderObject("Fx", 10, json::array({anchor, RendererObject("A", "MeshRenderer", {"Materials/FxA"})}))})));
    Step(3);
    // The object stays and its widget is exchanged: the label is gone and the anchor widget sits
    // in its place.
    auto anchorWidget = At("Fx/__FXDepthAnchor").GetComponent<UIFxDepthAnchorWidget>();
    ASSERT_TRUE(anchorWidget);
    EXPECT_EQ(At("Fx/__FXDepthAnchor").GetComponent<uikit::UILabel>(), nullptr);
    // The kept depth is then moved to uiDepth by the binder's own step.
    EXPECT_EQ(anchorWidget->depth(), 10);
    EXPECT_EQ(Binder("Fx").depthAnchorWidget(), anchorWidget.get());
}

TEST_F(FxTest, AnchorShowsItsOwnTextureAndIsResetWhenEnabled) {
    auto& go = Spawn(PanelRoot(json::array({Label("L", 3)})));
    // Two anchors are added straight to the panel without a binder, so what follows is the
    // widget's own behaviour.
    auto a1 = engine::GameObject::Create("a1", &go)->AddComponent<UIFxDepthAnchorWidget>();
    auto a2 = engine::GameObject::Create("a2", &go)->AddComponent<UIFxDepthAnchorWidget>();
    auto other = std::make_shared<engine::Texture2D>(4, 4);
    // The assignment has no effect: the anchor goes on showing its own texture, a white texel with
    // alpha 0 that draws nothing visible. The instance id in its name keeps the textures of
    // different anchors apart.
    a1->set_mainTexture(other);
    EXPECT_NE(a1->mainTexture(), other);
    EXPECT_EQ(a1->mainTexture()->Texel(0, 0), (engine::Color{1, 1, 1, 0}));
    EXPECT_EQ(a1->mainTexture()->hideFlags(), 61);
    EXPECT_EQ(a1->mainTexture()->name(), "UIFxDepthAnchorTex_Main_" + std::to_string(a1->GetInstanceID()));
    EXPECT_NE(a1->mainTexture()->name(), a2->mainTexture()->name());
    // Neighbouring depths with no widget in between would let two widgets with one texture share a
    // draw call. Separate textures prevent that, and the binder needs a draw call for each anchor.
    a1->set_depth(4);
    a2->set_depth(5);
    Step(1);
    EXPECT_NE(a1->drawCall(), a2->drawCall());
    a1->set_width(300);
    a1->set_alpha(0.2f);
    // Switching off and on again discards the width of 300 and the alpha of 0.2, leaving a 1 by 1
    // widget with alpha 1. A width of 0 is raised to 1 as well.
    a1->set_enabled(false);
    a1->set_enabled(true);
    EXPECT_EQ(a1->width(), 1);
    EXPECT_EQ(a1->height(), 1);
    EXPECT_EQ(a1->alpha(), 1.0f);
    a1->set_width(0);
    EXPECT_EQ(a1->width(), 1);
    auto texture = a1->mainTexture();
    engine::DestroyImmediate(a1.get());
    // The texture is released on the frame after its widget, so the step is needed before the
    // check.
    Step(1);
    EXPECT_TRUE(texture->IsDestroyed());
}

TEST_F(FxTest, ScriptsSetTheDepthAndApply) {
    Spawn(PanelRoot(json::array({Label("Below", 5), BinderObject("Fx", 10, json::array({RendererObject("A", "MeshRenderer", {"Materials/FxA"})})),
                                 Label("Above", 20), Label("Top", 30)})));
    Step(2);
    lua::State lua;
    // Registers the type before the raw pointer is handed over. The Lua state is a local, so it is
    // gone before the fixture tears down the binder it points to.
    BindEffectBinder(lua);
    lua.Set("binder", &Binder("Fx"));
    // The script leaves its results in globals, which is how the C++ side reads them back. The
    // depth is changed first and applied second, since the assignment alone does not move the
    // anchor at once.
    lua.DoString(R"(
        assert(binder.uiDepth == 10)
        binder.uiDepth = 25
        binder:MarkDirtyAndApply()
        ready = binder:IsReady()
        key = UIEffectPreviewBinder.EditorPrefKeyShowFxAnchorsInHierarchy
        binder.enableClippingPreview = true
        binder.clipPropertyArea = "_MyArea"
        area = binder.clipPropertyArea
    )", "binder_test");
    EXPECT_TRUE(lua.Get("ready").As<bool>());
    EXPECT_EQ(lua.Get("key").As<std::string>(), "UIEffectTools.ShowFxAnchorsInHierarchy");
    EXPECT_EQ(lua.Get("area").As<std::string>(), "_MyArea");
    // Checked before any frame is stepped, so MarkDirtyAndApply must have moved the anchor during
    // the call.
    EXPECT_EQ(Comp<UIFxDepthAnchorWidget>("Fx/__FXDepthAnchor").depth(), 25);
    EXPECT_TRUE(Binder("Fx").enableClippingPreview);
    // The draw calls need a frame to follow. Depth 25 then puts A after Above at 20 and before Top
    // at 30.
    Step(1);
    EXPECT_TRUE(DrawsBetween("A", "Above", "Top"));
}

}  // namespace
