/*
 * Turns a normalised time into tween progress through a table of plain functions indexed by ease
 * number, and turns ease names into those numbers. For most families only the in curve is written
 * out, and two templates derive the out and in-out curves by mirroring it; bounce starts from its
 * out curve instead. The function table, the family names and the enum must keep the same order,
 * because numbers are computed from positions. No state is kept between calls.
 */
#include "tween/Ease.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <string>

#include "engine/AnimationClip.h"

namespace tween {
namespace {

constexpr float kPi = 3.14159265358979f;

// Four parabolas that meet at progress 1, since 7.5625 is 2.75 squared: at t = 1/2.75 the first
// gives 1 and the second 0.25 + 0.75.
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

using Fn = float (*)(float);

// The out and in-out curves of an in curve.
template <Fn In>
float Out(float t) {
    return 1.0f - In(1.0f - t);
}
// Each half runs the in curve at double speed and half height, the second one mirrored: with
// InQuad, t = 0.25 gives 0.125 and t = 0.75 gives 0.875.
template <Fn In>
float InOut(float t) {
    return t < 0.5f ? In(t * 2.0f) * 0.5f : 1.0f - In((1.0f - t) * 2.0f) * 0.5f;
}

float InSine(float t) { return 1.0f - std::cos(t * kPi * 0.5f); }
float InQuad(float t) { return t * t; }
float InCubic(float t) { return t * t * t; }
float InQuart(float t) { return t * t * t * t; }
float InQuint(float t) { return t * t * t * t * t; }
// The power alone would give 2^-10 at t = 0, so 0 is returned outright.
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
    // Progress is below 0 until t reaches s / (s + 1), about 0.63, and is 1 at t = 1.
    const float s = 1.70158f;
    return t * t * ((s + 1.0f) * t - s);
}
float InBounce(float t) { return 1.0f - OutBounce(1.0f - t); }
// Bounce: the out curve is the base one.
float InOutBounce(float t) { return t < 0.5f ? InBounce(t * 2.0f) * 0.5f : OutBounce(t * 2.0f - 1.0f) * 0.5f + 0.5f; }
float Linear(float t) { return t; }
float Jump(float) { return 1.0f; }

// Every ease but Custom by number, 0 standing for the default ease. One call per evaluation:
// tweens evaluate their ease each frame.
constexpr std::array<Fn, 37> kByNumber = {
    Out<InQuad>, Linear,
    InSine, Out<InSine>, InOut<InSine>,
    InQuad, Out<InQuad>, InOut<InQuad>,
    InCubic, Out<InCubic>, InOut<InCubic>,
    InQuart, Out<InQuart>, InOut<InQuart>,
    InQuint, Out<InQuint>, InOut<InQuint>,
    InExpo, Out<InExpo>, InOut<InExpo>,
    InCirc, Out<InCirc>, InOut<InCirc>,
    InElastic, Out<InElastic>, InOut<InElastic>,
    InBack, Out<InBack>, InOut<InBack>,
    InBounce, OutBounce, InOutBounce,
    Linear, InQuad, Out<InQuad>, InOut<InQuad>,  // the flashes, with their flash count of 1
    Jump,
};
static_assert(static_cast<int>(kDefaultEase) == 6, "the entry for 0 is the default ease");
constexpr std::array<const char*, 10> kFamilyNames = {"Sine", "Quad",    "Cubic", "Quart", "Quint",
                                                      "Expo", "Circ", "Elastic", "Back",  "Bounce"};

}  // namespace

float Evaluate(Ease ease, float t, const engine::AnimationCurve* curve) {
    // std::clamp would pass NaN through, so NaN becomes 0 first.
    t = std::clamp(std::isnan(t) ? 0.0f : t, 0.0f, 1.0f);
    // A negative number wraps to a huge index, misses the table and ends at the plain t below.
    const auto n = static_cast<size_t>(ease);
    if (n < kByNumber.size()) return kByNumber[n](t);
    if (ease == Ease::Custom && curve != nullptr && !curve->keys().empty()) return curve->Evaluate(t);
    return t;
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
            // Each family takes three numbers from 2 on: "easeInOutQuad" has i = 1 and offset 2,
            // so 2 + 3 + 2 = 7, InOutQuad.
            if (family == kFamilyNames[i]) return static_cast<Ease>(2 + static_cast<int>(i) * 3 + way.offset);
        }
        return std::nullopt;
    }
    return std::nullopt;
}

}  // namespace tween
