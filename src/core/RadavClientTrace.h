#pragma once
// A process-wide record of the calls that start-up makes into classes other work completes
// later. Each such class, while it holds only the members start-up calls, records every call
// here ("Class.Member" or "Class.Member:argument"), so the order of the sequence can be read
// back. An answer can be scripted per call name: it supplies the call's result or raises the
// call's error (how the start-up's handling of a failing bridge or work-around is exercised).
// Main thread only.

#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace Corlanix {

class RadavClientTrace {
public:
    RadavClientTrace() = delete;

    // Appends call to the record and returns the scripted answer of its name (the text before
    // any ':'), or fallback when none is scripted. An answer that throws makes the call throw.
    static int Call(std::string call, int fallback = 0);
    // Appends call to the record (answers are consulted the same way; their value is dropped).
    static void Record(std::string call) { Call(std::move(call)); }

    // Scripts the answer of every later call of that name.
    static void Answer(std::string name, std::function<int()> answer);

    // Recording on (the default) or off; off, calls are neither kept nor answered (fallback).
    static void SetEnabled(bool enabled);

    static const std::vector<std::string>& Calls();
    // Forgets the record and every scripted answer.
    static void Clear();
};

}  // namespace Corlanix
