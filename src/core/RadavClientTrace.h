#pragma once
// A process-wide record of the calls that start-up makes into classes other work completes
// later, for the tests of start-up. Each such class, while it holds only the members start-up
// calls, records every call here ("Class.Member" or "Class.Member:argument"), so the order of
// the sequence can be read back. An answer can be scripted per call name: it supplies the
// call's result or raises the call's error (how the start-up's handling of a failing bridge or
// work-around is exercised).
//
// Off unless a test turns it on: off, a call keeps nothing, consults no answer and returns its
// fallback, so the running app pays one flag test per call. Nothing calls it per frame. Main
// thread only.

#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace Corlanix {

class RadavClientTrace {
public:
    RadavClientTrace() = delete;

    // On, appends call to the record and returns the scripted answer of its name (the text
    // before any ':'), or fallback when none is scripted; an answer that throws makes the call
    // throw. Off, returns fallback.
    static int Call(std::string_view call, int fallback = 0);
    // The same, with the answer's value dropped.
    static void Record(std::string_view call) { Call(call); }

    // Scripts the answer of every later call of that name.
    static void Answer(std::string name, std::function<int()> answer);

    // Recording on or off (the default).
    static void SetEnabled(bool enabled);
    static bool Enabled();

    static const std::vector<std::string>& Calls();
    // Forgets the record and every scripted answer (the switch stays as it is).
    static void Clear();
};

}  // namespace Corlanix
