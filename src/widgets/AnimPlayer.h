#pragma once
// The tween player: plays a tween configuration (TAnimData.h) on its object and on named
// descendants, on the tweening engine (tween/Tween.h). All tweens of a play are created at once;
// their delays order them in time. The player does not track them: they run out on their own.
//
// Which tweens are made:
// - `anims` entries of type 0 are path entries on the player's own object, through the local
//   space of its parent: Relative moves the authored path to start at the running begin point B
//   (first waypoint dropped) and, without isEndPath, advances B to its last point; Recalculate
//   with isEndPath bends the authored path from B onto the target (CurveUtility). isEndPath ends
//   the path at the target point T: the world position of `target` when set, else
//   `targetWorldPos`. An entry with fewer than two waypoints makes no path.
// - other entries (and every `childAnims` entry, on the descendant at childPath) are object
//   tweens: 1 move (to T or endValue), 2 local move (to T + endValue or the player's world
//   position + endValue, in the player's parent space), 3 rotate, 4 local rotate, 5 scale, 7 fade
//   (the alpha of the object's widget, one added when missing, to endValue.z). Another type logs
//   "Unsupported AnimationType=<name>" and makes nothing.
// Every tween gets delay = entry delay + play delay, then the relative flag, then the ease
// (the entry's curve for ease 37).
//
// The total time of a play is the largest duration + delay + play delay over the entries it
// handled (a missing descendant's entry is not counted); GetTime gives the largest of the delay
// and that sum over every entry without looking anything up. Errors go to the engine log:
// "找不到动画数据=" + key (no configuration), "找不到动画数据={0}" (no record), "找不到子节点=" +
// path (no descendant, looked up again next time), and an error when the scene has no GameConfig.

#include <map>
#include <memory>
#include <string>

#include "engine/Component.h"
#include "engine/Math.h"
#include "widgets/TAnimData.h"

namespace engine {
class GameObject;
}
namespace uikit {
class UIWidget;
}

namespace RadavTween {

enum class AnimState : int { None = 0, Playing = 1, Paused = 2, Done = 3 };

class AnimPlayer : public engine::GameBehaviour {
public:
    AnimPlayer() = default;
    AnimPlayer(const AnimPlayer& other);
    std::string TypeName() const override { return "RadavTween.AnimPlayer"; }
    std::shared_ptr<engine::Component> Clone() const override { return engine::CloneOf(*this); }
    // {"animkey": "", "targetWorldPos": [x, y, z]}
    void Deserialize(const nlohmann::json& fields, engine::TemplateContext& context) override;

    std::string animkey;
    engine::Vector3 targetWorldPos{};
    AnimState state = AnimState::None;
    float playDelay = 0.0f;
    // The end target of isEndPath entries (none: targetWorldPos).
    engine::GameObject* target() const;
    void set_target(engine::GameObject* target);

    // The object's player (added when missing) plays the key with no extra delay.
    static void TweenPlay(engine::GameObject* obj, const std::string& key);
    float Play(const std::string& key, float delay);
    float Play(const std::shared_ptr<const TAnimData>& groupData, float delay);
    static float GetTime(const std::string& key, float delay);
    static float GetTime(const std::shared_ptr<const TAnimData>& groupData, float delay);

    engine::GameObject* GetChild(const std::string& path);
    bool PlayRelativePath(const TAnimData::Data& data, engine::Vector3& beginPos);
    bool PlayRecalculatePath(const TAnimData::Data& data, engine::Vector3& beginPos);
    void PlayObjTweenAnim(engine::GameObject& obj, const TAnimData::Data& data);
    static uikit::UIWidget* GetAttachingWidget(engine::GameObject& obj);

    // Descendants found so far, by path.
    std::size_t cachedChildCount() const { return cacheObjs_.size(); }

private:
    engine::Vector3 TargetPoint() const;
    // A world point in the local space of the player object's parent.
    engine::Vector3 ToParentSpace(engine::Vector3 world) const;
    // The path points of an entry moved to start at beginPos; false with fewer than two waypoints.
    bool RelativePoints(const TAnimData::Data& data, engine::Vector3& beginPos, std::vector<engine::Vector3>& points);
    void StartPath(const TAnimData::Data& data, std::vector<engine::Vector3> points);

    engine::GameObject* target_ = nullptr;
    std::weak_ptr<engine::Object> targetRef_;
    std::map<std::string, std::weak_ptr<engine::Object>> cacheObjs_;
};

}  // namespace RadavTween
