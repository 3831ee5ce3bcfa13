/*
 * Builds the mass properties of bodies, converts between momentum and velocity, and works out
 * which collision rule holds between two bodies. The constructors reduce mass and shape to an
 * inverse mass and a local inverse inertia, and the momentum and impulse methods multiply by those
 * instead of dividing. Group rules sit in one table shared by the whole process, keyed by the two
 * group ids with the lower first. Switching a body's island off reaches into its space to end the
 * body's pairs.
 */
#include "physics/Entity.h"

#include <map>
#include <stdexcept>

#include "physics/Space.h"

namespace physics {
namespace {

// Ids in creation order, one counter each for bodies and groups (main thread only).
std::uint64_t g_nextEntityId = 1;
std::uint64_t g_nextGroupId = 1;

// Built on first use, so a rule added during static initialisation elsewhere still finds a
// constructed map.
std::map<std::pair<std::uint64_t, std::uint64_t>, CollisionRule>& GroupRules() {
    static std::map<std::pair<std::uint64_t, std::uint64_t>, CollisionRule> rules;
    return rules;
}

}  // namespace

// Space::Solve compares approach speed with this: at 1/5 or slower a contact gets no bounce, which
// lets bodies come to rest.
Fixed MaterialManager::BouncinessVelocityThreshold = Fixed::Ratio(1, 5);

CollisionGroup::CollisionGroup() : id_(g_nextGroupId++) {}

// Ordered by id, so the same two groups make the same pair either way round: groups 7 and 3 give A
// = 3 and B = 7.
CollisionGroupPair::CollisionGroupPair(const std::shared_ptr<CollisionGroup>& a, const std::shared_ptr<CollisionGroup>& b) {
    if (!a || !b) throw std::invalid_argument("CollisionGroupPair needs two groups");
    A = a->Id() <= b->Id() ? a : b;
    B = a->Id() <= b->Id() ? b : a;
}

void CollisionRules::AddGroupPairRule(const CollisionGroupPair& pair, CollisionRule rule) { GroupRules()[pair.Key()] = rule; }
void CollisionRules::RemoveGroupPairRule(const CollisionGroupPair& pair) { GroupRules().erase(pair.Key()); }
void CollisionRules::ClearGroupPairRules() { GroupRules().clear(); }
std::size_t CollisionRules::GroupPairRuleCount() { return GroupRules().size(); }

// The Personal rule that compares greater wins, so the order of the enum values matters. Group
// rules count only when that result is Defer, and Normal is the fallback.
CollisionRule CollisionRules::RuleBetween(const CollisionRules& a, const CollisionRules& b) {
    const CollisionRule personal = a.Personal > b.Personal ? a.Personal : b.Personal;
    if (personal != CollisionRule::Defer) return personal;
    if (a.Group && b.Group) {
        const std::uint64_t ga = a.Group->Id(), gb = b.Group->Id();
        auto& rules = GroupRules();
        // A stored Defer is treated like an absent entry.
        if (auto it = rules.find({ga < gb ? ga : gb, ga < gb ? gb : ga}); it != rules.end() && it->second != CollisionRule::Defer) {
            return it->second;
        }
    }
    return CollisionRule::Normal;
}

void SimulationIsland::SetActive(bool active) {
    if (active_ == active) return;
    active_ = active;
    // The flag is already off here, so handlers of the ended contacts see an inactive body.
    // Switching on needs no counterpart, as the next step collects pairs afresh.
    if (!active && entity_->space_ != nullptr) entity_->space_->EndPairsOf(*entity_);
}

Entity::Entity(ShapeKind shape, Vector3 position, Fixed mass)
    : Position(position), id_(g_nextEntityId++), shape_(shape), collidable_(*this), island_(*this) {
    if (mass.raw > 0) {
        mass_ = mass;
        invMass_ = Fixed::One() / mass;
        if (invMass_.raw == 0) invMass_ = Fixed::FromRaw(1);  // a huge mass is still dynamic
    }
}

Entity::~Entity() = default;

void Entity::SetLinearMomentum(Vector3 p) {
    if (IsDynamic()) LinearVelocity = p * invMass_;
}

Matrix3x3 Entity::InverseInertiaWorld() const {
    // The same about every axis (a sphere): no rotation changes it.
    if (invInertiaLocal_.X == invInertiaLocal_.Y && invInertiaLocal_.Y == invInertiaLocal_.Z) {
        return Matrix3x3::Diagonal(invInertiaLocal_.X, invInertiaLocal_.Y, invInertiaLocal_.Z);
    }
    // The inverse inertia is diagonal only in the body's own axes: R^T turns a vector into them,
    // the diagonal scales it, R turns it back.
    const Matrix3x3 r = Matrix3x3::FromQuaternion(Orientation);
    return r * Matrix3x3::Diagonal(invInertiaLocal_.X, invInertiaLocal_.Y, invInertiaLocal_.Z) * r.Transposed();
}

Vector3 Entity::AngularMomentum() const {
    if (!IsDynamic()) return {};
    // L = I w, with I = R diag(1 / inverse) R^T.
    const Matrix3x3 r = Matrix3x3::FromQuaternion(Orientation);
    // A zero inverse stays zero, which avoids dividing by zero and gives that axis no momentum.
    auto inv = [](Fixed f) { return f.raw == 0 ? Fixed::Zero() : Fixed::One() / f; };
    const Matrix3x3 inertia = r * Matrix3x3::Diagonal(inv(invInertiaLocal_.X), inv(invInertiaLocal_.Y), inv(invInertiaLocal_.Z)) * r.Transposed();
    return inertia * AngularVelocity;
}

void Entity::SetAngularMomentum(Vector3 l) {
    if (IsDynamic()) AngularVelocity = InverseInertiaWorld() * l;
}

void Entity::ApplyLinearImpulse(Vector3 impulse) {
    if (IsDynamic()) LinearVelocity += impulse * invMass_;
}

namespace {

// 1 / (k * mass * sum), 0 when the product is 0.
Fixed InverseOf(Fixed value) { return value.raw <= 0 ? Fixed::Zero() : Fixed::One() / value; }

}  // namespace

Sphere::Sphere(Vector3 position, Fixed radius) : Sphere(position, radius, Fixed::Zero()) {}

Sphere::Sphere(Vector3 position, Fixed radius, Fixed mass) : Entity(ShapeKind::Sphere, position, mass), radius_(Abs(radius)) {
    if (IsDynamic()) {
        // Solid sphere: I = 2/5 m r^2.
        const Fixed i = Mass() * (radius_ * radius_) * 2 / 5;
        // With mass 5 and radius 2, i is 8 and the inverse 1/8. An inertia that rounds to 0 gives
        // inverse 0, so impulses cannot spin the body.
        const Fixed inv = InverseOf(i);
        invInertiaLocal_ = {inv, inv, inv};
    }
}

Box::Box(Vector3 position, Fixed width, Fixed height, Fixed length) : Box(position, width, height, length, Fixed::Zero()) {}

Box::Box(Vector3 position, Fixed width, Fixed height, Fixed length, Fixed mass)
    : Entity(ShapeKind::Box, position, mass), half_{Abs(width) / 2, Abs(height) / 2, Abs(length) / 2} {
    if (IsDynamic()) {
        // Solid box: I = m / 12 (b^2 + c^2) about each axis.
        const Fixed w2 = Abs(width) * Abs(width), h2 = Abs(height) * Abs(height), l2 = Abs(length) * Abs(length);
        // For mass 12 and sides 2, 4, 6 the inertias are 52, 40 and 20.
        invInertiaLocal_ = {InverseOf(Mass() * (h2 + l2) / 12), InverseOf(Mass() * (w2 + l2) / 12), InverseOf(Mass() * (w2 + h2) / 12)};
    }
}

}  // namespace physics
