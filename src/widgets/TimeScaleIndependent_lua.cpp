// TimeScaleIndependentUpdate and TimeScaleIndependentAnimation for the scripts. The wait runs as
// a routine hosted by the component and gives its handle (an engine.Coroutine), which a script
// routine waits for with coroutine.waitFor. Completion handlers are script functions or nil.

#include <functional>
#include <memory>
#include <string>

#include "engine/Component.h"
#include "engine/Coroutine.h"
#include "lua/Class.h"
#include "widgets/TimeScaleIndependent.h"
#include "widgets/WidgetComponents_lua.h"

void BindTimeScaleIndependent(lua::State& state) {
    using U = TimeScaleIndependentUpdate;
    using A = TimeScaleIndependentAnimation;
    lua::Class<engine::Component, engine::Object>(state, "engine.Component");
    lua::Class<U, engine::Component>(state, "TimeScaleIndependentUpdate")
        .Method("TimeScaleIndependentWaitForSeconds",
                [](U& u, float seconds) -> std::shared_ptr<engine::Coroutine> {
                    return u.StartCoroutine(u.TimeScaleIndependentWaitForSeconds(seconds));
                })
        .Method<&U::ResetStartTime>("ResetStartTime")
        .Property("deltaTime", [](U& u) { return u.deltaTime(); })
        .Property<&U::pauseWhenGameIsPaused>("pauseWhenGameIsPaused")
        .Property<&U::resetStartTime>("resetStartTime");
    lua::Class<A, U>(state, "TimeScaleIndependentAnimation")
        .Method("Play", [](A& a, const std::string& name, std::function<void()> handler) { a.Play(name, std::move(handler)); })
        .Method("PlayReverse",
                [](A& a, const std::string& name, std::function<void()> handler) { a.PlayReverse(name, std::move(handler)); })
        .Method("Stop", [](A& a, const std::string& name) { a.Stop(name); })
        .Property<&A::playOnStart>("playOnStart")
        .Property<&A::playOnStartStateName>("playOnStartStateName");
}
