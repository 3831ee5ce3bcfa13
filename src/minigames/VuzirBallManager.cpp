/*
 * Runs the ball-drop board: a pool of balls, the shots taken from it, the recharge power and the
 * switch between the engine's physics and PhysicsManager's. Awake settles whether this board is
 * the scene's instance, and Start, FixedUpdate and OnDestroy do their board work only if so. Start
 * fills ballGoPool; a shot goes through Fire, which takes a ball out and resets it before the
 * caller writes its settings; GiveBackBall, called by the ball's own recycling, puts it back. A
 * ball in flight is not in ballGoPool, so its return depends on that call.
 */
#include "minigames/VuzirBallManager.h"

#include <algorithm>

#include "engine/ComponentFactory.h"
#include "engine/Debug.h"
#include "engine/GameObject.h"
#include "engine/Scene.h"
#include "minigames/PhysicsManager.h"
#include "minigames/VuzirBallAudioManager.h"
#include "minigames/VuzirBallTestManager.h"
#include "physics/Space.h"

namespace VuzirBallGame {

YarrowhallDelegates::ObjectDelegate VuzirBallManager::onBallDownOver;

namespace {

// The shot's own gravity scale and the impulse direction of a shot force.
constexpr int kShotGravityScale = 135;

}  // namespace

// Takes the template's settings and not the running state: the pool, the ball number and the
// recharge power are not copied, and the copy's Start makes its own balls. ballTemplateOwner_ goes
// with vuzirBallPre, a bare pointer that needs the owner to keep the asset alive.
VuzirBallManager::VuzirBallManager(const VuzirBallManager& other)
    : Corlanix::SceneSingleton<VuzirBallManager>(other),
      unitRechargeValue(other.unitRechargeValue),
      vuzirBallPre(other.vuzirBallPre),
      rechargeNode(other.rechargeNode),
      shotPosList(other.shotPosList),
      canRecharge(other.canRecharge),
      canShot(other.canShot),
      _animator(other._animator),
      ballTemplateOwner_(other.ballTemplateOwner_) {}

void VuzirBallManager::RegisterComponents() {
    engine::ComponentFactory::Register<VuzirBallManager>(std::string(kTypeName));
    engine::ComponentFactory::Register<VuzirBallItem>("VuzirBallItem");
    engine::ComponentFactory::Register<VuzirBallAudioManager>(std::string(VuzirBallAudioManager::kTypeName));
    engine::ComponentFactory::Register<VuzirBallTestManager>(std::string(VuzirBallTestManager::kTypeName));
    VuzirBallNode::RegisterComponents();
}

void VuzirBallManager::Deserialize(const nlohmann::json& fields, engine::TemplateContext& context) {
    engine::GameBehaviour::Deserialize(fields, context);
    context.Read(fields, "unitRechargeValue", unitRechargeValue);
    if (auto it = fields.find("vuzirBallPre"); it != fields.end()) {
        // A "$asset" reference is held by ballTemplateOwner_; other references point to an object
        // owned elsewhere, so a previous owner is released.
        if (it->is_object() && it->contains("$asset")) {
            ballTemplateOwner_ = context.ResolveAsset<engine::GameObject>(*it);
            vuzirBallPre = ballTemplateOwner_.get();
        } else {
            ballTemplateOwner_.reset();
            vuzirBallPre = context.ResolveObject(*it);
        }
    }
    if (auto it = fields.find("rechargeNode"); it != fields.end()) rechargeNode = context.ResolveComponent<VuzirBallRechargeNode>(*it);
    if (auto it = fields.find("shotPosList"); it != fields.end()) {
        if (!it->is_array()) context.Fail("shotPosList", "expected a list of object references");
        // The new list replaces the earlier one. Its order matters, since shots can name a launch
        // point by index.
        shotPosList.clear();
        for (const auto& ref : *it) shotPosList.push_back(context.ResolveObject(ref));
    }
    if (auto it = fields.find("_animator"); it != fields.end()) _animator = context.ResolveComponent<engine::Animation>(*it);
}

void VuzirBallManager::RemapReferences(const engine::InstanceMap& map) {
    vuzirBallPre = map.Map(vuzirBallPre);
    rechargeNode = map.Map(rechargeNode);
    for (auto& p : shotPosList) p = map.Map(p);
    _animator = map.Map(_animator);
}

void VuzirBallManager::Awake() {
    Corlanix::SceneSingleton<VuzirBallManager>::Awake();
    // A second board destroys itself and leaves the engine's physics to the first.
    isInstance_ = IsValid() && Instance() == this;
    if (!isInstance_) return;
    PhysicsManager::Instance().CloseEnginePhysicEntity();
    if (physics::Space* space = PhysicsManager::Instance().Space()) space->SetForceNoTreeRebuild(true);
}

void VuzirBallManager::Start() {
    if (!isInstance_) return;
    PhysicsManager::Instance().ApplyFixedUpdateDuration();
    ballPoolTF = gameObject()->FindChild("Pool");
    if (ballPoolTF == nullptr) throw std::logic_error("VuzirBallManager on '" + gameObject()->name() + "' needs a child named Pool");
    if (!engine::Object::IsAlive(vuzirBallPre)) throw std::logic_error("VuzirBallManager on '" + gameObject()->name() + "' has no ball template");
    ballGoPool.clear();
    // The count is held at 0 or more, as a negative int cast to size_t would ask for an enormous
    // reserve.
    ballGoPool.reserve(static_cast<std::size_t>(std::max(CacheBallCount, 0)));
    for (int i = 0; i < CacheBallCount; ++i) {
        // Made under Pool, so that the search through the board's children below reaches the
        // balls' bodies too.
        auto ball = engine::Instantiate(*vuzirBallPre, ballPoolTF);
        GiveBackBall(ball.get());
    }
    for (const auto& body : gameObject()->GetComponentsInChildren<PhysicsBaseEntity>(false)) body->Init();
    // The give-back above ran before the balls had bodies: their activity takes effect now.
    for (engine::GameObject* ball : ballGoPool) {
        if (auto body = ball->GetComponent<PhysicsBaseEntity>()) body->SetActivity(false);
    }
}

void VuzirBallManager::FixedUpdate() {
    // Only the instance steps the physics; a second board doing so would advance it twice per
    // fixed step.
    if (isInstance_) PhysicsManager::Instance().Update();
}

void VuzirBallManager::OnDestroy() {
    Corlanix::SceneSingleton<VuzirBallManager>::OnDestroy();
    // isInstance_ was set in Awake, so it does not depend on what the base OnDestroy does to
    // Instance(). Only the board that changed the physics settings undoes them.
    if (!isInstance_) return;
    PhysicsManager::Instance().RevertFixedUpdateDuration();
    PhysicsManager::Instance().OpenUnitPhysicEntity();
}

VuzirBallItem* VuzirBallManager::Fire(engine::GameObject* shotPos, engine::Vector3 force) {
    if (!engine::Object::IsAlive(shotPos)) throw std::invalid_argument("VuzirBallManager: no launch point to shoot from");
    engine::GameObject* ball = nullptr;
    // Takes the ball given back last and drops destroyed ones on the way; these are not replaced,
    // so the pool shrinks with each one.
    while (!ballGoPool.empty() && ball == nullptr) {
        ball = ballGoPool.back();
        ballGoPool.pop_back();
        if (!engine::Object::IsAlive(ball)) ball = nullptr;
    }
    if (ball == nullptr) {
        engine::Debug::LogWarning("VuzirBall: no free ball in the pool, the shot is not fired");
        return nullptr;
    }
    ball->SetParent(shotPos, false);
    ball->set_name("VuzirBall" + std::to_string(++ballNum));
    ball->localPosition = engine::Vector3::zero();
    ball->localScale = {1.0f, 1.0f, 1.0f};
    ball->SetRotation(engine::Quaternion::identity());
    auto body = ball->GetComponent<PhysicsBaseEntity>();
    if (body) {
        // Undoes what GiveBackBall set on the body: not active, no gravity, no position updates.
        // The force follows last, once the body is active and both resets are done.
        body->SetActivity(true);
        body->ApplySingleGravity(kShotGravityScale);
        body->SetCanUpdatePos(true);
        body->ResetData();
    }
    auto item = ball->GetComponent<VuzirBallItem>();
    if (item) item->ResetData();
    if (body) body->AddForce(force);
    return item.get();
}

engine::GameObject* VuzirBallManager::ShotVuzirBallWithParam(engine::GameObject* shotPos, int shotForce, int centerNodeForceDir,
                                                             int centerNodeForceStrength, const std::string& shotDataStr, int rewardData) {
    // A positive shotForce pushes down: 50 gives (0, -50, 0). The settings below must come after
    // Fire, whose ResetData clears shotDataStr, rewardNum and the record.
    VuzirBallItem* item = Fire(shotPos, {0.0f, -static_cast<float>(shotForce), 0.0f});
    if (item == nullptr) return nullptr;
    item->shotDataStr = shotDataStr;
    item->SetParams(centerNodeForceDir, centerNodeForceStrength);
    item->rewardNum = rewardData;
    return item->gameObject();
}

VuzirBallItem* VuzirBallManager::ShotVuzirBallWithParamAndRe(engine::GameObject* shotPos, int shotForce, int centerNodeForceDir,
                                                             int centerNodeForceStrength) {
    // No shotDataStr is given here, so it stays as ResetData cleared it unless the caller fills it
    // in on the returned ball.
    VuzirBallItem* item = Fire(shotPos, {0.0f, -static_cast<float>(shotForce), 0.0f});
    if (item != nullptr) item->SetParams(centerNodeForceDir, centerNodeForceStrength);
    return item;
}

VuzirBallItem* VuzirBallManager::ShotVuzirBallWithParamAndRe(int shotPosIndex, int shotForce, int centerNodeForceDir,
                                                             int centerNodeForceStrength, const std::string& shotDataStr) {
    // With three points, 0 to 2 are accepted. The sign is tested first, because a negative index
    // would turn into a huge size_t.
    if (shotPosIndex < 0 || static_cast<std::size_t>(shotPosIndex) >= shotPosList.size()) {
        throw std::out_of_range("VuzirBallManager: launch point " + std::to_string(shotPosIndex) + " is not in shotPosList (" +
                                std::to_string(shotPosList.size()) + " points)");
    }
    VuzirBallItem* item = Fire(shotPosList[static_cast<std::size_t>(shotPosIndex)], {0.0f, -static_cast<float>(shotForce), 0.0f});
    if (item == nullptr) return nullptr;
    item->shotDataStr = shotDataStr;
    item->dataS.shotMachineId = shotPosIndex;
    item->dataS.shotForce = shotForce;
    item->SetParams(centerNodeForceDir, centerNodeForceStrength);
    return item;
}

void VuzirBallManager::GiveBackBall(engine::GameObject* go) {
    // Nothing happens for a null or destroyed ball, or before Start has found Pool.
    if (!engine::Object::IsAlive(go) || ballPoolTF == nullptr) return;
    go->SetParent(ballPoolTF, false);
    go->localPosition = engine::Vector3::zero();
    go->localEulerAngles = engine::Vector3::zero();
    // Recycled before its body is switched off: the pairs that end then are no hole reached.
    if (auto item = go->GetComponent<VuzirBallItem>()) item->MarkRecycled();
    if (auto body = go->GetComponent<PhysicsBaseEntity>()) {
        // Follows the move into Pool, so the body takes over the ball's resting place, and comes
        // before the body is switched off.
        body->SyncPhyTransformWithEngineTransform();
        body->ApplySingleGravity(0);
        body->SetCanUpdatePos(false);
        body->SetActivity(false);
    }
    // A ball given back twice (by the scripts, then by its timer) is still one free ball.
    if (std::find(ballGoPool.begin(), ballGoPool.end(), go) == ballGoPool.end()) ballGoPool.push_back(go);
}

void VuzirBallManager::UpdateRecharge() {
    if (engine::Object::IsAlive(rechargeNode)) {
        rechargeNode->UpdateRechargeState();
    } else {
        engine::Debug::LogError("VuzirBall Error: the board has no recharge node");
    }
}

void VuzirBallManager::AddRechargePower(int addValue) {
    // Summed in long long so that a large addValue cannot overflow int before the clamp: 90 plus
    // 25 gives 100, 10 minus 30 gives 0.
    const long long sum = static_cast<long long>(rechargePower) + addValue;
    rechargePower = static_cast<int>(std::clamp(sum, 0LL, 100LL));
    UpdateRecharge();
}

void VuzirBallManager::SetRechargeValue(int tarValue) {
    rechargePower = std::clamp(tarValue, 0, 100);
    UpdateRecharge();
}

void VuzirBallManager::TriggerStaticObjPosUpdate() {
    if (PhysicsBaseEntity::UpdatePhysicsPositionTrigger) PhysicsBaseEntity::UpdatePhysicsPositionTrigger();
    // Set once the trigger's handlers have returned. Fire does not test canShot, so a caller that
    // must respect it has to check it first.
    canShot = true;
}

}  // namespace VuzirBallGame
