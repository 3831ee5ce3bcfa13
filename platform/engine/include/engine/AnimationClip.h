#pragma once
// Animation clips: keyed curves over time that set properties of an object and of objects below
// it. A clip is an asset like a texture: loaded from the built-in resources (".anim.json") or
// from an asset bundle (type 8), in the JSON form described in docs/formats.md ("Animation
// clips"). The legacy Animation component (engine/Animation.h) plays clips.
//
// A malformed clip file is refused with a ResourceError that names the file and the JSON
// pointer of the fault.

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/Assets.h"

namespace engine {

class GameObject;

// What a clip does when its time passes its length.
//   Default       the playing component's own wrap mode (which, when Default too, is Once)
//   Once          stops at the end (and rewinds)
//   Loop          starts again from the beginning
//   PingPong      plays backwards to the beginning, then forwards again
//   ClampForever  keeps showing the last frame and keeps playing
enum class WrapMode { Default = 0, Once = 1, Loop = 2, PingPong = 4, ClampForever = 8 };

const char* ToString(WrapMode mode);
// The mode of a name as ToString gives it; nothing for another text.
std::optional<WrapMode> WrapModeFromName(std::string_view name);

// Where a time beyond the clip's span falls under a wrap mode (Default and Once clamp like
// ClampForever). A length of 0 or less gives 0.
float WrapTime(float time, float length, WrapMode mode);

// One key of a curve: value at a time, with the slopes entering and leaving the key (units of
// value per second).
struct Keyframe {
    float time = 0.0f;
    float value = 0.0f;
    float inTangent = 0.0f;
    float outTangent = 0.0f;
};

// A curve through keys in increasing time order, cubic (Hermite) between two keys, constant
// before the first and after the last key.
class AnimationCurve {
public:
    AnimationCurve() = default;
    // Throws std::invalid_argument when the times are not finite and strictly increasing or a
    // value or tangent is not finite.
    explicit AnimationCurve(std::vector<Keyframe> keys);

    // Keys whose tangents are the slopes of the straight lines to their neighbours: the curve
    // runs straight from key to key.
    static AnimationCurve Linear(std::vector<Keyframe> keys);

    const std::vector<Keyframe>& keys() const { return keys_; }
    // 0 for a curve without keys.
    float Evaluate(float time) const;

private:
    std::vector<Keyframe> keys_;
};

// The properties a curve can animate, on the object its path names.
enum class AnimatedProperty {
    LocalPositionX, LocalPositionY, LocalPositionZ,
    LocalEulerAnglesX, LocalEulerAnglesY, LocalEulerAnglesZ,
    LocalScaleX, LocalScaleY, LocalScaleZ,
    Active,  // the object's active flag: on while the value is 0.5 or more
};

// "localPosition.x" ... "localScale.z", "active".
const char* ToString(AnimatedProperty property);
std::optional<AnimatedProperty> AnimatedPropertyFromName(std::string_view name);

// A curve and what it animates: `path` names the object from the animated one, as
// GameObject::FindChild does ("" is the animated object itself).
struct AnimationCurveBinding {
    std::string path;
    AnimatedProperty property = AnimatedProperty::LocalPositionX;
    AnimationCurve curve;
};

class AnimationClip : public Object {
public:
    explicit AnimationClip(std::string name = {});
    std::string TypeName() const override { return "AnimationClip"; }

    // Decodes the clip's JSON form. Throws ResourceError.
    static std::shared_ptr<AnimationClip> Parse(std::string_view text, std::string name, const std::string& source);

    // Seconds. Set by the file, or the time of the last key of all curves.
    float length() const { return length_; }
    // A negative or non-finite length throws std::invalid_argument.
    void set_length(float seconds);
    WrapMode wrapMode() const { return wrapMode_; }
    void set_wrapMode(WrapMode mode) { wrapMode_ = mode; }

    const std::vector<AnimationCurveBinding>& curves() const { return curves_; }
    // Adds a curve, or replaces the one animating the same property of the same path. The
    // length grows to the curve's last key unless it was set explicitly.
    void SetCurve(std::string path, AnimatedProperty property, AnimationCurve curve);

    // Sets every animated property below `root` to its curve's value at `time` (not wrapped:
    // curves hold their end values outside their keys). Curves whose object is absent are skipped.
    void SampleAnimation(GameObject& root, float time) const;

private:
    float length_ = 0.0f;
    bool lengthSet_ = false;
    WrapMode wrapMode_ = WrapMode::Default;
    std::vector<AnimationCurveBinding> curves_;
};

}  // namespace engine
