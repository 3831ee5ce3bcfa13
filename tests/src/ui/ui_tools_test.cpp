// UI functions: lookups by child path, object arguments, hierarchy, names, layers, switches,
// cloning, panel and widget depth, render queue, size and alpha.

#include "ui_test_support.h"

#include "engine/Physics.h"
#include "hotupdate/morvane/AssetManager.h"
#include "uikit/Widgets.h"

namespace {

using uitest::UIEngineTest;
using engine::GameObject;

// Builds the exact log line for a path that does not resolve. The doubled spaces belong to the
// message, and the failure test compares whole strings, so a change here must follow the one in
// UITools.
const std::string kPathError(const std::string& path) {
    return "Error: Cascade Name  \"" + path + "\"  is  an  invalid node path.";
}

class UIToolsTest : public UIEngineTest {};

TEST_F(UIToolsTest, LookupsWalkDirectChildrenExactlyIncludingInactiveOnes) {
    GameObject* panel = Spawn("UI/Test/EventPanel");
    GameObject* deep = panel->FindChild("Hidden/Deep");
    ASSERT_NE(deep, nullptr);
    // Guards the lookups below: they prove something about inactive objects only while Deep really
    // is inactive through its parent.
    ASSERT_FALSE(deep->activeInHierarchy());

    EXPECT_EQ(UITools::GetGameObject("Hidden/Deep", panel), deep) << "a path through an inactive child resolves";
    EXPECT_EQ(UITools::GetGameObject("", panel), panel) << "an empty path gives the root";
    EXPECT_NE(UITools::GetUIComponent<uikit::UILabel>("Hidden/Deep", panel), nullptr);
    EXPECT_EQ(UITools::GetChildObject("Hidden", panel), panel->FindChild("Hidden"));
    EXPECT_EQ(UITools::GetChildObject("Deep", panel), nullptr) << "direct children only";
    // Nothing so far may log, not even the direct-child search that found nothing. The streamed
    // log.front() is evaluated only when the check fails, so it does not run on an empty log.
    EXPECT_TRUE(log.empty()) << log.front();

    // Two children of one name: the first in child order wins; an empty name matches only an
    // empty-named child.
    auto first = GameObject::Create("Twin", panel);
    GameObject::Create("Twin", panel);
    auto unnamed = GameObject::Create("", panel);
    auto below = GameObject::Create("Leaf", unnamed.get());
    EXPECT_EQ(UITools::GetGameObject("Twin", panel), first.get());
    // The path splits into an empty name and "Leaf". The empty part matches the unnamed child, and
    // the walk goes on from there.
    EXPECT_EQ(UITools::GetGameObject("/Leaf", panel), below.get());
    // For a component lookup the empty path is a child's name, not the root. It lands on the
    // unnamed child, which has no panel, even though the root has one. In the next line there is
    // no unnamed child to land on at all.
    EXPECT_EQ(UITools::GetUIComponent<uikit::UIPanel>("", panel), nullptr) << "no empty path rule";
    EXPECT_EQ(UITools::GetUIComponent<uikit::UIPanel>("", unnamed.get()), nullptr);
}

TEST_F(UIToolsTest, FailedLookupsLogTheirMessagesAndGiveNothing) {
    GameObject* panel = Spawn("UI/Test/EventPanel");
    struct Case {
        std::string path;
        bool component;
        std::string message;
    };
    // Names are case-sensitive, and the slash at the end of "Button/" leaves an empty last name
    // that no child has. An empty path is an error only for components. "Plain" does resolve but
    // carries no label, so it gets the other message.
    const std::vector<Case> cases = {
        {"Hidden/Nope", false, kPathError("Hidden/Nope")},
        {"hidden/Deep", false, kPathError("hidden/Deep")},
        {"Button/", false, kPathError("Button/")},
        {"", true, kPathError("")},
        {"Plain", true, "Error: Component UILabel doesn't  found in GameObject  \"Plain\""},
    };
    for (const auto& c : cases) {
        // Emptying the log for each case lets the size check prove that one failure writes exactly
        // one line.
        log.clear();
        if (c.component) {
            EXPECT_EQ(UITools::GetUIComponent<uikit::UILabel>(c.path, panel), nullptr) << c.path;
        } else {
            EXPECT_EQ(UITools::GetGameObject(c.path, panel), nullptr) << c.path;
        }
        ASSERT_EQ(log.size(), 1u) << c.path;
        EXPECT_EQ(log[0], c.message);
    }
    EXPECT_THROW(UITools::GetGameObject("a", nullptr), std::invalid_argument) << "a walk from no root";
}

TEST_F(UIToolsTest, ObjectArgumentsResolveToTheirSceneObject) {
    GameObject* panel = Spawn("UI/Test/EventPanel");
    auto sprite = panel->FindChild("Button")->GetComponent<uikit::UISprite>();
    EXPECT_EQ(UITools::GetGameObject(sprite.get()), panel->FindChild("Button"));
    EXPECT_EQ(UITools::GetGameObject(panel), panel);
    // The cast gives the null pointer a type, so the overload that takes an object is chosen over
    // the one that takes a path.
    EXPECT_EQ(UITools::GetGameObject(static_cast<engine::Object*>(nullptr)), nullptr);
    auto data = engine::Resources::Load<engine::DataObject>("Skeletons/Hero");
    EXPECT_EQ(UITools::GetGameObject(data.get()), nullptr) << "an asset is no scene object";
}

TEST_F(UIToolsTest, PathsStartBelowTheUIRootOrItsCamera) {
    GameObject* uiRoot = MakeUIRoot();
    GameObject* panel = Spawn("UI/Test/EventPanel", uiRoot);
    GameObject* label = panel->FindChild("Hidden/Deep");
    EXPECT_EQ(UITools::GetGameObjectPath(label, true), "EventPanel(Clone)/Hidden/Deep");
    EXPECT_EQ(UITools::GetGameObjectPath(label, false), "EventPanel(Clone)/Hidden/Deep");
    // An object below the camera has a path that starts under the camera, so the result is "Tip"
    // and not "UICamera/Tip".
    auto underCamera = GameObject::Create("Tip", uiRoot->FindChild("UICamera"));
    EXPECT_EQ(UITools::GetGameObjectPath(underCamera.get(), false), "Tip");
    GameObject* loose = Spawn("UI/Test/Popup");
    // With no UI root above it, the path begins with the topmost object itself, including the
    // "(Clone)" that spawning adds to the name.
    EXPECT_EQ(UITools::GetGameObjectPath(loose->FindChild("Inner"), false), "Popup(Clone)/Inner") << "from the scene root";
}

TEST_F(UIToolsTest, ShowingParentingNamesAndLayers) {
    GameObject* panel = Spawn("UI/Test/EventPanel");
    GameObject* hidden = panel->FindChild("Hidden");
    // A component stands for its object here. Only the object's own flag changes, so showing
    // Hidden afterwards leaves Deep switched off.
    UITools::ShowHide(hidden->FindChild("Deep")->GetComponent<uikit::UILabel>().get(), false);
    UITools::ShowHide(hidden, true);
    EXPECT_TRUE(hidden->activeSelf());
    EXPECT_FALSE(hidden->FindChild("Deep")->activeSelf());

    auto parent = GameObject::Create("Parent");
    parent->layer = 5;
    parent->localPosition = {10, 0, 0};
    GameObject* plain = panel->FindChild("Plain");
    plain->localPosition = {3, 4, 0};
    GameObject::Create("PlainChild", plain);
    // The parent comes first and the child is returned. The child's local place (3, 4, 0) is reset
    // to zero, its scale to one, and it takes layer 5 from the parent.
    EXPECT_EQ(UITools::SetParent(parent.get(), plain), plain);
    EXPECT_EQ(plain->parent(), parent.get());
    EXPECT_EQ(plain->localPosition, engine::Vector3::zero());
    EXPECT_EQ(plain->localScale, engine::Vector3::one());
    EXPECT_EQ(plain->layer, 5);
    EXPECT_EQ(plain->FindChild("PlainChild")->layer, 0) << "only the sub object takes the layer";

    GameObject* button = panel->FindChild("Button");
    button->localPosition = {1, 2, 0};
    // Without the reset the world place stays and the local one is recalculated: under a parent at
    // x = 10, world x = 1 means local x = -9.
    UITools::SetParentNoReset(parent.get(), button);
    EXPECT_EQ(button->parent(), parent.get());
    EXPECT_EQ(button->position().x, 1.0f) << "the world place is kept";
    EXPECT_THROW(UITools::SetParent(nullptr, button), std::invalid_argument);

    // Renaming does not resolve a component to its object as ShowHide does; it warns and leaves
    // the name alone.
    UITools::SetGameObjectName(button->GetComponent<uikit::UIButton>().get(), "Renamed");
    EXPECT_EQ(button->name(), "Button");
    EXPECT_TRUE(Logged("Warning: [SetGameObjectName]   obj is not GameObject  "));
    UITools::SetGameObjectName(button, "Renamed");
    EXPECT_EQ(button->name(), "Renamed");

    UITools::SetGameObjectLayer(panel, 8);
    EXPECT_EQ(panel->FindChild("Hidden/Deep")->layer, 8) << "the whole subtree";
    // The layer can also be given by name, and "UI" stands for layer 5. An unknown name throws,
    // whereas a null object below only logs a warning.
    UITools::SetGameObjectLayer(panel, std::string("UI"));
    EXPECT_EQ(panel->FindChild("Table/A")->layer, 5);
    EXPECT_THROW(UITools::SetGameObjectLayer(panel, std::string("NoSuchLayer")), std::invalid_argument);
    UITools::SetGameObjectLayer(nullptr, 3);
    EXPECT_TRUE(Logged("Warning: SetGameObjectLayer go is null, layer = 3"));
}

TEST_F(UIToolsTest, EnableSwitchesBehavioursAndBoxCollidersOnly) {
    GameObject* panel = Spawn("UI/Test/EventPanel");
    auto toggle = panel->FindChild("Toggle")->GetComponent<uikit::UIToggle>();
    UITools::SetComponentEnable(toggle.get(), false);
    EXPECT_FALSE(toggle->enabled());
    // A scene object is neither a behaviour nor a collider, so the call changes nothing and names
    // the refused value in its warning.
    UITools::SetComponentEnable(panel, true);
    EXPECT_TRUE(Logged("Warning: obj can not  set Enable True"));

    auto box = panel->AddComponent<engine::BoxCollider>();
    UITools::SetComponentEnable(box.get(), false);
    EXPECT_FALSE(box->enabled);
    auto sphere = panel->AddComponent<engine::SphereCollider>();
    UITools::SetComponentEnable(sphere.get(), false);
    EXPECT_TRUE(sphere->enabled) << "only the box collider has the switch";
    EXPECT_TRUE(Logged("Warning: obj can not  set Enable False"));
}

TEST_F(UIToolsTest, PanelListsAreAPreOrderWalkAndDepthsMoveByAnOffset) {
    GameObject* panel = Spawn("UI/Test/EventPanel");
    // The popup is placed under an inactive object to show that the panel walk and the depth
    // change still reach it, while the draw order at the end leaves it out.
    GameObject* popup = Spawn("UI/Test/Popup", panel->FindChild("Hidden"));
    auto panels = UITools::GetPanelList(panel);
    ASSERT_EQ(panels.size(), 4u);
    EXPECT_EQ(panels[0]->gameObject(), panel);
    EXPECT_EQ(panels[1]->gameObject(), panel->FindChild("Scroll"));
    EXPECT_EQ(panels[2]->gameObject(), popup);
    EXPECT_EQ(panels[3]->gameObject(), popup->FindChild("Inner"));

    // The offset is added to the four panels, and the result is one above the highest new depth:
    // the popup goes from 50 to 60, which gives 61. The root panel goes from 3 to 13.
    EXPECT_EQ(UITools::ChangePanelDepth(panel, 10), 61);
    EXPECT_EQ(popup->GetComponent<uikit::UIPanel>()->depth(), 60);
    EXPECT_EQ(panel->GetComponent<uikit::UIPanel>()->depth(), 13);

    // All below 0 after the change: the result is 0.
    auto a = GameObject::Create("Negatives");
    a->AddComponent<uikit::UIPanel>()->set_depth(-10);
    GameObject::Create("Child", a.get())->AddComponent<uikit::UIPanel>()->set_depth(-5);
    // The new depths are -10 + 2 = -8 and -5 + 2 = -3. The depths stay negative; only the returned
    // number stops at 0.
    EXPECT_EQ(UITools::ChangePanelDepth(a.get(), 2), 0);
    EXPECT_EQ(a->GetComponent<uikit::UIPanel>()->depth(), -8);
    EXPECT_EQ(a->FindChild("Child")->GetComponent<uikit::UIPanel>()->depth(), -3);
    EXPECT_EQ(UITools::ChangePanelDepth(panel->FindChild("Plain"), 5), 0) << "no panel";
    EXPECT_THROW(UITools::ChangePanelDepth(nullptr, 1), std::invalid_argument);

    // Active panels draw in depth order (the popup sits below an inactive object).
    auto order = uikit::UIPanel::SortedPanels();
    // The four are the two negative panels, the event panel and its Scroll. The popup and its
    // Inner panel are inactive through Hidden and do not count.
    ASSERT_EQ(order.size(), 4u);
    for (size_t i = 1; i < order.size(); ++i) EXPECT_LE(order[i - 1]->depth(), order[i]->depth());
    EXPECT_EQ(order.front()->gameObject(), a.get());
    EXPECT_EQ(order.back()->gameObject(), panel->FindChild("Scroll"));
}

TEST_F(UIToolsTest, RenderQueueModesByNumber) {
    GameObject* panel = Spawn("UI/Test/EventPanel");
    // 1 and 2 have modes of their own, and the other values tried, 7, 0 and -1, fall back to
    // Automatic.
    const std::vector<std::pair<int, uikit::RenderQueue>> cases = {
        {1, uikit::RenderQueue::StartAt}, {2, uikit::RenderQueue::Explicit}, {7, uikit::RenderQueue::Automatic},
        {0, uikit::RenderQueue::Automatic}, {-1, uikit::RenderQueue::Automatic}};
    for (const auto& [value, mode] : cases) {
        // The result is the number of the mode now in force, not the argument: 7 gives back the
        // number of Automatic.
        EXPECT_EQ(UITools::ChangePanelRenderQueue(panel, value), static_cast<int>(mode)) << value;
        for (auto* p : UITools::GetPanelList(panel)) EXPECT_EQ(p->renderQueue(), mode) << value;
    }
}

TEST_F(UIToolsTest, WidgetDepthSizeAndAlpha) {
    GameObject* panel = Spawn("UI/Test/EventPanel");
    GameObject* button = panel->FindChild("Button");
    auto sprite = button->GetComponent<uikit::UISprite>();
    UITools::SetWidgetDepth(sprite.get(), 7);
    EXPECT_EQ(sprite->depth(), 7);
    UITools::SetWidgetDepth(panel->FindChild("Plain"), 1);
    EXPECT_TRUE(Logged("Warning: [UITools.SetWidgetDepth]The obj has not UIWidget Component!!"));

    GameObject* wrap = panel->FindChild("Scroll/Wrap");
    // One item is switched off so that the loop below, which asks for inactive widgets too, shows
    // that the depth change reaches it.
    wrap->FindChild("Item1")->SetActive(false);
    UITools::AddUIDepth(wrap, 3);
    for (const auto& w : wrap->GetComponentsInChildren<uikit::UIWidget>(true)) EXPECT_EQ(w->depth(), 3);
    UITools::AddUIDepth(nullptr, 3);
    EXPECT_TRUE(Logged("Warning: AddUIDepth object is null"));

    UITools::SetUIWidgetSize(button, 300, 60);
    EXPECT_EQ(sprite->width(), 300);
    EXPECT_EQ(sprite->height(), 60);
    // The wrap object is resized but its items keep their width of 100, so the size call does not
    // go down the tree as AddUIDepth and SetAlphaVal do.
    UITools::SetUIWidgetSize(wrap, 1, 1);
    EXPECT_EQ(wrap->FindChild("Item0")->GetComponent<uikit::UIWidget>()->width(), 100) << "the object's own widgets only";

    UITools::SetAlphaVal(panel, 0.25f);
    for (const auto& w : panel->GetComponentsInChildren<uikit::UIWidget>(true)) EXPECT_FLOAT_EQ(w->alpha(), 0.25f);
}

TEST_F(UIToolsTest, ClonesTakeTheirOwnAssetReferences) {
    auto& assets = morvane::Scripts::AssetManager::Instance();
    // The manager is a singleton, so it is reset here and at the end. Otherwise references from
    // other tests would enter the exact counts.
    assets.Reset();
    GameObject* panel = Spawn("UI/Test/EventPanel");
    auto markA = panel->AddComponent<morvane::Scripts::DestroyBehaviour>();
    markA->assetPath = "UI/Test/Popup";
    auto markB = panel->FindChild("Plain")->AddComponent<morvane::Scripts::DestroyBehaviour>();
    markB->assetPath = "UI/Test/HallScene";
    // Setting a path on a marker takes no reference by itself. The originals hold none, so the
    // references counted later belong to the copy.
    ASSERT_TRUE(assets.assetReferences.empty());

    GameObject* root = MakeUIRoot();
    // A place other than the origin, so that the zero position of the copy can only come from the
    // clone call.
    panel->localPosition = {5, 5, 5};
    GameObject* copy = UITools::CloneGameObject(panel, root, "Copy");
    ASSERT_NE(copy, nullptr);
    EXPECT_EQ(copy->name(), "Copy");
    EXPECT_EQ(copy->parent(), root);
    EXPECT_EQ(copy->localPosition, engine::Vector3::zero());
    EXPECT_TRUE(copy->activeSelf());
    // The copy took a reference of each marker's asset through the asset manager.
    EXPECT_EQ(assets.assetReferences.count("UI/Test/Popup"), 1u);
    EXPECT_EQ(assets.assetReferences.count("UI/Test/HallScene"), 1u);
    EXPECT_EQ(assets.assetReferences.size(), 2u);
    EXPECT_TRUE(assets.delayedUnloadTimers.empty());

    engine::Destroy(copy);
    // Destroy waits for the frame, so the copy's markers release their references during this step
    // and not in the line before.
    Step();
    // A released asset is not unloaded at once; a timer is started for it. Two timers, for the two
    // marked paths, mean that each reference taken by the copy was given back.
    EXPECT_EQ(assets.delayedUnloadTimers.size(), 2u) << "and released exactly those two";
    EXPECT_EQ(assets.delayedUnloadTimers.count("UI/Test/Popup"), 1u);
    EXPECT_EQ(assets.delayedUnloadTimers.count("UI/Test/HallScene"), 1u);

    // A null parent is allowed and puts the copy at the scene root, while a null source throws.
    GameObject* rootless = UITools::CloneGameObject(panel->FindChild("Table"), nullptr, "Free");
    EXPECT_EQ(rootless->parent(), nullptr);
    EXPECT_THROW(UITools::CloneGameObject(nullptr, root, "x"), std::invalid_argument);
    assets.Reset();
}

}  // namespace
