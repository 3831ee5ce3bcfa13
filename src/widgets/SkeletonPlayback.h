#pragma once
// Starting and queueing skeletal animations on a scene object's skeleton::SkeletonAnimation, as
// the widgets and the UI functions do it. The component's state is built first when it has data
// but no state yet. Main thread only.

#include <memory>
#include <string>

namespace engine {
class GameObject;
}
namespace skeleton {
class SkeletonAnimation;
class TrackEntry;
}  // namespace skeleton

namespace SkeletonPlayback {

// The object's skeletal animation once it is valid (built when missing); nullptr for no
// object, no component, or one that cannot be built.
skeleton::SkeletonAnimation* Ready(engine::GameObject* go);

// The skeleton back to its set-up pose, every track cleared, the named animation set on the
// track with the loop flag and applied at once (the state advanced by 0 s). Nothing without a
// valid skeletal animation or without a state; an animation the skeleton lacks, or a track
// index out of range, throws std::invalid_argument before anything is reset, so the playing
// animation goes on.
std::shared_ptr<skeleton::TrackEntry> Play(engine::GameObject* go, int trackIndex, const std::string& animationName,
                                           bool loop);
// Queues the named animation on the track after its current one, with the delay. Nothing
// without a valid skeletal animation or without a state.
std::shared_ptr<skeleton::TrackEntry> Queue(engine::GameObject* go, int trackIndex, const std::string& animationName,
                                            bool loop, float delay);

}  // namespace SkeletonPlayback
