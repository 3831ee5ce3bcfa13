#pragma once
// A ball of the ball-drop board: the component beside the ball's PhysicsSphereEntity. It keeps
// the shot record, applies the rules of the node it stops touching, returns itself to the
// board's pool after a result or filter node or 20 s after its shot, and reports every finished
// flight to the shot-table tool.
//
// Contact rules, when the ball stops touching a collidable whose object has a VuzirBallNode
// (nothing within 0.1 s of the shot, nothing once recycled):
//   NormalNode         the node's contact effect;
//   EFNode             the side force (SetParams) at the first side-force node of a flight only,
//                      then the node's effect;
//   RechargePowerNode  with the board's canRecharge: unitRechargeValue more power and the
//                      node's effect; in every case one more contact in the record;
//   ResultNode         in this order: n = the board's curGameBallNum; rewardType = the hole;
//                      the board's onBallDownOver("OnBallDownOver", ball) when it has handlers;
//                      curGameBallNum = n - 1 (a handler's change is overwritten); the record's
//                      resultType and duration; the key; the report; the hole's effect; recycle;
//   Filtrate           curGameBallNum - 1; the node's and the record's result become Empty; the
//                      duration; the key; the report; the node's effect unless the report took
//                      the mismatch branch of a check; recycle. No event.
// The key is "<contactTimes>-<resultType number>" (2 recharge contacts into hole 5: "2-5").
//
// Report to VuzirBallTestManager (made when the scene has none): AddResult(key == shotDataStr);
// then, when the key differs and a check is on, StartNextShot(record); otherwise
// RemoveItemFromCurList(ball) and AddTestData(record).
//
// Main thread only.

#include <memory>
#include <string>

#include "engine/Component.h"
#include "engine/Coroutine.h"
#include "engine/Math.h"
#include "minigames/PhysicsBaseEntity.h"
#include "minigames/VuzirBallTypes.h"

namespace VuzirBallGame {

class VuzirBallItem final : public engine::GameBehaviour {
public:
    VuzirBallItem() = default;
    // A copy starts as a fresh ball.
    VuzirBallItem(const VuzirBallItem& other) : engine::GameBehaviour(other) {}
    std::string TypeName() const override { return "VuzirBallItem"; }
    std::shared_ptr<engine::Component> Clone() const override { return engine::CloneOf(*this); }

    // Seconds after its shot at which a ball still in flight goes back to the pool.
    static constexpr float kRecycleSeconds = 20.0f;
    // Contacts ending this soon after the shot are ignored.
    static constexpr double kContactWindowSeconds = 0.1;

    // A new flight: the record cleared, its durationTime = the engine time now, reward and
    // side-force state cleared, the recycle timer (re)started.
    void ResetData();
    // Marks the ball recycled, stops its timer and gives it back to the board.
    void RecycleItem();
    // Marks the ball recycled and stops its timer: from now on it applies no node's rule and
    // reports nothing. The board's GiveBackBall calls it first, so a ball given back while it
    // still touches a node (whose pairs then end) raises nothing.
    void MarkRecycled();
    // The side force: (-strength, 0, 0) for Left, (strength, 0, 0) for Right, none otherwise
    // (Down included); the record keeps the direction and the strength as given.
    void SetParams(int centerNodeForceDir, int centerNodeForceStrength);
    void SetRewardNum(int rewardValue) { rewardNum = rewardValue; }
    int GetRewardNum() const { return rewardNum; }
    void SetRewardType(int type) { rewardType = type; }
    int GetRewardType() const { return rewardType; }
    // The ball's body, looked up on first use and cached; nullptr without one.
    PhysicsSphereEntity* Entity();
    // Number of flights so far (one per ResetData), so a watcher can tell one flight from the next.
    long long FlightNumber() const { return flight_; }
    // Whether the last recycle was the 20 s timer's.
    bool RecycledByTimer() const { return timedOut_; }

    ShotTestDataS dataS;
    std::string shotDataStr;
    int rewardNum = 0;
    bool isRecycle = false;
    int rewardType = 0;
    bool isUseEfForce = false;
    engine::Vector3 efForce{};
    std::shared_ptr<engine::Coroutine> setRecycleCoroutine;

protected:
    void Start() override;
    void OnDestroy() override;

private:
    engine::Routine SetRecycle();
    void OnCollisionEnded(physics::Collidable& self, physics::Collidable& other);
    void Report();
    std::string BuildKey() const;

    PhysicsSphereEntity* entity_ = nullptr;
    std::weak_ptr<engine::Object> entityRef_;
    PhysicsBaseEntity* subscribed_ = nullptr;
    std::weak_ptr<engine::Object> subscribedRef_;
    decltype(PhysicsBaseEntity::CollisionEndedNotify)::Token endedToken_ = 0;
    long long flight_ = 0;
    bool timedOut_ = false;
};

}  // namespace VuzirBallGame
