/*
 * Plays a recorded animation by turning each entry of a record into a tween. A key is first
 * resolved through the scene's GameConfig; the object's own entries then become typed tweens or
 * local paths, and child entries run on objects found by path. Path entries are chained through a
 * start position passed by reference from one to the next. The delay of the current call sits in
 * playDelay, which the tween starters read, so it must be set before them. The result is the time
 * at which the last entry ends.
 */
#include "widgets/AnimPlayer.h"

#include <algorithm>

#include <nlohmann/json.hpp>

#include "engine/ComponentFactory.h"
#include "engine/Debug.h"
#include "engine/GameObject.h"
#include "tween/Tween.h"
#include "uikit/Widgets.h"
#include "widgets/CurveUtility.h"
#include "widgets/GameConfig.h"

namespace RadavTween {

using engine::GameObject;
using engine::Vector3;

namespace {

std::shared_ptr<TAnimData> LookUp(const std::string& key) {
    GameConfig* config = GameConfig::Instance();
    if (config == nullptr) {
        engine::Debug::LogError("AnimPlayer: no GameConfig in the scene; cannot look up " + key);
        return nullptr;
    }
    auto record = config->GetTweenConfig(key);
    if (!record) engine::Debug::LogError("找不到动画数据=" + key);
    return record;
}

// A custom ease takes its curve from the entry; any other value is passed on as the number of a
// built-in ease.
void ApplyEase(tween::Tween& t, const TAnimData::Data& data) {
    if (data.easeType == static_cast<int>(tween::Ease::Custom)) {
        t.SetEase(data.easeCurve);
    } else {
        t.SetEase(data.easeType);
    }
}

}  // namespace

// The child cache is left out on purpose of ownership: its entries point at children of the source
// object, so a copy starts empty and finds its own.
AnimPlayer::AnimPlayer(const AnimPlayer& other)
    : engine::GameBehaviour(other),
      animkey(other.animkey),
      targetWorldPos(other.targetWorldPos),
      target_(other.target_),
      targetRef_(other.targetRef_) {}

void AnimPlayer::Deserialize(const nlohmann::json& fields, engine::TemplateContext& /*context*/) {
    if (auto it = fields.find("animkey"); it != fields.end() && it->is_string()) animkey = it->get<std::string>();
    if (auto it = fields.find("targetWorldPos"); it != fields.end()) {
        const nlohmann::json& pos = *it;
        // Anything but an array of exactly three elements is ignored and the present value stays.
        if (pos.is_array() && pos.size() == 3) targetWorldPos = {pos[0].get<float>(), pos[1].get<float>(), pos[2].get<float>()};
    }
}

// The raw pointer is handed out only while the weak reference still locks and the object is not
// marked destroyed, so callers must be ready for nullptr and should not store the result.
GameObject* AnimPlayer::target() const {
    auto alive = targetRef_.lock();
    return alive && !alive->IsDestroyed() ? target_ : nullptr;
}

void AnimPlayer::set_target(GameObject* t) {
    target_ = t;
    targetRef_ = t != nullptr ? t->weak_from_this() : std::weak_ptr<engine::Object>{};
}

// An existing player is reused, so repeated calls on one object do not pile up components and its
// child cache stays useful.
void AnimPlayer::TweenPlay(GameObject* obj, const std::string& key) {
    if (!engine::Object::IsAlive(obj)) return;
    auto player = obj->GetComponent<AnimPlayer>();
    if (!player) player = obj->AddComponent<AnimPlayer>();
    player->Play(key, 0.0f);
}

float AnimPlayer::Play(const std::string& key, float delay) {
    state = AnimState::Playing;
    auto record = LookUp(key);
    if (!record) return 0.0f;
    return Play(std::shared_ptr<const TAnimData>(record), delay);
}

float AnimPlayer::Play(const std::shared_ptr<const TAnimData>& record, float delay) {
    if (!record) {
        engine::Debug::LogError("找不到动画数据={0}");
        return 0.0f;
    }
    playDelay = delay;
    // Read once, before any tween starts; path entries move this value forward, so a later path
    // begins where the previous one will end, not where the object stands now.
    Vector3 begin = gameObject()->localPosition;
    float total = 0.0f;
    for (const auto& entry : record->anims) {
        // An entry with an animation type is a plain tween; type None marks a path, and wpsMode
        // then picks how its points are made.
        if (entry.animationType != AnimationType::None) {
            PlayObjTweenAnim(*gameObject(), entry);
        } else if (entry.wpsMode == WPSMode::Recalculate) {
            PlayRecalculatePath(entry, begin);
        } else {
            PlayRelativePath(entry, begin);
        }
        // Entries run side by side, so the longest one counts, not the sum: duration 0.5, entry
        // delay 0.2 and playDelay 0.1 end at 0.8.
        total = std::max(total, entry.duration + entry.delay + playDelay);
    }
    for (const auto& entry : record->childAnims) {
        GameObject* child = GetChild(entry.childPath);
        // A missing child, already logged by GetChild, is skipped and does not lengthen the
        // returned time.
        if (child == nullptr) continue;
        PlayObjTweenAnim(*child, entry);
        total = std::max(total, entry.duration + entry.delay + playDelay);
    }
    return total;
}

float AnimPlayer::GetTime(const std::string& key, float delay) {
    auto record = LookUp(key);
    if (!record) return 0.0f;
    return GetTime(std::shared_ptr<const TAnimData>(record), delay);
}

// Starts nothing and does not look for children, so a child entry counts even when its object is
// absent. A null or empty record gives the delay itself.
float AnimPlayer::GetTime(const std::shared_ptr<const TAnimData>& record, float delay) {
    float total = delay;
    if (!record) return total;
    for (const auto* list : {&record->anims, &record->childAnims}) {
        for (const auto& entry : *list) total = std::max(total, entry.duration + entry.delay + delay);
    }
    return total;
}

GameObject* AnimPlayer::GetChild(const std::string& path) {
    if (auto it = cacheObjs_.find(path); it != cacheObjs_.end()) {
        auto alive = it->second.lock();
        // The cast holds because the cache is filled only with GameObjects, at the end of this
        // method.
        if (alive && !alive->IsDestroyed()) return static_cast<GameObject*>(alive.get());
        cacheObjs_.erase(it);  // destroyed since: look it up again
    }
    GameObject* found = gameObject()->FindChild(path);
    if (found == nullptr) {
        // Failures are not cached, so a child added later is found by the next call.
        engine::Debug::LogError("找不到子节点=" + path);
        return nullptr;
    }
    cacheObjs_[path] = found->weak_from_this();
    return found;
}

Vector3 AnimPlayer::TargetPoint() const {
    GameObject* t = target();
    return t != nullptr ? t->position() : targetWorldPos;
}

// Local positions are measured from the parent; an object without one has local and world
// positions that coincide, so the point passes through unchanged.
Vector3 AnimPlayer::ToParentSpace(Vector3 world) const {
    GameObject* parent = gameObject()->parent();
    return parent != nullptr ? parent->InverseTransformPoint(world) : world;
}

bool AnimPlayer::RelativePoints(const TAnimData::Data& data, Vector3& beginPos, std::vector<Vector3>& points) {
    // A path needs a reference start and at least one destination.
    if (data.wps.size() < 2) return false;
    points.clear();
    points.reserve(data.wps.size() - 1);
    // The first waypoint is only a reference and is not visited. With waypoints x = 0, 10, 15 and
    // a start at x = 100, the points are 110 and 115.
    for (size_t j = 1; j < data.wps.size(); ++j) points.push_back(data.wps[j] - data.wps[0] + beginPos);
    // An end path finishes at the target instead of its last recorded point and leaves beginPos
    // alone; otherwise beginPos moves to the last point, 115 in that example, for the next path
    // entry.
    if (data.isEndPath) {
        points.back() = ToParentSpace(TargetPoint());
    } else {
        beginPos = points.back();
    }
    return true;
}

// The points must already be in parent space, since the tween drives the local position.
void AnimPlayer::StartPath(const TAnimData::Data& data, std::vector<Vector3> points) {
    auto t = tween::Tweens::LocalPath(*gameObject(), std::move(points), data.duration, tween::PathType::Linear,
                                      tween::PathMode::Full3D, 10);
    ApplyEase(*t, data);
    t->SetDelay(data.delay + playDelay);
}

bool AnimPlayer::PlayRelativePath(const TAnimData::Data& data, Vector3& beginPos) {
    std::vector<Vector3> points;
    if (!RelativePoints(data, beginPos, points)) return false;
    StartPath(data, std::move(points));
    return true;
}

bool AnimPlayer::PlayRecalculatePath(const TAnimData::Data& data, Vector3& beginPos) {
    const Vector3 start = beginPos;
    std::vector<Vector3> points;
    if (!RelativePoints(data, beginPos, points)) return false;
    // Only an end path needs new points: the recorded waypoints are passed whole, reference point
    // included, with the actual start and the target end. Without isEndPath the result is the same
    // as in PlayRelativePath.
    if (data.isEndPath) points = CurveUtility::CalculatePath(data.wps, start, points.back());
    StartPath(data, std::move(points));
    return true;
}

void AnimPlayer::PlayObjTweenAnim(GameObject& obj, const TAnimData::Data& data) {
    std::shared_ptr<tween::Tween> t;
    switch (data.animationType) {
        case AnimationType::Move:
            t = tween::Tweens::Move(obj, data.isEndPath ? TargetPoint() : data.endValue, data.duration, false);
            break;
        case AnimationType::LocalMove: {
            // Here endValue is an offset in world space, added to the target or to this object's
            // own position, whereas Move uses endValue as the destination itself. The sum is
            // converted last because the tween works on local positions.
            const Vector3 world = (data.isEndPath ? TargetPoint() : gameObject()->position()) + data.endValue;
            t = tween::Tweens::LocalMove(obj, ToParentSpace(world), data.duration, false);
            break;
        }
        case AnimationType::Rotate:
            t = tween::Tweens::Rotate(obj, data.endValue, data.duration, static_cast<tween::RotateMode>(data.rotateMode));
            break;
        case AnimationType::LocalRotate:
            t = tween::Tweens::LocalRotate(obj, data.endValue, data.duration,
                                           static_cast<tween::RotateMode>(data.rotateMode));
            break;
        case AnimationType::Scale: t = tween::Tweens::LocalScale(obj, data.endValue, data.duration); break;
        // The final alpha is taken from the z component of endValue; x and y are not used for a
        // fade.
        case AnimationType::Fade: {
            uikit::UIWidget* widget = GetAttachingWidget(obj);
            t = tween::Tweens::Float(
                *widget, [widget] { return widget->alpha(); }, [widget](float a) { widget->set_alpha(a); },
                data.endValue.z, data.duration);
            break;
        }
        default:
            engine::Debug::LogError("Unsupported AnimationType=" + AnimationTypeName(data.animationType));
            // No tween exists at this point, so the method has to leave before the shared settings
            // below use it. Child entries of type None also end here, because Play does not sort
            // them out first.
            return;
    }
    t->SetDelay(data.delay + playDelay);
    t->SetRelative(data.isRelative);
    ApplyEase(*t, data);
}

// A fade needs a widget to carry the alpha, so one is added to an object that has none and remains
// there afterwards.
uikit::UIWidget* AnimPlayer::GetAttachingWidget(GameObject& obj) {
    if (auto widget = obj.GetComponent<uikit::UIWidget>()) return widget.get();
    auto widget = obj.AddComponent<uikit::UIWidget>();
    widget->MarkAsChanged();
    return widget.get();
}

}  // namespace RadavTween
