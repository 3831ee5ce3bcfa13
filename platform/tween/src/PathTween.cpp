/*
 * Builds a path move or a rotation from a string-keyed argument map and hands it to the tweening
 * engine. Both starters check the map, create the tween, and then set delay, ease and callbacks on
 * the returned handle. Those late settings still count because creating a tween does not advance
 * it; it first moves in a later engine update. Notifications become callbacks that send a message
 * to a scene object.
 */
#include "tween/PathTween.h"

#include <stdexcept>

#include "engine/GameObject.h"
#include "tween/Tween.h"

namespace tween {
namespace {

using engine::GameObject;

// An absent key gives null; a value held as another alternative throws, as nothing is converted.
// The pointer leads into the map, so it is valid only while that entry is.
template <class T>
const T* Get(const PathTweenArgs& args, const char* key) {
    auto it = args.find(key);
    if (it == args.end()) return nullptr;
    const T* value = std::get_if<T>(&it->second);
    if (value == nullptr) throw std::invalid_argument(std::string("PathTween: the argument \"") + key + "\" has the wrong kind");
    return value;
}

// A message sender for one notification kind ("start", "update", "complete").
std::function<void()> Notice(const PathTweenArgs& args, GameObject& go, const std::string& kind) {
    const std::string* method = Get<std::string>(args, ("on" + kind).c_str());
    if (method == nullptr || method->empty()) return {};
    engine::Object* const* target = Get<engine::Object*>(args, ("on" + kind + "target").c_str());
    engine::Object* const* params = Get<engine::Object*>(args, ("on" + kind + "params").c_str());
    // A target key that holds null leaves no receiver, and does not fall back to the tweened
    // object: its messages are skipped.
    GameObject* receiver = target != nullptr ? dynamic_cast<GameObject*>(*target) : &go;
    if (target != nullptr && *target != nullptr && receiver == nullptr) {
        throw std::invalid_argument("PathTween: \"on" + kind + "target\" is not a scene object");
    }
    // Weak references, so a waiting callback does not keep the receiver or the argument alive.
    std::weak_ptr<engine::Object> receiverRef = receiver != nullptr ? receiver->weak_from_this() : std::weak_ptr<engine::Object>{};
    std::weak_ptr<engine::Object> paramRef =
        params != nullptr && *params != nullptr ? (*params)->weak_from_this() : std::weak_ptr<engine::Object>{};
    const bool hasParam = params != nullptr && *params != nullptr;
    return [receiverRef, paramRef, hasParam, name = *method] {
        auto r = receiverRef.lock();
        if (!r || r->IsDestroyed()) return;
        auto p = paramRef.lock();
        // An argument destroyed in the meantime is sent as null; the message itself still goes
        // out.
        engine::Object* arg = hasParam && p && !p->IsDestroyed() ? p.get() : nullptr;
        static_cast<GameObject*>(r.get())->SendObjectMessage(name, arg);
    };
}

void Configure(Tween& t, const PathTweenArgs& args, GameObject& go) {
    if (const float* delay = Get<float>(args, "delay")) t.SetDelay(*delay);
    Ease ease = Ease::Linear;
    if (const std::string* name = Get<std::string>(args, "easeType"); name != nullptr && !name->empty()) {
        auto found = EaseFromName(*name);
        if (!found) throw std::invalid_argument("PathTween: unknown ease \"" + *name + "\"");
        ease = *found;
    }
    // Set even when the map names no ease: an unset ease would run as the engine's default OutQuad
    // instead of linear.
    t.SetEase(ease);
    if (auto f = Notice(args, go, "start")) t.OnStart(std::move(f));
    if (auto f = Notice(args, go, "update")) t.OnUpdate(std::move(f));
    if (auto f = Notice(args, go, "complete")) t.OnComplete(std::move(f));
}

// Checks the whole map before a tween exists, so a bad map starts nothing.
void Validate(const PathTweenArgs& args, GameObject& go) {
    Notice(args, go, "start");
    Notice(args, go, "update");
    Notice(args, go, "complete");
    static_cast<void>(Get<float>(args, "delay"));
    if (const std::string* name = Get<std::string>(args, "easeType"); name != nullptr && !name->empty() && !EaseFromName(*name))
        throw std::invalid_argument("PathTween: unknown ease \"" + *name + "\"");
}

float Time(const PathTweenArgs& args) {
    const float* time = Get<float>(args, "time");
    return time != nullptr ? *time : 1.0f;
}

bool IsLocal(const PathTweenArgs& args) {
    const bool* local = Get<bool>(args, "islocal");
    return local != nullptr && *local;
}

}  // namespace

std::shared_ptr<Tween> PathTween::MoveTo(GameObject& go, const PathTweenArgs& args) {
    const auto* path = Get<std::vector<engine::Vector3>>(args, "path");
    if (path == nullptr || path->empty()) throw std::invalid_argument("PathTween.MoveTo: \"path\" needs at least one point");
    Validate(args, go);
    // Time and IsLocal may still throw on a wrong kind, but they are evaluated before the factory
    // is entered, so no tween exists yet.
    auto t = IsLocal(args) ? Tweens::LocalPath(go, *path, Time(args)) : Tweens::Path(go, *path, Time(args));
    Configure(*t, args, go);
    return t;
}

std::shared_ptr<Tween> PathTween::RotateBy(GameObject& go, const PathTweenArgs& args) {
    const auto* amount = Get<engine::Vector3>(args, "amount");
    if (amount == nullptr) throw std::invalid_argument("PathTween.RotateBy: \"amount\" is missing");
    Validate(args, go);
    // FastBeyond360 interpolates the Euler angles themselves, so full turns are kept: from 30
    // degrees with an amount of 720 the end is 750, and progress 0.5 writes 390.
    auto t = IsLocal(args) ? Tweens::LocalRotate(go, *amount, Time(args), RotateMode::FastBeyond360)
                           : Tweens::Rotate(go, *amount, Time(args), RotateMode::FastBeyond360);
    // Makes the amount an offset from the angles read at the start; without it the object would
    // turn to those angles. It has no effect once the tween has started.
    t->SetRelative(true);
    Configure(*t, args, go);
    return t;
}

// Matches by target, so tweens of this object made directly through Tweens end too, and no
// completion message is sent.
int PathTween::Stop(GameObject& go) { return Tweens::Kill(&go, false); }

}  // namespace tween
