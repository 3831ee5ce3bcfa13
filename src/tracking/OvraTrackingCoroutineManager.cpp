/*
 * Hosts the tracking routines on one kept scene object, created on demand and found through a
 * file-level pointer. Each started routine is wrapped so that its normal end or its exception
 * removes its handle from the active set and the tag map. The stop calls remove the handles
 * themselves before they stop the coroutines, so the wrapper stays silent then. Counting first
 * sweeps out handles that finished without either path, and teardown stops whatever is left.
 */
#include "tracking/OvraTrackingCoroutineManager.h"

#include <vector>

#include "engine/Engine.h"
#include "engine/GameObject.h"
#include "engine/Scene.h"

namespace Wexo_SDK {
namespace {

OvraTrackingCoroutineManager* g_instance = nullptr;

// Runs the routine in place, then takes its own handle out of the host's books: when it ends
// or fails, not when it is stopped (its stopper has done that).
engine::Routine Managed(engine::Routine routine, std::shared_ptr<std::function<void()>> done) {
    struct OnEnd {
        std::shared_ptr<std::function<void()>> done;
        bool finished = false;
        ~OnEnd() {
            // A frame destroyed while suspended leaves finished false with no exception in flight,
            // so a stopped routine makes no call here. The callback is still empty if the routine
            // ends inside StartCoroutine, before the handle is known.
            if ((finished || std::uncaught_exceptions() > 0) && *done) (*done)();
        }
    } onEnd{std::move(done)};
    co_await std::move(routine);
    onEnd.finished = true;
}

}  // namespace

bool OvraTrackingCoroutineManager::HasInstance() { return g_instance && engine::Object::IsAlive(g_instance); }

ICoroutineManager* OvraTrackingCoroutineManager::Instance() {
    if (!HasInstance()) {
        std::shared_ptr<engine::GameObject> object = engine::GameObject::Create(std::string(kObjectName));
        engine::DontDestroyOnLoad(object.get());
        g_instance = object->AddComponent<OvraTrackingCoroutineManager>().get();
    }
    return g_instance;
}

void OvraTrackingCoroutineManager::ReleaseInstance() {
    if (!g_instance) return;
    OvraTrackingCoroutineManager* host = g_instance;
    // Cleared before anything is stopped, so code that runs during the teardown and asks for the
    // host does not get the one going away.
    g_instance = nullptr;
    if (!engine::Object::IsAlive(host)) return;
    host->StopAllManagedCoroutines();
    if (engine::GameObject* object = host->gameObject(); object && engine::Object::IsAlive(object)) {
        if (engine::Engine::IsStarted()) engine::Destroy(object);
        else engine::DestroyImmediate(object);
    }
}

RoutineHandle OvraTrackingCoroutineManager::StartManagedCoroutine(engine::Routine routine) {
    return StartManagedCoroutine(std::move(routine), {});
}

RoutineHandle OvraTrackingCoroutineManager::StartManagedCoroutine(engine::Routine routine, std::string_view tag) {
    auto done = std::make_shared<std::function<void()>>();
    RoutineHandle handle = StartCoroutine(Managed(std::move(routine), done));
    if (!handle || handle->isDone()) return handle;  // ended in its first step
    activeCoroutines_.insert(handle);
    if (!tag.empty()) coroutineTags_[handle] = std::string(tag);
    // The wrapper's frame owns this callback, so a strong handle in it could keep the coroutine
    // alive through itself.
    std::weak_ptr<engine::Coroutine> weak = handle;
    *done = [this, weak] {
        if (RoutineHandle h = weak.lock()) Forget(h);
    };
    return handle;
}

void OvraTrackingCoroutineManager::Forget(const RoutineHandle& handle) {
    activeCoroutines_.erase(handle);
    coroutineTags_.erase(handle);
}

void OvraTrackingCoroutineManager::Prune() {
    // Routines that ended without passing their end (stopped with the object, for example).
    for (auto it = activeCoroutines_.begin(); it != activeCoroutines_.end();) {
        if ((*it)->isDone()) {
            // The tag goes first, because its key is read through the iterator that the next line
            // invalidates.
            coroutineTags_.erase(*it);
            it = activeCoroutines_.erase(it);
        } else {
            ++it;
        }
    }
}

void OvraTrackingCoroutineManager::StopManagedCoroutine(const RoutineHandle& coroutine) {
    if (!coroutine || !activeCoroutines_.count(coroutine)) return;
    // The argument may refer to the very element of the set that Forget erases, so a copy keeps
    // the handle valid for StopCoroutine.
    RoutineHandle keep = coroutine;
    Forget(keep);
    StopCoroutine(keep);
}

void OvraTrackingCoroutineManager::StopAllManagedCoroutines() {
    std::set<RoutineHandle> running;
    // Stopping works on a detached set, so changes to activeCoroutines_ in the meantime cannot
    // upset the loop.
    running.swap(activeCoroutines_);
    coroutineTags_.clear();
    for (const RoutineHandle& h : running) {
        if (h) StopCoroutine(h);
    }
}

void OvraTrackingCoroutineManager::StopAllManagedCoroutines(std::string_view tag) {
    if (tag.empty()) return;
    // Collected first because Forget erases from the map being searched. The later check of the
    // active set skips a handle dropped while an earlier one was being stopped.
    std::vector<RoutineHandle> tagged;
    for (const auto& [h, t] : coroutineTags_) {
        if (t == tag) tagged.push_back(h);
    }
    for (const RoutineHandle& h : tagged) {
        if (!activeCoroutines_.count(h)) continue;
        Forget(h);
        StopCoroutine(h);
    }
}

int OvraTrackingCoroutineManager::GetActiveCoroutineCount(std::string_view tag) {
    Prune();
    if (tag.empty()) return static_cast<int>(activeCoroutines_.size());
    int n = 0;
    for (const auto& [h, t] : coroutineTags_) {
        if (t == tag && activeCoroutines_.count(h)) ++n;
    }
    return n;
}

int OvraTrackingCoroutineManager::ActiveCoroutineCount() {
    Prune();
    return static_cast<int>(activeCoroutines_.size());
}

void OvraTrackingCoroutineManager::OnDestroy() {
    StopAllManagedCoroutines();
    // A replacement host may already be registered when this one is destroyed at the end of the
    // frame; its pointer must survive.
    if (g_instance == this) g_instance = nullptr;
}

void OvraTrackingCoroutineManager::OnApplicationQuit() { ReleaseInstance(); }

}  // namespace Wexo_SDK
