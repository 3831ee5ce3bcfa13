#pragma once
// Helpers shared by the files of UIEffectPreviewBinder (UIEffectPreviewBinder.cpp, the slot
// queues, the clipping inputs, the skeleton clones, the previews and the report). Not for
// other callers.

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <memory>
#include <string>

#include "engine/GameObject.h"
#include "widgets/UIEffectPreviewBinder.h"

namespace effect_binder {

using engine::GameObject;
using engine::Material;
using engine::MaterialPropertyBlock;
using engine::Component;
using engine::Object;
using engine::Renderer;
using engine::Vector4;
using skeleton::SkeletonAnimation;

inline constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
inline constexpr Vector4 kNaN4{kNaN, kNaN, kNaN, kNaN};

inline bool IsBlank(const std::string& s) {
    return std::all_of(s.begin(), s.end(), [](unsigned char c) { return std::isspace(c) != 0; });
}

inline bool AllNaN(Vector4 v) { return std::isnan(v.x) && std::isnan(v.y) && std::isnan(v.z) && std::isnan(v.w); }

// Equal within a squared distance of 1e-10; two unset (NaN) vectors are equal too.
inline bool SameClip(Vector4 a, Vector4 b) {
    if (AllNaN(a) && AllNaN(b)) return true;
    return (a - b).sqrMagnitude() < 1e-10f;
}

// 32-bit arithmetic that wraps.
inline std::int32_t Mul(std::int32_t h, std::uint32_t k) {
    return static_cast<std::int32_t>(static_cast<std::uint32_t>(h) * k);
}
inline std::int32_t Xor(std::int32_t h, std::int32_t v) {
    return static_cast<std::int32_t>(static_cast<std::uint32_t>(h) ^ static_cast<std::uint32_t>(v));
}

template <class T>
bool Alive(const std::shared_ptr<T>& p) {
    return Object::IsAlive(p.get());
}

}  // namespace effect_binder
