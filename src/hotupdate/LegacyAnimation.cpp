/*
 * Gets an object ready to play a clip under a key, then starts it. The checks come first, then the
 * animation component, then the clip, and last the optional RealTimeAnimation. Each failure before
 * the final Play logs an error that starts with the caller's name in brackets.
 */
#include "hotupdate/LegacyAnimation.h"

#include <exception>

#include "core/Logger.h"
#include "engine/Animation.h"
#include "hotupdate/RealTimeAnimation.h"

bool PlayLegacyAnimation(engine::GameObject* obj, const std::string& animationKey, const std::string& animationPath,
                         bool ignoreTimeScale, const AnimationClipLoader& loadClip, std::string_view caller) {
    const std::string where = "[" + std::string(caller) + "] ";
    if (!engine::Object::IsAlive(obj)) {
        Logger::Error(where + "no object to play the animation " + animationKey + " on");
        return false;
    }
    if (animationKey.empty()) {
        Logger::Error(where + "an animation needs a key (object " + obj->name() + ")");
        return false;
    }
    auto anim = obj->GetComponent<engine::Animation>();
    if (!anim) anim = obj->AddComponent<engine::Animation>();
    // A clip already kept under the key skips the loader, so a later call with the same key and
    // another path plays the clip kept first.
    if (!anim->GetClip(animationKey)) {
        std::shared_ptr<engine::AnimationClip> clip;
        try {
            clip = loadClip ? loadClip() : nullptr;
        } catch (const std::exception& e) {
            Logger::Error(where + "the animation clip at " + animationPath + " for the key " + animationKey +
                          " cannot be loaded: " + e.what());
            return false;
        }
        // An empty loader function ends here too, as a null clip.
        if (!clip) {
            Logger::Error(where + "no animation clip at " + animationPath + " for the key " + animationKey + " (object " +
                          obj->name() + ")");
            return false;
        }
        anim->AddClip(std::move(clip), animationKey);
    }
    if (ignoreTimeScale) {
        auto realTime = obj->GetComponent<RealTimeAnimation>();
        if (!realTime) {
            realTime = obj->AddComponent<RealTimeAnimation>();
        } else {
            // Only a component that was already there is rewound, as an earlier play may have
            // moved its time on.
            realTime->time = 0.0f;
        }
        realTime->set_enabled(true);
    }
    return anim->Play(animationKey);
}
