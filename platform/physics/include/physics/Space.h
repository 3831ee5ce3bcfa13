#pragma once
// The simulation space: bodies, gravity, the step and its events.
//
// One step (Update()), in this order:
//   1. gravity: every active dynamic body's velocity gains (its personal gravity or the
//      space's) times the step length;
//   2. broad phase: the bounds of the active bodies are refreshed in the bounding-volume tree
//      and every moving body (a velocity, or a dynamic body under gravity) collects the bodies
//      its swept bounds overlap; the pairs are sorted by (lower id, higher id). Pairs of two
//      kinematic bodies, pairs of two bodies at rest (no velocity, no gravity: they are found
//      by moving bodies only) and pairs whose rule (CollisionRules::RuleBetween) is
//      NoBroadPhase are never made;
//   3. narrow phase: one contact (or none) per pair (sphere-sphere, sphere-box, box-box), and
//      the overlap of responding pairs is partly removed along the normal (positions only);
//   4. solver: 8 iterations over the responding contacts in pair order: restitution by the
//      combined bounciness when the approach speed is above
//      MaterialManager::BouncinessVelocityThreshold, Coulomb friction (sticking while the
//      needed friction stays within static friction, sliding with kinetic friction beyond);
//   5. integration: positions and orientations of the active bodies move by their velocities.
//      A dynamic sphere that would move further than its radius in one step moves in sub-moves
//      of at most its radius against the kinematic bodies it may meet, and stops at the first
//      sub-move that overlaps a responding one, so it never passes through a thin body; the
//      next step's contact then bounces it;
//   6. events: position-updated events in body-id order, then contact-created and
//      collision-ended events in (body id, other body id, contact id) order, each pair giving
//      one event to each of its two collidables.
// Handlers may add and remove bodies, change activity, positions and velocities and apply
// impulses; changes apply from the next step. Collision-ended events that a handler causes (a
// removal, a deactivation) join the events being delivered; queued contact-created and
// position-updated events of a body that left the space or was deactivated are dropped.
// Outside a step, removal and deactivation deliver their collision-ended events at once.
//
// Nothing inside a step uses floating point, iterates an unordered container or depends on
// addresses: the same bodies and inputs give the same bits. A dynamic body's path depends only
// on what it touches, never on bodies it cannot touch, on when it was added, or on earlier steps.
// Main thread only.

#include <map>
#include <memory>
#include <utility>
#include <vector>

#include "physics/Entity.h"

namespace physics {

class BroadPhase;

class Space {
public:
    Space();
    ~Space();
    Space(const Space&) = delete;
    Space& operator=(const Space&) = delete;

    Vector3 Gravity() const { return gravity_; }
    void SetGravity(Vector3 g) { gravity_ = g; }
    // Step length in seconds; default 1/60 (raw 71582788). A length of 0 or less throws
    // std::invalid_argument.
    Fixed TimeStepDuration() const { return timeStep_; }
    void SetTimeStepDuration(Fixed dt);
    // Most steps one Update(dt) takes; default 3. Time beyond them is dropped.
    int MaxStepsPerFrame() const { return maxSteps_; }
    void SetMaxStepsPerFrame(int steps);
    Fixed AccumulatedTime() const { return accumulated_; }
    // Solver iterations per step (8).
    static constexpr int kIterations = 8;

    // Adds a body (a body already in this space is left as it is; one in another space throws
    // std::invalid_argument; nullptr throws too).
    void Add(const std::shared_ptr<Entity>& entity);
    // Removes a body; its touching pairs end with collision-ended events. A body not in this
    // space is ignored. Returns whether it was in it.
    bool Remove(Entity& entity);
    bool Contains(const Entity& entity) const { return entity.space_ == this; }
    // Members in id order.
    const std::vector<std::shared_ptr<Entity>>& Entities() const { return members_; }

    // One step of TimeStepDuration.
    void Update();
    // Adds dt to the accumulated time and takes as many whole steps as it holds, at most
    // MaxStepsPerFrame; returns the number of steps taken. A negative dt counts as 0.
    int Update(Fixed dt);
    // Steps taken since construction.
    long long StepCount() const { return steps_; }

    // The broad phase's switch: when set, its bounding-volume tree is only refitted and changed
    // one leaf at a time, never rebuilt whole (rebuilding is otherwise done every 64 steps).
    // Pairs are the same either way.
    bool ForceNoTreeRebuild() const;
    void SetForceNoTreeRebuild(bool value);
    // Number of whole tree rebuilds so far (diagnosis).
    int TreeRebuildCount() const;

    // Pairs that exist now, with contacts or not (diagnosis and tests).
    std::size_t PairCount() const { return pairs_.size(); }

private:
    friend class SimulationIsland;
    struct PairState;
    struct QueuedEvent;
    struct SubMoveStash;
    using PairKey = std::pair<std::uint64_t, std::uint64_t>;

    void Step();
    void ApplyGravity();
    void CollectPairs();
    void NarrowPhase();
    void Solve();
    void Integrate();
    void Dispatch();
    void EndPairsOf(Entity& entity);
    void DeliverOrQueue(std::vector<QueuedEvent> events);

    Vector3 gravity_;
    Fixed timeStep_;
    Fixed accumulated_;
    int maxSteps_ = 3;
    long long steps_ = 0;
    std::vector<std::shared_ptr<Entity>> members_;
    std::unique_ptr<BroadPhase> broad_;
    std::map<PairKey, std::shared_ptr<PairState>> pairs_;
    std::vector<QueuedEvent> queue_;
    // Reused from step to step.
    std::vector<Entity*> scratchFound_;
    std::vector<PairKey> scratchCandidates_;
    std::vector<PairState*> scratchActive_;
    std::vector<SubMoveStash> scratchStash_;
    std::vector<Entity*> scratchKept_;
    bool dispatching_ = false;
    bool stepping_ = false;
};

}  // namespace physics
