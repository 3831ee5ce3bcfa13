#pragma once
// The engine: one per process at a time, driven frame by frame on the main thread (the thread
// that called Start).
//
// A frame, in this order:
//   1. time update (Time values, input events of this frame), tasks posted with Post();
//   2. Start of the behaviours that have not started yet;
//   2a. fixed steps: FixedUpdate, once per whole Time::fixedDeltaTime the frame's scaled time
//      holds (capped by Time::maximumDeltaTime), with the step's time as Time::time();
//   3. Update;
//   4. routine phase: web-request results are delivered, then the routines whose wait is over
//      resume;
//   5. LateUpdate;
//   6. interface pass: OnGUI;
//   7. render pass (engine/Rendering.h): dirty panels rebuild, will-render per camera, draw
//      calls, image effects;
//   8. routines waiting for the end of the frame resume;
//   9. deferred destroys (Destroy, replaced scenes);
//  10. the profiler frame closes (engine/ProfilerRecorder.h: the markers timed in 3, 4 and 5 and
//      the whole step, and the frame's timing record).
// Step(dt) runs one frame with dt seconds of unscaled frame time (tests); Run() runs frames at
// the target frame rate, measuring the frame time on the clock, until quit (the player).
//
// Start attaches the app folders, the preference store and the secure storage; Shutdown
// destroys every scene object, detaches the stores, stops web transfers, and resets time,
// application, input and device values, the log filter and log hooks, so each test starts
// clean. Shutdown listeners (AddShutdownListener) let other parts of the engine reset their own
// state; they stay registered across engines.

#include <functional>
#include <memory>
#include <string>

#include "engine/Application.h"
#include "engine/Time.h"

namespace engine {

struct EngineConfig {
    // Folder roots. An empty root is replaced by a fresh folder under the system's temporary
    // folder that Shutdown removes again. The persistent and temporary roots are created when
    // missing.
    std::string persistentRoot;
    std::string temporaryRoot;
    std::string streamingRoot;
    std::string dataRoot;
    std::string resourcesRoot;
    RuntimePlatform platform = RuntimePlatform::Android;
    // Source of time; nullptr: the machine's clock (SystemClock).
    std::shared_ptr<Clock> clock;
    std::string productName = "Radav";
    std::string version = "1.0.0";
    std::string identifier = "com.radav.client";
    // A development build (Application::isDevelopmentBuild).
    bool developmentBuild = false;
    std::string sceneName = "Main";
    int screenWidth = 1920;
    int screenHeight = 1080;
};

// Where a frame callback runs.
enum class FramePhase {
    FrameStart,      // after the time update and the posted tasks, before Start
    BeforeRoutines,  // after Update, before the routines resume
    FrameEnd,        // after the deferred destroys
};

class Engine {
public:
    // Starts the engine; a second Start without Shutdown throws std::logic_error.
    static Engine& Start(EngineConfig config = {});
    // The started engine; std::logic_error when there is none.
    static Engine& Get();
    static bool IsStarted();
    // Whether the calling thread is the main thread of the running engine (the thread that
    // called Start); false on every thread while no engine runs. Safe from any thread.
    static bool IsMainThread();
    // Ends the app (quit hooks when not yet delivered, every object destroyed) and resets all
    // engine state. Nothing happens without a started engine.
    static void Shutdown();

    // One frame. Calling it from inside a frame throws std::logic_error.
    void Step(float dt);
    // Runs frames at the target frame rate until quit is requested or maxFrames frames (when
    // maxFrames >= 0) have run; while paused no frame runs. Then delivers OnApplicationQuit and
    // destroys every object. Returns the exit code (0).
    int Run(int maxFrames = -1);

    // App going to the background (true) or coming back (false): OnApplicationPause on every
    // enabled behaviour of an active object, at once. Repeating the current state does nothing.
    void InjectPause(bool paused);
    // OnApplicationFocus, likewise.
    void InjectFocus(bool focused);
    // The run loop ends after the current frame (Application::Quit does this).
    void RequestQuit();
    bool quitRequested() const;
    bool paused() const;
    bool focused() const;
    bool inFrame() const;

    const EngineConfig& config() const;
    Clock& clock();

    // Runs task on the main thread at the start of the next frame (step 1). Safe from any thread.
    void Post(std::function<void()> task);

    // Per-engine frame callbacks (removed by Shutdown); an exception is logged.
    int AddFrameCallback(FramePhase phase, std::function<void()> callback);
    void RemoveFrameCallback(int id);

    // Called by Shutdown after the objects are gone, before the engine state is reset.
    static int AddShutdownListener(std::function<void()> listener);
    static void RemoveShutdownListener(int id);

    Engine(const Engine&) = delete;
    Engine& operator=(const Engine&) = delete;
    ~Engine();

private:
    struct Impl;
    explicit Engine(EngineConfig config);
    std::unique_ptr<Impl> impl_;
};

}  // namespace engine
