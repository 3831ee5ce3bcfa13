// The flow table: rows by line width, row heights, rounding, pivots, width sources and the
// panel constraint.

#include "support/list_test_support.h"

#include "widgets/UIFlowTable.h"

namespace {

using engine::GameObject;
using listtest::json;

// Tests build a small tree of boxes, call Reposition and compare the children's local positions. A
// position is the centre of a box: x grows from the left edge of the line and y goes down by row,
// unless the direction is turned. The line width comes from maxLineWidth, the widget on the
// table's own object or the panel, and 10000 when none is given. The pivot's shift is applied to
// the finished block, and the callback runs once per Reposition, with or without children.
class FlowTableTest : public listtest::ListTest {
protected:
    // A flow table with children of the given sizes (width, height).
    UIFlowTable* Build(const std::vector<std::pair<int, int>>& sizes, json fields, json extra = json::array()) {
        json children = json::array();
        // The running number becomes the child's name, which is how At finds it again.
        int i = 0;
        for (const auto& [w, h] : sizes) children.push_back(listtest::Box("c" + std::to_string(i++), w, h));
        json comps = json::array({{{"type", "UIFlowTable"}, {"fields", fields}}});
        for (auto& c : extra) comps.push_back(c);
        root_ = Spawn({{"name", "Root"}, {"children", json::array({{{"name", "Flow"}, {"components", comps}, {"children", children}}})}});
        flow_ = root_->FindChild("Flow")->GetComponent<UIFlowTable>().get();
        return flow_;
    }
    // This works for the tree from Build, where the table sits directly below the root.
    engine::Vector3 At(int i) { return root_->FindChild("Flow/c" + std::to_string(i))->localPosition; }
    GameObject* root_ = nullptr;
    UIFlowTable* flow_ = nullptr;
};

// In the first case the boxes end at 100 and 250, giving centres 50 and 175. The third would end
// at 350, over 300, so it starts a row 20 lower. A box that exactly fills the line still fits.
TEST_F(FlowTableTest, RowsByLineWidth) {
    struct Case {
        const char* what;
        std::vector<std::pair<int, int>> sizes;
        json fields;
        std::vector<engine::Vector3> expected;  // child places
    } cases[] = {
        {"100 and 150 share a row, 100 more starts the next",
         {{100, 20}, {150, 20}, {100, 20}},
         {{"maxLineWidth", 300}},
         {{50, -10, 0}, {175, -10, 0}, {50, -30, 0}}},
        {"a child as wide as the line rows alone, the next starts another",
         {{100, 20}, {300, 20}, {50, 20}},
         {{"maxLineWidth", 300}},
         {{50, -10, 0}, {150, -30, 0}, {25, -50, 0}}},
        {"without the wrap the oversized child stays while it fits... it does not: 100 + 300 > 300",
         {{100, 20}, {300, 20}},
         {{"maxLineWidth", 300}, {"wrapOversizedItem", false}},
         {{50, -10, 0}, {150, -30, 0}}},
        {"rows as tall as their tallest child, padding on both sides",
         {{100, 20}, {100, 40}, {100, 10}},
         {{"maxLineWidth", 250}, {"padding", {5, 3}}},
         {{55, -13, 0}, {165, -23, 0}, {55, -54, 0}}},
        {"no width source: 10000, one row", {{400, 20}, {400, 20}, {400, 20}}, json::object(),
         {{200, -10, 0}, {600, -10, 0}, {1000, -10, 0}}},
        {"rows upwards", {{100, 20}, {100, 20}}, {{"maxLineWidth", 150}, {"direction", 1}}, {{50, 10, 0}, {50, 30, 0}}},
    };
    for (const auto& c : cases) {
        Build(c.sizes, c.fields);
        flow_->Reposition();
        for (size_t i = 0; i < c.expected.size(); ++i) {
            EXPECT_EQ(At(static_cast<int>(i)), c.expected[i]) << c.what << " child " << i;
        }
        engine::Destroy(root_);
        // The step lets the destruction finish before the next case builds its own tree.
        Step();
    }
}

TEST_F(FlowTableTest, RoundsToHundredthsHalvesAwayFromZero) {
    // 0.125 is exact in binary, so this is a true half: 12.5 hundredths become 13.
    EXPECT_EQ(uikit::UIMath::RoundHundredths(0.125f), 0.13f);
    EXPECT_EQ(uikit::UIMath::RoundHundredths(-0.125f), -0.13f);
    EXPECT_EQ(uikit::UIMath::RoundHundredths(2.004f), 2.0f);
    // A child box of odd size: centre positions at the half pixel stay as they are.
    Build({{33, 21}}, {{"maxLineWidth", 100}, {"padding", {0.125, 0}}});
    flow_->Reposition();
    // The centre is at 16.5 + 0.125 = 16.625, again a true half in hundredths, and rounds to
    // 16.63.
    EXPECT_EQ(At(0).x, uikit::UIMath::RoundHundredths(16.5f + 0.125f));
}

TEST_F(FlowTableTest, WidthSourcesPivotAndCallback) {
    // The widget on the table's own object gives the width.
    Build({{100, 20}, {100, 20}, {100, 20}}, json::object(), json::array({{{"type", "UIWidget"}, {"fields", {{"width", 250}}}}}));
    // Two boxes fill 200 of 250 and a third would need 300, so it moves to the second row.
    EXPECT_EQ(flow_->LineWidth(), 250.0f);
    flow_->Reposition();
    EXPECT_EQ(At(2), (engine::Vector3{50, -30, 0}));
    int calls = 0;
    flow_->onReposition.Add([&] { ++calls; });
    // Centre pivot: the block of 200 x 40 is moved by (100, -20).
    flow_->pivot = uikit::Pivot::Center;
    flow_->Reposition();
    // The unshifted place is (50, -10); taking away (100, -20) gives (-50, 10).
    EXPECT_EQ(At(0), (engine::Vector3{-50, 10, 0}));
    EXPECT_EQ(calls, 1);
    // A child moving by its spring has its target moved instead.
    auto spring = uikit::SpringPosition::Begin(*root_->FindChild("Flow/c1"), {0, 0, 0}, 10);
    flow_->Reposition();
    EXPECT_TRUE(spring->enabled());
    // The target began at 0, 0 and takes the same shift as the block. The spring stays enabled, so
    // its movement goes on towards the corrected place.
    EXPECT_EQ(spring->target, (engine::Vector3{-100, 20, 0}) ) << "its target moved by the pivot's shift";
    // Hidden for repositioning: shown again.
    flow_->HideForReposition();
    flow_->Reposition();
    EXPECT_FALSE(flow_->mHiddenForReposition);
    // Three calls to Reposition follow the subscription; the one before it is not counted.
    EXPECT_EQ(calls, 3);
}

TEST_F(FlowTableTest, AnEmptyTableStillConstrainsAndCallsBack) {
    root_ = Spawn(json::parse(R"({"name": "Root", "children": [{"name": "P", "components": [
        {"type": "UIPanel", "fields": {"clipping": 1, "clipRegion": [0, 0, 200, 100]}}],
      "children": [{"name": "Flow", "components": [{"type": "UIFlowTable", "fields": {"keepWithinPanel": true}}]}]}]})"));
    auto flow = root_->FindChild("P/Flow")->GetComponent<UIFlowTable>();
    int calls = 0;
    flow->onReposition.Add([&] { ++calls; });
    flow->Reposition();
    EXPECT_EQ(calls, 1);
    // The table has neither a maximum nor a widget, so the width of the panel's clip region is
    // used.
    EXPECT_EQ(flow->LineWidth(), 200.0f) << "the panel's width";
}

}  // namespace
