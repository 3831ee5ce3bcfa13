// The file service's core: warm-up, roots and paths, the job queue and the IO thread, the
// main-thread queue and its delivery, and the stop.

#include "telemetry/VoDuvorAvodora.h"

#include <pthread.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>

#include "engine/Application.h"
#include "engine/Engine.h"
#include "engine/GameObject.h"
#include "engine/Scene.h"
#include "engine/Time.h"
#include "telemetry/VoDuvorAvodoraDispatcher.h"
#include "telemetry/VoDuvorAvodoraState.h"
#include "telemetry/VoDuvorAvodoraTesting.h"

namespace Zt {

namespace detail {

// Built on first use, and C++ makes that first call safe from several threads at once. The state
// has to outlive a stop, because ShutdownWorker may detach a busy IO thread that still reads it
// while it finishes its job.
ServiceState& FileService() {
    static ServiceState* state = new ServiceState();  // never destroyed (see the header)
    return *state;
}

std::string PersistentRoot() {
    ServiceState& s = FileService();
    // The root is copied out under the lock, since a later WarmupPaths may rewrite the string
    // while another thread asks for it.
    std::lock_guard lock(s.rootsMutex);
    return s.persistentRoot;
}

std::string TemporaryRoot() {
    ServiceState& s = FileService();
    std::lock_guard lock(s.rootsMutex);
    return s.temporaryRoot;
}

const char* Flag(bool value) { return value ? "True" : "False"; }

// The job is moved from only when it is accepted. On false the caller still owns it whole, and
// EnqueueIo counts on that to deliver the callback of a refused job.
bool JobQueue::TryAdd(IoJob& job) {
    {
        std::lock_guard lock(mutex_);
        if (completed_) return false;
        jobs_.push_back(std::move(job));
    }
    ready_.notify_one();
    return true;
}

// Blocks until there is a job or the queue is completed. Jobs left in a completed queue are still
// handed out, so false means both completed and empty, and the worker loop can end.
bool JobQueue::Take(IoJob& job) {
    std::unique_lock lock(mutex_);
    ready_.wait(lock, [this] { return !jobs_.empty() || completed_; });
    if (jobs_.empty()) return false;
    job = std::move(jobs_.front());
    jobs_.pop_front();
    return true;
}

// The non-blocking form, with which a failed worker empties its own queue without waiting for
// more.
bool JobQueue::TryTake(IoJob& job) {
    std::lock_guard lock(mutex_);
    if (jobs_.empty()) return false;
    job = std::move(jobs_.front());
    jobs_.pop_front();
    return true;
}

// One way: nothing sets the flag back, so a restarted worker needs a new queue. Waking the waiters
// matters because an idle worker sleeps in Take and would otherwise never notice the stop.
void JobQueue::CompleteAdding() {
    {
        std::lock_guard lock(mutex_);
        completed_ = true;
    }
    ready_.notify_all();
}

int JobQueue::Count() {
    std::lock_guard lock(mutex_);
    return static_cast<int>(jobs_.size());
}

void WorkerExit::Signal() {
    {
        std::lock_guard lock(mutex);
        done = true;
    }
    cv.notify_all();
}

// True once the thread has signalled, even if that happened before this call, because the flag is
// tested and not just the wake-up. With 0 milliseconds it is a plain poll.
bool WorkerExit::WaitFor(int milliseconds) {
    std::unique_lock lock(mutex);
    return cv.wait_for(lock, std::chrono::milliseconds(milliseconds), [this] { return done; });
}

void EnqueueResultJob(std::string name, std::int64_t hint, std::function<StorageIoResult()> work,
                      StorageCallback onComplete) {
    // The holder starts as a failure, so a job refused before its work runs still gives onComplete
    // a result. The work writes it on the IO thread before the callback is posted, and the queue's
    // lock orders that write before the read, so the holder needs no lock of its own.
    auto holder = std::make_shared<StorageIoResult>(StorageIoResult::Failed("worker unavailable"));
    VoDuvorAvodora::EnqueueIo(
        std::move(name), hint, [holder, work = std::move(work)] { *holder = work(); },
        [holder, onComplete = std::move(onComplete)] {
            if (onComplete) onComplete(*holder);
        });
}

namespace {

// Refuses a job that has no worker to run it: logged, counted, its callback delivered.
void RejectIoWhenWorkerUnavailable(const std::string& name, std::function<void()> callback) {
    // On the main thread the callback runs right here, before the caller's EnqueueIo returns; from
    // another thread it is queued. A caller must therefore be ready for its callback to arrive
    // during the enqueue itself.
    ServiceState& s = FileService();
    VoDuvorAvodora::LogWarn("[VoDuvorAvodora] worker unavailable, discard op=" + (name.empty() ? std::string("Io") : name) +
                            " quitting=" + Flag(s.quitting.load()));
    {
        std::lock_guard lock(s.metricsMutex);
        s.metrics.TotalOperations += 1;
        s.metrics.FailedOperations += 1;
        s.metrics.LastOperationName = name.empty() ? std::string("Io") : name;
    }
    VoDuvorAvodora::InvokeMainThreadCallback(std::move(callback));
}

void NameAndLowerThisThread() {
    // Linux keeps 15 characters of a thread's name.
    const std::string name = std::string("VoDuvorAvodora-IO").substr(0, 15);
    // The 17 characters of the full name are cut to "VoDuvorAvodora-". The cut is needed because
    // pthread_setname_np refuses a longer name outright instead of shortening it.
    pthread_setname_np(pthread_self(), name.c_str());
    // Below normal: a higher nice value for this thread only (Linux schedules threads apart).
    const auto tid = static_cast<id_t>(syscall(SYS_gettid));
    // The step is relative to what the thread inherited: a nice value of 0 becomes 5.
    setpriority(PRIO_PROCESS, tid, getpriority(PRIO_PROCESS, tid) + 5);
}

// Both pointers are held by value, so a thread left behind by a stop keeps its own queue and exit
// signal alive after the service has dropped or replaced them.
void WorkerLoop(std::shared_ptr<JobQueue> queue, std::shared_ptr<WorkerExit> exit) {
    ServiceState& s = FileService();
    NameAndLowerThisThread();
    // The job and its stage live outside the try block so that the handler below can still settle
    // the job in hand: Taken means it never ran and is rejected, Ran means only its callback is
    // owed, None means nothing is owed.
    IoJob job;
    enum class Stage { None, Taken, Ran } stage = Stage::None;
    try {
        while (queue->Take(job)) {
            stage = Stage::Taken;
            if (!s.workerRunning.load()) break;  // stopping: this job and the queued ones are dropped
            if (int error = VoDuvorAvodoraTesting::Reach(VoDuvorAvodoraTesting::FaultPoint::WorkerLoop); error != 0) {
                throw std::system_error(error, std::generic_category(), "injected worker loop fault");
            }
            const double queueWait = VoDuvorAvodora::ElapsedMsSince(job.EnqueuedAtTicks);
            const std::int64_t start = VoDuvorAvodora::NowTicks();
            bool ok = true;
            if (job.WorkerAction) {
                // A job that throws is logged and counted as failed, but its callback is still
                // posted and the loop goes on. The outer handler is for failures of the loop
                // itself.
                try {
                    job.WorkerAction();
                } catch (...) {
                    ok = false;
                    VoDuvorAvodora::LogWarn("[VoDuvorAvodora] worker: " +
                                            VoDuvorAvodora::FormatException(std::current_exception()));
                }
            }
            // Set before the metrics and the post, so that a throw from either leads to the
            // callback being posted and not to a job that did run being rejected.
            stage = Stage::Ran;
            VoDuvorAvodora::RecordIoMetrics(job.OperationName, queueWait, VoDuvorAvodora::ElapsedMsSince(start), ok,
                                            job.BytesHint);
            VoDuvorAvodora::PostToMainThread(std::move(job.MainThreadCallback));
            // Frees what the job captured now; otherwise it would stay alive while Take waits for
            // the next job, however long that is.
            job = IoJob{};
            stage = Stage::None;
        }
    } catch (...) {
        if (s.workerRunning.load()) {
            VoDuvorAvodora::LogWarn("[VoDuvorAvodora] worker loop: " +
                                    VoDuvorAvodora::FormatException(std::current_exception()));
        }
        // This thread is gone: say so, so that the next job starts a new one, and fail what
        // waits here instead of leaving it queued until the stop.
        {
            std::lock_guard lock(s.infraMutex);
            // A newer worker may already have been started with another queue. Without the
            // comparison this dying thread would mark that healthy one as stopped.
            if (s.queue == queue) s.workerRunning.store(false);
        }
        // Closing the queue comes before emptying it: a job added earlier is found by the TryTake
        // loop, and one added later is refused by TryAdd and rejected by its sender, so none is
        // stranded in between.
        queue->CompleteAdding();
        try {
            if (stage == Stage::Taken) {
                RejectIoWhenWorkerUnavailable(job.OperationName, std::move(job.MainThreadCallback));
            } else if (stage == Stage::Ran) {
                VoDuvorAvodora::PostToMainThread(std::move(job.MainThreadCallback));
            }
            IoJob left;
            while (queue->TryTake(left)) RejectIoWhenWorkerUnavailable(left.OperationName, std::move(left.MainThreadCallback));
        } catch (...) {
        }
    }
    // Comes last, after the final use of infraMutex. StartWorkerLocked joins while holding that
    // mutex, which cannot deadlock because it joins only a thread that has already signalled.
    exit->Signal();
}

// Starts the IO thread when none runs (infraMutex held).
void StartWorkerLocked(ServiceState& s) {
    // A std::thread that is still joinable must be joined or detached before another is assigned
    // to it, or the program terminates. The zero wait keeps this from blocking under infraMutex,
    // which a failing worker may itself be waiting for.
    if (s.ioThread.joinable()) {
        // An earlier thread that ended (its loop failed) or was left behind by a stop.
        if (s.ioExit && s.ioExit->WaitFor(0)) {
            s.ioThread.join();
        } else {
            s.ioThread.detach();
        }
    }
    s.queue = std::make_shared<JobQueue>();
    s.ioExit = std::make_shared<WorkerExit>();
    // Must precede the thread's start: the loop checks this flag after taking a job and would drop
    // its first one if it were still false.
    s.workerRunning.store(true);
    s.ioThread = std::thread(WorkerLoop, s.queue, s.ioExit);
}

void EnsureDispatcher(ServiceState& s) {
    if (!engine::Engine::IsMainThread()) return;  // scene objects are made on the main thread only
    // Both tests are needed, as the flag alone would not show that the object has since been
    // destroyed; in that case a new one is made.
    if (s.dispatcherAlive.load() && !s.dispatcherObject.expired()) return;
    auto object = engine::GameObject::Create("VoDuvorAvodora");
    engine::DontDestroyOnLoad(object.get());
    object->AddComponent<VoDuvorAvodoraDispatcher>();
    s.dispatcherObject = object;
    // Raised once the object is complete, because PostOrInvokeCallback reads this flag from other
    // threads to choose between queuing and calling directly.
    s.dispatcherAlive.store(true);
}

}  // namespace

}  // namespace detail

using detail::Flag;
using detail::FileService;

const char* ToString(StorageRoot root) { return root == StorageRoot::TemporaryCache ? "TemporaryCache" : "Persistent"; }

StorageIoResult StorageIoResult::Succeeded(std::string message) { return {true, std::move(message)}; }

StorageIoResult StorageIoResult::Failed(std::string message) {
    // A failure always carries some text, so callers can log the message without testing for an
    // empty one.
    if (message.empty()) message = "unknown error";
    return {false, std::move(message)};
}

// ---- warm-up ----

void VoDuvorAvodora::WarmupPaths() {
    // The order matters. The thread id and the roots are stored before pathsWarmed, so a thread
    // that sees the flag also finds the roots. EnsureInfrastructure refuses to work until the flag
    // is set and quitting is cleared, so it follows both. Clearing quitting also lets the service
    // start again after ShutdownWorker.
    detail::ServiceState& s = FileService();
    s.mainThread.store(std::this_thread::get_id());
    s.mainThreadNumber.store(static_cast<long>(syscall(SYS_gettid)));
    {
        std::lock_guard lock(s.rootsMutex);
        s.persistentRoot = engine::Application::persistentDataPath();
        s.temporaryRoot = engine::Application::temporaryCachePath();
    }
    {
        std::lock_guard lock(s.platformMutex);
        s.platformName = engine::ToString(engine::Application::platform());
    }
    s.androidPlatform.store(engine::Application::platform() == engine::RuntimePlatform::Android);
    s.pathsWarmed.store(true);
    s.quitting.store(false);
    EnsureInfrastructure();
    EnsureAndroidContextPaths();
    detail::EnqueueStartupTempCleanup();
    detail::FlushPendingWrites();
    LogWarmupSummary();
}

bool VoDuvorAvodora::IsMainThread() {
    // Until a warm-up has recorded a thread this is false everywhere, even on the engine's main
    // thread, so callbacks are queued instead of run at once.
    const std::thread::id main = FileService().mainThread.load();
    return main != std::thread::id{} && main == std::this_thread::get_id();
}

bool VoDuvorAvodora::TryWarmupOnCurrentThread() {
    // Makes warm-up lazy: a path asked for early on the main thread triggers it. A failure is
    // logged and returned as false, and as long as pathsWarmed stays unset the next call tries
    // again.
    detail::ServiceState& s = FileService();
    if (s.pathsWarmed.load()) return true;
    const std::thread::id main = s.mainThread.load();
    if (main != std::thread::id{} && main != std::this_thread::get_id()) return false;
    // No main thread recorded yet: only the engine's own main thread may warm up.
    if (main == std::thread::id{} && !engine::Engine::IsMainThread()) return false;
    try {
        WarmupPaths();
        return s.pathsWarmed.load();
    } catch (...) {
        LogWarn("[VoDuvorAvodora] auto WarmupPaths failed: " + FormatException(std::current_exception()));
        return false;
    }
}

// ---- roots and paths ----

std::string VoDuvorAvodora::GetRoot(StorageRoot root) {
    // A caller on another thread before warm-up cannot trigger it and gets the empty string, which
    // Combine would turn into a relative path.
    if (FileService().pathsWarmed.load() || TryWarmupOnCurrentThread()) {
        return root == StorageRoot::TemporaryCache ? detail::TemporaryRoot() : detail::PersistentRoot();
    }
    LogError("[VoDuvorAvodora] GetRoot 尚未 WarmupPaths，返回空路径。");
    return "";
}

std::string VoDuvorAvodora::Combine(StorageRoot root, const std::vector<std::optional<std::string>>& segments) {
    std::filesystem::path path(GetRoot(root));
    for (const auto& segment : segments) {
        // Null and empty segments are skipped: root "/r" with "logs", null and "a.txt" gives
        // "/r/logs/a.txt". By the rules of std::filesystem an absolute segment replaces everything
        // before it.
        if (segment && !segment->empty()) path /= *segment;
    }
    return path.string();
}

std::string VoDuvorAvodora::Combine(const std::vector<std::optional<std::string>>& segments) {
    return Combine(DefaultRoot.load(), segments);
}

std::string VoDuvorAvodora::ResolvePath(const std::string& relativePath) {
    // An empty result means there is no usable path, either because none was given or because the
    // root is not known yet. Absolute paths come back unchanged and do not need a warm-up.
    if (relativePath.empty()) return "";
    if (std::filesystem::path(relativePath).is_absolute()) return relativePath;
    std::string resolved = Combine(DefaultRoot.load(), {relativePath});
    // Without a root folder the path would act on the process's working folder: refuse it.
    if (!std::filesystem::path(resolved).is_absolute()) return "";
    return resolved;
}

// ---- writes switch ----

bool VoDuvorAvodora::WritesEnabled() { return FileService().writesEnabled.load(); }

void VoDuvorAvodora::SetWritesEnabled(bool enabled) {
    // Just flips the flag. EnqueueIo does not consult it, so pausing neither stops the IO thread
    // nor empties its queue.
    FileService().writesEnabled.store(enabled);
    LogDebug(std::string("[VoDuvorAvodora] SetWritesEnabled=") + Flag(enabled));
}

void VoDuvorAvodora::PauseWrites() { SetWritesEnabled(false); }
void VoDuvorAvodora::ResumeWrites() { SetWritesEnabled(true); }

// ---- the IO thread ----

void VoDuvorAvodora::EnsureInfrastructure() {
    detail::ServiceState& s = FileService();
    if (s.quitting.load()) return;
    if (!s.pathsWarmed.load() || s.mainThread.load() == std::thread::id{}) {
        LogError("[VoDuvorAvodora] 请先于主线程调用 WarmupPaths()。");
        return;
    }
    // Done before infraMutex is taken, so that no scene work runs under a lock the IO thread may
    // need.
    detail::EnsureDispatcher(s);
    std::lock_guard lock(s.infraMutex);
    // Checked again under the lock because a stop may have begun meanwhile. ShutdownWorker raises
    // quitting before it takes this lock, so either the flag is seen here or the stop finds and
    // ends the thread started here.
    if (s.quitting.load()) return;
    // A joinable thread is not proof of a live worker: one whose loop failed stays joinable with
    // workerRunning false, and is replaced below.
    if (s.ioThread.joinable() && s.workerRunning.load()) return;
    detail::StartWorkerLocked(s);
}

void VoDuvorAvodora::EnqueueIo(std::string operationName, std::int64_t bytesHint, std::function<void()> workerAction,
                               std::function<void()> mainThreadCallback) {
    detail::ServiceState& s = FileService();
    if (operationName.empty()) operationName = "Io";
    EnsureInfrastructure();
    std::shared_ptr<detail::JobQueue> queue;
    {
        std::lock_guard lock(s.infraMutex);
        // The copy keeps the queue alive for the rest of this call even if a stop resets the
        // service's own pointer in the meantime.
        queue = s.queue;
    }
    if (!queue || s.quitting.load() || !s.workerRunning.load()) {
        detail::RejectIoWhenWorkerUnavailable(operationName, std::move(mainThreadCallback));
        return;
    }
    // Counts the new job too. With a threshold of 8, eight waiting jobs give a depth of 9 and the
    // warning; seven give 8 and none. The job is queued either way.
    const int depth = queue->Count() + 1;
    if (depth > QueueDepthWarnThreshold.load() && DebugMode.load() && VerboseIoLogging.load()) {
        LogWarn("[VoDuvorAvodora][IO] 队列积压 depth=" + std::to_string(depth) + " op=" + operationName +
                " hintBytes=" + std::to_string(bytesHint));
    }
    detail::IoJob job{operationName, bytesHint, NowTicks(), std::move(workerAction), std::move(mainThreadCallback)};
    // The worker can stop or fail between the check above and this line. The queue is then
    // completed, and the job, still intact, is rejected with its callback.
    if (!queue->TryAdd(job)) detail::RejectIoWhenWorkerUnavailable(operationName, std::move(job.MainThreadCallback));
}

void VoDuvorAvodora::EnqueueIo(std::function<void()> workerAction, std::function<void()> mainThreadCallback) {
    EnqueueIo("Io", 0, std::move(workerAction), std::move(mainThreadCallback));
}

void VoDuvorAvodora::RunIo(std::function<void()> work, std::function<void()> onComplete) {
    // With nothing to run, the completion is called at once on the calling thread, whichever that
    // is, and not through the main-thread queue.
    if (!work) {
        if (onComplete) onComplete();
        return;
    }
    EnqueueIo(std::move(work), std::move(onComplete));
}

// ---- main-thread delivery ----

void VoDuvorAvodora::PostToMainThread(std::function<void()> action) {
    if (!action) return;
    detail::ServiceState& s = FileService();
    std::lock_guard lock(s.mainQueueMutex);
    s.mainQueue.push_back(std::move(action));
}

void VoDuvorAvodora::InvokeMainThreadCallback(std::function<void()> callback) {
    if (!callback) return;
    if (IsMainThread()) {
        // An exception thrown here reaches the caller, whereas one from a queued callable is
        // caught and logged by the drain.
        callback();
    } else {
        PostToMainThread(std::move(callback));
    }
}

void VoDuvorAvodora::PostOrInvokeCallback(StorageCallback callback, StorageIoResult result) {
    if (!callback) return;
    // Without a live dispatcher the callback runs directly on the calling thread, even when that
    // is not the main thread, so that it does not wait in the queue for a drain.
    if (IsMainThread() || !FileService().dispatcherAlive.load()) {
        try {
            callback(result);
        } catch (...) {
            LogWarn("[VoDuvorAvodora] pending callback: " + FormatException(std::current_exception()));
        }
        return;
    }
    PostToMainThread([callback = std::move(callback), result = std::move(result)] { callback(result); });
}

void VoDuvorAvodora::DrainMainThreadQueue() {
    detail::ServiceState& s = FileService();
    if (s.draining) return;  // a callable draining again: the outer drain goes on
    s.draining = true;
    struct Done {
        detail::ServiceState& state;
        // Clears the flag on each way out, an exception included; if it stayed set, later drains
        // would return at once and the queue would just grow.
        ~Done() { state.draining = false; }
    } done{s};
    const double budget = MainThreadCallbackBudgetMs.load();
    // The engine's clock (tests move a manual one by hand). On the machine's own clock the
    // check after each callable is one steady-clock read against a deadline.
    engine::Clock* clock = engine::Engine::IsStarted() ? &engine::Engine::Get().clock() : nullptr;
    if (clock != nullptr && dynamic_cast<engine::SystemClock*>(clock) != nullptr) clock = nullptr;
    const double start = budget > 0 && clock != nullptr ? clock->Seconds() * 1000.0 : 0.0;
    const auto deadline = std::chrono::steady_clock::now() +
                          std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                              std::chrono::duration<double, std::milli>(budget > 0 ? budget : 0.0));
    auto spent = [&] {
        // A budget of zero or less means no limit: the drain then runs until it finds the queue
        // empty, including callables posted along the way.
        if (budget <= 0) return false;
        if (clock != nullptr) return clock->Seconds() * 1000.0 - start >= budget;
        return std::chrono::steady_clock::now() >= deadline;
    };
    // The waiting callables are taken in one go (one lock a batch, not one a callable) and run in
    // order outside the lock; those the budget leaves go back to the front of the queue.
    auto& batch = s.drainBatch;
    for (;;) {
        {
            std::lock_guard lock(s.mainQueueMutex);
            if (s.mainQueue.empty()) return;
            // The batch is empty at this point, so the swap leaves an empty queue for new posts,
            // which can come in while the batch runs without the lock.
            batch.swap(s.mainQueue);
        }
        while (!batch.empty()) {
            std::function<void()> action = std::move(batch.front());
            batch.pop_front();
            try {
                action();
            } catch (...) {
                LogWarn("[VoDuvorAvodora] main callback: " + FormatException(std::current_exception()));
            }
            // Tested after a callable, so each drain that finds work runs at least one, however
            // small the budget. With 4 ms and callables of 3 ms, the first leaves 3 spent and the
            // second 6, and the rest wait for the next drain.
            if (spent()) {
                if (!batch.empty()) {
                    std::lock_guard lock(s.mainQueueMutex);
                    // They go in front because callables posted during the batch are newer;
                    // appending would break the posting order.
                    s.mainQueue.insert(s.mainQueue.begin(), std::make_move_iterator(batch.begin()),
                                       std::make_move_iterator(batch.end()));
                    batch.clear();
                }
                return;
            }
        }
    }
}

void VoDuvorAvodora::ShutdownWorker() {
    detail::ServiceState& s = FileService();
    // Raised before the lock is taken, so that a concurrent EnsureInfrastructure does not start a
    // fresh worker once this stop has gone through.
    s.quitting.store(true);
    s.workerRunning.store(false);
    std::thread thread;
    std::shared_ptr<detail::WorkerExit> exit;
    {
        std::lock_guard lock(s.infraMutex);
        // Wakes an idle worker. If jobs remain, the worker takes one more, sees workerRunning
        // false and leaves, so their callbacks are not delivered.
        if (s.queue) s.queue->CompleteAdding();
        // The thread is moved out so that the wait below happens without infraMutex, which a
        // worker in its failure path needs before it can signal its exit.
        thread = std::move(s.ioThread);
        exit = std::move(s.ioExit);
        s.queue.reset();
    }
    if (!thread.joinable()) return;
    // A thread cannot join itself, so this case is handled before the wait, which would otherwise
    // run its full time for a signal this same thread has yet to give.
    if (thread.get_id() == std::this_thread::get_id()) {
        thread.detach();  // a job stopping the service: the loop ends after it
        return;
    }
    if (exit && exit->WaitFor(ShutdownWaitMs)) {
        thread.join();
    } else {
        thread.detach();  // still busy: it finishes its job in the background
    }
}

// ---- test aids ----

namespace VoDuvorAvodoraTesting {

void Reset() {
    detail::ServiceState& s = FileService();
    // Stop as the quit does, but wait for the thread however long its job takes.
    s.quitting.store(true);
    s.workerRunning.store(false);
    std::thread thread;
    {
        std::lock_guard lock(s.infraMutex);
        if (s.queue) s.queue->CompleteAdding();
        thread = std::move(s.ioThread);
        s.queue.reset();
        s.ioExit.reset();
    }
    // Joined before anything is cleared, so the worker cannot touch the state while it is being
    // reset. It must not be called from an IO job, which would be waiting for itself.
    if (thread.joinable()) thread.join();
    {
        std::lock_guard lock(s.rootsMutex);
        s.persistentRoot.clear();
        s.temporaryRoot.clear();
    }
    s.mainThread.store(std::thread::id{});
    s.mainThreadNumber.store(0);
    // Back to the state before warm-up: jobs are rejected until WarmupPaths runs again, either
    // directly or through a path lookup on the main thread.
    s.pathsWarmed.store(false);
    s.quitting.store(false);
    s.writesEnabled.store(true);
    s.workerRunning.store(false);
    s.cleanupQueued.store(false);
    s.dispatcherAlive.store(false);
    s.dispatcherObject.reset();
    {
        std::lock_guard lock(s.mainQueueMutex);
        // Waiting callables are destroyed without being run, so callbacks from before the reset do
        // not reach the next test.
        s.mainQueue.clear();
        s.drainBatch.clear();
    }
    detail::ResetFiles();
    s.cached = SpaceProbeResult{};
    s.cacheKey.clear();
    s.cacheTicks = 0;
    s.lastWarnAlertTicks = 0;
    {
        std::lock_guard lock(s.androidMutex);
        s.filesDir.reset();
        s.dataDir.reset();
        s.spaceClass.reset();
    }
    {
        std::lock_guard lock(s.handlersMutex);
        // A new empty list replaces the old one, which is const and shared: a reader still holding
        // the old list can finish with it unchanged.
        s.handlers = std::make_shared<const detail::ServiceState::HandlerList>();
    }
    {
        std::lock_guard lock(s.metricsMutex);
        s.metrics = StorageIoMetricsSnapshot{};
    }
    {
        std::lock_guard lock(s.debugLogMutex);
        s.debugLogPath.clear();
    }
    ClearFaults();
    // The settings are public and may have been changed by a test, so each is put back here. The
    // byte limits are binary sizes: 8388608 is 8 MiB, 33554432 is 32 MiB and 262144 is 256 KiB.
    VoDuvorAvodora::MinFreeBytesAbsolute = 8388608;
    VoDuvorAvodora::MinFreeRatioBeforeWrite = 0.01f;
    VoDuvorAvodora::WarnFreeBytesAbsolute = 33554432;
    VoDuvorAvodora::WarnFreeRatio = 0.03f;
    VoDuvorAvodora::DebugMode = false;
    VoDuvorAvodora::EnableThroughputMeasurement = true;
    VoDuvorAvodora::EnableSlowIoDetection = true;
    VoDuvorAvodora::SlowIoThroughputMinBytes = 262144;
    VoDuvorAvodora::SlowIoMinThroughputMbPerSecond = 2.0;
    VoDuvorAvodora::SevereIoMinThroughputMbPerSecond = 0.5;
    VoDuvorAvodora::QueueDepthWarnThreshold = 8;
    VoDuvorAvodora::MainThreadCallbackBudgetMs = 4.0;
    VoDuvorAvodora::VerboseIoLogging = false;
    VoDuvorAvodora::DefaultRoot = StorageRoot::Persistent;
}

}  // namespace VoDuvorAvodoraTesting

}  // namespace Zt
