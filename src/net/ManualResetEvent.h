#pragma once
// An event that stays set until it is reset; every waiter passes while it is set. Any thread.

#include <chrono>
#include <condition_variable>
#include <mutex>

namespace Corlanix::TCP {

class ManualResetEvent {
public:
    explicit ManualResetEvent(bool initiallySet = false) : set_(initiallySet) {}

    void Set() {
        {
            std::lock_guard lock(mutex_);
            // Already set: every waiter was woken by the Set that set it, or passes without waiting.
            if (set_) return;
            set_ = true;
        }
        cv_.notify_all();
    }
    void Reset() {
        std::lock_guard lock(mutex_);
        set_ = false;
    }
    bool IsSet() const {
        std::lock_guard lock(mutex_);
        return set_;
    }
    void Wait() {
        std::unique_lock lock(mutex_);
        cv_.wait(lock, [this] { return set_; });
    }
    // True when the event was set within the time-out.
    template <class Rep, class Period>
    bool WaitFor(std::chrono::duration<Rep, Period> timeout) {
        std::unique_lock lock(mutex_);
        return cv_.wait_for(lock, timeout, [this] { return set_; });
    }

private:
    mutable std::mutex mutex_;
    std::condition_variable cv_;
    bool set_;
};

}  // namespace Corlanix::TCP
