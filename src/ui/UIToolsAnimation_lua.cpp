// UITools for the scripts: skeletal animation and number rolls.

#include <memory>

#include "lua/Class.h"
#include "skeleton/Skeleton.h"
#include "ui/UITools.h"
#include "ui/UITools_lua.h"

// Registers the track entry type and the animation and number functions of UITools with the script
// state. Entries returned by the play and queue functions reach scripts as the registered type,
// where they can be adjusted or handed back to SkeletonAnimTime.
void BindUIToolsAnimation(lua::State& state) {
    // The first three properties bind straight to the entry's members, while trackIndex is bound
    // through a getter alone.
    lua::Class<skeleton::TrackEntry>(state, "skeleton.TrackEntry")
        .Property<&skeleton::TrackEntry::loop>("loop")
        .Property<&skeleton::TrackEntry::delay>("delay")
        .Property<&skeleton::TrackEntry::timeScale>("timeScale")
        .Property("trackIndex", [](skeleton::TrackEntry& e) { return e.trackIndex(); });
    // Each lambda fixes the argument types and order a script must use. SkeletonAnimTime takes its
    // entry as a shared pointer, which keeps it alive during the call.
    lua::Class<UITools>(state, "UITools")
        .Static("PlaySkeletonAnim", [](engine::Object* obj, int track, const std::string& name, bool loop) {
            return UITools::PlaySkeletonAnim(obj, track, name, loop);
        })
        .Static("AddSkeletonAnim", [](engine::Object* obj, int track, const std::string& name, bool loop, float delay) {
            return UITools::AddSkeletonAnim(obj, track, name, loop, delay);
        })
        .Static("NumLabelChange", [](engine::Object* obj, std::int32_t num, float time) {
            UITools::NumLabelChange(obj, num, time);
        })
        .Static("PlaySkeletonAnimWithSkeletonData",
                [](engine::Object* obj, const std::string& path, int track, const std::string& name, bool loop) {
                    // The data path comes second, before the track, unlike in PlaySkeletonAnim.
                    return UITools::PlaySkeletonAnimWithSkeletonData(obj, path, track, name, loop);
                })
        .Static("StopSkeletonAnim",
                [](engine::Object* obj, int track, float mix) { UITools::StopSkeletonAnim(obj, track, mix); })
        .Static("SkeletonAnimTime",
                [](std::shared_ptr<skeleton::TrackEntry> entry) { return UITools::SkeletonAnimTime(entry.get()); })
        .Static("GetSkeletonAnimName", [](engine::Object* obj) { return UITools::GetSkeletonAnimName(obj); });
}
