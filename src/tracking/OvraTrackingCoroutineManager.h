#pragma once
// The tracking SDK's own routine host: a component on a kept scene object named
// "CoroutineManager" (apart from the app's routine host of the same object name; the two never
// share routines). It starts routines, remembers which run and under which tag ("OvraTracking",
// "OvraSqliteHydration"), and stops them singly, all, or by tag. Main thread only.

#include <map>
#include <memory>
#include <set>
#include <string>
#include <string_view>

#include "engine/Component.h"
#include "engine/Coroutine.h"

namespace Wexo_SDK {

using RoutineHandle = std::shared_ptr<engine::Coroutine>;

class ICoroutineManager {
public:
    virtual ~ICoroutineManager() = default;
    virtual RoutineHandle StartManagedCoroutine(engine::Routine routine) = 0;
    virtual RoutineHandle StartManagedCoroutine(engine::Routine routine, std::string_view tag) = 0;
    virtual void StopManagedCoroutine(const RoutineHandle& coroutine) = 0;
    virtual void StopAllManagedCoroutines() = 0;
    virtual void StopAllManagedCoroutines(std::string_view tag) = 0;
    virtual int GetActiveCoroutineCount(std::string_view tag) = 0;
};

class OvraTrackingCoroutineManager final : public engine::GameBehaviour, public ICoroutineManager {
public:
    static constexpr std::string_view kObjectName = "CoroutineManager";
    std::string TypeName() const override { return "Wexo_SDK.OvraTrackingCoroutineManager"; }

    static bool HasInstance();
    // The host, made (on a new kept object "CoroutineManager") when there is none.
    static ICoroutineManager* Instance();
    // Forgets the host, stops its routines and destroys its object (at the end of the frame
    // while the engine runs frames, at once otherwise).
    static void ReleaseInstance();

    RoutineHandle StartManagedCoroutine(engine::Routine routine) override;
    RoutineHandle StartManagedCoroutine(engine::Routine routine, std::string_view tag) override;
    void StopManagedCoroutine(const RoutineHandle& coroutine) override;
    void StopAllManagedCoroutines() override;
    // Nothing for an empty tag.
    void StopAllManagedCoroutines(std::string_view tag) override;
    // The running routines of the tag; every running routine for an empty tag.
    int GetActiveCoroutineCount(std::string_view tag) override;
    int ActiveCoroutineCount();

protected:
    void OnDestroy() override;
    void OnApplicationQuit() override;

private:
    void Forget(const RoutineHandle& handle);
    void Prune();

    std::set<RoutineHandle> activeCoroutines_;
    std::map<RoutineHandle, std::string> coroutineTags_;
};

}  // namespace Wexo_SDK
