// A spinning reel, stepped with a fixed frame time: what enters during a stop and where the
// results end, the 0.95-pitch cap, the speed curve and the speed level, the spring-back and the
// rest, the spin end across reels, long-symbol parts in the run-in (written, restored, replaced),
// a result joining a long picture being fed, long pictures leaving, and every direction resting.

#include "slots_support.h"

#include <optional>

namespace {

using engine::GameObject;
using slots::SlotsTest;

// Drives a spinning reel one fixed frame at a time and compares its cells, position and callbacks
// with figures worked out by hand. A test describes a machine with Spec(), builds it with
// Machine(), hangs a reel below it with Reel() and fills that with InitData() before Spin();
// StopSpin() then names the results, bottom cell first, and UntilRest() steps until the reel has
// settled. Where speedCurve is reset, the reel runs at 3000 units per second from the first frame,
// so a 0.125 s frame is cut from 375 units to 190 of the 200 pitch.
class SlotsMotionTest : public SlotsTest {
protected:
    // The result names R0 to R2 are not on the strip, so a test can tell a result from a run-in
    // symbol by its name alone. Rep is on neither list and can only show up as a replacement.
    MachineSpec Spec() {
        MachineSpec spec;
        for (const char* n : {"s0", "s1", "s2", "s3", "s4", "s5", "s6", "s7", "s8", "s9", "R0", "R1", "R2", "Rep"})
            spec.symbols.emplace_back(n, Symbol(n));
        return spec;
    }
    // The tests wrap indices with a literal 10, so the number of entries here and those
    // expressions have to change together.
    static std::vector<std::string> Strip() { return {"s0", "s1", "s2", "s3", "s4", "s5", "s6", "s7", "s8", "s9"}; }

    // Steps until the reel rests; the number of frames, or nullopt after `limit` frames.
    std::optional<int> UntilRest(SlotsReel& r, int limit = 400, float dt = kFrame) {
        for (int i = 1; i <= limit; ++i) {
            Step(dt);
            if (r.Completed()) return i;
        }
        return std::nullopt;
    }
};

TEST_F(SlotsMotionTest, AStopRunsInTheStripThenTheResultsThenOneMore) {
    auto c = Machine(Spec());
    c->speedCurve.reset();  // full speed at once
    auto reel = Reel(*c);
    // The seed makes the start index repeatable; the expected names are still worked out from
    // showImgIdx, so another seed would do as well.
    engine::Random::InitState(3);
    reel->InitData(Strip(), 0);
    std::vector<std::string> entered;
    std::vector<std::string> results;
    reel->instanceSymbolCallBack.Add([&](GameObject* go) { entered.push_back(go->GetComponent<SlotsCell>()->symbolName); });
    reel->onSetSprite.Add([&](GameObject* go) { results.push_back(go->GetComponent<SlotsCell>()->symbolName); });
    int rested = 0;
    reel->stopedCallBack.Add([&](GameObject* go) {
        EXPECT_EQ(go, reel->gameObject());
        ++rested;
    });
    reel->Spin();
    // Seven frames of 190 units make 1330, which is six shifts and 130 units over, so the stop
    // arrives while the reel stands between two pitches.
    Step(kFrame, 7);
    entered.clear();
    // showImgIdx is the strip index that enters next, and it counts downwards. It has to be read
    // before the stop, since the run-in moves it on.
    const int from = reel->showImgIdx;
    reel->StopSpin({"R0", "R1", "R2"});
    // Had this second call been taken, s1 would turn up in the results and in the shown cells
    // below.
    reel->StopSpin({"s1", "s1", "s1"});  // ignored during a stop
    ASSERT_TRUE(UntilRest(*reel));
    std::vector<std::string> expected;
    const auto strip = Strip();
    // The strip is read backwards and wraps: with from = 2 the run-in is s2, s1, s0, s9, s8.
    // Adding 10 keeps the left side of % from going negative.
    for (int k = 0; k < 5; ++k) expected.push_back(strip[static_cast<size_t>((from - k + 10) % 10)]);
    expected.insert(expected.end(), {"R0", "R1", "R2"});
    // The results do not use up strip entries, so the last symbol carries on at from - 5, right
    // after the five of the run-in. It ends in the waiting cell above the window.
    expected.push_back(strip[static_cast<size_t>((from - 5 + 10) % 10)]);
    EXPECT_EQ(entered, expected);
    EXPECT_EQ(results, (std::vector<std::string>{"R0", "R1", "R2"}));
    EXPECT_EQ(Shown(*reel), (std::vector<std::string>{"R0", "R1", "R2", expected.back()}));
    EXPECT_TRUE(reel->slotsCells[0]->isResult);
    EXPECT_FALSE(reel->slotsCells[3]->isResult);
    EXPECT_EQ(reel->stopOffset, 3);
    EXPECT_EQ(rested, 1);
    EXPECT_EQ(reel->gameObject()->localPosition, reel->defaultPos);
    // Rows are numbered again as cells shift, so after the stop the bottom cell is row 1 and the
    // waiting cell row 4, whichever objects they are.
    for (int j = 0; j < 4; ++j) EXPECT_EQ(reel->slotsCells[static_cast<size_t>(j)]->row, j + 1);
    Step(kFrame, 3);
    EXPECT_EQ(rested, 1) << "a resting reel stays put";
    EXPECT_TRUE(errors.empty());
}

TEST_F(SlotsMotionTest, AFrameNeverMovesMoreThanNinetyFivePercentOfAPitch) {
    auto c = Machine(Spec());
    c->speedCurve.reset();
    auto reel = Reel(*c);
    reel->InitData(Strip(), 0);
    reel->Spin();
    Step(0.1f);  // 3000 x 0.1 = 300
    EXPECT_FLOAT_EQ(reel->gameObject()->localPosition.y, 500.0f - 190.0f);
    EXPECT_FLOAT_EQ(reel->moveOffset, 190.0f);
    // The second frame is capped at 190 as well: 190 + 190 = 380, less one pitch of 200, leaves
    // 180. The cap keeps a frame below one pitch, so a long frame cannot skip a symbol.
    Step(0.1f);  // 380 in all: one shift, back by a pitch
    EXPECT_FLOAT_EQ(reel->moveOffset, 180.0f);
    EXPECT_FLOAT_EQ(reel->gameObject()->localPosition.y, 500.0f - 180.0f);
}

TEST_F(SlotsMotionTest, TheSpeedFollowsTheCurveAndTheSpeedLevelHalvesTheTimes) {
    for (float level : {1.0f, 2.0f}) {
        SlotsData::speedLevel = level;
        auto c = Machine(Spec());
        auto reel = Reel(*c);
        reel->InitData(Strip(), 0);
        reel->Spin();
        // The level multiplies the frame time: 6 x 0.125 s at level 1 and 3 x 0.25 s at level 2
        // reach the same point of the curve, where the speed is half of 3000.
        const int frames = level == 1.0f ? 6 : 3;  // 0.75 s of reel time
        Step(kFrame, frames);
        EXPECT_FLOAT_EQ(reel->speed, 1500.0f) << level;
        EXPECT_FLOAT_EQ(reel->spinLastTime, 0.75f);
        Step(kFrame, frames * 2);
        EXPECT_FLOAT_EQ(reel->speed, 3000.0f) << "stays at the top speed";
        // The spring-back takes 0.5 s of reel time: 4 frames, or 2 at level 2.
        int dampingFrame = -1;
        int frame = 0;
        // The callback runs inside Step(), so it captures frame by reference and notes the frame
        // in which the spring-back begins.
        reel->startDampingCallBack.Add([&](GameObject*) { dampingFrame = frame; });
        reel->StopSpin({"R0", "R1", "R2"});
        for (frame = 1; frame < 300 && !reel->Completed(); ++frame) Step();
        ASSERT_TRUE(reel->Completed());
        // The loop raises frame once more after the last step, so frame - 1 is the frame in which
        // the reel came to rest.
        EXPECT_EQ(frame - 1 - dampingFrame, level == 1.0f ? 4 : 2) << level;
        // Removes this level's machine so that it is not stepped along with the next one.
        engine::DestroyImmediate(c->gameObject());
    }
}

TEST_F(SlotsMotionTest, TheSpringBackRunsFromPastTheRestPositionBackToIt) {
    auto c = Machine(Spec());
    c->speedCurve.reset();
    auto reel = Reel(*c);
    reel->InitData(Strip(), 0);
    int damping = 0;
    reel->startDampingCallBack.Add([&](GameObject* go) {
        EXPECT_EQ(go, reel->gameObject());
        ++damping;
    });
    reel->Spin();
    reel->StopSpin({"R0", "R1", "R2"});
    while (!reel->inDamping) Step();
    EXPECT_EQ(damping, 1);
    // A frame can carry the reel further than 30 units past its rest position, so the place where
    // it stops is only bounded here, not compared exactly.
    EXPECT_LE(reel->gameObject()->localPosition.y, 500.0f - 30.0f) << "the overshoot reached dampingHeight";
    EXPECT_EQ(reel->dampingTo, (engine::Vector3{0, 470, 0}));
    Step();
    // The spring-back starts from dampingTo and not from where the reel happened to be. One frame
    // is 0.125 / 0.5 = a quarter of the time, hence 470 + 7.5 = 477.5; the next frame is halfway,
    // at 485.
    EXPECT_FLOAT_EQ(reel->gameObject()->localPosition.y, 470.0f + 30.0f * 0.25f);
    Step();
    EXPECT_FLOAT_EQ(reel->gameObject()->localPosition.y, 485.0f);
    Step(kFrame, 2);
    EXPECT_TRUE(reel->Completed());
    EXPECT_EQ(reel->gameObject()->localPosition.y, 500.0f);
    EXPECT_EQ(damping, 1) << "once, in the frame the spring-back begins";
    EXPECT_TRUE(reel->inDamping) << "kept until the next spin";
    // With a duration of 0 the reel rests in the frame after the overshoot is reached.
    c->dampingLastTime = 0.0f;
    reel->Spin();
    // Spin() has to clear the flag: if it stayed set, the wait below would end before the reel had
    // moved at all.
    EXPECT_FALSE(reel->inDamping);
    reel->StopSpin({"R0", "R1", "R2"});
    while (!reel->inDamping) Step();
    EXPECT_FALSE(reel->Completed());
    Step();
    EXPECT_TRUE(reel->Completed());
    EXPECT_EQ(reel->gameObject()->localPosition.y, 500.0f);
}

TEST_F(SlotsMotionTest, TheSpinEndComesOnceWhenEveryReelRests) {
    MachineSpec spec = Spec();
    spec.colCount = 2;
    auto c = Machine(spec);
    auto a = Reel(*c, 0);
    auto b = Reel(*c, 1);
    a->InitData(Strip(), 0);
    b->InitData(Strip(), 1);
    c->SetReel({a.get(), b.get()});
    int ends = 0;
    c->spinEndCallBack.Add([&] { ++ends; });
    // If this 1 were kept, the first reel to rest would bring the count to 2 and end the spin
    // while the other was still turning.
    c->stopCount = 1;  // left over: StartReelSpin resets it
    c->StartReelSpin(a.get());
    c->StartReelSpin(b.get());
    c->StartReelSpin(nullptr);
    EXPECT_EQ(c->stopCount, 0);
    Step(kFrame, 8);
    c->StopReelSpin(a.get(), {"R0", "R1", "R2"});
    ASSERT_TRUE(UntilRest(*a));
    // One of two reels rests, so the count waits at 1. The second makes it 2, which fires the
    // callback and puts the count back to 0 for the next spin.
    EXPECT_EQ(c->stopCount, 1);
    EXPECT_EQ(ends, 0);
    c->StopReelSpin(b.get(), {"R2", "R1", "R0"});
    ASSERT_TRUE(UntilRest(*b));
    EXPECT_EQ(ends, 1);
    EXPECT_EQ(c->stopCount, 0);
    Step(kFrame, 5);
    EXPECT_EQ(ends, 1);
    // A throwing handler is logged and the count still starts again.
    c->spinEndCallBack.Add([](void) { throw std::runtime_error("boom"); });
    // Called directly, with no reel moving: the counting handler takes ends from 1 to 2 and the
    // throwing one must not keep stopCount from being reset.
    c->SpinEndFunc();
    EXPECT_EQ(ends, 2);
    EXPECT_EQ(c->stopCount, 0);
}

class SlotsLongTest : public SlotsMotionTest {
protected:
    // A picture of three rows and its parts P1 to P3. preShowIdx belongs to P1 and sets how far
    // ahead in the strip a P1 result is written; Rep is the sole replacement, so the outcome of a
    // replacement is known.
    MachineSpec LongSpec(int preShowIdx) {
        MachineSpec spec = Spec();
        spec.symbols.emplace_back("Long", Symbol("Long", R"({"occupyRowCount": 3})"));
        for (const char* p : {"P1", "P2", "P3"})
            spec.symbols.emplace_back(p, Symbol(p, R"({"parentSymbolName": "Long"})"));
        spec.longs = {{"P1", preShowIdx}, {"P2", 0}, {"P3", 0}};
        spec.replacements = {"Rep"};
        return spec;
    }
};

TEST_F(SlotsLongTest, APartResultIsWrittenIntoTheRunInAndTheNextSpinRestoresIt) {
    auto c = Machine(LongSpec(4));
    c->speedCurve.reset();
    auto reel = Reel(*c);
    reel->InitData(Strip(), 0);
    reel->Spin();
    Step(kFrame, 3);
    const int from = reel->showImgIdx;
    // With from = 2 this is (2 - 4 + 10) % 10 = 8, the fifth and last entry to run in before the
    // results.
    const int idx = (from - 4 + 10) % 10;
    // A copy, because StopSpin() overwrites this very entry.
    const std::string before = reel->showReel[static_cast<size_t>(idx)];
    reel->StopSpin({"P1", "P2", "P3"});
    EXPECT_EQ(reel->showReel[static_cast<size_t>(idx)], "P1");
    EXPECT_EQ(reel->editLastIdx, idx);
    EXPECT_EQ(reel->editShowReelSymbolName, before);
    ASSERT_TRUE(UntilRest(*reel));
    reel->Spin();
    EXPECT_EQ(reel->showReel[static_cast<size_t>(idx)], before);
    // -1 means that no strip entry is waiting to be restored.
    EXPECT_EQ(reel->editLastIdx, -1);
}

TEST_F(SlotsLongTest, PartsInTheRunInAreReplacedForGood) {
    auto c = Machine(LongSpec(10));
    c->speedCurve.reset();
    auto reel = Reel(*c);
    std::vector<std::string> strip = Strip();
    reel->InitData(strip, 0);
    // Parts in the next five entries to run in, and one beyond them.
    const int from = reel->showImgIdx;
    reel->showReel[static_cast<size_t>((from - 1 + 10) % 10)] = "P2";
    reel->showReel[static_cast<size_t>((from - 3 + 10) % 10)] = "P3";
    reel->showReel[static_cast<size_t>((from - 6 + 10) % 10)] = "P1";
    reel->Spin();
    reel->StopSpin({"R0", "R1", "R2"});
    EXPECT_EQ(reel->showReel[static_cast<size_t>((from - 1 + 10) % 10)], "Rep");
    EXPECT_EQ(reel->showReel[static_cast<size_t>((from - 3 + 10) % 10)], "Rep");
    EXPECT_EQ(reel->showReel[static_cast<size_t>((from - 6 + 10) % 10)], "P1") << "beyond the run-in";
    ASSERT_TRUE(UntilRest(*reel));
    reel->Spin();
    // Unlike a P1 written in for a result, a replacement is not undone by the next Spin().
    EXPECT_EQ(reel->showReel[static_cast<size_t>((from - 1 + 10) % 10)], "Rep");
}

TEST_F(SlotsLongTest, AResultJoinsTheLongPictureBeingFedAndPicturesLeaveOneAtATime) {
    auto c = Machine(LongSpec(10));
    c->speedCurve.reset();
    auto reel = Reel(*c);
    reel->InitData(Strip(), 0);
    std::vector<std::string> announced;
    // The picture's cell has no symbolName, so its object name is noted instead and it appears in
    // the list as Long(Clone).
    reel->instanceSymbolCallBack.Add([&](GameObject* go) { announced.push_back(go->GetComponent<SlotsCell>()->symbolName.empty() ? go->name() : go->GetComponent<SlotsCell>()->symbolName); });
    reel->Spin();
    reel->StopSpin({"P1", "P2", "P3"});
    ASSERT_TRUE(UntilRest(*reel));
    // P1 opened the picture (announced in its place), P2 and P3 joined it.
    EXPECT_NE(std::find(announced.begin(), announced.end(), "Long(Clone)"), announced.end());
    EXPECT_EQ(std::count(announced.begin(), announced.end(), "P1"), 0);
    ASSERT_EQ(Shown(*reel)[0], "P1");
    SlotsCell* picture = reel->slotsCells[0]->longPicCell();
    ASSERT_NE(picture, nullptr);
    EXPECT_EQ(reel->slotsCells[1]->longPicCell(), picture);
    EXPECT_EQ(reel->slotsCells[2]->longPicCell(), picture);
    EXPECT_EQ(picture->slotReel(), reel.get());
    ASSERT_EQ(reel->longPicCellList.size(), 1u);
    // It entered above the window and went down with the cells: centred on the middle row now.
    EXPECT_FLOAT_EQ(picture->gameObject()->localPosition.y, 200.0f);
    // Spinning on, it leaves the window and goes back to the pool.
    reel->Spin();
    // Twelve frames of 190 units are eleven shifts, more than the three rows of the picture need
    // to pass out. The strip holds no parts, so no new picture takes its place.
    Step(kFrame, 12);
    EXPECT_TRUE(reel->longPicCellList.empty());
    // The raw pointer may still be read because the pool keeps the object, switched off, instead
    // of destroying it.
    EXPECT_FALSE(picture->gameObject()->activeSelf());
}

TEST_F(SlotsMotionTest, EveryDirectionComesToRest) {
    struct Case {
        SpinType type;
        SlotsDirection direction;
    };
    const Case cases[] = {
        {SpinType::Vertical, SlotsDirection::UpToDown},
        {SpinType::Vertical, SlotsDirection::DownToUp},
        {SpinType::Horizontal, SlotsDirection::LeftToRight},
        {SpinType::Horizontal, SlotsDirection::RightToLeft},
    };
    for (const Case& k : cases) {
        MachineSpec spec = Spec();
        spec.spinType = k.type;
        spec.direction = k.direction;
        auto c = Machine(spec);
        auto reel = Reel(*c);
        reel->InitData(Strip(), 0);
        int rested = 0;
        int ends = 0;
        reel->stopedCallBack.Add([&](GameObject*) { ++rested; });
        c->spinEndCallBack.Add([&] { ++ends; });
        c->StartReelSpin(reel.get());
        Step(kFrame, 10);
        const engine::Vector3 moving = reel->gameObject()->localPosition;
        EXPECT_FALSE(moving == reel->defaultPos) << static_cast<int>(k.direction);
        c->StopReelSpin(reel.get(), {"R0", "R1", "R2"});
        ASSERT_TRUE(UntilRest(*reel)) << static_cast<int>(k.direction);
        EXPECT_EQ(rested, 1);
        EXPECT_EQ(ends, 1);
        // An exact comparison: the reel must be put on its rest position, not merely near it, or
        // small errors would add up from spin to spin.
        EXPECT_EQ(reel->gameObject()->localPosition, reel->defaultPos) << static_cast<int>(k.direction);
        EXPECT_EQ(Shown(*reel)[0], "R0");
        engine::DestroyImmediate(c->gameObject());
    }
}

}  // namespace
