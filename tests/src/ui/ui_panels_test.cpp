// The panel manager and the UI roots: panels created once from templates, scene panels that
// wait for the next one, depth order, and the cached well-known objects.

#include "ui_test_support.h"

#include "uikit/Widgets.h"

namespace {

using engine::GameObject;

// Opens and closes panels through PanelManager below a UI root made fresh for each test, and
// checks both the manager's records and the objects in the scene. The two can differ: a record
// goes at once while its object stays until the next Step, and a scene panel may keep both while
// it waits for a successor. Tests therefore read records right after a call and count objects
// after stepping. The later tests cover drawing order and the objects that IMO finds by name.
class PanelsTest : public uitest::UIEngineTest {
protected:
    void SetUp() override {
        UIEngineTest::SetUp();
        uiRoot = MakeUIRoot();
    }
    // Asked for on every use instead of being kept, because IMO::OnRelease starts over with a new
    // manager.
    PanelManager& pm() { return PanelManager::getInstance(); }
    // Null when the path has no record, and otherwise whatever live object the record reports.
    GameObject* PanelOf(const std::string& path) {
        auto vo = pm().Find(path);
        return vo ? vo->liveObject() : nullptr;
    }
    // Looks at direct children of the UI root only, and skips those already destroyed.
    int CountNamed(const std::string& name) {
        int n = 0;
        for (const auto& c : uiRoot->children()) n += c->name() == name && !c->IsDestroyed() ? 1 : 0;
        return n;
    }
    GameObject* uiRoot = nullptr;
    const std::string hall = "UI/Test/HallScene";
    const std::string game = "UI/Test/GameScene";
    const std::string popup = "UI/Test/Popup";
};

// A second CreatePanel for a registered path makes no new instance; it switches the existing
// object on again, even after it was hidden from outside.
TEST_F(PanelsTest, APanelIsCreatedOnceBelowTheUIRootAndShownAgain) {
    pm().CreatePanel(popup, "ignored", false);
    GameObject* go = PanelOf(popup);
    ASSERT_NE(go, nullptr);
    EXPECT_EQ(go->parent(), uiRoot);
    EXPECT_EQ(go->localPosition, engine::Vector3::zero());
    EXPECT_TRUE(go->activeSelf());
    go->SetActive(false);
    pm().CreatePanel(popup, "", false);
    EXPECT_EQ(PanelOf(popup), go);
    EXPECT_TRUE(go->activeSelf());
    EXPECT_EQ(uiRoot->childCount(), 2) << "the camera and one panel";

    pm().Destroy(popup);
    EXPECT_EQ(pm().Find(popup), nullptr) << "a panel that is not a scene panel goes at once";
    Step();
    EXPECT_EQ(uiRoot->childCount(), 1);
}

// Destroying the only scene panel just puts it on the waiting list, so the screen is never left
// without one. Creating the next scene panel carries out the delayed destruction.
TEST_F(PanelsTest, ScenePanelsReplaceEachOther) {
    pm().CreatePanel(hall, "", true);
    GameObject* hallGo = PanelOf(hall);
    pm().Destroy(hall);
    Step();
    EXPECT_EQ(PanelOf(hall), hallGo) << "the only scene panel stays on screen";
    ASSERT_EQ(pm().waitDestroyPanel().size(), 1u);

    pm().CreatePanel(game, "", true);
    EXPECT_EQ(pm().Find(hall), nullptr) << "the next scene panel ends the waiting one";
    EXPECT_TRUE(pm().waitDestroyPanel().empty());
    Step();
    EXPECT_EQ(CountNamed("HallScene(Clone)"), 0);
    EXPECT_EQ(CountNamed("GameScene(Clone)"), 1);

    // With two scene panels, destroying one is immediate.
    pm().CreatePanel(hall, "", true);
    pm().Destroy(game);
    EXPECT_EQ(pm().Find(game), nullptr);
    EXPECT_TRUE(pm().waitDestroyPanel().empty());
    EXPECT_NE(pm().Find(hall), nullptr);
}

TEST_F(PanelsTest, AWaitingScenePanelAskedForAgainIsNotEndedByTheNext) {
    pm().CreatePanel(hall, "", true);
    GameObject* hallGo = PanelOf(hall);
    pm().Destroy(hall);
    hallGo->SetActive(false);
    // This call does two things to the registered panel: it shows it again and takes it off the
    // waiting list. Without the second, opening the game scene below would destroy a panel that is
    // in use.
    pm().CreatePanel(hall, "", true);
    EXPECT_TRUE(hallGo->activeSelf());
    EXPECT_TRUE(pm().waitDestroyPanel().empty()) << "asked for again: it no longer waits";
    pm().CreatePanel(game, "", true);
    Step();
    EXPECT_EQ(PanelOf(hall), hallGo) << "still there after the next scene panel opened";
    EXPECT_NE(PanelOf(game), nullptr);
}

// The waiting list refers to panels by path, so a record left over from the first hall panel would
// hit the second one. DestroyPanel skips the waiting and has to clear the record too.
TEST_F(PanelsTest, AWaitingRecordNeverEndsALaterPanelOfTheSamePath) {
    pm().CreatePanel(hall, "", true);
    pm().Destroy(hall);
    pm().DestroyPanel(hall);  // destroyed directly while waiting
    EXPECT_TRUE(pm().waitDestroyPanel().empty());
    pm().CreatePanel(hall, "", false);
    GameObject* again = PanelOf(hall);
    pm().CreatePanel(game, "", true);
    Step();
    EXPECT_EQ(PanelOf(hall), again);
}

TEST_F(PanelsTest, RegisteringAPathTwiceKeepsTheFirstPanel) {
    pm().CreatePanel(popup, "", false);
    GameObject* first = PanelOf(popup);
    auto second = GameObject::Create("Second", uiRoot);
    // The path is taken, so the manager logs the error, keeps the first panel and destroys the
    // object it was handed. A caller must not go on using an object whose registration was
    // refused.
    pm().AddPanel(popup, second.get(), false);
    EXPECT_TRUE(Logged("Error: 已存在Gameobject=" + popup));
    EXPECT_EQ(PanelOf(popup), first);
    Step();
    EXPECT_EQ(CountNamed("Second"), 0);
}

// Both failures must come before anything is registered or left in the scene: the dictionary stays
// empty, and the root's one child is its camera.
TEST_F(PanelsTest, TemplatesThatCannotBeLoadedRegisterNothing) {
    EXPECT_THROW(pm().CreatePanel("UI/Test/Missing", "", false), std::runtime_error);
    EXPECT_THROW(pm().CreatePanel("UI/Test/Broken", "", false), engine::ResourceError);
    EXPECT_TRUE(pm().panelDic().empty());
    EXPECT_EQ(uiRoot->childCount(), 1);
}

// Loading is created first but drawn last, so the order follows depth, not creation. Inner is a
// further panel drawn right after Popup.
TEST_F(PanelsTest, PanelsDrawInDepthOrder) {
    pm().CreatePanel("UI/Reservation/Prefab/Loading", "", true);
    pm().CreatePanel(hall, "", true);
    pm().CreatePanel(popup, "", false);
    std::vector<std::string> names;
    for (auto* p : uikit::UIPanel::SortedPanels()) names.push_back(p->gameObject()->name());
    EXPECT_EQ(names, (std::vector<std::string>{"HallScene(Clone)", "Popup(Clone)", "Inner", "Loading(Clone)"}));
    // Raising the popup to 100 takes Inner along: both move behind Loading in the list and keep
    // their order between themselves.
    UITools::ChangePanelDepth(PanelOf(popup), 100);
    names.clear();
    for (auto* p : uikit::UIPanel::SortedPanels()) names.push_back(p->gameObject()->name());
    EXPECT_EQ(names, (std::vector<std::string>{"HallScene(Clone)", "Loading(Clone)", "Popup(Clone)", "Inner"}));
}

TEST_F(PanelsTest, TheWellKnownObjectsAreFoundByNameAndCached) {
    IMO::OnRelease();
    // The fixture's root goes too, so uiRoot must not be used in the rest of this test.
    engine::Destroy(uiRoot);
    Step();
    EXPECT_EQ(IMO::UIRoot(), nullptr) << "before it exists";
    EXPECT_EQ(IMO::ChildCamera(), nullptr);
    GameObject* root = MakeUIRoot();
    auto child = GameObject::Create("ChildCamera");
    auto ef = GameObject::Create("EFCamera");
    auto scene = GameObject::Create("3DCamera");
    // The null answers above were not cached, otherwise these lookups would still fail now that
    // the objects exist.
    EXPECT_EQ(IMO::UIRoot(), root) << "found once it exists";
    EXPECT_EQ(IMO::guiCamera(), root->FindChild("UICamera"));
    EXPECT_EQ(IMO::ChildCamera(), child.get());
    EXPECT_EQ(IMO::EFCamera(), ef.get());
    EXPECT_EQ(IMO::SceneCamera(), scene.get());

    // Cached: a renamed object is still the answer; after the release step the UI root and
    // the GUI camera are searched again, the other three stay cached.
    root->set_name("Renamed");
    child->set_name("Renamed2");
    EXPECT_EQ(IMO::UIRoot(), root);
    IMO::OnRelease();
    // Null because the search goes by name and the root is now called "Renamed".
    EXPECT_EQ(IMO::UIRoot(), nullptr);
    EXPECT_EQ(IMO::ChildCamera(), child.get());

    // A destroyed object is searched for again.
    engine::Destroy(ef.get());
    Step();
    EXPECT_EQ(IMO::EFCamera(), nullptr);
    EXPECT_EQ(IMO::GlobalGenerateGameObject(), nullptr) << "no root object in this scene";
}

TEST_F(PanelsTest, ClosingAndReleasing) {
    pm().CreatePanel(popup, "", false);
    GameObject* go = PanelOf(popup);
    IMO::ClosePanel(popup);
    EXPECT_EQ(pm().Find(popup), nullptr);
    Step();
    EXPECT_EQ(CountNamed("Popup(Clone)"), 0);
    (void)go;

    pm().CreatePanel(hall, "", true);
    // Releasing drops the manager with its records but leaves the panels in the scene, whereas
    // ClosePanel above removed both.
    IMO::OnRelease();
    EXPECT_TRUE(PanelManager::getInstance().panelDic().empty()) << "a new, empty manager";
    Step();
    EXPECT_EQ(CountNamed("HallScene(Clone)"), 1) << "no panel object is destroyed";
}

}  // namespace
