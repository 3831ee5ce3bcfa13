/*
 * Plays atlas sprites whose names share a prefix by changing the sprite name of the UISprite on
 * the same object. The first Update collects the frames, and later ones turn the elapsed time into
 * a frame index for Show. The collected list stays in use until RebuildSpriteList runs again.
 */
#include "uikit/SpriteAnimation.h"

#include <algorithm>
#include <cmath>

#include <nlohmann/json.hpp>

#include "engine/GameObject.h"
#include "engine/Time.h"
#include "uikit/Widgets.h"

namespace uikit {

UISpriteAnimation::UISpriteAnimation(const UISpriteAnimation& other)
    : engine::GameBehaviour(other),
      framesPerSecond(other.framesPerSecond),
      namePrefix(other.namePrefix),
      loop(other.loop),
      snap(other.snap) {}

void UISpriteAnimation::Deserialize(const nlohmann::json& fields, engine::TemplateContext& context) {
    context.Read(fields, "framesPerSecond", framesPerSecond);
    context.Read(fields, "namePrefix", namePrefix);
    context.Read(fields, "loop", loop);
    context.Read(fields, "snap", snap);
}

void UISpriteAnimation::RebuildSpriteList() {
    built_ = true;
    frames_.clear();
    elapsed_ = 0.0f;
    index_ = -1;
    auto sprite = gameObject() ? gameObject()->GetComponent<UISprite>() : nullptr;
    UIAtlas* atlas = sprite ? sprite->atlas() : nullptr;
    if (!atlas) return;
    for (const auto& s : atlas->sprites) {
        if (namePrefix.empty() || s.name.rfind(namePrefix, 0) == 0) frames_.push_back(s.name);
    }
    // Name order is frame order, compared by character: "run10" comes before "run2", so numbers
    // need leading zeros.
    std::sort(frames_.begin(), frames_.end());
}

void UISpriteAnimation::Play() { playing_ = true; }

void UISpriteAnimation::Pause() { playing_ = false; }

void UISpriteAnimation::ResetToBeginning() {
    elapsed_ = 0.0f;
    // With -1 no frame counts as shown, so Show(0) is not skipped as a repeat.
    index_ = -1;
    Show(0);
}

void UISpriteAnimation::Show(int index) {
    if (index < 0 || index >= static_cast<int>(frames_.size()) || index == index_) return;
    index_ = index;
    auto sprite = gameObject() ? gameObject()->GetComponent<UISprite>() : nullptr;
    if (!sprite) return;
    sprite->set_spriteName(frames_[static_cast<std::size_t>(index)]);
    if (snap) sprite->MakePixelPerfect();
}

void UISpriteAnimation::Update() {
    if (!built_) RebuildSpriteList();
    if (!playing_ || frames_.empty() || framesPerSecond <= 0) return;
    elapsed_ += engine::Time::deltaTime();
    const auto count = static_cast<int>(frames_.size());
    // At 10 frames per second, 1.05 seconds give frame 10; with 8 looping frames that becomes 2.
    auto frame = static_cast<long long>(std::floor(elapsed_ * static_cast<float>(framesPerSecond)));
    if (loop) {
        frame %= count;
    } else if (frame >= count) {
        frame = count - 1;
        // The last frame stays visible. Elapsed time is kept, so a replay needs ResetToBeginning
        // as well as Play.
        playing_ = false;
    }
    Show(static_cast<int>(frame));
}

}  // namespace uikit
