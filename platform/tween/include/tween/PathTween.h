#pragma once
// The path-tween library: a move along a list of points and a rotate-by, started from an
// argument map, that tell the scene objects named in the map when they start, update and
// complete by sending them engine messages with an object argument
// (GameObject::SendObjectMessage: every behaviour of an active object hears OnObjectMessage).
//
// Argument map keys (a value of the wrong kind throws std::invalid_argument naming the key;
// other keys are ignored):
//   "path"      points (MoveTo only, at least one): the object moves from where it is when the
//               move starts through the points, in straight segments at an even speed
//   "amount"    three floats (RotateBy only): degrees added to the object's Euler angles
//   "time"      float, seconds (default 1)
//   "delay"     float, seconds (default 0)
//   "easeType"  text, an ease name of tween::EaseFromName (default "linear"; an unknown name throws)
//   "islocal"   flag: local position / local angles instead of world ones (default false)
//   "onstart", "onupdate", "oncomplete"   text: the message sent at start, after every update
//               and at completion (none when absent)
//   "onstarttarget", "onupdatetarget", "oncompletetarget"   scene object the message goes to
//               (default the tweened object)
//   "onstartparams", "onupdateparams", "oncompleteparams"   object argument of the message
//               (default none)
// A target that is gone by the time of the message is skipped. The tweens run on the tweening
// engine (tween/Tween.h), so Tweens::Kill(object) ends them too. Main thread only.

#include <map>
#include <memory>
#include <string>
#include <variant>
#include <vector>

#include "engine/Math.h"

namespace engine {
class GameObject;
class Object;
}  // namespace engine

namespace tween {

class Tween;

using PathTweenValue = std::variant<float, bool, std::string, engine::Vector3, std::vector<engine::Vector3>,
                                    engine::Object*>;
using PathTweenArgs = std::map<std::string, PathTweenValue>;

class PathTween {
public:
    static std::shared_ptr<Tween> MoveTo(engine::GameObject& go, const PathTweenArgs& args);
    static std::shared_ptr<Tween> RotateBy(engine::GameObject& go, const PathTweenArgs& args);
    // Ends every tween of the object without completing it; returns how many.
    static int Stop(engine::GameObject& go);
};

}  // namespace tween
