/*
 * Owns the single engine instance and drives its frames. Start prepares folders, scenes and
 * subsystems before publishing the instance, Step runs one frame in a fixed order, and Run repeats
 * Step at the target rate until quit or a frame limit. Shutdown delivers the quit event, destroys
 * the objects, closes the stores and resets the subsystems, so that another Start can follow. Post
 * hands work to the frame loop through a locked queue. Callbacks, posted tasks and shutdown
 * listeners run guarded, so their exceptions are logged instead of ending the loop.
 */
#include "engine/Engine.h"

#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <map>
#include <stdexcept>
#include <system_error>

#include "EngineInternal.h"
#include "engine/Debug.h"
#include "engine/ImageDecoding.h"
#include "engine/Input.h"
#include "engine/Capture.h"
#include "engine/Clipboard.h"
#include "engine/Device.h"
#include "engine/GUI.h"
#include "engine/Physics.h"
#include "engine/Preferences.h"
#include "engine/ProfilerRecorder.h"
#include "engine/SecureStorage.h"
#include "engine/SystemInfo.h"
#include "engine/WebRequest.h"

namespace engine {

// Adds nothing to EngineState. Deriving from it lets the detail functions work on the state
// without needing the private Impl type.
struct Engine::Impl : detail::EngineState {};

namespace {

std::unique_ptr<Engine> g_engine;
// Start points this into the Impl owned by g_engine, and Shutdown clears it before that object
// dies.
detail::EngineState* g_state = nullptr;
// Together with the process id, this gives each engine started in one process its own temporary
// folder.
std::atomic<int> g_folderCounter{0};
// The thread that started the running engine; read from any thread (default id: none).
std::atomic<std::thread::id> g_mainThread{};

// Lives outside the engine: Shutdown calls the listeners but does not remove them, so they fire
// again for a later engine.
struct ShutdownListeners {
    std::mutex mutex;
    std::map<int, std::function<void()>> listeners;
    int nextId = 1;
};

ShutdownListeners& Listeners() {
    static ShutdownListeners listeners;
    return listeners;
}

// The size check keeps the root "/" intact, while "/data//" becomes "/data".
std::string WithoutTrailingSlash(std::string path) {
    while (path.size() > 1 && path.back() == '/') path.pop_back();
    return path;
}

void CreateFolder(const std::string& path, const char* what) {
    std::error_code ec;
    std::filesystem::create_directories(path, ec);
    if (ec) throw std::runtime_error(std::string("Cannot create the ") + what + " folder '" + path + "': " + ec.message());
}

// Runs a piece of foreign code and turns whatever it throws into a log entry naming the place, so
// the steps after it still run.
template <class F>
void Guarded(const char* where, F&& f) {
    try {
        f();
    } catch (...) {
        detail::LogCallbackException(std::current_exception(), where);
    }
}

}  // namespace

namespace detail {

EngineState* State() { return g_state; }

EngineState& RequireState() {
    if (g_state == nullptr) throw std::logic_error("The engine is not started");
    return *g_state;
}

void SetState(EngineState* state) { g_state = state; }

// Rethrowing is the way to look inside an exception_ptr. The pointer must not be null.
std::string DescribeException(std::exception_ptr error) {
    try {
        std::rethrow_exception(error);
    } catch (const std::exception& e) {
        return e.what();
    } catch (...) {
        return "unknown exception";
    }
}

void LogCallbackException(std::exception_ptr error, std::string_view where) {
    Debug::LogException(DescribeException(error), "at " + std::string(where));
}

// Builds a location such as "Door.Update (object 'Gate')"; the object part is left out when the
// component has no game object.
void LogHookException(std::exception_ptr error, const Component& component, const char* hook) {
    std::string where = component.TypeName() + "." + hook;
    if (const GameObject* o = component.gameObject()) where += " (object '" + o->name() + "')";
    LogCallbackException(error, where);
}

}  // namespace detail

namespace {

void RunCallbacks(detail::EngineState& s, FramePhase phase) {
    // Walks by index and rereads the size, because a callback may add entries and reallocate the
    // vector. One added for the same phase runs in this same pass.
    for (std::size_t i = 0; i < s.callbacks.size(); ++i) {
        if (s.callbacks[i].phase != phase || s.callbacks[i].id == 0) continue;
        std::shared_ptr<std::function<void()>> callback = s.callbacks[i].callback;  // the list may change meanwhile
        Guarded("frame callback", *callback);
    }
}

void RunPosted(detail::EngineState& s) {
    {
        // Only the swap is locked. The tasks run unlocked and may call Post themselves; what they
        // add waits for the next RunPosted.
        std::lock_guard lock(s.postMutex);
        s.postedBatch.clear();
        std::swap(s.postedBatch, s.posted);
    }
    for (auto& task : s.postedBatch) Guarded("posted task", task);
    s.postedBatch.clear();
}

}  // namespace

Engine::Engine(EngineConfig config) : impl_(std::make_unique<Impl>()) {
    detail::EngineState& s = *impl_;
    s.clock = config.clock ? config.clock : std::make_shared<SystemClock>();
    // Written back so that config().clock and clock() name the same object when the default was
    // used.
    config.clock = s.clock;

    std::filesystem::path base;
    // A root given by the caller is only trimmed. An empty one becomes a subfolder of one
    // temporary base, created on first need and listed in ownedFolders. Shutdown deletes only the
    // listed folders, so the caller's own are kept.
    auto resolve = [&](std::string& root, const char* name) {
        if (!root.empty()) {
            root = WithoutTrailingSlash(root);
            return;
        }
        if (base.empty()) {
            base = std::filesystem::temp_directory_path() /
                   ("radav-engine-" + std::to_string(getpid()) + "-" + std::to_string(g_folderCounter.fetch_add(1)));
            std::error_code ec;
            // An earlier process with the same id may have left this folder behind.
            std::filesystem::remove_all(base, ec);
            CreateFolder(base.string(), "engine");
            s.ownedFolders.push_back(base);
        }
        root = (base / name).string();
        CreateFolder(root, name);
    };
    resolve(config.persistentRoot, "persistent");
    resolve(config.temporaryRoot, "temporary");
    resolve(config.streamingRoot, "streaming");
    resolve(config.dataRoot, "data");
    resolve(config.resourcesRoot, "resources");
    // Of the roots given by the caller, only these two are created if absent; the other three are
    // taken as they are.
    CreateFolder(config.persistentRoot, "persistent-data");
    CreateFolder(config.temporaryRoot, "temporary-cache");

    s.active = std::make_unique<Scene>(config.sceneName);
    s.kept = std::make_unique<Scene>("DontDestroyOnLoad");
    s.mainThread = std::this_thread::get_id();
    // Moved last, because the lines above still read the config.
    s.config = std::move(config);
}

Engine::~Engine() = default;

Engine& Engine::Start(EngineConfig config) {
    if (g_engine) throw std::logic_error("The engine is already started");
    // Held locally until the resets have run: if one of them throws, g_engine is still null and
    // Start can be tried again.
    std::unique_ptr<Engine> engine(new Engine(std::move(config)));
    // Refers into the heap-allocated Impl, so it stays valid when the owning pointer moves to
    // g_engine.
    const EngineConfig& c = engine->impl_->config;
    detail::ResetTime(engine->impl_->clock);
    detail::ResetApplication(c, {c.persistentRoot, c.temporaryRoot, c.streamingRoot, c.dataRoot, c.resourcesRoot});
    detail::ResetInput(c.screenWidth, c.screenHeight);
    detail::ResetSystemInfo();
    ProfilerRecorder::Reset();
    FrameTimingManager::Reset();
    g_engine = std::move(engine);
    g_state = g_engine->impl_.get();
    g_mainThread.store(g_state->mainThread, std::memory_order_release);
    const std::filesystem::path persistent(c.persistentRoot);
    Preferences::SetStorePath(persistent / Preferences::kFileName);
    SecureStorage::SetStorePath(persistent / SecureStorage::kFileName);
    return *g_engine;
}

Engine& Engine::Get() {
    if (!g_engine) throw std::logic_error("The engine is not started");
    return *g_engine;
}

bool Engine::IsStarted() { return static_cast<bool>(g_engine); }

bool Engine::IsMainThread() {
    // Loaded once so that both tests see the same value. With no engine running, the answer is
    // false on every thread.
    const std::thread::id main = g_mainThread.load(std::memory_order_acquire);
    return main != std::thread::id{} && main == std::this_thread::get_id();
}

void Engine::Shutdown() {
    if (!g_engine) return;
    detail::EngineState& s = *g_engine->impl_;
    // A frame in progress still uses the state that is about to be destroyed.
    if (s.inFrame) throw std::logic_error("Engine::Shutdown cannot run inside a frame");
    // Run may have sent Quit already; the flag keeps it to one delivery per engine.
    if (!s.quitDelivered) {
        s.quitDelivered = true;
        detail::Lifecycle::Broadcast(detail::Lifecycle::AppEvent::Quit, false);
    }
    detail::Lifecycle::DestroyEverything(s);
    s.routines.clear();  // every host is gone, and its routines with it
    s.endOfFrame.clear();
    s.startQueue.clear();

    std::vector<std::function<void()>> listeners;
    {
        // Listeners are copied out so that they can add or remove listeners without blocking on
        // this mutex. They run before the stores close.
        std::lock_guard lock(Listeners().mutex);
        for (auto& [id, listener] : Listeners().listeners) listeners.push_back(listener);
    }
    for (auto& listener : listeners) Guarded("shutdown listener", listener);
    Guarded("web request shutdown", [] { WebRequest::Shutdown(); });
    Guarded("preference store", [] { Preferences::Close(); });
    Guarded("secure storage", [] { SecureStorage::Close(); });
    // Comes after the stores are closed, since their files lie under the persistent root, which
    // may be inside one of these folders.
    for (const auto& folder : s.ownedFolders) {
        std::error_code ec;
        std::filesystem::remove_all(folder, ec);
    }

    detail::ResetTime(nullptr);
    detail::ResetApplicationDefaults();
    detail::ResetInput(0, 0);
    detail::ResetSystemInfo();
    Debug::SetFilterLogType(LogType::Exception);
    Debug::RemoveAllMessageHandlers();
    Physics::Reset();
    Clipboard::Reset();
    GUI::Reset();
    LocationService::Reset();
    Handheld::Reset();
    ScreenBuffer::Reset();
    ProfilerRecorder::Reset();
    FrameTimingManager::Reset();
    SetImageBudget({});

    g_mainThread.store(std::thread::id{}, std::memory_order_release);
    g_state = nullptr;
    // Emptying g_engine first makes IsStarted() false and Get() throw while the remaining state is
    // being destroyed.
    std::unique_ptr<Engine> engine = std::move(g_engine);
    engine.reset();
}

void Engine::Step(float dt) {
    detail::EngineState& s = *impl_;
    if (s.inFrame) throw std::logic_error("Engine::Step cannot run inside a frame");
    // The negated comparison rejects NaN as well as negative values; isfinite adds infinity. Zero
    // is a valid frame time.
    if (!(dt >= 0.0f) || !std::isfinite(dt)) throw std::invalid_argument("Engine::Step needs a finite frame time of 0 or more");
    s.inFrame = true;
    // The whole frame is the player-loop marker and the frame's CPU time; its end closes the
    // profiler frame.
    struct FrameScope {
        detail::EngineState& state;
        std::chrono::steady_clock::time_point start = std::chrono::steady_clock::now();
        ~FrameScope() {
            const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - start).count();
            ProfilerRecorder::AddSample(ProfilerCategory::Internal, ProfilerMarkers::PlayerLoop, ns);
            ProfilerRecorder::EndFrame();
            // Nanoseconds become milliseconds here: 16700000 ns is passed on as 16.7.
            FrameTimingManager::FrameCompleted(static_cast<double>(ns) / 1e6);
            state.inFrame = false;
        }
    } scope{s};

    // Time and input move on first, so the posted tasks and callbacks below already run against
    // the new frame.
    detail::AdvanceTime(dt);
    detail::BeginInputFrame();
    RunPosted(s);
    LocationService::Tick();
    RunCallbacks(s, FramePhase::FrameStart);

    detail::Lifecycle::RunStartQueue(s);
    detail::RunFixedSteps([&s] { detail::Lifecycle::RunList(s, detail::kFixedUpdateList); });
    {
        ProfilerScope timed(ProfilerCategory::Scripts, ProfilerMarkers::BehaviourUpdate);
        detail::Lifecycle::RunList(s, detail::kUpdateList);
    }
    {
        ProfilerScope timed(ProfilerCategory::Scripts, ProfilerMarkers::Coroutines);
        // Finished requests are delivered before the routines resume, so a routine can react to a
        // result in the same frame.
        Guarded("web request delivery", [] { WebRequest::PumpCompleted(); });
        RunCallbacks(s, FramePhase::BeforeRoutines);
        detail::Scheduler::ResumeRoutines(s);
    }
    {
        ProfilerScope timed(ProfilerCategory::Scripts, ProfilerMarkers::LateBehaviourUpdate);
        detail::Lifecycle::RunList(s, detail::kLateUpdateList);
    }
    GUI::BeginPass();
    detail::Lifecycle::RunList(s, detail::kGUIList);
    detail::RenderFrame();
    detail::Scheduler::ResumeEndOfFrame(s);
    // Runs after rendering and the end-of-frame routines, so objects queued for destruction
    // earlier in the frame are still there for those steps.
    detail::Lifecycle::RunDestroyQueue(s);
    RunCallbacks(s, FramePhase::FrameEnd);

    // Drops the callbacks that RemoveFrameCallback only marked during the frame; no loop is
    // walking the list by now.
    std::erase_if(s.callbacks, [](const detail::FrameCallback& c) { return c.id == 0; });
    s.graveyard.clear();
}

// Plays frames until quit is requested or maxFrames is reached; a negative maxFrames means no
// limit. Afterwards the objects are destroyed, but the engine stays started until Shutdown.
int Engine::Run(int maxFrames) {
    detail::EngineState& s = *impl_;
    if (s.inFrame) throw std::logic_error("Engine::Run cannot run inside a frame");
    Clock& clock = *s.clock;
    // Evaluated anew for each use, so a changed target rate takes effect at once. A rate of 30
    // gives about 0.033 s; zero or less falls back to 60.
    auto interval = [] {
        const int fps = Application::targetFrameRate();
        return 1.0 / (fps > 0 ? fps : 60);
    };
    int frames = 0;
    double last = clock.Seconds();
    while (!s.quitRequested && (maxFrames < 0 || frames < maxFrames)) {
        if (s.paused) {
            // In the background: no frames, but posted work (which may resume the app) still runs.
            RunPosted(s);
            // Without this wait the paused loop would spin at full speed.
            clock.SleepUntil(clock.Seconds() + interval());
            continue;
        }
        const double start = clock.Seconds();
        // The first frame has no predecessor to measure from, so it gets the nominal interval,
        // about 0.0167 s at 60 frames per second.
        const float dt = frames == 0 ? static_cast<float>(interval()) : static_cast<float>(start - last);
        last = start;
        Step(dt);
        ++frames;
        // Tested again here so that the last frame is not followed by a pointless wait.
        if (s.quitRequested || (maxFrames >= 0 && frames >= maxFrames)) break;
        // The wait counts toward the next frame's profiler values.
        const double waitStart = clock.Seconds();
        // The deadline counts from the frame's start, so work is absorbed: 5 ms of work at 60
        // frames per second leaves about 11.7 ms to sleep.
        clock.SleepUntil(start + interval());
        ProfilerRecorder::AddSample(ProfilerCategory::Internal, ProfilerMarkers::WaitForTargetFPS,
                                    static_cast<std::int64_t>((clock.Seconds() - waitStart) * 1e9));
    }
    // Setting the flag here stops a later Shutdown from sending Quit a second time.
    if (!s.quitDelivered) {
        s.quitDelivered = true;
        detail::Lifecycle::Broadcast(detail::Lifecycle::AppEvent::Quit, false);
    }
    detail::Lifecycle::DestroyEverything(s);
    return 0;
}

void Engine::InjectPause(bool paused) {
    detail::EngineState& s = *impl_;
    // Repeating the current state sends no event. The new value is stored before the broadcast, so
    // hooks that query paused() see it.
    if (s.paused == paused) return;
    s.paused = paused;
    detail::Lifecycle::Broadcast(detail::Lifecycle::AppEvent::Pause, paused);
}

void Engine::InjectFocus(bool focused) {
    detail::EngineState& s = *impl_;
    if (s.focused == focused) return;
    s.focused = focused;
    detail::Lifecycle::Broadcast(detail::Lifecycle::AppEvent::Focus, focused);
}

// Only sets a flag: a frame in progress completes, and Run leaves its loop at the next check.
void Engine::RequestQuit() { impl_->quitRequested = true; }
bool Engine::quitRequested() const { return impl_->quitRequested; }
bool Engine::paused() const { return impl_->paused; }
bool Engine::focused() const { return impl_->focused; }
bool Engine::inFrame() const { return impl_->inFrame; }
const EngineConfig& Engine::config() const { return impl_->config; }
Clock& Engine::clock() { return *impl_->clock; }

// May be called from any thread while the engine exists. Empty functions are dropped, because
// calling one would throw. The task runs in the next frame, or in the pause loop of Run.
void Engine::Post(std::function<void()> task) {
    if (!task) return;
    std::lock_guard lock(impl_->postMutex);
    impl_->posted.push_back(std::move(task));
}

int Engine::AddFrameCallback(FramePhase phase, std::function<void()> callback) {
    if (!callback) throw std::invalid_argument("AddFrameCallback: no callback");
    detail::EngineState& s = *impl_;
    const int id = s.nextCallbackId++;
    // Shared ownership lets RunCallbacks keep the function alive while it runs, even if the list
    // is changed meanwhile.
    s.callbacks.push_back({id, phase, std::make_shared<std::function<void()>>(std::move(callback))});
    return id;
}

void Engine::RemoveFrameCallback(int id) {
    for (auto& c : impl_->callbacks) {
        // During a frame the entry is only marked, as erasing it would shift the indexes
        // RunCallbacks is walking. A marked callback is skipped from then on.
        if (c.id == id && id != 0) c.id = 0;
    }
    if (!impl_->inFrame) std::erase_if(impl_->callbacks, [](const detail::FrameCallback& c) { return c.id == 0; });
}

// Needs no running engine. The returned id stays valid across engine restarts until
// RemoveShutdownListener is called with it.
int Engine::AddShutdownListener(std::function<void()> listener) {
    if (!listener) throw std::invalid_argument("AddShutdownListener: no listener");
    auto& l = Listeners();
    std::lock_guard lock(l.mutex);
    const int id = l.nextId++;
    l.listeners.emplace(id, std::move(listener));
    return id;
}

void Engine::RemoveShutdownListener(int id) {
    auto& l = Listeners();
    std::lock_guard lock(l.mutex);
    l.listeners.erase(id);
}

}  // namespace engine
