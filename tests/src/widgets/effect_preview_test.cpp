// The effect binder while editing (the engine not playing): per-renderer preview clones that
// keep shared assets untouched, and what disabling and leaving the binder restore.

#include "support/fx_test_support.h"

namespace {

using namespace fxtest;

// Tests spawn a panel with a binder, step until the binder has applied its slots, then compare
// renderer materials, queues and sorting orders before and after a change. Mesh renderers get
// clones, while the particle renderer has its queue written into the shared asset, so the two need
// different restoring. Pointer comparisons work because loading a material by name gives the same
// object the renderers hold. Reading an asset's queue therefore shows whether the binder wrote
// into it.
std::shared_ptr<engine::Material> Asset(const char* name) { return engine::Resources::Load<engine::Material>(std::string("Materials/") + name); }

// A null slot becomes "(none)" instead of being skipped, so comparing names also checks the number
// and order of slots.
std::vector<std::string> Names(const engine::Renderer& r) {
    std::vector<std::string> n;
    for (const auto& m : r.sharedMaterials()) n.push_back(m ? m->name() : "(none)");
    return n;
}

// Editing mode is set after the base set-up and before a test spawns anything, so the binder
// starts out in it.
class EditingTest : public FxTest {
public:
    void SetUp() override {
        FxTest::SetUp();
        engine::Application::SetPlaying(false);
    }
};

TEST_F(EditingTest, PreviewClonesWhileEnabledAndTheAssetsBackAfterDisabling) {
    // The label at depth 5 takes queue 3000, slot 0 (A) gets 3001 and slot 1 (P) gets 3002. Both
    // materials of A share its slot's queue.
    Spawn(PanelRoot(json::array({Label("Below", 5),
                                 BinderObject("Fx", 10, json::array({RendererObject("A", "MeshRenderer", {"Materials/FxA", "Materials/FxB"}),
                                                                     RendererObject("P", "ParticleSystemRenderer", {"Materials/FxC"})}))})));
    Step(2);
    EXPECT_EQ(Names(R("Fx/A")), (std::vector<std::string>{"FxA(UIFXClone)", "FxB(UIFXClone)"}));
    EXPECT_EQ(R("Fx/A").sharedMaterials()[0]->hideFlags(), 60);
    EXPECT_EQ(Queues(R("Fx/A")), (std::vector<int>{3001, 3001}));
    EXPECT_EQ(Asset("FxA")->renderQueue(), 3000);
    EXPECT_EQ(Asset("FxB")->renderQueue(), 3100);
    // Other renderers take the queue in their shared materials directly.
    EXPECT_EQ(Asset("FxC")->renderQueue(), 3002);
    // A copy of the pointers keeps the clone objects alive, so IsDestroyed can still be asked
    // after the binder has let them go.
    auto clones = R("Fx/A").sharedMaterials();
    Binder("Fx").set_enabled(false);
    EXPECT_EQ(R("Fx/A").sharedMaterials(), (std::vector<std::shared_ptr<engine::Material>>{Asset("FxA"), Asset("FxB")}));
    for (const auto& c : clones) EXPECT_TRUE(c->IsDestroyed());
    EXPECT_EQ(Asset("FxA")->renderQueue(), 3000);
    EXPECT_EQ(Asset("FxB")->renderQueue(), 3100);
    // This asset was written to directly, so its own 3200 has to be recorded before the write and
    // put back here.
    EXPECT_EQ(Asset("FxC")->renderQueue(), 3200);
}

TEST_F(EditingTest, PreviewClonesStayAcrossPolls) {
    Spawn(PanelRoot(json::array({BinderObject("Fx", 10, json::array({RendererObject("A", "MeshRenderer", {"Materials/FxA"}),
                                                                     RendererObject("P", "ParticleSystemRenderer", {"Materials/FxC"})}))})));
    Step(7);
    const auto clones = R("Fx/A").sharedMaterials();
    const int rebuilds = Binder("Fx").rebuildCount();
    Step(20);
    // The same pointers and an unchanged rebuild count show that polling does not take the
    // binder's own clones for a change of materials.
    EXPECT_EQ(R("Fx/A").sharedMaterials(), clones);
    EXPECT_EQ(Binder("Fx").rebuildCount(), rebuilds);
    Binder("Fx").set_enabled(false);
    // A poll that recorded the binder's queue as the original would make this restore the wrong
    // number.
    EXPECT_EQ(Asset("FxC")->renderQueue(), 3200);
}

TEST_F(EditingTest, ReplacingAPreviewCloneRecordsTheNewMaterial) {
    Spawn(PanelRoot(json::array({BinderObject("Fx", 10, json::array({RendererObject("A", "MeshRenderer", {"Materials/FxA", "Materials/FxB"})}))})));
    Step(2);
    auto old = R("Fx/A").sharedMaterials();
    // Slot 0 keeps a clone and slot 1 gets a plain asset, a mix the binder has to sort out on the
    // next apply.
    R("Fx/A").set_sharedMaterials({old[0], Asset("FxC")});
    Binder("Fx").MarkDirtyAndApply();
    // The clone in slot 0 is traced back to its asset before being cloned again, so the suffix
    // appears once.
    EXPECT_EQ(Names(R("Fx/A")), (std::vector<std::string>{"FxA(UIFXClone)", "FxC(UIFXClone)"}));
    EXPECT_TRUE(old[0]->IsDestroyed());
    EXPECT_TRUE(old[1]->IsDestroyed());
    EXPECT_NE(R("Fx/A").sharedMaterials()[0], old[0]);
    Step(6);
    EXPECT_EQ(Names(R("Fx/A")), (std::vector<std::string>{"FxA(UIFXClone)", "FxC(UIFXClone)"}));
    Binder("Fx").set_enabled(false);
    // The replacement is now the recorded original of slot 1: FxC comes back, not FxB.
    EXPECT_EQ(R("Fx/A").sharedMaterials(), (std::vector<std::shared_ptr<engine::Material>>{Asset("FxA"), Asset("FxC")}));
}

TEST_F(EditingTest, AnEmptySlotStaysEmpty) {
    Spawn(PanelRoot(json::array({BinderObject("Fx", 10, json::array({RendererObject("A", "MeshRenderer", {"Materials/FxA", ""})}))})));
    Step(7);
    // The empty slot is neither cloned nor dropped, so the slot count stays at two.
    EXPECT_EQ(Names(R("Fx/A")), (std::vector<std::string>{"FxA(UIFXClone)", "(none)"}));
    Binder("Fx").set_enabled(false);
    EXPECT_EQ(Names(R("Fx/A")), (std::vector<std::string>{"FxA", "(none)"}));
}

TEST_F(EditingTest, DisablingPutsTheRecordedSortingBack) {
    json r = RendererObject("A", "MeshRenderer", {"Materials/FxA"});
    r["components"][0]["fields"]["sortingOrder"] = 7;
    // Under this panel mode the binder writes sorting orders: slot 0 at depth 10 gets 10 in place
    // of the authored 7.
    Spawn(PanelRoot(json::array({BinderObject("Fx", 10, json::array({r}))}), {{"renderQueue", 2}}));
    Step(2);
    EXPECT_EQ(R("Fx/A").sortingOrder(), 10);
    Binder("Fx").set_enabled(false);
    EXPECT_EQ(R("Fx/A").sortingOrder(), 7);
}

TEST_F(FxTest, RendererMovedOutGetsItsSortingBackAtTheNextPoll) {
    json r = RendererObject("A", "MeshRenderer", {"Materials/FxA"});
    r["components"][0]["fields"]["sortingOrder"] = 7;
    auto& ui = Spawn(PanelRoot(json::array({BinderObject("Fx", 10, json::array({r, RendererObject("B", "MeshRenderer", {"Materials/FxB"})}))}),
                               {{"renderQueue", 2}}));
    Step(2);
    EXPECT_EQ(R("Fx/A").sortingOrder(), 10);
    At("Fx/A").SetParent(&ui);
    // Reparenting alone restores nothing; the steps give the binder's poll time to notice that A
    // has left.
    Step(6);
    EXPECT_EQ(R("A").sortingOrder(), 7);
    EXPECT_EQ(Binder("Fx").rendererCount(), 1);
    // Playing: disabling leaves the queues and sorting as the binder set them.
    EXPECT_EQ(R("Fx/B").sortingOrder(), 10);
    const auto queues = Queues(R("Fx/B"));
    Binder("Fx").set_enabled(false);
    EXPECT_EQ(R("Fx/B").sortingOrder(), 10);
    EXPECT_EQ(Queues(R("Fx/B")), queues);
}

}  // namespace
