#pragma once
// Engine-private state shared by the engine's source files.

#include <cstddef>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "engine/Component.h"
#include "engine/Coroutine.h"
#include "engine/Engine.h"
#include "engine/GameObject.h"
#include "engine/Scene.h"

namespace engine::detail {

// ---- time ----
struct TimeState {
    std::shared_ptr<Clock> clock;
    double startSeconds = 0.0;
    float delta = 0.0f;
    float unscaledDelta = 0.0f;
    float scale = 1.0f;
    double time = 0.0;
    double unscaledTime = 0.0;
    long long frame = 0;
    // Fixed steps: their length, the time the last one reached, the cap of one frame's steps.
    float fixedDelta = 0.02f;
    float maximumDelta = 1.0f / 3.0f;
    double fixedTime = 0.0;
    bool inFixedStep = false;
};
TimeState& TimeData();
// Runs `step` once for each whole fixed step that the frame's game time holds (at most
// maximumDeltaTime of it), with time() and deltaTime() reading the step's values meanwhile.
void RunFixedSteps(const std::function<void()>& step);
void ResetTime(std::shared_ptr<Clock> clock);
void AdvanceTime(float unscaledDelta);

// ---- application, input, device ----
struct AppRoots {
    std::string persistent, temporary, streaming, data, resources;
};
void ResetApplication(const EngineConfig& config, const AppRoots& roots);
void ResetApplicationDefaults();
void ResetInput(int width, int height);
void BeginInputFrame();
void ResetSystemInfo();

// Logs an exception escaping a callback, with where it came from.
void LogCallbackException(std::exception_ptr error, std::string_view where);
void LogHookException(std::exception_ptr error, const Component& component, const char* hook);

// ---- rendering (Rendering.cpp) ----
// The render pass of a frame, after the interface pass and before the end-of-frame routines.
void RenderFrame();

// ---- the engine's own state ----
enum HookList { kUpdateList = 0, kLateUpdateList = 1, kGUIList = 2, kFixedUpdateList = 3, kHookLists = 4 };

struct FrameCallback {
    int id;
    FramePhase phase;
    std::shared_ptr<std::function<void()>> callback;  // shared: a running callback survives its removal
};

struct EngineState {
    EngineConfig config;
    std::shared_ptr<Clock> clock;
    std::thread::id mainThread;

    std::unique_ptr<Scene> active;
    std::unique_ptr<Scene> kept;
    std::vector<std::unique_ptr<Scene>> retired;  // replaced by LoadScene, emptied at frame end

    std::vector<std::shared_ptr<GameBehaviour>> startQueue;
    std::vector<std::shared_ptr<GameBehaviour>> startBatch;
    std::vector<GameBehaviour*> lists[kHookLists];
    std::size_t holes[kHookLists] = {0, 0, 0, 0};  // emptied places, closed after the list's loop

    std::vector<std::shared_ptr<Coroutine>> routines;
    std::vector<std::shared_ptr<Coroutine>> endOfFrame;
    std::vector<std::shared_ptr<Coroutine>> endOfFrameBatch;

    std::vector<std::shared_ptr<Object>> destroyQueue;
    std::vector<std::shared_ptr<Object>> graveyard;  // destroyed during a frame, freed at its end

    bool inFrame = false;
    bool quitRequested = false;
    bool quitDelivered = false;
    bool paused = false;
    bool focused = true;

    std::mutex postMutex;
    std::vector<std::function<void()>> posted;
    std::vector<std::function<void()>> postedBatch;

    std::vector<FrameCallback> callbacks;
    int nextCallbackId = 1;

    std::vector<std::filesystem::path> ownedFolders;  // default roots, removed at shutdown
};

// The started engine's state, nullptr when none.
EngineState* State();
EngineState& RequireState();
void SetState(EngineState* state);

// Lifecycle of objects and components.
class Lifecycle {
public:
    static bool IsLive(const GameObject& object) {
        return object.scene_ != nullptr && object.activeInHierarchy_ && !object.dying_ && !object.IsDestroyed();
    }
    static void Attach(GameObject& object, const std::shared_ptr<Component>& component);
    // Recomputes activity and scene below `top` (whose scene is `topScene`) and runs the
    // wake / enable / disable hooks of what changed.
    static void Refresh(GameObject& top, Scene* topScene);
    static void SetEnabled(Behaviour& behaviour, bool enabled);
    static void Wake(GameBehaviour& behaviour);
    static void Enable(GameBehaviour& behaviour);
    static void Disable(GameBehaviour& behaviour);
    static void AddToLists(GameBehaviour& behaviour);
    static void RemoveFromLists(GameBehaviour& behaviour);
    static void RemoveFromList(GameBehaviour& behaviour, HookList list);
    static void RunStartQueue(EngineState& state);
    static void RunList(EngineState& state, HookList list);
    // The base version of a per-frame hook ran on b: it does not use the hook.
    static void BaseHookRan(GameBehaviour& b, HookList list);
    static void DestroyObjectNow(GameObject& object);
    static void DestroyComponentNow(Component& component);
    static void QueueDestroy(Object& object);
    static void RunDestroyQueue(EngineState& state);
    static void DestroyEverything(EngineState& state);
    // Detaches `object` from its owner (parent or scene roots) and returns the owning pointer.
    static std::shared_ptr<GameObject> Detach(GameObject& object);
    // Places a detached, ownerless object below parent (or as a root of its scene / the active scene).
    static void Place(const std::shared_ptr<GameObject>& object, GameObject* parent);
    static std::shared_ptr<GameObject> CopyTree(const GameObject& original);
    enum class AppEvent { Pause, Focus, Quit };
    // The application event to every enabled behaviour of an active object.
    static void Broadcast(AppEvent event, bool value);
    static void DeliverMessage(GameBehaviour& b, std::string_view method, const std::string& arg) { b.OnMessage(method, arg); }
    static void DeliverObjectMessage(GameBehaviour& b, std::string_view method, Object* arg) { b.OnObjectMessage(method, arg); }
    // Hierarchy hooks: children-changed on `parent`'s live behaviours; parent-changed on the
    // live behaviours of `moved` and everything below it.
    static void NotifyChildrenChanged(GameObject* parent);
    static void NotifyParentChanged(GameObject& moved);
    // OnWillRenderObject on the live behaviours of the object.
    static void NotifyWillRender(GameObject& object);
    static void DestroyAssetNow(Object& object);
    static std::uint16_t& Flags(GameBehaviour& b) { return b.state_; }
    static bool IsDying(const GameObject& o) { return o.dying_; }
    static Scene*& SceneOf(GameObject& o) { return o.scene_; }
    static std::vector<std::shared_ptr<GameObject>>& Roots(Scene& s) { return s.roots_; }
};

// Routine bookkeeping.
class Scheduler {
public:
    static void Add(const std::shared_ptr<Coroutine>& routine);
    static void Add(std::shared_ptr<Coroutine>&& routine);
    static void AddEndOfFrame(Coroutine& routine);
    static void ResumeRoutines(EngineState& state);
    static void ResumeEndOfFrame(EngineState& state);
    static void StopAll(GameBehaviour& host);
    static void LogRoutineException(std::exception_ptr error, const GameBehaviour* host);
};

// Writes the text of a caught exception.
std::string DescribeException(std::exception_ptr error);

}  // namespace engine::detail
