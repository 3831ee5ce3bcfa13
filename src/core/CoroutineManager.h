#pragma once
// The routine host: the one place where the system (and, through the bindings, the scripts)
// starts resumable routines that must outlive any screen. Its scene object
// "Corlanix.CoroutineManager" is kept across scene loads.

#include <memory>
#include <string>
#include <string_view>

#include "core/SceneSingleton.h"
#include "engine/Coroutine.h"

namespace Corlanix {

class CoroutineManager : public SceneSingleton<CoroutineManager> {
public:
    static constexpr std::string_view kTypeName = "Corlanix.CoroutineManager";
    std::string TypeName() const override { return std::string(kTypeName); }

    // Starts routine on the instance (created when needed) and returns its handle. The first
    // step runs inside this call; an error raised by it reaches the caller.
    static std::shared_ptr<engine::Coroutine> AddCoroutine(engine::Routine routine);
    // Stops every routine running on the instance; routines started afterwards run normally.
    static void StopAllCoroutine();

protected:
    void Initialize() override {}
};

}  // namespace Corlanix
