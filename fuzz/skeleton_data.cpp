// Skeleton data read from a data asset (bundles are downloaded): the reader refuses what is
// malformed with std::invalid_argument and never crashes; a state built from what it accepts
// plays every animation.
#include <cstddef>
#include <cstdint>
#include <stdexcept>

#include <nlohmann/json.hpp>

#include "skeleton/Skeleton.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    auto json = nlohmann::json::parse(data, data + size, nullptr, false);
    if (json.is_discarded()) return 0;
    try {
        auto sk = skeleton::SkeletonData::FromJson(json, "fuzz");
        skeleton::AnimationState state(sk);
        skeleton::Skeleton pose(sk);
        int track = 0;
        for (const auto& a : sk->animations) {
            state.SetAnimation(track % 3, a->name, (track & 1) != 0);
            state.AddAnimation(track % 3, a->name, false, 0.0f);
            state.Update(0.37f);
            state.Apply(pose);
            ++track;
        }
        state.Update(5.0f);
        state.ClearTracks();
    } catch (const std::invalid_argument&) {
    }
    return 0;
}
