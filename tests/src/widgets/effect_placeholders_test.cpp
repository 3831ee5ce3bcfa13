// Invisible placeholder widgets and the render-queue followers: draw calls of their own at
// their depth, the root's depth fold, geometry that is never refilled, and the queues the
// followers write into effect materials, skeleton override copies and the share registry.

#include "support/ui_effect_support.h"

namespace {

using namespace fxtest;

// The extra components are appended after the widget, in the order given. The widget's depth sets
// its place among the draw calls, and under a root it is also what the followers measure against
// the root's depth.
json Placeholder(const std::string& name, int depth, json extra = json::array(), json children = json::array()) {
    json comps = json::array({C("UIInvisibleWidget", {{"depth", depth}})});
    for (auto& c : extra) comps.push_back(c);
    return Obj(name, comps, children);
}
// Takes asset references, so the renderer starts out sharing the materials with other users.
// Whether a component then copies them or writes into the assets is what several tests below tell
// apart.
json Mesh(std::vector<std::string> materials) { return C("MeshRenderer", {{"materials", MaterialRefs(materials)}}); }

// A panel whose draw calls all take one queue.
json ExplicitPanel(json children, int queue) { return PanelRoot(children, {{"renderQueue", 2}, {"startingRenderQueue", queue}}); }

// The cases fit a left-to-right fold that starts at -1. A result of 0 or less is replaced by the
// next depth, a positive one is lowered to the minimum. Order therefore matters: {5, 0} gives 0,
// but {0, 5} gives 5, since the 0 is overwritten.
TEST(RootDepthFold, SmallestPositiveDepthOrTheFirstAfterNonPositiveOnes) {
    struct Case {
        std::vector<int> depths;
        int expected;
    };
    for (const Case& c : {Case{{5, 3, 8}, 3}, Case{{5, 0}, 0}, Case{{0, 5}, 5}, Case{{}, -1}, Case{{-2, 4}, 4}, Case{{4, -2}, -2},
                          Case{{7}, 7}, Case{{2, 2, 1}, 1}}) {
        EXPECT_EQ(UIInvisibleWidgetRoot::FoldDepths(c.depths), c.expected) << ::testing::PrintToString(c.depths);
    }
}

TEST_F(UIEffectTest, RootTakesTheFoldOfItsActiveChildrenAndAloneOwnsADrawCall) {
    Spawn(PanelRoot(json::array({Label("Below", 2),
                                 Obj("Group", json::array({C("UIInvisibleWidgetRoot")}),
                                     json::array({Placeholder("A", 5), Placeholder("B", 3), Placeholder("C", 8),
                                                  Obj("Off", json::array({C("UIInvisibleWidget", {{"depth", 1}})}), json::array(),
                                                      {{"active", false}})})),
                                 Obj("Empty", json::array({C("UIInvisibleWidgetRoot", {{"depth", 4}})})), Label("Above", 20)})));
    Step();
    // The fold runs 5, 3, 3 over A, B and C. The inactive child has depth 1, so counting it would
    // give 1.
    EXPECT_EQ(Comp<UIInvisibleWidgetRoot>("Group").depth(), 3) << "the inactive child is not counted";
    // The depth of 4 given in the scene does not survive: a root without children takes the fold
    // of an empty list, -1.
    EXPECT_EQ(Comp<UIInvisibleWidgetRoot>("Empty").depth(), -1);
    for (const char* child : {"Group/A", "Group/B", "Group/C"}) {
        // Under a root the children are mere depth markers. They have no texture and no vertices,
        // so nothing of theirs can open a draw call, and the root draws for the group.
        auto& w = Comp<UIInvisibleWidget>(child);
        EXPECT_EQ(w.drawCall(), nullptr) << child;
        EXPECT_EQ(w.ownTexture(), nullptr) << child;
        EXPECT_TRUE(w.geometry().verts.empty()) << child;
        EXPECT_TRUE(w.virtualWidget());
    }
    const auto order = Order();
    // An index of -1 means that no draw call carries this widget, while the group's root must have
    // one.
    EXPECT_EQ(DrawCallIndex(order, "A"), -1);
    EXPECT_GE(DrawCallIndex(order, "Group"), 0);
}

// Neighbours in depth would be merged if they shared material and texture. Ori and OriToo are the
// hard case, with the same material at depths 12 and 13, and still each needs a draw call of its
// own.
TEST_F(UIEffectTest, APlaceholderWithoutRootGetsItsOwnDrawCallBetweenItsNeighboursAndNeverBatches) {
    Spawn(PanelRoot(json::array({Label("Below", 5), Placeholder("Slot", 10), Placeholder("Next", 11),
                                 Obj("Ori", json::array({C("UIInvisibleWidgetOri", {{"depth", 12}, {"material", {{"$asset", "Materials/FxA"}, {"type", "Material"}}}})})),
                                 Obj("OriToo", json::array({C("UIInvisibleWidgetOri", {{"depth", 13}, {"material", {{"$asset", "Materials/FxA"}, {"type", "Material"}}}})})),
                                 Label("Above", 20)})));
    Step();
    const auto order = Order();
    const int below = DrawCallIndex(order, "Below");
    const int above = DrawCallIndex(order, "Above");
    std::vector<int> slots;
    for (const char* name : {"Slot", "Next", "Ori", "OriToo"}) slots.push_back(DrawCallIndex(order, name));
    for (size_t i = 0; i < slots.size(); ++i) {
        EXPECT_LT(below, slots[i]);
        EXPECT_LT(slots[i], above);
        if (i > 0) {
            // The strict comparison proves two things at once: two widgets batched together would
            // have equal indices, and a wrong order would make the index fall.
            EXPECT_LT(slots[i - 1], slots[i]) << "one draw call each, in depth order";
        }
    }
    auto& slot = Comp<UIInvisibleWidget>("Slot");
    ASSERT_NE(slot.drawCall(), nullptr);
    EXPECT_EQ(slot.drawCall()->widgets().size(), 1u);
    EXPECT_EQ(slot.material(), nullptr);
    EXPECT_EQ(slot.shader(), nullptr);
    ASSERT_NE(slot.ownTexture(), nullptr);
    // The texture has no pixels to show. It serves by its identity alone: as each placeholder has
    // a different one, no two can land in the same batch.
    EXPECT_EQ(slot.ownTexture()->width(), 0);
    EXPECT_EQ(slot.mainTexture(), slot.ownTexture());
    slot.set_mainTexture(nullptr);
    // If the texture could be replaced, two placeholders might end up with the same one and be
    // batched together.
    EXPECT_EQ(slot.mainTexture(), slot.ownTexture()) << "writes are ignored";
    auto& ori = Comp<UIInvisibleWidgetOri>("Ori");
    EXPECT_EQ(ori.material(), Mat("FxA"));
    EXPECT_EQ(ori.shader(), Mat("FxA")->shader());
    EXPECT_FALSE(ori.virtualWidget());
    EXPECT_NE(ori.drawCall(), Comp<UIInvisibleWidgetOri>("OriToo").drawCall()) << "the same material, yet textures of their own";
}

TEST_F(UIEffectTest, PlaceholderVerticesStayCollinearAndAreNeverRefilled) {
    Spawn(PanelRoot(json::array({Placeholder("Slot", 10)})));
    auto& w = Comp<UIInvisibleWidget>("Slot");
    int fills = 0;
    // Counts the fills by the toolkit over all the steps below. The geometry has to survive on the
    // placeholder's own work, so the count must still be 0 at the end.
    w.onPostFill = [&](uikit::UIWidget*, int, const auto&, const auto&, const auto&) { ++fills; };
    const std::vector<engine::Vector3> placed = {{1, 0, 0}, {2, 0, 0}, {3, 0, 0}, {4, 0, 0}};
    // Checks that the local vertices are untouched and that the transformed ones lie on one line,
    // so the quad has no area and covers nothing. A failed ASSERT leaves only this lambda, and the
    // later steps still run.
    auto collinear = [&](const char* step) {
        const auto& g = w.geometry();
        EXPECT_EQ(g.verts, placed) << step;
        ASSERT_EQ(g.rtpVerts.size(), 4u) << step;
        ASSERT_EQ(g.uvs.size(), 4u);
        EXPECT_EQ(g.cols, std::vector<engine::Color>(4, engine::Color::white()));
        const engine::Vector3 d = g.rtpVerts[3] - g.rtpVerts[0];
        // If all points collapsed into one, each cross product below would be zero and the line
        // check would prove nothing.
        EXPECT_GT(d.magnitude(), 0.0f) << step;
        for (int i = 1; i < 3; ++i) {
            // Points 0 and 3 define the line. For points 1 and 2 the cross product with that
            // direction is zero exactly when they lie on it.
            EXPECT_NEAR(engine::Vector3::Cross(g.rtpVerts[static_cast<size_t>(i)] - g.rtpVerts[0], d).magnitude(), 0.0f, 1e-4f) << step;
        }
    };
    Step();
    collinear("placed");
    EXPECT_FLOAT_EQ(w.geometry().rtpVerts[1].x, 2.0f);
    At("Slot").localPosition = {50, 20, 0};
    Panel().Refresh();
    collinear("moved");
    // The local x of 1 plus the shift of 50. The local vertices stay as they were, and just the
    // transformed ones follow the object.
    EXPECT_FLOAT_EQ(w.geometry().rtpVerts[0].x, 51.0f) << "the transform is applied again";
    At("Slot").localScale = {3, 0.5f, 1};
    // Uneven scale and rotation keep a straight line straight, so the vertices must stay collinear
    // although each one moves.
    At("Slot").localEulerAngles = {0, 0, 30};
    Panel().Refresh();
    collinear("scaled and rotated");
    // A new depth makes the panel sort its widgets again, another occasion on which the vertices
    // could be refilled or lost.
    w.set_depth(4);
    Step();
    collinear("re-depthed");
    EXPECT_EQ(fills, 0) << "the toolkit never fills a placeholder";
}

TEST_F(UIEffectTest, RenderWidgetGivesEveryMaterialCopyItsDrawCallQueueOnEveryRender) {
    Spawn(PanelRoot(json::array({Label("Below", 5),
                                 Obj("Fx", json::array({C("UIRenderWidget", {{"depth", 10}}), Mesh({"Materials/FxA", "Materials/FxB", "Materials/FxC"})})),
                                 Label("Above", 20)})));
    Step();
    auto& w = Comp<UIRenderWidget>("Fx");
    ASSERT_NE(w.drawCall(), nullptr);
    const int q = w.drawCall()->renderQueue();
    // The three assets start with different queues of their own, so equal numbers show that each
    // slot was written and not just the first.
    EXPECT_EQ(Queues(R("Fx")), (std::vector<int>{q, q, q}));
    // The last slot is checked because it would be the one left with the shared asset if copying
    // stopped early.
    EXPECT_TRUE(R("Fx").OwnsInstance(R("Fx").sharedMaterials()[2].get())) << "the renderer's own copies";
    EXPECT_EQ(Mat("FxB")->renderQueue(), 3100) << "the asset is untouched";
    EXPECT_TRUE(DrawsBetween("Fx", "Below", "Above"));
    // A widget below it moves its draw call up; the next render follows.
    engine::GameObject::Create("Lower", &At(""))->AddComponent<UIInvisibleWidget>()->set_depth(1);
    Step();
    // The new placeholder at depth 1 opens a draw call below this one, which shifts the queue. The
    // copies have to be rewritten then, not just once at the start.
    const int moved = w.drawCall()->renderQueue();
    EXPECT_NE(moved, q);
    EXPECT_EQ(Queues(R("Fx")), (std::vector<int>{moved, moved, moved}));
}

// ---- followers

TEST_F(UIEffectTest, PanelFollowerAddsOffsetAndDepthDifferenceUnderARoot) {
    WriteJson("Materials/HeroStart.mat.json", {{"shader", "Skeleton"}, {"renderQueue", 3002}, {"name", "HeroStart"}});
    // The explicit panel puts each draw call at 3005, so any difference between the queues below
    // comes from the followers and not from the panel's own counting.
    Spawn(ExplicitPanel(json::array({Obj("Root", json::array({C("UIInvisibleWidgetRoot")}),
                                         json::array({Placeholder("Anchor", 10),
                                                      Placeholder("Fx", 12, json::array({Mesh({"Materials/FxA", "Materials/FxB"}), C("ModifyRenderQPanel", {{"offset", 1}})})),
                                                      Placeholder("Hero", 12,
                                                                  json::array({Mesh({"Materials/HeroStart"}), Skeleton(),
                                                                               C("ModifyRenderQPanel", {{"offset", 1}})}))}))}),
                        3005));
    Step(2);
    // The fold of 10, 12 and 12. This depth is the reference from which the followers measure
    // their own.
    EXPECT_EQ(Comp<UIInvisibleWidgetRoot>("Root").depth(), 10);
    ASSERT_NE(Comp<UIInvisibleWidgetRoot>("Root").drawCall(), nullptr);
    EXPECT_EQ(Comp<UIInvisibleWidgetRoot>("Root").drawCall()->renderQueue(), 3005);
    // Draw call queue 3005, plus the offset 1, plus the depth difference 12 - 10 = 2, makes 3008
    // for both materials.
    EXPECT_EQ(Queues(R("Root/Fx")), (std::vector<int>{3008, 3008}));
    // The follower wrote into copies made for the renderer; the asset keeps its own queue.
    EXPECT_EQ(Mat("FxA")->renderQueue(), 3000);

    auto& follower = Comp<ModifyRenderQPanel>("Root/Hero");
    auto& skel = Comp<skeleton::SkeletonAnimation>("Root/Hero");
    EXPECT_EQ(follower.SkeletonOffset(skel), 2);
    const auto& copies = follower.SkeletonCopies(skel);
    ASSERT_EQ(copies.size(), 2u);
    for (const auto& [atlas, copy] : copies) {
        // The base of 3005 + 1 + 2 = 3008 as for Fx, plus the skeleton offset of 2, gives 3010 for
        // both atlas copies.
        EXPECT_EQ(copy->renderQueue(), 3010) << atlas->name();
        // These copies keep the atlas name as it is, unlike those of the skeleton widget, which
        // get a prefix.
        EXPECT_EQ(copy->name(), atlas->name());
        EXPECT_EQ(skel.customMaterialOverride().at(atlas), copy);
    }
    EXPECT_EQ(R("Root/Hero").sharedMaterials(),
              (std::vector<std::shared_ptr<engine::Material>>{copies.at(Mat("Hero")), copies.at(Mat("HeroFx"))}))
        << "the skeleton draws with the copies";

    // The copies are the component's: destroyed with it, after leaving the override map.
    const auto heroCopy = copies.at(Mat("Hero"));
    // The map read above belongs to the follower and must not be used from here on. That is why
    // one copy was taken out by value first.
    engine::DestroyImmediate(&follower);
    EXPECT_TRUE(skel.customMaterialOverride().empty());
    EXPECT_TRUE(heroCopy->IsDestroyed());
}

TEST_F(UIEffectTest, WithoutRootTheOwnDrawCallQueuePlusOffsetAndFixedQueues) {
    WriteJson("Materials/Empty.mat.json", {{"shader", "FX"}, {"renderQueue", 3300}, {"name", "Empty"}});
    Spawn(PanelRoot(json::array({Label("Below", 5), Placeholder("Fx", 10, json::array({Mesh({"Materials/FxA"}), C("ModifyRenderQPanel", {{"offset", 2}})})),
                                 Obj("Fixed", json::array({Mesh({"Materials/FxB", "Materials/FxC"}), C("ModifyRenderQ")})),
                                 Obj("Bare", json::array({C("ModifyRenderQ", {{"RenderQ", 4000}})})),
                                 Obj("NoMaterial", json::array({C("MeshRenderer"), C("ModifyRenderQ")})),
                                 Obj("Ori", json::array({Mesh({"Materials/FxC"}), C("UILabel", {{"text", "x"}, {"depth", 30}}), C("ModifyRenderQPanelOri")}))})));
    Step();
    const int own = Comp<UIInvisibleWidget>("Fx").drawCall()->renderQueue();
    // Without a root there is no reference depth, so the depth of 10 adds nothing: just the queue
    // of the widget's own draw call plus the offset 2.
    EXPECT_EQ(Queues(R("Fx")), (std::vector<int>{own + 2}));
    // FxB starts at 3100 and is set to the component's default of 3000, while the second material
    // keeps the 3200 it came with.
    EXPECT_EQ(Queues(R("Fixed")), (std::vector<int>{3000, 3200})) << "only the first material copy";
    EXPECT_EQ(Mat("FxB")->renderQueue(), 3100);
    // With an empty material list there is nothing to write to, and the component must not add a
    // material just to hold the queue.
    EXPECT_TRUE(R("NoMaterial").sharedMaterials().empty());
    auto& ori = Comp<ModifyRenderQPanelOri>("Ori");
    const int label = Comp<uikit::UILabel>("Ori").drawCall()->renderQueue();
    // This follower takes its queue from an ordinary label on the same object, so it does not
    // depend on a placeholder. The public field mirrors the queue it applied.
    EXPECT_EQ(ori.renderQueue_ReadOnly, label);
    EXPECT_EQ(Queues(R("Ori")), (std::vector<int>{label}));
}

TEST_F(UIEffectTest, NoWidgetWarnsOnceAndWritesNoQueue) {
    std::vector<std::string> warnings;
    engine::Debug::AddMessageHandler([&](engine::LogType type, const std::string& message, const std::string&) {
        if (type == engine::LogType::Warning) warnings.push_back(message);
    });
    // Neither object has a widget of its own or a root above it, so there is no draw call to
    // follow. The message handler is already in place, which catches warnings from the start-up
    // too.
    Spawn(PanelRoot(json::array({Obj("Fx", json::array({Mesh({"Materials/FxB"}), C("ModifyRenderQPanel", {{"offset", 1}})})),
                                 Obj("Share", json::array({Mesh({"Materials/FxC"}), C("PSShareMatInstanceRenderQ")}))})));
    Step(3);
    // Two components over three frames: a warning repeated per frame would give 6.
    EXPECT_EQ(std::count(warnings.begin(), warnings.end(), RenderQPanelFollower::kNoWidgetWarning), 2) << "once per component";
    EXPECT_EQ(R("Fx").sharedMaterials()[0], Mat("FxB")) << "no copy made, no queue written";
    EXPECT_EQ(Mat("FxB")->renderQueue(), 3100);
    // No registry entry may be taken without a queue to apply, or there would be a user to give
    // back who never shared anything.
    EXPECT_TRUE(Comp<PSShareMatInstanceRenderQ>("Share").takenKeys().empty());
}

TEST_F(UIEffectTest, ShareFollowerWritesIntoTheMaterialAssets) {
    Spawn(ExplicitPanel(json::array({Placeholder("Fx", 10, json::array({Mesh({"Materials/FxB"}), C("ModifyRenderQPanelShare", {{"offset", 4}})}))}), 3020));
    Step();
    // The renderer still points to the asset itself, so the queue below, 3020 plus the offset 4,
    // was written with no copy in between.
    EXPECT_EQ(R("Fx").sharedMaterials()[0], Mat("FxB"));
    EXPECT_EQ(Mat("FxB")->renderQueue(), 3024) << "kept as designed: every user of the asset gets the queue";
}

TEST_F(UIEffectTest, ShareRegistryCountsUsersAndReleasesExactlyWhatItTook) {
    // References to the live static maps, so the later checks see each change without fetching
    // them again.
    const auto& dict = PSShareMatInstanceRenderQ::renderShareMatInsDict();
    const auto& counts = PSShareMatInstanceRenderQ::counterRenderShareMatInsDict();
    // Both objects get the same flag, material, depth and offset, so they arrive at the same key
    // and have to share one instance.
    auto fx = [](const std::string& name) {
        return Placeholder(name, 12, json::array({Mesh({"Materials/FxA"}), C("PSShareMatInstanceRenderQ", {{"shareFlag", "hall"}, {"offset", 1}})}));
    };
    Spawn(ExplicitPanel(json::array({Obj("Root", json::array({C("UIInvisibleWidgetRoot")}), json::array({Placeholder("Anchor", 10), fx("One"), fx("Two")}))}), 3005));
    Step();
    // Built from the share flag, the instance's material name and the reference depth, here the 10
    // folded from Anchor, 12 and 12. The depth is part of the key, so groups at other depths get
    // instances of their own.
    const std::string key = "hall_FxA (Instance)&10";
    ASSERT_EQ(dict.count(key), 1u);
    EXPECT_EQ(counts.at(key), 2);
    // Held by value, so the material can still be asked whether it was destroyed after the
    // registry has dropped it.
    const auto shared = dict.at(key);
    EXPECT_EQ(R("Root/One").sharedMaterials()[0], shared);
    EXPECT_EQ(R("Root/Two").sharedMaterials()[0], shared);
    // 3005, plus the offset 1, plus the depth difference 12 - 10 = 2. It is written into one
    // instance for both users, which works only because their sums are equal.
    EXPECT_EQ(shared->renderQueue(), 3008);
    EXPECT_EQ(Comp<PSShareMatInstanceRenderQ>("Root/One").takenKeys(), std::vector<std::string>{key});

    engine::Destroy(&At("Root/One"));
    // Destroy takes effect with the next frame, so the count is read after a step.
    Step();
    // One of two users is gone. The instance must live on, as the other renderer still draws with
    // it.
    EXPECT_EQ(counts.at(key), 1);
    EXPECT_FALSE(shared->IsDestroyed());
    // The reference depth changes before the second one goes: its taken key is still given back.
    Comp<UIInvisibleWidgetRoot>("Root").set_depth(40);
    // A key rebuilt now would end in the new depth and match no entry, which would leave the
    // instance alive for good. The component has to release the key it stored when it took the
    // instance.
    engine::Destroy(&At("Root/Two"));
    Step();
    EXPECT_EQ(dict.count(key), 0u);
    EXPECT_EQ(counts.count(key), 0u);
    EXPECT_TRUE(shared->IsDestroyed());
    // Also rules out a stray entry under a different key, which the checks on the one known key
    // would not notice.
    EXPECT_TRUE(dict.empty());
}

}  // namespace
