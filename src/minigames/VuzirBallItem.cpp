/*
 * Carries one pooled ball through its flights. Start hooks OnCollisionEnded to the ball's body;
 * after that, each shot calls ResetData, which opens a new record and starts the timer. Contacts
 * then add to dataS until a result or filter node, or the timer, ends the flight and RecycleItem
 * hands the ball to the board. Settings for a shot must be written after ResetData, since it
 * clears the record and shotDataStr. isRecycle separates a ball in flight from a free one.
 */
#include "minigames/VuzirBallItem.h"

#include "engine/Debug.h"
#include "engine/GameObject.h"
#include "engine/Time.h"
#include "minigames/VuzirBallManager.h"
#include "minigames/VuzirBallTestManager.h"

namespace VuzirBallGame {

PhysicsSphereEntity* VuzirBallItem::Entity() {
    // The weak reference is tested before IsAlive, so that entity_ is not read after the body has
    // been freed.
    if (entity_ != nullptr && !entityRef_.expired() && engine::Object::IsAlive(entity_)) return entity_;
    entity_ = nullptr;
    entityRef_.reset();
    if (gameObject() == nullptr) return nullptr;
    if (auto body = gameObject()->GetComponent<PhysicsSphereEntity>()) {
        entity_ = body.get();
        entityRef_ = body;
    }
    return entity_;
}

void VuzirBallItem::Start() {
    PhysicsSphereEntity* body = Entity();
    if (body == nullptr) return;
    // The subscribed body is kept apart from entity_, which Entity() may replace later;
    // endedToken_ is good only for the body that issued it.
    subscribed_ = body;
    subscribedRef_ = entityRef_;
    endedToken_ = body->CollisionEndedNotify.Add(
        [this](physics::Collidable& self, physics::Collidable& other, physics::CollidablePair&) { OnCollisionEnded(self, other); });
}

void VuzirBallItem::OnDestroy() {
    if (subscribed_ != nullptr && !subscribedRef_.expired()) subscribed_->CollisionEndedNotify.Remove(endedToken_);
    subscribed_ = nullptr;
}

void VuzirBallItem::ResetData() {
    dataS = ShotTestDataS{};
    rewardNum = 0;
    isUseEfForce = false;
    shotDataStr.clear();
    // Holds the start time during the flight and is turned into the length when a node ends it: a
    // shot at 12.0 s that ends at 15.5 s leaves 3.5.
    dataS.durationTime = static_cast<float>(engine::Time::time());
    isRecycle = false;
    timedOut_ = false;
    ++flight_;
    // A timer left from the previous flight would recycle this one too early.
    if (setRecycleCoroutine) StopCoroutine(setRecycleCoroutine);
    setRecycleCoroutine = StartCoroutine(SetRecycle());
}

engine::Routine VuzirBallItem::SetRecycle() {
    co_await engine::WaitForSeconds{kRecycleSeconds};
    // Dropped before RecycleItem, so that MarkRecycled does not try to stop the coroutine it is
    // running in.
    setRecycleCoroutine.reset();
    timedOut_ = true;
    // A replay of a check that never arrived is the tool's to count; the ball goes back first,
    // so the tool sees it recycled.
    RecycleItem();
    if (VuzirBallTestManager::IsValid()) VuzirBallTestManager::Instance()->OnBallTimedOut(this);
}

void VuzirBallItem::MarkRecycled() {
    isRecycle = true;
    if (setRecycleCoroutine) {
        StopCoroutine(setRecycleCoroutine);
        setRecycleCoroutine.reset();
    }
}

void VuzirBallItem::RecycleItem() {
    MarkRecycled();
    if (VuzirBallManager::IsValid()) VuzirBallManager::Instance()->GiveBackBall(gameObject());
}

void VuzirBallItem::SetParams(int centerNodeForceDir, int centerNodeForceStrength) {
    const float strength = static_cast<float>(centerNodeForceStrength);
    switch (static_cast<ForceDir>(centerNodeForceDir)) {
        case ForceDir::Left: efForce = {-strength, 0.0f, 0.0f}; break;
        case ForceDir::Right: efForce = {strength, 0.0f, 0.0f}; break;
        // Clears the force a pooled ball may still hold from an earlier flight.
        default: efForce = engine::Vector3::zero(); break;
    }
    dataS.efForceDir = static_cast<ForceDir>(centerNodeForceDir);
    dataS.efForceStrength = centerNodeForceStrength;
}

std::string VuzirBallItem::BuildKey() const {
    return std::to_string(dataS.contactTimes) + "-" + std::to_string(static_cast<std::int32_t>(dataS.resultType));
}

void VuzirBallItem::OnCollisionEnded(physics::Collidable&, physics::Collidable& other) {
    // durationTime is still the start time here: for a shot at 12.0 s, a contact ending at 12.05 s
    // is ignored.
    if (engine::Time::time() - static_cast<double>(dataS.durationTime) < kContactWindowSeconds || isRecycle) return;
    engine::GameObject* otherObject = PhysicsBaseEntity::OwnerOf(other.OwningEntity());
    if (otherObject == nullptr) return;
    auto node = otherObject->GetComponent<VuzirBallNode>();
    if (!node) return;
    VuzirBallManager* board = VuzirBallManager::IsValid() ? VuzirBallManager::Instance() : nullptr;
    switch (node->nodeType) {
        case VuzirBallNodeType::NormalNode:
            node->PlayContactEffect();
            break;
        case VuzirBallNodeType::EFNode:
            if (!isUseEfForce) {
                if (PhysicsSphereEntity* body = Entity()) body->AddForce(efForce);
                isUseEfForce = true;
            }
            node->PlayContactEffect();
            break;
        case VuzirBallNodeType::RechargePowerNode:
            if (board != nullptr && board->canRecharge) {
                board->AddRechargePower(board->unitRechargeValue);
                node->PlayContactEffect();
            }
            // Counted even with recharging off, because the key is built from this number.
            ++dataS.contactTimes;
            break;
        case VuzirBallNodeType::ResultNode: {
            const int n = board != nullptr ? board->curGameBallNum : 0;
            rewardType = static_cast<int>(node->rewardResultType);
            if (VuzirBallManager::onBallDownOver) VuzirBallManager::onBallDownOver("OnBallDownOver", ScriptObject(gameObject()));
            // The board is checked again because a handler may have destroyed it.
            if (board != nullptr && VuzirBallManager::IsValid()) board->curGameBallNum = n - 1;
            dataS.resultType = node->rewardResultType;
            dataS.durationTime = static_cast<float>(engine::Time::time() - static_cast<double>(dataS.durationTime));
            // Reported before RecycleItem returns the ball to the pool, so a shot started by the
            // report does not take this ball and reset the record in use.
            Report();
            if (engine::Object::IsAlive(node.get())) node->PlayContactEffect();
            RecycleItem();
            break;
        }
        case VuzirBallNodeType::Filtrate: {
            if (board != nullptr) --board->curGameBallNum;
            node->rewardResultType = RewardResultType::Empty;
            dataS.resultType = RewardResultType::Empty;
            dataS.durationTime = static_cast<float>(engine::Time::time() - static_cast<double>(dataS.durationTime));
            // Worked out before Report, which passes control to the tool and may change what this
            // test reads.
            const bool mismatchOfCheck = BuildKey() != shotDataStr && VuzirBallTestManager::Instance()->isInDataCheck;
            Report();
            if (!mismatchOfCheck) node->PlayContactEffect();
            RecycleItem();
            break;
        }
    }
}

void VuzirBallItem::Report() {
    VuzirBallTestManager* tool = VuzirBallTestManager::Instance();
    const std::string key = BuildKey();
    tool->AddResult(key == shotDataStr);
    if (key != shotDataStr && tool->isInDataCheck) {
        tool->StartNextShot(dataS);
    } else {
        tool->RemoveItemFromCurList(this);
        tool->AddTestData(dataS);
    }
}

}  // namespace VuzirBallGame
