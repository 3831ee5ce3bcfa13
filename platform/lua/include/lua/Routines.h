#pragma once
// Script routines: Lua coroutines run as engine routines on a host behaviour.
//
// Once installed, the scripts have, in the table `coroutine`:
//   coroutine.start(fn, ...)      starts fn(...) as a routine; its first step runs at once;
//                                 returns the routine's handle (an engine.Coroutine)
//   coroutine.step([n])           waits n frames (default 1)
//   coroutine.wait(seconds)       waits seconds of game time (scaled)
//   coroutine.waitRealtime(s)     waits seconds of real time
//   coroutine.waitFor(x)          waits until x is done: an async operation (a web request, a
//                                 load) or another routine's handle
//   coroutine.stop(handle)        stops a routine started with coroutine.start
// A plain coroutine.yield() inside a routine waits one frame. The waits raise an error outside
// a routine started with coroutine.start. A script error in the first step reaches the caller
// of coroutine.start; in a later step it is logged by the engine and ends that routine alone.
// Routines end when the state is closed.

#include <functional>
#include <memory>

#include "engine/Coroutine.h"
#include "lua/State.h"

namespace lua {

// Starts an engine routine on the host and returns its handle.
using RoutineHost = std::function<std::shared_ptr<engine::Coroutine>(engine::Routine)>;

void InstallRoutines(State& state, RoutineHost host);

}  // namespace lua
