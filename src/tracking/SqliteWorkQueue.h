#pragma once
// SqliteWorkQueue: the one background thread "SqliteWorkQueue" on which the tracking SDK does
// all its database work, attached to the Java virtual machine for its whole life. Jobs run one
// at a time in posting order. Enqueue posts and returns; RunSync posts and waits, and the job's
// own exception is raised again on the caller's thread. A job posted from the worker itself
// runs at once, inline. After Dispose nothing more runs: Enqueue drops the job, RunSync returns
// the default value. Dispose waits at most 1,200 ms for the worker; a worker still busy then
// is left to finish in the background and owns everything it still touches (its state and
// the job it runs), so nothing it uses is freed under it.
//
// Singleton<T>: the SDK's own lazily made process-wide instance (double-checked under a lock).

#include <atomic>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <type_traits>

namespace Wexo_SDK {
class SqliteWorkQueueState;
}

class SqliteWorkQueue {
public:
    static constexpr int DisposeJoinTimeoutMs = 1200;

    SqliteWorkQueue();
    ~SqliteWorkQueue();  // Dispose()
    SqliteWorkQueue(const SqliteWorkQueue&) = delete;
    SqliteWorkQueue& operator=(const SqliteWorkQueue&) = delete;

    void Enqueue(std::function<void()> task);
    void RunSync(const std::function<void()>& task);
    template <class T>
    T RunSync(const std::function<T()>& task) {
        if (!task) return T{};
        std::optional<T> result;
        RunSync(std::function<void()>([&] { result.emplace(task()); }));
        return result ? std::move(*result) : T{};
    }
    // Raises the worker's scheduling priority to the highest this process may set.
    void SetWorkerThreadPriority();
    void Dispose();
    bool IsDisposed() const;
    // Whether the calling thread is the worker (false once disposed).
    bool RunningOnWorkerThread() const;

private:
    std::shared_ptr<Wexo_SDK::SqliteWorkQueueState> state_;
};

namespace Wexo_SDK {

template <class T>
class Singleton {
public:
    static T* Instance() {
        T* current = s_instance.load(std::memory_order_acquire);
        if (current) return current;
        std::lock_guard lock(s_lock);
        if (!s_holder) {
            s_holder = std::make_unique<T>();
            s_instance.store(s_holder.get(), std::memory_order_release);
        }
        return s_holder.get();
    }
    // Forgets the instance (no part of the system calls it; tests do).
    static void ResetStatic() {
        std::lock_guard lock(s_lock);
        s_instance.store(nullptr, std::memory_order_release);
        s_holder.reset();
    }

protected:
    Singleton() = default;

private:
    static inline std::mutex s_lock;
    static inline std::unique_ptr<T> s_holder;
    static inline std::atomic<T*> s_instance{nullptr};
};

}  // namespace Wexo_SDK
