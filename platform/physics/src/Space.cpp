/*
 * Advances a set of bodies in fixed steps and tells them about movement and contacts. A step adds
 * gravity, collects candidate pairs, tests them for contact, solves velocities by impulses, moves
 * the bodies and then delivers the queued events; each stage uses what the earlier ones left, so
 * their order matters. Pairs live on between steps, which is how a new contact is told from a
 * continuing one. Bodies are kept sorted by id and pairs by their two ids, so the work runs in a
 * repeatable order. Handlers run after the step's own work is finished.
 */
#include "physics/Space.h"

#include <algorithm>
#include <stdexcept>

#include "BroadPhase.h"
#include "Collide.h"

namespace physics {

namespace {

// Overlap left in place by the position correction, and the share of the rest removed per step.
constexpr Fixed kSlop = Fixed::Ratio(1, 128);
constexpr Fixed kCorrection = Fixed::Ratio(4, 5);
// Most sub-moves of one fast sphere in one step.
constexpr int kMaxSubMoves = 4096;

bool IsZero(Vector3 v) { return v.X.raw == 0 && v.Y.raw == 0 && v.Z.raw == 0; }

// Back to unit length after a small change: one Newton step of 1 / sqrt(n) near n = 1,
// q * (3 - n) / 2, or a full normalisation when it is further off.
Quaternion KeepUnit(Quaternion q) {
    // The four squares are summed at full width and narrowed once, so there is a single rounding
    // instead of four.
    const Fixed n = FromWide(WideAdd(WideAdd(WideMul(q.X, q.X), WideMul(q.Y, q.Y)), WideAdd(WideMul(q.Z, q.Z), WideMul(q.W, q.W))));
    if (Abs(n - Fixed::One()) > Fixed::Ratio(1, 64)) return q.Normalized();
    // For n = 1.01 the factor is 0.995, which brings the squared length to about 0.9999 without a
    // square root.
    const Fixed s = (Fixed::FromInt(3) - n) / 2;
    return {q.X * s, q.Y * s, q.Z * s, q.W * s};
}

}  // namespace

// What is remembered about two bodies while they stay candidates. The map and queued events share
// it, so an event can still use the handler after the pair has left the map. The bodies must be
// declared before the handler, because the constructor builds the handler from the already
// moved-in a and b.
struct Space::PairState {
    std::shared_ptr<Entity> a, b;  // a has the lower id
    CollidablePair handler;
    // Cleared when the pair is taken out of pairs_; a ContactCreated still waiting in the queue is
    // then dropped.
    bool alive = true;
    // Solver data of this step's contact.
    Vector3 rA, rB;
    Matrix3x3 invIA, invIB;
    // kNormal is the change in separating speed per unit of normal impulse, target the separating
    // speed wanted, and jn the normal impulse summed over the iterations.
    Fixed kNormal, target, jn, restitution, staticFriction, kineticFriction;
    // Friction impulse summed the same way, as a vector because the sliding direction can change
    // between iterations.
    Vector3 jt;
    PairState(std::shared_ptr<Entity> ea, std::shared_ptr<Entity> eb, CollisionRule rule)
        : a(std::move(ea)), b(std::move(eb)), handler(a->CollisionInformation(), b->CollisionInformation(), rule) {}
};

// One entry per body, at the same index as in members_. begin and end mark a half-open range in
// scratchKept_, meaningful only while valid is set; box is also filled for bodies without such a
// range.
struct Space::SubMoveStash {
    bool valid = false;
    Aabb box;
    std::size_t begin = 0, end = 0;
};

// One delivery to one body, so a contact change queues two of these with self and other swapped.
// The contact is a copy, unaffected by later tests of the pair. The numeric values of kind serve
// as the last sort key.
struct Space::QueuedEvent {
    enum Kind { PositionUpdated = 0, ContactCreated = 1, CollisionEnded = 2 } kind;
    std::shared_ptr<Entity> self, other;
    std::shared_ptr<PairState> pair;
    Contact contact;
    // Body ids start at 1, so 0 cannot be mistaken for a real partner.
    std::uint64_t OtherId() const { return other ? other->Id() : 0; }
};

Space::Space() : timeStep_(Fixed::Ratio(1, 60)), broad_(std::make_unique<BroadPhase>()) {}

Space::~Space() {
    // Bodies may outlive the space through other owners, and a stale pointer would send SetActive
    // into a destroyed space.
    for (auto& e : members_) e->space_ = nullptr;
}

void Space::SetTimeStepDuration(Fixed dt) {
    // A length of 0 would also make the remainder in Update(dt) divide by zero.
    if (dt.raw <= 0) throw std::invalid_argument("Space: the step length must be above 0");
    timeStep_ = dt;
}

void Space::SetMaxStepsPerFrame(int steps) {
    if (steps < 1) throw std::invalid_argument("Space: at least one step per update");
    maxSteps_ = steps;
}

bool Space::ForceNoTreeRebuild() const { return broad_->forceNoRebuild; }
void Space::SetForceNoTreeRebuild(bool value) { broad_->forceNoRebuild = value; }
int Space::TreeRebuildCount() const { return broad_->rebuilds; }

void Space::Add(const std::shared_ptr<Entity>& entity) {
    if (!entity) throw std::invalid_argument("Space::Add: no body");
    if (entity->space_ == this) return;
    if (entity->space_ != nullptr) throw std::invalid_argument("Space::Add: the body is in another space");
    // A body may be added long after it was created, so its place is searched for: id 3 goes
    // between 2 and 5. The binary searches by id and the event order rely on this sorting.
    auto at = std::lower_bound(members_.begin(), members_.end(), entity->Id(),
                               [](const std::shared_ptr<Entity>& e, std::uint64_t id) { return e->Id() < id; });
    members_.insert(at, entity);
    entity->space_ = this;
    broad_->Insert(*entity, collide::BoundsAt(*entity, entity->Position));
}

bool Space::Remove(Entity& entity) {
    if (entity.space_ != this) return false;
    // The entry in members_ may be the last owner; this reference keeps the body alive past the
    // erase, as its space_ is still written afterwards.
    std::shared_ptr<Entity> keep;
    auto at = std::lower_bound(members_.begin(), members_.end(), entity.Id(),
                               [](const std::shared_ptr<Entity>& e, std::uint64_t id) { return e->Id() < id; });
    if (at != members_.end() && at->get() == &entity) keep = *at;
    EndPairsOf(entity);
    broad_->Remove(entity);
    if (keep) members_.erase(at);
    entity.space_ = nullptr;
    return true;
}

void Space::EndPairsOf(Entity& entity) {
    std::vector<QueuedEvent> ended;
    // Keys are sorted by the lower id first, so pairs where this body is the second one can be
    // anywhere and the whole map is scanned.
    for (auto it = pairs_.begin(); it != pairs_.end();) {
        if (it->first.first != entity.Id() && it->first.second != entity.Id()) {
            ++it;
            continue;
        }
        std::shared_ptr<PairState> p = std::move(it->second);
        it = pairs_.erase(it);
        p->alive = false;
        if (p->handler.hasContact_) {
            Contact last = p->handler.contact_;
            p->handler.hasContact_ = false;
            ended.push_back({QueuedEvent::CollisionEnded, p->a, p->b, p, last});
            ended.push_back({QueuedEvent::CollisionEnded, p->b, p->a, p, last});
        }
    }
    // Delivered after the scan, because outside a step the handlers run right here and may change
    // pairs_ themselves.
    if (!ended.empty()) DeliverOrQueue(std::move(ended));
}

void Space::Update() {
    if (stepping_ || dispatching_) throw std::logic_error("Space::Update cannot run inside a step or its events");
    Step();
}

// Time that does not fill a whole step is carried over to the next call. The return value is the
// number of steps taken.
int Space::Update(Fixed dt) {
    if (stepping_ || dispatching_) throw std::logic_error("Space::Update cannot run inside a step or its events");
    if (dt.raw > 0) accumulated_ += dt;
    int taken = 0;
    while (accumulated_ >= timeStep_ && taken < maxSteps_) {
        // Taken off before the step, so an exception from a handler does not cause the same time
        // to be simulated again.
        accumulated_ -= timeStep_;
        Step();
        ++taken;
    }
    // The step limit was reached: whole steps still owed are dropped and the fraction kept. With a
    // step of 10 raw units, a limit of 2 and 47 accumulated, two steps leave 27 and this keeps 7.
    if (accumulated_ >= timeStep_) accumulated_ = Fixed::FromRaw(accumulated_.raw % timeStep_.raw);
    return taken;
}

void Space::Step() {
    stepping_ = true;
    // Clears the flag even when a stage throws; otherwise later updates would be refused.
    struct Reset {
        bool& flag;
        ~Reset() { flag = false; }
    } reset{stepping_};
    ApplyGravity();
    CollectPairs();
    NarrowPhase();
    Solve();
    Integrate();
    broad_->EndStep();
    ++steps_;
    // Must be cleared before Dispatch, since DeliverOrQueue only queues while a step is running
    // and would deliver nothing.
    stepping_ = false;
    Dispatch();
}

void Space::ApplyGravity() {
    for (auto& e : members_) {
        if (!e->IsDynamic() || !e->island_.active_) continue;
        // A body's own gravity replaces that of the space. Velocity changes before the move, so
        // from rest with gravity 10 and a step of 1/60 the speed becomes 1/6 and the body falls
        // 1/360 in that same step.
        e->LinearVelocity += (e->hasGravity_ ? e->gravity_ : gravity_) * timeStep_;
    }
}

// Works in three passes: refresh the bounds of the bodies that need it, query the broad phase,
// then merge the result into pairs_. Bounds come first for all bodies, so a query does not meet a
// partner's box from the previous step.
void Space::CollectPairs() {
    // Bounds: where the body is and where its velocity takes it this step.
    std::vector<Entity*>& found = scratchFound_;
    std::vector<PairKey>& candidates = scratchCandidates_;
    candidates.clear();
    const CollisionGroup* sameGroup = nullptr;  // the rule of a group with itself, looked up once per step
    CollisionRule sameGroupRule = CollisionRule::Normal;
    auto sweptBounds = [this](const Entity& e) {
        Aabb box = collide::BoundsAt(e, e.Position);
        // The move is a straight line, so the box around both ends also covers the positions
        // between them.
        if (!IsZero(e.LinearVelocity)) box = Aabb::Union(box, collide::BoundsAt(e, e.Position + e.LinearVelocity * timeStep_));
        return box;
    };
    // Who looks for partners: moving bodies. A body at rest (no velocity, no gravity) is found
    // by the moving ones but does not look itself, so bodies at rest never meet each other.
    // What a dynamic sphere's query found among the kinematic bodies is kept for its sub-moves;
    // the swept box of each body that queries is kept there too, for its query below.
    std::vector<SubMoveStash>& stash = scratchStash_;
    stash.assign(members_.size(), SubMoveStash{});
    for (std::size_t i = 0; i < members_.size(); ++i) {
        Entity* e = members_[i].get();
        e->queries_ = false;
        if (!e->island_.active_) continue;
        const bool moving = !IsZero(e->LinearVelocity) || !IsZero(e->AngularVelocity);
        e->queries_ = moving || (e->IsDynamic() && (e->hasGravity_ ? !IsZero(e->gravity_) : !IsZero(gravity_)));
        // A body that is not dynamic is refreshed even without velocity, so a Position set
        // directly still reaches the broad phase.
        const bool update = moving || !e->IsDynamic();
        if (!update && !e->queries_) continue;
        stash[i].box = sweptBounds(*e);
        if (update) broad_->Update(*e, stash[i].box, e->LinearVelocity * timeStep_);
    }
    std::vector<Entity*>& kept = scratchKept_;
    kept.clear();
    for (std::size_t i = 0; i < members_.size(); ++i) {
        const std::shared_ptr<Entity>& e = members_[i];
        if (!e->queries_) continue;
        const Aabb box = stash[i].box;
        found.clear();
        broad_->Query(box, found);
        const CollisionRules& own = e->collidable_.CollisionRules;
        const bool keep = e->IsDynamic() && e->Shape() == ShapeKind::Sphere;
        if (keep) {
            stash[i].valid = true;
            stash[i].box = box;
            stash[i].begin = kept.size();
        }
        for (Entity* o : found) {
            if (o == e.get() || !o->island_.active_) continue;
            if (keep && !o->IsDynamic()) kept.push_back(o);
            if (!o->IsDynamic() && !e->IsDynamic()) continue;
            // When both bodies query, only the lower id adds the pair: with 3 and 8 both moving, 3
            // adds it and 8 skips it. If only 8 queries, it adds the pair itself.
            if (o->queries_ && o->Id() < e->Id()) continue;  // found from the other side
            // Pairs that are never made are dropped here, before sorting (balls of one group
            // resting in a pool overlap by the hundred).
            const CollisionRules& other = o->collidable_.CollisionRules;
            // The cached answer holds only while both Personal rules are Defer, as the outcome
            // then depends on the group alone.
            if (own.Group && own.Group == other.Group && own.Personal == CollisionRule::Defer && other.Personal == CollisionRule::Defer) {
                if (own.Group.get() != sameGroup) {
                    sameGroup = own.Group.get();
                    sameGroupRule = CollisionRules::RuleBetween(own, other);
                }
                if (sameGroupRule == CollisionRule::NoBroadPhase) continue;
            }
            candidates.emplace_back(std::min(e->Id(), o->Id()), std::max(e->Id(), o->Id()));
        }
        if (keep) stash[i].end = kept.size();
    }
    // The merge below walks candidates and pairs_ side by side in key order, so the candidates
    // must be sorted the same way and free of duplicates.
    std::sort(candidates.begin(), candidates.end());
    candidates.erase(std::unique(candidates.begin(), candidates.end()), candidates.end());

    // Candidate ids belong to current members, so the search has no not-found case.
    auto entityOf = [&](std::uint64_t id) {
        auto at = std::lower_bound(members_.begin(), members_.end(), id,
                                   [](const std::shared_ptr<Entity>& e, std::uint64_t v) { return e->Id() < v; });
        return *at;
    };
    // Merge the sorted candidates with the existing pairs: new ones are made, missing ones end.
    auto it = pairs_.begin();
    std::size_t c = 0;
    // Leaves the iterator on the following pair. The events go straight into the queue because a
    // step is running, and they keep the removed state alive until delivery.
    auto endPair = [&](std::map<PairKey, std::shared_ptr<PairState>>::iterator& at) {
        std::shared_ptr<PairState> p = std::move(at->second);
        at = pairs_.erase(at);
        p->alive = false;
        if (p->handler.hasContact_) {
            queue_.push_back({QueuedEvent::CollisionEnded, p->a, p->b, p, p->handler.contact_});
            queue_.push_back({QueuedEvent::CollisionEnded, p->b, p->a, p, p->handler.contact_});
        }
    };
    // The smaller key is handled first. With pairs (1,2), (1,4) and candidates (1,2), (1,3): (1,2)
    // is in both and stays, (1,3) is smaller than (1,4) and is made, then the candidates run out
    // and (1,4) ends.
    while (it != pairs_.end() || c < candidates.size()) {
        if (c >= candidates.size() || (it != pairs_.end() && it->first < candidates[c])) {
            endPair(it);
        } else if (it == pairs_.end() || candidates[c] < it->first) {
            std::shared_ptr<Entity> a = entityOf(candidates[c].first), b = entityOf(candidates[c].second);
            const CollisionRule rule = CollisionRules::RuleBetween(a->collidable_.CollisionRules, b->collidable_.CollisionRules);
            if (rule != CollisionRule::NoBroadPhase) {
                // The iterator stands on the first pair after the new key, which is the exact
                // hint; stepping once afterwards returns to that pair.
                it = pairs_.emplace_hint(it, candidates[c], std::make_shared<PairState>(a, b, rule));
                ++it;
            }
            ++c;
        } else {
            // Still a candidate: its rule is read again, the rules may have changed.
            PairState& p = *it->second;
            p.handler.rule_ = CollisionRules::RuleBetween(p.a->collidable_.CollisionRules, p.b->collidable_.CollisionRules);
            if (p.handler.rule_ == CollisionRule::NoBroadPhase) {
                endPair(it);
            } else {
                ++it;
            }
            ++c;
        }
    }
}

void Space::NarrowPhase() {
    for (auto& [key, p] : pairs_) {
        // The old state is read before it is overwritten, since the comparison below decides
        // whether the contact is new.
        const bool had = p->handler.hasContact_;
        const int hadId = p->handler.contact_.Id;
        std::optional<Contact> contact;
        // Under NoNarrowPhase the contact stays empty, so a contact left from before the rule
        // changed is ended below.
        if (p->handler.rule_ != CollisionRule::NoNarrowPhase) contact = collide::Between(*p->a, *p->b);
        if (contact) {
            p->handler.hasContact_ = true;
            p->handler.contact_ = *contact;
            // A changed contact Id on a touching pair counts as a new contact: going from 4 to 5
            // raises ContactCreated again, without a CollisionEnded for 4.
            if (!had || hadId != contact->Id) {
                queue_.push_back({QueuedEvent::ContactCreated, p->a, p->b, p, *contact});
                queue_.push_back({QueuedEvent::ContactCreated, p->b, p->a, p, *contact});
            }
        } else if (had) {
            p->handler.hasContact_ = false;
            queue_.push_back({QueuedEvent::CollisionEnded, p->a, p->b, p, p->handler.contact_});
            queue_.push_back({QueuedEvent::CollisionEnded, p->b, p->a, p, p->handler.contact_});
        }
    }
    // Positions: move overlapping bodies part of the way apart, in pair order.
    for (auto& [key, p] : pairs_) {
        // Pairs with other rules can still report contacts, but they are neither pushed apart here
        // nor given impulses in Solve.
        if (!p->handler.hasContact_ || p->handler.rule_ != CollisionRule::Normal) continue;
        const Fixed wa = p->a->invMass_, wb = p->b->invMass_;
        const Fixed sum = wa + wb;
        // Neither body can be moved, and the shares below would divide by zero.
        if (sum.raw == 0) continue;
        const Fixed excess = p->handler.contact_.PenetrationDepth - kSlop;
        if (excess.raw <= 0) continue;
        // A depth of 17/128 leaves an excess of 1/8 and a push of 0.1, which two equal masses
        // share as 0.05 each. The normal points from a to b, so a moves against it and b along it.
        const Vector3 push = p->handler.contact_.Normal * (excess * kCorrection);
        if (wa.raw != 0) p->a->Position -= push * (wa / sum);
        if (wb.raw != 0) p->b->Position += push * (wb / sum);
    }
}

namespace {

Vector3 VelocityAt(const Entity& e, Vector3 r) { return e.LinearVelocity + Vector3::Cross(e.AngularVelocity, r); }

// n . ((I^-1 (r x n)) x r): the rotational part of the effective mass along n.
Fixed AngularTerm(const Matrix3x3& invI, Vector3 r, Vector3 n) {
    return Vector3::Dot(n, Vector3::Cross(invI * Vector3::Cross(r, n), r));
}

}  // namespace

// Treats contacts one after another and repeats the sweep kIterations times. Each impulse changes
// the velocities at once, so a later contact sees the effect of earlier ones and the sweeps
// approach a common solution.
void Space::Solve() {
    std::vector<PairState*>& active = scratchActive_;
    active.clear();
    for (auto& [key, p] : pairs_) {
        if (!p->handler.hasContact_ || p->handler.rule_ != CollisionRule::Normal) continue;
        Entity& a = *p->a;
        Entity& b = *p->b;
        if (!a.IsDynamic() && !b.IsDynamic()) continue;
        const Contact& c = p->handler.contact_;
        p->rA = c.Position - a.Position;
        p->rB = c.Position - b.Position;
        // The zero matrix makes a body that is not dynamic drop out of the rotational terms.
        p->invIA = a.IsDynamic() ? a.InverseInertiaWorld() : Matrix3x3::Diagonal({}, {}, {});
        p->invIB = b.IsDynamic() ? b.InverseInertiaWorld() : Matrix3x3::Diagonal({}, {}, {});
        p->kNormal = a.invMass_ + b.invMass_ + AngularTerm(p->invIA, p->rA, c.Normal) + AngularTerm(p->invIB, p->rB, c.Normal);
        p->restitution = Material::Combine(a.Material.Bounciness, b.Material.Bounciness);
        p->staticFriction = Material::Combine(a.Material.StaticFriction, b.Material.StaticFriction);
        p->kineticFriction = Material::Combine(a.Material.KineticFriction, b.Material.KineticFriction);
        // Negative means approaching. It is measured before any impulse, because the bounce
        // depends on the speed of arrival: with vn = -3 and restitution 1/2 the target is 1.5,
        // while vn = -0.1 is below the threshold and gives 0.
        const Fixed vn = Vector3::Dot(VelocityAt(b, p->rB) - VelocityAt(a, p->rA), c.Normal);
        // Approaching faster than the threshold: bounce.
        p->target = (vn.raw < 0 && -vn > MaterialManager::BouncinessVelocityThreshold) ? -(p->restitution * vn) : Fixed::Zero();
        p->jn = Fixed::Zero();
        p->jt = Vector3::Zero();
        // The solver divides by kNormal, so a contact where it is not positive is left out.
        if (p->kNormal.raw > 0) active.push_back(p.get());
    }
    // Applies the impulse to b and its opposite to a, which keeps the total momentum of two
    // dynamic bodies unchanged up to rounding.
    auto apply = [](PairState& p, Vector3 impulse) {
        Entity& a = *p.a;
        Entity& b = *p.b;
        if (a.IsDynamic()) {
            a.LinearVelocity -= impulse * a.invMass_;
            a.AngularVelocity -= p.invIA * Vector3::Cross(p.rA, impulse);
        }
        if (b.IsDynamic()) {
            b.LinearVelocity += impulse * b.invMass_;
            b.AngularVelocity += p.invIB * Vector3::Cross(p.rB, impulse);
        }
    };
    for (int iteration = 0; iteration < kIterations; ++iteration) {
        for (PairState* p : active) {
            const Vector3 n = p->handler.contact_.Normal;
            // Normal: reach the target separating speed, never pull.
            Vector3 vrel = VelocityAt(*p->b, p->rB) - VelocityAt(*p->a, p->rA);
            const Fixed vn = Vector3::Dot(vrel, n);
            // The sum is clamped, not the single change, so a later sweep can take back an earlier
            // push that proved too strong. With jn = 4 and a correction of -6 the new sum is 0 and
            // the applied change -4.
            const Fixed newJn = MaxOf(p->jn + (p->target - vn) / p->kNormal, Fixed::Zero());
            const Fixed dj = newJn - p->jn;
            p->jn = newJn;
            if (dj.raw != 0) apply(*p, n * dj);
            // Friction: stop the sliding within static friction, else slide with kinetic friction.
            vrel = VelocityAt(*p->b, p->rB) - VelocityAt(*p->a, p->rA);
            // Uses the velocity read again after the normal impulse, with its part along the
            // normal removed to leave the sliding.
            const Vector3 vt = vrel - n * Vector3::Dot(vrel, n);
            if (IsZero(vt)) continue;
            const Fixed speed = vt.Length();
            // A tiny nonzero vector can still round to length 0, which must not reach the
            // division.
            if (speed.raw == 0) continue;
            const Vector3 t = vt / speed;
            const Fixed kT = p->a->invMass_ + p->b->invMass_ + AngularTerm(p->invIA, p->rA, t) + AngularTerm(p->invIB, p->rB, t);
            if (kT.raw <= 0) continue;
            Vector3 jt = p->jt - t * (speed / kT);
            const Fixed len = jt.Length();
            // With jn = 10, static friction 0.5 and kinetic 0.3, a needed impulse of 4 is within 5
            // and holds the contact; one of 6 exceeds it and is cut to 3.
            if (len > p->staticFriction * p->jn) {
                const Fixed limit = p->kineticFriction * p->jn;
                jt = len.raw == 0 ? Vector3::Zero() : (jt / len) * limit;
            }
            // The sum already includes what earlier sweeps applied, so only the difference goes to
            // the bodies.
            const Vector3 delta = jt - p->jt;
            p->jt = jt;
            if (!IsZero(delta)) apply(*p, delta);
        }
    }
}

// Moves each active body by its solved velocity. A dynamic sphere that would travel further than
// its radius is walked along its path instead, so it does not jump over a thin obstacle.
void Space::Integrate() {
    std::vector<Entity*>& found = scratchFound_;
    for (std::size_t index = 0; index < members_.size(); ++index) {
        const std::shared_ptr<Entity>& e = members_[index];
        if (!e->island_.active_) continue;
        const bool moves = !IsZero(e->LinearVelocity) || !IsZero(e->AngularVelocity);
        // A dynamic body at rest still goes on and gets its PositionUpdated event; other bodies
        // get one only when moving.
        if (!moves && !e->IsDynamic()) continue;
        const Vector3 start = e->Position;
        const Vector3 motion = e->LinearVelocity * timeStep_;
        Vector3 end = start + motion;
        if (e->IsDynamic() && e->Shape() == ShapeKind::Sphere && !IsZero(motion)) {
            const Fixed radius = static_cast<const Sphere&>(*e).Radius();
            // Compared as wide squares, which needs no square root and does not round small
            // distances away.
            if (radius.raw > 0 && motion.LengthSquaredWide() > WideMul(radius, radius)) {
                // Sub-moves of at most one radius against the responding kinematic bodies met on
                // the way that it does not already touch.
                // n = ceil(distance / radius): the least n with (n radius)^2 >= distance^2.
                const Int128 distanceSquared = motion.LengthSquaredWide();
                // Starts at 2 because the distance is already known to exceed one radius. A
                // distance of 3.5 radii ends the search at 4; the result is capped at
                // kMaxSubMoves.
                int lo = 2, hi = kMaxSubMoves;
                while (lo < hi) {
                    const int mid = (lo + hi) / 2;
                    const Fixed reach = radius * mid;
                    if (WideMul(reach, reach) >= distanceSquared) {
                        hi = mid;
                    } else {
                        lo = mid + 1;
                    }
                }
                const int n = lo;
                found.clear();
                const Aabb swept = Aabb::Union(collide::BoundsAt(*e, start), collide::BoundsAt(*e, end));
                const SubMoveStash& s = index < scratchStash_.size() ? scratchStash_[index] : SubMoveStash{};
                // The stored list was gathered for the box from before the solve, so it is reused
                // only when that box still contains the new path.
                if (s.valid && s.box.Contains(swept)) {
                    found.assign(scratchKept_.begin() + static_cast<std::ptrdiff_t>(s.begin), scratchKept_.begin() + static_cast<std::ptrdiff_t>(s.end));
                } else {
                    broad_->Query(swept, found);  // the solver turned it elsewhere
                }
                // Bodies already touched must go: they would count as a hit on the first sub-move
                // and hold the sphere in place even when it is leaving them.
                std::erase_if(found, [&](Entity* o) {
                    return o == e.get() || o->IsDynamic() || !o->island_.active_ || !collide::BoundsAt(*o, o->Position).Overlaps(swept) ||
                           CollisionRules::RuleBetween(e->collidable_.CollisionRules, o->collidable_.CollisionRules) != CollisionRule::Normal ||
                           collide::Between(*e, *o).has_value();
                });
                if (!found.empty()) {
                    for (int i = 1; i <= n; ++i) {
                        // Each point is computed from the start rather than from the previous
                        // point, so rounding does not add up and i = n lands exactly on the full
                        // motion. The 128-bit product leaves room for multiplying by i.
                        e->Position = {Fixed::FromRaw(static_cast<std::int64_t>(start.X.raw + Int128{motion.X.raw} * i / n)),
                                       Fixed::FromRaw(static_cast<std::int64_t>(start.Y.raw + Int128{motion.Y.raw} * i / n)),
                                       Fixed::FromRaw(static_cast<std::int64_t>(start.Z.raw + Int128{motion.Z.raw} * i / n))};
                        bool hit = false;
                        const Aabb here = collide::BoundsAt(*e, e->Position);
                        for (Entity* o : found) {
                            if (collide::BoundsAt(*o, o->Position).Overlaps(here) && collide::Between(*e, *o)) {
                                hit = true;
                                break;
                            }
                        }
                        // Stops at the first overlapping point with the velocity unchanged, which
                        // leaves the contact for the next step to find and answer.
                        if (hit) break;
                    }
                    end = e->Position;
                }
            }
        }
        e->Position = end;
        if (!IsZero(e->AngularVelocity)) {
            // q += dt/2 * (w, 0) * q, then normalised.
            const Fixed h = timeStep_ / 2;
            // The step is halved here as the quaternion derivative requires. Multiplying from the
            // left means the angular velocity is in world axes.
            const Quaternion w{e->AngularVelocity.X * h, e->AngularVelocity.Y * h, e->AngularVelocity.Z * h, Fixed::Zero()};
            const Quaternion dq = w * e->Orientation;
            const Quaternion q = e->Orientation;
            e->Orientation = KeepUnit(Quaternion{q.X + dq.X, q.Y + dq.Y, q.Z + dq.Z, q.W + dq.W});
        }
        queue_.push_back({QueuedEvent::PositionUpdated, e, nullptr, nullptr, {}});
    }
}

void Space::Dispatch() {
    // This step's events in their fixed order: position updates first, then by body, other
    // body, contact and kind. The position updates were queued in member order, which is id
    // order, so after they are moved to the front in their own order, usually only the few
    // contact events are left to sort.
    auto before = [](const QueuedEvent& x, const QueuedEvent& y) {
        const bool px = x.kind == QueuedEvent::PositionUpdated, py = y.kind == QueuedEvent::PositionUpdated;
        if (px != py) return px;
        if (x.self->Id() != y.self->Id()) return x.self->Id() < y.self->Id();
        if (x.OtherId() != y.OtherId()) return x.OtherId() < y.OtherId();
        if (x.contact.Id != y.contact.Id) return x.contact.Id < y.contact.Id;
        // For the same bodies and contact, ContactCreated comes before CollisionEnded.
        return x.kind < y.kind;
    };
    const auto contacts = std::stable_partition(queue_.begin(), queue_.end(),
                                                [](const QueuedEvent& e) { return e.kind == QueuedEvent::PositionUpdated; });
    if (!std::is_sorted(queue_.begin(), contacts, before)) std::stable_sort(queue_.begin(), contacts, before);
    std::stable_sort(contacts, queue_.end(), before);
    // The step's events are already in queue_, so an empty list is enough to start the delivery.
    std::vector<QueuedEvent> none;
    DeliverOrQueue(std::move(none));
}

// Runs the handlers, unless a step or a delivery is under way; then the events only join the
// queue. A handler that removes a body therefore has the resulting events delivered later by the
// loop already running, in the order queued, instead of in a nested one.
void Space::DeliverOrQueue(std::vector<QueuedEvent> events) {
    if (dispatching_ || stepping_) {
        // Joins the delivery under way (or the step's events).
        for (auto& ev : events) queue_.push_back(std::move(ev));
        return;
    }
    for (auto& ev : events) queue_.push_back(std::move(ev));
    dispatching_ = true;
    // Also runs when a handler throws: the undelivered events are dropped and the space can be
    // stepped again.
    struct Reset {
        Space& space;
        ~Reset() {
            space.dispatching_ = false;
            space.queue_.clear();
        }
    } reset{*this};
    // Walks by index and reads the size each time, because handlers can append events and the
    // vector may reallocate.
    for (std::size_t i = 0; i < queue_.size(); ++i) {
        // Taken out, as the queue may grow meanwhile; nothing reads a delivered entry again.
        QueuedEvent ev = std::move(queue_[i]);
        Collidable& self = ev.self->collidable_;
        switch (ev.kind) {
            case QueuedEvent::PositionUpdated:
                // An earlier handler may have removed the body or switched it off since the event
                // was queued.
                if (ev.self->space_ == this && ev.self->island_.active_) self.Events.PositionUpdated(*ev.self);
                break;
            case QueuedEvent::ContactCreated:
                // Skipped when an earlier handler has already ended the pair, for example by
                // removing one of the bodies.
                if (ev.pair->alive && ev.pair->handler.hasContact_) {
                    self.Events.ContactCreated(self, ev.other->collidable_, ev.pair->handler, ev.contact);
                }
                break;
            case QueuedEvent::CollisionEnded:
                // Sent without checking alive, since that flag is already cleared when a pair
                // leaves the map; the event's own references keep both bodies and the handler
                // valid.
                self.Events.CollisionEnded(self, ev.other->collidable_, ev.pair->handler);
                break;
        }
    }
}

}  // namespace physics
