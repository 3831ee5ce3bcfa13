#pragma once
// Flies its object from a start to a target on an arc, on the physics step: the object heads
// for an aim point above (targets below world y = 0) or below the target whose height offset
// shrinks as the object closes in, turning towards it more sharply the nearer it gets, and
// speeding up by `aSpeed` each step from `startSpeed` / 10. Within `minNotifyDis` of the target
// onFinish(1) is raised once per flight; within `minDestroyDis` the flight finishes: onFinish(0),
// the object deactivated and, when asked, destroyed. A start or target that disappears finishes
// the flight at once the same way. The aim point is shown by the marker object "targetGO" at the
// scene root, made on creation and destroyed with the component. Main thread only.

#include <memory>
#include <string>

#include "engine/Component.h"
#include "engine/Math.h"
#include "engine/Multicast.h"

namespace engine {
class GameObject;
}

class TargetTrace : public engine::GameBehaviour {
public:
    TargetTrace() = default;
    TargetTrace(const TargetTrace& other);
    std::string TypeName() const override { return "TargetTrace"; }
    std::shared_ptr<engine::Component> Clone() const override { return engine::CloneOf(*this); }
    // {"startSpeed": 5, "aSpeed": 1.02, "minNotifyDis": 0.12, "minDestroyDis": 0.1,
    //  "minAngleFactor": 0.005, "heightFactor": 0.3}
    void Deserialize(const nlohmann::json& fields, engine::TemplateContext& context) override;

    float startSpeed = 5.0f;
    float aSpeed = 1.02f;
    float minNotifyDis = 0.12f;
    float minDestroyDis = 0.1f;
    float minAngleFactor = 0.005f;
    float heightFactor = 0.3f;
    engine::Multicast<int> onFinish;

    // Starts a flight from start to target.
    void Trace(engine::GameObject* start, engine::GameObject* target, bool isAutoDestroy);

    bool isTracing() const { return tracing_; }
    float currentSpeed() const { return mStartSpeed; }
    engine::Vector3 aimPoint() const { return mTargetPos; }
    engine::GameObject* marker() const;

protected:
    void Awake() override;
    void OnDestroy() override;

private:
    void FixedUpdate() override;
    void Finish();

    std::weak_ptr<engine::Object> startRef_, targetRef_, markerRef_;
    engine::GameObject* startTF_ = nullptr;
    engine::GameObject* animTF_ = nullptr;
    engine::GameObject* mTargetGO_ = nullptr;
    float mPointDis = 0.0f;
    float mStartSpeed = 0.0f;
    engine::Vector3 mTargetPos{};
    int mDirect = 1;
    bool mIsCallBack = false;
    bool mIsAutoDestroy = false;
    engine::Vector3 mDisVec{};
    engine::Vector3 mTarget{};
    float mShadowDis = 0.0f;
    float t = 0.0f;
    float a = 1.02f;
    bool tracing_ = false;
};
