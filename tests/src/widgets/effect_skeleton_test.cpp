// Skeleton renderers below the effect binder: private clones of the atlas materials through
// the override map, their queues, names, re-initialisation, shared atlases, removal, the clip
// keyword.

#include "support/fx_test_support.h"

namespace {

using namespace fxtest;
using skeleton::SkeletonAnimation;

// A skeleton draws through its override map, which leads from an atlas material to the clone that
// belongs to this skeleton. The binder fills the map, gives the clones the slot's queue and
// listens to the skeleton's events to refill the map after a rebuild. Leaving the effect,
// disabling the binder or new skeleton data ends that binding and destroys the clones. Tests
// therefore copy the clone pointers first and check both sides afterwards: the old clones are
// destroyed, and the renderer shows atlas materials or fresh clones.
json SkeletonObject(const std::string& name, json extra = json::array()) {
    json comps = json::array({{{"type", "SkeletonAnimation"},
                               {"fields", {{"skeletonDataAsset", {{"$asset", "Skeletons/Hero"}, {"type", "DataObject"}}}, {"animationName", "idle"}, {"loop", true}}}}});
    for (auto& c : extra) comps.push_back(c);
    return RendererObject(name, "MeshRenderer", {}, json::array(), comps);
}

std::shared_ptr<engine::Material> Atlas(const char* name) { return engine::Resources::Load<engine::Material>(std::string("Materials/") + name); }

// The suffix is added unless the name already ends with it in any letter case, so cloning a clone
// does not pile suffixes up. The bare word "clone" without brackets does not count as the suffix.
TEST(SkeletonCloneNames, StableDisplayName) {
    struct Case {
        const char* source;
        const char* clone;
    };
    for (const Case& c : {Case{"Hero", "Hero(clone)"}, Case{"Hero(clone)", "Hero(clone)"}, Case{"Hero(CLONE)", "Hero(CLONE)"},
                          Case{"Hero (Clone)", "Hero (Clone)"}, Case{"", "(clone)"}, Case{"clone", "clone(clone)"}}) {
        engine::Material m(nullptr, c.source);
        EXPECT_EQ(UIEffectPreviewBinder::SkeletonFxStableMaterialDisplayName(&m), c.clone) << c.source;
    }
    // A null material is accepted and treated like an empty name.
    EXPECT_EQ(UIEffectPreviewBinder::SkeletonFxStableMaterialDisplayName(nullptr), "(clone)");
}

TEST_F(FxTest, SkeletonDrawsWithClonesAtItsSlotQueuePlusOffset) {
    // "Below" takes queue 3000, so the skeleton's slot is 3001 and its extra offset of 3 makes
    // 3004. Both clones get that number, whatever the queues of their atlas materials.
    Spawn(PanelRoot(json::array({Label("Below", 5),
                                 BinderObject("Fx", 10, json::array({SkeletonObject("Hero", json::array({{{"type", "UIEffectRendererOffset"}, {"fields", {{"extraOffset", 3}}}}}))})),
                                 Label("Above", 20)})));
    Step(3);
    auto& binder = Binder("Fx");
    auto& skel = Comp<SkeletonAnimation>("Fx/Hero");
    EXPECT_EQ(binder.boundSkeletonCount(), 1);
    const auto& mats = R("Fx/Hero").sharedMaterials();
    ASSERT_EQ(mats.size(), 2u);
    EXPECT_EQ(mats[0]->name(), "Hero(clone)");
    EXPECT_EQ(mats[1]->name(), "HeroFx(clone)");
    EXPECT_EQ(mats[0]->hideFlags(), 60);
    EXPECT_EQ(Queues(R("Fx/Hero")), (std::vector<int>{3004, 3004}));
    EXPECT_EQ(Atlas("Hero")->renderQueue(), 3000);
    EXPECT_EQ(Atlas("HeroFx")->renderQueue(), 3050);
    // The map is keyed by the atlas material, and its value is the very clone that the renderer
    // draws with.
    EXPECT_EQ(skel.customMaterialOverride().at(Atlas("Hero")), mats[0]);
    std::shared_ptr<engine::Material> source;
    // The way back from clone to source needs no binder instance.
    EXPECT_TRUE(UIEffectPreviewBinder::TryGetSourceForClone(mats[0].get(), source));
    EXPECT_EQ(source, Atlas("Hero"));
    // The minimum comes from the atlas materials, 3000 and 3050, not from the clones at 3004.
    EXPECT_EQ(binder.originalQueueMin(), 3000);
    std::vector<std::shared_ptr<engine::Material>> sources;
    binder.CollectSkeletonSourceMaterials(&sources);
    EXPECT_EQ(sources, (std::vector<std::shared_ptr<engine::Material>>{Atlas("Hero"), Atlas("HeroFx")}));
}

TEST_F(FxTest, OverridesComeBackAfterTheSkeletonReinitialises) {
    Spawn(PanelRoot(json::array({BinderObject("Fx", 10, json::array({SkeletonObject("Hero")}))})));
    Step(3);
    auto& skel = Comp<SkeletonAnimation>("Fx/Hero");
    const auto clone = R("Fx/Hero").sharedMaterials()[0];
    // Clearing the log makes the forced initialisation its first entry, so the order below can be
    // checked from the start.
    skel.ClearCallLog();
    skel.Initialize(true);
    // The rebuild event put the clones back before the next mesh build.
    EXPECT_EQ(skel.customMaterialOverride().size(), 2u);
    EXPECT_EQ(skel.customMaterialOverride().at(Atlas("Hero")), clone);
    Step(1);
    // The same clone is used again; a rebuild with unchanged data does not create new ones.
    EXPECT_EQ(R("Fx/Hero").sharedMaterials()[0], clone);
    const std::vector<std::string> log(skel.callLog().begin(), skel.callLog().begin() + 3);
    // Rebuild comes before BuildMesh. If the order were reversed, the mesh would be built once
    // with the plain atlas materials.
    EXPECT_EQ(log, (std::vector<std::string>{"Initialize", "Rebuild", "BuildMesh"}));
}

TEST_F(FxTest, SkeletonsSharingAnAtlasGetSeparateClones) {
    Spawn(PanelRoot(json::array({BinderObject("Fx", 10, json::array({SkeletonObject("One"), SkeletonObject("Two")}))})));
    Step(3);
    const auto one = R("Fx/One").sharedMaterials();
    const auto two = R("Fx/Two").sharedMaterials();
    ASSERT_EQ(one.size(), 2u);
    ASSERT_EQ(two.size(), 2u);
    // One clone has room for one queue, and the two skeletons need 3000 and 3001, so sharing would
    // give both the same place.
    EXPECT_NE(one[0], two[0]);
    EXPECT_EQ(one[0]->name(), two[0]->name());
    // The anchors are the panel's first draw calls.
    EXPECT_EQ(Queues(R("Fx/One")), (std::vector<int>{3000, 3000}));
    EXPECT_EQ(Queues(R("Fx/Two")), (std::vector<int>{3001, 3001}));
    // The default panel mode orders by queue, and the sorting order stays untouched.
    EXPECT_EQ(R("Fx/Two").sortingOrder(), 0);
}

TEST_F(FxTest, SkeletonLeavingTheEffectIsUnsubscribedAndItsClonesDestroyed) {
    auto& ui = Spawn(PanelRoot(json::array({BinderObject("Fx", 10, json::array({SkeletonObject("Hero"), RendererObject("A", "MeshRenderer", {"Materials/FxA"})}))})));
    Step(3);
    auto& skel = Comp<SkeletonAnimation>("Fx/Hero");
    // Exactly one handler per event: a second would apply the overrides twice and could be left
    // behind when the skeleton leaves.
    EXPECT_EQ(skel.OnRebuild.Count(), 1);
    EXPECT_EQ(skel.OnMeshAndMaterialsUpdated.Count(), 1);
    const auto clones = R("Fx/Hero").sharedMaterials();
    At("Fx/Hero").SetParent(&ui);
    // The binder learns of the move from its poll, so the old binding lives on until then.
    Step(6);
    EXPECT_EQ(Binder("Fx").boundSkeletonCount(), 0);
    EXPECT_EQ(skel.OnRebuild.Count(), 0);
    EXPECT_EQ(skel.OnMeshAndMaterialsUpdated.Count(), 0);
    for (const auto& c : clones) EXPECT_TRUE(c->IsDestroyed());
    // An entry left here would lead the skeleton to a destroyed clone.
    EXPECT_TRUE(skel.customMaterialOverride().empty());
    // The skeleton draws its atlas materials again.
    EXPECT_EQ(R("Hero").sharedMaterials()[0], Atlas("Hero"));
}

TEST_F(FxTest, ClipKeywordFollowsTheClippingSwitch) {
    Spawn(PanelRoot(json::array({BinderObject("Fx", 10, json::array({SkeletonObject("Hero")}))}),
                    {{"clipping", 1}, {"clipRegion", {0, 0, 400, 200}}}));
    Step(3);
    // The clones are fetched once. The checks below show that the keyword is switched on these
    // same objects, with no new clones made for it.
    auto clones = R("Fx/Hero").sharedMaterials();
    for (const auto& c : clones) EXPECT_FALSE(c->IsKeywordEnabled("_UI_CLIP_INPUT"));
    Binder("Fx").enableClippingPreview = true;
    Step(1);
    for (const auto& c : clones) EXPECT_TRUE(c->IsKeywordEnabled("_UI_CLIP_INPUT"));
    EXPECT_FALSE(Atlas("Hero")->IsKeywordEnabled("_UI_CLIP_INPUT"));
    // The region is 400 wide around 0, so its edge is at x = 200: 300 is cut and 100 is drawn.
    EXPECT_FALSE(ClipAdmits(R("Fx/Hero"), {300, 0, 0}));
    EXPECT_TRUE(ClipAdmits(R("Fx/Hero"), {100, 0, 0}));
    Binder("Fx").enableClippingPreview = false;
    Step(1);
    for (const auto& c : clones) EXPECT_FALSE(c->IsKeywordEnabled("_UI_CLIP_INPUT"));
    EXPECT_TRUE(ClipAdmits(R("Fx/Hero"), {300, 0, 0}));
}

TEST_F(FxTest, DisablingTheBinderTearsTheSkeletonBindingDown) {
    Spawn(PanelRoot(json::array({BinderObject("Fx", 10, json::array({SkeletonObject("Hero")}))})));
    Step(3);
    // Counted while both clones exist. Destroying them lowers the count by two even though the
    // pointers below still hold the objects.
    const int live = engine::Material::liveCount();
    auto clones = R("Fx/Hero").sharedMaterials();
    Binder("Fx").set_enabled(false);
    Step(1);
    for (const auto& c : clones) EXPECT_TRUE(c->IsDestroyed());
    EXPECT_EQ(engine::Material::liveCount(), live - 2);
    EXPECT_EQ(R("Fx/Hero").sharedMaterials()[0], Atlas("Hero"));
    Binder("Fx").set_enabled(true);
    Step(2);
    EXPECT_EQ(R("Fx/Hero").sharedMaterials()[0]->name(), "Hero(clone)");
    // The old pointer is still held, so its address cannot be reused and the comparison proves
    // that a new clone was made.
    EXPECT_NE(R("Fx/Hero").sharedMaterials()[0], clones[0]);
}

TEST_F(FxTest, NewSkeletonDataGivesFreshClones) {
    Spawn(PanelRoot(json::array({BinderObject("Fx", 10, json::array({SkeletonObject("Hero")}))})));
    Step(3);
    auto& skel = Comp<SkeletonAnimation>("Fx/Hero");
    const auto old = R("Fx/Hero").sharedMaterials();
    // The new data has one atlas with one material in place of two, so the slot count has to
    // shrink as well.
    skel.skeletonData = skeleton::SkeletonData::FromJson(json{{"atlases", json::array({{{"name", "b"}, {"materials", {"Materials/FxC"}}}})}}, "B");
    // The skeleton takes up the new data first and the binder is told afterwards, so the binder
    // finds the new atlas materials when it binds again.
    skel.Initialize(true);
    Binder("Fx").NotifySkeletonDataChanged(&skel);
    Step(2);
    for (const auto& c : old) EXPECT_TRUE(c->IsDestroyed());
    ASSERT_EQ(R("Fx/Hero").sharedMaterials().size(), 1u);
    EXPECT_EQ(R("Fx/Hero").sharedMaterials()[0]->name(), "FxC(clone)");
    // FxC's own queue is 3200; 3000 shows that the fresh clone received the slot's queue.
    EXPECT_EQ(Queues(R("Fx/Hero")), std::vector<int>{3000});
}

}  // namespace
