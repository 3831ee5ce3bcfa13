// The red-dot tree: counts climbing one level per Update, dots showing counts, dynamic ids,
// the binder, re-parenting, simple dots, and the two mended cases (a node losing its last
// child, removing a node that has children).

#include "engine/Scene.h"
#include "lua/State.h"
#include "ui/RedPointManager.h"
#include "ui/UITools_lua.h"
#include "ui/UIRedPoint.h"
#include "uikit/Widgets.h"
#include "views_test_support.h"

namespace {

using namespace RedPointSystem;
using viewstest::ViewsTest;

// The tests build their dots under uiRoot, work the tree through M() and read the result back as
// text with Shown. The helpers are public because the case lambdas call them through a RedDotTest
// reference, which protected access from a test class derived from it would not allow.
class RedDotTest : public ViewsTest {
protected:
    void TearDown() override {
        // The manager outlives a test unless it is released; dropping it here gives the next test
        // an empty tree and the dynamic id counter back at 10000.
        RedPointManager::Release();
        ViewsTest::TearDown();
    }

public:
    engine::GameObject* Root() const { return uiRoot; }
    // A dot object with "Normal", "Number" and "Number/CountText" under parent.
    UIRedPoint* Dot(const std::string& name, int id, std::vector<int> parents = {},
                    E_RedPointType type = E_RedPointType::Number, bool dynamic = false,
                    engine::GameObject* parent = nullptr) {
        auto object = engine::GameObject::Create(name, parent ? parent : uiRoot);
        engine::GameObject::Create("Normal", object.get());
        auto number = engine::GameObject::Create("Number", object.get());
        engine::GameObject::Create("CountText", number.get())->AddComponent<uikit::UILabel>();
        auto dot = object->AddComponent<UIRedPoint>();
        // Plain data until the dot registers: a test still has to call InitUI, refresh the dot
        // through its object or run a binder before the tree knows it.
        dot->id = id;
        dot->parentIDList = std::move(parents);
        dot->redPointType = type;
        dot->isDynamic = dynamic;
        return dot.get();
    }
    // Order matters: an inactive object is hidden whatever its parts say, and an active Normal
    // part wins over the number, so label text comes back only when neither applies.
    static std::string Shown(UIRedPoint* dot) {
        engine::GameObject* o = dot->gameObject();
        if (!o->activeSelf()) return "hidden";
        if (o->FindChild("Normal")->activeSelf()) return "dot";
        return o->FindChild("Number/CountText")->GetComponent<uikit::UILabel>()->text();
    }
    RedPointManager& M() { return RedPointManager::Instance(); }
    // Counts over the whole log of the test, which nothing here clears between table cases, so a
    // message expected once must not be caused by another case.
    int WarningsWith(const std::string& part) const {
        int n = 0;
        for (const auto& line : log) n += line.find(part) != std::string::npos ? 1 : 0;
        return n;
    }
};

TEST_F(RedDotTest, ACountClimbsOneLevelPerUpdate) {
    UIRedPoint* one = Dot("one", 1);
    UIRedPoint* two = Dot("two", 2, {0, 1});
    UIRedPoint* three = Dot("three", 3, {1, 2});
    // The lists make one chain, 1 above 2 above 3. three comes first, before 1 and 2 have dots, so
    // its path has to exist ahead of them and their InitUI then joins it.
    for (UIRedPoint* d : {three, one, two}) d->InitUI();  // any order
    // A leaf takes its count and redraws at once, while 2 and 1 wait for an Update each: 5 is on 3
    // now, on 2 after the first and on 1 after the second.
    M().RefreshRedPoint(3, 5);
    EXPECT_EQ(Shown(three), "5");
    EXPECT_EQ(M().GetTreeNode(2)->Count(), 0);
    M().Update();
    EXPECT_EQ(Shown(two), "5");
    EXPECT_EQ(M().GetTreeNode(1)->Count(), 0);
    M().Update();
    EXPECT_EQ(Shown(one), "5");
    M().Update();
    EXPECT_EQ(M().RootNode()->Count(), 0) << "the root is never recounted";
    // Counts the whole subtree: 1 is the root's direct child, 2 and 3 sit below it.
    EXPECT_EQ(M().RootNode()->ChildrenCount(), 3);

    M().RefreshRedPoint(2, 9);  // a node with children keeps their sum
    EXPECT_EQ(M().GetTreeNode(2)->Count(), 5);
    M().RefreshRedPoint(3, 0);
    EXPECT_EQ(Shown(three), "hidden");
    M().Update();
    M().Update();
    EXPECT_EQ(Shown(one), "hidden");
}

TEST_F(RedDotTest, EdgeCases) {
    struct Case {
        const char* name;
        std::function<void(RedDotTest&)> run;
    };
    const Case cases[] = {
        {"numbers and caps",
         [](RedDotTest& t) {
             UIRedPoint* d = t.Dot("n", 7);
             d->InitUI();
             EXPECT_EQ(d->simpleNum, -1);
             // 150 is above the cap of 99 and shows as 99+; 99 itself is not above it and shows as
             // it is. Setting simpleNum to -1 further down lifts the cap.
             t.M().RefreshRedPoint_SimpleNum(7, 150, 99);
             EXPECT_EQ(Shown(d), "99+");
             t.M().RefreshRedPoint(7, 99);
             EXPECT_EQ(Shown(d), "99");
             d->simpleNum = -1;
             t.M().RefreshRedPoint(7, 150);
             EXPECT_EQ(Shown(d), "150");
             t.M().RefreshRedPoint(7, 0);
             EXPECT_EQ(Shown(d), "hidden");
             // This dot never had InitUI called: the refresh through its object is enough, and a
             // dot of type Normal shows no number, so 4 reads as dot.
             UIRedPoint* plain = t.Dot("p", 8, {}, E_RedPointType::Normal);
             t.M().RefreshRedPointByObj(plain->gameObject(), 4);
             EXPECT_EQ(Shown(plain), "dot");
         }},
        {"dynamic ids",
         [](RedDotTest& t) {
             UIRedPoint* d = t.Dot("dyn", RedPointManager::NoneID, {}, E_RedPointType::Number, true);
             // Asking for the id does not register a dynamic dot: the answer is NoneID and a
             // warning. The first refresh through the object does, and takes 10000 from the
             // counter.
             EXPECT_EQ(t.M().GetRedPointIdByObj(d->gameObject()), RedPointManager::NoneID);
             EXPECT_EQ(t.WarningsWith("获取红点ID失败：该节点为动态节点，且未初始化! 节点路径：UIRoot/dyn！"), 1);
             t.M().RefreshRedPointByObj(d->gameObject(), 2);
             EXPECT_EQ(d->id, 10000);
             // Removal clears isInit, so the next refresh registers the dot anew. It takes 10001:
             // a used id is not handed out again until Release resets the counter.
             t.M().RemoveRedPointByObj(d->gameObject());
             EXPECT_FALSE(d->isInit);
             t.M().RefreshRedPointByObj(d->gameObject(), 2);
             EXPECT_EQ(d->id, 10001);
             EXPECT_EQ(RedPointManager::dynamicID, 10002);
             RedPointManager::Release();
             // Asked on the class, since M() would create a fresh manager. The Release after the
             // case then runs with no instance.
             EXPECT_FALSE(RedPointManager::HasInstance());
             EXPECT_EQ(RedPointManager::dynamicID, 10000);
         }},
        {"one callback per node",
         [](RedDotTest& t) {
             t.Dot("c", 9)->InitUI();
             int second = 0;
             // InitUI has already given node 9 the dot's own callback. A second one is dropped
             // rather than replacing it, so second stays 0 and the dot still redraws to 3.
             t.M().AddNodeCallback(9, &second, [&second](int) { ++second; });
             t.M().RefreshRedPoint(9, 3);
             EXPECT_EQ(second, 0);
             EXPECT_EQ(Shown(t.M().GetUIRedPointNode(9)), "3");
         }},
        {"a static leaf ignores its own count, a dynamic one does not",
         [](RedDotTest& t) {
             t.Dot("s", 11)->InitUI();
             int changes = 0;
             t.M().NodeValueChangeCallback = [&changes](RedPointTreeNode*, int) { ++changes; };
             t.M().RefreshRedPoint(11, 2);
             // The repeated 2 is no change on a static leaf and raises no event. The dynamic dot
             // below raises one for each of its two refreshes, equal or not, which makes 1 + 2 =
             // 3.
             t.M().RefreshRedPoint(11, 2);
             EXPECT_EQ(changes, 1);
             t.M().RefreshRedPoint(11, -1);
             EXPECT_EQ(t.M().GetTreeNode(11)->Count(), 2) << "-1 leaves a leaf as it is";
             UIRedPoint* d = t.Dot("d", 0, {}, E_RedPointType::Number, true);
             d->InitUI();
             t.M().RefreshRedPoint(d->id, 2);
             t.M().RefreshRedPoint(d->id, 2);
             EXPECT_EQ(changes, 3);
         }},
        {"warnings for absent ids",
         [](RedDotTest& t) {
             t.M().RefreshRedPoint(404, 1);
             EXPECT_EQ(t.WarningsWith("刷新红点失败：不存在该节点! 节点ID：404！"), 1);
             t.M().RemoveTreeNode(404);
             EXPECT_EQ(t.WarningsWith("移除节点失败：不存在该节点! 节点ID：404！"), 1);
             EXPECT_EQ(t.M().GetTreeNode(404), nullptr);
             EXPECT_EQ(t.WarningsWith("获取节点失败! 节点ID：404！"), 1);
             EXPECT_EQ(t.M().GetUIRedPointNode(404), nullptr);
             EXPECT_EQ(t.WarningsWith("获取UI节点失败! 节点ID：404！"), 1);
             t.Dot("x", 12)->InitUI();
             UIRedPoint* twin = t.Dot("y", 12);
             twin->InitUI();
             EXPECT_EQ(t.WarningsWith("创建节点失败：已存在该节点! 节点ID：12！"), 1);
             t.M().RootNode()->AddChild(12, false);
             EXPECT_EQ(t.WarningsWith("子节点已存在，添加失败！该节点ID：12"), 1);
         }},
        {"a destroyed dot leaves the tree",
         [](RedDotTest& t) {
             UIRedPoint* d = t.Dot("gone", 13);
             d->InitUI();
             // The dot has to leave both places that know it, the id lookup and the parent's
             // children. d is not used again, as its object is gone.
             engine::DestroyImmediate(d->gameObject());
             EXPECT_FALSE(t.M().IsRegistered(13));
             EXPECT_EQ(t.M().RootNode()->GetChild(13), nullptr);
         }},
        {"re-parenting",
         [](RedDotTest& t) {
             UIRedPoint* parent = t.Dot("parent", 20, {5});
             UIRedPoint* child = t.Dot("child", 21);
             child->InitUI();
             // The child's new path is the parent's list plus the parent's id, {5} and 20, and the
             // child moves out of the root's children. The parent needs no InitUI of its own
             // first.
             t.M().SetRedPointParentByObj(parent->gameObject(), child->gameObject());
             EXPECT_EQ(child->parentIDList, (std::vector<int>{5, 20}));
             EXPECT_EQ(t.M().GetTreeNode(21)->Parent(), t.M().GetTreeNode(20));
             EXPECT_EQ(t.M().RootNode()->GetChild(21), nullptr);
             t.M().SetRedPointParentByObj(parent->gameObject(), parent->gameObject());
             EXPECT_EQ(t.WarningsWith("SetRedPointParentByObj failed: cannot set self as parent!"), 1);
             t.M().SetRedPointParentByObj(nullptr, child->gameObject());
             EXPECT_EQ(t.WarningsWith("SetRedPointParentByObj failed: GameObject is null!"), 1);
             t.M().SetRedPointParentByObj(t.Root(), child->gameObject());
             EXPECT_EQ(t.WarningsWith("SetRedPointParentByObj failed: missing UIRedPoint!"), 1);
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        c.run(*this);
        // Gives the next case an empty tree. It also drops the callbacks above that hold
        // references to a finished case's locals, such as changes and second, before anything can
        // call them.
        RedPointManager::Release();
    }
}

TEST_F(RedDotTest, ANodeLosingItsLastChildRecountsToZeroAndHides) {
    UIRedPoint* parent = Dot("parent", 1);
    UIRedPoint* child = Dot("child", 2, {1});
    parent->InitUI();
    child->InitUI();
    M().RefreshRedPoint(2, 4);
    M().Update();
    ASSERT_EQ(Shown(parent), "4");
    // The parent is now a leaf, and a leaf keeps its count until something changes it. The removal
    // therefore has to mark it for a recount, or the 4 would stay.
    M().RemoveRedPointByObj(child->gameObject());
    M().Update();
    EXPECT_EQ(Shown(parent), "hidden");
    EXPECT_EQ(M().GetTreeNode(1)->Count(), 0);
}

TEST_F(RedDotTest, RemovingANodeWithChildrenKeepsItsChildrenForTheNextDot) {
    UIRedPoint* parent = Dot("parent", 1);
    UIRedPoint* child = Dot("child", 2, {1});
    parent->InitUI();
    child->InitUI();
    M().RefreshRedPoint(2, 6);
    // Node 1 is the only way from the root to 2, so removal takes its dot, its callback and its
    // registration but leaves the bare node in the tree.
    M().RemoveTreeNode(1);
    EXPECT_FALSE(M().IsRegistered(1));
    EXPECT_TRUE(M().IsRegistered(2));
    EXPECT_EQ(M().GetUIRedPointNode(1), nullptr) << "the dot went with it";
    ASSERT_NE(M().RootNode()->GetChild(1), nullptr) << "kept as a path node";
    EXPECT_FALSE(M().RootNode()->GetChild(1)->HasCallback());

    UIRedPoint* again = Dot("again", 1);
    again->InitUI();
    // The new dot takes over the kept node instead of getting a second one, so child 2 still hangs
    // below it and its 7 climbs in one Update.
    EXPECT_EQ(M().GetTreeNode(1), M().RootNode()->GetChild(1).get());
    M().RefreshRedPoint(2, 7);
    M().Update();
    EXPECT_EQ(Shown(again), "7");
}

TEST_F(RedDotTest, TheBinderRegistersAPanelsStaticDotsAndRefusesDuplicates) {
    auto panel = engine::GameObject::Create("Panel", uiRoot);
    auto binder = panel->AddComponent<RedPointBinder>();
    Dot("a", 30, {}, E_RedPointType::Number, false, panel.get());
    Dot("b", 31, {30}, E_RedPointType::Number, false, panel.get())->gameObject()->SetActive(false);
    Dot("d", 0, {}, E_RedPointType::Number, true, panel.get());
    // Collects the panel's dots and registers the static ones: 30 and 31 go into the dictionary by
    // id, while the dynamic dot is left out of it.
    binder->InitRedPoint();
    EXPECT_EQ(binder->StaticRedPointsDic().size(), 2u);
    EXPECT_EQ(binder->StaticRedPointsDic().at(31).path, "UIRoot/Panel/b");
    EXPECT_TRUE(M().IsRegistered(30));
    EXPECT_TRUE(M().IsRegistered(31)) << "inactive dots too";
    binder->RemoveRedPoint();
    EXPECT_FALSE(M().IsRegistered(30));
    // Collecting again after the removal finds the dynamic dot once, in a list of its own and not
    // in the id dictionary.
    binder->BindRedPoints();
    EXPECT_EQ(binder->DynamicPointList().size(), 1u);

    auto twins = engine::GameObject::Create("Twins", uiRoot);
    auto second = twins->AddComponent<RedPointBinder>();
    Dot("x", 40, {}, E_RedPointType::Number, false, twins.get());
    Dot("y", 40, {}, E_RedPointType::Number, false, twins.get());
    // One repeated id stops the whole call, so not even the first dot with 40 is registered.
    second->InitRedPoint();
    EXPECT_EQ(WarningsWith("绑定静态红点失败：存在重复的节点ID40！"), 1);
    EXPECT_FALSE(M().IsRegistered(40)) << "no dot initialised in that call";
}

TEST_F(RedDotTest, ASimpleDotShowsItsCap) {
    auto object = engine::GameObject::Create("simple", uiRoot);
    engine::GameObject::Create("Normal", object.get());
    auto number = engine::GameObject::Create("Number", object.get());
    auto label = engine::GameObject::Create("CountText", number.get())->AddComponent<uikit::UILabel>();
    // A simple dot is driven here without an id or the tree: the caller passes it the count
    // directly. Its cap starts at 99, so 100 becomes 99+ and 99 stays.
    auto dot = object->AddComponent<UISimpleRedPoint>();
    EXPECT_EQ(dot->SimpleNum(), 99);
    dot->RefreshNumberUI(100);
    EXPECT_EQ(label->text(), "99+");
    dot->RefreshNumberUI(99);
    EXPECT_EQ(label->text(), "99");
    // A negative cap becomes 0, and 0 means no cap here, where UIRedPoint uses -1.
    dot->SetSimpleNum(-3);
    EXPECT_EQ(dot->SimpleNum(), 0);
    dot->RefreshNumberUI(100);
    EXPECT_EQ(label->text(), "100");
    dot->RefreshUI(true);
    EXPECT_TRUE(object->FindChild("Normal")->activeSelf());
    EXPECT_FALSE(number->activeSelf());
    dot->RefreshUI(0);
    EXPECT_FALSE(object->activeSelf());
}

// A template whose references name other children than the default ones: every copy shows
// through its own referenced parts, a plain dot and a simple dot alike.
TEST_F(RedDotTest, TheTemplatesPartReferencesAreUsedByEveryCopy) {
    UIRedPoint::RegisterComponent();
    // The template holds both the renamed parts and parts with the default names, so a dot that
    // ignored its references would write to the wrong label instead of failing, and the check on
    // Number/CountText would show it.
    const std::string parts = R"("children": [{"name": "Plain"}, {"name": "Num", "children": [
        {"name": "Label", "components": [{"type": "UILabel"}]}]},
        {"name": "Normal"}, {"name": "Number", "children": [{"name": "CountText", "components": [{"type": "UILabel"}]}]}])";
    const std::string refs = R"("normalObj": {"$ref": "Plain"}, "numberObj": {"$ref": "Num"},
        "countText": {"$ref": "Num/Label", "component": "UILabel"})";
    auto tmpl = engine::Template::Parse(R"({"name": "Dot", "components": [{"type": "UIRedPoint", "fields":
        {"redPointType": 1, "isDynamic": true, )" + refs + "}}], " + parts + "}",
                                        "Dot", "dot.prefab.json", {});
    auto simpleTmpl = engine::Template::Parse(R"({"name": "Simple", "components": [{"type": "UISimpleRedPoint", "fields":
        {)" + refs + "}}], " + parts + "}",
                                              "Simple", "simple.prefab.json", {});
    ASSERT_TRUE(tmpl && simpleTmpl);
    // Two copies, since a reference that stayed bound to the first copy would pass with just one.
    for (int copy = 0; copy < 2; ++copy) {
        SCOPED_TRACE(copy);
        auto object = engine::Instantiate(*tmpl, uiRoot);
        auto dot = object->GetComponent<UIRedPoint>();
        ASSERT_NE(dot, nullptr);
        EXPECT_EQ(dot->numberObj.get(), object->FindChild("Num")) << "the copy's own part";
        dot->InitUI();
        // The template marks the dot as dynamic, so its id exists only after InitUI.
        M().RefreshRedPoint(dot->id, 7);
        EXPECT_TRUE(object->activeSelf());
        EXPECT_FALSE(object->FindChild("Plain")->activeSelf());
        EXPECT_TRUE(object->FindChild("Num")->activeSelf());
        EXPECT_EQ(object->FindChild("Num/Label")->GetComponent<uikit::UILabel>()->text(), "7");
        EXPECT_EQ(object->FindChild("Number/CountText")->GetComponent<uikit::UILabel>()->text(), "")
            << "the default paths are only a fallback";

        auto simple = engine::Instantiate(*simpleTmpl, uiRoot);
        auto sdot = simple->GetComponent<UISimpleRedPoint>();
        sdot->RefreshNumberUI(120);
        EXPECT_EQ(simple->FindChild("Num/Label")->GetComponent<uikit::UILabel>()->text(), "99+");
        EXPECT_FALSE(simple->FindChild("Plain")->activeSelf());
        sdot->RefreshNormalUI(1);
        EXPECT_TRUE(simple->FindChild("Plain")->activeSelf());
        EXPECT_FALSE(simple->FindChild("Num")->activeSelf());
    }
}

// The scripts' side: refreshes by object, the tree read back, script callbacks (inert once the
// script state is gone) and the dynamic id counter.
TEST_F(RedDotTest, ScriptsDriveTheTreeThroughTheBindings) {
    auto state = std::make_unique<lua::State>();
    BindUI(*state);
    // The parent is registered from here; the child is left for the script, whose first refresh by
    // object has to register it.
    UIRedPoint* parent = Dot("parent", 1);
    parent->InitUI();
    UIRedPoint* child = Dot("child", RedPointManager::NoneID, {0, 1}, E_RedPointType::Number, true);
    state->Set("parent", parent->gameObject());
    state->Set("child", child->gameObject());
    state->DoString(R"(
        local M = RedPointSystem.RedPointManager
        values, changes = {}, 0
        M.Instance.NodeValueChangeCallback = function(node, val) values[#values + 1] = node.NodeId .. "=" .. val end
        M.Instance.NodeNumChangeCallback = function() changes = changes + 1 end
        firstDynamic = M.dynamicID
        M.Instance:RefreshRedPointByObj(child, 3)
        childId = M.Instance:GetRedPointIdByObj(child)
        nextDynamic = M.dynamicID
        M.Instance:Update()
        local node = M.Instance.RootNode
        rootChildren = node.ChildrenCount
        parentId = M.Instance:GetRedPointIdByObj(parent)
    )", "reddot");
    EXPECT_EQ(state->Get("firstDynamic").As<std::int64_t>(), 10000);
    EXPECT_EQ(state->Get("childId").As<int>(), 10000);
    EXPECT_EQ(state->Get("nextDynamic").As<std::int64_t>(), 10001);
    EXPECT_EQ(state->Get("parentId").As<int>(), 1);
    EXPECT_EQ(state->Get("rootChildren").As<int>(), M().RootNode()->ChildrenCount());
    // In order of the changes: the leaf reports 3 during the refresh, the parent during the Update
    // that follows.
    EXPECT_EQ(state->Get("values").As<std::vector<std::string>>(), (std::vector<std::string>{"10000=3", "1=3"}));
    EXPECT_GE(state->Get("changes").As<int>(), 1);
    EXPECT_EQ(Shown(parent), "3");
    EXPECT_EQ(Shown(child), "3");

    // Removing the last child from a script: the parent recounts to 0 at the next Update.
    state->DoString(R"(
        local M = RedPointSystem.RedPointManager
        M.Instance:RemoveRedPointByObj(child)
        M.Instance:Update()
        M.dynamicID = 20000
        M.Instance:RefreshRedPointByObj(child, 1)
        againId = M.Instance:GetRedPointIdByObj(child)
    )", "reddot");
    // The counter can be set from a script. The removed child registers again on its refresh and
    // takes 20000, and its unchanged parent list puts it back under 1.
    EXPECT_EQ(state->Get("againId").As<int>(), 20000);
    EXPECT_EQ(M().GetTreeNode(1)->ChildrenCount(), 1);

    // The callbacks outlive the script state without calling into it.
    state.reset();
    // NodeValueChangeCallback is still set and the counts change, so the manager reaches it here
    // with the script state gone. It has to do nothing, and the dots still redraw.
    M().RefreshRedPoint(20000, 5);
    M().Update();
    EXPECT_EQ(Shown(parent), "5");
}

}  // namespace
