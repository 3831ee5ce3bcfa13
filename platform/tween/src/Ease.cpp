#include "tween/Ease.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <string>

#include "engine/AnimationClip.h"

namespace tween {
namespace {

constexpr float kPi = 3.14159265358979f;

float OutBounce(float t) {
    if (t < 1.0f / 2.75f) return 7.5625f * t * t;
    if (t < 2.0f / 2.75f) {
        t -= 1.5f / 2.75f;
        return 7.5625f * t * t + 0.75f;
    }
    if (t < 2.5f / 2.75f) {
        t -= 2.25f / 2.75f;
        return 7.5625f * t * t + 0.9375f;
    }
    t -= 2.625f / 2.75f;
    return 7.5625f * t * t + 0.984375f;
}

float InOutOf(float (*in)(float), float t) {
    return t < 0.5f ? in(t * 2.0f) * 0.5f : 1.0f - in((1.0f - t) * 2.0f) * 0.5f;
}
float OutOf(float (*in)(float), float t) { return 1.0f - in(1.0f - t); }

float InSine(float t) { return 1.0f - std::cos(t * kPi * 0.5f); }
float InQuad(float t) { return t * t; }
float InCubic(float t) { return t * t * t; }
float InQuart(float t) { return t * t * t * t; }
float InQuint(float t) { return t * t * t * t * t; }
float InExpo(float t) { return t <= 0.0f ? 0.0f : std::pow(2.0f, 10.0f * (t - 1.0f)); }
float InCirc(float t) { return 1.0f - std::sqrt(std::max(0.0f, 1.0f - t * t)); }
float InElastic(float t) {
    if (t <= 0.0f || t >= 1.0f) return t <= 0.0f ? 0.0f : 1.0f;
    const float period = 0.3f;
    const float s = period / 4.0f;
    const float u = t - 1.0f;
    return -(std::pow(2.0f, 10.0f * u) * std::sin((u - s) * (2.0f * kPi) / period));
}
float InBack(float t) {
    const float s = 1.70158f;
    return t * t * ((s + 1.0f) * t - s);
}
float InBounce(float t) { return 1.0f - OutBounce(1.0f - t); }

using Fn = float (*)(float);
constexpr std::array<Fn, 10> kFamilies = {InSine, InQuad, InCubic, InQuart, InQuint,
                                          InExpo, InCirc, InElastic, InBack, InBounce};
constexpr std::array<const char*, 10> kFamilyNames = {"Sine", "Quad",    "Cubic", "Quart", "Quint",
                                                      "Expo", "Circ", "Elastic", "Back",  "Bounce"};

}  // namespace

float Evaluate(Ease ease, float t, const engine::AnimationCurve* curve) {
    t = std::clamp(std::isnan(t) ? 0.0f : t, 0.0f, 1.0f);
    int n = static_cast<int>(ease);
    if (n == 0) n = static_cast<int>(kDefaultEase);
    if (n == 1) return t;
    if (n >= 2 && n <= 31) {
        const int family = (n - 2) / 3;
        const int way = (n - 2) % 3;
        const Fn in = kFamilies[static_cast<size_t>(family)];
        if (family == 9) {  // bounce: the out curve is the base one
            if (way == 0) return InBounce(t);
            if (way == 1) return OutBounce(t);
            return t < 0.5f ? InBounce(t * 2.0f) * 0.5f : OutBounce(t * 2.0f - 1.0f) * 0.5f + 0.5f;
        }
        if (way == 0) return in(t);
        if (way == 1) return OutOf(in, t);
        return InOutOf(in, t);
    }
    switch (n) {
        case 32: return t;
        case 33: return InQuad(t);
        case 34: return OutOf(InQuad, t);
        case 35: return InOutOf(InQuad, t);
        case 36: return 1.0f;
        case 37:
            if (curve == nullptr || curve->keys().empty()) return t;
            return curve->Evaluate(t);
        default: return t;
    }
}

std::optional<Ease> EaseFromName(std::string_view name) {
    if (name == "linear") return Ease::Linear;
    struct Way {
        const char* prefix;
        int offset;
    };
    // Longest prefix first: "easeInOut" before "easeIn".
    static constexpr std::array<Way, 3> kWays = {{{"easeInOut", 2}, {"easeOut", 1}, {"easeIn", 0}}};
    for (const Way& way : kWays) {
        const std::string_view prefix(way.prefix);
        if (name.substr(0, prefix.size()) != prefix) continue;
        const std::string_view family = name.substr(prefix.size());
        for (size_t i = 0; i < kFamilyNames.size(); ++i) {
            if (family == kFamilyNames[i]) return static_cast<Ease>(2 + static_cast<int>(i) * 3 + way.offset);
        }
        return std::nullopt;
    }
    return std::nullopt;
}

}  // namespace tween
