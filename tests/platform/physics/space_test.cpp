// The space: gravity and steps, pairs and their rules, contacts and their events, bouncing,
// friction, triggers, activity, changes made inside event handlers, fast spheres and thin
// walls, and that a body's path never depends on bodies it cannot touch.

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "physics/Space.h"

namespace {

using physics::Box;
using physics::CollisionRule;
using physics::Entity;
using physics::Fixed;
using physics::Space;
using physics::Sphere;
using physics::Vector3;

// The helpers build every number from integers, so the scenes start from the same bits on each
// run.
Fixed F(int n) { return Fixed::FromInt(n); }
Fixed Q(int n, int d) { return Fixed::Ratio(n, d); }
Vector3 V(int x, int y, int z) { return {F(x), F(y), F(z)}; }

class SpaceTest : public ::testing::Test {
protected:
    // The group rules and the bounciness threshold are static and outlive a space, so each test
    // sets them itself. A threshold of zero lets even the slowest approach bounce.
    void SetUp() override {
        physics::CollisionRules::ClearGroupPairRules();
        physics::MaterialManager::BouncinessVelocityThreshold = Fixed::Zero();
        space.SetGravity(V(0, -10, 0));
        space.SetTimeStepDuration(Q(1, 50));
    }
    // Sets the shared values again so that a rule or threshold from this test can't leak into the
    // next one.
    void TearDown() override {
        physics::CollisionRules::ClearGroupPairRules();
        physics::MaterialManager::BouncinessVelocityThreshold = Fixed::Ratio(1, 5);
    }
    // Passes its arguments on to the constructor of T, and their number decides the kind of body:
    // with a mass at the end it is dynamic, without one it is kinematic. The test and the space
    // both hold the body.
    template <class T, class... Args>
    std::shared_ptr<T> Add(Args&&... args) {
        auto e = std::make_shared<T>(std::forward<Args>(args)...);
        space.Add(e);
        return e;
    }
    // A floor: a kinematic box 20 wide, 1 high, its top at y = 0.
    std::shared_ptr<Box> Floor() { return Add<Box>(V(0, 0, 0) - Vector3{Fixed{}, Fixed::Half(), Fixed{}}, F(20), F(1), F(20)); }
    // Update without an argument makes one step of the set duration, so n is a number of steps and
    // not of frames.
    void Steps(int n) {
        for (int i = 0; i < n; ++i) space.Update();
    }

    Space space;
};

// Records every event of a body as text.
struct Recorder {
    std::vector<std::string> events;
    // The handlers keep a pointer to this recorder, so it must stay in place for as long as the
    // body raises events. The name goes into the text and tells the two sides of one contact
    // apart.
    void Watch(Entity& e, const std::string& name) {
        auto& ev = e.CollisionInformation().Events;
        ev.ContactCreated.Add([this, name](physics::Collidable&, physics::Collidable& other, physics::CollidablePair&, const physics::Contact& c) {
            events.push_back(name + " contact " + std::to_string(other.OwningEntity().Id()) + " #" + std::to_string(c.Id));
        });
        ev.CollisionEnded.Add([this, name](physics::Collidable&, physics::Collidable& other, physics::CollidablePair&) {
            events.push_back(name + " ended " + std::to_string(other.OwningEntity().Id()));
        });
    }
    // The search may match at position 0 only, which makes it a test for the start: "ball contact"
    // counts "ball contact 2 #1" but not "trigger contact 1 #1".
    int Count(const std::string& prefix) const {
        int n = 0;
        for (const auto& e : events) n += e.rfind(prefix, 0) == 0 ? 1 : 0;
        return n;
    }
};

TEST_F(SpaceTest, GravityAndStepsOfTheAccumulatingUpdate) {
    auto ball = Add<Sphere>(V(0, 100, 0), F(1), F(1));
    auto pinned = Add<Sphere>(V(10, 100, 0), F(1), F(1));
    pinned->SetGravity(V(0, 0, 0));
    space.Update();
    // One step adds -10/50 = -0.2 to the velocity, and the new velocity then moves the ball by
    // -0.2/50, from 100 to 99.996. With the old velocity it would not have moved yet.
    EXPECT_EQ(ball->LinearVelocity.Y, F(-10) * Q(1, 50)) << "semi-implicit: velocity first";
    EXPECT_EQ(ball->Position.Y, F(100) + ball->LinearVelocity.Y * Q(1, 50));
    EXPECT_EQ(pinned->LinearVelocity, Vector3{}) << "a personal gravity replaces the space's";

    space.SetMaxStepsPerFrame(3);
    // Powers of two are exact in binary fixed point, so two halves of 1/64 make precisely one
    // step. 1/50 is rounded and could leave a remainder.
    space.SetTimeStepDuration(Q(1, 64));
    EXPECT_EQ(space.Update(Q(1, 128)), 0) << "half a step";
    EXPECT_EQ(space.Update(Q(1, 128)), 1);
    // A whole second holds 64 of these steps, but only the 3 allowed per frame are made.
    EXPECT_EQ(space.Update(F(1)), 3) << "capped";
    EXPECT_LT(space.AccumulatedTime(), space.TimeStepDuration()) << "time beyond the cap is dropped";
    EXPECT_EQ(space.Update(F(-1)), 0);
    // One step from the plain Update at the start, one from the two halves and three from the
    // capped call; the negative time added none.
    EXPECT_EQ(space.StepCount(), 5);
    EXPECT_THROW(space.SetTimeStepDuration(Fixed::Zero()), std::invalid_argument);
}

TEST_F(SpaceTest, GroupRulesDecideWhoMeets) {
    auto group = std::make_shared<physics::CollisionGroup>();
    // Naming the same group twice sets the rule between its own members; bodies outside it keep
    // the default.
    physics::CollisionRules::AddGroupPairRule({group, group}, CollisionRule::NoBroadPhase);
    struct Case {
        const char* what;
        bool firstInGroup, secondInGroup, secondDynamic;
        bool contact;
    };
    const Case cases[] = {
        {"two balls of the group overlap and never meet", true, true, true, false},
        {"a ball and an ungrouped dynamic body collide", true, false, true, true},
        {"a ball and an ungrouped kinematic body collide", true, false, false, true},
    };
    for (const auto& c : cases) {
        // Each case gets its own space so no body or pair carries over. The group rule still
        // applies, since it is static and not tied to a space.
        Space s;
        s.SetGravity(V(0, -1, 0));  // under gravity both look for partners
        auto a = std::make_shared<Sphere>(V(0, 0, 0), F(1), F(1));
        // The centres are 1 apart and the radii add up to 2, so the spheres overlap deeply in
        // every case and only the rules can keep them from meeting.
        auto b = c.secondDynamic ? std::make_shared<Sphere>(V(1, 0, 0), F(1), F(1)) : std::make_shared<Sphere>(V(1, 0, 0), F(1));
        if (c.firstInGroup) a->CollisionInformation().CollisionRules.Group = group;
        if (c.secondInGroup) b->CollisionInformation().CollisionRules.Group = group;
        Recorder r;
        r.Watch(*a, "a");
        s.Add(a);
        s.Add(b);
        s.Update();
        EXPECT_EQ(r.Count("a contact"), c.contact ? 1 : 0) << c.what;
        // No pair at all, and not merely no contact: NoBroadPhase drops the two before a pair is
        // made.
        EXPECT_EQ(s.PairCount(), c.contact ? 1u : 0u) << c.what;
        // The other sphere lies toward +X, so being pushed apart moves this one toward -X. Gravity
        // acts along Y and can't cause it.
        EXPECT_EQ(a->Position.X.raw < 0, c.contact) << c.what << ": pushed apart only when they meet";
    }
    // The null group stands for a body without a group, so no group rule applies here and only the
    // personal rules are weighed.
    EXPECT_EQ(CollisionRule::NoSolver,
              physics::CollisionRules::RuleBetween({CollisionRule::NoSolver, nullptr}, {CollisionRule::Defer, group}))
        << "the stronger personal rule wins over defer";
}

TEST_F(SpaceTest, ABallBouncesByTheMeanBouncinessEvenFromASlowApproach) {
    auto floor = Floor();
    floor->Material.Bounciness = Fixed::One();
    struct Case {
        int speedNum, speedDen;
    };
    for (Case c : {Case{-5, 1}, Case{-1, 1000}}) {
        // The centre is 0.001 lower than the radius, so the ball already touches the floor and the
        // first update handles the contact.
        auto ball = Add<Sphere>(Vector3{Fixed{}, Fixed::One() - Q(1, 1000), Fixed{}}, F(1), F(1));
        // A step of the space's gravity would add 0.2 to the approach speed, which would swamp the
        // 1/1000 of the second case, so it must not act here.
        ball->SetGravity({});
        ball->Material.Bounciness = Fixed::Half();
        ball->LinearVelocity = {Fixed{}, Q(c.speedNum, c.speedDen), Fixed{}};
        space.Update();
        // Mean bounciness 0.75: the ball leaves at three quarters of its approach speed.
        EXPECT_GT(ball->LinearVelocity.Y.raw, 0) << c.speedNum << "/" << c.speedDen;
        // The product with -0.75 comes first and makes the division a floating-point one. The
        // cases expect 3.75 and 0.00075, and the tolerance is small enough for the second to mean
        // something.
        EXPECT_NEAR(ball->LinearVelocity.Y.ToDouble(), -0.75 * c.speedNum / c.speedDen, 1e-6);
        // The next ball starts at the same spot, so this one has to go or the two would collide.
        space.Remove(*ball);
    }
    // Above a threshold, a slow contact stops instead.
    physics::MaterialManager::BouncinessVelocityThreshold = Fixed::One();
    auto ball = Add<Sphere>(Vector3{Fixed{}, Fixed::One() - Q(1, 1000), Fixed{}}, F(1), F(1));
    ball->SetGravity({});
    // The approach speed of 1/2 is below the threshold of 1, so the contact removes the velocity
    // and gives none back.
    ball->LinearVelocity = {Fixed{}, -Q(1, 2), Fixed{}};
    space.Update();
    EXPECT_EQ(ball->LinearVelocity.Y.raw, 0);
}

TEST_F(SpaceTest, ATriggerReportsButNeverDeflects) {
    auto trigger = Add<Box>(V(0, 0, 0), F(4), F(1), F(4));
    // NoSolver keeps the pair and its contacts, and with them the events, but leaves out the push.
    // NoBroadPhase would silence the events as well.
    trigger->CollisionInformation().CollisionRules.Personal = CollisionRule::NoSolver;
    auto ball = Add<Sphere>(V(0, 3, 0), F(1), F(1));
    Recorder r;
    r.Watch(*ball, "ball");
    r.Watch(*trigger, "trigger");
    std::vector<Fixed> speeds;
    // 150 steps are 3 s, enough for a free fall of about 45 units from y = 3, far past the box.
    for (int i = 0; i < 150; ++i) {
        space.Update();
        speeds.push_back(ball->LinearVelocity.Y);
    }
    // Any push from the box would slow the fall in at least one step, so a speed that grows
    // downward at every step rules out even a small one.
    for (std::size_t i = 1; i < speeds.size(); ++i) ASSERT_LT(speeds[i], speeds[i - 1]) << "gravity alone, step " << i;
    EXPECT_LT(ball->Position.Y, F(-5)) << "it fell through";
    EXPECT_GE(r.Count("ball contact"), 1);
    EXPECT_EQ(r.Count("ball contact"), r.Count("trigger contact")) << "both sides hear it";
    // The number of contacts made on the way through is left open, but the pair must end exactly
    // once.
    EXPECT_EQ(r.Count("ball ended"), 1);
}

TEST_F(SpaceTest, FrictionSlowsASlidingBallAndSpinsIt) {
    auto floor = Floor();
    auto ball = Add<Sphere>(Vector3{Fixed{}, Fixed::One(), Fixed{}}, F(1), F(1));
    ball->LinearVelocity = V(5, 0, 0);
    Steps(20);
    // Friction slows the ball until it rolls. A solid sphere keeps 5/7 of its sliding speed, about
    // 3.57 of 5, so the bounds 2 and 5 leave room on both sides.
    EXPECT_LT(ball->LinearVelocity.X, F(5));
    EXPECT_GT(ball->LinearVelocity.X, F(2));
    // The lowest point moves at the ball's speed plus the spin about Z times the radius. Friction
    // drives that sum toward zero, so a ball moving to +X needs a negative spin.
    EXPECT_LT(ball->AngularVelocity.Z.raw, 0) << "rolls clockwise about Z when moving to +X";
    EXPECT_NEAR(ball->Position.Y.ToDouble(), 1.0, 0.05) << "rests on the floor";
}

TEST_F(SpaceTest, AnInactiveBodyNeitherMovesNorTouchesAndItsPairsEnd) {
    Floor();
    auto ball = Add<Sphere>(Vector3{Fixed{}, Fixed::One(), Fixed{}}, F(1), F(1));
    Recorder r;
    r.Watch(*ball, "ball");
    Steps(3);
    // ContactCreated is raised when a contact is made and not on every step it lasts, so three
    // steps on the floor give one event.
    ASSERT_EQ(r.Count("ball contact"), 1);
    ASSERT_NE(ball->Island(), nullptr);
    ball->Island()->SetActive(false);
    // There is no update in between: SetActive itself ends the pairs and raises the event.
    EXPECT_EQ(r.Count("ball ended"), 1) << "deactivation ends its pairs at once";
    const Vector3 at = ball->Position;
    // At this speed one step covers a whole unit, so any movement in the ten steps would show.
    // Setting a velocity must not wake the body.
    ball->LinearVelocity = V(0, -50, 0);
    Steps(10);
    EXPECT_EQ(ball->Position, at);
    EXPECT_EQ(r.Count("ball contact"), 1);
    EXPECT_EQ(space.PairCount(), 0u);
    ball->Island()->SetActive(true);
    Steps(1);
    // A new pair with a new contact, so it is counted again, although the ball never left its
    // place while inactive.
    EXPECT_EQ(r.Count("ball contact"), 2) << "touches again once active";
    space.Remove(*ball);
    EXPECT_EQ(r.Count("ball ended"), 2) << "removal ends them too";
    EXPECT_EQ(ball->Island(), nullptr) << "no island outside a space";
}

TEST_F(SpaceTest, HandlersMayRemoveBodiesAndApplyImpulses) {
    Floor();
    // Each ball reaches 0.01 into the floor, so all three touch it in the very first update and
    // their events fall into the same step.
    const Fixed y = Fixed::One() - Q(1, 100);
    auto a = Add<Sphere>(Vector3{F(-5), y, Fixed{}}, F(1), F(1));
    auto b = Add<Sphere>(Vector3{F(5), y, Fixed{}}, F(1), F(1));
    auto c = Add<Sphere>(Vector3{F(0), y, Fixed{}}, F(1), F(1));
    Recorder r;
    r.Watch(*a, "a");
    r.Watch(*b, "b");
    r.Watch(*c, "c");
    // a's contact removes b (whose own contact event of this step is then dropped) and kicks c.
    a->CollisionInformation().Events.ContactCreated.Add([&](physics::Collidable&, physics::Collidable&, physics::CollidablePair&, const physics::Contact&) {
        // The body order makes this work: a was added before b, so its event comes first and b is
        // gone before its own turn. The captures are references, and b stays alive through the
        // test's own pointer.
        space.Remove(*b);
        c->ApplyLinearImpulse(V(0, 100, 0));
        space.Add(std::make_shared<Sphere>(V(0, 50, 0), F(1), F(1)));
    });
    space.Update();
    EXPECT_FALSE(space.Contains(*b));
    EXPECT_EQ(r.Count("b contact"), 0) << "removed before its turn";
    EXPECT_EQ(r.Count("a contact"), 1);
    EXPECT_EQ(r.Count("c contact"), 1);
    // Exactly 100 for a mass of 1, so c had no vertical velocity left when the impulse came.
    // Events are therefore raised after the contacts are solved; earlier, the step's gravity would
    // have left 99.8.
    EXPECT_EQ(c->LinearVelocity.Y, F(100));
    // Five bodies were added in all, counting the one from the handler, and b was removed.
    EXPECT_EQ(space.Entities().size(), 4u) << "floor, a, c and the body added by the handler";
}

TEST_F(SpaceTest, EventsComeInBodyThenOtherThenContactOrder) {
    auto floor = Floor();
    // The box covers x from -3.5 to -2.5, so b1 at -2 with radius 1 touches both it and the floor,
    // while b2 at 6 touches the floor alone.
    auto left = Add<Box>(V(-3, 1, 0), F(1), F(4), F(4));
    auto b1 = Add<Sphere>(Vector3{F(-2), Fixed::One() - Q(1, 100), Fixed{}}, F(1), F(1));
    auto b2 = Add<Sphere>(Vector3{F(6), Fixed::One() - Q(1, 100), Fixed{}}, F(1), F(1));
    std::vector<std::string> order;
    // The casts bring the bodies to one pointer type, which a braced list in a loop needs.
    for (Entity* e : {static_cast<Entity*>(floor.get()), static_cast<Entity*>(left.get()), static_cast<Entity*>(b1.get()), static_cast<Entity*>(b2.get())}) {
        e->CollisionInformation().Events.ContactCreated.Add(
            [&order](physics::Collidable& self, physics::Collidable& other, physics::CollidablePair&, const physics::Contact&) {
                order.push_back(std::to_string(self.OwningEntity().Id()) + ">" + std::to_string(other.OwningEntity().Id()));
            });
        // The moved bodies' position updates come first, in body order.
        e->CollisionInformation().Events.PositionUpdated.Add([&order](Entity& self) { order.push_back("moved " + std::to_string(self.Id())); });
    }
    space.Update();
    auto id = [](const std::shared_ptr<Entity>& e) { return std::to_string(e->Id()); };
    // Each contact appears twice, once from either side, sorted by the body that hears it and then
    // by the other. The floor and the left box overlap but are both kinematic, so they have no
    // entry, and neither reports a move.
    const std::vector<std::string> expected = {"moved " + id(b1),         "moved " + id(b2),         id(floor) + ">" + id(b1),
                                               id(floor) + ">" + id(b2),  id(left) + ">" + id(b1),  id(b1) + ">" + id(floor),
                                               id(b1) + ">" + id(left),   id(b2) + ">" + id(floor)};
    EXPECT_EQ(order, expected);
}

TEST_F(SpaceTest, AFastBallNeverPassesThroughAThinWall) {
    space.SetGravity({});
    // One step of the ball is about 200000 times this thickness. A check of the end positions
    // alone would see it at -20 and then near 1984, never touching the wall.
    auto wall = Add<Box>(V(0, 0, 0), Q(1, 100), F(10), F(10));  // 0.01 thick
    wall->Material.Bounciness = Fixed::One();
    Recorder r;
    auto ball = Add<Sphere>(V(-20, 0, 0), Q(1, 2), F(1));
    ball->Material.Bounciness = Fixed::One();
    r.Watch(*ball, "ball");
    ball->LinearVelocity = V(100 * 1002, 0, 0);  // 2004 units per step, 4000 radii
    // The first step carries the ball into the wall, and the other two show that it keeps flying
    // away and doesn't meet the wall again.
    Steps(3);
    EXPECT_LT(ball->Position.X, F(0)) << "stopped at the wall and bounced back";
    EXPECT_LT(ball->LinearVelocity.X.raw, 0);
    EXPECT_EQ(r.Count("ball contact"), 1);
}

TEST_F(SpaceTest, DynamicBoxesStackOnAFloor) {
    Floor();
    // Both boxes start exactly in place, the lower from y = 0 to 2 and the upper from 2 to 4.
    // Whatever differs after 3 s is sinking, drift or rocking from the solver.
    auto lower = Add<Box>(V(0, 1, 0), F(2), F(2), F(2), F(1));
    auto upper = Add<Box>(V(0, 3, 0), F(2), F(2), F(2), F(1));
    Steps(150);
    EXPECT_NEAR(lower->Position.Y.ToDouble(), 1.0, 0.02);
    EXPECT_NEAR(upper->Position.Y.ToDouble(), 3.0, 0.03);
    EXPECT_NEAR(upper->LinearVelocity.Y.ToDouble(), 0.0, 0.01) << "at rest";
    EXPECT_NEAR(upper->AngularVelocity.Z.ToDouble(), 0.0, 0.01) << "flat, no rocking";
}

// A ball dropped on a pin board, its path step by step.
std::vector<Vector3> Path(Space& s, const std::shared_ptr<Sphere>& ball, int steps) {
    std::vector<Vector3> path;
    for (int i = 0; i < steps; ++i) {
        s.Update();
        // Each step adds two entries, position and velocity, so comparing paths also catches a
        // change of velocity before it has moved the ball.
        path.push_back(ball->Position);
        path.push_back(ball->LinearVelocity);
    }
    return path;
}

// Eight rows of ten kinematic pins, 10 apart, with odd rows shifted by 5 so that a ball falling
// through a gap meets a pin below. Row 0 runs from x = -45 to 45 at y = 80, and row 7 lies at y =
// -4, above a floor whose top is at -19.
void Board(Space& s) {
    s.SetGravity(V(0, -200, 0));
    s.SetTimeStepDuration(Q(2, 125));
    for (int row = 0; row < 8; ++row) {
        for (int col = 0; col < 10; ++col) {
            auto pin = std::make_shared<Sphere>(V(col * 10 + (row % 2) * 5 - 45, 80 - row * 12, 0), F(2));
            pin->Material.Bounciness = Q(1, 2);
            s.Add(pin);
        }
    }
    s.Add(std::make_shared<Box>(V(0, -20, 0), F(120), F(2), F(20)));
}

TEST_F(SpaceTest, ABallsPathDependsOnlyOnItsOwnStart) {
    auto group = std::make_shared<physics::CollisionGroup>();
    // This rule is what the test rests on: the balls pass through one another and meet only pins
    // and floor. It is static, so it holds in both spaces.
    physics::CollisionRules::AddGroupPairRule({group, group}, CollisionRule::NoBroadPhase);
    auto makeBall = [&] {
        auto b = std::make_shared<Sphere>(V(3, 95, 0), F(2), F(1));
        b->CollisionInformation().CollisionRules.Group = group;
        b->Material.Bounciness = Q(1, 3);
        return b;
    };
    Space alone;
    Board(alone);
    auto a = makeBall();
    alone.Add(a);
    // On a mass of 1 the impulse becomes the velocity (7, -30, 0). The second ball must get the
    // same one at the same point, after being added and before its first step.
    a->ApplyLinearImpulse(V(7, -30, 0));
    const auto reference = Path(alone, a, 300);

    // Among 99 other balls, added after 37 steps, with the tree never rebuilt.
    Space crowded;
    Board(crowded);
    crowded.SetForceNoTreeRebuild(true);
    std::vector<std::shared_ptr<Sphere>> others;
    for (int i = 0; i < 99; ++i) {
        auto o = makeBall();
        // The starts span x from -40 to 39 and y from 89 to 95, around the start of the observed
        // ball, so overlaps are certain and any influence between balls would have its chance.
        o->Position = V(-40 + i % 80, 95 - i % 7, 0);
        o->ApplyLinearImpulse(V(i % 13 - 6, -10 * (i % 5), 0));
        crowded.Add(o);
        others.push_back(o);
    }
    // Only the steps matter here and the path is dropped. They leave the space with moving balls,
    // live pairs and a used tree before the observed ball joins.
    Path(crowded, others[0], 37);
    auto b = makeBall();
    crowded.Add(b);
    b->ApplyLinearImpulse(V(7, -30, 0));
    // Equal to the last bit, with no tolerance. The order in which pairs are found or solved must
    // not reach the result, or the first differing rounding would send the ball another way at the
    // pins.
    EXPECT_EQ(Path(crowded, b, 300), reference);
    // The two counts prove that the spaces really used their trees differently, so the equal paths
    // say something about the tree as well.
    EXPECT_EQ(crowded.TreeRebuildCount(), 0);
    EXPECT_GT(alone.TreeRebuildCount(), 0) << "rebuilt on its schedule, same pairs";
}

}  // namespace
