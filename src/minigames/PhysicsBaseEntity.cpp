/*
 * Gives a scene object a fixed-point body and keeps the two in step. Settings and collider data
 * enter the body when Init builds it; from then on the body's position event writes the object's
 * transform, while the static trigger and ResetData write the body from the object. Forces and
 * gravity scales that arrive before the body are held and replayed by Init. Both directions share
 * the placement helpers and the centre offset, so a change to one needs the matching change in the
 * other. The box and sphere classes supply the collider data and the shape.
 */
#include "minigames/PhysicsBaseEntity.h"

#include <algorithm>
#include <stdexcept>

#include "engine/ComponentFactory.h"
#include "engine/Debug.h"
#include "engine/GameObject.h"
#include "engine/Template.h"
#include "minigames/ConversionHelper.h"
#include "minigames/PhysicsManager.h"
#include "physics/Space.h"

using ConversionHelper::MathConverter;

namespace {

// The engine's test for a zero vector.
constexpr float kZeroForceSquared = 9.9999994e-11f;

// Negative input becomes 0, and anything above the limit becomes the limit; mass and gravity scale
// share this range when set through their setters.
float ClampCalNum(float value) { return std::clamp(value, 0.0f, static_cast<float>(PhysicsOptions::maxCalNum())); }

// An object's place relative to the toolkit root: position, rotation and scale in the root's
// local space.
struct Placement {
    engine::Vector3 position;
    engine::Quaternion rotation;
    engine::Vector3 scale;
};

// The walk starts at the parent, so an object does not count as below itself. PlacementBelow
// relies on a true result here: its recursion has no null check and ends only on meeting the root.
bool IsBelow(const engine::GameObject& object, const engine::GameObject& root) {
    for (const engine::GameObject* p = object.parent(); p != nullptr; p = p->parent()) {
        if (p == &root) return true;
    }
    return false;
}

// The local transforms from the object up to the root composed the way the engine composes
// world transforms (a parent's position, rotation and scale applied to the child's local
// position), stopping below the root: the root's own position, rotation and scale never enter,
// so a body stands on the same bits whatever the screen size. `object` must be below `root`.
Placement PlacementBelow(const engine::GameObject& object, const engine::GameObject& root) {
    const engine::GameObject* parent = object.parent();
    if (parent == &root) return {object.localPosition, object.localRotation(), object.localScale};
    const Placement p = PlacementBelow(*parent, root);
    // Worked example without rotation: a parent placed at (10, 0, 0) with scale 2 and a child at
    // local (3, 0, 0) give 10 + 2 * 3 = 16 on x. Scales multiply per component, so skew from
    // rotated, unevenly scaled parents is not represented.
    return {p.position + p.rotation * engine::Vector3::Scale(p.scale, object.localPosition), p.rotation * object.localRotation(),
            engine::Vector3::Scale(p.scale, object.localScale)};
}

// The object's position in the root's local space: composed from the local transforms when the
// object is below the root (the root itself is the origin), otherwise its world position brought
// into the root's space.
engine::Vector3 PositionInRoot(const engine::GameObject& object, const engine::GameObject& root) {
    // Handled first because the root is not below itself: the world-space path further down would
    // bring the root's own transform into the arithmetic instead of giving an exact zero.
    if (&object == &root) return engine::Vector3::zero();
    if (IsBelow(object, root)) return PlacementBelow(object, root).position;
    return root.InverseTransformPoint(object.position());
}

}  // namespace

// One trigger shared by all instances. Each handler captures its component's `this`, so it has to
// be removed before that component goes away.
engine::Multicast<> PhysicsBaseEntity::UpdatePhysicsPositionTrigger;

// The body, caches, queues and subscriptions start empty in the copy, which needs its own Init. A
// new setting must be added to this list, or copies silently get its default.
PhysicsBaseEntity::PhysicsBaseEntity(const PhysicsBaseEntity& other)
    : engine::GameBehaviour(other),
      useSingleGravity(other.useSingleGravity),
      isStatic(other.isStatic),
      customGroupType(other.customGroupType),
      usePlusBouncinessScale(other.usePlusBouncinessScale),
      plusBouncinessScale(other.plusBouncinessScale),
      mass(other.mass),
      gravityScale(other.gravityScale),
      rootInScaled(other.rootInScaled),
      canUpdatePos(other.canUpdatePos) {}

void PhysicsBaseEntity::Deserialize(const nlohmann::json& fields, engine::TemplateContext& context) {
    // The locals start from the current values, so a field that is not read keeps its setting.
    // Mass and gravity scale then pass through their setters to be clamped.
    float m = mass, g = gravityScale;
    int group = static_cast<int>(customGroupType);
    context.Read(fields, "mass", m);
    context.Read(fields, "useSingleGravity", useSingleGravity);
    context.Read(fields, "gravityScale", g);
    context.Read(fields, "isStatic", isStatic);
    context.Read(fields, "rootInScaled", rootInScaled);
    context.Read(fields, "customGroupType", group);
    context.Read(fields, "usePlusBouncinessScale", usePlusBouncinessScale);
    context.Read(fields, "plusBouncinessScale", plusBouncinessScale);
    context.Read(fields, "canUpdatePos", canUpdatePos);
    SetMass(m);
    SetGravityScale(g);
    customGroupType = static_cast<PhysicsOptions::CollisionGroupType>(group);
}

void PhysicsBaseEntity::RegisterComponents() {
    engine::ComponentFactory::Register<PhysicsBaseEntity>("PhysicsBaseEntity");
    engine::ComponentFactory::Register<PhysicsBoxEntity>("PhysicsBoxEntity");
    engine::ComponentFactory::Register<PhysicsSphereEntity>("PhysicsSphereEntity");
}

engine::GameObject* PhysicsBaseEntity::OwnerOf(const physics::Entity& entity) {
    // The pointer form of any_cast gives null, not an exception, when the tag is empty or holds
    // another type. The type named here must match exactly what Adopt stores.
    const auto* owner = std::any_cast<std::weak_ptr<engine::GameObject>>(&entity.CollisionInformation().Tag);
    if (owner == nullptr) return nullptr;
    auto go = owner->lock();
    // The caller gets a plain pointer without ownership: the locked reference ends with this
    // function.
    return engine::Object::IsAlive(go.get()) ? go.get() : nullptr;
}

void PhysicsBaseEntity::SetMass(float value) { mass = ClampCalNum(value); }
void PhysicsBaseEntity::SetGravityScale(float value) { gravityScale = ClampCalNum(value); }

void PhysicsBaseEntity::Init() {
    // The collider comes first because CreateEntity needs its size and centre, and
    // SetCollisionRule its trigger flag. Events are hooked up after the body is placed, so the
    // handlers do not see that placement, and the body joins the space fully configured.
    LoadDataFromEngineCollider();
    CreateEntity();
    SetCollisionRule();
    ApplySingleGravity();
    ApplyCacheGravityScale();
    ApplyPlusBouncinessScale();
    SyncPhyTransformWithEngineTransform();
    ApplyCacheForce();
    SubcribePhyEvent();
    AddSelfToPhyWorld();
}

bool PhysicsBaseEntity::AddForce(engine::Vector3 force) {
    if (!phyEntity) {
        CacheAddForce(force);
        return false;
    }
    phyEntity->ApplyLinearImpulse(MathConverter::Convert(force) * MathConverter::FromInteger(PhysicsOptions::ImpluseTimeFactor()));
    return true;
}

// Forces add up to a single vector: (1, 0, 0) followed by (0, 2, 0) is later applied as one
// impulse from (1, 2, 0).
void PhysicsBaseEntity::CacheAddForce(engine::Vector3 force) { cacheAddForce = cacheAddForce + force; }

void PhysicsBaseEntity::ApplyCacheForce() {
    // Compares squared length, so a sum shorter than about 0.00001 counts as zero. It stays in the
    // cache and can still grow with later forces.
    if (engine::Vector3::Dot(cacheAddForce, cacheAddForce) < kZeroForceSquared) return;
    if (!phyEntity) {
        engine::Debug::LogError("PHYS：缓存力未施加成功");
        return;
    }
    // A body is certain here, so AddForce applies the sum at once. Without the check above it
    // would cache the sum again, and the reset below would lose it.
    AddForce(cacheAddForce);
    cacheAddForce = engine::Vector3::zero();
}

void PhysicsBaseEntity::ApplySingleGravity() {
    if (!phyEntity || !useSingleGravity) return;
    // Going through decimal keeps the number as written: 0.1f becomes exactly 0.1 and raw
    // 429496729, whereas the direct float rule would give 429496736.
    phyEntity->SetGravity(PhysicsOptions::GravityV3() * MathConverter::FromFloatThroughDecimal(gravityScale));
}

void PhysicsBaseEntity::ApplySingleGravity(int scale) {
    if (!phyEntity) {
        cacheGravityScale.push_back(scale);
        return;
    }
    // The scale is stored even when useSingleGravity is off; the body's gravity then stays as it
    // was.
    gravityScale = static_cast<float>(scale);
    ApplySingleGravity();
}

// Replays scales in arrival order, so the last one wins: 2 then 5 leaves gravityScale at 5.
void PhysicsBaseEntity::ApplyCacheGravityScale() {
    // Only the scales queued now: without a body each goes back to the end of the queue.
    for (std::size_t n = cacheGravityScale.size(); n > 0; --n) {
        const int scale = cacheGravityScale.front();
        cacheGravityScale.pop_front();
        ApplySingleGravity(scale);
    }
}

void PhysicsBaseEntity::ApplyPlusBouncinessScale() {
    if (!phyEntity || !usePlusBouncinessScale) return;
    // Multiplies the current value in place, so repeated calls compound: 0.8 with a scale of 1.5
    // gives about 1.2, then about 1.8.
    phyEntity->Material.Bounciness = phyEntity->Material.Bounciness * MathConverter::FromDoubleThroughDecimal(plusBouncinessScale);
}

void PhysicsBaseEntity::SetCollisionRule() {
    if (!phyEntity) return;
    physics::CollisionRules& rules = phyEntity->CollisionInformation().CollisionRules;
    rules.Personal = isTrigger ? physics::CollisionRule::NoSolver : physics::CollisionRule::Defer;
    if (customGroupType != PhysicsOptions::CollisionGroupType::Empty) {
        // A null group leaves the body's present group untouched.
        if (auto group = PhysicsOptions::GetCollisionGroupByType(customGroupType)) rules.Group = std::move(group);
    }
}

void PhysicsBaseEntity::SyncPhyTransformWithEngineTransform() {
    if (!phyEntity || gameObject() == nullptr) return;
    engine::GameObject& go = *gameObject();
    engine::GameObject* root = rootInScaled ? PhysicsManager::Instance().RootTransform() : nullptr;
    const engine::Vector3 point = root != nullptr ? PositionInRoot(go, *root) : go.position();
    // The centre is added as it stands, neither rotated nor scaled: a point (2, 3, 0) with centre
    // (0, 1, 0) puts the body at (2, 4, 0).
    phyEntity->Position = MathConverter::Convert(point + center);
    phyEntity->Orientation = MathConverter::Convert(go.rotation());
}

void PhysicsBaseEntity::SyncEngineTransformWithPhyTransform(physics::Entity* body) {
    if (body == nullptr || isStatic || !canUpdatePos || gameObject() == nullptr) return;
    engine::GameObject& go = *gameObject();
    const engine::Vector3 bodyPosition = MathConverter::Convert(body->Position);
    engine::GameObject* root = rootInScaled ? PhysicsManager::Instance().RootTransform() : nullptr;
    if (root != nullptr && go.parent() != nullptr) {
        // With the body at (12, 5, 0), the parent at (10, 0, 0) and centre (0, 1, 0), the local
        // position becomes (2, 4, 0). A parent that is the root itself contributes zero.
        go.localPosition = bodyPosition - PositionInRoot(*go.parent(), *root) - center;
    } else {
        go.SetPosition(bodyPosition - center);
    }
    go.SetRotation(MathConverter::Convert(body->Orientation));
}

void PhysicsBaseEntity::UpdateStaticPhysicsPosInRunning() { SyncPhyTransformWithEngineTransform(); }

void PhysicsBaseEntity::ResetData() {
    if (!phyEntity) return;
    // The cached force comes last: applied any earlier, its impulse would be wiped by the zeroed
    // velocities and momenta.
    SyncPhyTransformWithEngineTransform();
    phyEntity->LinearVelocity = physics::Vector3::Zero();
    phyEntity->AngularVelocity = physics::Vector3::Zero();
    phyEntity->SetAngularMomentum(physics::Vector3::Zero());
    phyEntity->SetLinearMomentum(physics::Vector3::Zero());
    ApplyCacheForce();
}

void PhysicsBaseEntity::SetActivity(bool active) {
    if (!phyEntity) return;
    // Without an island the request is dropped; SetActivityCompulsory is the variant that queues
    // it.
    if (physics::SimulationIsland* island = phyEntity->Island()) island->SetActive(active);
}

void PhysicsBaseEntity::SetActivityCompulsory(bool active) {
    if (phyEntity && phyEntity->Island() != nullptr) {
        SetActivity(active);
        return;
    }
    phyEntityActivity.push_back(active);
}

// Values leave the queue in order, one per step, so three queued changes take three steps.
void PhysicsBaseEntity::FixedUpdate() {
    if (phyEntityActivity.empty()) return;
    const bool active = phyEntityActivity.front();
    phyEntityActivity.pop_front();
    SetActivity(active);  // dropped while the island does not exist
}

// Each call adds a complete set of four handlers, so a second call without an unsubscribe makes
// every event arrive twice. The tokens are kept because removal needs them.
void PhysicsBaseEntity::SubcribePhyEvent() {
    if (!phyEntity) return;
    physics::Collidable::EventSet& events = phyEntity->CollisionInformation().Events;
    Subscriptions s;
    s.position = events.PositionUpdated.Add([this](physics::Entity& body) { SyncEngineTransformWithPhyTransform(&body); });
    s.contact = events.ContactCreated.Add([this](physics::Collidable& self, physics::Collidable& other, physics::CollidablePair& pair,
                                                 const physics::Contact& contact) { ContactCreatedNotify(self, other, pair, contact); });
    s.ended = events.CollisionEnded.Add(
        [this](physics::Collidable& self, physics::Collidable& other, physics::CollidablePair& pair) { CollisionEndedNotify(self, other, pair); });
    s.trigger = UpdatePhysicsPositionTrigger.Add([this] { UpdateStaticPhysicsPosInRunning(); });
    subscriptions_.push_back(s);
}

// Removes one set per call, from the body held now, so the body must still be the one that was
// subscribed.
void PhysicsBaseEntity::UnSubcribePhyEvent() {
    if (!phyEntity || subscriptions_.empty()) return;
    // The latest subscription goes first, as a delegate removes its last match.
    const Subscriptions s = subscriptions_.back();
    subscriptions_.pop_back();
    physics::Collidable::EventSet& events = phyEntity->CollisionInformation().Events;
    events.PositionUpdated.Remove(s.position);
    events.ContactCreated.Remove(s.contact);
    events.CollisionEnded.Remove(s.ended);
    UpdatePhysicsPositionTrigger.Remove(s.trigger);
}

void PhysicsBaseEntity::AddSelfToPhyWorld() {
    if (!phyEntity) return;
    // Overwrites the bounciness left by ApplyPlusBouncinessScale; that earlier result survives
    // only when the collider has no material. The product is taken afresh from the material, so
    // 0.5 with a scale of 1.5 gives 0.75 however often this runs.
    if (phyMat) {
        physics::Material& m = phyEntity->Material;
        m.Bounciness = usePlusBouncinessScale ? MathConverter::FromDouble(plusBouncinessScale * static_cast<double>(phyMat->bounciness))
                                              : MathConverter::FromFloat(phyMat->bounciness);
        m.StaticFriction = MathConverter::FromFloat(phyMat->staticFriction);
        m.KineticFriction = MathConverter::FromFloat(phyMat->dynamicFriction);
    }
    PhysicsManager::Instance().AddEntityToPhyWorld(phyEntity);
}

void PhysicsBaseEntity::RemoveSelfFromPhyWorld() {
    if (!phyEntity) return;
    physics::Space* space = PhysicsManager::Instance().Space();
    // The membership test makes a repeated call, or one for a body that never joined, do nothing.
    if (space != nullptr && space->Contains(*phyEntity)) PhysicsManager::Instance().RemoveEntityFromPhyWorld(phyEntity.get());
}

void PhysicsBaseEntity::PrintPosInPhyWorld() {
    if (!phyEntity) return;
    const engine::Vector3 p = MathConverter::Convert(phyEntity->Position);
    const physics::SimulationIsland* island = phyEntity->Island();
    engine::Debug::Log("(" + std::to_string(p.x) + ", " + std::to_string(p.y) + ", " + std::to_string(p.z) + ") " +
                       (island != nullptr && island->IsActive() ? "True" : "False"));
}

// Ends after one pass per subscribed set: sets are recorded only with a body present, and each
// pass removes one.
void PhysicsBaseEntity::OnDestroy() {
    RemoveSelfFromPhyWorld();
    while (!subscriptions_.empty()) UnSubcribePhyEvent();
}

// World space even when rootInScaled is set; during Init, SyncPhyTransformWithEngineTransform
// later replaces this provisional position.
physics::Vector3 PhysicsBaseEntity::StartPosition() const { return MathConverter::Convert(gameObject()->position() + center); }

void PhysicsBaseEntity::Adopt(std::shared_ptr<physics::Entity> body) {
    phyEntity = std::move(body);
    // A weak reference: the object owns this component, which owns the body.
    phyEntity->CollisionInformation().Tag = std::weak_ptr<engine::GameObject>(std::static_pointer_cast<engine::GameObject>(gameObject()->shared_from_this()));
}

// ---- box ----

void PhysicsBoxEntity::LoadDataFromEngineCollider() {
    auto collider = gameObject()->GetComponent<engine::BoxCollider>();
    // Thrown in Init's first step, before a body is built or any handler added.
    if (!collider) throw std::logic_error("PhysicsBoxEntity on '" + gameObject()->name() + "' needs a BoxCollider");
    _boxCollider = collider.get();
    isTrigger = collider->isTrigger;
    // Only the object's own scale counts, not its parents': size (1, 2, 1) at local scale (2, 2,
    // 2) gives (2, 4, 2).
    _size = engine::Vector3::Scale(collider->size, gameObject()->localScale);
    center = collider->center;
    phyMat = collider->material;
}

void PhysicsBoxEntity::CreateEntity() {
    const physics::Vector3 position = StartPosition();
    const physics::Fixed w = MathConverter::FromFloatThroughDecimal(_size.x);
    const physics::Fixed h = MathConverter::FromFloatThroughDecimal(_size.y);
    const physics::Fixed l = MathConverter::FromFloatThroughDecimal(_size.z);
    std::shared_ptr<physics::Entity> body;
    // The static form takes no mass, so Mass() has no effect on it. The choice is made once here:
    // SetIsStatic afterwards only changes whether the body moves the object.
    if (isStatic) {
        body = std::make_shared<physics::Box>(position, w, h, l);
    } else {
        body = std::make_shared<physics::Box>(position, w, h, l, MathConverter::FromFloatThroughDecimal(Mass()));
    }
    body->Orientation = MathConverter::Convert(gameObject()->rotation());
    Adopt(std::move(body));
}

// ---- sphere ----

void PhysicsSphereEntity::LoadDataFromEngineCollider() {
    auto collider = gameObject()->GetComponent<engine::SphereCollider>();
    if (!collider) throw std::logic_error("PhysicsSphereEntity on '" + gameObject()->name() + "' needs a SphereCollider");
    _sphereCollider = collider.get();
    isTrigger = collider->isTrigger;
    // The object's scale does not enter the radius, unlike the box's size: radius 0.5 stays 0.5 at
    // scale 2.
    ridus = collider->radius;
    center = collider->center;
    phyMat = collider->material;
}

// Needs ridus and center already loaded from the collider; as with the box, isStatic selects the
// constructor without mass.
void PhysicsSphereEntity::CreateEntity() {
    const physics::Vector3 position = StartPosition();
    const physics::Fixed r = MathConverter::FromFloatThroughDecimal(ridus);
    if (isStatic) {
        Adopt(std::make_shared<physics::Sphere>(position, r));
    } else {
        Adopt(std::make_shared<physics::Sphere>(position, r, MathConverter::FromFloatThroughDecimal(Mass())));
    }
}
