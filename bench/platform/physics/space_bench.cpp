// One step of 100 active balls among 80 kinematic pins, in the space (broad phase, pairs,
// contacts, solver, events) and in a bare loop doing the same sphere tests, bounce and
// integration in physics::Fixed without any bookkeeping (every ball against every pin).
// The balls are put back at the top every 150 steps, outside the timing.

#include <benchmark/benchmark.h>

#include <memory>
#include <vector>

#include "physics/Space.h"

namespace {

using physics::Fixed;
using physics::Vector3;

// Drops balls through a staggered grid of pins and times single steps, once through physics::Space
// and once through a hand-written loop. Both take their layout, kicks, radii, gravity and step
// length from the same helpers and constants, so they begin each run of kReset steps from equal
// states. Each also reports a contact figure per step, but the two count differently: the space
// counts contacts as they are created, the loop counts each overlap in each step.
constexpr int kBalls = 100;
constexpr int kPinRows = 8;
constexpr int kPinColumns = 10;
constexpr int kReset = 150;

Vector3 V(int x, int y) { return {Fixed::FromInt(x), Fixed::FromInt(y), Fixed{}}; }
// Odd rows shift right by half the 60-unit spacing. Pin 13 is row 1, column 3: x = 180 - 270 + 30
// = -60, y = 300 - 70 = 230.
Vector3 PinAt(int i) { return V((i % kPinColumns) * 60 - 270 + ((i / kPinColumns) % 2) * 30, 300 - (i / kPinColumns) * 70); }
// 37 and 580 share no factor, so all the balls get different x values. Ball 16 gives 592 % 580 =
// 12, so x = -278 and y = 370.
Vector3 BallStart(int i) { return V(-290 + (i * 37) % 580, 360 + (i % 5) * 10); }
// Sideways speed runs from -10 to 10 and downward speed from 0 to 29; ball 50 gets (-2, -20).
Vector3 BallKick(int i) { return V(i % 21 - 10, -(i % 30)); }
const Fixed kPinRadius = Fixed::FromInt(6);
const Fixed kBallRadius = Fixed::FromInt(8);
const Fixed kStep = Fixed::Ratio(2, 125);
const Vector3 kGravity = V(0, -1324);

void SpaceStep(benchmark::State& state) {
    physics::Space space;
    space.SetGravity(kGravity);
    space.SetTimeStepDuration(kStep);
    // Zero lets slow impacts bounce too, as in the bare loop, which has no speed threshold.
    physics::MaterialManager::BouncinessVelocityThreshold = Fixed::Zero();
    auto group = std::make_shared<physics::CollisionGroup>();
    // Keeps balls from pairing with one another, since the bare loop tests balls against pins
    // only.
    physics::CollisionRules::AddGroupPairRule({group, group}, physics::CollisionRule::NoBroadPhase);
    for (int i = 0; i < kPinRows * kPinColumns; ++i) {
        auto pin = std::make_shared<physics::Sphere>(PinAt(i), kPinRadius);
        pin->Material.Bounciness = Fixed::Half();
        space.Add(pin);
    }
    std::vector<std::shared_ptr<physics::Sphere>> balls;
    for (int i = 0; i < kBalls; ++i) {
        auto ball = std::make_shared<physics::Sphere>(BallStart(i), kBallRadius, Fixed::One());
        ball->CollisionInformation().CollisionRules.Group = group;
        ball->Material.Bounciness = Fixed::Ratio(2, 5);
        space.Add(ball);
        balls.push_back(ball);
    }
    long long contacts = 0;
    for (auto& b : balls) {
        // Only balls get a handler, so a contact between a ball and a pin is not counted from both
        // sides.
        b->CollisionInformation().Events.ContactCreated.Add(
            [&contacts](physics::Collidable&, physics::Collidable&, physics::CollidablePair&, const physics::Contact&) { ++contacts; });
    }
    int n = 0;
    for (auto _ : state) {
        // True at n = 0, 150, 300 and so on, so the first iteration also gives the balls their
        // kick. The increment leaves n equal to the steps run, the divisor used below.
        if (n++ % kReset == 0) {
            state.PauseTiming();
            for (int i = 0; i < kBalls; ++i) {
                balls[static_cast<std::size_t>(i)]->Position = BallStart(i);
                balls[static_cast<std::size_t>(i)]->LinearVelocity = BallKick(i);
                balls[static_cast<std::size_t>(i)]->AngularVelocity = {};
            }
            state.ResumeTiming();
        }
        space.Update();
    }
    state.counters["new contacts/step"] = benchmark::Counter(static_cast<double>(contacts) / static_cast<double>(n));
    // The rules are static and would outlast this space; the library may call this function
    // several times, each adding a rule for a new group.
    physics::CollisionRules::ClearGroupPairRules();
}
BENCHMARK(SpaceStep);

// The baseline: plain arrays, every ball against every pin, reflect the approach speed.
void BareLoopStep(benchmark::State& state) {
    std::vector<Vector3> pins;
    for (int i = 0; i < kPinRows * kPinColumns; ++i) pins.push_back(PinAt(i));
    std::vector<Vector3> position(kBalls), velocity(kBalls);
    const Fixed reach = kPinRadius + kBallRadius;
    // Comparing squares (14 * 14 = 196) in wide integers spares the square root for pairs that
    // don't touch.
    const physics::Int128 reachSquared = physics::WideMul(reach, reach);
    // The mean of the pin's and the ball's bounciness: (0.5 + 0.4) / 2 = 0.45.
    const Fixed restitution = (Fixed::Half() + Fixed::Ratio(2, 5)) / 2;
    long long contacts = 0;
    int n = 0;
    for (auto _ : state) {
        if (n++ % kReset == 0) {
            state.PauseTiming();
            for (int i = 0; i < kBalls; ++i) position[static_cast<std::size_t>(i)] = BallStart(i), velocity[static_cast<std::size_t>(i)] = BallKick(i);
            state.ResumeTiming();
        }
        for (int i = 0; i < kBalls; ++i) {
            Vector3& p = position[static_cast<std::size_t>(i)];
            Vector3& v = velocity[static_cast<std::size_t>(i)];
            v += kGravity * kStep;
            for (const Vector3& pin : pins) {
                const Vector3 d = p - pin;
                const physics::Int128 distSquared = d.LengthSquaredWide();
                if (distSquared >= reachSquared) continue;
                const Fixed dist = physics::SqrtWide(distSquared);
                // Coinciding centres give no direction to push in, and the division below would be
                // by zero.
                if (dist.raw == 0) continue;
                const Vector3 normal = d / dist;
                const Fixed vn = Vector3::Dot(v, normal);
                // Only an approaching ball is reflected. With vn = -10 the change along the normal
                // is 14.5, leaving it at +4.5.
                if (vn.raw < 0) v -= normal * (vn + restitution * vn);
                // Moves the ball out to touching distance at once, so the remaining pins are
                // tested against the corrected position.
                p += normal * (reach - dist);
                ++contacts;
            }
            p += v * kStep;
        }
        benchmark::DoNotOptimize(position.data());
    }
    state.counters["overlaps/step"] = benchmark::Counter(static_cast<double>(contacts) / static_cast<double>(n));
}
BENCHMARK(BareLoopStep);

}  // namespace
