// The ball-drop board and its balls on the real engine and the fixed-point physics: the pool
// and the shot entry points, recharge power, the contact rules of every node type, the
// ball-finished event and its order, the recycle timer, and the node effects.

#include "vuzirball/board_fixture.h"

#include <gmock/gmock.h>

#include "physics/Entity.h"

namespace {

using namespace vuzirball_test;
using ::testing::HasSubstr;

// Columns of trigger nodes under five launch points (x = -800, -400, 0, 400, 800); each ball
// falls straight down through its column.
std::string ColumnBoard(const std::string& managerFields = "") {
    // The %ID%, %S1% and %S2% marks stand for component ids within this board's JSON. A "$ref" is
    // matched by number, so the ids put here must be the ones given to the ring sprites in the
    // same node.
    const std::string rechargeNode = R"({"type": "VuzirBallRechargeNode", "id": %ID%, "fields": {"firstRingSp": {"$ref": %S1%}, "secondRingSp": {"$ref": %S2%}}})";
    // Each replace swaps the first occurrence of a mark and works on a fresh copy of the template.
    // All three marks are four characters long, which is why the length is always 4.
    // recharge(2001, 2002, 2003) gives component 2001 with its rings at 2002 and 2003.
    auto recharge = [&](int id, int s1, int s2) {
        std::string c = rechargeNode;
        c.replace(c.find("%ID%"), 4, std::to_string(id));
        c.replace(c.find("%S1%"), 4, std::to_string(s1));
        c.replace(c.find("%S2%"), 4, std::to_string(s2));
        return c;
    };
    auto sprite = [](const char* name, int id) {
        return std::string(R"({"name": ")") + name + R"(", "components": [{"type": "UISprite", "id": )" + std::to_string(id) + "}]}";
    };
    // The order of this list gives each launch point its index, which is what the shot calls take:
    // 0 is x = -800 and 4 is x = 800. No node stands at x = 800, so a ball from launch point 4
    // meets nothing. managerFields is appended right after the rechargeNode field, so it must
    // begin with its own comma.
    return BoardJson(
        {-800, -400, 0, 400, 800},
        {// column 0: a hole around the launch point (left within 0.1 s by a fast ball), a hole below
         TriggerNode("Top", -800, 0, 60, 10, R"({"type": "VuzirBallNode", "fields": {"nodeType": 2, "rewardResultType": 1}})"),
         TriggerNode("Below", -800, -200, 300, 20, R"({"type": "VuzirBallNode", "fields": {"nodeType": 2, "rewardResultType": 2}})"),
         // column 1: two side-force nodes (the second a ring node), then a hole
         TriggerNode("EF1", -400, -100, 300, 20, R"({"type": "VuzirBallNode", "fields": {"nodeType": 1}})"),
         TriggerNode("EF2", -400, -200, 300, 20, R"({"type": "VuzirBallSRingNode", "fields": {"nodeType": 1}})", R"({"name": "Light"})"),
         TriggerNode("Hole4", -400, -400, 400, 20, R"({"type": "VuzirBallNode", "fields": {"nodeType": 2, "rewardResultType": 4}})"),
         // column 2: two recharge nodes, then hole 5
         TriggerNode("Recharge1", 0, -100, 60, 20, recharge(2001, 2002, 2003), sprite("Ring1", 2002) + "," + sprite("Ring2", 2003)),
         TriggerNode("Recharge2", 0, -200, 60, 20, recharge(2004, 2005, 2006), sprite("Ring1", 2005) + "," + sprite("Ring2", 2006)),
         TriggerNode("Hole5", 0, -400, 60, 20, R"({"type": "VuzirBallNode", "fields": {"nodeType": 2, "rewardResultType": 5}})"),
         // column 3: a filter
         TriggerNode("Filter", 400, -200, 60, 20, R"({"type": "VuzirBallNode", "fields": {"nodeType": 4, "rewardResultType": 3}})")},
        R"(, "rechargeNode": {"$ref": 2001})" + managerFields);
}

class Board : public VuzirBallTest {};

TEST_F(Board, PoolIsFilledAndAsleepAndNamesCountAcrossGames) {
    VuzirBallManager& board = DemoBoard();
    ASSERT_EQ(board.Pool().size(), 100u);
    EXPECT_FALSE(board.HasRunningBall());
    for (engine::GameObject* ball : board.Pool()) {
        const auto& body = ball->GetComponent<PhysicsBaseEntity>()->PhyEntity();
        // The island is dereferenced on the next line, so a missing body or island has to stop the
        // test here.
        ASSERT_TRUE(body && body->Island() != nullptr);
        EXPECT_FALSE(body->Island()->IsActive()) << "a pool ball is awake in the space";
    }
    // The arguments are the launch index, the shot force, the side-force direction and strength,
    // and the expected key. An empty key means that no result is expected of the ball.
    VuzirBallItem* first = board.ShotVuzirBallWithParamAndRe(1, 5, 1, 10, "");
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first->gameObject()->name(), "VuzirBall1");
    // The parent tells where a ball is: under its launch point while in play, under the pool
    // transform once it is back. The check after RecycleItem relies on the same rule.
    EXPECT_EQ(first->gameObject()->parent(), board.shotPosList[1]);
    EXPECT_TRUE(board.HasRunningBall());
    EXPECT_TRUE(first->Entity()->PhyEntity()->Island()->IsActive());
    first->RecycleItem();
    EXPECT_FALSE(board.HasRunningBall());
    EXPECT_EQ(first->gameObject()->parent(), board.PoolTransform());
    // A new game: the numbering goes on.
    board.SetCurGameBallNum(3);
    // This entry point takes the launch object instead of an index, adds a reward number as its
    // last argument and returns the game object, not the item.
    engine::GameObject* next = board.ShotVuzirBallWithParam(board.shotPosList[0], 5, 0, 0, "0-1", 7);
    ASSERT_NE(next, nullptr);
    EXPECT_EQ(next->name(), "VuzirBall2");
    EXPECT_EQ(next->GetComponent<VuzirBallItem>()->GetRewardNum(), 7);
    // A ball given back twice is one free ball.
    board.GiveBackBall(next);
    // Both balls shot in this test are back by now, so a second entry for the same ball would make
    // the pool 101. A duplicate would let one ball be handed out for two shots.
    board.GiveBackBall(next);
    EXPECT_EQ(board.Pool().size(), 100u);
}

TEST_F(Board, ShotEntryPointsAndTheirFailures) {
    VuzirBallManager& board = DemoBoard();
    // Both indices lie outside the launch list, one past its end and one below its start. The call
    // must throw, not return null, because null is the answer for an empty pool.
    EXPECT_THROW(board.ShotVuzirBallWithParamAndRe(5, 5, 0, 0, ""), std::out_of_range);
    EXPECT_THROW(board.ShotVuzirBallWithParamAndRe(-1, 5, 0, 0, ""), std::out_of_range);
    // The count is still 100, so the index is checked before a ball leaves the pool. In the other
    // order each bad call would lose one ball.
    EXPECT_EQ(board.Pool().size(), 100u) << "a bad index takes no ball";
    VuzirBallItem* ball = board.ShotVuzirBallWithParamAndRe(2, 17, 2, 40, "1-3");
    ASSERT_NE(ball, nullptr);
    EXPECT_EQ(ball->shotDataStr, "1-3");
    EXPECT_EQ(ball->dataS.shotMachineId, 2);
    EXPECT_EQ(ball->dataS.shotForce, 17);
    EXPECT_EQ(ball->dataS.efForceDir, ForceDir::Right);
    EXPECT_EQ(ball->dataS.efForceStrength, 40);
    // durationTime has two meanings: it holds the time of the shot while the ball flies, and the
    // length of the flight once a result has been set.
    EXPECT_FLOAT_EQ(ball->dataS.durationTime, static_cast<float>(Now()));
    EXPECT_EQ(ball->efForce.x, 40.0f);
    // The shot is one impulse of 100 x the force on a body of mass 100.
    EXPECT_NEAR(ball->Entity()->PhyEntity()->LinearVelocity.Y.ToDouble(), -17.0, 1e-5);

    // SetParams: Down and unknown values store the numbers and give no side force.
    const struct { int dir, strength; float x; } cases[] = {{1, 30, -30}, {2, 30, 30}, {3, 50, 0}, {0, 9, 0}, {7, 9, 0}};
    // The same ball goes through all the cases, so each call must replace what the one before
    // left. After {2, 30} gives x = 30, {3, 50} has to bring x back to 0 while the record still
    // stores 50.
    for (const auto& c : cases) {
        ball->SetParams(c.dir, c.strength);
        EXPECT_EQ(ball->efForce.x, c.x) << c.dir;
        EXPECT_EQ(static_cast<int>(ball->dataS.efForceDir), c.dir);
        EXPECT_EQ(ball->dataS.efForceStrength, c.strength);
    }

    // The empty pool: a warning and no ball.
    for (int i = 0; i < 99; ++i) ASSERT_NE(board.ShotVuzirBallWithParamAndRe(0, 5, 0, 0, ""), nullptr);
    // One ball was taken at the top of the test and 99 in the loop, which makes the pool's 100. No
    // frame has run since, so no ball can have come back by itself.
    EXPECT_EQ(board.ShotVuzirBallWithParamAndRe(0, 5, 0, 0, ""), nullptr);
    EXPECT_EQ(board.ShotVuzirBallWithParam(board.shotPosList[0], 5, 0, 0, "", 0), nullptr);
    EXPECT_THAT(warnings, testing::Contains(HasSubstr("no free ball")));
}

TEST_F(Board, RechargePowerIsClampedAndShownOnBothRings) {
    VuzirBallManager& board = DemoBoard();
    ASSERT_NE(board.rechargeNode, nullptr);
    EXPECT_EQ(board.rechargeNode->nodeType, VuzirBallNodeType::RechargePowerNode) << "the template says NormalNode";
    const struct { int start; bool add; int value; int power; } cases[] = {
        {0, false, 150, 100}, {10, true, -30, 0}, {0, false, 37, 37}, {90, true, 25, 100}, {0, false, -5, 0}};
    // The sum is clamped, not the value added: 10 - 30 = -20 becomes 0, and 90 + 25 = 115 becomes
    // 100. SetRechargeValue ignores the starting power and clamps its argument, so 150 becomes 100
    // and -5 becomes 0.
    for (const auto& c : cases) {
        // The start value is written straight to the field, which leaves the rings as they were. A
        // correct fill afterwards therefore proves that the call under test refreshed them.
        board.rechargePower = c.start;
        if (c.add) {
            board.AddRechargePower(c.value);
        } else {
            board.SetRechargeValue(c.value);
        }
        EXPECT_EQ(board.RechargePower(), c.power);
        // The power runs from 0 to 100 and the sprite's fill from 0 to 1, so a power of 37 shows
        // as 0.37.
        EXPECT_FLOAT_EQ(board.rechargeNode->firstRingSp->fillAmount(), c.power / 100.0f);
        EXPECT_FLOAT_EQ(board.rechargeNode->secondRingSp->fillAmount(), c.power / 100.0f);
    }
    // A missing ring is logged; the other is still set.
    board.rechargeNode->firstRingSp = nullptr;
    board.SetRechargeValue(50);
    EXPECT_THAT(errors, testing::Contains("VuzirBall Error: firstRingSp is null"));
    EXPECT_FLOAT_EQ(board.rechargeNode->secondRingSp->fillAmount(), 0.5f);
}

TEST_F(Board, AResultEndsTheFlightInOrderAndRaisesTheEvent) {
    VuzirBallManager& board = BoardFrom(ColumnBoard());
    struct Seen { int reward; float duration; RewardResultType resultType; engine::GameObject* parent; int ballNum; };
    std::vector<Seen> seen;
    // The handler captures locals by reference, so it may run only while this test's scope is
    // alive.
    VuzirBallManager::onBallDownOver.Add([&](const std::string& name, const ScriptObject& o) {
        EXPECT_EQ(name, "OnBallDownOver");
        auto* go = dynamic_cast<engine::GameObject*>(o.object());
        ASSERT_NE(go, nullptr);
        auto item = go->GetComponent<VuzirBallItem>();
        // The values are copied inside the handler because the ball's record changes as soon as
        // the event returns: durationTime becomes the flight time and resultType the hole's
        // result. Reading them after the run would show only the final state.
        seen.push_back({item->GetRewardType(), item->dataS.durationTime, item->dataS.resultType, go->parent(), board.curGameBallNum});
        // The count is 0 when the ball finishes, and the board writes 0 - 1 = -1 after the
        // handlers have run. The 50 is therefore lost, and a handler cannot change the count this
        // way.
        board.SetCurGameBallNum(50);  // overwritten by the value read before the event, minus one
    });
    const struct { int force; int reward; } cases[] = {{200, 2}, {1, 1}};  // fast: the top hole is left within 0.1 s
    // Both balls start inside the hole Top. At force 200 the ball leaves it within 0.1 s, so that
    // contact is ignored and the hole Below gives 2. At force 1 it stays longer and Top itself
    // gives 1.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.force);
        seen.clear();
        board.SetCurGameBallNum(0);
        const double shotAt = Now();
        // The expected key is the launch index and the result joined by a dash, so "0-2" means
        // launch point 0 ending in result 2.
        VuzirBallItem* ball = board.ShotVuzirBallWithParamAndRe(0, c.force, 0, 0, "0-" + std::to_string(c.reward));
        engine::GameObject* launch = board.shotPosList[0];
        Seconds(3);
        ASSERT_EQ(seen.size(), 1u);
        EXPECT_EQ(seen[0].reward, c.reward);
        EXPECT_FLOAT_EQ(seen[0].duration, static_cast<float>(shotAt)) << "the record still holds the shot time";
        EXPECT_EQ(seen[0].resultType, RewardResultType::Empty) << "the result is set after the event";
        EXPECT_EQ(seen[0].parent, launch) << "the ball is still in play";
        EXPECT_EQ(board.GetCurGameBallNum(), -1);
        EXPECT_EQ(ball->dataS.resultType, static_cast<RewardResultType>(c.reward));
        EXPECT_GT(ball->dataS.durationTime, 0.1f);
        EXPECT_LT(ball->dataS.durationTime, 3.0f);
        EXPECT_TRUE(ball->isRecycle);
        EXPECT_FALSE(board.HasRunningBall());
        // The expected key matched: the tool counted a right one and recorded the shot.
        EXPECT_EQ(Tool().rightCount, c.force == 200 ? 1 : 2);
    }
    // The tool files each finished ball twice: under its launch index, and under 100 plus its
    // result. The two shots from launch point 0 therefore share list 0, while list 102 holds just
    // the fast one.
    ASSERT_NE(Tool().ListOf(100 + 2), nullptr);
    EXPECT_EQ(Tool().ListOf(100 + 2)->size(), 1u);
    EXPECT_EQ(Tool().ListOf(0)->size(), 2u);
}

TEST_F(Board, SideForceOnlyAtTheFirstSideForceNode) {
    VuzirBallManager& board = BoardFrom(ColumnBoard());
    VuzirBallItem* ball = board.ShotVuzirBallWithParamAndRe(1, 1, 2, 50, "");
    std::vector<double> vx;
    // The sideways speed is sampled as each contact ends. Once the ball is recycled its velocity
    // no longer belongs to the flight, so the guard leaves out the contact with the hole.
    ball->Entity()->CollisionEndedNotify.Add([&](physics::Collidable&, physics::Collidable&, physics::CollidablePair&) {
        if (!ball->isRecycle) vx.push_back(ball->Entity()->PhyEntity()->LinearVelocity.X.ToDouble());
    });
    auto ring = board_->FindChild("EF2")->GetComponent<VuzirBallSRingNode>();
    bool litAtSecond = false;
    ball->Entity()->CollisionEndedNotify.Add([&](physics::Collidable&, physics::Collidable& other, physics::CollidablePair&) {
        // The light must be read at the moment the contact ends, because it goes dark again after
        // a 0.1 s tick. By the end of the run it would tell nothing.
        if (PhysicsBaseEntity::OwnerOf(other.OwningEntity()) == board_->FindChild("EF2")) litAtSecond = ring->efGo->activeSelf();
    });
    Seconds(3);
    ASSERT_GE(vx.size(), 2u);
    // A strength of 50 to the right becomes a sideways speed of 50. Had both nodes pushed the
    // ball, the second sample would read 100.
    EXPECT_NEAR(vx[0], 50.0, 1e-5);
    EXPECT_NEAR(vx[1], 50.0, 1e-5) << "the second side-force node added force";
    EXPECT_TRUE(litAtSecond) << "the second side-force node still plays its effect";
    EXPECT_EQ(ball->dataS.resultType, RewardResultType::Result4);
}

TEST_F(Board, RechargeContactsCountWhetherOrNotTheyCharge) {
    VuzirBallManager& board = BoardFrom(ColumnBoard());
    const struct { bool canRecharge; int power; } cases[] = {{true, 50}, {false, 0}};
    for (const auto& c : cases) {
        // The power belongs to the board and outlasts a ball. Without this reset the second case
        // would start from the 50 left by the first and could not show 0.
        board.SetRechargeValue(0);
        board.SetCanRechargeState(c.canRecharge);
        VuzirBallItem* ball = board.ShotVuzirBallWithParamAndRe(2, 1, 0, 0, "2-5");
        Seconds(3);
        // The ball passes two recharge nodes, and contactTimes counts both even with charging
        // switched off. The count is part of a record's key, so it must not depend on whether
        // power was added.
        EXPECT_EQ(ball->dataS.contactTimes, 2);
        EXPECT_EQ(ball->dataS.resultType, RewardResultType::Result5);
        EXPECT_EQ(board.RechargePower(), c.power);
        EXPECT_FLOAT_EQ(board.rechargeNode->firstRingSp->fillAmount(), c.power / 100.0f);
    }
    EXPECT_EQ(Tool().rightCount, 2) << "the key 2-5 matched both times";
}

TEST_F(Board, AFilterRaisesNoEventTurnsEmptyAndCountsDown) {
    VuzirBallManager& board = BoardFrom(ColumnBoard());
    int events = 0;
    VuzirBallManager::onBallDownOver.Add([&](const std::string&, const ScriptObject&) { ++events; });
    board.SetCurGameBallNum(2);
    VuzirBallItem* ball = board.ShotVuzirBallWithParamAndRe(3, 1, 0, 0, "");
    Seconds(3);
    EXPECT_EQ(events, 0);
    // The filter lowers the count from 2 to 1 just as a hole does. Only the event is left out, so
    // listeners cannot count finished balls from events alone.
    EXPECT_EQ(board.GetCurGameBallNum(), 1);
    // The template gave this node result 3. The rule rewrites the node itself, not just the ball's
    // record, so the change remains for later balls.
    EXPECT_EQ(board_->FindChild("Filter")->GetComponent<VuzirBallNode>()->rewardResultType, RewardResultType::Empty);
    EXPECT_EQ(ball->dataS.resultType, RewardResultType::Empty);
    EXPECT_TRUE(ball->isRecycle);
    // An Empty result has the value 0, so a ball ended by a filter is filed under list 100.
    EXPECT_EQ(Tool().ListOf(100)->size(), 1u);
}

// A ball given back while it is inside a node (the scripts' GiveBackBall) ends its pairs with
// collision-ended events; a recycled ball applies no rule, so nothing is raised or counted.
TEST_F(Board, ABallGivenBackInsideANodeRaisesNothing) {
    // Tall trigger nodes reaching down past the floor: a ball comes to rest inside its node.
    auto tall = [](const char* name, float x, const std::string& node) {
        // The node text is placed before a single closing brace, so it must be a complete JSON
        // object by itself.
        return TriggerNode(name, x, -1100, 300, 2000, R"({"type": "VuzirBallNode", "fields": )" + node + "}");
    };
    // The nodes stand in the order of the launch points, so launch 0 tests a hole, 1 a filter and
    // 2 a recharge node. The filter names no result and so starts as Result1, which the last check
    // of the test relies on.
    VuzirBallManager& board = BoardFrom(BoardJson({-800, 0, 800}, {tall("Hole", -800, R"({"nodeType": 2, "rewardResultType": 3})"),
                                                                    tall("Filter", 0, R"({"nodeType": 4})"),
                                                                    tall("Charge", 800, R"({"nodeType": 3})")}));
    int events = 0;
    VuzirBallManager::onBallDownOver.Add([&](const std::string&, const ScriptObject&) { ++events; });
    for (int launch = 0; launch < 3; ++launch) {
        SCOPED_TRACE(launch);
        board.SetCurGameBallNum(5);
        VuzirBallItem* ball = board.ShotVuzirBallWithParamAndRe(launch, 1, 0, 0, "");
        bool inside = false, ended = false;
        ball->Entity()->ContactCreatedNotify.Add(
            [&](physics::Collidable&, physics::Collidable&, physics::CollidablePair&, const physics::Contact&) { inside = true; });
        ball->Entity()->CollisionEndedNotify.Add([&](physics::Collidable&, physics::Collidable&, physics::CollidablePair&) { ended = true; });
        Seconds(1);
        ASSERT_TRUE(inside);
        ASSERT_FALSE(ended) << "the ball rests inside its node";
        board.GiveBackBall(ball->gameObject());
        // No frame runs between the call and this check, so the pairs end inside GiveBackBall
        // itself. The ball has to count as recycled by then, or its collision-ended handling would
        // apply the node's rule.
        EXPECT_TRUE(ended) << "giving back ends the ball's pairs";
        EXPECT_TRUE(ball->isRecycle);
        EXPECT_EQ(ball->gameObject()->parent(), board.PoolTransform());
        Seconds(21);  // past the recycle timer's 20 s
        EXPECT_FALSE(ball->RecycledByTimer()) << "giving back stopped the timer";
        EXPECT_EQ(events, 0);
        EXPECT_EQ(board.GetCurGameBallNum(), 5);
        EXPECT_EQ(ball->dataS.contactTimes, 0);
        EXPECT_EQ(ball->dataS.resultType, RewardResultType::Empty);
        EXPECT_FALSE(board.HasRunningBall());
        EXPECT_FALSE(VuzirBallTestManager::IsValid()) << "no ball finished, so nothing was reported";
    }
    EXPECT_EQ(board_->FindChild("Filter")->GetComponent<VuzirBallNode>()->rewardResultType, RewardResultType::Result1)
        << "the filter's rule never ran";
}

TEST_F(Board, ABallThatMeetsNoNodeReturnsTwentySecondsAfterItsShot) {
    VuzirBallManager& board = BoardFrom(ColumnBoard());
    int events = 0;
    VuzirBallManager::onBallDownOver.Add([&](const std::string&, const ScriptObject&) { ++events; });
    board.SetCurGameBallNum(4);
    VuzirBallItem* ball = board.ShotVuzirBallWithParamAndRe(4, 1, 0, 0, "");
    // The two waits bracket the limit: at 19.9 s the ball is still in play, and at 20.1 s the
    // timer has taken it back.
    Seconds(19.9);
    EXPECT_FALSE(ball->isRecycle);
    EXPECT_TRUE(board.HasRunningBall());
    Seconds(0.2);
    EXPECT_TRUE(ball->isRecycle);
    // isRecycle is also set when a ball finishes or is given back. RecycledByTimer is what tells a
    // timeout from those.
    EXPECT_TRUE(ball->RecycledByTimer());
    EXPECT_FALSE(board.HasRunningBall());
    EXPECT_EQ(events, 0);
    EXPECT_EQ(board.GetCurGameBallNum(), 4);
    EXPECT_EQ(VuzirBallTestManager::IsValid(), false) << "no ball finished, so no tool was made";
}

TEST_F(Board, RingNodeLightsForOneTickOrUntilItsRemainingTimeRunsOut) {
    DemoBoard();
    auto ring = board_->FindChild("Pins/Ring1_2")->GetComponent<VuzirBallSRingNode>();
    ASSERT_NE(ring->efGo, nullptr);
    EXPECT_FALSE(ring->efGo->activeSelf()) << "the light starts dark";
    // One contact: lit for one 0.1 s tick.
    ring->PlayContactEffect();
    EXPECT_TRUE(ring->efGo->activeSelf());
    // The two waits fall on either side of the tick's end: 0.08 s is inside it, and 0.08 + 0.04 =
    // 0.12 s is past it.
    Seconds(0.08);
    EXPECT_TRUE(ring->efGo->activeSelf());
    Seconds(0.04);
    EXPECT_FALSE(ring->efGo->activeSelf());
    // A second contact 0.05 s after the first: dark at the end of the second tick (0.2 s).
    ring->dispareTime = 0;
    const double start = Now();
    ring->PlayContactEffect();
    Seconds(0.05);
    ring->PlayContactEffect();
    // Each contact adds one tick of 0.1 s to the remaining time, so two contacts from 0 give 0.2.
    // The second contact extends the light and does not restart it.
    EXPECT_FLOAT_EQ(ring->dispareTime, 0.2f);
    while (ring->efGo->activeSelf() && Now() - start < 1) Frame();
    EXPECT_NEAR(Now() - start, 0.2, 0.021);
}

TEST_F(Board, HoleEffectsRestartWhatIsSetAndSkipTheRest) {
    DemoBoard();
    // Hole 2 has no effects; hole 1 a particle effect and an alpha tween only.
    EXPECT_NO_THROW(board_->FindChild("Holes/Hole2")->GetComponent<VuzirBallNode>()->PlayContactEffect());
    auto hole = board_->FindChild("Holes/Hole1")->GetComponent<VuzirBallRewardHoleNode>();
    ASSERT_NE(hole, nullptr);
    ASSERT_NE(hole->tweenEffect, nullptr);
    EXPECT_EQ(hole->tween, nullptr);
    EXPECT_EQ(hole->tweenPosEffect, nullptr);
    // With the particle effect cleared as well, PlayContactEffect must step over three unset
    // members and still reach the tween.
    hole->enterHolePar = nullptr;  // only the alpha tween left
    // One second lets the tween run to its end. From a factor of 1, the 0 read right after the
    // call can only come from a restart.
    Seconds(1);
    EXPECT_FLOAT_EQ(hole->tweenEffect->tweenFactor(), 1.0f);
    hole->PlayContactEffect();
    EXPECT_FLOAT_EQ(hole->tweenEffect->tweenFactor(), 0.0f);
    Seconds(0.1);
    EXPECT_GT(hole->tweenEffect->tweenFactor(), 0.0f);
    EXPECT_LT(hole->tweenEffect->tweenFactor(), 1.0f);
}

TEST_F(Board, OnDestroyGivesTheEngineItsPhysicsBack) {
    DemoBoard();
    EXPECT_FLOAT_EQ(engine::Time::fixedDeltaTime(), 0.02f);
    EXPECT_TRUE(PhysicsManager::Instance().Space()->ForceNoTreeRebuild());
    EXPECT_FALSE(engine::Physics::autoSimulation());
    // The board's parent is destroyed, and the board goes with it. DestroyImmediate works at once,
    // so the checks below need no frame in between.
    engine::DestroyImmediate(board_->parent());
    EXPECT_FALSE(VuzirBallManager::IsValid());
    EXPECT_TRUE(engine::Physics::autoSimulation());
}

TEST_F(Board, ASecondBoardGoesAwayAndLeavesTheFirstAlone) {
    VuzirBallManager& first = DemoBoard();
    // Loading another board moves board_ on to the new object, so the first one has to be
    // remembered before that.
    engine::GameObject* firstObject = board_;
    BoardFrom(ColumnBoard());
    Frame();
    EXPECT_EQ(VuzirBallManager::Instance(), &first);
    EXPECT_TRUE(engine::Object::IsAlive(firstObject));
    EXPECT_FALSE(engine::Physics::autoSimulation()) << "the second board gave the physics back";
    // The step count shows who drives the physics space. If the second manager were still stepping
    // it, one frame would add 2.
    const long long steps = PhysicsManager::Instance().Space()->StepCount();
    Frame();
    EXPECT_EQ(PhysicsManager::Instance().Space()->StepCount(), steps + 1) << "one step per physics step, not two";
    EXPECT_NE(first.ShotVuzirBallWithParamAndRe(0, 5, 0, 0, ""), nullptr);
}

TEST_F(Board, TheAudioManagerPlaysItsSources) {
    DemoBoard();
    auto audio = board_->GetComponent<VuzirBallAudioManager>();
    ASSERT_NE(audio, nullptr);
    ASSERT_NE(audio->contactNodeSrc, nullptr);
    auto clip = engine::AudioClip::Create("tick", 441, 1, 44100, false);
    audio->contactNodeSrc->set_clip(clip);
    audio->PlayContactNode();
    EXPECT_TRUE(audio->contactNodeSrc->isPlaying());
    // Without an argument the source plays its own clip. With one, the source is stopped and the
    // clip is played as a one-shot, which isPlaying does not report here, so the one-shot counter
    // is checked as well.
    audio->PlayContactNode(clip);
    EXPECT_FALSE(audio->contactNodeSrc->isPlaying()) << "stopped before the clip plays once";
    EXPECT_EQ(audio->contactNodeSrc->oneShotCount(), 1);
    EXPECT_NO_THROW(audio->PlayDownHoleAudio());  // not set on the template
    EXPECT_NO_THROW(audio->PlayBigNodeAudio());
}

}  // namespace
