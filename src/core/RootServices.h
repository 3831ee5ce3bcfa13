#pragma once
// What the parts below the composition root ask of the root object, without naming it: the
// routine host (the root's behaviour, which runs downloads and clean-ups that outlive their
// caller), the module lookup, the start-up failure handler, quitting, and the loading-progress
// delegate. The root fills it: the root object installs itself as the host when its start step
// records the instance (and removes itself when it goes), and the root installs the failure
// handler when the process starts. Main thread only.

#include <functional>
#include <memory>
#include <string>

#include "core/IGameModule.h"
#include "core/IGameModuleManager.h"
#include "core/YarrowhallDelegates.h"
#include "engine/Component.h"

class RootServices {
public:
    RootServices() = delete;

    // The root object as the registry sees it: its module registry and the behaviour that
    // hosts its routines.
    class Host : public Corlanix::IGameModuleManager {
    public:
        virtual engine::GameBehaviour& RoutineHost() = 0;
    };

    // The installed root (nullptr before its start step and after its destruction).
    static Host* host();
    static void SetHost(Host* root);
    // The root's routine host, or nullptr while there is no root.
    static engine::GameBehaviour* RoutineHost();

    // The module registered under name with the root; nullptr without a root, when absent, or
    // (the typed form) when it is of another type.
    static std::shared_ptr<Corlanix::IGameModule> FindModule(const std::string& name);
    template <class T>
    static std::shared_ptr<T> FindModule(const std::string& name) {
        return std::dynamic_pointer_cast<T>(FindModule(name));
    }
    static bool HasModule(const std::string& name);

    // The start-up failure handler: shows the failure dialog and stops start-up. Without an
    // installed handler the error is logged and the routines hosted by CoroutineManager stop.
    using AbortHandler = std::function<void(const std::string& errorCode, const std::string& logMessage)>;
    static void SetAbortHandler(AbortHandler handler);
    static void AbortErrorHandler(const std::string& errorCode, const std::string& logMessage);

    // Asks the engine to quit the app.
    static void QuitApplication();

    // The loading-progress delegate (the loading view adds and removes its handler), raised
    // when it has a handler and nothing otherwise.
    static inline YarrowhallDelegates::UpdateProgressDelegate updateProgress;
    static void UpdateProgress(const std::string& info, float progress);
    static void UpdateProgress(const std::string& info, float progress, bool isDownload, const std::string& sizeStr,
                               const std::string& speedStr);

    // Forgets the host and the progress handlers (the installed failure handler stays): a fresh
    // process for tests.
    static void Reset();
};
