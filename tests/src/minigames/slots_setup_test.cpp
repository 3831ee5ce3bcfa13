// Building a slot machine: the controller's symbol map and long-symbol table, the first filling
// of a reel from its strip and its callbacks, cell grid positions, a second InitData, long
// pictures placed and linked, ResetBoard, the spring-back target per direction, and the faults a
// reel refuses.

#include "slots_support.h"

#include <map>

namespace {

using engine::GameObject;
using slots::SlotsTest;

// Builds machines and reels without stepping a frame, and checks what InitData() and ResetBoard()
// leave behind. Machine() wakes the controller, which fills its symbol map, long-symbol table and
// pool; Reel() adds the cell positions, and the first successful InitData() takes cells from the
// pool and sets isFirstInit. From then on InitData() exchanges the strip and keeps the cells,
// while ResetBoard() replaces the cells and keeps the strip position. Names are read from the
// strip backwards and compared from the bottom cell up.
class SlotsSetupTest : public SlotsTest {
protected:
    MachineSpec Plain(int rowCount = 3) {
        MachineSpec spec;
        spec.rowCount = rowCount;
        for (const char* n : {"A", "B", "C", "X"}) spec.symbols.emplace_back(n, Symbol(n));
        return spec;
    }
    // Counts of each callback by object name.
    struct Heard {
        // The lists hold each cell's symbolName in the order of the calls, so the tests can check
        // order and repeats as well as the number.
        std::vector<std::string> init, instance, reset;
    };
    // The handlers keep a reference to h, so it has to live for as long as the reel may still call
    // them. Listen before InitData(), or the first filling goes unheard.
    static void Listen(SlotsReel& r, Heard& h) {
        r.initCallBack.Add([&h](GameObject* go) { h.init.push_back(go->GetComponent<SlotsCell>()->symbolName); });
        r.instanceSymbolCallBack.Add([&h](GameObject* go) { h.instance.push_back(go->GetComponent<SlotsCell>()->symbolName); });
        r.resetBoardCallBack.Add([&h](GameObject* go) { h.reset.push_back(go->GetComponent<SlotsCell>()->symbolName); });
    }
};

TEST_F(SlotsSetupTest, TheFirstFillingBuildsRowCountPlusOneCellsFromTheStrip) {
    auto c = Machine(Plain());
    auto reel = Reel(*c);
    Heard heard;
    Listen(*reel, heard);
    // A strip of 5 names with 3 rows: the start index can only be 4.
    reel->InitData({"X", "A", "B", "C", "A"}, 2);
    ASSERT_TRUE(reel->isFirstInit);
    EXPECT_EQ(Shown(*reel), (std::vector<std::string>{"A", "C", "B", "A"}));
    // initCallBack leaves out the waiting cell above the window, while instanceSymbolCallBack
    // reports that one too.
    EXPECT_EQ(heard.init, (std::vector<std::string>{"A", "C", "B"})) << "the visible cells";
    EXPECT_EQ(heard.instance, (std::vector<std::string>{"A", "C", "B", "A"}));
    EXPECT_EQ(reel->showImgIdx, 0);
    for (int j = 0; j < 4; ++j) {
        const auto& cell = reel->slotsCells[static_cast<size_t>(j)];
        EXPECT_EQ(cell->row, j + 1);
        EXPECT_EQ(cell->col, 2);
        EXPECT_EQ(cell->slotReel(), reel.get());
        EXPECT_EQ(cell->gameObject()->parent(), reel->gameObject());
        EXPECT_EQ(cell->gameObject()->localPosition, reel->symbolPos[static_cast<size_t>(j)]);
        EXPECT_TRUE(cell->gameObject()->activeSelf());
    }
    EXPECT_TRUE(errors.empty());
}

TEST_F(SlotsSetupTest, TheStartIndexComesFromTheSeededRandomRange) {
    auto c = Machine(Plain());
    const std::vector<std::string> strip = {"A", "B", "C", "X", "A", "B", "C", "X", "A", "C"};
    for (std::uint32_t seed : {1u, 7u, 42u}) {
        engine::Random::InitState(seed);
        // The bounds are given high to low: the first is included and the second is not, so
        // Range(9, 3) yields 4 to 9. A start of at least 4 leaves room for four cells and a next
        // index that is not negative.
        const int start = engine::Random::Range(static_cast<int>(strip.size()) - 1, 3);
        EXPECT_GE(start, 4);
        EXPECT_LE(start, 9);
        auto reel = Reel(*c, static_cast<int>(seed));
        // Seeded again so that InitData() draws the same number as the line above did; any other
        // draw in between would shift the result.
        engine::Random::InitState(seed);
        reel->InitData(strip, 0);
        std::vector<std::string> expected;
        // With start = 6 the cells are strip[6] to strip[3], which is C, B, A, X, and showImgIdx
        // becomes 2.
        for (int j = 0; j < 4; ++j) expected.push_back(strip[static_cast<size_t>(start - j)]);
        EXPECT_EQ(Shown(*reel), expected) << seed;
        EXPECT_EQ(reel->showImgIdx, start - 4);
    }
}

TEST_F(SlotsSetupTest, GridPositionsCountRowByRowFromTheTopLeft) {
    MachineSpec spec = Plain();
    spec.colCount = 5;
    auto c = Machine(spec);
    auto first = Reel(*c, 0);
    auto last = Reel(*c, 4);
    first->InitData({"X", "A", "B", "C", "A"}, 0);
    last->InitData({"X", "A", "B", "C", "A"}, 4);
    // Rows count from the bottom but grid positions from the top: (3 - row) x 5 + col. Row 3 in
    // column 0 gives 0, row 1 in column 4 gives 14, and the waiting row 4 gives -5, so a negative
    // value means a cell outside the window.
    EXPECT_EQ(first->slotsCells[2]->GetLogicPos(), 0) << "top visible cell of column 0";
    EXPECT_EQ(last->slotsCells[0]->GetLogicPos(), 14) << "bottom visible cell of column 4";
    EXPECT_EQ(first->slotsCells[3]->GetLogicPos(), -5) << "the waiting cell above column 0";
}

TEST_F(SlotsSetupTest, ASecondInitDataOnlyRepointsTheStrip) {
    auto c = Machine(Plain());
    auto reel = Reel(*c);
    Heard heard;
    Listen(*reel, heard);
    reel->InitData({"X", "A", "B", "C", "A"}, 0);
    // A copy of the pointers, so the comparison below shows that the very same cells are kept and
    // not merely equal names.
    const auto cells = reel->slotsCells;
    // The reel is moved to show that InitData() reads the rest position again each time: the
    // spring-back target follows it to 800 - 30 = 770.
    reel->gameObject()->localPosition = {0, 800, 0};
    reel->InitData({"B", "B", "B", "B", "B", "B"}, 3);
    EXPECT_EQ(reel->slotsCells, cells);
    EXPECT_EQ(Shown(*reel), (std::vector<std::string>{"A", "C", "B", "A"}));
    EXPECT_EQ(reel->showReel.size(), 6u);
    EXPECT_EQ(reel->col, 3);
    EXPECT_EQ(reel->defaultPos, (engine::Vector3{0, 800, 0}));
    EXPECT_EQ(reel->dampingTo, (engine::Vector3{0, 770, 0}));
    EXPECT_EQ(heard.instance.size(), 4u) << "no new cells";
}

TEST_F(SlotsSetupTest, DuplicateSymbolNamesAreReportedAndTheFirstCounts) {
    MachineSpec spec = Plain();
    // The object is named A2 but registered as A, because the map goes by the name in the symbol
    // entry and not by that of the object.
    auto second = Symbol("A2");
    spec.symbols.emplace_back("A", second);
    spec.longs = {{"P", 1}, {"Q", 4}};
    auto c = Machine(spec);
    // The error is already there because Machine() switches the object on, and the controller
    // builds its map as it wakes.
    EXPECT_EQ(errors, (std::vector<std::string>{"已经存在Key：A"}));
    EXPECT_NE(c->TemplateOf("A"), second);
    EXPECT_EQ(c->longSymbolConfigDic, (std::map<std::string, int>{{"P", 1}, {"Q", 4}}));
    ASSERT_NE(c->ObjectPool(), nullptr) << "a pool is added when none is set";
    EXPECT_EQ(c->ObjectPool()->gameObject(), c->gameObject());
    EXPECT_TRUE(c->ObjectPool()->IsPooled(second.get())) << "the later entry is still pooled";
}

TEST_F(SlotsSetupTest, AMissingNameOrAShortStripLeavesTheReelUnbuilt) {
    MachineSpec spec = Plain();
    // Two of each symbol are made ahead, so the count of idle objects shows whether the cells
    // taken by the failed filling came back.
    spec.instanceSymbolCount = 2;
    auto c = Machine(spec);
    auto reel = Reel(*c);
    SceneObjectPool& pool = *c->ObjectPool();
    const auto a = c->TemplateOf("A").get();
    // The bottom two are taken, the third name has no template: they go back to the pool.
    reel->InitData({"X", "A", "Nope", "A", "A"}, 0);
    EXPECT_FALSE(reel->isFirstInit);
    EXPECT_EQ(errors, (std::vector<std::string>{"不存在该symbolName:Nope"}));
    EXPECT_EQ(pool.IdleCount(a), 2);
    EXPECT_EQ(pool.SpawnedCount(), 0);
    EXPECT_EQ(reel->gameObject()->childCount(), 0);
    reel->Spin();
    EXPECT_FALSE(reel->inSpin) << "an unbuilt reel does not spin";
    // Too short a strip: refused, nothing changed.
    errors.clear();
    // Four names are one fewer than rowCount + 2 = 5: three visible cells, the waiting one, and an
    // entry left to come in next.
    reel->InitData({"A", "B", "C", "X"}, 0);
    EXPECT_FALSE(reel->isFirstInit);
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_NE(errors[0].find("shorter than rowCount + 2"), std::string::npos);
    EXPECT_EQ(reel->showReel.size(), 5u) << "the strip of the failed filling stays";
    // A later complete InitData builds it.
    reel->InitData({"X", "A", "B", "C", "A"}, 0);
    // isFirstInit stayed false after both failures, so this call does the full filling and does
    // not just exchange the strip.
    EXPECT_TRUE(reel->isFirstInit);
}

TEST_F(SlotsSetupTest, LongPicturesArePlacedAndLinkedAndResetBoardLinksOnlyTheFirstPart) {
    MachineSpec spec = Plain();
    spec.symbols.emplace_back("Long", Symbol("Long", R"({"occupyRowCount": 3})"));
    // awayLongCenterCnt counts half rows of 100 units from the part up to the centre of the
    // picture. P1 at 0 + 200, P2 at 200 + 0 and P3 at 400 - 200 point to the same centre, so one
    // picture serves all three.
    spec.symbols.emplace_back("P1", Symbol("P1", R"({"parentSymbolName": "Long", "awayLongCenterCnt": 2})"));
    spec.symbols.emplace_back("P2", Symbol("P2", R"({"parentSymbolName": "Long", "awayLongCenterCnt": 0})"));
    spec.symbols.emplace_back("P3", Symbol("P3", R"({"parentSymbolName": "Long", "awayLongCenterCnt": -2})"));
    spec.longs = {{"P1", 0}, {"P2", 0}, {"P3", 0}};
    auto c = Machine(spec);
    auto reel = Reel(*c);
    Heard heard;
    Listen(*reel, heard);
    reel->InitData({"X", "A", "P3", "P2", "P1"}, 1);
    ASSERT_EQ(Shown(*reel), (std::vector<std::string>{"P1", "P2", "P3", "A"}));
    ASSERT_EQ(reel->longPicCellList.size(), 1u);
    const auto picture = reel->longPicCellList[0];
    EXPECT_EQ(picture->gameObject()->name(), "Long(Clone)");
    EXPECT_EQ(picture->gameObject()->localPosition, (engine::Vector3{0, 200, 0})) << "bottom part raised by 2 half rows";
    EXPECT_EQ(picture->col, 1);
    for (int j = 0; j < 3; ++j) EXPECT_EQ(reel->slotsCells[static_cast<size_t>(j)]->longPicCell(), picture.get()) << j;
    EXPECT_EQ(reel->slotsCells[3]->longPicCell(), nullptr);
    EXPECT_EQ(heard.instance.size(), 4u) << "the picture itself is not announced by the filling";

    // Cleared so that the comparison below sees the calls of ResetBoard() alone.
    heard.instance.clear();
    // The names are given bottom first and do not come from the strip, which is why showImgIdx is
    // still 0 afterwards.
    reel->ResetBoard({"P1", "P2", "P3", "B"});
    ASSERT_EQ(reel->longPicCellList.size(), 1u);
    const auto fresh = reel->longPicCellList[0];
    EXPECT_EQ(fresh, picture) << "the old picture went back to the pool and came out again";
    // Nothing is idle, because the single picture that was given back is in use again.
    EXPECT_EQ(c->ObjectPool()->IdleCount(c->TemplateOf("Long").get()), 0);
    EXPECT_EQ(reel->slotsCells[0]->longPicCell(), fresh.get());
    // ResetBoard() links the part that opens the picture and no other, so code that follows
    // longPicCell() must expect null on the upper parts even while the picture covers them.
    EXPECT_EQ(reel->slotsCells[1]->longPicCell(), nullptr);
    EXPECT_EQ(reel->slotsCells[2]->longPicCell(), nullptr);
    EXPECT_EQ(Shown(*reel), (std::vector<std::string>{"P1", "P2", "P3", "B"}));
    EXPECT_EQ(heard.instance, (std::vector<std::string>{"P1", "P2", "P3", "B"}));
    EXPECT_EQ(heard.reset, heard.instance);
    EXPECT_EQ(reel->showImgIdx, 0) << "the strip position stays";
    // A name without a template: reported, its slot left empty.
    reel->ResetBoard({"Nope"});
    EXPECT_EQ(errors.back(), "不存在key：Nope");
    // The slot is null and not a blank cell, so readers of slotsCells have to check, as Shown()
    // does.
    EXPECT_EQ(reel->slotsCells[0], nullptr);
    EXPECT_TRUE(reel->longPicCellList.empty());
}

TEST_F(SlotsSetupTest, TheSpringBackTargetLiesPastTheRestPositionPerDirection) {
    struct Case {
        SpinType type;
        SlotsDirection direction;
        float dy;
    };
    const Case cases[] = {
        {SpinType::Vertical, SlotsDirection::UpToDown, -30},
        {SpinType::Vertical, SlotsDirection::DownToUp, 30},
        {SpinType::Horizontal, SlotsDirection::LeftToRight, 30},
        {SpinType::Horizontal, SlotsDirection::RightToLeft, 30},
    };
    for (const Case& k : cases) {
        MachineSpec spec = Plain();
        spec.spinType = k.type;
        spec.direction = k.direction;
        auto c = Machine(spec);
        auto reel = Reel(*c);
        reel->InitData({"X", "A", "B", "C", "A"}, 0);
        // The rest position is y = 500 and dampingHeight 30, so the target is 470 for UpToDown and
        // 530 for the other three.
        EXPECT_EQ(reel->dampingTo.y - reel->defaultPos.y, k.dy) << static_cast<int>(k.direction);
        EXPECT_EQ(reel->dampingTo.x, reel->defaultPos.x);
    }
}

}  // namespace
