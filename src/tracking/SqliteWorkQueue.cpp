/*
 * A single detached worker thread drains a mutex-guarded queue of closures. The queue object and
 * the worker each hold a share of one state object, which carries the jobs, the stop flag and the
 * worker's identity. Posting threads push under the lock and then signal, and the worker takes one
 * job at a time and runs it with the lock released. Dispose closes the queue to new jobs, lets the
 * worker drain what was already accepted and waits a limited time for its end signal.
 */
#include "tracking/SqliteWorkQueue.h"

#include <pthread.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <thread>
#include <typeinfo>

#include "java/Java.h"
#include "tracking/OvraSdkLog.h"

namespace Wexo_SDK {

// Shared by the queue object and its worker, so a worker that outlives Dispose still owns it.
class SqliteWorkQueueState {
public:
    std::mutex lock;
    std::condition_variable signal;
    std::deque<std::function<void()>> queue;
    // Guarded by `lock`. Once true no further job is accepted, but jobs already in the queue still
    // run.
    bool cancel = false;
    bool ended = false;
    std::condition_variable endedSignal;
    std::atomic<bool> disposed{false};
    // Holds the default id, which equals no running thread, until the worker publishes its own.
    std::atomic<std::thread::id> workerId{};
    // The kernel's thread number, needed because setpriority does not take a std::thread::id; 0
    // until the worker has started.
    std::atomic<pid_t> workerTid{0};
};

namespace {

void LogJobFailure(const std::exception& e) {
    OvraSdkLog::Error(std::string("SqliteWorkQueue 执行失败: ") + e.what() + ", 堆栈: " + typeid(e).name());
}

// Swallows whatever the job throws, so one failing job does not end the worker loop or reach a
// caller of Enqueue that runs inline.
void RunLogged(const std::function<void()>& job) {
    try {
        job();
    } catch (const std::exception& e) {
        LogJobFailure(e);
    } catch (...) {
        OvraSdkLog::Error("SqliteWorkQueue 执行失败: unknown, 堆栈: ");
    }
}

void ProcessQueue(std::shared_ptr<SqliteWorkQueueState> s) {
    java::JavaVM::AttachCurrentThread();
    s->workerTid.store(static_cast<pid_t>(::syscall(SYS_gettid)));
    // Published before the first job is taken, so code inside a job can already be recognised as
    // running on the worker. The release store pairs with the acquire load in
    // RunningOnWorkerThread.
    s->workerId.store(std::this_thread::get_id(), std::memory_order_release);
    try {
        std::unique_lock lock(s->lock);
        // Cancel alone does not end the loop: with three jobs queued at that moment, all three run
        // and then the test fails.
        while (!s->cancel || !s->queue.empty()) {
            if (s->queue.empty()) {
                // The predicate is checked under the lock that every post takes: no wake-up is lost.
                s->signal.wait(lock, [&] { return s->cancel || !s->queue.empty(); });
                continue;
            }
            std::function<void()> job = std::move(s->queue.front());
            s->queue.pop_front();
            // Released while the job runs, so other threads can post and Dispose can set `cancel`
            // during a long job.
            lock.unlock();
            if (job) RunLogged(job);
            job = nullptr;  // the job's captures go before the next wait
            lock.lock();
        }
    } catch (const std::exception& e) {
        OvraSdkLog::Error(std::string("SqliteWorkQueue ProcessQueue 异常: ") + e.what());
    }
    // Detaching comes before `ended` is set, so a Dispose that sees `ended` knows the thread has
    // already left the virtual machine.
    java::JavaVM::DetachCurrentThread();
    std::lock_guard lock(s->lock);
    s->ended = true;
    s->endedSignal.notify_all();
}

}  // namespace
}  // namespace Wexo_SDK

using Wexo_SDK::SqliteWorkQueueState;

SqliteWorkQueue::SqliteWorkQueue() : state_(std::make_shared<SqliteWorkQueueState>()) {
    std::thread worker(Wexo_SDK::ProcessQueue, state_);
    // The name has 15 characters, the longest Linux accepts for a thread. It must be set before
    // detach, after which the std::thread no longer has a handle.
    pthread_setname_np(worker.native_handle(), "SqliteWorkQueue");
    // The worker keeps its own share of the state; Dispose waits for it to end.
    worker.detach();
}

SqliteWorkQueue::~SqliteWorkQueue() { Dispose(); }

bool SqliteWorkQueue::IsDisposed() const { return state_->disposed.load(std::memory_order_acquire); }

bool SqliteWorkQueue::RunningOnWorkerThread() const {
    if (IsDisposed()) return false;
    const std::thread::id id = state_->workerId.load(std::memory_order_acquire);
    return id != std::thread::id() && id == std::this_thread::get_id();
}

void SqliteWorkQueue::Enqueue(std::function<void()> task) {
    if (!task || IsDisposed()) return;
    // An inline job overtakes the queue: if A is running with B waiting and A enqueues C, C
    // finishes inside A, before B starts.
    if (RunningOnWorkerThread()) {
        Wexo_SDK::RunLogged(task);
        return;
    }
    {
        std::lock_guard lock(state_->lock);
        // Dispose may have run since the unlocked test above. This one is decisive, because the
        // worker leaves only after seeing `cancel` and an empty queue under the same lock.
        if (state_->cancel) return;
        state_->queue.push_back(std::move(task));
    }
    state_->signal.notify_one();
}

void SqliteWorkQueue::RunSync(const std::function<void()>& task) {
    if (!task) return;
    // Waiting here for a job queued behind the current one would block the worker on itself, so
    // the task is called directly and its exception simply propagates.
    if (RunningOnWorkerThread()) {
        task();
        return;
    }
    if (IsDisposed()) return;
    struct Waited {
        std::mutex lock;
        std::condition_variable done;
        bool finished = false;
        std::exception_ptr failure;
    };
    // Shared with the job: a caller is never woken before the job has let go of it.
    auto waited = std::make_shared<Waited>();
    {
        std::lock_guard lock(state_->lock);
        if (state_->cancel) return;
        // Capturing the task by reference works because the caller's frame stays blocked below
        // until `finished` is set.
        state_->queue.push_back([waited, &task] {
            std::exception_ptr failure;
            try {
                task();
            } catch (...) {
                failure = std::current_exception();
            }
            std::lock_guard l(waited->lock);
            waited->failure = failure;
            waited->finished = true;
            waited->done.notify_one();
        });
    }
    state_->signal.notify_one();
    std::unique_lock l(waited->lock);
    // The predicate also covers a job that finished before this wait began.
    waited->done.wait(l, [&] { return waited->finished; });
    if (waited->failure) std::rethrow_exception(waited->failure);
}

void SqliteWorkQueue::SetWorkerThreadPriority() {
    const pid_t tid = state_->workerTid.load();
    if (tid == 0) return;
    // The highest priority this process may give; without the right to raise it, nothing changes.
    for (int nice = -20; nice <= 0; nice += 5) {
        if (::setpriority(PRIO_PROCESS, static_cast<id_t>(tid), nice) == 0) return;
    }
}

void SqliteWorkQueue::Dispose() {
    // The exchange lets just one caller go on, so the destructor after an explicit Dispose does
    // nothing.
    if (state_->disposed.exchange(true)) return;
    try {
        std::unique_lock lock(state_->lock);
        state_->cancel = true;
        state_->signal.notify_all();
        // The wait gives up the lock, which the worker needs in order to drain the queue and set
        // `ended`.
        if (!state_->endedSignal.wait_for(lock, std::chrono::milliseconds(DisposeJoinTimeoutMs), [&] { return state_->ended; })) {
            lock.unlock();
            Wexo_SDK::OvraSdkLog::Warn("SqliteWorkQueue worker did not exit within timeout during dispose.");
        }
    } catch (const std::exception& e) {
        Wexo_SDK::OvraSdkLog::Error(std::string("SqliteWorkQueue Dispose 异常: ") + e.what());
    }
}
