/*
 * Makes the component base class, two callback types and four component classes known to a Lua
 * state. The shared types are bound first, then each class's own function adds its part.
 */
#include "widgets/AnimationComponents_lua.h"

#include "core/YarrowhallDelegates_lua.h"
#include "engine/Component.h"
#include "engine/GameObject.h"
#include "lua/Class.h"

void BindAnimationComponents(lua::State& state) {
    lua::Class<engine::Component, engine::Object>(state, "engine.Component");
    lua::BindDelegate<engine::Multicast<engine::GameObject*>>(state, "engine.GameObjectCallback");
    lua::BindDelegate<engine::Multicast<int>>(state, "engine.IntCallback");
    BindFrameAnimPlayerLua(state);
    BindCrashLinerLua(state);
    BindTargetTraceLua(state);
    BindPachinkoCommonLineItemLua(state);
}
