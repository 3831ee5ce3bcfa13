#pragma once
// The scripts' tween functions. Most start one of the widget toolkit's tweeners on a scene
// object (position, scale, rotation, alpha, fill, colour, width, height): the tweener of that
// kind on the object is taken, or added when missing; then, in this order, its current value is
// set to the start value (so the object shows the start at once), its delay is set, and it
// begins over the duration towards the target. A second group drives the path-tween library
// (tween/PathTween.h): a move along the process-wide point list `path` and a rotate-by, with
// optional start, update and completion notices that reach the scripts through TweenEventRelay
// and the widget event relay ("PathTweenOnStart", "PathTweenOnUpdate", "PathTweenOnComplete").
//
// Angles are in degrees; a rotation from Euler angles multiplies them by 0.017453292 (pi / 180
// in single precision) and builds the rotation from those radians. The 2D scale forms give z 0,
// not 1 (as the scripts have always had it). Durations and delays are in seconds.
//
// An absent object (or target object) throws std::invalid_argument to the calling script; so
// does BeginTweenWidth or BeginTweenHeight on an object without a widget, a path move with an
// empty point list, and an ease name the path-tween library does not know. Main thread only;
// `path` is shared by every caller without a lock.

#include <cstdint>
#include <string>
#include <vector>

#include "engine/GameObject.h"
#include "engine/Math.h"
#include "tween/PathTween.h"

class TweenUtil {
public:
    TweenUtil() = delete;

    // pi / 180 as the scripts' angle conversions use it.
    static constexpr float kDegToRad = 0.017453292f;
    // The rotation of Euler angles given in degrees (through the radians entry).
    static engine::Quaternion EulerDegrees(engine::Vector3 degrees);

    // ---- the eight starters ----
    // The world-space flag is set first, then the start value in that space, so a world start
    // under a moved parent lands where it was asked to.
    static void BeginTweenPosition(engine::GameObject* go, float fromX, float fromY, float fromZ, float toX, float toY,
                                   float toZ, bool isWorld, float duration, float delay);
    // The tweener is enabled first.
    static void BeginTweenScale(engine::GameObject* go, float fromX, float fromY, float fromZ, float toX, float toY,
                                float toZ, float duration, float delay);
    static void BeginTweenRotation(engine::GameObject* go, float fromX, float fromY, float fromZ, float fromW, float toX,
                                   float toY, float toZ, float toW, float duration, float delay);
    static void BeginTweenAlpha(engine::GameObject* go, float from, float to, float duration, float delay);
    static void BeginTweenFill(engine::GameObject* go, float from, float to, float duration, float delay);
    static void BeginTweenColor(engine::GameObject* go, float fromR, float fromG, float fromB, float fromA, float toR,
                                float toG, float toB, float toA, float duration, float delay);
    static void BeginTweenWidth(engine::GameObject* go, std::int32_t from, std::int32_t to, float duration, float delay);
    static void BeginTweenHeight(engine::GameObject* go, std::int32_t from, std::int32_t to, float duration, float delay);

    // ---- positions (2D targets have z 0) ----
    static void PositionWorld(engine::GameObject* go, float fromX, float fromY, float toX, float toY, float duration);
    static void PositionWorldWD(engine::GameObject* go, float fromX, float fromY, float toX, float toY, float duration,
                                float delay);
    static void PositionLocal(engine::GameObject* go, float fromX, float fromY, float toX, float toY, float duration);
    static void PositionLocalWD(engine::GameObject* go, float fromX, float fromY, float toX, float toY, float duration,
                                float delay);
    static void PositionWorldTo(engine::GameObject* go, float x, float y, float duration);
    static void PositionWorldToWD(engine::GameObject* go, float x, float y, float duration, float delay);
    static void PositionLocalTo(engine::GameObject* go, float x, float y, float duration);
    static void PositionLocalToWD(engine::GameObject* go, float x, float y, float duration, float delay);
    static void PositionWorldToObject(engine::GameObject* go, engine::GameObject* other, float duration, float delay);
    static void PositionLocalToObject(engine::GameObject* go, engine::GameObject* other, float duration, float delay);

    // ---- local scales ----
    static void ScaleToOne(engine::GameObject* go, float duration);
    static void ScaleToOneWD(engine::GameObject* go, float duration, float delay);
    static void ScaleToZero(engine::GameObject* go, float duration);
    static void ScaleToZeroWD(engine::GameObject* go, float duration, float delay);
    static void Scale(engine::GameObject* go, float fromX, float fromY, float toX, float toY, float duration);
    static void ScaleWD(engine::GameObject* go, float fromX, float fromY, float toX, float toY, float duration, float delay);
    static void ScaleTo(engine::GameObject* go, float x, float y, float duration);
    static void ScaleToWD(engine::GameObject* go, float x, float y, float duration, float delay);
    static void ScaleToObject(engine::GameObject* go, engine::GameObject* other, float duration, float delay);

    // ---- local rotations from Euler angles in degrees ----
    static void Rotation(engine::GameObject* go, float fromX, float fromY, float fromZ, float toX, float toY, float toZ,
                         float duration);
    static void RotationWD(engine::GameObject* go, float fromX, float fromY, float fromZ, float toX, float toY, float toZ,
                           float duration, float delay);
    // (sic: the scripts call it by this name)
    static void RotatioTo(engine::GameObject* go, float x, float y, float z, float duration);
    static void RotationXWD(engine::GameObject* go, float from, float to, float duration, float delay);
    static void RotationXToWD(engine::GameObject* go, float angle, float duration, float delay);
    static void RotationYWD(engine::GameObject* go, float from, float to, float duration, float delay);
    static void RotationYToWD(engine::GameObject* go, float angle, float duration, float delay);
    static void RotationZWD(engine::GameObject* go, float from, float to, float duration, float delay);
    static void RotationZToWD(engine::GameObject* go, float angle, float duration, float delay);

    // ---- others ----
    // Disables every toolkit tweener on the object itself (not its children).
    static void CleanAllTween(engine::GameObject* go);

    // The points of the next path move. Only AddPathTweenPoint and ClearPathTweenPoints change
    // it; a move copies it.
    static std::vector<engine::Vector3>& path();
    static void AddPathTweenPoint(float x, float y, float z);
    static void ClearPathTweenPoints();

    // The argument sets handed to the path-tween library: "easeType" (the name, "linear" when
    // empty), "time", "delay", "path" (MoveArgs: a copy of `path`), "islocal", "amount"
    // (RotateArgs: degrees), and per notice asked for "on<kind>" = "On<Kind>" with
    // "on<kind>target" and "on<kind>params" the object (kind start, update, complete).
    static tween::PathTweenArgs MoveArgs(engine::GameObject& go, float duration, float delay, bool isLocal,
                                         const std::string& easeType, bool onStart, bool onUpdate, bool onComplete);
    static tween::PathTweenArgs RotateArgs(engine::GameObject& go, float duration, float delay, bool isLocal, float x,
                                           float y, float z, const std::string& easeType, bool onStart, bool onUpdate,
                                           bool onComplete);
    static void AddPathTweenMove(engine::GameObject* go, float duration, float delay, bool isLocal,
                                 const std::string& easeType, bool onStart, bool onUpdate, bool onComplete);
    static void AddPathTweenRotateAdd(engine::GameObject* go, float duration, float delay, bool isLocal, float x, float y,
                                      float z, const std::string& easeType, bool onStart, bool onUpdate,
                                      bool onComplete);
    // Stops every tweening-engine tween on the object (not the toolkit tweeners).
    static void PathTweenStop(engine::GameObject* go);
};
