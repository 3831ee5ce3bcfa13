#pragma once
// The legacy animation component: clips kept under names, one playing state per clip, its time
// advancing each frame by the scaled frame time (Time::deltaTime() * the state's speed) and the
// clip sampled onto the object and the objects below it.
//
//   auto anim = object->AddComponent<engine::Animation>();
//   anim->AddClip(clip, "open");
//   anim->Play("open");              // stops the others; the next frames advance and sample
//
// Playing a state that is already playing does not rewind it; stopping rewinds. Under Once
// (also Default, when the component's own wrap mode is Default) a state stops when it reaches
// its end, after showing its last frame; a state held at speed 0 never reaches an end (its time
// is set from outside). Main thread only.

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "engine/AnimationClip.h"
#include "engine/Component.h"

namespace engine {

// The playing state of one clip of an Animation.
class AnimationState {
public:
    AnimationState(std::string name, std::shared_ptr<AnimationClip> clip);

    const std::string& name() const { return name_; }
    const std::shared_ptr<AnimationClip>& clip() const { return clip_; }
    // The clip's length in seconds.
    float length() const { return clip_->length(); }

    // Seconds since the state started; it keeps growing under Loop and PingPong (sampling
    // wraps it).
    float time = 0.0f;
    // Multiplies the frame time; negative plays backwards.
    float speed = 1.0f;
    // Playing.
    bool enabled = false;
    // Blend weight of the state, kept as set (1 by default).
    float weight = 1.0f;
    // The clip's own wrap mode when the state was made; Default defers to the component's.
    WrapMode wrapMode = WrapMode::Default;

    // time / length (0 for a clip of length 0).
    float normalizedTime() const;
    void set_normalizedTime(float normalized);

private:
    std::string name_;
    std::shared_ptr<AnimationClip> clip_;
};

class Animation : public GameBehaviour {
public:
    Animation() = default;
    Animation(const Animation& other);
    std::string TypeName() const override { return "Animation"; }
    std::shared_ptr<Component> Clone() const override;

    // Used by states whose own wrap mode is Default.
    WrapMode wrapMode = WrapMode::Default;

    // Keeps `clip` under `name`, replacing (and stopping) a clip kept under that name. No clip
    // or an empty name throws std::invalid_argument.
    void AddClip(std::shared_ptr<AnimationClip> clip, std::string name);
    // The clip kept under `name`, or nothing.
    std::shared_ptr<AnimationClip> GetClip(std::string_view name) const;
    int GetClipCount() const { return static_cast<int>(states_.size()); }

    // The state of the clip under `name`, or nullptr. States live as long as their clip is kept.
    AnimationState* GetState(std::string_view name) const;
    // Every state, in the order the clips were added.
    std::vector<AnimationState*> states() const;

    // Plays the clip under `name` and stops every other. False, with a warning in the engine
    // log, when no clip is kept under that name.
    bool Play(std::string_view name);
    bool IsPlaying(std::string_view name) const;
    // Any state playing.
    bool isPlaying() const;
    // Stops and rewinds every state, or the one under `name`.
    void Stop();
    void Stop(std::string_view name);

    // Applies the playing states at their current times (wrapped by their wrap modes) to the
    // object, in the order the clips were added.
    void Sample();

    // The wrap mode that applies to `state` (Once for Default all the way down).
    WrapMode EffectiveWrapMode(const AnimationState& state) const;

private:
    void Update() override;

    std::vector<std::unique_ptr<AnimationState>> states_;
};

}  // namespace engine
