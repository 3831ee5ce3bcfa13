// Widgets that host an effect in the toolkit's order: the skeleton widget's private atlas
// copies, their queues, its alpha and reloads; the effect widget told its queue by its draw call.

#include "support/ui_effect_support.h"

namespace {

using namespace fxtest;

// The widget shares its object with the renderer and the skeleton it drives. The skeleton brings
// the atlas materials Hero and HeroFx, in that order, on which the tests rely when they index the
// copies.
json SkeletonHost(const std::string& name, int depth) {
    return Obj(name, json::array({C("MeshRenderer"), Skeleton(), C("SkeletonWidget", {{"depth", depth}})}));
}

TEST_F(UIEffectTest, SkeletonWidgetDrawsWithPrivateCopiesAtItsDrawCallQueue) {
    Spawn(PanelRoot(json::array({Label("Below", 5), SkeletonHost("Hero", 10), Label("Above", 20)})));
    Step(2);
    auto& w = Comp<SkeletonWidget>("Hero");
    auto& skel = Comp<skeleton::SkeletonAnimation>("Hero");
    // Pairs of atlas material and private copy, in atlas order. The first pair matters most, as
    // its copy is what the widget reports as its own material, shader and texture.
    const auto& copies = w.customMaterials();
    ASSERT_EQ(copies.size(), 2u);
    EXPECT_EQ(copies[0].first, Mat("Hero"));
    EXPECT_EQ(copies[1].first, Mat("HeroFx"));
    for (const auto& [atlas, copy] : copies) {
        EXPECT_EQ(copy->name(), "[temp]" + atlas->name());
        EXPECT_EQ(copy->hideFlags(), 60);
        // The override must hold the very same copy, not an equal one. Otherwise the queue would
        // be written into a material that the skeleton does not draw with.
        EXPECT_EQ(skel.customMaterialOverride().at(atlas), copy);
    }
    EXPECT_EQ(w.material(), copies[0].second);
    EXPECT_EQ(w.shader(), copies[0].second->shader());
    EXPECT_EQ(w.mainTexture(), copies[0].second->mainTexture());
    EXPECT_EQ(w.oriMat(), Mat("Hero"));
    ASSERT_NE(w.drawCall(), nullptr);
    const int q = w.drawCall()->renderQueue();
    // Both copies take the queue, not just the one the widget reports; the second would otherwise
    // be drawn at the 3050 of its atlas material.
    EXPECT_EQ(copies[0].second->renderQueue(), q);
    EXPECT_EQ(copies[1].second->renderQueue(), q);
    EXPECT_EQ(Mat("HeroFx")->renderQueue(), 3050) << "the atlas materials are untouched";
    EXPECT_EQ(R("Hero").sharedMaterials()[0], copies[0].second) << "the skeleton draws with the copies";
    EXPECT_TRUE(DrawsBetween("Hero", "Below", "Above"));
    // The effect quad lies in the widget's plane y = 0: seen edge-on, it covers nothing.
    for (const auto& v : w.geometry().verts) EXPECT_EQ(v.y, 0.0f);
    // Proves that the loop above had vertices to look at, since it would pass on an empty list
    // too.
    EXPECT_EQ(w.geometry().verts.size(), 4u);
}

TEST_F(UIEffectTest, IsTempMatOffReportsTheAtlasMaterialAndDrivesTheSharedAtlas) {
    Spawn(PanelRoot(json::array({SkeletonHost("Hero", 10)})));
    Step();
    auto& w = Comp<SkeletonWidget>("Hero");
    auto& skel = Comp<skeleton::SkeletonAnimation>("Hero");
    // Kept by value, so that switching back can be compared with the same object.
    const auto copyOfHero = w.customMaterials()[0].second;
    w.set_IsTempMat(false);
    EXPECT_FALSE(w.IsTempMat());
    // Switching off takes the copies out of the override at once, which makes the skeleton fall
    // back to its atlas materials, and the reported material changes with it before any frame has
    // run.
    EXPECT_TRUE(skel.customMaterialOverride().empty());
    EXPECT_EQ(w.material(), Mat("Hero"));
    Step(2);
    ASSERT_NE(w.drawCall(), nullptr);
    const int q = w.drawCall()->renderQueue();
    EXPECT_EQ(Mat("Hero")->renderQueue(), q) << "kept as designed: the shared atlas material takes the queue";
    EXPECT_EQ(Mat("HeroFx")->renderQueue(), q);
    w.set_IsTempMat(true);
    // The copies outlive the switch: turning it on again puts back the same objects instead of
    // building new ones.
    EXPECT_EQ(skel.customMaterialOverride().at(Mat("Hero")), copyOfHero);
    EXPECT_EQ(w.material(), copyOfHero);
}

TEST_F(UIEffectTest, SkeletonWidgetAlphaIsTheSkeletonsAndTheSameValueInvalidatesOnce) {
    Spawn(PanelRoot(json::array({SkeletonHost("Hero", 10)})));
    Step();
    auto& w = Comp<SkeletonWidget>("Hero");
    auto& skel = Comp<skeleton::SkeletonAnimation>("Hero");
    // The child is created before the counts are read, so that changes from its own creation are
    // not taken for effects of the alpha.
    auto child = engine::GameObject::Create("Badge", &At("Hero"))->AddComponent<uikit::UILabel>();
    const int before = w.changeCount();
    const int childBefore = child->changeCount();
    w.set_alpha(0.4f);
    w.set_alpha(0.4f);
    // Two calls with 0.4 raise the count by one: the second finds the value unchanged and
    // invalidates nothing.
    EXPECT_EQ(w.changeCount(), before + 1);
    EXPECT_EQ(child->changeCount(), childBefore + 1) << "the widgets below redraw too";
    EXPECT_FLOAT_EQ(w.alpha(), 0.4f);
    // The value lives in the skeleton's colour, so the widget's alpha and the skeleton's must
    // agree.
    EXPECT_FLOAT_EQ(skel.skeleton()->color.a, 0.4f);
}

TEST_F(UIEffectTest, ReloadsMakeFreshCopiesWithoutGrowingTheMaterialCount) {
    Spawn(PanelRoot(json::array({SkeletonHost("Hero", 10), Obj("Bare", json::array({C("SkeletonWidget", {{"depth", 3}})}))})));
    Step();
    auto& w = Comp<SkeletonWidget>("Hero");
    auto& skel = Comp<skeleton::SkeletonAnimation>("Hero");
    // Taken once the first copies exist. Ten reloads that each leaked a single material would end
    // 10 above this number.
    const int live = engine::Material::liveCount();
    for (int i = 0; i < 10; ++i) {
        // A copy of the list, not a reference. It holds on to the old materials, so they can still
        // be asked whether they were destroyed, and no new copy can take the address of an old
        // one.
        const auto old = w.customMaterials();
        // What the avatar frame does after giving the widget its depth.
        w.set_enabled(false);
        w.set_enabled(true);
        Step();
        ASSERT_EQ(w.customMaterials().size(), 2u);
        // Re-enabling has to build new copies, unlike the IsTempMat switch, which puts the
        // existing ones back.
        EXPECT_NE(w.customMaterials()[0].second, old[0].second);
        EXPECT_TRUE(old[0].second->IsDestroyed());
        EXPECT_TRUE(old[1].second->IsDestroyed());
        // The second atlas is checked in the override as well: a stale entry there would make the
        // skeleton draw with a destroyed material.
        EXPECT_EQ(skel.customMaterialOverride().at(Mat("HeroFx")), w.customMaterials()[1].second);
        EXPECT_EQ(w.material(), w.customMaterials()[0].second);
    }
    EXPECT_EQ(engine::Material::liveCount(), live);
    // Without a skeleton: no copies, no material, no draw call.
    auto& bare = Comp<SkeletonWidget>("Bare");
    EXPECT_TRUE(bare.customMaterials().empty());
    EXPECT_EQ(bare.material(), nullptr);
    EXPECT_EQ(bare.drawCall(), nullptr);
    const auto last = w.customMaterials()[0].second;
    // Only the widget goes; the skeleton stays on the object and must not be left with overrides
    // that point to destroyed copies.
    engine::DestroyImmediate(&w);
    EXPECT_TRUE(last->IsDestroyed());
    EXPECT_TRUE(skel.customMaterialOverride().empty());
}

TEST_F(UIEffectTest, OutsidePlayModeTheSkeletonWidgetMakesNoCopies) {
    // Switched before anything is built, so the widget comes up outside play mode.
    engine::Application::SetPlaying(false);
    auto go = engine::GameObject::Create("Hero");
    go->AddComponent<engine::MeshRenderer>();
    auto skel = go->AddComponent<skeleton::SkeletonAnimation>();
    auto data = std::make_shared<skeleton::SkeletonData>();
    auto page = std::make_shared<skeleton::AtlasAsset>();
    page->materials.push_back(Mat("Hero"));
    data->atlases.push_back(page);
    skel->skeletonData = data;
    // Added last, when the skeleton already has its atlas page. An empty list of copies is then
    // due to the mode and not to a lack of materials.
    auto w = go->AddComponent<SkeletonWidget>();
    EXPECT_TRUE(w->customMaterials().empty());
    EXPECT_TRUE(skel->customMaterialOverride().empty());
    // The flag is set through a static call and belongs to no object of this test, so the test
    // puts it back itself.
    engine::Application::SetPlaying(true);
    engine::DestroyImmediate(go.get());
}

TEST_F(UIEffectTest, EffectWidgetFollowsItsDrawCallQueueUntilDestroyed) {
    Spawn(PanelRoot(json::array({Obj("Fx", json::array({C("UIWidgetEffect", {{"depth", 10}, {"curMaterial", {{"$asset", "Materials/FxA"}, {"type", "Material"}}}})}))}),
                    {{"renderQueue", 1}, {"startingRenderQueue", 3001}}));
    auto& w = Comp<UIWidgetEffect>("Fx");
    // Read before the first frame: it is the queue the material had before the draw call wrote
    // 3001 into it.
    EXPECT_EQ(w.oldRq(), 3000);
    EXPECT_EQ(w.material(), Mat("FxA"));
    EXPECT_EQ(w.shader(), Mat("FxA")->shader());
    Step();
    // The widget makes no copy. The queue goes straight into the material asset, so each user of
    // the asset sees it.
    EXPECT_EQ(Mat("FxA")->renderQueue(), 3001);
    Panel().startingRenderQueue = 3004;
    Panel().Refresh();
    EXPECT_EQ(Mat("FxA")->renderQueue(), 3004);
    const auto writes = engine::Graphics::stats().renderQueueWrites;
    Step(3);
    EXPECT_EQ(engine::Graphics::stats().renderQueueWrites, writes) << "no work per frame";
    // The draw call keeps its copy of the callback; an inactive object ignores it.
    const auto callback = w.drawCall()->onRenderQueueChanged();
    ASSERT_TRUE(callback);
    At("Fx").SetActive(false);
    // Each call below passes a new number, so a call that should have been ignored would show up
    // in the next check.
    callback(3010);
    EXPECT_EQ(Mat("FxA")->renderQueue(), 3004);
    At("Fx").SetActive(true);
    callback(3011);
    EXPECT_EQ(Mat("FxA")->renderQueue(), 3011);
    engine::DestroyImmediate(&w);
    callback(3012);
    EXPECT_EQ(Mat("FxA")->renderQueue(), 3011) << "destroyed: nothing";
    // The last use of the reference. The object can still be read right after its destruction, but
    // not once the next frame has run.
    EXPECT_TRUE(w.hasDestroyed());
    Step();
    callback(3013);  // the widget is gone: the call finds nothing
    Panel().startingRenderQueue = 3020;
    // With the widget gone, a panel that moves to 3020 must no longer reach the material either.
    Panel().Refresh();
    EXPECT_EQ(Mat("FxA")->renderQueue(), 3011);
}

}  // namespace
