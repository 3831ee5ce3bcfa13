#pragma once
// Easing functions of the tweening engine, by the engine's ease numbers. The numbers are stored
// in authored tween configurations, so they never change:
//
//   0 unset (the default ease below)   1 linear
//   2-4 sine (in, out, in-out)   5-7 quad   8-10 cubic   11-13 quart   14-16 quint
//   17-19 expo   20-22 circ   23-25 elastic   26-28 back   29-31 bounce
//   32 flash   33 in-flash   34 out-flash   35 in-out-flash
//   36 zero (jumps to the end at once)   37 custom curve (a keyframed curve over 0..1)
//
// The flash eases with their flash count of 1 follow the linear, in-quad, out-quad and
// in-out-quad curves. A number outside 0..37 is refused with std::invalid_argument when a tween
// is given it. Evaluate maps the normalised time t (0..1) to progress (0 at the start, 1 at the
// end; elastic, back and bounce leave 0..1 on the way).

#include <optional>
#include <string_view>

namespace engine {
class AnimationCurve;
}

namespace tween {

enum class Ease : int {
    Unset = 0, Linear = 1,
    InSine, OutSine, InOutSine,
    InQuad, OutQuad, InOutQuad,
    InCubic, OutCubic, InOutCubic,
    InQuart, OutQuart, InOutQuart,
    InQuint, OutQuint, InOutQuint,
    InExpo, OutExpo, InOutExpo,
    InCirc, OutCirc, InOutCirc,
    InElastic, OutElastic, InOutElastic,
    InBack, OutBack, InOutBack,
    InBounce, OutBounce, InOutBounce,
    Flash, InFlash, OutFlash, InOutFlash,
    Zero = 36,
    Custom = 37,
};

// The ease that `Unset` stands for.
constexpr Ease kDefaultEase = Ease::OutQuad;

constexpr bool IsValidEase(int number) { return number >= 0 && number <= 37; }

// Progress at normalised time t (clamped to 0..1). Custom needs `curve` (without one, or with a
// curve without keys, progress is t).
float Evaluate(Ease ease, float t, const engine::AnimationCurve* curve = nullptr);

// The path-tween library's ease names: "linear", and "easeIn", "easeOut" or "easeInOut" followed
// by "Sine", "Quad", "Cubic", "Quart", "Quint", "Expo", "Circ", "Elastic", "Back" or "Bounce"
// ("easeInOutQuad"). Nothing for another text.
std::optional<Ease> EaseFromName(std::string_view name);

}  // namespace tween
