/*
 * Parses skeleton JSON into shared data, plays its animations on tracks and hands the atlas
 * materials to a mesh renderer. The component builds a Skeleton and an AnimationState over the
 * same data; each frame it advances the state, then Apply notes on the skeleton which animation
 * shows and at what time, and LateUpdate collects the materials. Bones, slots, events and track
 * entries hold raw pointers into the data, so the data must outlive them and its bone and slot
 * lists must not change meanwhile. User callbacks run in the middle of an update and may change
 * the tracks, which is why new entries are put in place before End is raised.
 */
#include "skeleton/Skeleton.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>

#include <nlohmann/json.hpp>

#include "engine/ComponentFactory.h"
#include "engine/GameObject.h"
#include "engine/Resources.h"
#include "engine/Time.h"

namespace skeleton {

namespace {

// A missing key gives the fallback, but a key that is present with null or text is a fault. The
// finite check follows the conversion to float, so 1e300, which is infinite as a float, is refused
// too.
float Number(const nlohmann::json& o, const char* key, float fallback, const std::string& where) {
    auto it = o.find(key);
    if (it == o.end()) return fallback;
    if (!it->is_number()) throw std::invalid_argument(where + ": \"" + key + "\" must be a number");
    const float v = it->get<float>();
    if (!std::isfinite(v)) throw std::invalid_argument(where + ": \"" + key + "\" must be finite");
    return v;
}

// Only a missing key counts as missing: a required text that is present but empty passes.
std::string Text(const nlohmann::json& o, const char* key, const std::string& where, bool required) {
    auto it = o.find(key);
    if (it == o.end()) {
        if (required) throw std::invalid_argument(where + ": \"" + key + "\" is missing");
        return {};
    }
    if (!it->is_string()) throw std::invalid_argument(where + ": \"" + key + "\" must be text");
    return it->get<std::string>();
}

}  // namespace

// ---- SkeletonData ----

namespace {
// Incremented before use, so the first data object gets id 1. It is a plain int without locking,
// which relies on the main-thread rule.
int g_dataIds = 0;
}  // namespace

SkeletonData::SkeletonData() : id_(++g_dataIds) {}

// Each section is optional, so an empty object gives valid data with nothing in it. A fault throws
// before the data is returned, so callers never receive a half-read skeleton.
std::shared_ptr<SkeletonData> SkeletonData::FromJson(const nlohmann::json& json, std::string name,
                                                     const MaterialResolver& materials) {
    const std::string where = "skeleton data " + name;
    if (!json.is_object()) throw std::invalid_argument(where + ": not an object");
    auto data = std::make_shared<SkeletonData>();
    data->name = std::move(name);
    if (auto it = json.find("atlases"); it != json.end()) {
        if (!it->is_array()) throw std::invalid_argument(where + ": \"atlases\" must be an array");
        for (const auto& a : *it) {
            if (!a.is_object()) throw std::invalid_argument(where + ": an atlas must be an object");
            auto atlas = std::make_shared<AtlasAsset>();
            // Read before the materials because their error messages name the atlas.
            atlas->name = Text(a, "name", where, true);
            if (auto m = a.find("materials"); m != a.end()) {
                if (!m->is_array()) throw std::invalid_argument(where + ": the materials of atlas " + atlas->name + " must be an array");
                for (const auto& path : *m) {
                    if (!path.is_string()) throw std::invalid_argument(where + ": an atlas material is a resource path");
                    const std::string p = path.get<std::string>();
                    // An empty resolver function tests as false and selects the built-in
                    // resources.
                    auto material = materials ? materials(p) : engine::Resources::Load<engine::Material>(p);
                    if (!material) throw std::invalid_argument(where + ": no material \"" + p + "\" for atlas " + atlas->name);
                    atlas->materials.push_back(std::move(material));
                }
            }
            data->atlases.push_back(std::move(atlas));
        }
    }
    if (auto it = json.find("bones"); it != json.end()) {
        if (!it->is_array()) throw std::invalid_argument(where + ": \"bones\" must be an array");
        for (const auto& b : *it) {
            if (!b.is_object()) throw std::invalid_argument(where + ": a bone must be an object");
            BoneData bone;
            bone.name = Text(b, "name", where, true);
            bone.parent = Text(b, "parent", where, false);
            bone.x = Number(b, "x", 0.0f, where);
            bone.y = Number(b, "y", 0.0f, where);
            bone.rotation = Number(b, "rotation", 0.0f, where);
            bone.scaleX = Number(b, "scaleX", 1.0f, where);
            bone.scaleY = Number(b, "scaleY", 1.0f, where);
            data->bones.push_back(std::move(bone));
        }
    }
    if (auto it = json.find("slots"); it != json.end()) {
        if (!it->is_array()) throw std::invalid_argument(where + ": \"slots\" must be an array");
        for (const auto& s : *it) {
            if (!s.is_object()) throw std::invalid_argument(where + ": a slot must be an object");
            data->slots.push_back({Text(s, "name", where, true), Text(s, "bone", where, false), Text(s, "attachment", where, false)});
        }
    }
    if (auto it = json.find("animations"); it != json.end()) {
        if (!it->is_object()) throw std::invalid_argument(where + ": \"animations\" must be an object");
        // The JSON library keeps object keys sorted, so the animations end up in name order, not
        // in the order of the source text.
        for (const auto& [animName, a] : it->items()) {
            const std::string at = where + " animation " + animName;
            if (!a.is_object()) throw std::invalid_argument(at + ": must be an object");
            auto anim = std::make_shared<Animation>();
            anim->name = animName;
            anim->duration = Number(a, "duration", 0.0f, at);
            if (anim->duration < 0.0f) throw std::invalid_argument(at + ": the duration must not be negative");
            if (auto ev = a.find("events"); ev != a.end()) {
                if (!ev->is_array()) throw std::invalid_argument(at + ": \"events\" must be an array");
                for (const auto& e : *ev) {
                    if (!e.is_object()) throw std::invalid_argument(at + ": an event must be an object");
                    const std::string eventName = Text(e, "name", at, true);
                    // Events are shared by name across all animations of the data. The first
                    // occurrence fixes the int, float and string values: if "hit" comes first with
                    // int 5 and later with int 9, both refer to the 5. Only the time belongs to
                    // each occurrence.
                    const EventData* ed = data->FindEvent(eventName);
                    if (ed == nullptr) {
                        auto created = std::make_shared<EventData>();
                        created->name = eventName;
                        // Unlike the float and string values, an int of the wrong type is passed
                        // over and leaves 0 instead of throwing.
                        if (auto iv = e.find("int"); iv != e.end() && iv->is_number_integer()) created->intValue = iv->get<int>();
                        created->floatValue = Number(e, "float", 0.0f, at);
                        created->stringValue = Text(e, "string", at, false);
                        data->events.push_back(created);
                        // The raw pointer stays good while the events list grows, because the list
                        // holds shared pointers and the EventData itself does not move.
                        ed = created.get();
                    }
                    const float t = Number(e, "time", 0.0f, at);
                    // Needs the duration read above. Both ends are allowed, so with a duration of
                    // 1 an event at 0 or at exactly 1 is accepted.
                    if (t < 0.0f || t > anim->duration) throw std::invalid_argument(at + ": event time outside the animation");
                    anim->events.push_back({ed, t});
                }
                // The state raises events in list order, so they must be sorted by time. The
                // stable sort keeps events with equal times in the order of the data.
                std::stable_sort(anim->events.begin(), anim->events.end(),
                                 [](const Event& x, const Event& y) { return x.time < y.time; });
            }
            data->animations.push_back(std::move(anim));
        }
    }
    return data;
}

// A linear search that returns the first match. The data owns the result, so the pointer lasts
// only as long as the data does.
const Animation* SkeletonData::FindAnimation(const std::string& animationName) const {
    for (const auto& a : animations) {
        if (a->name == animationName) return a.get();
    }
    return nullptr;
}

const EventData* SkeletonData::FindEvent(const std::string& eventName) const {
    for (const auto& e : events) {
        if (e->name == eventName) return e.get();
    }
    return nullptr;
}

// ---- Skeleton ----

Skeleton::Skeleton(std::shared_ptr<const SkeletonData> data) : data_(std::move(data)) {
    // Checks the member because the parameter has already been moved from and is null here.
    if (!data_) throw std::invalid_argument("Skeleton: no data");
    // Points at elements of the data's own vector; adding or removing bones in the data afterwards
    // would leave these pointers dangling.
    for (const auto& b : data_->bones) bones.push_back({&b});
    // The attachment starts empty and is filled by the set-up pose call below.
    for (const auto& s : data_->slots) slots.push_back({&s, {}});
    SetToSetupPose();
}

void Skeleton::SetToSetupPose() {
    SetBonesToSetupPose();
    SetSlotsToSetupPose();
}

void Skeleton::SetBonesToSetupPose() {
    for (auto& b : bones) {
        b.x = b.data->x;
        b.y = b.data->y;
        b.rotation = b.data->rotation;
        b.scaleX = b.data->scaleX;
        b.scaleY = b.data->scaleY;
    }
    // Resetting the bones also forgets what was applied last; resetting only the slots does not.
    appliedAnimation.clear();
    appliedTime = 0.0f;
}

void Skeleton::SetSlotsToSetupPose() {
    for (auto& s : slots) s.attachment = s.data->attachment;
}

Bone* Skeleton::FindBone(const std::string& name) {
    for (auto& b : bones) {
        if (b.data->name == name) return &b;
    }
    return nullptr;
}

Slot* Skeleton::FindSlot(const std::string& name) {
    for (auto& s : slots) {
        if (s.data->name == name) return &s;
    }
    return nullptr;
}

// ---- TrackEntry ----

float TrackEntry::animationTime() const {
    // With a duration of 2 and a track time of 5, a looping entry is at 1 and a non-looping one is
    // held at 2. A looping entry at exactly 2 wraps to 0. The zero-length case returns early
    // because fmod by 0 gives NaN.
    const float d = duration();
    if (d <= 0.0f) return 0.0f;
    if (loop) return std::fmod(trackTime_, d);
    return std::min(trackTime_, d);
}

bool TrackEntry::isEmptyAnimation() const { return animation_ != nullptr && animation_->name == "<empty>"; }

// ---- AnimationState ----

AnimationState::AnimationState(std::shared_ptr<const SkeletonData> data) : data_(std::move(data)) {
    if (!data_) throw std::invalid_argument("AnimationState: no skeleton data");
    // This name is what isEmptyAnimation looks for. The duration stays 0, which sends the entry
    // through the zero-length branch of Update.
    empty_.name = "<empty>";
}

namespace {
void CheckTrackIndex(int trackIndex) {
    if (trackIndex < 0) throw std::invalid_argument("AnimationState: negative track index");
    if (trackIndex >= AnimationState::kMaxTracks)
        throw std::invalid_argument("AnimationState: track index " + std::to_string(trackIndex) + " above the last track " +
                                    std::to_string(AnimationState::kMaxTracks - 1));
}
}  // namespace

// Checks the name before the index, as SetAnimation does, so a call with both wrong reports the
// same fault from either method.
void AnimationState::CheckAnimation(int trackIndex, const std::string& animationName) const {
    if (data_->FindAnimation(animationName) == nullptr) throw std::invalid_argument("Animation not found: " + animationName);
    CheckTrackIndex(trackIndex);
}

// Grows the list as needed: asking for track 3 when only track 0 exists adds three empty places.
// The returned reference dies at the next growth, so callers must not use it after a callback has
// run.
std::shared_ptr<TrackEntry>& AnimationState::Track(int trackIndex) {
    CheckTrackIndex(trackIndex);
    if (static_cast<size_t>(trackIndex) >= tracks_.size()) tracks_.resize(static_cast<size_t>(trackIndex) + 1);
    return tracks_[static_cast<size_t>(trackIndex)];
}

std::shared_ptr<TrackEntry> AnimationState::NewEntry(int trackIndex, const Animation* animation, bool loop) {
    auto e = std::make_shared<TrackEntry>();
    e->animation_ = animation;
    e->trackIndex_ = trackIndex;
    e->loop = loop;
    return e;
}

std::shared_ptr<TrackEntry> AnimationState::SetAnimation(int trackIndex, const std::string& animationName, bool loop) {
    // Looked up before Track is called, so an unknown name leaves the track list as it was.
    const Animation* a = data_->FindAnimation(animationName);
    if (a == nullptr) throw std::invalid_argument("Animation not found: " + animationName);
    auto& slot = Track(trackIndex);
    std::shared_ptr<TrackEntry> old = slot;
    auto e = NewEntry(trackIndex, a, loop);
    // The new entry is in place before End is raised, so a callback sees it as current and may
    // replace it in turn. The local copy keeps the old entry alive for the callback. Entries
    // queued behind the old one go with it and get no End. Start for the new entry waits for the
    // next Update.
    slot = e;
    if (old) EndEntry(*old);
    return e;
}

void AnimationState::Enqueue(TrackEntry& first, const std::shared_ptr<TrackEntry>& e, float delay) {
    TrackEntry* last = &first;
    while (last->next_) last = last->next_.get();
    // Turns an end-relative delay into one counted from the last entry's start. If that entry
    // lasts 2 seconds, -0.5 becomes 1.5 and -3 is clamped to 0. For a looping entry the duration
    // is that of one loop, so a delay of 0 takes over after the first loop.
    if (delay <= 0.0f) delay = std::max(0.0f, last->duration() + delay);
    e->delay = delay;
    last->next_ = e;
}

std::shared_ptr<TrackEntry> AnimationState::AddAnimation(int trackIndex, const std::string& animationName, bool loop,
                                                         float delay) {
    const Animation* a = data_->FindAnimation(animationName);
    if (a == nullptr) throw std::invalid_argument("Animation not found: " + animationName);
    auto& slot = Track(trackIndex);
    auto e = NewEntry(trackIndex, a, loop);
    // With nothing to wait behind, the entry becomes current at once and Update counts its delay
    // down before starting it. A negative delay counts as 0.
    if (!slot) {
        slot = e;
        e->delayLeft_ = std::max(0.0f, delay);
        e->delay = e->delayLeft_;
        return e;
    }
    Enqueue(*slot, e, delay);
    return e;
}

std::shared_ptr<TrackEntry> AnimationState::SetEmptyAnimation(int trackIndex, float mixDuration) {
    auto& slot = Track(trackIndex);
    std::shared_ptr<TrackEntry> old = slot;
    // The entry points at a member of this state, so its animation must not be read once the state
    // is gone.
    auto e = NewEntry(trackIndex, &empty_, false);
    e->mixDuration = std::max(0.0f, mixDuration);
    slot = e;
    if (old) EndEntry(*old);
    return e;
}

std::shared_ptr<TrackEntry> AnimationState::AddEmptyAnimation(int trackIndex, float mixDuration, float delay) {
    auto& slot = Track(trackIndex);
    auto e = NewEntry(trackIndex, &empty_, false);
    e->mixDuration = std::max(0.0f, mixDuration);
    if (!slot) {
        slot = e;
        return e;
    }
    Enqueue(*slot, e, delay);
    return e;
}

void AnimationState::SetEmptyAnimations(float mixDuration) {
    // Walks by index because SetEmptyAnimation raises End, and a callback may grow the list.
    // Tracks without an entry stay empty.
    for (size_t i = 0; i < tracks_.size(); ++i) {
        if (tracks_[i]) SetEmptyAnimation(static_cast<int>(i), mixDuration);
    }
}

void AnimationState::ClearTracks() {
    std::vector<std::shared_ptr<TrackEntry>> old;
    // The list is emptied before End is raised, so callbacks find no current entries, and an entry
    // they set is not wiped by this call.
    old.swap(tracks_);
    for (auto& e : old) {
        if (e) EndEntry(*e);
    }
}

// An index out of range is ignored here, where the setters throw.
void AnimationState::ClearTrack(int trackIndex) {
    if (trackIndex < 0 || static_cast<size_t>(trackIndex) >= tracks_.size()) return;
    std::shared_ptr<TrackEntry> old = std::move(tracks_[static_cast<size_t>(trackIndex)]);
    tracks_[static_cast<size_t>(trackIndex)] = nullptr;
    if (old) EndEntry(*old);
}

// The entry may still be waiting out its delay. The pointer is not owning and lasts only while
// something holds the entry.
TrackEntry* AnimationState::GetCurrent(int trackIndex) const {
    if (trackIndex < 0 || static_cast<size_t>(trackIndex) >= tracks_.size()) return nullptr;
    return tracks_[static_cast<size_t>(trackIndex)].get();
}

void AnimationState::StartEntry(TrackEntry& e) {
    // Marked before the callbacks run, so an Update made from inside one does not start the entry
    // twice.
    e.started_ = true;
    if (e.Start) e.Start(&e);
    if (Start) Start(&e);
}

void AnimationState::EndEntry(TrackEntry& e) {
    if (e.End) e.End(&e);
    if (End) End(&e);
}

void AnimationState::RaiseComplete(TrackEntry& e) {
    if (e.Complete) e.Complete(&e);
    if (Complete) Complete(&e);
    // Iterates over a copy so that handlers may add or remove handlers. One removed during the
    // round is still called in that round.
    const auto handlers = completeHandlers_;
    for (const auto& h : handlers) h.second(&e);
}

void AnimationState::RaiseEvent(TrackEntry& e, const Event& ev) {
    if (e.EventCallback) e.EventCallback(&e, ev);
    if (EventCallback) EventCallback(&e, ev);
}

AnimationState::Token AnimationState::AddCompleteHandler(std::function<void(TrackEntry*)> handler) {
    // Tokens begin at 1, so 0 never names a handler and removing it returns false.
    if (!handler) return 0;
    const Token t = nextToken_++;
    completeHandlers_.emplace_back(t, std::move(handler));
    return t;
}

bool AnimationState::RemoveCompleteHandler(Token token) {
    for (auto it = completeHandlers_.begin(); it != completeHandlers_.end(); ++it) {
        if (it->first == token) {
            completeHandlers_.erase(it);
            return true;
        }
    }
    return false;
}

void AnimationState::Update(float delta) {
    // Written as a negation so that NaN is turned away along with negative steps.
    if (!(delta >= 0.0f)) return;
    for (size_t i = 0; i < tracks_.size(); ++i) {
        // A shared copy keeps the entry alive for the whole pass even if a callback replaces it on
        // the track.
        std::shared_ptr<TrackEntry> e = tracks_[i];
        if (!e) continue;
        float step = delta * timeScale * e->timeScale;
        if (e->delayLeft_ > 0.0f) {
            // The delay uses up part of the step and the rest is played: with 0.3 left and a step
            // of 0.5, the entry starts and advances by 0.2. The entry's time scale applies to the
            // delay as well.
            const float wait = std::min(e->delayLeft_, step);
            e->delayLeft_ -= wait;
            step -= wait;
            if (e->delayLeft_ > 0.0f) continue;
        }
        if (!e->started_) StartEntry(*e);
        if (tracks_[i] != e) continue;  // replaced by a callback
        const float before = e->trackTime_;
        const float after = before + step;
        e->trackTime_ = after;
        const float d = e->duration();
        if (d <= 0.0f) {
            // An empty (or zero-length) animation completes once, when its mix time has passed.
            if (!e->zeroCompleted_ && after >= e->mixDuration) {
                e->zeroCompleted_ = true;
                RaiseComplete(*e);
            }
        } else {
            // The start of the loop that contains the old time: with a duration of 2 and an old
            // time of 5 it is 4.
            float cycle = e->loop ? std::floor(before / d) * d : 0.0f;
            // A step over many loops of a short animation walks only the last kMaxLoopsPerUpdate
            // of them (each raises its events and its completion), and a loop too short to move
            // the time on (at the resolution of the track time) ends the walk.
            if (e->loop && (after - cycle) / d > static_cast<float>(kMaxLoopsPerUpdate))
                cycle = std::max(cycle, (std::floor(after / d) - static_cast<float>(kMaxLoopsPerUpdate)) * d);
            // Example with a looping duration of 1, an event at 0.5 and a step from 0.8 to 2.6:
            // the first pass skips the event at 0.5 and completes at 1, the second raises the
            // event at 1.5 and completes at 2, the third raises it at 2.5 and stops because 3 lies
            // beyond the step.
            while (true) {
                for (const Event& ev : e->animation_->events) {
                    const float at = cycle + ev.time;
                    // The window excludes the old time and includes the new one, so an event met
                    // exactly at the end of one step is not raised again by the next. A fresh
                    // entry at 0 has no earlier step, hence the extra case for events at time 0.
                    if ((at > before || (before == 0.0f && at == 0.0f)) && at <= after) RaiseEvent(*e, ev);
                }
                const float end = cycle + d;
                // A non-looping entry crosses its end once, so it completes once. It then stays
                // current while its track time goes on growing.
                if (end > before && end <= after) RaiseComplete(*e);
                if (!e->loop || end >= after || !(end > cycle)) break;
                cycle = end;
            }
        }
        // An entry put in by a callback is left for the next Update, and the old entry's queue
        // must not push it out.
        if (tracks_[i] != e) continue;
        // The next queued entry takes over once its delay has passed.
        if (e->next_ && e->trackTime_ >= e->next_->delay) {
            std::shared_ptr<TrackEntry> next = e->next_;
            e->next_.reset();
            // Carries the overshoot over: with a delay of 1 and a track time of 1.25, the next
            // entry begins at 0.25. The delay is compared with the unwrapped track time, so it can
            // span several loops. At most one queued entry takes over per track and update.
            next->trackTime_ = std::max(0.0f, e->trackTime_ - next->delay);
            tracks_[i] = next;
            EndEntry(*e);
            // The End callback just raised may have replaced the entry again, in which case this
            // one must not start.
            if (tracks_[i] == next && !next->started_) StartEntry(*next);
        }
    }
}

void AnimationState::Apply(Skeleton& skeleton) const {
    // Goes from the highest track down and lets the first non-empty animation win: with "run" on
    // track 0 and the empty animation on track 1, "run" is applied. When nothing qualifies, the
    // skeleton keeps its earlier values. Only the name and time are written; bones and slots are
    // not moved.
    for (auto it = tracks_.rbegin(); it != tracks_.rend(); ++it) {
        if (*it && (*it)->animation_ != nullptr && !(*it)->isEmptyAnimation()) {
            skeleton.appliedAnimation = (*it)->animation_->name;
            skeleton.appliedTime = (*it)->animationTime();
            return;
        }
    }
}

// ---- SkeletonDataAsset ----

std::shared_ptr<SkeletonData> SkeletonDataAsset::GetSkeletonData() {
    // Assigned only after a successful read, so later callers share one object while a failed read
    // is tried again.
    if (!data_) data_ = SkeletonData::FromJson(fields(), name());
    return data_;
}

// ---- SkeletonAnimation ----

SkeletonAnimation::SkeletonAnimation(const SkeletonAnimation& other)
    : engine::GameBehaviour(other),
      skeletonData(other.skeletonData),
      animationName(other.animationName),
      loop(other.loop),
      timeScale(other.timeScale) {}

void SkeletonAnimation::Deserialize(const nlohmann::json& fields, engine::TemplateContext& context) {
    // A missing or null reference leaves the current data as it is.
    if (auto it = fields.find("skeletonDataAsset"); it != fields.end() && !it->is_null()) {
        auto asset = context.ResolveAsset<engine::DataObject>(*it);
        try {
            // Builds separate data for this component instead of using the asset's kept copy.
            // Copies of the component share its data through the copy constructor.
            skeletonData = SkeletonData::FromJson(asset->fields(), asset->name());
        } catch (const std::invalid_argument& e) {
            context.Fail("skeletonDataAsset", e.what());
        }
    }
    context.Read(fields, "animationName", animationName);
    context.Read(fields, "loop", loop);
    context.Read(fields, "timeScale", timeScale);
}

void SkeletonAnimation::Initialize(bool overwrite) {
    // Without data the component never becomes valid, so each call then runs the whole build
    // again, including the clearing of overrides and OnRebuild.
    if (valid() && !overwrite) return;
    Log("Initialize");
    // Pointers obtained earlier from state() or skeleton() are dead from here on. The old entries
    // get no End callback.
    state_.reset();
    skeleton_.reset();
    overrides_.clear();
    if (skeletonData) {
        skeleton_ = std::make_shared<Skeleton>(skeletonData);
        state_ = std::make_shared<AnimationState>(skeletonData);
        // The lookup makes an unknown name start nothing; SetAnimation alone would throw.
        if (!animationName.empty() && skeletonData->FindAnimation(animationName) != nullptr) {
            state_->SetAnimation(0, animationName, loop);
            // Lets the skeleton report the animation at time 0 before the first Update.
            state_->Apply(*skeleton_);
        }
    }
    Log("Rebuild");
    // Raised last, so handlers find the new skeleton and state, and overrides they add now survive
    // because the map was emptied earlier.
    OnRebuild(this);
}

// Does nothing when Initialize was already called by hand. A cloned component carries settings but
// no state, so it builds its own here.
void SkeletonAnimation::Awake() { Initialize(false); }

void SkeletonAnimation::LateUpdate() { BuildMesh(); }

void SkeletonAnimation::Log(const char* entry) {
    // BuildMesh logs every frame, so without this limit the log would grow without end.
    if (callLog_.size() >= 256) callLog_.pop_front();
    callLog_.emplace_back(entry);
}

engine::MeshRenderer* SkeletonAnimation::meshRenderer() const {
    if (gameObject() == nullptr) return nullptr;
    // Looked up on every call, not cached, so a renderer added later is found.
    return gameObject()->GetComponent<engine::MeshRenderer>().get();
}

// Returns the source materials without overrides, compared by identity and kept in order of first
// appearance.
std::vector<std::shared_ptr<engine::Material>> SkeletonAnimation::AtlasMaterials() const {
    std::vector<std::shared_ptr<engine::Material>> out;
    if (!skeletonData) return out;
    for (const auto& atlas : skeletonData->atlases) {
        if (!atlas) continue;
        for (const auto& m : atlas->materials) {
            if (m && std::find(out.begin(), out.end(), m) == out.end()) out.push_back(m);
        }
    }
    return out;
}

void SkeletonAnimation::BuildMesh() {
    if (IsDestroyed()) return;
    Log("BuildMesh");
    // A member, so its storage can be reused from frame to frame.
    scratch_.clear();
    if (skeletonData) {
        for (const auto& atlas : skeletonData->atlases) {
            if (!atlas) continue;
            for (const auto& m : atlas->materials) {
                if (!m) continue;
                auto it = overrides_.find(m);
                // An override whose replacement is null is ignored and the source material is
                // drawn.
                const auto& drawn = it != overrides_.end() && it->second ? it->second : m;
                // Duplicates are removed after replacement: if two atlas materials are both
                // overridden by the same one, the renderer gets it once.
                if (std::find(scratch_.begin(), scratch_.end(), drawn) == scratch_.end()) scratch_.push_back(drawn);
            }
        }
    }
    // Compares pointers, so editing a material in place does not cause an assignment. Without data
    // the list is empty and the renderer's materials are cleared.
    if (engine::MeshRenderer* r = meshRenderer(); r != nullptr && r->sharedMaterials() != scratch_) {
        Log("AssignMaterials");
        r->set_sharedMaterials(scratch_);
    }
    // Raised on every build, also when the list did not change or there is no renderer.
    OnMeshAndMaterialsUpdated(this);
}

void SkeletonAnimation::Update() {
    if (!state_) return;
    // The component's, the state's and the entry's time scales multiply: a frame of 0.02 seconds
    // with scales 0.5, 2 and 1 plays 0.02 seconds.
    state_->Update(engine::Time::deltaTime() * timeScale);
    if (state_ && skeleton_) state_->Apply(*skeleton_);
}

void RegisterComponents() { engine::ComponentFactory::Register<SkeletonAnimation>("SkeletonAnimation"); }

namespace {
// Initialising this constant registers the component during static initialisation; the comma
// expression only supplies a value to store.
const bool kRegistered = (RegisterComponents(), true);
}  // namespace

}  // namespace skeleton
