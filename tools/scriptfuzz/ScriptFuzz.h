#pragma once
// The script-API fuzzer: calls everything the scripts can reach with hostile arguments, as a
// script writer could, and fails on what a script must never be able to do to the app.
//
// What it calls, all listed by machine: every class the binding layer has declared in the Lua
// state (lua::ListBoundClasses: its statics, static properties, methods and properties), and
// every component type registered with the engine's component factory (what a script can add
// to an object). Each static function is called, each static property read and written; each
// method is called, and each property read and written, on a fresh instance of each component
// type (a new scene object with just that component); methods of plain classes run on the
// instances their statics hand out. Every method is also called once on an instance that has
// been destroyed.
//
// The arguments: nothing, nil, -1, 0, 2^31, -2^31 - 1, 1e308, NaN, "", 100,000 characters, a
// table, a boolean, a destroyed object, and short mixes of these (in the fixed run: each value
// alone and repeated up to four times, and every mix of kinds up to three arguments; in the
// random run: random mixes of up to six arguments, random numbers and short random texts too).
// Every call runs in pcall: a Lua error is a fine answer. After each function's calls a frame
// is stepped, so that routines, tweens and callbacks the calls started also run.
//
// A failure names the call (class, member, arguments) and ends the run with a non-zero status:
// - a crash (a sanitizer report, or a fatal signal);
// - a call, or a frame after it, that does not return within the call bound (a watchdog
//   thread; default 10 s);
// - the process's resident memory growing past the memory bound over its size at the start
//   (default 1536 MB, room for the sanitizers' own bookkeeping).
//
// Left out, on purpose: what ends the app by design (quitting the game: SDKUtils.ExitGame, and
// any member whose name starts with "Quit", "Restart" or "ExitApp").
//
// It runs in a fresh folder of its own (relative paths a call writes land there), on an engine
// with fresh app folders and a root object without its start-up (routines and modules only),
// with the Lua host and the native module as the app has them.

#include <cstdint>
#include <string>

namespace scriptfuzz {

struct Options {
    bool random = false;            // random mixes until `seconds` have passed
    double seconds = 60.0;          // length of a random run
    std::uint64_t seed = 1;         // of the random run
    int callSeconds = 10;           // the watchdog's bound per call and per frame
    std::uint64_t memoryMb = 1536;  // growth of resident memory allowed over the start
    int shard = 0;                  // the fixed run: only targets whose index % shards is shard
    int shards = 1;                 //   (and every static property read)
    std::string only;               // only targets whose "Class.member" holds this text
    bool list = false;              // print the targets and stop
    bool verbose = false;           // print each target as it starts
};

// Runs the fuzzer; the process exit status (0: no failure). A crash or a hang ends the process
// from inside, after naming the call.
int Run(const Options& options);

}  // namespace scriptfuzz
