// Fuzzes the animation clip reader (clips come from downloaded bundles) and sampling what it
// accepts: every curve is evaluated and the clip is played by hand on a small object tree,
// with times around and beyond its length under each wrap mode.

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "engine/Animation.h"
#include "engine/AnimationClip.h"
#include "engine/Debug.h"
#include "engine/GameObject.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static bool quiet = (engine::Debug::SetConsoleOutput(false), true);
    (void)quiet;
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    std::shared_ptr<engine::AnimationClip> clip;
    try {
        clip = engine::AnimationClip::Parse(text, "Fuzz", "fuzz.anim.json");
    } catch (const engine::ResourceError&) {
        return 0;
    }
    if (!clip || !std::isfinite(clip->length()) || clip->length() < 0.0f) __builtin_trap();
    const float length = clip->length();
    const float times[] = {-1.0f, 0.0f, 0.3f * length, length, 1.7f * length + 0.1f, 1e6f};
    for (const auto& binding : clip->curves()) {
        const auto& keys = binding.curve.keys();
        if (keys.empty()) __builtin_trap();
        for (std::size_t i = 1; i < keys.size(); ++i) {
            if (!(keys[i].time > keys[i - 1].time)) __builtin_trap();
        }
        for (float t : times) (void)binding.curve.Evaluate(t);
    }
    for (auto mode : {engine::WrapMode::Once, engine::WrapMode::Loop, engine::WrapMode::PingPong, engine::WrapMode::ClampForever}) {
        for (float t : times) {
            float w = engine::WrapTime(t, length, mode);
            if (!(w >= 0.0f) || w > length) __builtin_trap();
        }
    }
    auto root = engine::GameObject::CreateDetached("Root");
    auto* child = engine::GameObject::Create("A", root.get()).get();
    engine::GameObject::Create("B", child);
    auto anim = root->AddComponent<engine::Animation>();
    anim->AddClip(clip, "fuzz");
    anim->Play("fuzz");
    for (float t : times) {
        anim->GetState("fuzz")->time = t;
        anim->Sample();
    }
    return 0;
}
