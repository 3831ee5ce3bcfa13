#pragma once
// The ball-drop board: the component on the board's root object. It keeps a pool of 100 balls,
// fires them from launch points, keeps the recharge power, switches the engine's physics over
// to the fixed-point space for the board's life and steps that space once per engine physics
// step. Balls report their end through onBallDownOver ("OnBallDownOver", the ball's object).
//
// Life:
//   Awake (the singleton's creation step): the engine's own physics off; the space's
//     bounding-volume tree is never rebuilt whole (only refitted).
//   Start: the engine's physics step becomes the board's (0.02 s); ballPoolTF = the child
//     "Pool"; 100 balls are made from vuzirBallPre under it and given back; Init() of every
//     body component on the board and its active descendants (the balls included); then every
//     pool ball's body is made inactive (the give-back before Init could not reach a body).
//   FixedUpdate: one fixed step of the space.
//   OnDestroy: the singleton's destruction step, the engine's step interval and physics back.
// A second board in the scene destroys itself (the singleton's rule) and touches nothing.
//
// A shot (all entry points): the last pool ball; parent = the launch point, name
// "VuzirBall<n>" with n counting from 1 over the board's life; local position 0, scale 1, world
// rotation identity; its body active, own gravity 135, following the body, reset; the ball's
// ResetData; then the impulse of (0, -shotForce, 0). A launch index outside shotPosList throws
// std::out_of_range before a ball is taken. With the pool empty the shot logs a warning and
// gives no ball (nil to the scripts).
//
// Template fields: "unitRechargeValue" (25), "vuzirBallPre" (an asset or object reference to
// the ball template), "rechargeNode" (a VuzirBallRechargeNode reference), "shotPosList" (a list
// of object references), "_animator" (an Animation reference or null).
//
// Main thread only.

#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "core/SceneSingleton.h"
#include "core/YarrowhallDelegates.h"
#include "engine/Animation.h"
#include "engine/Math.h"
#include "engine/Template.h"
#include "minigames/VuzirBallItem.h"
#include "minigames/VuzirBallNode.h"

namespace VuzirBallGame {

class VuzirBallManager final : public Corlanix::SceneSingleton<VuzirBallManager>, public engine::ReferenceHolder {
public:
    static constexpr std::string_view kTypeName = "VuzirBallManager";
    enum class EffectType : std::int32_t { EnterGame = 1, EnterSpecialState = 2 };

    VuzirBallManager() = default;
    // A copy keeps the settings and the references; the pool and the counters are its own.
    VuzirBallManager(const VuzirBallManager& other);
    std::string TypeName() const override { return std::string(kTypeName); }
    std::shared_ptr<engine::Component> Clone() const override { return engine::CloneOf(*this); }
    void Deserialize(const nlohmann::json& fields, engine::TemplateContext& context) override;
    void RemapReferences(const engine::InstanceMap& map) override;

    // The board's component types (and the nodes', the ball's and the audio manager's) under
    // their names, for templates.
    static void RegisterComponents();

    // ---- shots ----
    engine::GameObject* ShotVuzirBallWithParam(engine::GameObject* shotPos, int shotForce, int centerNodeForceDir,
                                               int centerNodeForceStrength, const std::string& shotDataStr, int rewardData);
    VuzirBallItem* ShotVuzirBallWithParamAndRe(engine::GameObject* shotPos, int shotForce, int centerNodeForceDir,
                                               int centerNodeForceStrength);
    VuzirBallItem* ShotVuzirBallWithParamAndRe(int shotPosIndex, int shotForce, int centerNodeForceDir, int centerNodeForceStrength,
                                               const std::string& shotDataStr);
    // Back to the pool: parent Pool at the origin, the ball recycled (VuzirBallItem::MarkRecycled:
    // its timer stopped, no rule or report from the contacts that end now), body placed there,
    // gravity 0, not followed, inactive.
    void GiveBackBall(engine::GameObject* go);
    bool HasRunningBall() const { return static_cast<int>(ballGoPool.size()) < CacheBallCount; }

    int GetCurGameBallNum() const { return curGameBallNum; }
    void SetCurGameBallNum(int tarNum) { curGameBallNum = tarNum; }
    void SetUnitRechargeValue(int value) { unitRechargeValue = value; }
    // clamp(power + addValue, 0, 100), then the recharge node's rings.
    void AddRechargePower(int addValue);
    // clamp(tarValue, 0, 100), then the recharge node's rings.
    void SetRechargeValue(int tarValue);
    void SetCanRechargeState(bool value) { canRecharge = value; }
    int RechargePower() const { return rechargePower; }
    void SetRechargePower(int value) { rechargePower = value; }
    bool CanRecharge() const { return canRecharge; }
    // Every initialised body re-places itself where its object stands; then canShot = true.
    void TriggerStaticObjPosUpdate();
    int GetCurEffectState() const { return static_cast<int>(curEffectState); }
    void PlayVuzirBallEffect(int effectType) { static_cast<void>(effectType); }

    // Free balls (the last is taken first), in the pool's order.
    const std::vector<engine::GameObject*>& Pool() const { return ballGoPool; }
    engine::GameObject* PoolTransform() const { return ballPoolTF; }
    int BallNum() const { return ballNum; }

    static YarrowhallDelegates::ObjectDelegate onBallDownOver;
    static inline int CacheBallCount = 100;

    int unitRechargeValue = 25;
    // The ball template: a loaded template (kept alive here) or an object of the scene.
    engine::GameObject* vuzirBallPre = nullptr;
    VuzirBallRechargeNode* rechargeNode = nullptr;
    std::vector<engine::GameObject*> shotPosList;
    int curGameBallNum = 0;
    int rechargePower = 0;
    bool canRecharge = true;
    bool canShot = true;
    engine::Animation* _animator = nullptr;
    EffectType curEffectState = EffectType::EnterGame;

protected:
    void Awake() override;
    void Start() override;
    void FixedUpdate() override;
    void OnDestroy() override;
    void Initialize() override {}

private:
    VuzirBallItem* Fire(engine::GameObject* shotPos, engine::Vector3 force);
    void UpdateRecharge();

    std::vector<engine::GameObject*> ballGoPool;
    engine::GameObject* ballPoolTF = nullptr;
    int ballNum = 0;
    std::shared_ptr<engine::GameObject> ballTemplateOwner_;
    bool isInstance_ = false;
};

}  // namespace VuzirBallGame
