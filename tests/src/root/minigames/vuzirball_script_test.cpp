// The ball-drop game driven by real scripts in the real Lua host: a script fires rows of the
// committed summary for a hole, hears every ball through "LuaAPI.UI.OnNotify" with
// "OnBallDownOver" (the host's hook-up) and reads where it ended with GetRewardType.

#include "vuzirball/board_fixture.h"

#include <gmock/gmock.h>

#include "src/core/no_modules.h"
#include "src/core/script_folder.h"
#include "core/LuaModule.h"
#include "lua/State.h"
#include "root/RadavClientBoot.h"

namespace {

// The Lua host, the log uploads and localisation reach the subsystems as in the app.
[[maybe_unused]] const bool kRootServices = (InstallRootServices(), true);

using namespace vuzirball_test;

// Adds a real Lua host to the board fixture, loaded with the committed ball-drop scripts.
class Scripts : public VuzirBallTest {
protected:
    void SetUp() override {
        VuzirBallTest::SetUp();
        folder_ = std::make_unique<ScriptFolder>("vuzirball_scripts");
        // Without overwrite_existing, fs::copy would throw on a file that the folder already
        // holds.
        fs::copy(fs::path(RADAV_SOURCE_DIR) / "tests/src/minigames/scripts/vuzirball", folder_->Scripts(),
                 fs::copy_options::overwrite_existing | fs::copy_options::recursive);
        module_ = std::make_shared<LuaModule>();
        ASSERT_TRUE(module_->Initialize(registry_));
    }
    // The host is released while the board fixture still stands, because it hooks into the
    // manager's static onBallDownOver. The folder goes last, after its user.
    void TearDown() override {
        module_->OnRelease();
        module_.reset();
        VuzirBallTest::TearDown();
        folder_.reset();
    }
    lua::State& S() { return *module_->lua(); }
    // Goes through a global, so paths and operators work as well as plain names, such as
    // "#Results" or "Results[1].left". Value_ is overwritten by each call.
    template <class T>
    T Eval(const std::string& expression) {
        S().DoString("Value_ = " + expression, "=test");
        return S().Get("Value_").As<T>();
    }

    std::unique_ptr<ScriptFolder> folder_;
    NoModules registry_;
    // Declared after registry_, so it is destroyed before the registry it was initialised with.
    std::shared_ptr<LuaModule> module_;
};

TEST_F(Scripts, ARowOfTheTableForHoleREndsInR) {
    DemoBoard();
    std::string sum = ReadAll(fs::path(RADAV_SOURCE_DIR) / "tools/shottable/tables/Sum/sum.txt");
    sum.erase(0, 3);  // the byte-order mark
    for (int hole : {1, 9, 17}) {
        SCOPED_TRACE(hole);
        // Emptied for each hole, so #Results counts this round's balls only.
        S().DoString("Results = {}", "=test");
        const int fired = S().GetFunction("FireRows").Invoke<int>(sum, hole, 6);
        // Game time enough for the balls to land; the zero ball count below confirms that none is
        // left.
        Seconds(16);
        const int n = Eval<int>("#Results");
        // Fatal on a mismatch, since the loop reads the entries by index, from 1 as Lua counts.
        ASSERT_EQ(n, fired);
        for (int i = 1; i <= n; ++i) {
            const std::string row = "Results[" + std::to_string(i) + "]";
            EXPECT_EQ(Eval<int>(row + ".reward"), hole);
            EXPECT_GT(Eval<int>(row + ".rewardNum"), 100);
        }
        EXPECT_EQ(VuzirBallManager::Instance()->GetCurGameBallNum(), 0);
        // Six balls were fired and the first to land still reports 6, not 5.
        EXPECT_EQ(Eval<int>("Results[1].left"), 6) << "the count goes down after the event";
    }
}

TEST_F(Scripts, TheScriptsSeeAndReplaceTheBoardsState) {
    // Creates the board first, because the script reaches it through M.Instance.
    VuzirBallManager& board = DemoBoard();
    S().DoString(R"(
        local M = VuzirBallGame.VuzirBallManager
        local board = M.Instance
        board:SetRechargeValue(150)
        Power = board.RechargePower
        board.RechargePower = 20
        board:AddRechargePower(-30)
        After = board.RechargePower
        Count = M.CacheBallCount
        Points = #board.shotPosList
        Running = board:HasRunningBall()
        local item = board:ShotVuzirBallWithParamAndRe(2, 9, 3, 50, "0-4")
        Dir, Strength, Key = item.dataS.efForceDir, item.dataS.efForceStrength, item.shotDataStr
        HasBody = item.Entity ~= nil
        item:RecycleItem()
        Back = board:HasRunningBall()
        ok, Bad = pcall(function() board:ShotVuzirBallWithParamAndRe(9, 5, 0, 0, "") end)
        M.onBallDownOver = function() end
    )", "=test");
    // 150 is capped at 100.
    EXPECT_EQ(Eval<int>("Power"), 100);
    // 20 - 30 would be -10; the power stops at 0.
    EXPECT_EQ(Eval<int>("After"), 0);
    EXPECT_EQ(Eval<int>("Count"), 100);
    // With five points, the shot from position 9 in the script's pcall is out of range.
    EXPECT_EQ(Eval<int>("Points"), 5);
    EXPECT_FALSE(Eval<bool>("Running"));
    EXPECT_EQ(Eval<int>("Dir"), 3);
    EXPECT_EQ(Eval<int>("Strength"), 50);
    EXPECT_EQ(Eval<std::string>("Key"), "0-4");
    EXPECT_TRUE(Eval<bool>("HasBody"));
    // Recycling the item took back the one ball in play.
    EXPECT_FALSE(Eval<bool>("Back"));
    // The failure reaches the script as an ordinary Lua error, so pcall catches it with its text.
    EXPECT_THAT(Eval<std::string>("Bad"), ::testing::HasSubstr("not in shotPosList"));
    EXPECT_EQ(VuzirBallManager::onBallDownOver.Count(), 1) << "assigning replaces the handlers (the host's hook-up too)";
    static_cast<void>(board);
}

}  // namespace
