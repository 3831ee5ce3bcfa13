#pragma once
// Playing a legacy animation clip on a scene object, as the resource manager and the version
// manager do it for the scripts: the object gets a legacy animation component when it has none;
// a clip missing under `animationKey` is loaded (once) and kept under that key; with
// `ignoreTimeScale` the object's RealTimeAnimation is added, or rewound to time 0, and enabled;
// then the clip under the key plays. The loaders differ only in where the clip comes from.
// Main thread only.

#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "engine/AnimationClip.h"
#include "engine/GameObject.h"

// Returns the clip to keep under the key, or nothing.
using AnimationClipLoader = std::function<std::shared_ptr<engine::AnimationClip>()>;

// False, with an error logged under `caller`, when nothing could play: no object (or a
// destroyed one), an empty key, or no clip from the loader (or an exception from it); then the
// object is left as it was apart from an added animation component. `animationPath` is where
// the loader looks, for the messages.
bool PlayLegacyAnimation(engine::GameObject* obj, const std::string& animationKey, const std::string& animationPath,
                         bool ignoreTimeScale, const AnimationClipLoader& loadClip, std::string_view caller);
