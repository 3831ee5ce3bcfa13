/*
 * Runs the splash as a timer beside a one-shot skeletal animation. Start clears the shared end
 * flag, notes the time and plays the animation; Update raises the flag once ShowTime has passed,
 * whatever the animation is doing. An animation event leads to OnAnimationEvent, which affects the
 * sound request but not the timing.
 */
#include "root/SplashStartGame.h"

#include <nlohmann/json.hpp>

#include "engine/ComponentFactory.h"
#include "engine/Debug.h"
#include "engine/GameObject.h"
#include "engine/Resources.h"
#include "engine/Template.h"
#include "engine/Time.h"
#include "skeleton/Skeleton.h"

void StartGame::Deserialize(const nlohmann::json& fields, engine::TemplateContext& context) {
    context.Read(fields, "ShowTime", ShowTime);
}

void StartGame::Start() {
    // The flag is static and outlives the component, so a value left by an earlier splash has to
    // be cleared before anything waits on it.
    timeCountEnd_ = false;
    auto animation = gameObject()->GetComponent<skeleton::SkeletonAnimation>();
    if (!animation || !animation->valid()) {
        timeCountEnd_ = true;
        gameObject()->SetActive(false);
        return;
    }
    animation_ = animation;
    beginTime = static_cast<float>(engine::Time::time());
    if (!animation->animationName.empty()) {
        // Track 0, not looping. An empty animation name skips this, and the splash then simply
        // lasts ShowTime.
        auto entry = animation->state()->SetAnimation(0, animation->animationName, false);
        if (entry) {
            // The track entry holds this callback and may outlive the splash. The weak pointer
            // covers a freed component, IsDestroyed one that is destroyed but still referenced.
            std::weak_ptr<engine::Object> self = shared_from_this();
            entry->EventCallback = [this, self](skeleton::TrackEntry*, const skeleton::Event& e) {
                if (!self.expired() && !IsDestroyed()) OnAnimationEvent(e.data ? e.data->name : std::string());
            };
        }
    }
}

void StartGame::OnAnimationEvent(const std::string& eventName) {
    if (eventName != "audio") return;
    // The engine has no audio source component: the clip is loaded so that a missing or broken
    // clip shows in the log, and the request is remembered.
    try {
        if (!engine::Resources::Load<engine::AudioClip>("InitSceneAudio/xiaolaohu")) {
            engine::Debug::LogWarning("StartGame: the audio clip InitSceneAudio/xiaolaohu is missing");
        }
    } catch (const std::exception& e) {
        engine::Debug::LogWarning(std::string("StartGame: ") + e.what());
    }
    // Set even when the clip is missing or loading threw: it records the request, not its success.
    audioRequested_ = true;
}

void StartGame::Update() {
    // With beginTime 3.0 and ShowTime 2.0, the first frame at 5.0 or later ends the splash.
    if (engine::Time::time() - beginTime >= ShowTime) {
        timeCountEnd_ = true;
        gameObject()->SetActive(false);
    }
}

void StartGame::RegisterType() { engine::ComponentFactory::Register<StartGame>(std::string(kTypeName)); }

namespace {
// Scenes and templates name the type: registered when the program starts.
const bool kRegistered = (StartGame::RegisterType(), true);
}  // namespace
