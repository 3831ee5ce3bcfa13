#pragma once
// The main-thread delivery of the in-process outside services (the voice-room service, the chat
// server): what they answer is queued here and delivered at the start of a later frame
// (FramePhase::FrameStart), never inside the call that caused it, as a real SDK brings its
// callbacks to the main thread. Entries with a due time wait until the engine's clock reaches
// it; entries due at the same moment run in the order they were queued. Tickers run once every
// frame (periodic reports such as volume levels).
//
// The loop hooks itself onto the running engine on first use and forgets every entry when the
// engine shuts down. Main thread only.

#include <functional>

namespace services {

class ServiceLoop {
public:
    ServiceLoop() = delete;

    // Runs task in the next frame (or later, when delaySeconds > 0, at the first frame whose
    // start is at least that long after now on the engine's clock).
    static void Post(std::function<void()> task, double delaySeconds = 0.0);
    // Calls tick at the start of every frame until RemoveTicker; returns its id.
    static int AddTicker(std::function<void()> tick);
    static void RemoveTicker(int id);
    // The engine clock's reading in seconds (0 without an engine).
    static double Now();
    // Entries waiting.
    static int Pending();
};

}  // namespace services
