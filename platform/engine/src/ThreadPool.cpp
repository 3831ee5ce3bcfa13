/*
 * Runs queued functions on background threads that are started on demand and kept for later work.
 * Callers hand a function to one static pool, whose workers take tasks in the order they were
 * queued. The queue, the idle count and the stop flag change only under one mutex.
 */
#include "engine/ThreadPool.h"

#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

namespace engine {

namespace {

class Pool {
public:
    static Pool& Get() {
        static Pool pool;
        return pool;
    }
    void Run(std::function<void()> task) {
        {
            std::lock_guard lock(mutex_);
            tasks_.push_back(std::move(task));
            // A thread is added only if no worker is waiting and the limit is not reached;
            // otherwise the task stays queued.
            if (idle_ == 0 && workers_.size() < ThreadPool::kMaxWorkers) workers_.emplace_back([this] { Work(); });
        }
        cv_.notify_one();
    }
    ~Pool() {
        {
            std::lock_guard lock(mutex_);
            stop_ = true;
        }
        cv_.notify_all();
        for (auto& w : workers_) w.join();
    }

private:
    void Work() {
        std::unique_lock lock(mutex_);
        for (;;) {
            ++idle_;
            cv_.wait(lock, [this] { return stop_ || !tasks_.empty(); });
            --idle_;
            // Tasks still queued at shutdown are run before the workers leave.
            if (tasks_.empty()) return;  // stopping and nothing left
            auto task = std::move(tasks_.front());
            tasks_.pop_front();
            // Unlocked while running, so a task can itself queue work.
            lock.unlock();
            try {
                task();
            } catch (...) {
                // Work items report their own failures; nothing may end a worker.
            }
            lock.lock();
        }
    }

    std::mutex mutex_;
    std::condition_variable cv_;
    std::deque<std::function<void()>> tasks_;
    std::vector<std::thread> workers_;
    std::size_t idle_ = 0;
    bool stop_ = false;
};

}  // namespace

void ThreadPool::QueueUserWorkItem(std::function<void()> work) {
    if (!work) return;
    Pool::Get().Run(std::move(work));
}

}  // namespace engine
