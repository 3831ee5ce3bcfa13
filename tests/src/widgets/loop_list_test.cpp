// Recycling lists: filling, the add and remove passes under drags and glides, jumps, inserts
// and deletes, reverse lists, lines of several items, unbounded lists and the item pools.

#include "support/list_test_support.h"

#include <cmath>
#include <map>

#include "uikit/Controls.h"

namespace {

using engine::GameObject;
using listtest::json;

// Exposes the line operations for the cases that call them one at a time.
class ProbeList : public UILoopVerticalScrollRectMulti {
public:
    using UILoopVerticalScrollRectMulti::DeleteItemAtEnd;
    using UILoopVerticalScrollRectMulti::NewItemAtEnd;
};

// What varies between the scenes. The defaults give a vertical list with one item of 400 x 100 per
// line; columns counts only for vertical lists, and listFields is merged into the list component's
// own fields.
struct ListScene {
    bool horizontal = false;
    int columns = 1;
    int itemW = 400;
    int itemH = 100;
    json listFields = json::object();
};

// Builds a list over a clipped view and records what its callbacks report. Tests set the item
// count, fill the list, then drag, jump, insert or delete, and compare the live range, from
// itemTypeStart up to but not including itemTypeEnd, with the children really present. Template
// choice runs through templateOf_ for both the list and the check, so the two agree on what each
// index is made of.
class LoopListTest : public listtest::ListTest {
protected:
    // UI root > List (clipping panel 400 x 600 with its top-left corner on the origin, the list,
    // content with a table) and inactive templates Row and Tall.
    UILoopScrollView* Build(const ListScene& s) {
        json listFields = s.listFields;
        listFields["content"] = {{"$ref", "List/Content"}};
        // A region is its centre and then its size: 200, -300, 400, 600 covers x from 0 to 400 and
        // y from -600 to 0, which puts the top-left corner on the origin. The horizontal one
        // covers x from 0 to 600 and y from -400 to 0.
        const json region = s.horizontal ? json::array({300, -200, 600, 400}) : json::array({200, -300, 400, 600});
        const char* type = s.horizontal ? "UILoopHorizontalScrollRectMulti" : "UILoopVerticalScrollRectMulti";
        json tableFields = {{"columns", s.horizontal ? 0 : s.columns}};
        root_ = Spawn({{"name", "UI"},
                       {"components", json::array({{{"type", "UIRoot"}}})},
                       {"children",
                        json::array({{{"name", "List"},
                                      {"components", json::array({{{"type", "UIPanel"}, {"fields", {{"clipping", 1}, {"clipRegion", region}}}},
                                                                  {{"type", type}, {"fields", listFields}}})},
                                      {"children", json::array({{{"name", "Content"},
                                                                 {"components", json::array({{{"type", "UITable"}, {"fields", tableFields}}})}}})}},
                                     {{"name", "Templates"},
                                      {"active", false},
                                      {"children", json::array({listtest::Box("Row", s.itemW, s.itemH, json::array({{{"type", "UIDragScrollView"}}})),
                                                                listtest::Box("Tall", s.itemW, s.itemH + 50)})}}})}});
        Step();  // the table starts
        list_ = root_->FindChild("List")->GetComponent<UILoopScrollView>().get();
        rowTemplate_ = root_->FindChild("Templates/Row");
        tallTemplate_ = root_->FindChild("Templates/Tall");
        // templateOf_ is looked up at each call, not copied here, so a test can replace it before
        // or after Build.
        list_->GetTemplateItem = [this](int index, bool) { return templateOf_(index) == "Tall" ? tallTemplate_ : rowTemplate_; };
        // The state is written down at the moment of the call, so the log shows whether an item
        // was already active when it was filled.
        list_->OnInstanceItem = [this](int index, GameObject* item) {
            log.push_back("fill " + std::to_string(index) + " " + item->name() + (item->activeSelf() ? " active" : " inactive"));
        };
        list_->OnReturnItem = [this](GameObject* item) { log.push_back("return " + item->name()); };
        return list_;
    }
    void Expect(const std::string& where) { listtest::ExpectLiveRange(*list_, templateOf_, where); }
    // The view lies within the content (the list covers it), within 0.5.
    void ExpectCovered(const std::string& where) {
        const uikit::Bounds view = list_->viewBounds();
        const uikit::Bounds b = list_->bounds();
        // Only the scrolling axis is compared; across it the list neither adds nor removes.
        if (list_->direction == LoopScrollRectDirection::Vertical) {
            EXPECT_LE(b.min.y, view.min.y + 0.5f) << where;
            EXPECT_GE(b.max.y, view.max.y - 0.5f) << where;
        } else {
            EXPECT_LE(b.min.x, view.min.x + 0.5f) << where;
            EXPECT_GE(b.max.x, view.max.x - 0.5f) << where;
        }
    }
    GameObject* List() { return root_->FindChild("List"); }

    GameObject* root_ = nullptr;
    UILoopScrollView* list_ = nullptr;
    GameObject* rowTemplate_ = nullptr;
    GameObject* tallTemplate_ = nullptr;
    std::function<std::string(int)> templateOf_ = [](int) { return std::string("Row"); };
    std::vector<std::string> log;
};

TEST_F(LoopListTest, FillsTheViewAndStartsAtALine) {
    struct Case {
        const char* what;
        int total;
        int columns;
        int start;
        int expectStart;
        int expectEnd;
    } cases[] = {
        {"no items: nothing", 0, 1, 0, 0, 0},
        {"from the top: lines until the view (592) is filled", 100, 1, 0, 0, 6},
        {"from item 40", 100, 1, 40, 40, 46},
        {"three per line: 7 starts the line of 6", 100, 3, 7, 6, 24},
        {"near the end the list fills backwards", 100, 1, 98, 94, 100},
        {"fewer items than the view holds", 3, 1, 0, 0, 3},
    };
    for (const auto& c : cases) {
        ListScene s;
        s.columns = c.columns;
        Build(s);
        list_->totalCount = c.total;
        // Six lines of 100 are the first to reach past 592, so a full view is six lines: 40 to 46
        // with one column, 6 to 24 with three. Starting at 98 only two items follow, so four more
        // are put in front and the range becomes 94 to 100.
        list_->RefillCells(c.start, 0.0f);
        EXPECT_EQ(list_->itemTypeStart, c.expectStart) << c.what;
        EXPECT_EQ(list_->itemTypeEnd, c.expectEnd) << c.what;
        Expect(c.what);
        // Build makes a whole new scene for each case, so the old one is destroyed and a frame is
        // run before the next starts.
        engine::Destroy(root_);
        Step();
    }
}

TEST_F(LoopListTest, ALastLineOfOneItemIsAddedAndRemovedAlone) {
    // Written out here because Build creates the list from its type name, while this case has to
    // add the probe class itself.
    root_ = Spawn(json::parse(R"({"name": "UI", "children": [
        {"name": "List", "components": [{"type": "UIPanel", "fields": {"clipping": 1, "clipRegion": [200, -300, 400, 600]}}],
         "children": [{"name": "Content", "components": [{"type": "UITable", "fields": {"columns": 3}}]}]},
        {"name": "Templates", "active": false, "children": [
          {"name": "Row", "components": [{"type": "UIWidget", "fields": {"width": 100, "height": 100}}]}]}]})"));
    auto probe = root_->FindChild("List")->AddComponent<ProbeList>();
    probe->set_content(root_->FindChild("List/Content"));
    GameObject* row = root_->FindChild("Templates/Row");
    probe->GetTemplateItem = [row](int, bool) { return row; };
    probe->totalCount = 10;
    ASSERT_EQ(probe->contentConstraintCount(), 3);
    // An empty range at 9, the start of the fourth line: with 10 items and three per line, that
    // line holds one item only.
    probe->itemTypeStart = probe->itemTypeEnd = 9;
    EXPECT_GT(probe->NewItemAtEnd(false), 0.0f);
    EXPECT_EQ(probe->itemTypeEnd, 10) << "one item: the count is reached";
    EXPECT_EQ(probe->content()->childCount(), 1);
    EXPECT_LT(probe->NewItemAtEnd(true), 0.0f) << "nothing more to add";
    // Lines 6..8 and the single 9: removing at the end takes the single item only.
    probe->itemTypeStart = probe->itemTypeEnd = 6;
    // The range was set by hand, so the item made for 9 is still a child. Handing it back leaves
    // the content as empty as the range says before the lines from 6 on are added.
    probe->ReturnToTempPool(false, 1);
    EXPECT_GT(probe->NewItemAtEnd(false), 0.0f);
    EXPECT_GT(probe->NewItemAtEnd(true), 0.0f);
    ASSERT_EQ(probe->itemTypeEnd, 10);
    ASSERT_EQ(probe->content()->childCount(), 4);
    // 10 items leave a remainder of 1 when divided by 3, so one item goes. Taking a full line of
    // three would also remove 7 and 8 and break the line of 6.
    EXPECT_GT(probe->DeleteItemAtEnd(), 0.0f);
    EXPECT_EQ(probe->itemTypeEnd, 9) << "only the incomplete line's item";
    EXPECT_EQ(probe->content()->childCount(), 3);
    EXPECT_EQ(probe->content()->GetChild(2)->name(), "Row_8");
}

TEST_F(LoopListTest, ALongDragAndGlideKeepTheLiveRangeMatched) {
    Build({});
    list_->totalCount = 100;
    list_->RefillCells();
    Expect("filled");
    int steps = 0;
    // Called straight after each move, before the frame runs on, so a range or a gap that is wrong
    // only for a moment is still caught.
    const auto check = [&](const std::string& what) {
        Expect(what + " " + std::to_string(steps));
        ExpectCovered(what + " " + std::to_string(steps));
        ++steps;
    };
    engine::Vector2 at = uikit::UIDriver::ScreenCentre();
    uikit::UICamera::Press(List(), true, at);
    uikit::UICamera::DragStart(List(), at);
    for (int i = 0; i < 120; ++i) {  // up 25 a step: 3000 units, items 30 on
        at.y += 25.0f;
        uikit::UICamera::Drag(List(), at);
        check("drag");
        Step();
    }
    EXPECT_GE(list_->itemTypeStart, 25);
    EXPECT_LE(list_->itemTypeEnd - list_->itemTypeStart, 9) << "only what covers the view and the margin";
    // A last move of 36: a glide of 50 x 18 = 900 more.
    at.y += 36.0f;
    uikit::UICamera::Drag(List(), at);
    uikit::UICamera::DragEnd(List());
    uikit::UICamera::Press(List(), false, at);
    // The position alone says nothing about distance, since recycling moves the list back. When a
    // line of 100 leaves at the top, the position falls by 100 and the start grows by one, so this
    // sum stays the same.
    const float before = List()->localPosition.y + static_cast<float>(list_->itemTypeStart) * 100.0f;
    // The frame limit only keeps a glide that never ends from hanging the test; the check after
    // the loop tells the two ways out apart.
    for (int i = 0; i < 600 && list_->currentMomentum().magnitude() > 0.0f; ++i) {
        Step();
        check("glide");
    }
    EXPECT_EQ(list_->currentMomentum().magnitude(), 0.0f) << "the glide arrived";
    // Compared without a tolerance: the glide has to finish on its target itself, not merely close
    // to it.
    EXPECT_EQ(list_->cruDragOffsetPos.y, 900.0f) << "exactly on its target";
    const float after = List()->localPosition.y + static_cast<float>(list_->itemTypeStart) * 100.0f;
    EXPECT_NEAR(after - before, 900.0f, 0.5f) << "the content moved by the glide, whatever was recycled";
    // Drag and glide pass about 39 lines, yet the live and pooled items together stay within 12,
    // so the count depends on the view and not on the distance.
    const int made = list_->PooledCount(rowTemplate_) + list_->content()->childCount();
    EXPECT_LE(made, 12) << "items are reused, not made per index";
}

TEST_F(LoopListTest, DragsThatEndSlowlyDoNotGlide) {
    // Small last moves in both directions, unlike the 36 that starts a glide in the long drag.
    for (float last : {15.0f, -15.0f, 12.0f}) {
        Build({});
        list_->totalCount = 100;
        // Starting at 20 leaves items on both sides, so neither direction is held back by an end
        // of the list.
        list_->RefillCells(20, 0.0f);
        engine::Vector2 at = uikit::UIDriver::ScreenCentre();
        uikit::UIDriver::Drag(*root_, "List", at, {at.x, at.y + last});
        // Taken after the release, so the drag itself is already included and any later change
        // would be a glide.
        const float y = List()->localPosition.y;
        for (int i = 0; i < 30; ++i) Step();
        EXPECT_EQ(List()->localPosition.y, y) << last;
        EXPECT_EQ(list_->dragOffsetPos.y, 0.0f) << last;
        engine::Destroy(root_);
        Step();
    }
}

TEST_F(LoopListTest, JumpsToCellsAndScrollsSmoothly) {
    Build({});
    list_->totalCount = 100;
    list_->RefillCells();
    list_->ScrollToCell(50);
    // Built from 50; the move that places it lets the passes add the line above as margin.
    EXPECT_LE(list_->itemTypeStart, 50);
    EXPECT_GE(list_->itemTypeStart, 49);
    Expect("jump");
    // Item 50's top edge meets the view's top edge.
    GameObject* item = list_->content()->GetChild(50 - list_->itemTypeStart);
    const uikit::Bounds b = uikit::UIMath::CalculateRelativeWidgetBounds(*List(), *item);
    EXPECT_NEAR(b.max.y, list_->viewBounds().max.y, 0.01f);
    // The first item in view, which differs from itemTypeStart when a margin line is live above
    // it.
    EXPECT_EQ(list_->GetShowItemStart(), 50);
    EXPECT_GE(list_->GetLastShowItemEnd(), 55);

    const int start = list_->itemTypeStart;
    // An index outside 0 to 99 leaves the list as it is. Here -1 is simply out of range, while the
    // scroll with speed below takes it as the last item.
    for (int bad : {-1, 100, 1000}) {
        list_->ScrollToCell(bad);
        EXPECT_EQ(list_->itemTypeStart, start) << bad;
    }
    // Towards the last item (index -1) at 200 units a frame.
    list_->ScrollToCellWithSpeed(-1, 0.0f, 0.0f, 200.0f);
    // At most 50 lines, 5000 units, are left, which takes about 25 frames at 200 a frame; the rest
    // show that the list stays at its end.
    for (int i = 0; i < 300; ++i) Step();
    EXPECT_EQ(list_->itemTypeEnd, 100);
    // This index is the last visible item itself, so it is one less than itemTypeEnd.
    EXPECT_EQ(list_->GetLastShowItemEnd(), 99);
    Expect("scrolled to the end");
    ExpectCovered("scrolled to the end");
}

TEST_F(LoopListTest, InsertsAndDeletes) {
    Build({});
    list_->totalCount = 100;
    list_->RefillCells(10, 0.0f);
    ASSERT_EQ(list_->itemTypeStart, 10);
    log.clear();
    // Five items inserted at 2 lie before the live range, so its indices shift from 10 to 15 while
    // the same objects stay on show.
    list_->Insert(2, 5);
    EXPECT_EQ(list_->itemTypeStart, 15);
    EXPECT_EQ(list_->totalCount, 105);
    EXPECT_TRUE(log.empty()) << "the items only move";

    // A position past the end still adds to the count, and the range does not shift because
    // nothing was inserted before it.
    list_->Insert(200, 1);
    EXPECT_EQ(list_->totalCount, 106);
    EXPECT_EQ(list_->itemTypeStart, 15);

    // The moved items keep their objects (and the names they were filled with).
    EXPECT_EQ(list_->content()->GetChild(0)->name(), "Row_10");
    std::vector<GameObject*> returned;
    // Replaces the logging callback with one that keeps the pointers: names no longer match
    // indices after the insert, so only the object tells which item came back. From here on the
    // log holds fills only.
    list_->OnReturnItem = [&](GameObject* item) { returned.push_back(item); };
    GameObject* shown = list_->content()->GetChild(2);  // item 17
    list_->DeleteItem(17);
    ASSERT_FALSE(returned.empty());
    EXPECT_EQ(returned.front(), shown) << "exactly that item goes back";
    EXPECT_EQ(list_->totalCount, 105);
    EXPECT_EQ(list_->content()->childCount(), list_->itemTypeEnd - list_->itemTypeStart) << "the gap is refilled";
    ExpectCovered("after the delete");

    log.clear();
    // With 105 items, 104 is the last valid index and lies far behind the live range, so only the
    // count falls and nothing is filled.
    list_->DeleteItem(104);
    EXPECT_EQ(list_->totalCount, 104);
    EXPECT_TRUE(log.empty());
    // Both are outside the list now: with 104 items left the last index is 103, so the same 104
    // that worked above is ignored.
    list_->DeleteItem(-1);
    list_->DeleteItem(104);
    EXPECT_EQ(list_->totalCount, 104);
}

TEST_F(LoopListTest, LinesOfThreeStayWholeAfterChangesBeforeTheRange) {
    ListScene s;
    s.columns = 3;
    s.itemW = 100;
    Build(s);
    list_->totalCount = 100;
    list_->RefillCells(30, 0.0f);
    ASSERT_EQ(list_->itemTypeStart, 30);
    // A line must start at a multiple of three, or its items would stand in the wrong columns.
    // Shifting 30 by one gives 31, so the list has to move its start to a line's beginning.
    list_->Insert(0, 1);  // the range would start at 31
    EXPECT_EQ(list_->itemTypeStart % 3, 0);
    Expect("insert before");
    list_->DeleteItem(0);  // and back to 30
    EXPECT_EQ(list_->itemTypeStart % 3, 0);
    Expect("delete before");
    list_->ScrollToCell(7);
    EXPECT_EQ(list_->itemTypeStart % 3, 0);
    EXPECT_EQ(list_->GetShowItemStart(), 6) << "built from the line of 6, which stands at the top";
    Expect("jump into a line");
}

TEST_F(LoopListTest, ReverseListsRefreshFromTheirOwnStart) {
    ListScene s;
    s.listFields = {{"reverseDirection", true}};
    Build(s);
    list_->totalCount = 100;
    list_->RefillCells(10, 0.0f);  // the scripts' item 10 from the far end: index 90
    const int start = list_->itemTypeStart;
    const int end = list_->itemTypeEnd;
    EXPECT_EQ(end, 90) << "reversed, the scripts count from the far end";
    Expect("filled");
    // The refresh starts from the live range, whose indices are already real ones. Counting them
    // from the far end a second time would turn 90 into 10.
    list_->RefreshCells();
    EXPECT_EQ(list_->itemTypeStart, start) << "rebuilt from 90, not from 10";
    EXPECT_EQ(list_->itemTypeEnd, end);
    Expect("refreshed");
    // The new item falls inside the live range, so the range is filled again where it stands
    // instead of being shifted by one.
    list_->Insert(list_->itemTypeStart, 1);
    EXPECT_EQ(list_->itemTypeEnd, end) << "rebuilt in place";
    Expect("inserted");
}

TEST_F(LoopListTest, UnboundedListsGrowBothWays) {
    Build({});
    // A negative count means there is no end in either direction, so indices below zero are valid.
    list_->totalCount = -1;
    list_->RefillCells();
    engine::Vector2 at = uikit::UIDriver::ScreenCentre();
    uikit::UIDriver::Drag(*root_, "List", at, {at.x, at.y - 1000}, 40);  // down: earlier items
    EXPECT_LT(list_->itemTypeStart, 0);
    Expect("below zero");
    ExpectCovered("below zero");
    const int start = list_->itemTypeStart;
    // Neither way of jumping moves an unbounded list, even though 3 would be a valid index in a
    // bounded one.
    list_->ScrollToCell(3);
    list_->ScrollToCellWithSpeed(3, 0, 0, 100);
    Step();
    EXPECT_EQ(list_->itemTypeStart, start) << "no jumps in an unbounded list";
}

TEST_F(LoopListTest, AMissingTemplateEndsTheAddingWithOneWarning) {
    Build({});
    list_->totalCount = 100;
    // Items 0 to 2 get a template and 3 does not, so adding stops at 3 with half the view still
    // empty.
    list_->GetTemplateItem = [this](int index, bool) -> GameObject* { return index >= 3 ? nullptr : rowTemplate_; };
    list_->RefillCells();
    EXPECT_EQ(list_->itemTypeEnd, 3);
    Expect("stopped at the gap");
    EXPECT_EQ(warnings.size(), 1u);
    // With no callback at all even the first item has no template, so the refill ends with an
    // empty range and adds its own warning.
    list_->GetTemplateItem = nullptr;
    list_->RefillCells();
    EXPECT_EQ(list_->itemTypeEnd, 0);
    EXPECT_EQ(warnings.size(), 2u) << "one per refill";
}

TEST_F(LoopListTest, TwoTemplatesKeepTwoPools) {
    // Rows are 100 high and the odd, tall items 150, so an item taken from the wrong pool shows by
    // its height.
    templateOf_ = [](int index) { return index % 2 == 0 ? std::string("Row") : std::string("Tall"); };
    Build({});
    list_->totalCount = 100;
    list_->RefillCells();
    Expect("filled");
    // Drag a few items on: items leave at the top and come back at the bottom from their own pool.
    log.clear();
    engine::Vector2 at = uikit::UIDriver::ScreenCentre();
    // Two neighbours take 250 together, so 600 is more than two pairs and both kinds leave at the
    // top.
    uikit::UIDriver::Drag(*root_, "List", at, {at.x, at.y + 600}, 30);
    Expect("dragged");
    std::map<std::string, int> returnedOf;
    for (const auto& line : log) {
        // Takes the template's name from between the prefix and the underscore: in "return Row_4"
        // the name starts at 7 and the underscore is at 10, which leaves the three letters of Row.
        if (line.rfind("return ", 0) == 0) ++returnedOf[line.substr(7, line.find('_') - 7)];
    }
    EXPECT_GT(returnedOf["Row"], 0);
    EXPECT_GT(returnedOf["Tall"], 0);
    // Every fill comes before activation and names the item by template and index.
    for (const auto& line : log) {
        if (line.rfind("fill ", 0) != 0) continue;
        // stoi stops at the first character that is not a digit, so "fill 12 Row_12 inactive"
        // gives 12.
        const int index = std::stoi(line.substr(5));
        EXPECT_NE(line.find(templateOf_(index) + "_" + std::to_string(index) + " inactive"), std::string::npos) << line;
    }
    // Pooled items are inactive, beside the list, and never cross templates.
    for (const auto& child : root_->children()) {
        const std::string& n = child->name();
        if (n.rfind("Row_", 0) == 0 || n.rfind("Tall_", 0) == 0) {
            EXPECT_FALSE(child->activeSelf()) << n;
        }
    }
    for (int i = list_->itemTypeStart; i < list_->itemTypeEnd; ++i) {
        const auto w = list_->content()->GetChild(i - list_->itemTypeStart)->GetComponent<uikit::UIWidget>();
        EXPECT_EQ(w->height(), i % 2 == 0 ? 100 : 150) << i;
    }
    // RefreshItem fills a live item again and ignores the others.
    log.clear();
    // One live index, then the nearest ones outside on each side. itemTypeEnd counts as outside
    // because it is one past the last live item.
    list_->RefreshItem(list_->itemTypeStart + 1);
    list_->RefreshItem(list_->itemTypeStart - 1);
    list_->RefreshItem(list_->itemTypeEnd);
    ASSERT_EQ(log.size(), 1u);
    EXPECT_EQ(log[0].rfind("fill " + std::to_string(list_->itemTypeStart + 1), 0), 0u);
}

TEST_F(LoopListTest, TheReturnAndReuseOrder) {
    Build({});
    list_->totalCount = 100;
    list_->RefillCells();
    // Kept before the delete so that the object, and not just a name, can be recognised when it
    // comes back at the end of the list.
    GameObject* deleted = list_->content()->GetChild(2);
    log.clear();
    list_->DeleteItem(2);
    // Row_2 goes back; the items after it move up a place and the new last index, 5, is
    // filled with the object just pooled.
    ASSERT_GE(log.size(), 2u);
    EXPECT_EQ(log[0], "return Row_2");
    EXPECT_EQ(log[1], "fill 5 Row_5 inactive");
    EXPECT_EQ(list_->content()->GetChild(5 - list_->itemTypeStart), deleted);
}

TEST_F(LoopListTest, AHorizontalPassAtTheStartKeepsTheMiddleItemInPlace) {
    ListScene s;
    s.horizontal = true;
    s.itemW = 100;
    s.itemH = 400;
    Build(s);
    list_->totalCount = 100;
    list_->RefillCells(30, 0.0f);
    ASSERT_EQ(list_->itemTypeStart, 30);
    engine::Vector2 at = uikit::UIDriver::ScreenCentre();
    uikit::UICamera::Press(List(), true, at);
    uikit::UICamera::DragStart(List(), at);
    int addedAtStart = 0;
    for (int i = 0; i < 20; ++i) {
        GameObject* content = list_->content();
        // Taken anew at each step, since recycling changes the children. The middle one is
        // farthest from both ends and so the least likely to be recycled by the move.
        GameObject* middle = content->GetChild(content->childCount() / 2);
        const engine::Vector3 world = middle->position();
        const int start = list_->itemTypeStart;
        at.x += 10.0f;  // content to the right: earlier items come in at the start
        const engine::Vector3 expected = world + engine::Vector3{10.0f, 0.0f, 0.0f};
        uikit::UICamera::Drag(List(), at);
        // Only moves that brought in an earlier item are checked. New children at the front push
        // the others along in the table, and the list has to make up for that, so the middle item
        // moves by the drag's 10 alone.
        if (list_->itemTypeStart < start && middle->parent() == content) {
            ++addedAtStart;
            EXPECT_NEAR(middle->position().x, expected.x, 1e-4f) << i;
        }
        Expect("horizontal " + std::to_string(i));
    }
    // The position check above is conditional, so this makes sure it ran. The drag covers 200
    // units, the width of two items.
    EXPECT_GT(addedAtStart, 0);
    uikit::UICamera::DragEnd(List());
    uikit::UICamera::Press(List(), false, at);
}

TEST_F(LoopListTest, AViewLargerThanTheContentRemovesNothing) {
    Build({});
    list_->totalCount = 3;
    list_->RefillCells();
    // Three lines are 300 high in a view of 592, so every item is in view. Repeated calls show
    // that the range does not wear away little by little either.
    for (int i = 0; i < 5; ++i) list_->UpdateScrollbars(false);
    EXPECT_EQ(list_->itemTypeStart, 0);
    EXPECT_EQ(list_->itemTypeEnd, 3);
    Expect("small list");
}

}  // namespace
