#pragma once
// A sprite-frame animation: plays the sprites of its sprite's atlas one after the other on the
// UISprite of its own object. The frames are the atlas's sprite names that start with
// `namePrefix` (all of them when it is empty), in name order, collected by RebuildSpriteList
// (and when the component first runs with none). While playing and enabled it shows frame
// ⌊elapsed × framesPerSecond⌋ of the list, elapsed being the game time since Play; with `loop`
// it wraps around, otherwise it stops on the last frame. `snap` resizes the sprite to each
// frame's size. Main thread only.

#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "engine/Component.h"
#include "engine/Template.h"

namespace uikit {

class UISprite;

class UISpriteAnimation : public engine::GameBehaviour {
public:
    UISpriteAnimation() = default;
    UISpriteAnimation(const UISpriteAnimation& other);
    std::string TypeName() const override { return "UISpriteAnimation"; }
    std::shared_ptr<engine::Component> Clone() const override { return engine::CloneOf(*this); }
    // {"framesPerSecond": 30, "namePrefix": "", "loop": true, "snap": true}
    void Deserialize(const nlohmann::json& fields, engine::TemplateContext& context) override;

    int framesPerSecond = 30;
    std::string namePrefix;
    bool loop = true;
    bool snap = true;

    // The frames from the atlas of the object's sprite (none without sprite or atlas); the
    // playback starts again at frame 0.
    void RebuildSpriteList();
    const std::vector<std::string>& frames() const { return frames_; }
    // Starts (or goes on) playing.
    void Play();
    void Pause();
    // Back to frame 0, shown at once.
    void ResetToBeginning();
    bool isPlaying() const { return playing_; }
    // The frame on show (-1 before the first).
    int frameIndex() const { return index_; }

private:
    void Update() override;
    void Show(int index);

    std::vector<std::string> frames_;
    bool built_ = false;
    bool playing_ = true;
    float elapsed_ = 0.0f;
    int index_ = -1;
};

}  // namespace uikit
