/*
 * Stores animation curves bound to object paths and properties, evaluates them at a time and
 * writes the results into a tree of game objects. Parse builds a clip from JSON: it checks the
 * members, fills in missing tangents through AnimationCurve::Linear and hands the finished curves
 * to SetCurve, which also stretches the clip's length until one is set explicitly. SampleAnimation
 * takes its time as given, so callers fold a running time into the clip with WrapTime first.
 */
#include "engine/AnimationClip.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>
#include <utility>

#include <fmt/format.h>

#include "engine/GameObject.h"

namespace engine {
namespace {

using nlohmann::json;

struct WrapName {
    WrapMode mode;
    const char* name;
};
// Searched in both directions, by ToString and WrapModeFromName. A mode left out here would print
// as "Default" and be refused by Parse.
constexpr WrapName kWrapNames[] = {
    {WrapMode::Default, "Default"}, {WrapMode::Once, "Once"},           {WrapMode::Loop, "Loop"},
    {WrapMode::PingPong, "PingPong"}, {WrapMode::ClampForever, "ClampForever"},
};

struct PropertyName {
    AnimatedProperty property;
    const char* name;
};
// These names are the spelling clip files use. A new property needs an entry here and a case in
// Apply.
constexpr PropertyName kPropertyNames[] = {
    {AnimatedProperty::LocalPositionX, "localPosition.x"},
    {AnimatedProperty::LocalPositionY, "localPosition.y"},
    {AnimatedProperty::LocalPositionZ, "localPosition.z"},
    {AnimatedProperty::LocalEulerAnglesX, "localEulerAngles.x"},
    {AnimatedProperty::LocalEulerAnglesY, "localEulerAngles.y"},
    {AnimatedProperty::LocalEulerAnglesZ, "localEulerAngles.z"},
    {AnimatedProperty::LocalScaleX, "localScale.x"},
    {AnimatedProperty::LocalScaleY, "localScale.y"},
    {AnimatedProperty::LocalScaleZ, "localScale.z"},
    {AnimatedProperty::Active, "active"},
};

// Being noreturn, it lets callers use an optional or iterator right after the check that calls it.
// The pointer is the place inside the JSON document, such as "/curves/0/keys/2"; an empty one
// means the root and is shown as "/".
[[noreturn]] void Fail(const std::string& source, const std::string& pointer, const std::string& what) {
    throw ResourceError(source, fmt::format("at {}: {}", pointer.empty() ? "/" : pointer, what));
}

float ReadNumber(const json& v, const std::string& source, const std::string& pointer) {
    if (!v.is_number()) detail::ThrowJsonTypeError(source, pointer, "a number", v);
    double d = v.get<double>();
    // The bound lies just below the largest float (about 3.4e38), so the narrowing cast cannot
    // overflow to infinity.
    if (!std::isfinite(d) || std::fabs(d) > 3.0e38) Fail(source, pointer, "the number is out of range");
    return static_cast<float>(d);
}

// Refuses members that are not in the known list, so a misspelt optional member such as "wrapmode"
// is reported instead of being silently ignored.
void CheckMembers(const json& object, std::initializer_list<std::string_view> known, const std::string& source,
                  const std::string& pointer) {
    for (auto it = object.begin(); it != object.end(); ++it) {
        if (std::find(known.begin(), known.end(), it.key()) == known.end())
            Fail(source, pointer + "/" + it.key(), "unknown member \"" + it.key() + "\"");
    }
}

void Apply(GameObject& target, AnimatedProperty property, float value) {
    switch (property) {
        case AnimatedProperty::LocalPositionX: target.localPosition.x = value; break;
        case AnimatedProperty::LocalPositionY: target.localPosition.y = value; break;
        case AnimatedProperty::LocalPositionZ: target.localPosition.z = value; break;
        case AnimatedProperty::LocalEulerAnglesX: target.localEulerAngles.x = value; break;
        case AnimatedProperty::LocalEulerAnglesY: target.localEulerAngles.y = value; break;
        case AnimatedProperty::LocalEulerAnglesZ: target.localEulerAngles.z = value; break;
        case AnimatedProperty::LocalScaleX: target.localScale.x = value; break;
        case AnimatedProperty::LocalScaleY: target.localScale.y = value; break;
        case AnimatedProperty::LocalScaleZ: target.localScale.z = value; break;
        case AnimatedProperty::Active: {
            // Curves are continuous, so the switch is made at one half: 0.49 turns the object off,
            // 0.5 turns it on. SetActive is called only on a real change, not at every sample.
            bool active = value >= 0.5f;
            if (target.activeSelf() != active) target.SetActive(active);
            break;
        }
    }
}

}  // namespace

const char* ToString(WrapMode mode) {
    for (const auto& w : kWrapNames) {
        if (w.mode == mode) return w.name;
    }
    return "Default";
}

// Matches the exact letter case; an unknown name gives nullopt, which leaves the error message to
// the caller.
std::optional<WrapMode> WrapModeFromName(std::string_view name) {
    for (const auto& w : kWrapNames) {
        if (name == w.name) return w.mode;
    }
    return std::nullopt;
}

float WrapTime(float time, float length, WrapMode mode) {
    // Written as a negation so that a NaN length is caught too; fmod by zero would otherwise yield
    // NaN.
    if (!(length > 0.0f) || !std::isfinite(time)) return 0.0f;
    switch (mode) {
        case WrapMode::Loop: {
            // fmod keeps the sign of the time, so negative results are shifted up by one length:
            // with length 4, 5 gives 1 and -1 gives 3. A time of exactly 4 gives 0, the first
            // frame.
            float t = std::fmod(time, length);
            return t < 0.0f ? t + length : t;
        }
        case WrapMode::PingPong: {
            // One period is there and back, twice the length, and its second half is mirrored:
            // with length 4, 5 gives 8 - 5 = 3, and -1 becomes 7 and then 1.
            float t = std::fmod(time, 2.0f * length);
            if (t < 0.0f) t += 2.0f * length;
            return t > length ? 2.0f * length - t : t;
        }
        case WrapMode::Default:
        case WrapMode::Once:
        case WrapMode::ClampForever: break;
    }
    return std::clamp(time, 0.0f, length);
}

// ---- AnimationCurve ----

AnimationCurve::AnimationCurve(std::vector<Keyframe> keys) : keys_(std::move(keys)) {
    // Keys must be finite and strictly increasing in time, as Evaluate searches them by halves and
    // divides by the gap between neighbours. Two keys at the same time are therefore refused, not
    // merged.
    for (std::size_t i = 0; i < keys_.size(); ++i) {
        const Keyframe& k = keys_[i];
        if (!std::isfinite(k.time) || !std::isfinite(k.value) || !std::isfinite(k.inTangent) || !std::isfinite(k.outTangent))
            throw std::invalid_argument(fmt::format("animation curve key {} is not finite", i));
        if (i > 0 && !(k.time > keys_[i - 1].time))
            throw std::invalid_argument(fmt::format("animation curve key {} does not come after key {}", i, i - 1));
    }
}

// Gives both ends of a segment its slope. Keys (0, 0), (1, 2), (3, 2) have slopes 2 and 0, so the
// middle key gets an in tangent of 2 and an out tangent of 0. The outer tangents of the first and
// last key stay 0.
AnimationCurve AnimationCurve::Linear(std::vector<Keyframe> keys) {
    for (std::size_t i = 0; i < keys.size(); ++i) {
        keys[i].inTangent = 0.0f;
        keys[i].outTangent = 0.0f;
    }
    for (std::size_t i = 1; i < keys.size(); ++i) {
        float dt = keys[i].time - keys[i - 1].time;
        // The order of the keys is not checked yet at this point; the constructor called at the
        // end refuses wrong ones, so here it is enough to avoid dividing by zero.
        float slope = dt > 0.0f ? (keys[i].value - keys[i - 1].value) / dt : 0.0f;
        // Finite values far apart can still overflow, as from 3e38 to -3e38. A flat tangent is
        // used then, since the constructor would throw on an infinite one.
        if (!std::isfinite(slope)) slope = 0.0f;
        keys[i - 1].outTangent = slope;
        keys[i].inTangent = slope;
    }
    return AnimationCurve(std::move(keys));
}

float AnimationCurve::Evaluate(float time) const {
    if (keys_.empty()) return 0.0f;
    // Outside the keys the nearest end value holds. The negated comparisons also send a NaN time
    // to the first key, and together they ensure that the search below finds a key with another
    // one before it.
    if (!(time > keys_.front().time)) return keys_.front().value;
    if (!(time < keys_.back().time)) return keys_.back().value;
    auto next = std::upper_bound(keys_.begin(), keys_.end(), time, [](float t, const Keyframe& k) { return t < k.time; });
    const Keyframe& b = *next;
    const Keyframe& a = *(next - 1);
    float dt = b.time - a.time;
    float s = (time - a.time) / dt;
    float s2 = s * s;
    float s3 = s2 * s;
    // Cubic Hermite weights. Tangents are slopes per second, hence the factor dt. From (0, 0) to
    // (2, 4) with both tangents 2, time 1 gives s = 0.5 and 0 + 0.5 + 2 - 0.5 = 2, the middle of
    // the straight line.
    float h00 = 2.0f * s3 - 3.0f * s2 + 1.0f;
    float h10 = s3 - 2.0f * s2 + s;
    float h01 = -2.0f * s3 + 3.0f * s2;
    float h11 = s3 - s2;
    return h00 * a.value + h10 * dt * a.outTangent + h01 * b.value + h11 * dt * b.inTangent;
}

const char* ToString(AnimatedProperty property) {
    for (const auto& p : kPropertyNames) {
        if (p.property == property) return p.name;
    }
    return "";
}

std::optional<AnimatedProperty> AnimatedPropertyFromName(std::string_view name) {
    for (const auto& p : kPropertyNames) {
        if (name == p.name) return p.property;
    }
    return std::nullopt;
}

// ---- AnimationClip ----

AnimationClip::AnimationClip(std::string name) : Object(std::move(name)) {}

// Fixes the length for good: later SetCurve calls no longer stretch it, even if their keys reach
// further.
void AnimationClip::set_length(float seconds) {
    if (!std::isfinite(seconds) || seconds < 0.0f) throw std::invalid_argument("an animation clip's length must be 0 or more seconds");
    length_ = seconds;
    lengthSet_ = true;
}

void AnimationClip::SetCurve(std::string path, AnimatedProperty property, AnimationCurve curve) {
    // Read before the curve is moved away below.
    float end = curve.keys().empty() ? 0.0f : curve.keys().back().time;
    auto same = std::find_if(curves_.begin(), curves_.end(),
                             [&](const AnimationCurveBinding& c) { return c.path == path && c.property == property; });
    if (same != curves_.end()) {
        same->curve = std::move(curve);
    } else {
        curves_.push_back(AnimationCurveBinding{std::move(path), property, std::move(curve)});
    }
    // The length only grows here. Replacing a curve that ended at 3 by one ending at 2 leaves it
    // at 3.
    if (!lengthSet_) length_ = std::max(length_, std::max(end, 0.0f));
}

void AnimationClip::SampleAnimation(GameObject& root, float time) const {
    for (const auto& binding : curves_) {
        GameObject* target = binding.path.empty() ? &root : root.FindChild(binding.path);
        // Curves whose object is absent are skipped, so a clip can run on a tree that lacks some
        // of its paths. The look-up is repeated per curve because an earlier "active" curve may
        // have run hooks that changed the tree.
        if (target == nullptr || !Object::IsAlive(target)) continue;
        Apply(*target, binding.property, binding.curve.Evaluate(time));
    }
}

// Throws at the first mistake, so a partly filled clip is not returned. The source appears only in
// error messages; the name goes to the clip.
std::shared_ptr<AnimationClip> AnimationClip::Parse(std::string_view text, std::string name, const std::string& source) {
    json doc = ParseJsonAsset(text, source);
    if (!doc.is_object()) Fail(source, "", "an animation clip must be a JSON object, found " + JsonTypeName(doc));
    CheckMembers(doc, {"length", "wrapMode", "curves"}, source, "");
    auto clip = std::make_shared<AnimationClip>(std::move(name));
    if (auto it = doc.find("wrapMode"); it != doc.end()) {
        if (!it->is_string()) detail::ThrowJsonTypeError(source, "/wrapMode", "a string", *it);
        auto mode = WrapModeFromName(it->get_ref<const std::string&>());
        if (!mode)
            Fail(source, "/wrapMode",
                 "unknown wrap mode \"" + it->get<std::string>() + "\" (Default, Once, Loop, PingPong or ClampForever)");
        clip->wrapMode_ = *mode;
    }
    if (auto it = doc.find("curves"); it != doc.end()) {
        if (!it->is_array()) detail::ThrowJsonTypeError(source, "/curves", "an array", *it);
        for (std::size_t i = 0; i < it->size(); ++i) {
            const json& c = (*it)[i];
            const std::string at = fmt::format("/curves/{}", i);
            if (!c.is_object()) detail::ThrowJsonTypeError(source, at, "an object", c);
            CheckMembers(c, {"path", "property", "keys"}, source, at);
            std::string path;
            // Without a "path" the string stays empty, which SampleAnimation takes as the root
            // object itself.
            if (auto p = c.find("path"); p != c.end()) detail::ReadJsonValue(*p, path, source, at + "/path");
            auto prop = c.find("property");
            if (prop == c.end()) Fail(source, at, "a curve needs a \"property\"");
            if (!prop->is_string()) detail::ThrowJsonTypeError(source, at + "/property", "a string", *prop);
            auto property = AnimatedPropertyFromName(prop->get_ref<const std::string&>());
            if (!property) Fail(source, at + "/property", "unknown property \"" + prop->get<std::string>() + "\"");
            // SetCurve would quietly replace the earlier curve, so a repeated pair of path and
            // property is reported here.
            for (const auto& earlier : clip->curves_) {
                if (earlier.path == path && earlier.property == *property)
                    Fail(source, at, fmt::format("a second curve for \"{}\" of \"{}\"", ToString(*property), path));
            }
            auto keysIt = c.find("keys");
            if (keysIt == c.end()) Fail(source, at, "a curve needs \"keys\"");
            if (!keysIt->is_array()) detail::ThrowJsonTypeError(source, at + "/keys", "an array", *keysIt);
            if (keysIt->empty()) Fail(source, at + "/keys", "a curve needs at least one key");
            std::vector<Keyframe> keys;
            // Remembers which tangents the file gave, since an explicit 0 is a valid flat tangent
            // and must not be overwritten below.
            std::vector<bool> hasIn, hasOut;
            for (std::size_t k = 0; k < keysIt->size(); ++k) {
                const json& key = (*keysIt)[k];
                const std::string kat = fmt::format("{}/keys/{}", at, k);
                if (!key.is_object()) detail::ThrowJsonTypeError(source, kat, "an object", key);
                CheckMembers(key, {"time", "value", "in", "out"}, source, kat);
                auto t = key.find("time");
                auto v = key.find("value");
                if (t == key.end()) Fail(source, kat, "a key needs a \"time\"");
                if (v == key.end()) Fail(source, kat, "a key needs a \"value\"");
                Keyframe frame;
                frame.time = ReadNumber(*t, source, kat + "/time");
                frame.value = ReadNumber(*v, source, kat + "/value");
                if (frame.time < 0.0f) Fail(source, kat + "/time", "a key's time must be 0 or more");
                // The AnimationCurve constructor checks the order as well, but its error would not
                // name the source or the place in it.
                if (!keys.empty() && !(frame.time > keys.back().time))
                    Fail(source, kat + "/time", "keys must come in increasing time order");
                auto in = key.find("in");
                auto out = key.find("out");
                hasIn.push_back(in != key.end());
                hasOut.push_back(out != key.end());
                if (in != key.end()) frame.inTangent = ReadNumber(*in, source, kat + "/in");
                if (out != key.end()) frame.outTangent = ReadNumber(*out, source, kat + "/out");
                keys.push_back(frame);
            }
            // Tangents the file leaves out are those of straight lines to the neighbours.
            AnimationCurve linear = AnimationCurve::Linear(keys);
            for (std::size_t k = 0; k < keys.size(); ++k) {
                // Each side is filled separately: for keys (0, 0) with "out" 0 and (1, 2) without
                // "in", the curve starts flat and arrives with slope 2.
                if (!hasIn[k]) keys[k].inTangent = linear.keys()[k].inTangent;
                if (!hasOut[k]) keys[k].outTangent = linear.keys()[k].outTangent;
            }
            clip->SetCurve(std::move(path), *property, AnimationCurve(std::move(keys)));
        }
    }
    // Read after the curves so that the given length replaces the one derived from their keys.
    // With keys ending at 1.5, a length of 2 holds the last values for half a second, and a length
    // of 1 cuts the curves short.
    if (auto it = doc.find("length"); it != doc.end()) {
        float length = ReadNumber(*it, source, "/length");
        if (length < 0.0f) Fail(source, "/length", "the length must be 0 or more seconds");
        clip->set_length(length);
    }
    return clip;
}

}  // namespace engine
