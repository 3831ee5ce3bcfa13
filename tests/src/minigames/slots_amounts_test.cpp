// Amount texts (the shortened forms, the whole-number form, the default text of a float,
// whatever the device's culture) and the numbered-symbol theme: a cell's amount from the stake
// and its number, refreshed by every new symbol of its reel, following the cell to another reel.

#include "slots_support.h"

#include <clocale>
#include <locale>

#include "minigames/SlotsUtil.h"
#include "uikit/Widgets.h"

namespace {

using engine::GameObject;
using slots::SlotsTest;

// Checks the path from a number to the text on a slot cell, first the SlotsUtil formatters alone,
// then cells that use them. A Theme2SlotsCell multiplies the shared SlotsData::bet by the number
// in its symbol name and picks a text length from its width. Cells subscribe to their reel's
// new-symbol callback, so changing the stake shows once that reel makes a symbol. Since the stake
// is static, the theme tests set it before building a machine.
TEST(SlotsUtilTest, ShortAmounts) {
    // The unit is picked before rounding, so 999999 becomes 999.999 K and rounds to 1000K, not 1M.
    // Decimals shrink as the whole part grows: 1.23K but 12.3K.
    const std::pair<float, const char*> cases[] = {
        {1e9f, "1B"},      {999999.0f, "1000K"}, {-999.0f, "-999"}, {999.0f, "999"},     {1234.0f, "1.23K"},
        {12345.0f, "12.3K"}, {-1500.0f, "-1.5K"}, {2.5e6f, "2.5M"},  {1005.0f, "1.01K"}, {0.0f, "0"},
        {999.5f, "999.5"},  {15e9f, "15B"},
    };
    for (const auto& [v, text] : cases) EXPECT_EQ(SlotsUtil::GetCureency(v), text) << v;
}

TEST(SlotsUtilTest, AmountsSizedByTheirLength) {
    struct Case {
        float v;
        int numLen;
        const char* text;
    };
    // numLen decides how many digits may stand before a unit is used: 5e11 with 10 keeps
    // 500000000K, while 2e15 with 2 goes down to 2Q. Shortening cuts digits off, so 1500 gives 1K
    // and 999999 gives 999K, but the grouped whole form rounds, so 1234.5 gives 1,235. Negative
    // amounts and the length 11 come out without grouping.
    const Case cases[] = {
        {999.5f, 2, "999.5"},       {2e18f, 2, "2E+18"},      {1e4f, 3, "10K"},          {9999.0f, 3, "9,999"},
        {1500.0f, 2, "1K"},         {5000.0f, 4, "5,000"},    {25000.0f, 4, "25K"},      {12345678.0f, 4, "12M"},
        {5e11f, 10, "500000000K"}, {999999995904.0f, 3, "1T"}, {-5000.0f, 4, "-5000"},   {5000.0f, 11, "5000"},
        {1234.5f, 5, "1,235"},      {123456.0f, 5, "123K"},     {99999.0f, 6, "99,999"},   {2e15f, 2, "2Q"},
        {1.5e6f, 2, "1M"},          {1.2e20f, 6, "1.2E+20"},  {3e21f, 10, "3000000Q"},         {5e19f, 8, "50000Q"},
        {999999.0f, 2, "999K"},     {2.5e9f, 4, "2B"},
    };
    for (const Case& c : cases) EXPECT_EQ(SlotsUtil::GetStaticLengthCureency(c.v, c.numLen), c.text) << c.v << " " << c.numLen;
}

// A culture with a decimal comma and points between groups.
struct CommaCulture : std::numpunct<char> {
    char do_decimal_point() const override { return ','; }
    char do_thousands_sep() const override { return '.'; }
    std::string do_grouping() const override { return "\3"; }
};

TEST(SlotsUtilTest, NumberTextsIgnoreTheDevicesCulture) {
    // The new locale owns the facet and deletes it. This call covers C++ streams; printf-style
    // functions follow the C locale, which is why that one is switched separately below.
    const std::locale saved = std::locale::global(std::locale(std::locale::classic(), new CommaCulture));
    const char* cLocale = std::setlocale(LC_ALL, nullptr);
    // Copied into a string because a later setlocale call may overwrite the buffer the pointer
    // refers to.
    const std::string savedC = cLocale ? cLocale : "C";
    // Returns null and changes nothing when the locale is not installed; the checks then still run
    // under the C++ culture set above.
    std::setlocale(LC_ALL, "de_DE.UTF-8");  // where the machine has it
    EXPECT_EQ(SlotsUtil::GetCureency(1234.0f), "1.23K");
    EXPECT_EQ(SlotsUtil::GetStaticLengthCureency(9999.0f, 3), "9,999");
    EXPECT_EQ(SlotsUtil::DefaultText(999.5f), "999.5");
    // Both locales are process-wide, so they are put back before the test ends. The checks above
    // use EXPECT, which carries on after a failure, so this point is still reached.
    std::setlocale(LC_ALL, savedC.c_str());
    std::locale::global(saved);
    // Plain digits last up to 1e14 and the exponent form starts at 1e15. 123456789 is not a float
    // value; the shortest digits that identify its nearest float are 12345679, padded with a zero.
    const std::pair<float, const char*> defaults[] = {
        {999.5f, "999.5"}, {1e15f, "1E+15"}, {123456789.0f, "123456790"}, {0.001f, "0.001"},
        {1.5e-7f, "1.5E-07"}, {-2.25f, "-2.25"}, {1e14f, "100000000000000"},
    };
    for (const auto& [v, text] : defaults) EXPECT_EQ(SlotsUtil::DefaultText(v), text) << v;
    // The float nearest 2.675 lies slightly below it, so rounding the binary value would give
    // 2.67.
    EXPECT_EQ(SlotsUtil::FormatDecimals(2.675f, 2), "2.68") << "the half of the shortest text rounds away from zero";
    EXPECT_EQ(SlotsUtil::FormatDecimals(-0.05f, 1), "-0.1");
    EXPECT_EQ(SlotsUtil::FormatN0(1234567.5f), "1,234,568");
    // Rounding happens before grouping: 999.5 becomes 1000 and so gains a separator.
    EXPECT_EQ(SlotsUtil::FormatN0(999.5f), "1,000");
}

class ThemeTest : public SlotsTest {
protected:
    // Builds a symbol template whose name is also its number. The cell finds its background and
    // label through references to the two named children, so those names must match.
    std::shared_ptr<engine::GameObject> NumberSymbol(const std::string& n) {
        return engine::Template::Parse(R"({"name": ")" + n + R"(", "components": [
            {"type": "Theme2SlotsCell", "fields": {"bg": {"$ref": "Bg", "component": "UITexture"},
                                                    "winValeLabel": {"$ref": "Value", "component": "UILabel"}}}],
            "children": [{"name": "Bg", "components": [{"type": "UITexture"}]},
                         {"name": "Value", "components": [{"type": "UILabel"}]}]})",
                                       n, n + ".prefab.json", {});
    }
    MachineSpec NumberSpec(float width) {
        MachineSpec spec;
        // "x" is there for the test of a symbol that has no number.
        for (const char* n : {"40", "5", "2", "x"}) spec.symbols.emplace_back(n, NumberSymbol(n));
        spec.pitch = 240.0f;
        width_ = width;
        return spec;
    }
    std::shared_ptr<SlotsController> NumberMachine(float width) {
        auto c = Machine(NumberSpec(width));
        // Must be set before a reel's InitData, since the cells take their width from it.
        c->symbolWidth = width;
        return c;
    }
    static std::string Amount(const SlotsCell& cell) {
        // Casting to a reference throws if the cell is of another type, so a wrong symbol fails
        // the test instead of reading a null pointer.
        return dynamic_cast<const Theme2SlotsCell&>(cell).winValeLabel->text();
    }
    float width_ = 0;
};

TEST_F(ThemeTest, ACellShowsTheStakeTimesItsNumberSizedToItsWidth) {
    SlotsData::bet = 2.5f;
    auto c = NumberMachine(270.4f);
    auto reel = Reel<Theme2SlotsReel>(*c);
    reel->InitData({"2", "40", "40", "40", "40"}, 0);
    // Sizes and amounts are filled in when a cell starts, so nothing can be checked before this
    // frame.
    Step();  // the cells start
    auto& cell = dynamic_cast<Theme2SlotsCell&>(*reel->slotsCells[0]);
    EXPECT_EQ(cell.defaultWidth, 270);
    EXPECT_EQ(cell.defaultHeight, 240);
    EXPECT_EQ(cell.bg->width(), 270);
    EXPECT_EQ(cell.bg->height(), 240);
    EXPECT_EQ(cell.slotsReel(), reel.get());
    // 2.5 * 40 = 100, short enough to need no unit.
    EXPECT_EQ(Amount(cell), "100");
    // A new symbol of the reel refreshes every started cell of it from its own number.
    SlotsData::bet = 50.0f;
    reel->ResetBoard({"40", "5"});
    EXPECT_EQ(Amount(*reel->slotsCells[0]), "2K");
    // This position was not in the new board, yet its text moved from 100 to 2K: 50 * 40 = 2000,
    // refreshed through the reel's callback.
    EXPECT_EQ(Amount(*reel->slotsCells[2]), "2K");
    // The "5" cell is newly made and has to start before it can show 50 * 5 = 250.
    Step();
    EXPECT_EQ(Amount(*reel->slotsCells[1]), "250");
}

TEST_F(ThemeTest, WideCellsUseLongerAmountsAndHalvesRoundToEven) {
    SlotsData::bet = 50.0f;
    // 540.5 is exactly halfway and goes to the even 540; rounding halves up would give 541. The
    // wider cell then shows 2000 in full where a 270-wide one shows 2K.
    auto c = NumberMachine(540.5f);  // rounds to 540: numLen 4
    auto reel = Reel<Theme2SlotsReel>(*c);
    reel->InitData({"2", "40", "40", "40", "40"}, 0);
    Step();
    auto& cell = dynamic_cast<Theme2SlotsCell&>(*reel->slotsCells[0]);
    EXPECT_EQ(cell.defaultWidth, 540);
    EXPECT_EQ(Amount(cell), "2,000");
}

TEST_F(ThemeTest, ACellMovedToAnotherReelListensThereAndABadNumberLeavesTheLabel) {
    SlotsData::bet = 1.0f;
    auto c = NumberMachine(270.0f);
    auto a = Reel<Theme2SlotsReel>(*c, 0);
    auto b = Reel<Theme2SlotsReel>(*c, 1);
    a->InitData({"2", "40", "40", "40", "40"}, 0);
    b->InitData({"2", "5", "5", "5", "5"}, 1);
    Step();
    // Back to the pool from reel a, out again on reel b.
    auto moved = a->slotsCells[0];
    // Replacing the "40" in the first position sends its copy back to the pool, where reel b can
    // pick it up.
    a->ResetBoard({"2"});
    SlotsData::bet = 100.0f;
    b->ResetBoard({"40"});
    // Stops the test if another copy came out, because the checks below are about one cell
    // changing reels.
    ASSERT_EQ(b->slotsCells[0], moved) << "the pool handed the same copy out again";
    EXPECT_EQ(dynamic_cast<Theme2SlotsCell&>(*moved).slotsReel(), b.get());
    EXPECT_EQ(Amount(*moved), "4K");
    // Reel a's new symbols no longer reach it, reel b's do.
    SlotsData::bet = 2.0f;
    a->ResetBoard({"5"});
    // With a stake of 2 a refresh would show 80, so the old 4K proves the handler on reel a was
    // removed when the cell moved.
    EXPECT_EQ(Amount(*moved), "4K");
    b->ResetBoard({"40", "5"});
    EXPECT_EQ(Amount(*moved), "80");
    // A symbol that is not a number: a warning, the label as it was.
    warnings.clear();
    moved->symbolName = "x";
    // Called by hand in place of a new symbol on the reel, so the warning can come from this cell
    // alone.
    dynamic_cast<Theme2SlotsCell&>(*moved).InitData(nullptr);
    EXPECT_EQ(Amount(*moved), "80");
    // Guards the access to the first warning on the next line.
    ASSERT_FALSE(warnings.empty());
    EXPECT_NE(warnings[0].find("not an unsigned whole number"), std::string::npos);
    // A destroyed cell leaves the reel's handlers.
    const int before = b->instanceSymbolCallBack.Count();
    engine::DestroyImmediate(moved->gameObject());
    // A handler left behind would be called for a dead cell at the reel's next symbol. The count
    // drops by exactly one, so the other cells stay subscribed.
    EXPECT_EQ(b->instanceSymbolCallBack.Count(), before - 1);
}

}  // namespace
