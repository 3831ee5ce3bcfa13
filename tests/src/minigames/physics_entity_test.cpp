// The body components on real scene objects from templates, stepped once per engine physics
// step: what Init builds from the colliders, caching before a body exists, syncing both ways,
// activity, events and the owner of the other body, and leaving the space on destruction.

#include "board_support.h"

#include <algorithm>
#include <deque>

#include "minigames/ConversionHelper.h"
#include "minigames/PhysicsOptions.h"
#include "physics/Space.h"
#include "uikit/Widgets.h"

namespace {

using board::BoardTest;
using ConversionHelper::MathConverter;

// Builds small scene objects from JSON templates, drives their body components through Init,
// forces and steps, then compares the physics entity with the scene object, often bit for bit.
// Before Init a component has no entity, so calls made early are either queued on the component or
// ignored, and Init builds the entity from the collider, places it and replays what was queued.
// Once StartStepping has run, Steps moves the entities and lets the components copy positions back
// to their objects. Expected raw values are 32.32 fixed point, so 1 is 2^32 and 0.5 is 1 << 31.
class PhysicsEntityTest : public BoardTest {};

// Order matters because the last scale in the queue wins: 0 and then 135 must end at 135, while
// the reverse would leave the ball weightless. Applying the queue without an entity must leave it
// untouched, since Init is what finally drains it.
TEST_F(PhysicsEntityTest, QueuedGravityScalesApplyInOrderAtInit) {
    auto ball = Ball(R"({"useSingleGravity": true})");
    PhysicsBaseEntity& body = Body(ball);
    body.ApplySingleGravity(0);
    body.ApplySingleGravity(135);
    body.ApplyCacheGravityScale();
    EXPECT_EQ(body.cacheGravityScale, (std::deque<int>{0, 135})) << "kept, in order, without a body";
    body.Init();
    ASSERT_TRUE(body.PhyEntity());
    EXPECT_TRUE(body.PhyEntity()->HasPersonalGravity());
    // One unit of scale is -42133630976 raw, about -9.81, so scale 135 gives roughly -1324 on Y.
    // Comparing raw integers catches a rounding change that a float comparison would hide.
    EXPECT_EQ(body.PhyEntity()->Gravity().Y.raw, -42133630976 * 135);
    EXPECT_TRUE(body.cacheGravityScale.empty());
    EXPECT_EQ(body.GravityScale(), 135.0f);
    // With an entity present the scale takes effect at once and skips the queue. It also skips the
    // limit of 1000 that SetGravityScale applies.
    body.ApplySingleGravity(5000);
    EXPECT_EQ(body.GravityScale(), 5000.0f) << "a scale given with a body is not clamped";
    EXPECT_EQ(body.PhyEntity()->Gravity().Y.raw, -42133630976 * 5000);
}

// Both setters keep values within 0 to 1000: -5 becomes 0, 5000 becomes 1000, and 2.5 passes
// unchanged. No entity exists during the loop, so the limits hold on the component itself before
// Init.
TEST_F(PhysicsEntityTest, MassAndGravityScaleClampOnTheirSetters) {
    auto ball = Ball();
    PhysicsBaseEntity& body = Body(ball);
    const float cases[][2] = {{-5, 0}, {5000, 1000}, {2.5f, 2.5f}};
    for (const auto& c : cases) {
        body.SetMass(c[0]);
        EXPECT_EQ(body.Mass(), c[1]) << c[0];
        body.SetGravityScale(c[0]);
        EXPECT_EQ(body.GravityScale(), c[1]) << c[0];
    }
    // The mass is set before Init because Init is where it decides whether the entity is dynamic.
    body.SetMass(0);
    body.Init();
    EXPECT_FALSE(body.PhyEntity()->IsDynamic()) << "a massless body does not move";
}

// Scale is treated differently by shape and by field, so each part uses a scale other than 1. The
// box size (1, 2, 1) times 2 gives (2, 4, 2), but its centre offset is added as it stands: (3, 4,
// 0) + (0, 1, 0) = (3, 5, 0). Scaling the centre too would give y = 6.
TEST_F(PhysicsEntityTest, ABoxIsScaledAndPlacedFromItsColliderAndASphereIsNot) {
    auto box = Make(R"({"name": "Box", "localPosition": [3, 4, 0], "localScale": [2, 2, 2], "components": [
        {"type": "BoxCollider", "fields": {"size": [1, 2, 1], "center": [0, 1, 0]}},
        {"type": "PhysicsBoxEntity", "fields": {"mass": 0.3}} ]})");
    auto& boxBody = dynamic_cast<PhysicsBoxEntity&>(Body(box));
    boxBody.Init();
    auto* b = dynamic_cast<physics::Box*>(boxBody.PhyEntity().get());
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(b->Width(), physics::Fixed::FromInt(2));
    EXPECT_EQ(b->Height(), physics::Fixed::FromInt(4));
    EXPECT_EQ(b->Length(), physics::Fixed::FromInt(2));
    // 0.3 x 2^32 is 1288490188.8, cut to 1288490188. Converting the float 0.3 straight to double
    // would carry its rounding error along and give a larger raw value.
    EXPECT_EQ(b->Mass().raw, 1288490188) << "the mass through decimal";
    EXPECT_EQ(b->Position, MathConverter::Convert(engine::Vector3{3, 5, 0})) << "position plus the unscaled centre";
    EXPECT_TRUE(PhysicsManager::Instance().Space()->Contains(*b));

    auto sphere = Make(R"({"name": "Sphere", "localScale": [3, 3, 3], "components": [
        {"type": "SphereCollider", "fields": {"radius": 0.5}}, {"type": "PhysicsSphereEntity"} ]})");
    Body(sphere).Init();
    auto* s = dynamic_cast<physics::Sphere*>(Body(sphere).PhyEntity().get());
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(s->Radius().raw, std::int64_t{1} << 31) << "radius 0.5, not scaled";
    EXPECT_EQ(PhysicsBaseEntity::OwnerOf(*s), sphere.get()) << "the body knows its object";

    // The two ways of having no shape differ: the base component finishes Init quietly and stays
    // without an entity, while a box component with no box collider throws.
    auto bare = Make(R"({"name": "Bare", "components": [ {"type": "PhysicsBaseEntity"} ]})");
    Body(bare).Init();
    EXPECT_FALSE(Body(bare).PhyEntity()) << "the base reads no collider and makes no body";
    auto missing = Make(R"({"name": "NoCollider", "components": [ {"type": "PhysicsBoxEntity"} ]})");
    EXPECT_THROW(Body(missing).Init(), std::logic_error);
}

// AddForce without an entity returns false but still keeps the force, and CacheAddForce adds to
// the same sum, so (0, -3, 0) and (1, 0, 0) become (1, -3, 0). Only the explicit ApplyCacheForce
// reports an error, which is why exactly one is expected.
TEST_F(PhysicsEntityTest, AnEarlyForceIsAppliedOnceAfterPlacing) {
    auto ball = Ball(R"({"mass": 2})", 1, 2);
    PhysicsBaseEntity& body = Body(ball);
    EXPECT_FALSE(body.AddForce({0, -3, 0}));
    body.CacheAddForce({1, 0, 0});
    body.ApplyCacheForce();
    EXPECT_EQ(errors, (std::vector<std::string>{"PHYS：缓存力未施加成功"}));
    EXPECT_EQ(body.cacheAddForce, (engine::Vector3{1, -3, 0})) << "kept for later";
    // Init consumes the cached sum: 1 x 100 / 2 = 50 on X and -3 x 100 / 2 = -150 on Y. The cache
    // must be zero afterwards, or the next ApplyCacheForce would push the ball again.
    body.Init();
    const physics::Vector3 v = body.PhyEntity()->LinearVelocity;
    EXPECT_EQ(v.X, physics::Fixed::FromInt(50)) << "force x 100 / mass 2";
    EXPECT_EQ(v.Y, physics::Fixed::FromInt(-150));
    EXPECT_EQ(body.cacheAddForce, engine::Vector3{});
    body.ApplyCacheForce();
    EXPECT_EQ(body.PhyEntity()->LinearVelocity, v) << "applied once";
    EXPECT_TRUE(body.AddForce({0, 0, 1}));
    EXPECT_EQ(body.PhyEntity()->LinearVelocity.Z, physics::Fixed::FromInt(50));
    // ResetData clears the velocity but leaves the ball at the place its object gave it.
    body.ResetData();
    EXPECT_EQ(body.PhyEntity()->LinearVelocity, physics::Vector3{});
    EXPECT_EQ(body.PhyEntity()->Position, MathConverter::Convert(engine::Vector3{1, 2, 0}));
}

// A dynamic body drives its object, while a static one is driven by its object and only on
// request. SetCanUpdatePos cuts just the copy back to the object; the simulation goes on, so
// switching it on again makes the object jump to wherever its body has got to.
TEST_F(PhysicsEntityTest, TheObjectFollowsItsBodyUnlessToldNot) {
    StartStepping();
    auto ball = Ball(R"({"useSingleGravity": true})", 0, 10);
    PhysicsBaseEntity& body = Body(ball);
    body.Init();
    Steps(5);
    const float fallen = ball->position().y;
    EXPECT_LT(fallen, 10.0f);
    // Exact float equality is right here, because the object's position is the converted body
    // position and not a separately integrated one.
    EXPECT_EQ(ball->position().y, MathConverter::ToFloat(body.PhyEntity()->Position.Y));
    body.SetCanUpdatePos(false);
    Steps(5);
    EXPECT_EQ(ball->position().y, fallen) << "the object stays";
    EXPECT_LT(MathConverter::ToFloat(body.PhyEntity()->Position.Y), fallen) << "while its body moves";
    body.SetCanUpdatePos(true);
    Steps(1);
    EXPECT_EQ(ball->position().y, MathConverter::ToFloat(body.PhyEntity()->Position.Y)) << "caught up at the next step";

    auto wall = Wall(5, 5, 1, 1);
    Body(wall).Init();
    wall->localPosition = {7, 5, 0};
    Steps(1);
    EXPECT_EQ(Body(wall).PhyEntity()->Position.X, physics::Fixed::FromInt(5)) << "a static body stays until re-placed";
    // This static event makes the subscribed bodies read their objects' positions again. Without
    // it, a wall moved in the scene would keep colliding at its old x = 5.
    PhysicsBaseEntity::UpdatePhysicsPositionTrigger();
    EXPECT_EQ(Body(wall).PhyEntity()->Position.X, physics::Fixed::FromInt(7));
    EXPECT_EQ(wall->position().x, 7.0f) << "and its object never follows it";
}

TEST_F(PhysicsEntityTest, PositionsAreInTheUIRootsSpaceWhenThereIsOne) {
    StartStepping();
    // Without a root: world space, both ways.
    auto ball = Ball(R"({"rootInScaled": true, "isStatic": false})", 2, 3);
    // The flag has no effect while no UI root exists, so (2, 3) goes in unchanged.
    Body(ball).Init();
    EXPECT_EQ(Body(ball).PhyEntity()->Position, MathConverter::Convert(engine::Vector3{2, 3, 0}));

    auto root = engine::GameObject::Create("UIRoot");
    root->AddComponent<uikit::UIRoot>();
    root->localScale = {0.5f, 0.5f, 0.5f};
    root->localPosition = {100, 0, 0};
    auto board = engine::GameObject::Create("Board", root.get());
    auto scaled = Ball(R"({"rootInScaled": true})", 4, 6);
    scaled->SetParent(board.get(), false);
    Body(scaled).Init();
    // World position (102, 3); in the root's space (4, 6).
    EXPECT_EQ(Body(scaled).PhyEntity()->Position, MathConverter::Convert(engine::Vector3{4, 6, 0}));
    // The body is moved by hand and given zero gravity of its own, so the single step only copies
    // the position. The board adds no transform, so root-space 8 becomes local 8; in world space
    // that is 100 + 8 x 0.5 = 104.
    Body(scaled).PhyEntity()->Position = MathConverter::Convert(engine::Vector3{8, 6, 0});
    Body(scaled).PhyEntity()->SetGravity({});
    Steps(1);
    EXPECT_EQ(scaled->localPosition.x, 8.0f) << "written back in the root's space";
}

// Below the root a position is composed from the local transforms of the levels below it, so
// the root's scale and position never enter; an object elsewhere is brought into the root's
// space from its world position.
TEST_F(PhysicsEntityTest, PositionsBelowTheRootAreComposedWithoutTheRootsOwnTransform) {
    StartStepping();
    auto root = engine::GameObject::Create("UIRoot");
    root->AddComponent<uikit::UIRoot>();
    root->localScale = {0.003f, 0.003f, 0.003f};
    root->localPosition = {5, -2, 0};
    auto board = engine::GameObject::Create("Board", root.get());
    board->localPosition = {10, 20, 0};
    board->localScale = {2, 2, 2};
    board->localEulerAngles = {0, 0, 90};
    auto pin = Wall(3, 4, 1, 1);
    pin->SetParent(board.get(), false);
    pin->localPosition = {3, 4, 0};
    Body(pin).SetRootInScaled(true);
    Body(pin).Init();
    // (10, 20) + the board's quarter turn of 2 x (3, 4): (2, 26).
    const engine::Vector3 placed = MathConverter::Convert(Body(pin).PhyEntity()->Position);
    EXPECT_NEAR(placed.x, 2.0f, 1e-4f);
    EXPECT_NEAR(placed.y, 26.0f, 1e-4f);
    // These bits are the reference for the loop below, which changes only the root. A path through
    // world space would multiply by the root's scale and divide it out again, and the rounding
    // would differ from root to root.
    const physics::Vector3 bits = Body(pin).PhyEntity()->Position;
    const struct { float scale; engine::Vector3 position; } roots[] = {{1, {}}, {0.002f, {-7, 3, 1}}, {2.0f / 768.0f, {}}, {37, {1000, 0, 0}}};
    for (const auto& r : roots) {
        root->localScale = {r.scale, r.scale, r.scale};
        root->localPosition = r.position;
        // The pin is static, so it has to be told to read its position again. Without this call
        // the comparison would pass simply because nothing had been recomputed.
        PhysicsBaseEntity::UpdatePhysicsPositionTrigger();
        EXPECT_EQ(Body(pin).PhyEntity()->Position, bits) << r.scale;
    }

    // Written back: the body's position minus the parent's composed position.
    auto ball = Ball(R"({"rootInScaled": true})");
    auto launch = engine::GameObject::Create("Launch", board.get());
    launch->localPosition = {1, -1, 0};  // in the root's space (10, 20) + quarter turn of (2, -2) = (12, 22)
    ball->SetParent(launch.get(), false);
    Body(ball).Init();
    Body(ball).PhyEntity()->SetGravity({});
    // The difference (15, 30) - (12, 22) = (3, 8) is stored directly as the local position. The
    // board's turn and scale are not undone; doing so would give (4, -1.5) instead.
    Body(ball).PhyEntity()->Position = MathConverter::Convert(engine::Vector3{15, 30, 0});
    Steps(1);
    EXPECT_NEAR(ball->localPosition.x, 3.0f, 1e-4f);
    EXPECT_NEAR(ball->localPosition.y, 8.0f, 1e-4f);

    // Not below the root: the world position in the root's space.
    root->localScale = {0.5f, 0.5f, 0.5f};
    root->localPosition = {100, 0, 0};
    // World (102, 3) becomes ((102 - 100) / 0.5, 3 / 0.5) = (4, 6), the same spot a child of the
    // root at local (4, 6) would have.
    auto outside = Wall(102, 3, 1, 1);
    Body(outside).SetRootInScaled(true);
    Body(outside).Init();
    EXPECT_EQ(Body(outside).PhyEntity()->Position, MathConverter::Convert(engine::Vector3{4, 6, 0}));
    // For an object with no parent, the way in and the way out differ: its start is converted into
    // root space, but the result is written back as a plain world position, 8 and not 104.
    auto loose = Ball(R"({"rootInScaled": true})", 102, 3);
    Body(loose).Init();
    Body(loose).PhyEntity()->SetGravity({});
    Body(loose).PhyEntity()->Position = MathConverter::Convert(engine::Vector3{8, 6, 0});
    Steps(1);
    EXPECT_EQ(loose->position().x, 8.0f) << "no parent: the world position is the body's";
}

// A trigger must report contacts without pushing back. The ball starts above the trigger and falls
// through it, and the handlers find the other scene object through OwnerOf on the colliding
// entity.
TEST_F(PhysicsEntityTest, ATriggerReportsItsContactsAndTheOtherObjectIsKnown) {
    StartStepping();
    auto trigger = Wall(0, 0, 4, 1, R"({"isTrigger": true})");
    Body(trigger).Init();
    auto ball = Ball(R"({"useSingleGravity": true})", 0, 2);
    PhysicsBaseEntity& body = Body(ball);
    body.Init();
    std::vector<std::string> seen;
    body.ContactCreatedNotify.Add([&](physics::Collidable&, physics::Collidable& other, physics::CollidablePair&, const physics::Contact&) {
        seen.push_back("contact " + PhysicsBaseEntity::OwnerOf(other.OwningEntity())->name());
    });
    body.CollisionEndedNotify.Add([&](physics::Collidable&, physics::Collidable& other, physics::CollidablePair&) {
        seen.push_back("ended " + PhysicsBaseEntity::OwnerOf(other.OwningEntity())->name());
    });
    // Free fall makes Y velocity strictly smaller at each step, so one step without a decrease
    // would mean that the trigger had slowed or bounced the ball.
    physics::Fixed last = body.PhyEntity()->LinearVelocity.Y;
    for (int i = 0; i < 60; ++i) {
        Steps(1);
        ASSERT_LT(body.PhyEntity()->LinearVelocity.Y, last) << "never deflected, step " << i;
        last = body.PhyEntity()->LinearVelocity.Y;
    }
    // Passing through, the ball touches the top face, the inside and the bottom face: a new
    // contact each time, one end.
    ASSERT_GE(seen.size(), 2u);
    EXPECT_EQ(seen.front(), "contact Wall");
    EXPECT_EQ(seen.back(), "ended Wall");
    EXPECT_EQ(std::count(seen.begin(), seen.end(), "ended Wall"), 1);
}

// The scale multiplies whichever bounciness the body ends up with. Without a collider material
// that is the default 0, and 0 x 2.5 stays 0; with one it is 2.0 x 0.3.
TEST_F(PhysicsEntityTest, TheBouncinessScaleLastsOnlyWithoutAColliderMaterial) {
    auto plain = Ball(R"({"usePlusBouncinessScale": true, "plusBouncinessScale": 2.5})");
    Body(plain).PhyEntity();
    Body(plain).Init();
    EXPECT_EQ(Body(plain).PhyEntity()->Material.Bounciness.raw, 0) << "0 x 2.5: the body's own default";

    auto withMaterial = Make(R"({"name": "M", "components": [
        {"type": "SphereCollider", "fields": {"radius": 1, "material": {"bounciness": 0.3, "staticFriction": 0.5, "dynamicFriction": 0.25}}},
        {"type": "PhysicsSphereEntity", "fields": {"usePlusBouncinessScale": true, "plusBouncinessScale": 2.0}} ]})");
    Body(withMaterial).Init();
    const physics::Material& m = Body(withMaterial).PhyEntity()->Material;
    EXPECT_EQ(m.Bounciness.raw, MathConverter::FromDouble(2.0 * static_cast<double>(0.3f)).raw) << "scale x bounciness in double";
    EXPECT_EQ(m.StaticFriction.raw, std::int64_t{1} << 31);
    EXPECT_EQ(m.KineticFriction.raw, std::int64_t{1} << 30);

    // A ball made after the scaled one shows that the result was written to that body's own
    // material. Had it gone into a shared default, this ball would bounce too.
    auto other = Ball();
    Body(other).Init();
    EXPECT_EQ(Body(other).PhyEntity()->Material.Bounciness.raw, 0) << "other bodies keep their own material";
}

// SetActivity without an entity is ignored, but the compulsory form queues its value. Each step
// takes one entry whether or not it can be used, so false, true, false shrinks to true, false
// before Init, and the next two steps switch the body on and then off.
TEST_F(PhysicsEntityTest, ActivityChangesWaitForTheIslandAndApplyOnePerStep) {
    StartStepping();
    auto ball = Ball();
    PhysicsBaseEntity& body = Body(ball);
    body.SetActivity(false);  // no body: nothing
    body.SetActivityCompulsory(false);
    body.SetActivityCompulsory(true);
    body.SetActivityCompulsory(false);
    EXPECT_EQ(body.phyEntityActivity.size(), 3u);
    Steps(1);
    EXPECT_EQ(body.phyEntityActivity.size(), 2u) << "taken and dropped: no island yet";
    body.Init();
    Steps(1);
    EXPECT_TRUE(body.PhyEntity()->IsActive()) << "true applied";
    Steps(1);
    EXPECT_FALSE(body.PhyEntity()->IsActive()) << "false applied one step later";
    EXPECT_TRUE(body.phyEntityActivity.empty());
    // With an island present the change bypasses the queue, so no step is needed before the check.
    body.SetActivityCompulsory(true);
    EXPECT_TRUE(body.PhyEntity()->IsActive()) << "at once once the island exists";

    std::vector<std::string> lines;
    engine::Debug::AddMessageHandler([&](engine::LogType, const std::string& text, const std::string&) { lines.push_back(text); });
    body.PrintPosInPhyWorld();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_NE(lines[0].find("True"), std::string::npos) << lines[0];
}

// Init subscribes once and the extra call once more, so each event holds two handlers from this
// body. Destruction has to remove both, or an event would later call into a component that no
// longer exists.
TEST_F(PhysicsEntityTest, DestructionLeavesTheSpaceAndEndsEverySubscription) {
    StartStepping();
    auto ball = Ball();
    PhysicsBaseEntity& body = Body(ball);
    body.Init();
    body.SubcribePhyEvent();  // twice: removed one by one
    // The shared pointer keeps the entity alive after its component is destroyed, so the checks
    // below can still inspect it. The body reference must not be used past that point.
    std::shared_ptr<physics::Entity> entity = body.PhyEntity();
    EXPECT_EQ(entity->CollisionInformation().Events.PositionUpdated.Count(), 2);
    // This event is shared between bodies, so the test compares against the count taken here and
    // not against zero.
    const int triggers = PhysicsBaseEntity::UpdatePhysicsPositionTrigger.Count();
    engine::Destroy(ball.get());
    Steps(1);
    EXPECT_FALSE(PhysicsManager::Instance().Space()->Contains(*entity));
    EXPECT_EQ(entity->CollisionInformation().Events.PositionUpdated.Count(), 0);
    EXPECT_EQ(entity->CollisionInformation().Events.ContactCreated.Count(), 0);
    EXPECT_EQ(PhysicsBaseEntity::UpdatePhysicsPositionTrigger.Count(), triggers - 2);
    EXPECT_EQ(PhysicsBaseEntity::OwnerOf(*entity), nullptr) << "its object is gone";

    auto never = Ball();
    engine::DestroyImmediate(never.get());  // never initialised: nothing to undo
    EXPECT_TRUE(errors.empty());
}

}  // namespace
