#pragma once
// The process's pool of worker threads for short pieces of background work (name lookups,
// echoes, file reads and hashes). Up to kMaxWorkers threads, started as work arrives and kept
// idle afterwards; work items run in the order they were queued, several at once. A work item
// that throws is ended there and the worker goes on: items report their own failures. The
// threads are joined when the process ends, after the queued items have run.
// Any thread may queue work.

#include <cstddef>
#include <functional>

namespace engine {

class ThreadPool {
public:
    static constexpr std::size_t kMaxWorkers = 8;

    ThreadPool() = delete;

    // Queues one work item; an empty one is ignored.
    static void QueueUserWorkItem(std::function<void()> work);
};

}  // namespace engine
