// The ball-drop board, its balls and their shot records for the scripts. The board is reached
// through VuzirBallGame.VuzirBallManager.Instance / IsValid; the static onBallDownOver reads as
// a delegate object and is replaced by assigning a function (nil empties it).

#include "core/YarrowhallDelegates_lua.h"
#include "lua/Class.h"
#include "minigames/MiniGamesBindings.h"
#include "minigames/PhysicsBaseEntity.h"
#include "minigames/VuzirBallManager.h"

namespace VuzirBallGame {

namespace {

// Scripts see the string names, while the member pointers tie them to the C++ fields. A field can
// be renamed in C++ as long as its string here stays the same.
void BindRecord(lua::State& state) {
    lua::Class<ShotTestDataS>(state, "VuzirBallGame.ShotTestDataS")
        .Property<&ShotTestDataS::ballID>("ballID")
        .Property<&ShotTestDataS::durationTime>("durationTime")
        .Property<&ShotTestDataS::shotMachineId>("shotMachineId")
        .Property<&ShotTestDataS::shotForce>("shotForce")
        .Property<&ShotTestDataS::efForceDir>("efForceDir")
        .Property<&ShotTestDataS::efForceStrength>("efForceStrength")
        .Property<&ShotTestDataS::contactTimes>("contactTimes")
        .Property<&ShotTestDataS::resultType>("resultType")
        .Property<&ShotTestDataS::dataId>("dataId");
}

// The two body classes are bound without members of their own. They give scripts the class names
// and the base chain, each base bound before the class that derives from it. Entity goes through a
// lambda and asks the ball again at every read.
void BindBall(lua::State& state) {
    lua::Class<PhysicsBaseEntity, engine::Component>(state, "PhysicsBaseEntity");
    lua::Class<PhysicsSphereEntity, PhysicsBaseEntity>(state, "PhysicsSphereEntity");
    lua::Class<VuzirBallItem, engine::Component>(state, "VuzirBallGame.VuzirBallItem")
        .Method<&VuzirBallItem::ResetData>("ResetData")
        .Method<&VuzirBallItem::RecycleItem>("RecycleItem")
        .Method<&VuzirBallItem::SetParams>("SetParams")
        .Method<&VuzirBallItem::SetRewardNum>("SetRewardNum")
        .Method<&VuzirBallItem::GetRewardNum>("GetRewardNum")
        .Method<&VuzirBallItem::SetRewardType>("SetRewardType")
        .Method<&VuzirBallItem::GetRewardType>("GetRewardType")
        // A copy of the record as it is now.
        .Property<&VuzirBallItem::dataS>("dataS")
        .Property<&VuzirBallItem::shotDataStr>("shotDataStr")
        .Property("Entity", [](VuzirBallItem& item) { return item.Entity(); });
}

// Shots, the pool and the recharge state all work on the one board that Instance returns, while
// onBallDownOver and CacheBallCount are static and outlive any single board.
void BindBoard(lua::State& state) {
    using M = VuzirBallManager;
    lua::Class<M, engine::Component>(state, "VuzirBallGame.VuzirBallManager")
        .StaticProperty("Instance", [] { return M::Instance(); })
        .StaticProperty("IsValid", [] { return M::IsValid(); })
        .StaticProperty(
            "onBallDownOver", [] { return &M::onBallDownOver; },
            [](YarrowhallDelegates::ObjectDelegate::Handler handler) {
                // Clearing first makes an assignment replace everything, handlers added from C++
                // included, so repeated assignments from scripts do not stack up.
                M::onBallDownOver.Clear();
                // An empty handler is what nil turns into here, and adding nothing leaves the
                // delegate empty.
                if (handler) M::onBallDownOver.Add(std::move(handler));
            })
        .StaticProperty("CacheBallCount", [] { return M::CacheBallCount; }, [](int count) { M::CacheBallCount = count; })
        .Method("ShotVuzirBallWithParam",
                [](M& m, engine::GameObject* shotPos, int shotForce, int dir, int strength, const std::string& key, int reward) {
                    // With an empty pool the board returns no ball, which scripts receive as nil,
                    // so the result needs a check before use.
                    return m.ShotVuzirBallWithParam(shotPos, shotForce, dir, strength, key, reward);
                })
        .Method("ShotVuzirBallWithParamAndRe",
                [](M& m, engine::GameObject* shotPos, int shotForce, int dir, int strength) {
                    // Two overloads share this script name. This one takes a launch object and
                    // three integers; the one below takes a list index, three integers and a
                    // string. The lambdas pick the C++ overload, which a bare member pointer could
                    // not do.
                    return m.ShotVuzirBallWithParamAndRe(shotPos, shotForce, dir, strength);
                })
        .Method("ShotVuzirBallWithParamAndRe",
                [](M& m, int index, int shotForce, int dir, int strength, const std::string& key) {
                    // The index counts from 0 into shotPosList, unlike a Lua table position, and
                    // the board throws std::out_of_range for one outside the list.
                    return m.ShotVuzirBallWithParamAndRe(index, shotForce, dir, strength, key);
                })
        .Method<&M::GiveBackBall>("GiveBackBall")
        .Method<&M::HasRunningBall>("HasRunningBall")
        .Method<&M::GetCurGameBallNum>("GetCurGameBallNum")
        .Method<&M::SetCurGameBallNum>("SetCurGameBallNum")
        .Method<&M::SetUnitRechargeValue>("SetUnitRechargeValue")
        .Method<&M::AddRechargePower>("AddRechargePower")
        .Method<&M::SetRechargeValue>("SetRechargeValue")
        .Method<&M::SetCanRechargeState>("SetCanRechargeState")
        .Method<&M::TriggerStaticObjPosUpdate>("TriggerStaticObjPosUpdate")
        .Method<&M::GetCurEffectState>("GetCurEffectState")
        .Method<&M::PlayVuzirBallEffect>("PlayVuzirBallEffect")
        .Method("Initialize", [](M&) {})
        .Property<&M::RechargePower, &M::SetRechargePower>("RechargePower")
        .Property<&M::CanRecharge>("CanRecharge")
        .Property<&M::unitRechargeValue>("unitRechargeValue")
        .Property<&M::canShot>("canShot")
        .Property<&M::shotPosList>("shotPosList")
        .Property(
            "vuzirBallPre", [](M& m) { return m.vuzirBallPre; }, [](M& m, engine::GameObject* go) { m.vuzirBallPre = go; })
        .Property(
            "rechargeNode", [](M& m) { return static_cast<engine::Component*>(m.rechargeNode); },
            [](M& m, engine::Component* node) {
                // The cast gives null both for nil and for a component of another type; the next
                // line tells the two apart. Nil is accepted and clears the reference.
                m.rechargeNode = dynamic_cast<VuzirBallRechargeNode*>(node);
                // The assignment has already happened here, so a rejected component leaves
                // rechargeNode null and not at its earlier value.
                if (node != nullptr && m.rechargeNode == nullptr) throw std::invalid_argument("rechargeNode must be a VuzirBallRechargeNode");
            })
        .Property(
            "_animator", [](M& m) { return static_cast<engine::Component*>(m._animator); },
            [](M& m, engine::Component* animator) {
                // Same rule as rechargeNode: nil clears the reference, and a component of another
                // type throws after the field has become null.
                m._animator = dynamic_cast<engine::Animation*>(animator);
                if (animator != nullptr && m._animator == nullptr) throw std::invalid_argument("_animator must be an Animation");
            });
}

}  // namespace

// The record is bound before the ball whose dataS exposes it, and the ball before the board whose
// shots return it. Keep that order when adding classes.
void BindVuzirBall(lua::State& state) {
    BindRecord(state);
    BindBall(state);
    BindBoard(state);
}

}  // namespace VuzirBallGame
