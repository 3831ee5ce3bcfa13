/*
 * Plays named animation clips on the component's game object, with one state per name holding its
 * own time, speed, wrap mode and enabled flag. Play and Stop change only flags and times; Update
 * then advances the enabled states and has their clips write the pose, while Sample writes it
 * without advancing. Enabled states are applied in list order, so where two animate the same
 * property the later one wins.
 */
#include "engine/Animation.h"

#include <stdexcept>
#include <utility>

#include <fmt/format.h>

#include "engine/Debug.h"
#include "engine/GameObject.h"
#include "engine/Time.h"

namespace engine {

// ---- AnimationState ----

AnimationState::AnimationState(std::string name, std::shared_ptr<AnimationClip> clip)
    : wrapMode(clip ? clip->wrapMode() : WrapMode::Default), name_(std::move(name)), clip_(std::move(clip)) {
    // The initialisers run before this check, so wrapMode has to test the pointer itself before
    // reading from it.
    if (!clip_) throw std::invalid_argument("an animation state needs a clip");
}

// Not clamped: a time of 3 in a 2-second clip gives 1.5. A clip without length gives 0 instead of
// a division by zero.
float AnimationState::normalizedTime() const {
    float l = length();
    return l > 0.0f ? time / l : 0.0f;
}

void AnimationState::set_normalizedTime(float normalized) { time = normalized * length(); }

// ---- Animation ----

Animation::Animation(const Animation& other) : GameBehaviour(other), wrapMode(other.wrapMode) {
    states_.reserve(other.states_.size());
    for (const auto& s : other.states_) states_.push_back(std::make_unique<AnimationState>(*s));
}

std::shared_ptr<Component> Animation::Clone() const { return CloneOf(*this); }

void Animation::AddClip(std::shared_ptr<AnimationClip> clip, std::string name) {
    if (!clip) throw std::invalid_argument("Animation.AddClip: no clip given for \"" + name + "\"");
    if (name.empty()) throw std::invalid_argument("Animation.AddClip: a clip needs a name");
    // The name is copied, not moved, because the search below still compares against it. Replacing
    // a state keeps its place in the list but destroys the old object, so pointers from GetState()
    // to it become invalid.
    auto state = std::make_unique<AnimationState>(name, std::move(clip));
    for (auto& s : states_) {
        if (s->name() == name) {
            s = std::move(state);
            return;
        }
    }
    states_.push_back(std::move(state));
}

AnimationState* Animation::GetState(std::string_view name) const {
    for (const auto& s : states_) {
        if (s->name() == name) return s.get();
    }
    return nullptr;
}

std::shared_ptr<AnimationClip> Animation::GetClip(std::string_view name) const {
    AnimationState* s = GetState(name);
    return s ? s->clip() : nullptr;
}

std::vector<AnimationState*> Animation::states() const {
    std::vector<AnimationState*> all;
    all.reserve(states_.size());
    for (const auto& s : states_) all.push_back(s.get());
    return all;
}

// Rewinds the other states but leaves the target's time alone, so a state that is already playing
// carries on. An unknown name changes nothing.
bool Animation::Play(std::string_view name) {
    AnimationState* target = GetState(name);
    if (!target) {
        const GameObject* go = gameObject();
        Debug::LogWarning(fmt::format("Animation.Play: no clip named \"{}\" on \"{}\"", name, go ? go->name() : std::string()));
        return false;
    }
    for (auto& s : states_) {
        if (s.get() == target) continue;
        s->enabled = false;
        s->time = 0.0f;
    }
    target->enabled = true;
    return true;
}

bool Animation::IsPlaying(std::string_view name) const {
    AnimationState* s = GetState(name);
    return s != nullptr && s->enabled;
}

bool Animation::isPlaying() const {
    for (const auto& s : states_) {
        if (s->enabled) return true;
    }
    return false;
}

void Animation::Stop() {
    for (auto& s : states_) {
        s->enabled = false;
        s->time = 0.0f;
    }
}

void Animation::Stop(std::string_view name) {
    if (AnimationState* s = GetState(name)) {
        s->enabled = false;
        s->time = 0.0f;
    }
}

// The state's own mode comes first, then the component's, then Once: a Default state in a Loop
// component loops.
WrapMode Animation::EffectiveWrapMode(const AnimationState& state) const {
    WrapMode mode = state.wrapMode != WrapMode::Default ? state.wrapMode : wrapMode;
    return mode == WrapMode::Default ? WrapMode::Once : mode;
}

void Animation::Sample() {
    GameObject* go = gameObject();
    if (!Object::IsAlive(go)) return;
    // By index, and holding the clip: sampling may switch objects on or off, whose hooks may
    // change this component's clips.
    for (std::size_t i = 0; i < states_.size(); ++i) {
        AnimationState& s = *states_[i];
        if (!s.enabled) continue;
        std::shared_ptr<AnimationClip> clip = s.clip();
        clip->SampleAnimation(*go, WrapTime(s.time, s.length(), EffectiveWrapMode(s)));
    }
}

void Animation::Update() {
    GameObject* go = gameObject();
    if (!Object::IsAlive(go)) return;
    const float dt = Time::deltaTime();
    for (std::size_t i = 0; i < states_.size(); ++i) {
        AnimationState& s = *states_[i];
        if (!s.enabled) continue;
        s.time += dt * s.speed;
        std::shared_ptr<AnimationClip> clip = s.clip();
        const WrapMode mode = EffectiveWrapMode(s);
        const float length = s.length();
        // The end depends on direction: with length 2, a time of 1.9 plus a step of 0.2 ends
        // forwards, while backwards the end is 0. At speed 0 a state does not end.
        const bool atEnd = s.speed > 0.0f ? s.time >= length : (s.speed < 0.0f && s.time <= 0.0f);
        if (mode == WrapMode::Once && atEnd) {
            // The last frame is shown, then the state stops and rewinds.
            s.enabled = false;
            // Stopped and rewound before sampling, because a hook run by the sampling may replace
            // or restart this state; s is not touched after the call.
            s.time = 0.0f;
            clip->SampleAnimation(*go, s.speed > 0.0f ? length : 0.0f);
            continue;
        }
        // Only the sampled time is wrapped; s.time itself keeps growing past the length.
        clip->SampleAnimation(*go, WrapTime(s.time, length, mode));
    }
}

}  // namespace engine
