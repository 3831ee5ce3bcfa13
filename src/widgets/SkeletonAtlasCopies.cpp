/*
 * Gives one skeleton its own materials by mapping each shared atlas material to a private clone in
 * the override map. The caller keeps the list between the calls, and that list is the record of
 * which clones are its own when they are removed.
 */
#include "widgets/SkeletonAtlasCopies.h"

#include "engine/Scene.h"

AtlasCopyList MakeAtlasCopies(const skeleton::SkeletonAnimation& anim) {
    AtlasCopyList out;
    if (!anim.skeletonData) return out;
    for (const auto& atlas : anim.skeletonData->atlases) {
        // Null atlases and null materials are skipped, so the list can be shorter than the atlas
        // data and its positions need not match it.
        if (!atlas) continue;
        for (const auto& m : atlas->materials) {
            if (!m) continue;
            auto copy = std::make_shared<engine::Material>(*m);
            copy->set_name("[temp]" + m->name());
            copy->set_hideFlags(kAtlasCopyHideFlags);
            out.emplace_back(m, std::move(copy));
        }
    }
    return out;
}

void InstallAtlasCopies(skeleton::SkeletonAnimation& anim, const AtlasCopyList& copies) {
    anim.Initialize(false);
    auto& overrides = anim.customMaterialOverride();
    for (const auto& [atlas, copy] : copies) overrides[atlas] = copy;
}

void DestroyAtlasCopies(skeleton::SkeletonAnimation* anim, AtlasCopyList& copies) {
    if (anim != nullptr) {
        auto& overrides = anim->customMaterialOverride();
        for (const auto& [atlas, copy] : copies) {
            // An entry is erased only while it still holds this very copy; an override installed
            // later by other code stays. Erasing comes before destruction, so the map keeps no
            // destroyed copy from this list.
            auto it = overrides.find(atlas);
            if (it != overrides.end() && it->second == copy) overrides.erase(it);
        }
    }
    for (const auto& [atlas, copy] : copies) {
        if (engine::Object::IsAlive(copy.get())) engine::DestroyImmediate(copy.get());
    }
    copies.clear();
}
