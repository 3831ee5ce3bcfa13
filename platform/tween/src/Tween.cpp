#include "tween/Tween.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <stdexcept>
#include <string>

#include "engine/Debug.h"
#include "engine/Engine.h"
#include "engine/GameObject.h"
#include "engine/Time.h"

namespace tween {
namespace {

using engine::GameObject;
using engine::Quaternion;
using engine::Vector3;

constexpr int kDefaultTweeners = 200;
constexpr int kDefaultSequences = 50;

struct EngineState {
    std::vector<std::shared_ptr<Tween>> active;
    int tweeners = kDefaultTweeners;
    int sequences = kDefaultSequences;
    bool logEnabled = false;
    std::vector<std::shared_ptr<const Tween>> log;
    int frameCallback = -1;  // the frame hook of the running engine
    bool listening = false;  // shutdown listener added (once per process)
    bool updating = false;
    bool ended = false;        // a tween went inactive since the list was last compacted
    long long passFrame = 0;   // the frame whose tween pass ran last
    long long freshFrame = 0;  // the frame the fresh tweens were made in (all in the same one)
};

EngineState& State() {
    static EngineState state;
    return state;
}

// The value of a curve ease at a time, kept for the next tween that asks for the same: tweens
// made together with one shared curve ask for it at the same times, one after another. The
// curve is held so its address cannot be taken by another curve while it is remembered.
class CurveMemo {
public:
    float Evaluate(const std::shared_ptr<const engine::AnimationCurve>& curve, float t) {
        if (curve.get() != curve_.get() || std::bit_cast<std::uint32_t>(t) != tBits_ || !valid_) {
            if (curve.get() != curve_.get()) curve_ = curve;
            tBits_ = std::bit_cast<std::uint32_t>(t);
            value_ = tween::Evaluate(Ease::Custom, t, curve.get());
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

CurveMemo& Memo() {
    static CurveMemo memo;
    return memo;
}

void Reset() {
    EngineState& s = State();
    s.active.clear();
    s.active.shrink_to_fit();
    s.tweeners = kDefaultTweeners;
    s.sequences = kDefaultSequences;
    s.logEnabled = false;
    s.log.clear();
    s.frameCallback = -1;
    s.passFrame = 0;
    s.freshFrame = 0;
    s.ended = false;
    Memo().Clear();
}

void HookEngine() {
    EngineState& s = State();
    if (!s.listening) {
        engine::Engine::AddShutdownListener(Reset);
        s.listening = true;
    }
    if (s.frameCallback >= 0 || !engine::Engine::IsStarted()) return;
    s.frameCallback = engine::Engine::Get().AddFrameCallback(engine::FramePhase::BeforeRoutines,
                                                             [] { Tweens::Update(engine::Time::deltaTime()); });
}

Vector3 Round(Vector3 v) { return {std::round(v.x), std::round(v.y), std::round(v.z)}; }

Vector3 AsVector(float f) { return {f, 0.0f, 0.0f}; }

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

// The built-in transform tweens: the field of the scene object read and written directly (no
// function objects between the tween and the transform).
class TransformTween final : public Tween {
public:
    TransformTween(TweenKind kind, GameObject& go, float duration, Vector3 end, bool snapping = false)
        : Tween(kind, &go, duration), go_(go), end_(end) {
        endGiven_ = end;
        snapping_ = snapping;
    }

private:
    Vector3 Read() const {
        switch (kind()) {
            case TweenKind::Move: return go_.position();
            case TweenKind::LocalScale: return go_.localScale;
            default: return go_.localPosition;
        }
    }
    void Startup() override {
        start_ = Read();
        end_ = relative_ ? start_ + endGiven_ : endGiven_;
    }
    void Apply(float p) override {
        Vector3 v = p == 1.0f ? end_ : start_ + (end_ - start_) * p;
        if (snapping_) v = Round(v);
        switch (kind()) {
            case TweenKind::Move: go_.SetPosition(v); return;
            case TweenKind::LocalScale: go_.localScale = v; return;
            default: go_.localPosition = v; return;
        }
    }
    GameObject& go_;
    Vector3 start_{};
    Vector3 end_;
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

class PathFollow final : public Tween {
public:
    PathFollow(GameObject& go, std::vector<Vector3> points, float duration, bool local, PathType type, PathMode mode,
              int resolution)
        : Tween(local ? TweenKind::LocalPath : TweenKind::Path, &go, duration), go_(go), local_(local) {
        path_ = std::move(points);
        pathType_ = type;
        pathMode_ = mode;
        resolution_ = resolution;
    }

private:
    void Startup() override {
        const Vector3 start = local_ ? go_.localPosition : go_.position();
        points_.clear();
        points_.reserve(path_.size() + 1);
        points_.push_back({start, 0.0f});
        for (Vector3 p : path_) {
            const Vector3 at = relative_ ? start + p : p;
            points_.push_back({at, points_.back().length + Vector3::Distance(points_.back().point, at)});
        }
    }
    void Apply(float p) override {
        Vector3 v;
        const float total = points_.back().length;
        if (p >= 1.0f || total <= 0.0f) {
            v = p >= 1.0f ? points_.back().point : points_.front().point;
        } else if (p <= 0.0f) {
            v = points_.front().point;
        } else {
            const float at = total * p;
            auto it = std::lower_bound(points_.begin(), points_.end(), at,
                                       [](const Point& q, float length) { return q.length < length; });
            const size_t i = std::max<size_t>(1, static_cast<size_t>(it - points_.begin()));
            const float seg = points_[i].length - points_[i - 1].length;
            const float f = seg > 0.0f ? (at - points_[i - 1].length) / seg : 1.0f;
            v = Vector3::Lerp(points_[i - 1].point, points_[i].point, f);
        }
        if (local_) {
            go_.localPosition = v;
        } else {
            go_.SetPosition(v);
        }
    }
    // A point of the path with the path's length up to it: one block read per frame.
    struct Point {
        Vector3 point;
        float length;
    };
    GameObject& go_;
    bool local_;
    std::vector<Point> points_;
};

}  // namespace

// ---- Tween ----

Tween::Tween(TweenKind kind, engine::Object* target, float duration)
    : kind_(kind), duration_(duration), target_(target), targetRef_(target->weak_from_this()) {}

Tween::~Tween() = default;

Tween& Tween::SetDelay(float seconds) {
    if (!started_) delay_ = std::isfinite(seconds) ? std::max(0.0f, seconds) : 0.0f;
    return *this;
}
Tween& Tween::SetRelative(bool relative) {
    if (!started_) relative_ = relative;
    return *this;
}
Tween& Tween::SetEase(Ease ease) {
    if (!IsValidEase(static_cast<int>(ease))) throw std::invalid_argument("Tween.SetEase: no ease " + std::to_string(static_cast<int>(ease)));
    ease_ = ease;
    if (ease != Ease::Custom) curve_.reset();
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
    return *this;
}
Tween& Tween::SetEase(std::shared_ptr<const engine::AnimationCurve> curve) {
    if (!curve) throw std::invalid_argument("Tween.SetEase: no curve given");
    ease_ = Ease::Custom;
    curve_ = std::move(curve);
    return *this;
}
Tween& Tween::OnStart(std::function<void()> callback) {
    onStart_ = std::move(callback);
    return *this;
}
Tween& Tween::OnUpdate(std::function<void()> callback) {
    onUpdate_ = std::move(callback);
    return *this;
}
Tween& Tween::OnComplete(std::function<void()> callback) {
    onComplete_ = std::move(callback);
    return *this;
}

bool Tween::TargetAlive() const { return !targetRef_.expired() && !target_->IsDestroyed(); }

void Tween::Kill(bool complete) {
    if (!active_) return;
    if (complete && TargetAlive()) {
        Finish(true);
    } else {
        active_ = false;
        State().ended = true;
    }
}

void Tween::Finish(bool runComplete) {
    if (!started_) {
        Startup();
        started_ = true;
    }
    Apply(1.0f);
    active_ = false;
    State().ended = true;
    complete_ = true;
    if (runComplete && onComplete_) onComplete_();
}

bool Tween::Advance(float dt) {
    if (!active_) return false;
    if (!TargetAlive()) {
        active_ = false;
        return false;
    }
    elapsed_ += dt;
    if (!started_) {
        if (elapsed_ < delay_) return true;
        Startup();
        started_ = true;
        if (onStart_) onStart_();
        if (!active_ || !TargetAlive()) return false;
    }
    const float t = duration_ > 0.0f ? (elapsed_ - delay_) / duration_ : 1.0f;
    if (t >= 1.0f) {
        Apply(1.0f);
        if (onUpdate_) onUpdate_();
        if (!active_) return false;
        active_ = false;
        complete_ = true;
        if (onComplete_) onComplete_();
        return false;
    }
    Apply(ease_ == Ease::Custom && curve_ ? Memo().Evaluate(curve_, t) : Evaluate(ease_, t, curve_.get()));
    if (onUpdate_) onUpdate_();
    return active_;
}

// ---- Tweens ----

std::shared_ptr<Tween> Tweens::Add(std::shared_ptr<Tween> tween) {
    HookEngine();
    EngineState& s = State();
    if (static_cast<int>(s.active.size()) >= s.tweeners) {
        s.tweeners = std::max(1, s.tweeners) * 2;
        engine::Debug::LogWarning("Tweens: more than the tween capacity are active; capacity raised to " +
                                  std::to_string(s.tweeners));
        s.active.reserve(static_cast<size_t>(s.tweeners));
    }
    // Made in a frame before its tween pass: that pass leaves it for the next frame. Made after
    // the pass (a routine, LateUpdate, a tween callback) or between frames: the next pass moves it.
    const bool inFrame = engine::Engine::IsStarted() && engine::Engine::Get().inFrame();
    tween->fresh_ = inFrame && s.passFrame != engine::Time::frameCount();
    if (tween->fresh_) s.freshFrame = engine::Time::frameCount();
    s.active.push_back(tween);
    if (s.logEnabled) s.log.push_back(tween);
    return tween;
}

std::shared_ptr<Tween> Tweens::Move(GameObject& go, Vector3 end, float duration, bool snapping) {
    return Add(std::make_shared<TransformTween>(TweenKind::Move, go, duration, end, snapping));
}
std::shared_ptr<Tween> Tweens::LocalMove(GameObject& go, Vector3 end, float duration, bool snapping) {
    return Add(std::make_shared<TransformTween>(TweenKind::LocalMove, go, duration, end, snapping));
}
std::shared_ptr<Tween> Tweens::Rotate(GameObject& go, Vector3 endEuler, float duration, RotateMode mode) {
    return Add(std::make_shared<RotationTween>(go, endEuler, duration, false, mode));
}
std::shared_ptr<Tween> Tweens::LocalRotate(GameObject& go, Vector3 endEuler, float duration, RotateMode mode) {
    return Add(std::make_shared<RotationTween>(go, endEuler, duration, true, mode));
}
std::shared_ptr<Tween> Tweens::LocalScale(GameObject& go, Vector3 end, float duration) {
    return Add(std::make_shared<TransformTween>(TweenKind::LocalScale, go, duration, end));
}
std::shared_ptr<Tween> Tweens::Float(engine::Object& target, std::function<float()> getter,
                                     std::function<void(float)> setter, float end, float duration) {
    if (!getter || !setter) throw std::invalid_argument("Tweens.Float: needs a getter and a setter");
    return Add(std::make_shared<LerpTween<float>>(TweenKind::Float, target, duration, end, std::move(getter), std::move(setter)));
}
std::shared_ptr<Tween> Tweens::Path(GameObject& go, std::vector<Vector3> points, float duration, PathType type,
                                    PathMode mode, int resolution) {
    if (points.empty()) throw std::invalid_argument("Tweens.Path: a path needs at least one point");
    return Add(std::make_shared<PathFollow>(go, std::move(points), duration, false, type, mode, resolution));
}
std::shared_ptr<Tween> Tweens::LocalPath(GameObject& go, std::vector<Vector3> points, float duration, PathType type,
                                         PathMode mode, int resolution) {
    if (points.empty()) throw std::invalid_argument("Tweens.LocalPath: a path needs at least one point");
    return Add(std::make_shared<PathFollow>(go, std::move(points), duration, true, type, mode, resolution));
}

int Tweens::Kill(const engine::Object* target, bool complete) {
    int count = 0;
    // Completing may run callbacks that create or kill tweens: walk a copy.
    std::vector<std::shared_ptr<Tween>> matches;
    for (const auto& t : State().active) {
        if (t->active_ && t->target_ == target) matches.push_back(t);
    }
    for (const auto& t : matches) {
        if (!t->active_) continue;
        t->Kill(complete);
        ++count;
    }
    if (!State().updating) {
        auto& active = State().active;
        active.erase(std::remove_if(active.begin(), active.end(), [](const auto& t) { return !t->active_; }), active.end());
    }
    return count;
}

int Tweens::KillAll(bool complete) {
    std::vector<std::shared_ptr<Tween>> all = State().active;
    int count = 0;
    for (const auto& t : all) {
        if (!t->active_) continue;
        t->Kill(complete);
        ++count;
    }
    if (!State().updating) State().active.clear();
    return count;
}

int Tweens::ActiveCount() {
    int n = 0;
    for (const auto& t : State().active) n += t->active_ ? 1 : 0;
    return n;
}
int Tweens::ActiveCount(const engine::Object* target) {
    int n = 0;
    for (const auto& t : State().active) n += t->active_ && t->target_ == target ? 1 : 0;
    return n;
}

void Tweens::SetCapacity(int tweeners, int sequences) {
    if (tweeners < 1 || sequences < 0) throw std::invalid_argument("Tweens.SetCapacity: tweeners must be at least 1, sequences at least 0");
    EngineState& s = State();
    s.tweeners = std::max(tweeners, static_cast<int>(s.active.size()));
    s.sequences = sequences;
    s.active.reserve(static_cast<size_t>(s.tweeners));
}
int Tweens::tweenersCapacity() { return State().tweeners; }
int Tweens::sequencesCapacity() { return State().sequences; }

void Tweens::Update(float dt) {
    EngineState& s = State();
    if (s.updating) return;
    const bool inFrame = engine::Engine::IsStarted() && engine::Engine::Get().inFrame();
    if (inFrame) s.passFrame = engine::Time::frameCount();
    if (s.active.empty()) return;
    s.updating = true;
    // Tweens made by callbacks during this pass (beyond count) wait for the next frame, as do
    // those made earlier in this frame (fresh). Fresh ones of an earlier frame (made before a
    // pass that never came, as when the first tween hooks the engine after this frame's pass)
    // move now.
    const bool skipFresh = inFrame && s.freshFrame == s.passFrame;
    const size_t count = s.active.size();
    for (size_t i = 0; i < count; ++i) {
        // The list keeps every tween alive through the pass (removals wait for its end).
        Tween& t = *s.active[i];
        if (t.fresh_) {
            t.fresh_ = false;
            if (skipFresh) continue;
        }
        try {
            if (!t.Advance(dt)) s.ended = true;
        } catch (const std::exception& e) {
            t.active_ = false;
            s.ended = true;
            engine::Debug::LogException(e);
        }
    }
    s.updating = false;
    // Completed, killed and orphaned tweens leave here (also those killed by callbacks); a pass
    // in which none went inactive leaves the list as it is.
    if (!s.ended) return;
    s.ended = false;
    s.active.erase(std::remove_if(s.active.begin(), s.active.end(), [](const auto& t) { return !t->active_; }),
                   s.active.end());
}

void Tweens::SetLogEnabled(bool enabled) { State().logEnabled = enabled; }
const std::vector<std::shared_ptr<const Tween>>& Tweens::Log() { return State().log; }
void Tweens::ClearLog() { State().log.clear(); }

}  // namespace tween
