#pragma once
// The tweening engine: tweens of scene-object transforms and of floats reached through a getter
// and a setter, advanced once per frame on the engine's scaled frame time (after Update, before
// the routines resume), until they complete or are killed.
//
//   auto t = tween::Tweens::LocalMove(*go, {10, 0, 0}, 0.5f);
//   t->SetDelay(0.2f).SetEase(tween::Ease::OutBack);
//
// Life of a tween. It is created active and waits out its delay. A tween is first advanced by the
// frame after the one it was created in, wherever in that frame it was created (in Update, in a
// routine, in LateUpdate, in a tween callback); one created between frames by the next frame.
// When the delay is over it takes its start value from its target (so a tween
// queued behind another starts where the other left off), turns a relative end value into
// start + end, runs its start callback and then, every frame, writes start + (end - start) x
// progress, progress being its ease at the normalised time (elapsed - delay) / duration (1 for a
// duration of 0 or less). At time 1 it writes the end value exactly, runs its update and then
// its complete callback and leaves the engine. Time left over from the frame that ends the delay
// counts towards the tween.
//
// A tween whose target is destroyed (or freed) leaves the engine at the next update without
// callbacks, and a later tween of the same pass never touches that target.
// Kill(target) ends the target's tweens at once; with `complete` each first jumps to its end
// value and runs its complete callback. Every tween's target is the object it was created for
// (the scene object of the transform tweens, the given object of Float).
//
// Capacity: the engine keeps room for `tweenersCapacity` active tweens; one more raises the
// room (doubling it) with a warning in the engine log. Sequences are not provided; their
// capacity is only kept. Both go back to the defaults (200 and 50) at engine shutdown, with every
// tween and the log.
//
// Test hook: with SetLogEnabled(true) every created tween is kept in Log() in creation order,
// whatever its later fate, so its parameters (kind, target, end values, duration, delay, ease,
// curve, relative flag, rotate mode, path) can be read back. Off unless a test turns it on.
//
// Main thread only. Bad arguments (an ease number outside 0..37, a path without points, a
// Float without getter or setter) throw std::invalid_argument.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "engine/AnimationClip.h"
#include "engine/Math.h"
#include "tween/Ease.h"

namespace engine {
class GameObject;
class Object;
}  // namespace engine

namespace tween {

enum class TweenKind { Move, LocalMove, Rotate, LocalRotate, LocalScale, Float, Path, LocalPath };

// How a rotation tween turns (the engine's numbering, stored in configurations):
// 0 the shortest way to the end rotation (at most 360 degrees); 1 through the full difference of
// the Euler angles; 2 adds the end angles to the start rotation about world axes; 3 the same about
// the object's own axes.
enum class RotateMode : int { Fast = 0, FastBeyond360 = 1, WorldAxisAdd = 2, LocalAxisAdd = 3 };

// Paths run in straight segments (Linear); CatmullRom is accepted and run as Linear too.
enum class PathType : int { Linear = 0, CatmullRom = 1 };
// Orientation along the path: kept as given, the engine does not turn the object.
enum class PathMode : int { Ignore = 0, Full3D = 1, TopDown2D = 2, Sidescroller2D = 3 };

namespace detail {
class TweenEngine;
}

// The handle of one tween: what it was made with, its state, its setters and its Kill. While the
// tween runs, the engine keeps its per-frame state in its own records (walked in order each
// frame) and the handle finds it there; the engine holds the handle until the tween has ended.
class Tween {
public:
    virtual ~Tween();
    Tween(const Tween&) = delete;
    Tween& operator=(const Tween&) = delete;

    TweenKind kind() const { return kind_; }
    // The object the tween was created for (it may be destroyed by now).
    engine::Object* target() const { return target_; }
    float duration() const { return duration_; }
    float delay() const { return delay_; }
    bool isRelative() const { return relative_; }
    Ease ease() const { return ease_; }
    // The curve of the Custom ease (none for the other eases). Immutable, and shared by the
    // tweens given the same curve.
    const std::shared_ptr<const engine::AnimationCurve>& easeCurve() const { return curve_; }
    // The end value as given (position, Euler angles, scale; Float: x).
    engine::Vector3 endValue() const { return endGiven_; }
    RotateMode rotateMode() const { return rotateMode_; }
    bool snapping() const { return snapping_; }
    // Path tweens: the points as given (the start point is added when the tween starts).
    const std::vector<engine::Vector3>& pathPoints() const { return path_; }
    PathType pathType() const { return pathType_; }
    PathMode pathMode() const { return pathMode_; }
    int pathResolution() const { return resolution_; }

    // Active: neither complete nor killed (nor left behind by an engine shutdown).
    bool isActive() const;
    // The delay is over and the start value taken.
    bool isStarted() const;
    bool isComplete() const;
    // Seconds since creation (delay included).
    float elapsed() const;

    // Setters for a tween that has not started yet (later calls change nothing that is running).
    Tween& SetDelay(float seconds);
    Tween& SetRelative(bool relative = true);
    Tween& SetEase(Ease ease);
    // By number; outside 0..37 throws std::invalid_argument.
    Tween& SetEase(int number);
    // The Custom ease (37) with its curve: a copy, shared with the tweens given an equal curve
    // just before (a run of tweens made with one curve keeps one copy of its keys)...
    Tween& SetEase(const engine::AnimationCurve& curve);
    // ... or the given curve itself, shared. An empty pointer throws std::invalid_argument.
    Tween& SetEase(std::shared_ptr<const engine::AnimationCurve> curve);
    Tween& OnStart(std::function<void()> callback);
    Tween& OnUpdate(std::function<void()> callback);
    Tween& OnComplete(std::function<void()> callback);

    // Kills this tween (with `complete`, jumps to the end first). Nothing for an inactive one.
    void Kill(bool complete = false);

protected:
    Tween(TweenKind kind, engine::Object* target, float duration);
    // The kinds the engine does not run itself (rotations, floats): read the start value from the
    // target, and write the value at progress p. The transform moves and scales and the paths
    // never come here.
    virtual void Startup() {}
    virtual void Apply(float p) { static_cast<void>(p); }

    engine::Vector3 endGiven_{};
    bool relative_ = false;
    RotateMode rotateMode_ = RotateMode::Fast;
    bool snapping_ = false;
    std::vector<engine::Vector3> path_;
    PathType pathType_ = PathType::Linear;
    PathMode pathMode_ = PathMode::Full3D;
    int resolution_ = 10;

private:
    friend class detail::TweenEngine;

    TweenKind kind_;
    float duration_;
    engine::Object* target_;
    float delay_ = 0.0f;
    Ease ease_ = Ease::Unset;
    // Where the engine keeps the running state (-1: out of the engine, the state below holds).
    std::int32_t slot_ = -1;
    float elapsed_ = 0.0f;
    bool active_ = true;
    bool started_ = false;
    bool complete_ = false;
    std::shared_ptr<const engine::AnimationCurve> curve_;
    std::function<void()> onStart_, onUpdate_, onComplete_;
};

class Tweens {
public:
    // World position of go to `end`; with snapping the written values are rounded to whole numbers.
    static std::shared_ptr<Tween> Move(engine::GameObject& go, engine::Vector3 end, float duration, bool snapping = false);
    // Local position.
    static std::shared_ptr<Tween> LocalMove(engine::GameObject& go, engine::Vector3 end, float duration,
                                            bool snapping = false);
    // World rotation to the Euler angles (degrees) under the rotate mode.
    static std::shared_ptr<Tween> Rotate(engine::GameObject& go, engine::Vector3 endEuler, float duration,
                                         RotateMode mode = RotateMode::Fast);
    // Local rotation.
    static std::shared_ptr<Tween> LocalRotate(engine::GameObject& go, engine::Vector3 endEuler, float duration,
                                              RotateMode mode = RotateMode::Fast);
    static std::shared_ptr<Tween> LocalScale(engine::GameObject& go, engine::Vector3 end, float duration);
    // A float read through `getter` and written through `setter` (a widget's alpha, ...); the
    // tween belongs to `target`, which keys Kill and ends the tween when destroyed.
    static std::shared_ptr<Tween> Float(engine::Object& target, std::function<float()> getter,
                                        std::function<void(float)> setter, float end, float duration);
    // Along the points from the position the object has when the tween starts, at an even speed
    // over the path's length: world or local position.
    static std::shared_ptr<Tween> Path(engine::GameObject& go, std::vector<engine::Vector3> points, float duration,
                                       PathType type = PathType::Linear, PathMode mode = PathMode::Full3D,
                                       int resolution = 10);
    static std::shared_ptr<Tween> LocalPath(engine::GameObject& go, std::vector<engine::Vector3> points,
                                            float duration, PathType type = PathType::Linear,
                                            PathMode mode = PathMode::Full3D, int resolution = 10);

    // Ends every active tween of the target; returns how many were ended.
    static int Kill(const engine::Object* target, bool complete = false);
    static int KillAll(bool complete = false);
    // Active tweens (of the target).
    static int ActiveCount();
    static int ActiveCount(const engine::Object* target);

    static void SetCapacity(int tweeners, int sequences);
    static int tweenersCapacity();
    static int sequencesCapacity();

    // Advances every tween by dt (the engine does this each frame; tests may call it directly).
    static void Update(float dt);

    // ---- test hook ----
    static void SetLogEnabled(bool enabled);
    static const std::vector<std::shared_ptr<const Tween>>& Log();
    static void ClearLog();

};

}  // namespace tween
