/*
 * Turns the scripts' many short calls into a few common ones. A position, scale or rotation form
 * fills in what the script left out (z, the start, the delay), goes through Position, ScaleFrom or
 * Rotate, and ends in a BeginTween starter, which prepares the object's tweener and begins it. The
 * path-tween calls instead build a named argument set, and moves take their points from a shared
 * list that stays filled until it is cleared. Need checks the objects first, so an absent one
 * throws before a tween starts.
 */
#include "ui/TweenUtil.h"

#include <stdexcept>

#include "tween/PathTween.h"
#include "uikit/Controls.h"
#include "uikit/Slider.h"
#include "uikit/Widgets.h"

namespace {

using engine::GameObject;
using engine::Quaternion;
using engine::Vector3;

// The function name goes into the message, so the script sees which call was refused, as in
// "TweenUtil.ScaleTo: the object is absent".
GameObject& Need(GameObject* go, const char* function) {
    if (!engine::Object::IsAlive(go)) throw std::invalid_argument(std::string("TweenUtil.") + function + ": the object is absent");
    return *go;
}

// The tweener T of go, with its value at the start and its delay set, ready to begin.
template <class T, class V>
std::shared_ptr<T> Prepare(GameObject& go, V start, float delay) {
    // GetOrAdd reuses the object's tweener of kind T, so repeated calls restart one tweener
    // instead of piling up more.
    auto t = uikit::UITweener::GetOrAdd<T>(go);
    // With a delay of 2, the object already shows the start value during those two seconds.
    t->set_value(start);
    t->delay = delay;
    return t;
}

// Unpacks the vectors for the starter. Checking here as well puts the public function's name in
// the message instead of BeginTweenPosition.
void Position(GameObject* go, Vector3 from, Vector3 to, bool world, float duration, float delay, const char* function) {
    GameObject& g = Need(go, function);
    TweenUtil::BeginTweenPosition(&g, from.x, from.y, from.z, to.x, to.y, to.z, world, duration, delay);
}

void ScaleFrom(GameObject* go, Vector3 from, Vector3 to, float duration, float delay, const char* function) {
    GameObject& g = Need(go, function);
    TweenUtil::BeginTweenScale(&g, from.x, from.y, from.z, to.x, to.y, to.z, duration, delay);
}

// Passes the quaternion parts on unchanged, so angles in degrees must have gone through
// EulerDegrees before this.
void Rotate(GameObject* go, Quaternion from, Quaternion to, float duration, float delay, const char* function) {
    GameObject& g = Need(go, function);
    TweenUtil::BeginTweenRotation(&g, from.x, from.y, from.z, from.w, to.x, to.y, to.z, to.w, duration, delay);
}

// Kind "start" with method "OnStart" writes onstart = "OnStart", then onstarttarget and
// onstartparams, both holding the object. It is thus the receiver of the notice and its argument.
void Notice(tween::PathTweenArgs& args, GameObject& go, const std::string& kind, const std::string& method) {
    args["on" + kind] = method;
    args["on" + kind + "target"] = static_cast<engine::Object*>(&go);
    args["on" + kind + "params"] = static_cast<engine::Object*>(&go);
}

tween::PathTweenArgs Common(GameObject& go, float duration, float delay, bool isLocal, const std::string& easeType,
                            bool onStart, bool onUpdate, bool onComplete) {
    tween::PathTweenArgs args;
    // Only an empty name is replaced; other names pass through as given.
    args["easeType"] = easeType.empty() ? std::string("linear") : easeType;
    args["time"] = duration;
    args["delay"] = delay;
    args["islocal"] = isLocal;
    if (onStart) Notice(args, go, "start", "OnStart");
    if (onUpdate) Notice(args, go, "update", "OnUpdate");
    if (onComplete) Notice(args, go, "complete", "OnComplete");
    return args;
}

}  // namespace

// 90 degrees becomes 90 * 0.017453292, about 1.5708 radians.
Quaternion TweenUtil::EulerDegrees(Vector3 degrees) { return Quaternion::EulerRadians(degrees * kDegToRad); }

// ---- the eight starters ----

void TweenUtil::BeginTweenPosition(GameObject* go, float fromX, float fromY, float fromZ, float toX, float toY, float toZ,
                                   bool isWorld, float duration, float delay) {
    GameObject& g = Need(go, "BeginTweenPosition");
    auto t = uikit::UITweener::GetOrAdd<uikit::TweenPosition>(g);
    // If the flag still said local while a world start of x 5 was set, an object whose parent
    // stands at x 100 would appear at world x 105.
    t->worldSpace = isWorld;
    t->set_value({fromX, fromY, fromZ});
    t->delay = delay;
    uikit::TweenPosition::Begin(g, duration, {toX, toY, toZ});
}

void TweenUtil::BeginTweenScale(GameObject* go, float fromX, float fromY, float fromZ, float toX, float toY, float toZ,
                                float duration, float delay) {
    GameObject& g = Need(go, "BeginTweenScale");
    auto t = uikit::UITweener::GetOrAdd<uikit::TweenScale>(g);
    t->set_enabled(true);
    t->set_value({fromX, fromY, fromZ});
    t->delay = delay;
    uikit::TweenScale::Begin(g, duration, {toX, toY, toZ});
}

void TweenUtil::BeginTweenRotation(GameObject* go, float fromX, float fromY, float fromZ, float fromW, float toX,
                                   float toY, float toZ, float toW, float duration, float delay) {
    GameObject& g = Need(go, "BeginTweenRotation");
    Prepare<uikit::TweenRotation>(g, Quaternion{fromX, fromY, fromZ, fromW}, delay);
    uikit::TweenRotation::Begin(g, duration, {toX, toY, toZ, toW});
}

void TweenUtil::BeginTweenAlpha(GameObject* go, float from, float to, float duration, float delay) {
    GameObject& g = Need(go, "BeginTweenAlpha");
    Prepare<uikit::TweenAlpha>(g, from, delay);
    uikit::TweenAlpha::Begin(g, duration, to);
}

void TweenUtil::BeginTweenFill(GameObject* go, float from, float to, float duration, float delay) {
    GameObject& g = Need(go, "BeginTweenFill");
    Prepare<uikit::TweenFill>(g, from, delay);
    uikit::TweenFill::Begin(g, duration, to);
}

void TweenUtil::BeginTweenColor(GameObject* go, float fromR, float fromG, float fromB, float fromA, float toR, float toG,
                                float toB, float toA, float duration, float delay) {
    GameObject& g = Need(go, "BeginTweenColor");
    // Alpha is part of the colour, so a caller that changes only the tint has to pass the same
    // alpha at both ends.
    Prepare<uikit::TweenColor>(g, engine::Color{fromR, fromG, fromB, fromA}, delay);
    uikit::TweenColor::Begin(g, duration, {toR, toG, toB, toA});
}

namespace {

uikit::UIWidget& WidgetOf(GameObject& g, const char* function) {
    auto w = g.GetComponent<uikit::UIWidget>();
    if (!w) throw std::invalid_argument(std::string("TweenUtil.") + function + ": \"" + g.name() + "\" has no widget");
    return *w;
}

}  // namespace

void TweenUtil::BeginTweenWidth(GameObject* go, std::int32_t from, std::int32_t to, float duration, float delay) {
    GameObject& g = Need(go, "BeginTweenWidth");
    // Looked up before Prepare, so an object without a widget is refused before a tweener is added
    // or a value is set.
    uikit::UIWidget& w = WidgetOf(g, "BeginTweenWidth");
    Prepare<uikit::TweenWidth>(g, from, delay);
    uikit::TweenWidth::Begin(w, duration, to);
}

void TweenUtil::BeginTweenHeight(GameObject* go, std::int32_t from, std::int32_t to, float duration, float delay) {
    GameObject& g = Need(go, "BeginTweenHeight");
    uikit::UIWidget& w = WidgetOf(g, "BeginTweenHeight");
    Prepare<uikit::TweenHeight>(g, from, delay);
    uikit::TweenHeight::Begin(w, duration, to);
}

// ---- positions ----

void TweenUtil::PositionWorld(GameObject* go, float fromX, float fromY, float toX, float toY, float duration) {
    // Both ends lie at world z 0, so the object's own depth is dropped at the start.
    Position(go, {fromX, fromY, 0.0f}, {toX, toY, 0.0f}, true, duration, 0.0f, "PositionWorld");
}
void TweenUtil::PositionWorldWD(GameObject* go, float fromX, float fromY, float toX, float toY, float duration,
                                float delay) {
    Position(go, {fromX, fromY, 0.0f}, {toX, toY, 0.0f}, true, duration, delay, "PositionWorldWD");
}
void TweenUtil::PositionLocal(GameObject* go, float fromX, float fromY, float toX, float toY, float duration) {
    Position(go, {fromX, fromY, 0.0f}, {toX, toY, 0.0f}, false, duration, 0.0f, "PositionLocal");
}
void TweenUtil::PositionLocalWD(GameObject* go, float fromX, float fromY, float toX, float toY, float duration,
                                float delay) {
    Position(go, {fromX, fromY, 0.0f}, {toX, toY, 0.0f}, false, duration, delay, "PositionLocalWD");
}
void TweenUtil::PositionWorldTo(GameObject* go, float x, float y, float duration) {
    // Only the start keeps its z: an object at (5, 6, 7) sent to (1, 2) goes from (5, 6, 7) to (1,
    // 2, 0).
    Position(go, Need(go, "PositionWorldTo").position(), {x, y, 0.0f}, true, duration, 0.0f, "PositionWorldTo");
}
void TweenUtil::PositionWorldToWD(GameObject* go, float x, float y, float duration, float delay) {
    // The start is read when the call is made, not when the delay ends.
    Position(go, Need(go, "PositionWorldToWD").position(), {x, y, 0.0f}, true, duration, delay, "PositionWorldToWD");
}
void TweenUtil::PositionLocalTo(GameObject* go, float x, float y, float duration) {
    Position(go, Need(go, "PositionLocalTo").localPosition, {x, y, 0.0f}, false, duration, 0.0f, "PositionLocalTo");
}
void TweenUtil::PositionLocalToWD(GameObject* go, float x, float y, float duration, float delay) {
    Position(go, Need(go, "PositionLocalToWD").localPosition, {x, y, 0.0f}, false, duration, delay, "PositionLocalToWD");
}
void TweenUtil::PositionWorldToObject(GameObject* go, GameObject* other, float duration, float delay) {
    // The target is read once, so the tween heads for where other stood at the call and does not
    // follow it. An absent go and an absent other give the same message.
    const Vector3 target = Need(other, "PositionWorldToObject").position();
    Position(go, Need(go, "PositionWorldToObject").position(), target, true, duration, delay, "PositionWorldToObject");
}
void TweenUtil::PositionLocalToObject(GameObject* go, GameObject* other, float duration, float delay) {
    // Local coordinates are copied as plain numbers: if other sits at local (10, 0, 0) under
    // another parent, go heads for (10, 0, 0) under its own.
    const Vector3 target = Need(other, "PositionLocalToObject").localPosition;
    Position(go, Need(go, "PositionLocalToObject").localPosition, target, false, duration, delay, "PositionLocalToObject");
}

// ---- scales ----

void TweenUtil::ScaleToOne(GameObject* go, float duration) {
    ScaleFrom(go, Need(go, "ScaleToOne").localScale, Vector3::one(), duration, 0.0f, "ScaleToOne");
}
void TweenUtil::ScaleToOneWD(GameObject* go, float duration, float delay) {
    ScaleFrom(go, Need(go, "ScaleToOneWD").localScale, Vector3::one(), duration, delay, "ScaleToOneWD");
}
void TweenUtil::ScaleToZero(GameObject* go, float duration) {
    // Nothing here deactivates the object at the end; it is only scaled down to nothing.
    ScaleFrom(go, Need(go, "ScaleToZero").localScale, Vector3::zero(), duration, 0.0f, "ScaleToZero");
}
void TweenUtil::ScaleToZeroWD(GameObject* go, float duration, float delay) {
    ScaleFrom(go, Need(go, "ScaleToZeroWD").localScale, Vector3::zero(), duration, delay, "ScaleToZeroWD");
}
void TweenUtil::Scale(GameObject* go, float fromX, float fromY, float toX, float toY, float duration) {
    // z is 0 at both ends, so the object is flat from the start: 1, 1 to 2, 2 runs from (1, 1, 0)
    // to (2, 2, 0).
    ScaleFrom(go, {fromX, fromY, 0.0f}, {toX, toY, 0.0f}, duration, 0.0f, "Scale");
}
void TweenUtil::ScaleWD(GameObject* go, float fromX, float fromY, float toX, float toY, float duration, float delay) {
    ScaleFrom(go, {fromX, fromY, 0.0f}, {toX, toY, 0.0f}, duration, delay, "ScaleWD");
}
void TweenUtil::ScaleTo(GameObject* go, float x, float y, float duration) {
    // From (1, 1, 1), a call with 2 and 2 runs to (2, 2, 0); ScaleToOne is the form that ends with
    // z at 1.
    ScaleFrom(go, Need(go, "ScaleTo").localScale, {x, y, 0.0f}, duration, 0.0f, "ScaleTo");
}
void TweenUtil::ScaleToWD(GameObject* go, float x, float y, float duration, float delay) {
    ScaleFrom(go, Need(go, "ScaleToWD").localScale, {x, y, 0.0f}, duration, delay, "ScaleToWD");
}
void TweenUtil::ScaleToObject(GameObject* go, GameObject* other, float duration, float delay) {
    const Vector3 target = Need(other, "ScaleToObject").localScale;
    ScaleFrom(go, Need(go, "ScaleToObject").localScale, target, duration, delay, "ScaleToObject");
}

// ---- rotations ----

void TweenUtil::Rotation(GameObject* go, float fromX, float fromY, float fromZ, float toX, float toY, float toZ,
                         float duration) {
    // The angles become quaternions before the tween, so whole turns are lost: 0 and 360 on one
    // axis are the same orientation.
    Rotate(go, EulerDegrees({fromX, fromY, fromZ}), EulerDegrees({toX, toY, toZ}), duration, 0.0f, "Rotation");
}
void TweenUtil::RotationWD(GameObject* go, float fromX, float fromY, float fromZ, float toX, float toY, float toZ,
                           float duration, float delay) {
    Rotate(go, EulerDegrees({fromX, fromY, fromZ}), EulerDegrees({toX, toY, toZ}), duration, delay, "RotationWD");
}
void TweenUtil::RotatioTo(GameObject* go, float x, float y, float z, float duration) {
    Rotate(go, Need(go, "RotatioTo").localRotation(), EulerDegrees({x, y, z}), duration, 0.0f, "RotatioTo");
}
void TweenUtil::RotationXWD(GameObject* go, float from, float to, float duration, float delay) {
    // y and z are 0 at both ends, so a turn the object had about them is dropped at the start.
    Rotate(go, EulerDegrees({from, 0.0f, 0.0f}), EulerDegrees({to, 0.0f, 0.0f}), duration, delay, "RotationXWD");
}
void TweenUtil::RotationXToWD(GameObject* go, float angle, float duration, float delay) {
    // The target sets all three angles: an object turned 45 about y and sent to 30 about x aims at
    // (30, 0, 0), not (30, 45, 0).
    Rotate(go, Need(go, "RotationXToWD").localRotation(), EulerDegrees({angle, 0.0f, 0.0f}), duration, delay,
           "RotationXToWD");
}
void TweenUtil::RotationYWD(GameObject* go, float from, float to, float duration, float delay) {
    Rotate(go, EulerDegrees({0.0f, from, 0.0f}), EulerDegrees({0.0f, to, 0.0f}), duration, delay, "RotationYWD");
}
void TweenUtil::RotationYToWD(GameObject* go, float angle, float duration, float delay) {
    Rotate(go, Need(go, "RotationYToWD").localRotation(), EulerDegrees({0.0f, angle, 0.0f}), duration, delay,
           "RotationYToWD");
}
void TweenUtil::RotationZWD(GameObject* go, float from, float to, float duration, float delay) {
    Rotate(go, EulerDegrees({0.0f, 0.0f, from}), EulerDegrees({0.0f, 0.0f, to}), duration, delay, "RotationZWD");
}
void TweenUtil::RotationZToWD(GameObject* go, float angle, float duration, float delay) {
    // An object tilted about x or y is straightened on the way, since both are 0 in the target.
    Rotate(go, Need(go, "RotationZToWD").localRotation(), EulerDegrees({0.0f, 0.0f, angle}), duration, delay,
           "RotationZToWD");
}

// ---- others ----

void TweenUtil::CleanAllTween(GameObject* go) {
    // Disabling leaves the tweeners on the object, so a later starter finds them again through
    // GetOrAdd. Path tweens are ended by PathTweenStop instead.
    for (const auto& t : Need(go, "CleanAllTween").GetComponents<uikit::UITweener>()) t->set_enabled(false);
}

std::vector<Vector3>& TweenUtil::path() {
    // Created on the first call and kept for the life of the process, so points survive from one
    // move to the next.
    static std::vector<Vector3> points;
    return points;
}

// Points add up until cleared: add A and B, move, add C, move again, and the second move runs
// through A, B and C.
void TweenUtil::AddPathTweenPoint(float x, float y, float z) { path().push_back({x, y, z}); }

void TweenUtil::ClearPathTweenPoints() { path().clear(); }

tween::PathTweenArgs TweenUtil::MoveArgs(GameObject& go, float duration, float delay, bool isLocal,
                                         const std::string& easeType, bool onStart, bool onUpdate, bool onComplete) {
    tween::PathTweenArgs args = Common(go, duration, delay, isLocal, easeType, onStart, onUpdate, onComplete);
    // The copy lets a script clear or refill the list right after starting a move.
    args["path"] = std::vector<Vector3>(path());
    return args;
}

tween::PathTweenArgs TweenUtil::RotateArgs(GameObject& go, float duration, float delay, bool isLocal, float x, float y,
                                           float z, const std::string& easeType, bool onStart, bool onUpdate,
                                           bool onComplete) {
    tween::PathTweenArgs args = Common(go, duration, delay, isLocal, easeType, onStart, onUpdate, onComplete);
    // Stays in degrees: 90 is stored as 90, without the factor that EulerDegrees applies.
    args["amount"] = Vector3{x, y, z};
    return args;
}

void TweenUtil::AddPathTweenMove(GameObject* go, float duration, float delay, bool isLocal, const std::string& easeType,
                                 bool onStart, bool onUpdate, bool onComplete) {
    GameObject& g = Need(go, "AddPathTweenMove");
    tween::PathTween::MoveTo(g, MoveArgs(g, duration, delay, isLocal, easeType, onStart, onUpdate, onComplete));
}

void TweenUtil::AddPathTweenRotateAdd(GameObject* go, float duration, float delay, bool isLocal, float x, float y,
                                      float z, const std::string& easeType, bool onStart, bool onUpdate,
                                      bool onComplete) {
    GameObject& g = Need(go, "AddPathTweenRotateAdd");
    // The amount is a turn to add, not a target as in RotatioTo, and the shared point list plays
    // no part.
    tween::PathTween::RotateBy(g, RotateArgs(g, duration, delay, isLocal, x, y, z, easeType, onStart, onUpdate, onComplete));
}

// Needs a live object too: stopping on an absent one throws instead of being ignored.
void TweenUtil::PathTweenStop(GameObject* go) { tween::PathTween::Stop(Need(go, "PathTweenStop")); }
