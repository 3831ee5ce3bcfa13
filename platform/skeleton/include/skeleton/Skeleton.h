#pragma once
// The data level of the skeletal-animation runtime: skeleton data (bones, slots and animations
// with durations and timed events), a skeleton instance with its set-up pose, and an animation
// state with tracks that plays, queues and empties animations and reports start, end, complete
// and event callbacks per entry and for the whole state. Nothing is drawn.
//
// SkeletonAnimation is the scene component: it reads its data from a data object
// ({"bones": [...], "slots": [...], "animations": {"idle": {"duration": 1, "events":
// [{"name": "hit", "time": 0.5}]}}, "atlases": [{"name": "hero", "materials":
// ["Materials/Hero"]}]}), builds the skeleton and the state when it wakes (or when Initialize
// is called) and advances the state every frame.
//
// Its renderer part: the atlases of the data list the materials the skeleton draws with. Each
// frame, in its own LateUpdate (never inside another component's call), it builds its mesh:
// it gives the MeshRenderer on its object the atlas materials, each replaced by its entry in
// the material override map when it has one (assigned only when the list changed), and then
// raises OnMeshAndMaterialsUpdated. Re-initialising (Initialize(true), or the first build)
// empties the override map and raises OnRebuild. Every step is written to callLog. Main
// thread only.

#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "engine/Assets.h"
#include "engine/Component.h"
#include "engine/Math.h"
#include "engine/Multicast.h"
#include "engine/Rendering.h"
#include "engine/Template.h"

namespace skeleton {

struct EventData {
    std::string name;
    int intValue = 0;
    float floatValue = 0.0f;
    std::string stringValue;
};

struct Event {
    const EventData* data = nullptr;
    float time = 0.0f;
};

struct Animation {
    std::string name;
    float duration = 0.0f;
    std::vector<Event> events;  // by time
};

struct BoneData {
    std::string name;
    std::string parent;
    float x = 0.0f, y = 0.0f, rotation = 0.0f, scaleX = 1.0f, scaleY = 1.0f;
};

struct SlotData {
    std::string name;
    std::string bone;
    std::string attachment;
};

// An atlas of the skeleton data: its pages' materials.
struct AtlasAsset {
    std::string name;
    std::vector<std::shared_ptr<engine::Material>> materials;
};

class SkeletonData {
public:
    // Finds an atlas material by resource path; nullptr when there is none.
    using MaterialResolver = std::function<std::shared_ptr<engine::Material>(const std::string& path)>;
    // Reads the JSON described above; malformed data, or an atlas material that `materials`
    // (by default the built-in resources) cannot find, throws std::invalid_argument naming the
    // fault.
    static std::shared_ptr<SkeletonData> FromJson(const nlohmann::json& json, std::string name,
                                                  const MaterialResolver& materials = {});

    SkeletonData();
    // A number of its own, unique in the process.
    int id() const { return id_; }

    std::string name;
    std::vector<std::shared_ptr<AtlasAsset>> atlases;
    std::vector<BoneData> bones;
    std::vector<SlotData> slots;
    std::vector<std::shared_ptr<EventData>> events;
    std::vector<std::shared_ptr<Animation>> animations;

    const Animation* FindAnimation(const std::string& animationName) const;
    const EventData* FindEvent(const std::string& eventName) const;

private:
    int id_;
};

// Skeleton data as an asset of the bundles: a data object of the type "SkeletonDataAsset" whose
// fields are the skeleton JSON above. GetSkeletonData builds the data once (materials from the
// built-in resources) and keeps it; malformed fields throw std::invalid_argument naming the
// fault, every time they are asked for.
class SkeletonDataAsset : public engine::DataObject {
public:
    static constexpr const char* kTypeName = "SkeletonDataAsset";
    std::string TypeName() const override { return kTypeName; }
    std::shared_ptr<SkeletonData> GetSkeletonData();

private:
    std::shared_ptr<SkeletonData> data_;
};

struct Bone {
    const BoneData* data = nullptr;
    float x = 0.0f, y = 0.0f, rotation = 0.0f, scaleX = 1.0f, scaleY = 1.0f;
};

struct Slot {
    const SlotData* data = nullptr;
    std::string attachment;
};

class Skeleton {
public:
    explicit Skeleton(std::shared_ptr<const SkeletonData> data);
    const std::shared_ptr<const SkeletonData>& data() const { return data_; }
    std::vector<Bone> bones;
    std::vector<Slot> slots;
    // Bones and slots back to the values of the data.
    void SetToSetupPose();
    void SetBonesToSetupPose();
    void SetSlotsToSetupPose();
    Bone* FindBone(const std::string& name);
    Slot* FindSlot(const std::string& name);
    // The skeleton's colour; its alpha fades the whole skeleton.
    engine::Color color = engine::Color::white();
    // The animation and time applied last ("" before any).
    std::string appliedAnimation;
    float appliedTime = 0.0f;

private:
    std::shared_ptr<const SkeletonData> data_;
};

class AnimationState;

// One animation on a track: played now or queued after the current one.
class TrackEntry {
public:
    const Animation* animation() const { return animation_; }
    int trackIndex() const { return trackIndex_; }
    bool loop = false;
    // Seconds to wait after the previous entry's start before this one starts (queued entries).
    float delay = 0.0f;
    float timeScale = 1.0f;
    float mixDuration = 0.0f;
    // Seconds played.
    float trackTime() const { return trackTime_; }
    // The time within the animation (wrapped when looping).
    float animationTime() const;
    bool isComplete() const { return trackTime_ >= duration(); }
    bool isEmptyAnimation() const;
    float duration() const { return animation_ ? animation_->duration : 0.0f; }
    TrackEntry* next() const { return next_.get(); }

    std::function<void(TrackEntry*)> Start;
    std::function<void(TrackEntry*)> End;
    std::function<void(TrackEntry*)> Complete;
    std::function<void(TrackEntry*, const Event&)> EventCallback;

private:
    friend class AnimationState;
    const Animation* animation_ = nullptr;
    int trackIndex_ = 0;
    float trackTime_ = 0.0f;
    float delayLeft_ = 0.0f;
    bool started_ = false;
    bool zeroCompleted_ = false;
    std::shared_ptr<TrackEntry> next_;
};

class AnimationState {
public:
    explicit AnimationState(std::shared_ptr<const SkeletonData> data);

    // Track indices run from 0 to kMaxTracks - 1; others throw std::invalid_argument (a track
    // index from a script must not size the track list).
    static constexpr int kMaxTracks = 1024;
    // The loops of one entry that one Update walks at most (the last ones of a longer step).
    static constexpr int kMaxLoopsPerUpdate = 1000;
    // Throws std::invalid_argument, as SetAnimation would, for a track index out of range or an
    // animation the data lacks; changes nothing.
    void CheckAnimation(int trackIndex, const std::string& animationName) const;
    // Replaces the track's entry (and its queue) by the named animation. An unknown name throws
    // std::invalid_argument.
    std::shared_ptr<TrackEntry> SetAnimation(int trackIndex, const std::string& animationName, bool loop);
    // Queues the named animation after the track's last entry; with delay <= 0 it starts when
    // the last entry completes (plus delay), otherwise delay seconds after the last entry starts.
    std::shared_ptr<TrackEntry> AddAnimation(int trackIndex, const std::string& animationName, bool loop, float delay);
    // The empty animation (nothing keyed) fades the track out over mixDuration.
    std::shared_ptr<TrackEntry> SetEmptyAnimation(int trackIndex, float mixDuration);
    std::shared_ptr<TrackEntry> AddEmptyAnimation(int trackIndex, float mixDuration, float delay);
    void SetEmptyAnimations(float mixDuration);
    void ClearTracks();
    void ClearTrack(int trackIndex);
    // The entry playing on the track, or nullptr.
    TrackEntry* GetCurrent(int trackIndex) const;
    int trackCount() const { return static_cast<int>(tracks_.size()); }

    // Advances every track by delta seconds (times timeScale): starts due entries, raises events
    // passed over, completes (each loop), and ends replaced entries.
    void Update(float delta);
    // Poses the skeleton for the current entries.
    void Apply(Skeleton& skeleton) const;
    float timeScale = 1.0f;

    // Callbacks for every entry of the state (after the entry's own).
    std::function<void(TrackEntry*)> Start;
    std::function<void(TrackEntry*)> End;
    std::function<void(TrackEntry*)> Complete;
    std::function<void(TrackEntry*, const Event&)> EventCallback;

    // Handlers added by others, removable by token (the UI event relay uses these).
    using Token = std::uint64_t;
    Token AddCompleteHandler(std::function<void(TrackEntry*)> handler);
    bool RemoveCompleteHandler(Token token);
    int completeHandlerCount() const { return static_cast<int>(completeHandlers_.size()); }

private:
    std::shared_ptr<TrackEntry> NewEntry(int trackIndex, const Animation* animation, bool loop);
    void StartEntry(TrackEntry& e);
    void EndEntry(TrackEntry& e);
    // Puts e after the last entry of the queue that starts at first; a delay of 0 or less counts
    // from the end of that entry.
    void Enqueue(TrackEntry& first, const std::shared_ptr<TrackEntry>& e, float delay);
    void RaiseComplete(TrackEntry& e);
    void RaiseEvent(TrackEntry& e, const Event& ev);
    std::shared_ptr<TrackEntry>& Track(int trackIndex);

    std::shared_ptr<const SkeletonData> data_;
    std::vector<std::shared_ptr<TrackEntry>> tracks_;
    Animation empty_;
    std::vector<std::pair<Token, std::function<void(TrackEntry*)>>> completeHandlers_;
    Token nextToken_ = 1;
};

class SkeletonAnimation : public engine::GameBehaviour {
public:
    SkeletonAnimation() = default;
    SkeletonAnimation(const SkeletonAnimation& other);
    std::string TypeName() const override { return "SkeletonAnimation"; }
    std::shared_ptr<engine::Component> Clone() const override { return engine::CloneOf(*this); }
    // {"skeletonDataAsset": {"$asset": "Skeletons/Hero", "type": "DataObject"},
    //  "animationName": "idle", "loop": true, "timeScale": 1}
    void Deserialize(const nlohmann::json& fields, engine::TemplateContext& context) override;

    std::shared_ptr<SkeletonData> skeletonData;
    std::string animationName;
    bool loop = false;
    float timeScale = 1.0f;

    // Built by Initialize (nullptr before, or without data).
    AnimationState* state() const { return state_.get(); }
    Skeleton* skeleton() const { return skeleton_.get(); }
    bool valid() const { return state_ != nullptr; }
    // Builds the skeleton and the state from the data (again when overwrite is set) and starts
    // animationName when it is set; a build empties the override map and raises OnRebuild.
    void Initialize(bool overwrite);

    // ---- renderer part ----
    // The shader the skeleton materials use unless an atlas names another.
    static constexpr const char* kDefaultShaderName = "Skeleton/Default";
    using MaterialMap = std::map<std::shared_ptr<engine::Material>, std::shared_ptr<engine::Material>>;
    // Source material -> the material drawn in its place.
    MaterialMap& customMaterialOverride() { return overrides_; }
    const MaterialMap& customMaterialOverride() const { return overrides_; }
    // The mesh renderer on this object (nullptr when none).
    engine::MeshRenderer* meshRenderer() const;
    // The materials of the current data's atlases in order, each at most once.
    std::vector<std::shared_ptr<engine::Material>> AtlasMaterials() const;
    // Builds the mesh now (what LateUpdate does every frame).
    void BuildMesh();
    engine::Multicast<SkeletonAnimation*> OnRebuild;
    engine::Multicast<SkeletonAnimation*> OnMeshAndMaterialsUpdated;
    // "Initialize", "Rebuild", "BuildMesh", "AssignMaterials" in the order they happened
    // (the last 256 entries).
    const std::deque<std::string>& callLog() const { return callLog_; }
    void ClearCallLog() { callLog_.clear(); }

private:
    void Awake() override;
    void Update() override;
    void LateUpdate() override;
    void Log(const char* entry);
    MaterialMap overrides_;
    std::deque<std::string> callLog_;
    std::vector<std::shared_ptr<engine::Material>> scratch_;
    std::shared_ptr<Skeleton> skeleton_;
    std::shared_ptr<AnimationState> state_;
};

// Registers SkeletonAnimation with the engine's component factory.
void RegisterComponents();

}  // namespace skeleton
