// UITools: skeletal animation on scene objects and number rolls on labels.

#include "hotupdate/VersionManager.h"
#include "skeleton/Skeleton.h"
#include "ui/UITools.h"
#include "widgets/NumberLabelChange.h"
#include "widgets/SkeletonPlayback.h"

// Starts, queues and stops skeleton animations on scene objects and rolls numbers on labels. Each
// call resolves its target through GetGameObject. Playing and queueing hand over to
// SkeletonPlayback, and the variant with a data path swaps the skeleton data before it goes
// through PlaySkeletonAnim. The calls that reach the SkeletonAnimation component directly do
// nothing or give an empty result when it is absent, while NumLabelChange throws for an absent
// object.
std::shared_ptr<skeleton::TrackEntry> UITools::PlaySkeletonAnim(engine::Object* obj, int trackIndex,
                                                                const std::string& animationName, bool loop) {
    return SkeletonPlayback::Play(GetGameObject(obj), trackIndex, animationName, loop);
}

std::shared_ptr<skeleton::TrackEntry> UITools::AddSkeletonAnim(engine::Object* obj, int trackIndex,
                                                               const std::string& animationName, bool loop,
                                                               float delay) {
    return SkeletonPlayback::Queue(GetGameObject(obj), trackIndex, animationName, loop, delay);
}

void UITools::NumLabelChange(engine::Object* obj, std::int32_t num, float time) {
    engine::GameObject* go = GetGameObject(obj);
    if (go == nullptr) throw std::invalid_argument("UITools.NumLabelChange: the object is absent");
    auto roll = go->GetComponent<NumberLabelChange>();
    // The component is added on first use and found again by later calls, so repeated rolls share
    // one instance.
    if (!roll) roll = go->AddComponent<NumberLabelChange>();
    roll->ChangeNum(num, time);
}

std::shared_ptr<skeleton::TrackEntry> UITools::PlaySkeletonAnimWithSkeletonData(engine::Object* obj,
                                                                                const std::string& skeletonDataPath,
                                                                                int trackIndex,
                                                                                const std::string& animationName,
                                                                                bool loop) {
    engine::GameObject* go = GetGameObject(obj);
    if (go == nullptr) return nullptr;
    auto sa = go->GetComponent<skeleton::SkeletonAnimation>();
    if (!sa) return nullptr;
    // An empty path, or an asset that does not load, leaves the current data in place and the
    // animation still starts on it.
    if (!skeletonDataPath.empty()) {
        if (auto asset = VersionManager::LoadScriptableObject<skeleton::SkeletonDataAsset>(skeletonDataPath)) {
            std::shared_ptr<skeleton::SkeletonData> data = asset->GetSkeletonData();
            // Repeated calls with data the component already holds skip the re-initialisation.
            if (data && data != sa->skeletonData) {
                sa->skeletonData = std::move(data);
                // Must follow the assignment and precede the play call, so that the name is played
                // against the new data.
                sa->Initialize(true);
            }
        }
    }
    return PlaySkeletonAnim(obj, trackIndex, animationName, loop);
}

void UITools::StopSkeletonAnim(engine::Object* obj, int trackIndex, float mixDuration) {
    engine::GameObject* go = GetGameObject(obj);
    if (go == nullptr) return;
    auto sa = go->GetComponent<skeleton::SkeletonAnimation>();
    if (!sa || sa->state() == nullptr) return;
    sa->state()->SetEmptyAnimation(trackIndex, mixDuration);
}

// A null entry gives 0, so the null result of a play call that found no component can be passed
// straight in.
float UITools::SkeletonAnimTime(const skeleton::TrackEntry* entry) { return entry != nullptr ? entry->duration() : 0.0f; }

std::string UITools::GetSkeletonAnimName(engine::Object* obj) {
    engine::GameObject* go = GetGameObject(obj);
    if (go == nullptr) return {};
    auto sa = go->GetComponent<skeleton::SkeletonAnimation>();
    if (!sa) return {};
    // Without a state the component's own animationName answers; otherwise only track 0 counts,
    // and an idle track 0 gives an empty string.
    if (sa->state() == nullptr) return sa->animationName;
    const skeleton::TrackEntry* current = sa->state()->GetCurrent(0);
    return current != nullptr && current->animation() != nullptr ? current->animation()->name : std::string();
}
