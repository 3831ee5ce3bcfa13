/*
 * Starts or queues animations on a scene object, with both calls going through Ready and returning
 * nullptr when it finds nothing usable. Play discards whatever is on the tracks and shows the new
 * pose at once; Queue leaves pose and tracks alone and only appends.
 */
#include "widgets/SkeletonPlayback.h"

#include "engine/GameObject.h"
#include "skeleton/Skeleton.h"

namespace SkeletonPlayback {

skeleton::SkeletonAnimation* Ready(engine::GameObject* go) {
    if (!engine::Object::IsAlive(go)) return nullptr;
    auto sa = go->GetComponent<skeleton::SkeletonAnimation>();
    if (!sa) return nullptr;
    if (!sa->valid() && sa->skeletonData) sa->Initialize(false);
    // Validity is tested again because Initialize may not have succeeded. The raw pointer does not
    // own the component, so don't keep it beyond the object's life.
    return sa->valid() ? sa.get() : nullptr;
}

std::shared_ptr<skeleton::TrackEntry> Play(engine::GameObject* go, int trackIndex, const std::string& animationName,
                                           bool loop) {
    skeleton::SkeletonAnimation* sa = Ready(go);
    if (sa == nullptr || sa->state() == nullptr) return nullptr;
    // A refused name or track leaves the playing animation as it is.
    sa->state()->CheckAnimation(trackIndex, animationName);
    if (sa->skeleton() != nullptr) sa->skeleton()->SetToSetupPose();
    // This clears every track, not just trackIndex: playing on track 1 also stops track 0.
    sa->state()->ClearTracks();
    auto entry = sa->state()->SetAnimation(trackIndex, animationName, loop);
    // Advancing by 0 s and applying puts the first pose on the skeleton now instead of at its next
    // regular update.
    sa->state()->Update(0.0f);
    if (sa->skeleton() != nullptr) sa->state()->Apply(*sa->skeleton());
    return entry;
}

std::shared_ptr<skeleton::TrackEntry> Queue(engine::GameObject* go, int trackIndex, const std::string& animationName,
                                            bool loop, float delay) {
    skeleton::SkeletonAnimation* sa = Ready(go);
    if (sa == nullptr || sa->state() == nullptr) return nullptr;
    return sa->state()->AddAnimation(trackIndex, animationName, loop, delay);
}

}  // namespace SkeletonPlayback
