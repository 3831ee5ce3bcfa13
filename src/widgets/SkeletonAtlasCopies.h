#pragma once
// Private copies of a skeleton's atlas materials, as the skeleton widget and the skeleton panel
// clip make them: one per material of every atlas of the skeleton's data, in atlas order, named
// "[temp]" + the atlas material's name, with hide flags 60 (not saved, not editable, kept by
// unused-asset unloading). The component that makes them owns them. Main thread only.

#include <memory>
#include <utility>
#include <vector>

#include "engine/Rendering.h"
#include "skeleton/Skeleton.h"

// Atlas material -> private copy, in atlas order.
using AtlasCopyList = std::vector<std::pair<std::shared_ptr<engine::Material>, std::shared_ptr<engine::Material>>>;

inline constexpr int kAtlasCopyHideFlags = 60;

// The copies of every atlas material of the skeleton's data (none without data).
AtlasCopyList MakeAtlasCopies(const skeleton::SkeletonAnimation& anim);
// Re-initialises the skeleton without overwriting, then puts every copy into its override map.
void InstallAtlasCopies(skeleton::SkeletonAnimation& anim, const AtlasCopyList& copies);
// Takes the copies out of the skeleton's override map (where they are still installed; anim may
// be nullptr), destroys them and empties the list.
void DestroyAtlasCopies(skeleton::SkeletonAnimation* anim, AtlasCopyList& copies);
