#pragma once
// The nodes of the ball-drop board: scene objects with a physics body and a node component.
// A ball decides what a contact means from the node's type and result type (VuzirBallItem);
// the node only shows the contact.
//
// VuzirBallNode: the base and the plain node (pins, side-force nodes, filters, result holes
// without effects). Its contact effect does nothing.
// VuzirBallRechargeNode: shows the board's recharge power as the fill of two ring sprites and
// plays a particle effect on contact. Once enabled its type is RechargePowerNode, whatever the
// template says.
// VuzirBallRewardHoleNode: a result hole that plays a particle effect and restarts up to three
// tweens on arrival.
// VuzirBallSRingNode: lights its first child for a while after a contact (see PlayContactEffect).
//
// Template fields (all optional): every node "nodeType" (0..4, default 0) and
// "rewardResultType" (0..17, default 1); the recharge node "firstRingSp" and "secondRingSp"
// (UISprite references) and "contactPar" (a ParticleSystem reference); the hole "enterHolePar"
// (ParticleSystem), "tween" and "tweenPosEffect" (TweenPosition), "tweenEffect" (TweenAlpha);
// the ring node "constShotDuration" (0.2). References point into the node's own tree and follow
// a copy. A value outside its enumeration is an error naming the field.
//
// Main thread only.

#include <memory>
#include <string>

#include "engine/Component.h"
#include "engine/Coroutine.h"
#include "engine/Rendering.h"
#include "engine/Template.h"
#include "minigames/VuzirBallTypes.h"
#include "uikit/Controls.h"
#include "uikit/Widgets.h"

namespace VuzirBallGame {

class VuzirBallNode : public engine::GameBehaviour {
public:
    VuzirBallNode() = default;
    VuzirBallNode(const VuzirBallNode&) = default;
    std::string TypeName() const override { return "VuzirBallNode"; }
    std::shared_ptr<engine::Component> Clone() const override { return engine::CloneOf(*this); }
    void Deserialize(const nlohmann::json& fields, engine::TemplateContext& context) override;

    // The node types under their names, for templates.
    static void RegisterComponents();

    virtual void PlayContactEffect() {}

    VuzirBallNodeType nodeType = VuzirBallNodeType::NormalNode;
    RewardResultType rewardResultType = RewardResultType::Result1;
};

class VuzirBallRechargeNode final : public VuzirBallNode, public engine::ReferenceHolder {
public:
    VuzirBallRechargeNode() = default;
    VuzirBallRechargeNode(const VuzirBallRechargeNode&) = default;
    std::string TypeName() const override { return "VuzirBallRechargeNode"; }
    std::shared_ptr<engine::Component> Clone() const override { return engine::CloneOf(*this); }
    void Deserialize(const nlohmann::json& fields, engine::TemplateContext& context) override;
    void RemapReferences(const engine::InstanceMap& map) override;

    // Both ring fills = the board's recharge power / 100. A missing sprite logs
    // "VuzirBall Error: firstRingSp is null" (or secondRingSp) and the other is still set.
    void UpdateRechargeState();
    // UpdateRechargeState, then the contact particles when set.
    void PlayContactEffect() override;

    uikit::UISprite* firstRingSp = nullptr;
    uikit::UISprite* secondRingSp = nullptr;
    engine::ParticleSystem* contactPar = nullptr;

protected:
    void OnEnable() override { nodeType = VuzirBallNodeType::RechargePowerNode; }
};

class VuzirBallRewardHoleNode final : public VuzirBallNode, public engine::ReferenceHolder {
public:
    VuzirBallRewardHoleNode() = default;
    VuzirBallRewardHoleNode(const VuzirBallRewardHoleNode&) = default;
    std::string TypeName() const override { return "VuzirBallRewardHoleNode"; }
    std::shared_ptr<engine::Component> Clone() const override { return engine::CloneOf(*this); }
    void Deserialize(const nlohmann::json& fields, engine::TemplateContext& context) override;
    void RemapReferences(const engine::InstanceMap& map) override;

    // Plays enterHolePar when set; then tween, tweenEffect and tweenPosEffect, each one that is
    // set, from the beginning, forward.
    void PlayContactEffect() override;

    engine::ParticleSystem* enterHolePar = nullptr;
    uikit::TweenPosition* tween = nullptr;
    uikit::TweenAlpha* tweenEffect = nullptr;
    uikit::TweenPosition* tweenPosEffect = nullptr;
};

class VuzirBallSRingNode final : public VuzirBallNode {
public:
    VuzirBallSRingNode() = default;
    // A copy keeps the settings; the light state and the routine are its own.
    VuzirBallSRingNode(const VuzirBallSRingNode& other) : VuzirBallNode(other), constShotDuration(other.constShotDuration) {}
    std::string TypeName() const override { return "VuzirBallSRingNode"; }
    std::shared_ptr<engine::Component> Clone() const override { return engine::CloneOf(*this); }
    void Deserialize(const nlohmann::json& fields, engine::TemplateContext& context) override;

    // While the light is on: the remaining light time becomes constShotDuration. Otherwise,
    // when no light routine runs, one starts: the light goes on, and every 0.1 s of scaled time
    // the remaining time drops by 0.1; at 0 or below the light goes off. The routine does not
    // set the remaining time when it starts, so one contact lights the ring for one tick.
    void PlayContactEffect() override;

    float constShotDuration = 0.2f;
    engine::GameObject* efGo = nullptr;
    float dispareTime = 0.0f;
    std::shared_ptr<engine::Coroutine> displayEfCoro;

protected:
    // efGo = the first child, made inactive; a node without a child has no light.
    void Start() override;

private:
    engine::Routine DisplayEffect();
    std::weak_ptr<engine::Object> efGoRef_;
};

}  // namespace VuzirBallGame
