#pragma once
// The root component of the app. The player creates it on the first frame (CreateRootObject);
// its start step brings up the version request, the loading view, the telemetry SDK, the
// outside-service bridges, the application state machine and the modules, and from then on it
// ticks the state machine once per frame. It is also the module registry of the app, the
// receiver of pause and resume, the source of the loading-progress delegate and the home of the
// abort handler. Main thread only.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/IGameModule.h"
#include "core/IGameModuleManager.h"
#include "core/RootServices.h"
#include "core/YarrowhallDelegates.h"
#include "core/YarrowhallFSMStateMachine.h"
#include "engine/Component.h"
#include "engine/Coroutine.h"
#include "sdk/ISDKBehaviour.h"

class LogManager;

class RadavClient : public engine::GameBehaviour, public RootServices::Host {
public:
    static constexpr std::string_view kTypeName = "RadavClient";
    std::string TypeName() const override { return std::string(kTypeName); }

    RadavClient();
    ~RadavClient() override;

    // The root object, set by its start step; nullptr before (and after its destruction).
    static RadavClient* Instance();

    // The loading-progress delegate (the loading view adds and removes its handler); the one the
    // parts below the root reach through RootServices.
    static inline YarrowhallDelegates::UpdateProgressDelegate& updateProgress = RootServices::updateProgress;

    // Raises the loading-progress delegate when it has a handler; nothing otherwise.
    static void UpdateProgress(const std::string& info, float progress);
    static void UpdateProgress(const std::string& info, float progress, bool isDownload,
                               const std::string& sizeStr, const std::string& speedStr);

    // Shows the start-up failure dialog under "AError" and stops every routine hosted by
    // CoroutineManager: start-up does not go on.
    static void AbortErrorHandler(const std::string& errorCode, const std::string& logMessage);
    // Asks the engine to quit the app.
    static void QuitApplication();

    // Process-wide start-up flags and the bridges (Adjust, Firebase, voice room, Facebook once the
    // bridge routine has built the list; empty before).
    static bool isInitSDK();
    static const std::vector<std::shared_ptr<Halcyra::SDK::ISDKBehaviour>>& sdkBehaviourObjs();

    // The application state machine (nullptr until the state routine has built it).
    Corlanix::YarrowhallFSMStateMachine* FSM() const { return fsm_.get(); }
    bool ChangeState(std::uint32_t state);
    void OnRelease() {}

    bool isInitFSM() const { return isInitFSM_; }
    bool mIsPause() const { return mIsPause_; }
    float mPauseTime() const { return mPauseTime_; }
    LogManager* logM() const { return logM_; }

    // The behaviour that hosts the routines of the parts below the root: this object.
    engine::GameBehaviour& RoutineHost() override { return *this; }

    // The module registry (insertion order is creation order).
    bool AddModule(std::shared_ptr<Corlanix::IGameModule> module) override;
    void RemoveModule(const std::string& name) override;
    void RemoveAllModules() override;
    std::shared_ptr<Corlanix::IGameModule> FindModule(const std::string& name) const override;
    bool HasModule(const std::string& name) const override;
    int ModuleCount() const override;
    // The module registered under name when it is a T; nullptr when absent or of another type.
    template <class T>
    std::shared_ptr<T> FindModule(const std::string& name) const {
        return std::dynamic_pointer_cast<T>(FindModule(name));
    }

    using ModuleList = std::vector<std::pair<std::string, std::shared_ptr<Corlanix::IGameModule>>>;
    // The registered modules with their names, in insertion order.
    const ModuleList& Modules() const { return modules_; }

    // Bound on the attempts of the crash work-around (one a second).
    static constexpr int kMaxFixAttempts = 30;

    // The development addresses used in debug mode: the telemetry collector and the quick-debug
    // server (settings of the developer's machine).
    static const std::string& DevCollectorUrl();
    static void SetDevCollectorUrl(std::string url);
    static const std::string& DevQuickDebugUrl();
    static void SetDevQuickDebugUrl(std::string url);

    // Forgets the process-wide start-up state (instance, bridge list and flag, progress
    // handlers, development addresses): a fresh process for tests.
    static void ResetProcessState();

    // Test aid: called with the bridge list right after start-up has built it, so a test can
    // put recording wrappers around bridges whose own work shows no trace of a call (pause
    // forwarding, destruction). Unset (the default, and after ResetProcessState): nothing.
    using BridgeListHook = std::function<void(std::vector<std::shared_ptr<Halcyra::SDK::ISDKBehaviour>>&)>;
    static void SetBridgeListHook(BridgeListHook hook);

protected:
    // Records `root` as the single instance (nullptr: none) and as the host of RootServices, as
    // the start step does; for a root object that skips its start step (tests that need only its
    // routines and module registry).
    static void SetInstance(RadavClient* root);

    void Start() override;
    void Update() override;
    void OnApplicationPause(bool isPause) override;
    void OnDestroy() override;

private:
    void InitZtUpload();
    void Initialize();
    void ApplicationStateChange(bool isPause);
    engine::Routine InitSDK();
    engine::Routine InitGameState();
    static engine::Routine DelayInitInGameConsole();
    static void InitInGameConsole();
    static engine::Routine BeginFix();

    std::unique_ptr<Corlanix::YarrowhallFSMStateMachine> fsm_;
    LogManager* logM_ = nullptr;
    bool mIsPause_ = true;
    float mPauseTime_ = -1.0f;
    bool isInitFSM_ = false;
    ModuleList modules_;
};
