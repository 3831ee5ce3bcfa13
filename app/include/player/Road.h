#pragma once
// The player's view of the app's main road: one readable line per change of application state
// on the player's output, and whether the run state is ready (its modules initialised, so the
// scripts' Main has returned).

#include <cstdio>

namespace player {

// Echoes every state change of the application state machine (the Logger's warning
// "FSMState change <from> --> <to>") to out as "radav-player: FSMState change <from> --> <to>",
// one line each, flushed, whatever the engine's log filter keeps. Returns the Logger listener's
// id (remove it with StopStateEcho before out is closed).
int EchoStateChanges(std::FILE* out);
void StopStateEcho(int id);

// The player's manual clock also paces the waits between the versioning module's download
// attempts (its retry delays follow the engine's time instead of real time), as it paces the
// app's other waits. Call once the engine has started.
void FollowManualClock();

// The root object is in the run state and has initialised every module.
bool RunStateReady();

}  // namespace player
