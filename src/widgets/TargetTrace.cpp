/*
 * Steers an object along a curved flight by chasing a point that closes in on the target. Trace
 * stores the endpoints and resets the flight's state; FixedUpdate then recomputes the aim point,
 * turns the object, moves it and tests the distance, until Finish ends the flight. Endpoints and
 * marker are raw pointers paired with weak references, and Live checks the pair before use because
 * these objects can be destroyed mid-flight.
 */
#include "widgets/TargetTrace.h"

#include <algorithm>
#include <cmath>

#include "engine/GameObject.h"
#include "engine/Scene.h"
#include "engine/Template.h"
#include "engine/Time.h"

namespace {

using engine::Vector3;

// Turns unit vector a towards unit vector b by the fraction f of the angle between them.
Vector3 SlerpDirection(Vector3 a, Vector3 b, float f) {
    // Rounding can push the dot product of two unit vectors just past 1, where acos gives NaN.
    const float dot = std::clamp(Vector3::Dot(a, b), -1.0f, 1.0f);
    const float theta = std::acos(dot);
    if (theta < 1e-5f) return Vector3::Lerp(a, b, f).normalized();
    // The part of b at right angles to a. For a = (0,0,1), b = (1,0,0) and f = 0.5, theta is 90
    // degrees, ortho is b and the result is about (0.707, 0, 0.707).
    Vector3 ortho = b - a * dot;
    if (ortho.magnitude() < 1e-6f) {
        // Opposite directions: turn about any axis across a.
        ortho = std::fabs(a.x) < 0.9f ? Vector3::Cross(a, {1.0f, 0.0f, 0.0f}) : Vector3::Cross(a, {0.0f, 1.0f, 0.0f});
    }
    ortho = ortho.normalized();
    const float angle = theta * f;
    return (a * std::cos(angle) + ortho * std::sin(angle)).normalized();
}

engine::GameObject* Live(const std::weak_ptr<engine::Object>& ref, engine::GameObject* raw) {
    auto alive = ref.lock();
    return alive && !alive->IsDestroyed() ? raw : nullptr;
}

}  // namespace

// Copies the settings only: the flight, the marker and the onFinish handlers start fresh. A new
// setting must be added to this list to be copied.
TargetTrace::TargetTrace(const TargetTrace& other)
    : engine::GameBehaviour(other),
      startSpeed(other.startSpeed),
      aSpeed(other.aSpeed),
      minNotifyDis(other.minNotifyDis),
      minDestroyDis(other.minDestroyDis),
      minAngleFactor(other.minAngleFactor),
      heightFactor(other.heightFactor) {}

void TargetTrace::Deserialize(const nlohmann::json& fields, engine::TemplateContext& context) {
    context.Read(fields, "startSpeed", startSpeed);
    context.Read(fields, "aSpeed", aSpeed);
    context.Read(fields, "minNotifyDis", minNotifyDis);
    context.Read(fields, "minDestroyDis", minDestroyDis);
    context.Read(fields, "minAngleFactor", minAngleFactor);
    context.Read(fields, "heightFactor", heightFactor);
}

engine::GameObject* TargetTrace::marker() const { return Live(markerRef_, mTargetGO_); }

void TargetTrace::Awake() {
    auto go = engine::GameObject::Create("targetGO");
    mTargetGO_ = go.get();
    markerRef_ = go;
}

void TargetTrace::OnDestroy() {
    if (engine::GameObject* m = marker()) engine::Destroy(m);
    tracing_ = false;
}

void TargetTrace::Trace(engine::GameObject* start, engine::GameObject* target, bool isAutoDestroy) {
    if (!engine::Object::IsAlive(start) || !engine::Object::IsAlive(target))
        throw std::invalid_argument("TargetTrace.Trace: the start and the target must exist");
    startTF_ = start;
    animTF_ = target;
    startRef_ = start->weak_from_this();
    targetRef_ = target->weak_from_this();
    mIsAutoDestroy = isAutoDestroy;
    mStartSpeed = startSpeed / 10.0f;
    mPointDis = Vector3::Distance(start->position(), target->position());
    gameObject()->SetPosition(start->position());
    gameObject()->localEulerAngles = {0.0f, 180.0f, 0.0f};
    mDirect = target->position().y < 0.0f ? 1 : -1;
    mIsCallBack = false;
    // Taken once per flight, as startSpeed is, so changing either takes effect at the next Trace;
    // the distances and factors are read during the flight.
    a = aSpeed;
    tracing_ = true;
    gameObject()->SetActive(true);
}

void TargetTrace::FixedUpdate() {
    if (!tracing_) return;
    engine::GameObject* start = Live(startRef_, startTF_);
    engine::GameObject* target = Live(targetRef_, animTF_);
    if (start == nullptr || target == nullptr) {
        Finish();
        return;
    }
    engine::GameObject& self = *gameObject();
    const Vector3 pos = self.position();
    const Vector3 targetPos = target->position();
    // Uses the start's z in place of the object's own, so depth gained on the arc does not count
    // as distance. With mShadowDis 10, heightFactor 0.3 and mDirect 1, the aim point lies 6 above
    // the target at z = -3.
    mDisVec = {pos.x, pos.y, start->position().z};
    mShadowDis = Vector3::Distance(mDisVec, targetPos);
    mTargetPos = {targetPos.x, targetPos.y + 2.0f * mShadowDis * static_cast<float>(mDirect) * heightFactor,
                  -(mShadowDis * heightFactor)};
    if (engine::GameObject* m = marker()) m->SetPosition(mTargetPos);
    mTarget = (mTargetPos - pos).normalized();

    Vector3 forward = self.rotation() * Vector3{0.0f, 0.0f, 1.0f};
    const float lengths = forward.magnitude() * mTarget.magnitude();
    if (lengths >= 1e-15f && Vector3::Dot(forward, mTarget) < lengths) {
        // Share of the distance covered; a zero-length flight counts as complete, which avoids
        // dividing by zero. With a = 1.02 and minAngleFactor 0.005, the first step turns by 1.02 *
        // 0.005 * 3 = 0.0153 of the angle, and from about a third of the way t reaches 1, a full
        // turn.
        const float closing = mPointDis > 0.0f ? (mPointDis - mShadowDis) / mPointDis : 1.0f;
        t = a * std::max(minAngleFactor, closing) * 3.0f;
        forward = SlerpDirection(forward.normalized(), mTarget, std::clamp(t, 0.0f, 1.0f));
        self.SetRotation(engine::Quaternion::LookRotation(forward));
    }
    // Grows per step, before the move: 0.5 becomes 0.51, then 0.5202.
    mStartSpeed *= a;
    self.SetPosition(pos + forward.normalized() * (mStartSpeed * engine::Time::fixedDeltaTime()));

    const float distance = Vector3::Distance(self.position(), targetPos);
    // The destroy distance is tested only inside the notify distance, so a larger minDestroyDis
    // has no further reach. With 0.12 and 0.1, a distance of 0.11 only notifies.
    if (distance <= minNotifyDis) {
        if (!mIsCallBack) {
            mIsCallBack = true;
            onFinish(1);
            if (!tracing_) return;  // a handler ended the flight
        }
        if (distance <= minDestroyDis) Finish();
    }
}

void TargetTrace::Finish() {
    // Cleared first so that handlers already see isTracing() as false. A lost endpoint also leads
    // here, so onFinish(0) can arrive without an earlier onFinish(1).
    tracing_ = false;
    onFinish(0);
    if (gameObject() == nullptr) return;
    gameObject()->SetActive(false);
    if (mIsAutoDestroy) engine::Destroy(gameObject());
}
