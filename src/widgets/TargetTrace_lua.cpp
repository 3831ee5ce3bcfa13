// TargetTrace for the scripts: Trace, the settings and the finish callback.

#include "engine/GameObject.h"
#include "lua/SharedMember.h"
#include "lua/Class.h"
#include "widgets/AnimationComponents_lua.h"
#include "widgets/TargetTrace.h"

// The settings are bound straight to the component's fields, so a script's change to startSpeed or
// aSpeed counts from the next Trace, while the other four act on a flight under way. onFinish goes
// out through lua::SharedMember, built from the component and its member, not as a plain field.
void BindTargetTraceLua(lua::State& state) {
    lua::Class<TargetTrace, engine::Component>(state, "TargetTrace")
        .Method("Trace", [](TargetTrace& t, engine::GameObject* start, engine::GameObject* target, bool autoDestroy) {
            t.Trace(start, target, autoDestroy);
        })
        .Property<&TargetTrace::startSpeed>("startSpeed")
        .Property<&TargetTrace::aSpeed>("aSpeed")
        .Property<&TargetTrace::minNotifyDis>("minNotifyDis")
        .Property<&TargetTrace::minDestroyDis>("minDestroyDis")
        .Property<&TargetTrace::minAngleFactor>("minAngleFactor")
        .Property<&TargetTrace::heightFactor>("heightFactor")
        .Property("onFinish", [](TargetTrace& t) { return lua::SharedMember(t, t.onFinish); });
}
