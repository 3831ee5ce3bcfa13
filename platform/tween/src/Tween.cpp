#include "tween/Tween.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <unordered_map>

#include "engine/Debug.h"
#include "engine/Engine.h"
#include "engine/GameObject.h"
#include "engine/Time.h"

namespace tween {
namespace detail {
namespace {

using engine::GameObject;
using engine::Quaternion;
using engine::Vector3;

constexpr int kDefaultTweeners = 200;
constexpr int kDefaultSequences = 50;

// A point of a path with the path's length up to it.
struct PathPoint {
    Vector3 point;
    float length;
};

// What a running tween needs each frame, one cache line per tween, the records of all running
// tweens in creation order. The transform moves and scales and the paths are run from here
// alone; the other kinds call their tween object to read and write their value.
struct alignas(64) Slot {
    const engine::AnimationCurve* curve;  // the Custom ease's curve (the tween object holds it)
    const PathPoint* path;                // path kinds, once started: the points, the start first
    Vector3 start, end;                   // transform kinds: end as given until started
    float elapsed, delay, duration;
    std::uint32_t target;                 // index into the target table
    std::uint32_t pathCount;
    std::uint8_t kind, ease;
    std::uint16_t flags;
};
static_assert(sizeof(Slot) == 64);

enum SlotFlag : std::uint16_t {
    kActive = 1 << 0,
    kStarted = 1 << 1,
    kComplete = 1 << 2,
    kFresh = 1 << 3,  // created in this frame before its tween pass: first advanced by the next one
    kRelative = 1 << 4,
    kSnapping = 1 << 5,
    kOnStart = 1 << 6,
    kOnUpdate = 1 << 7,
    kOnComplete = 1 << 8,
    kGeneral = 1 << 9,  // the kind is run through its tween object
};

// An object tweens are running on. `alive` drops when the engine destroys the object or it is
// freed (heard through the engine's destroy watch), so no tween reads or writes it after that;
// the entry stays until its last tween has left.
struct Target {
    engine::Object* object = nullptr;
    std::uint32_t tweens = 0;
    bool alive = false;
};

constinit bool g_stateGone = false;  // the engine state below is torn down (the process exits)

// The value of a curve ease at a time, kept for the next tween that asks for the same: tweens
// made together with one shared curve ask for it at the same times, one after another. The
// curve is held so its address cannot be taken by another curve while it is remembered.
class CurveMemo {
public:
    // `hold` gives the shared curve, asked for only when the curve changes.
    template <class Hold>
    float Evaluate(const engine::AnimationCurve* curve, float t, const Hold& hold) {
        if (curve != curve_.get() || std::bit_cast<std::uint32_t>(t) != tBits_ || !valid_) {
            if (curve != curve_.get()) curve_ = hold();
            tBits_ = std::bit_cast<std::uint32_t>(t);
            value_ = tween::Evaluate(Ease::Custom, t, curve);
            valid_ = true;
        }
        return value_;
    }
    void Clear() {
        curve_.reset();
        valid_ = false;
    }

private:
    std::shared_ptr<const engine::AnimationCurve> curve_;
    std::uint32_t tBits_ = 0;
    float value_ = 0.0f;
    bool valid_ = false;
};

void TargetGone(const engine::Object* object);

struct EngineState {
    std::vector<Slot> slots;
    std::vector<std::shared_ptr<Tween>> owners;  // by slot: the engine holds each running tween
    std::vector<Target> targets;
    std::vector<std::uint32_t> freeTargets;
    std::unordered_map<const engine::Object*, std::uint32_t> targetOf;  // the live targets' entries
    int tweeners = kDefaultTweeners;
    int sequences = kDefaultSequences;
    bool logEnabled = false;
    std::vector<std::shared_ptr<const Tween>> log;
    int frameCallback = -1;  // the frame hook of the running engine
    bool listening = false;  // shutdown listener added (once per process)
    bool updating = false;
    bool ended = false;        // a tween went inactive since the records were last compacted
    long long passFrame = 0;   // the frame whose tween pass ran last
    long long freshFrame = 0;  // the frame the fresh tweens were made in (all in the same one)
    CurveMemo memo;

    EngineState() { engine::Object::AddDestroyListener(TargetGone); }
    ~EngineState() { g_stateGone = true; }
};

EngineState& State() {
    static EngineState state;
    return state;
}

void TargetGone(const engine::Object* object) {
    if (g_stateGone) return;
    EngineState& s = State();
    auto it = s.targetOf.find(object);
    if (it == s.targetOf.end()) return;
    s.targets[it->second].alive = false;
    s.targetOf.erase(it);
}

Vector3 Round(Vector3 v) { return {std::round(v.x), std::round(v.y), std::round(v.z)}; }

Vector3 AsVector(float f) { return {f, 0.0f, 0.0f}; }

bool IsTransform(TweenKind kind) {
    return kind == TweenKind::Move || kind == TweenKind::LocalMove || kind == TweenKind::LocalScale;
}
bool IsPath(TweenKind kind) { return kind == TweenKind::Path || kind == TweenKind::LocalPath; }

}  // namespace

// The engine's side of every tween: the records, the targets, the pass.
class TweenEngine {
public:
    static const Slot* Live(const Tween& t) { return t.slot_ >= 0 ? &State().slots[static_cast<size_t>(t.slot_)] : nullptr; }
    static Slot* Live(Tween& t) { return t.slot_ >= 0 ? &State().slots[static_cast<size_t>(t.slot_)] : nullptr; }
    static void SetFlag(Tween& t, std::uint16_t flag, bool on) {
        if (Slot* s = Live(t)) s->flags = static_cast<std::uint16_t>(on ? s->flags | flag : s->flags & ~flag);
    }
    static void SyncEase(Tween& t) {
        if (Slot* s = Live(t)) {
            s->ease = static_cast<std::uint8_t>(t.ease_);
            s->curve = t.curve_.get();
        }
    }

    static std::shared_ptr<Tween> Add(std::shared_ptr<Tween> tween);
    static void Kill(Tween& t, bool complete);
    static int Kill(const engine::Object* target, bool complete);
    static int KillAll(bool complete);
    static int ActiveCount(const engine::Object* target, bool any);
    static void Update(float dt);
    static void Reset();

private:
    static std::uint32_t AcquireTarget(engine::Object& object);
    static void ReleaseTarget(std::uint32_t index);
    // The scene object of the transform and path kinds.
    static GameObject& ObjectOf(const EngineState& s, const Slot& slot) {
        return static_cast<GameObject&>(*s.targets[slot.target].object);
    }
    static void Start(EngineState& s, size_t i);
    static void Apply(EngineState& s, size_t i, float p);
    static float Progress(EngineState& s, size_t i, float t);
    static bool Advance(EngineState& s, size_t i, float dt);
    static void Finish(size_t i, bool runComplete);
    // Takes the ended tweens out of the records, handing their last state to their tween objects.
    static void Compact();
    // The state a tween object keeps once out of the records.
    static void Leave(Tween& t, const Slot& s) {
        t.elapsed_ = s.elapsed;
        t.active_ = false;
        t.started_ = (s.flags & kStarted) != 0;
        t.complete_ = (s.flags & kComplete) != 0;
        t.slot_ = -1;
    }
    template <class Match>
    static int KillMatching(bool complete, const Match& match);
};

namespace {

void HookEngine() {
    EngineState& s = State();
    if (!s.listening) {
        engine::Engine::AddShutdownListener(TweenEngine::Reset);
        s.listening = true;
    }
    if (s.frameCallback >= 0 || !engine::Engine::IsStarted()) return;
    s.frameCallback = engine::Engine::Get().AddFrameCallback(engine::FramePhase::BeforeRoutines,
                                                             [] { Tweens::Update(engine::Time::deltaTime()); });
}

// The transform moves and scales: the engine runs them from their records.
class TransformTween final : public Tween {
public:
    TransformTween(TweenKind kind, GameObject& go, float duration, Vector3 end, bool snapping = false)
        : Tween(kind, &go, duration) {
        endGiven_ = end;
        snapping_ = snapping;
    }
};

// A value read from and written to its target through two functions: the start is read when
// the delay ends, each frame writes start + (end - start) x progress, the end exactly at 1.
template <class V>
class LerpTween final : public Tween {
public:
    LerpTween(TweenKind kind, engine::Object& target, float duration, V end, std::function<V()> read,
              std::function<void(V)> write, bool snapping = false)
        : Tween(kind, &target, duration), end_(end), read_(std::move(read)), write_(std::move(write)) {
        endGiven_ = AsVector(end);
        snapping_ = snapping;
    }

private:
    void Startup() override {
        const V given = end_;
        start_ = read_();
        end_ = relative_ ? start_ + given : given;
    }
    void Apply(float p) override { write_(p == 1.0f ? end_ : start_ + (end_ - start_) * p); }
    V start_{};
    V end_;
    std::function<V()> read_;
    std::function<void(V)> write_;
};

class RotationTween final : public Tween {
public:
    RotationTween(GameObject& go, Vector3 end, float duration, bool local, RotateMode mode)
        : Tween(local ? TweenKind::LocalRotate : TweenKind::Rotate, &go, duration), go_(go), local_(local) {
        endGiven_ = end;
        rotateMode_ = mode;
    }

private:
    Quaternion Current() const { return local_ ? go_.localRotation() : go_.rotation(); }
    void Startup() override {
        startQ_ = Current();
        startEuler_ = local_ ? go_.localEulerAngles : startQ_.eulerAngles();
        end_ = relative_ && (rotateMode_ == RotateMode::Fast || rotateMode_ == RotateMode::FastBeyond360)
                   ? startEuler_ + endGiven_
                   : endGiven_;
        endQ_ = Quaternion::Euler(end_);
    }
    void Apply(float p) override {
        switch (rotateMode_) {
            case RotateMode::Fast:
                if (p == 1.0f) {
                    Write(end_);
                } else {
                    Write(Quaternion::SlerpUnclamped(startQ_, endQ_, p));
                }
                return;
            case RotateMode::FastBeyond360: Write(startEuler_ + (end_ - startEuler_) * p); return;
            case RotateMode::WorldAxisAdd: Write((Quaternion::Euler(end_ * p) * startQ_).normalized()); return;
            case RotateMode::LocalAxisAdd: Write((startQ_ * Quaternion::Euler(end_ * p)).normalized()); return;
        }
    }
    void Write(Vector3 euler) {
        if (local_) {
            go_.localEulerAngles = euler;
        } else {
            go_.SetRotation(Quaternion::Euler(euler));
        }
    }
    void Write(Quaternion q) {
        if (local_) {
            go_.localEulerAngles = q.eulerAngles();
        } else {
            go_.SetRotation(q);
        }
    }
    GameObject& go_;
    bool local_;
    Quaternion startQ_{}, endQ_{};
    Vector3 startEuler_{}, end_{};
};

// The paths: the engine runs them from their records; the tween object keeps the points, each
// with the path's length up to it, in one block the record points at.
class PathFollow final : public Tween {
public:
    PathFollow(GameObject& go, std::vector<Vector3> points, float duration, bool local, PathType type, PathMode mode,
               int resolution)
        : Tween(local ? TweenKind::LocalPath : TweenKind::Path, &go, duration) {
        path_ = std::move(points);
        pathType_ = type;
        pathMode_ = mode;
        resolution_ = resolution;
    }
    const std::vector<PathPoint>& Build(Vector3 start) {
        points_.clear();
        points_.reserve(path_.size() + 1);
        points_.push_back({start, 0.0f});
        for (Vector3 p : path_) {
            const Vector3 at = relative_ ? start + p : p;
            points_.push_back({at, points_.back().length + Vector3::Distance(points_.back().point, at)});
        }
        return points_;
    }

private:
    std::vector<PathPoint> points_;
};

Vector3 PathAt(const Slot& s, float p) {
    const PathPoint* points = s.path;
    const PathPoint& last = points[s.pathCount - 1];
    const float total = last.length;
    if (p >= 1.0f) return last.point;
    if (p <= 0.0f || total <= 0.0f) return points[0].point;
    const float at = total * p;
    const PathPoint* it = std::lower_bound(points, points + s.pathCount, at,
                                           [](const PathPoint& q, float length) { return q.length < length; });
    const size_t i = std::max<size_t>(1, static_cast<size_t>(it - points));
    const float seg = points[i].length - points[i - 1].length;
    const float f = seg > 0.0f ? (at - points[i - 1].length) / seg : 1.0f;
    return Vector3::Lerp(points[i - 1].point, points[i].point, f);
}

}  // namespace

std::uint32_t TweenEngine::AcquireTarget(engine::Object& object) {
    EngineState& s = State();
    auto [it, added] = s.targetOf.try_emplace(&object, 0u);
    if (!added) {
        ++s.targets[it->second].tweens;
        return it->second;
    }
    std::uint32_t index;
    if (!s.freeTargets.empty()) {
        index = s.freeTargets.back();
        s.freeTargets.pop_back();
    } else {
        index = static_cast<std::uint32_t>(s.targets.size());
        s.targets.emplace_back();
    }
    s.targets[index] = {&object, 1, !object.IsDestroyed()};
    it->second = index;
    object.Watch();
    // A destroyed object is heard of no more: its entry is dead from the start.
    if (object.IsDestroyed()) s.targetOf.erase(it);
    return index;
}

void TweenEngine::ReleaseTarget(std::uint32_t index) {
    EngineState& s = State();
    Target& t = s.targets[index];
    if (--t.tweens > 0) return;
    if (t.alive) {
        auto it = s.targetOf.find(t.object);
        if (it != s.targetOf.end() && it->second == index) s.targetOf.erase(it);
    }
    t = {};
    s.freeTargets.push_back(index);
}

std::shared_ptr<Tween> TweenEngine::Add(std::shared_ptr<Tween> tween) {
    HookEngine();
    EngineState& s = State();
    if (static_cast<int>(s.slots.size()) >= s.tweeners) {
        s.tweeners = std::max(1, s.tweeners) * 2;
        engine::Debug::LogWarning("Tweens: more than the tween capacity are active; capacity raised to " +
                                  std::to_string(s.tweeners));
        s.slots.reserve(static_cast<size_t>(s.tweeners));
        s.owners.reserve(static_cast<size_t>(s.tweeners));
    }
    Slot slot{};
    slot.kind = static_cast<std::uint8_t>(tween->kind_);
    slot.ease = static_cast<std::uint8_t>(tween->ease_);
    slot.duration = tween->duration_;
    slot.end = tween->endGiven_;
    slot.flags = kActive;
    if (tween->snapping_) slot.flags |= kSnapping;
    if (!IsTransform(tween->kind_) && !IsPath(tween->kind_)) slot.flags |= kGeneral;
    // Made in a frame before its tween pass: that pass leaves it for the next frame. Made after
    // the pass (a routine, LateUpdate, a tween callback) or between frames: the next pass moves it.
    const bool inFrame = engine::Engine::IsStarted() && engine::Engine::Get().inFrame();
    if (inFrame && s.passFrame != engine::Time::frameCount()) {
        slot.flags |= kFresh;
        s.freshFrame = engine::Time::frameCount();
    }
    // Room first, so nothing below can fail half way.
    if (s.slots.size() == s.slots.capacity()) s.slots.reserve(std::max<size_t>(16, s.slots.capacity() * 2));
    if (s.owners.size() == s.owners.capacity()) s.owners.reserve(std::max<size_t>(16, s.owners.capacity() * 2));
    slot.target = AcquireTarget(*tween->target_);
    tween->slot_ = static_cast<std::int32_t>(s.slots.size());
    s.slots.push_back(slot);
    s.owners.push_back(tween);
    if (s.logEnabled) s.log.push_back(tween);
    return tween;
}

void TweenEngine::Start(EngineState& s, size_t i) {
    Slot& slot = s.slots[i];
    const auto kind = static_cast<TweenKind>(slot.kind);
    if (IsTransform(kind)) {
        const GameObject& go = ObjectOf(s, slot);
        slot.start = kind == TweenKind::Move         ? go.position()
                     : kind == TweenKind::LocalScale ? go.localScale
                                                     : go.localPosition;
        if ((slot.flags & kRelative) != 0) slot.end = slot.start + slot.end;
    } else if (IsPath(kind)) {
        const GameObject& go = ObjectOf(s, slot);
        const auto& points = static_cast<PathFollow&>(*s.owners[i]).Build(kind == TweenKind::LocalPath ? go.localPosition : go.position());
        slot.path = points.data();
        slot.pathCount = static_cast<std::uint32_t>(points.size());
    } else {
        s.owners[i]->Startup();  // may run the caller's code (a getter): the records may move
    }
    s.slots[i].flags |= kStarted;
}

namespace {

// The value of a transform or path tween at progress p, written into its object.
inline void WriteBuiltin(const Slot& slot, GameObject& go, float p) {
    switch (static_cast<TweenKind>(slot.kind)) {
        case TweenKind::LocalMove:
        case TweenKind::Move:
        case TweenKind::LocalScale: {
            Vector3 v = p == 1.0f ? slot.end : slot.start + (slot.end - slot.start) * p;
            if ((slot.flags & kSnapping) != 0) v = Round(v);
            if (slot.kind == static_cast<std::uint8_t>(TweenKind::LocalMove)) {
                go.localPosition = v;
            } else if (slot.kind == static_cast<std::uint8_t>(TweenKind::LocalScale)) {
                go.localScale = v;
            } else {
                go.SetPosition(v);
            }
            return;
        }
        case TweenKind::LocalPath: go.localPosition = PathAt(slot, p); return;
        case TweenKind::Path: go.SetPosition(PathAt(slot, p)); return;
        default: return;
    }
}

}  // namespace

void TweenEngine::Apply(EngineState& s, size_t i, float p) {
    const Slot& slot = s.slots[i];
    if ((slot.flags & kGeneral) != 0) {
        s.owners[i]->Apply(p);  // may run the caller's code (a setter)
    } else {
        WriteBuiltin(slot, ObjectOf(s, slot), p);
    }
}

inline float TweenEngine::Progress(EngineState& s, size_t i, float t) {
    const Slot& slot = s.slots[i];
    const auto ease = static_cast<Ease>(slot.ease);
    if (ease == Ease::Custom && slot.curve != nullptr) {
        return s.memo.Evaluate(slot.curve, t, [&s, i] { return s.owners[i]->curve_; });
    }
    return Evaluate(ease, t, slot.curve);
}

// One frame of dt seconds; false when the tween has left the engine. After each call that may
// run outside code (callbacks, the general kinds' getter and setter) the record is looked up
// again: that code may start tweens, which can move the records.
bool TweenEngine::Advance(EngineState& s, size_t i, float dt) {
    s.slots[i].elapsed += dt;
    if ((s.slots[i].flags & kStarted) == 0) {
        if (s.slots[i].elapsed < s.slots[i].delay) return true;
        Start(s, i);
        if ((s.slots[i].flags & kOnStart) != 0) s.owners[i]->onStart_();
        const Slot& slot = s.slots[i];
        if ((slot.flags & kActive) == 0 || !s.targets[slot.target].alive) return false;
    }
    const Slot& slot = s.slots[i];
    const float t = slot.duration > 0.0f ? (slot.elapsed - slot.delay) / slot.duration : 1.0f;
    if (t >= 1.0f) {
        Apply(s, i, 1.0f);
        if ((s.slots[i].flags & kOnUpdate) != 0) s.owners[i]->onUpdate_();
        Slot& last = s.slots[i];
        if ((last.flags & kActive) == 0) return false;
        last.flags = static_cast<std::uint16_t>((last.flags & ~kActive) | kComplete);
        if ((last.flags & kOnComplete) != 0) s.owners[i]->onComplete_();
        return false;
    }
    Apply(s, i, Progress(s, i, t));
    if ((s.slots[i].flags & kOnUpdate) != 0) s.owners[i]->onUpdate_();
    return (s.slots[i].flags & kActive) != 0;
}

void TweenEngine::Finish(size_t i, bool runComplete) {
    EngineState& s = State();
    // The callback may end other tweens and so compact the records: this tween is held through it.
    const std::shared_ptr<Tween> self = s.owners[i];
    if ((s.slots[i].flags & kStarted) == 0) Start(s, i);
    Apply(s, i, 1.0f);
    Slot& slot = s.slots[i];
    slot.flags = static_cast<std::uint16_t>((slot.flags & ~kActive) | kComplete);
    s.ended = true;
    if (runComplete && self->onComplete_) self->onComplete_();
}

void TweenEngine::Kill(Tween& t, bool complete) {
    Slot* slot = Live(t);
    if (slot == nullptr) {
        t.active_ = false;
        return;
    }
    if ((slot->flags & kActive) == 0) return;
    if (complete && State().targets[slot->target].alive) {
        Finish(static_cast<size_t>(t.slot_), true);
    } else {
        slot->flags &= static_cast<std::uint16_t>(~kActive);
        State().ended = true;
    }
}

template <class Match>
int TweenEngine::KillMatching(bool complete, const Match& match) {
    EngineState& s = State();
    // Completing may run callbacks that create or kill tweens: walk the tweens running now.
    std::vector<std::shared_ptr<Tween>> matches;
    for (size_t i = 0; i < s.slots.size(); ++i) {
        if ((s.slots[i].flags & kActive) != 0 && match(s.slots[i])) matches.push_back(s.owners[i]);
    }
    int count = 0;
    for (const auto& t : matches) {
        if (!t->isActive()) continue;
        Kill(*t, complete);
        ++count;
    }
    if (!s.updating) Compact();
    return count;
}

int TweenEngine::Kill(const engine::Object* target, bool complete) {
    return KillMatching(complete, [target](const Slot& slot) { return State().targets[slot.target].object == target; });
}

int TweenEngine::KillAll(bool complete) {
    return KillMatching(complete, [](const Slot&) { return true; });
}

int TweenEngine::ActiveCount(const engine::Object* target, bool any) {
    const EngineState& s = State();
    int n = 0;
    for (const Slot& slot : s.slots) {
        n += (slot.flags & kActive) != 0 && (any || s.targets[slot.target].object == target) ? 1 : 0;
    }
    return n;
}

void TweenEngine::Compact() {
    EngineState& s = State();
    s.ended = false;
    // The tweens that leave go once the records are whole again: freeing one may free what its
    // callbacks hold, down to other objects (whose destroy watch comes back here).
    std::vector<std::shared_ptr<Tween>> leaving;
    size_t kept = 0;
    for (size_t i = 0; i < s.slots.size(); ++i) {
        const Slot& slot = s.slots[i];
        if ((slot.flags & kActive) != 0) {
            if (i != kept) {
                s.slots[kept] = slot;
                s.owners[kept] = std::move(s.owners[i]);
                s.owners[kept]->slot_ = static_cast<std::int32_t>(kept);
            }
            ++kept;
            continue;
        }
        Leave(*s.owners[i], slot);
        ReleaseTarget(slot.target);
        leaving.push_back(std::move(s.owners[i]));
    }
    s.slots.resize(kept);
    s.owners.resize(kept);
}

void TweenEngine::Update(float dt) {
    EngineState& s = State();
    if (s.updating) return;
    const bool inFrame = engine::Engine::IsStarted() && engine::Engine::Get().inFrame();
    if (inFrame) s.passFrame = engine::Time::frameCount();
    if (s.slots.empty()) return;
    s.updating = true;
    // Tweens made by callbacks during this pass (beyond count) wait for the next frame, as do
    // those made earlier in this frame (fresh). Fresh ones of an earlier frame (made before a
    // pass that never came, as when the first tween hooks the engine after this frame's pass)
    // move now.
    const bool skipFresh = inFrame && s.freshFrame == s.passFrame;
    const size_t count = s.slots.size();
    for (size_t i = 0; i < count; ++i) {
        Slot& slot = s.slots[i];
        if ((slot.flags & kActive) == 0) continue;
        if ((slot.flags & kFresh) != 0) {
            slot.flags &= static_cast<std::uint16_t>(~kFresh);
            if (skipFresh) continue;
        }
        const Target& target = s.targets[slot.target];
        if (!target.alive) {
            slot.flags &= static_cast<std::uint16_t>(~kActive);
            s.ended = true;
            continue;
        }
        // A started transform or path tween without callbacks runs no outside code: its frame
        // is written here at once.
        if ((slot.flags & (kStarted | kGeneral | kOnUpdate | kOnComplete)) == kStarted) {
            slot.elapsed += dt;
            const float t = slot.duration > 0.0f ? (slot.elapsed - slot.delay) / slot.duration : 1.0f;
            GameObject& go = static_cast<GameObject&>(*target.object);
            if (t >= 1.0f) {
                WriteBuiltin(slot, go, 1.0f);
                slot.flags = static_cast<std::uint16_t>((slot.flags & ~kActive) | kComplete);
                s.ended = true;
            } else {
                WriteBuiltin(slot, go, Progress(s, i, t));
            }
            continue;
        }
        try {
            if (!Advance(s, i, dt)) s.ended = true;
        } catch (const std::exception& e) {
            s.slots[i].flags &= static_cast<std::uint16_t>(~kActive);
            s.ended = true;
            engine::Debug::LogException(e);
        }
    }
    s.updating = false;
    // Completed, killed and orphaned tweens leave here (also those killed by callbacks); a pass
    // in which none went inactive leaves the records as they are.
    if (s.ended) Compact();
}

void TweenEngine::Reset() {
    EngineState& s = State();
    // Every tween leaves the engine; what the tweens hold goes after the state is back to its
    // defaults.
    for (size_t i = 0; i < s.slots.size(); ++i) Leave(*s.owners[i], s.slots[i]);
    auto owners = std::move(s.owners);
    auto log = std::move(s.log);
    s.owners.clear();
    s.log.clear();
    s.slots.clear();
    s.slots.shrink_to_fit();
    s.targets.clear();
    s.freeTargets.clear();
    s.targetOf.clear();
    s.tweeners = kDefaultTweeners;
    s.sequences = kDefaultSequences;
    s.logEnabled = false;
    s.frameCallback = -1;
    s.passFrame = 0;
    s.freshFrame = 0;
    s.ended = false;
    s.memo.Clear();
}

}  // namespace detail

using detail::kOnComplete;
using detail::kOnStart;
using detail::kOnUpdate;
using detail::kRelative;
using detail::TweenEngine;

// ---- Tween ----

Tween::Tween(TweenKind kind, engine::Object* target, float duration) : kind_(kind), duration_(duration), target_(target) {}

Tween::~Tween() = default;

bool Tween::isActive() const {
    const detail::Slot* s = TweenEngine::Live(*this);
    return s != nullptr ? (s->flags & detail::kActive) != 0 : active_;
}
bool Tween::isStarted() const {
    const detail::Slot* s = TweenEngine::Live(*this);
    return s != nullptr ? (s->flags & detail::kStarted) != 0 : started_;
}
bool Tween::isComplete() const {
    const detail::Slot* s = TweenEngine::Live(*this);
    return s != nullptr ? (s->flags & detail::kComplete) != 0 : complete_;
}
float Tween::elapsed() const {
    const detail::Slot* s = TweenEngine::Live(*this);
    return s != nullptr ? s->elapsed : elapsed_;
}

Tween& Tween::SetDelay(float seconds) {
    if (isStarted()) return *this;
    delay_ = std::isfinite(seconds) ? std::max(0.0f, seconds) : 0.0f;
    if (detail::Slot* s = TweenEngine::Live(*this)) s->delay = delay_;
    return *this;
}
Tween& Tween::SetRelative(bool relative) {
    if (isStarted()) return *this;
    relative_ = relative;
    TweenEngine::SetFlag(*this, kRelative, relative);
    return *this;
}
Tween& Tween::SetEase(Ease ease) {
    if (!IsValidEase(static_cast<int>(ease))) throw std::invalid_argument("Tween.SetEase: no ease " + std::to_string(static_cast<int>(ease)));
    ease_ = ease;
    if (ease != Ease::Custom) curve_.reset();
    TweenEngine::SyncEase(*this);
    return *this;
}
Tween& Tween::SetEase(int number) { return SetEase(static_cast<Ease>(number)); }
namespace {

bool SameKeys(const engine::AnimationCurve& a, const engine::AnimationCurve& b) {
    return std::equal(a.keys().begin(), a.keys().end(), b.keys().begin(), b.keys().end(),
                      [](const engine::Keyframe& x, const engine::Keyframe& y) {
                          return x.time == y.time && x.value == y.value && x.inTangent == y.inTangent &&
                                 x.outTangent == y.outTangent;
                      });
}

// The copy of the curve given last, while a tween still holds it: an equal curve given next
// shares it.
std::shared_ptr<const engine::AnimationCurve> SharedCurve(const engine::AnimationCurve& curve) {
    static std::weak_ptr<const engine::AnimationCurve> last;
    if (auto kept = last.lock(); kept && SameKeys(*kept, curve)) return kept;
    auto made = std::make_shared<const engine::AnimationCurve>(curve);
    last = made;
    return made;
}

}  // namespace

Tween& Tween::SetEase(const engine::AnimationCurve& curve) {
    ease_ = Ease::Custom;
    curve_ = SharedCurve(curve);
    TweenEngine::SyncEase(*this);
    return *this;
}
Tween& Tween::SetEase(std::shared_ptr<const engine::AnimationCurve> curve) {
    if (!curve) throw std::invalid_argument("Tween.SetEase: no curve given");
    ease_ = Ease::Custom;
    curve_ = std::move(curve);
    TweenEngine::SyncEase(*this);
    return *this;
}
Tween& Tween::OnStart(std::function<void()> callback) {
    onStart_ = std::move(callback);
    TweenEngine::SetFlag(*this, kOnStart, static_cast<bool>(onStart_));
    return *this;
}
Tween& Tween::OnUpdate(std::function<void()> callback) {
    onUpdate_ = std::move(callback);
    TweenEngine::SetFlag(*this, kOnUpdate, static_cast<bool>(onUpdate_));
    return *this;
}
Tween& Tween::OnComplete(std::function<void()> callback) {
    onComplete_ = std::move(callback);
    TweenEngine::SetFlag(*this, kOnComplete, static_cast<bool>(onComplete_));
    return *this;
}

void Tween::Kill(bool complete) { TweenEngine::Kill(*this, complete); }

// ---- Tweens ----

using engine::GameObject;
using engine::Vector3;

std::shared_ptr<Tween> Tweens::Move(GameObject& go, Vector3 end, float duration, bool snapping) {
    return TweenEngine::Add(std::make_shared<detail::TransformTween>(TweenKind::Move, go, duration, end, snapping));
}
std::shared_ptr<Tween> Tweens::LocalMove(GameObject& go, Vector3 end, float duration, bool snapping) {
    return TweenEngine::Add(std::make_shared<detail::TransformTween>(TweenKind::LocalMove, go, duration, end, snapping));
}
std::shared_ptr<Tween> Tweens::Rotate(GameObject& go, Vector3 endEuler, float duration, RotateMode mode) {
    return TweenEngine::Add(std::make_shared<detail::RotationTween>(go, endEuler, duration, false, mode));
}
std::shared_ptr<Tween> Tweens::LocalRotate(GameObject& go, Vector3 endEuler, float duration, RotateMode mode) {
    return TweenEngine::Add(std::make_shared<detail::RotationTween>(go, endEuler, duration, true, mode));
}
std::shared_ptr<Tween> Tweens::LocalScale(GameObject& go, Vector3 end, float duration) {
    return TweenEngine::Add(std::make_shared<detail::TransformTween>(TweenKind::LocalScale, go, duration, end));
}
std::shared_ptr<Tween> Tweens::Float(engine::Object& target, std::function<float()> getter,
                                     std::function<void(float)> setter, float end, float duration) {
    if (!getter || !setter) throw std::invalid_argument("Tweens.Float: needs a getter and a setter");
    return TweenEngine::Add(std::make_shared<detail::LerpTween<float>>(TweenKind::Float, target, duration, end,
                                                                       std::move(getter), std::move(setter)));
}
std::shared_ptr<Tween> Tweens::Path(GameObject& go, std::vector<Vector3> points, float duration, PathType type,
                                    PathMode mode, int resolution) {
    if (points.empty()) throw std::invalid_argument("Tweens.Path: a path needs at least one point");
    return TweenEngine::Add(std::make_shared<detail::PathFollow>(go, std::move(points), duration, false, type, mode, resolution));
}
std::shared_ptr<Tween> Tweens::LocalPath(GameObject& go, std::vector<Vector3> points, float duration, PathType type,
                                         PathMode mode, int resolution) {
    if (points.empty()) throw std::invalid_argument("Tweens.LocalPath: a path needs at least one point");
    return TweenEngine::Add(std::make_shared<detail::PathFollow>(go, std::move(points), duration, true, type, mode, resolution));
}

int Tweens::Kill(const engine::Object* target, bool complete) { return TweenEngine::Kill(target, complete); }
int Tweens::KillAll(bool complete) { return TweenEngine::KillAll(complete); }
int Tweens::ActiveCount() { return TweenEngine::ActiveCount(nullptr, true); }
int Tweens::ActiveCount(const engine::Object* target) { return TweenEngine::ActiveCount(target, false); }

void Tweens::SetCapacity(int tweeners, int sequences) {
    if (tweeners < 1 || sequences < 0) throw std::invalid_argument("Tweens.SetCapacity: tweeners must be at least 1, sequences at least 0");
    detail::EngineState& s = detail::State();
    s.tweeners = std::max(tweeners, static_cast<int>(s.slots.size()));
    s.sequences = sequences;
    s.slots.reserve(static_cast<size_t>(s.tweeners));
    s.owners.reserve(static_cast<size_t>(s.tweeners));
}
int Tweens::tweenersCapacity() { return detail::State().tweeners; }
int Tweens::sequencesCapacity() { return detail::State().sequences; }

void Tweens::Update(float dt) { TweenEngine::Update(dt); }

void Tweens::SetLogEnabled(bool enabled) { detail::State().logEnabled = enabled; }
const std::vector<std::shared_ptr<const Tween>>& Tweens::Log() { return detail::State().log; }
void Tweens::ClearLog() { detail::State().log.clear(); }

}  // namespace tween
